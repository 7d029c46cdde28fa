// SPDX-License-Identifier: MIT
//
// Numbers and times as the command-line tools take them: plain decimal only, so that "0x10",
// "1e3", " 5" or "inf" are refused rather than read as something the user did not mean.
#pragma once

#include <optional>
#include <string_view>

namespace quavix::cli {

// A whole number: an optional '-' and decimal digits.
std::optional<long> parse_integer(std::string_view text);

// A decimal number: an optional '-', digits with an optional fraction ("2", "2.5", ".5",
// "-3"); no exponent, no sign '+', no blanks.
std::optional<double> parse_decimal(std::string_view text);

// A time in seconds: "90", "2.5", "m:ss" ("1:30", "1:30.25") or "h:mm:ss"; never negative.
std::optional<double> parse_seconds(std::string_view text);

}  // namespace quavix::cli
