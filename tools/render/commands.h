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

// Why a module is not read from standard input: when that is a terminal, nobody types a
// module. "" when it is not asked for or may be read.
std::string stdin_refusal(const Options& options);

// `encoder` names the program in the outputs' tags.
int render_run(const Options& options, const std::vector<Input>& inputs, const std::string& encoder);

}  // namespace quavix::render
