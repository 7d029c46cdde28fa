// SPDX-License-Identifier: MIT
//
// Which module format a file's first bytes announce: exactly the signatures the library loads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavix::gst {

enum class Signature { none, ahx, hvl };

// "THX" followed by a version byte 0..2 is AHX, "HVL" followed by 0 or 1 is HVL; the library
// refuses anything else before looking further. `head` holds the first `size` bytes.
Signature recognise(const uint8_t* head, size_t size);

}  // namespace quavix::gst
