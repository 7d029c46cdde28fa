// SPDX-License-Identifier: MIT
#include "tools/common/text.h"

#include <cstdint>
#include <cstdio>

namespace quavix::cli {
namespace {

// Length of the valid UTF-8 sequence at the front of `text`, or 0 when it is not one.
size_t sequence_length(std::string_view text) {
  // Reads the first byte unchecked, so `text` must not be empty; both callers loop only while
  // bytes remain.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms and 80..BF are continuation bytes, so all of these
  // give 0.
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  const unsigned char second = byte(1);
  if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
  if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;   // overlong
  if (lead == 0xF4 && second >= 0x90) return 0;  // past U+10FFFF
  return length;
}

// Expects one whole sequence already accepted by sequence_length, never an empty view.
bool is_control(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead < 0x20 || lead == 0x7F;
  // U+0080..U+009F: C2 80..C2 9F.
  return sequence.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

void append_escaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    // Backslash, x, two hex digits and the terminating NUL. The unsigned cast below keeps bytes
    // from 0x80 up from sign-extending past two digits.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
    out += escaped;
  }
}

}  // namespace

// Empty text counts as valid.
bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    const size_t n = sequence_length(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t n = sequence_length(text);
    // Skip a single byte so decoding can resume at the next one: E2 82 41 becomes \xE2\x82A.
    if (n == 0) n = 1;
    const std::string_view sequence = text.substr(0, n);
    // A byte forced to length 1 above fails this second check too, as its lead is never ASCII.
    if (sequence_length(sequence) == 0 || is_control(sequence) || sequence == "\\") append_escaped(out, sequence);
    else out += sequence;
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace quavix::cli
