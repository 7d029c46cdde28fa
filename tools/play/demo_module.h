// SPDX-License-Identifier: MIT
//
// The demo tune, built into the program from the committed module file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavix::play {
extern const uint8_t kDemoModule[];
extern const size_t kDemoModuleSize;
extern const char kDemoModuleName[];  // file name of the committed module
}  // namespace quavix::play
