// SPDX-License-Identifier: MIT
//
// Which module format a file's first bytes announce: exactly the signatures the library loads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavix::gst {

enum class Signature { none, ahx, hvl };

// The library's own recognition (zumbel::host::signature). `head` holds the first `size` bytes.
Signature recognise(const uint8_t* head, size_t size);

}  // namespace quavix::gst
