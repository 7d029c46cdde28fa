// SPDX-License-Identifier: MIT
#include "gst/typefind.h"

namespace quavix::gst {

Signature recognise(const uint8_t* head, size_t size) {
  if (head == nullptr || size < 4) return Signature::none;
  if (head[0] == 'T' && head[1] == 'H' && head[2] == 'X' && head[3] <= 2) return Signature::ahx;
  if (head[0] == 'H' && head[1] == 'V' && head[2] == 'L' && head[3] <= 1) return Signature::hvl;
  return Signature::none;
}

}  // namespace quavix::gst
