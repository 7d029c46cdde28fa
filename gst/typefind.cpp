// SPDX-License-Identifier: MIT
#include "gst/typefind.h"

#include <optional>

#include "player/host.h"

namespace quavix::gst {

Signature recognise(const uint8_t* head, size_t size) {
  if (head == nullptr) return Signature::none;
  const std::optional<zumbel::host::Format> format = zumbel::host::signature({head, size});
  if (!format) return Signature::none;
  return *format == zumbel::host::Format::hvl ? Signature::hvl : Signature::ahx;
}

bool loads(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size > zumbel::host::kLargestModule) return false;
  // The lowest rate: any speed multiplier has room there, and the song is smallest.
  return static_cast<bool>(
      zumbel::host::parse({bytes, size}, zumbel::host::kLowestRate, zumbel::host::kDefaultSeparation).song);
}

}  // namespace quavix::gst
