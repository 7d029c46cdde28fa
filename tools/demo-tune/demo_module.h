// SPDX-License-Identifier: MIT
//
// The demo tune that quavix-render and quavix-play play when given no module, built into them
// from the committed module file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavix::demo {
extern const uint8_t kDemoModule[];
extern const size_t kDemoModuleSize;
extern const char kDemoModuleName[];  // file name of the committed module
}  // namespace quavix::demo
