// SPDX-License-Identifier: MIT
#include "tools/play/text.h"

#include <cmath>
#include <cstdio>

#include "player/host.h"

namespace quavix::play {

// Formats times and fits text to terminal columns. display_text makes module text printable, while
// columns, first_columns and pad_to count, cut and fill UTF-8 by its lead bytes, pad_to building
// on the other two.
std::string format_time(double seconds) {
  // Written as a negation so that NaN becomes 0 as well as negative times.
  if (!(seconds > 0)) seconds = 0;
  const long whole = static_cast<long>(std::floor(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

std::string display_text(std::string_view raw, bool utf8) {
  std::string out;
  if (utf8) {
    // The C1 controls too: some terminals take U+009B for the start of an escape sequence.
    for (const char c : zumbel::host::text_utf8(raw)) {
      // U+009B is the bytes C2 9B: the C2 already in out becomes a space and the 9B is dropped.
      if (!out.empty() && out.back() == '\xc2' && static_cast<unsigned char>(c) >= 0x80 &&
          static_cast<unsigned char>(c) <= 0x9f) {
        out.back() = ' ';
      } else {
        out += c;
      }
    }
  } else {
    for (const char byte : raw) {
      const auto c = static_cast<unsigned char>(byte);
      out += c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

size_t columns(std::string_view utf8) {
  size_t n = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}

std::string first_columns(std::string_view utf8, size_t width) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // n counts the characters begun, and the cut falls before the first one too many: "aéb" at
    // width 2 keeps three bytes.
    if ((static_cast<unsigned char>(utf8[i]) & 0xc0) != 0x80 && n++ == width) return std::string(utf8.substr(0, i));
  }
  return std::string(utf8);
}

std::string pad_to(std::string_view utf8, size_t width) {
  std::string out = first_columns(utf8, width);
  // The cut text has at most width columns, so the unsigned subtraction can't wrap.
  out.append(width - columns(out), ' ');
  return out;
}

}  // namespace quavix::play
