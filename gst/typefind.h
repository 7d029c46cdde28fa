// SPDX-License-Identifier: MIT
//
// Which module format a file's first bytes announce, and whether the whole file is a module:
// exactly what the library loads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavix::gst {

enum class Signature { none, ahx, hvl };

// The library's own recognition (zumbel::host::signature). `head` holds the first `size` bytes.
Signature recognise(const uint8_t* head, size_t size);

// Whether the library loads these bytes as a module: more than a signature, for a typefinder
// to be sure.
bool loads(const uint8_t* bytes, size_t size);

}  // namespace quavix::gst
