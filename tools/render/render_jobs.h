// SPDX-License-Identifier: MIT
//
// Running planned jobs: each rendered by one thread from start to end, several at a time, the
// progress line kept up to date meanwhile.
#pragma once

#include "tools/render/console.h"
#include "tools/render/level.h"
#include "tools/render/plan.h"

namespace quavix::render {

// Renders every job on up to `workers` threads; sets each job's `ok`. Each failure has been
// reported when this returns.
void render_all(Jobs& jobs, int workers, const Options& options, Console& console);

// The processors this process may run on (its affinity mask, so `taskset -c 0` gives 1).
int available_processors();

}  // namespace quavix::render
