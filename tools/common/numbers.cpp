// SPDX-License-Identifier: MIT
#include "tools/common/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace quavix::cli {
namespace {

// Turns text into numbers in two steps: the shape is checked character by character, and only then
// does a library routine convert it. parse_seconds splits at the colons and builds on the other
// two parsers. Refusal is an empty optional throughout.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with at most one '.', at least one digit: the only shape a decimal may have.
bool plain_decimal(std::string_view text) {
  bool digit = false, dot = false;
  for (const char c : text) {
    if (is_digit(c)) digit = true;
    else if (c == '.' && !dot) dot = true;
    else return false;
  }
  return digit;
}

}  // namespace

std::optional<long> parse_integer(std::string_view text) {
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Digits alone do not ensure a fit: a value beyond the range of long ends here.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> parse_decimal(std::string_view text) {
  if (!plain_decimal(text.starts_with('-') ? text.substr(1) : text)) return std::nullopt;
  // strtod needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> parse_seconds(std::string_view text) {
  // Up to two whole fields before the last: hours and minutes, or minutes.
  std::vector<long> wholes;
  for (size_t colon; (colon = text.find(':')) != std::string_view::npos;) {
    const auto whole = parse_integer(text.substr(0, colon));
    // The test for '-' catches "-0:30", whose first field parses as plain 0. A third colon is
    // refused as well.
    if (!whole || *whole < 0 || text.starts_with('-') || wholes.size() == 2) return std::nullopt;
    wholes.push_back(*whole);
    text.remove_prefix(colon + 1);
  }
  // Minutes are limited only when hours precede them, so "90:00" is accepted as 5400 seconds.
  if (wholes.size() == 2 && wholes[1] >= 60) return std::nullopt;
  if (!plain_decimal(text)) return std::nullopt;
  const auto value = parse_decimal(text);
  if (!value || (!wholes.empty() && *value >= 60)) return std::nullopt;
  double total = 0;
  for (const long w : wholes) total = total * 60 + static_cast<double>(w);
  // For "1:02:05.5" the loop gives 1 * 60 + 2 = 62, and 62 * 60 + 5.5 is 3725.5.
  return total * 60 + *value;
}

}  // namespace quavix::cli
