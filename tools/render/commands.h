// SPDX-License-Identifier: MIT
//
// quavix-render's two commands: describing modules (--info, --json) and rendering them. Each
// returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "tools/render/options.h"
#include "tools/render/plan.h"

namespace quavix::render {

int print_info(const Options& options, const std::vector<Input>& inputs);

// `encoder` names the program in the outputs' tags.
int render_run(const Options& options, const std::vector<Input>& inputs, const std::string& encoder);

}  // namespace quavix::render
