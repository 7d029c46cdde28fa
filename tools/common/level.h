// SPDX-License-Identifier: MIT
//
// The output level set in decibels (--gain, --normalize), applied after the library has
// rendered, the same in every program: one linear factor, each sample rounded to the nearest
// value (ties to even) and saturated at the 16-bit limits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavix::cli {

double decibels_to_factor(double db);

// `value` as a sample: rounded, saturated; `clipped` counts the saturated ones.
int16_t saturated_sample(double value, size_t& clipped);

// Scales interleaved samples in place by `factor`; returns how many were saturated.
size_t scale_samples(int16_t* samples, size_t count, double factor);

}  // namespace quavix::cli
