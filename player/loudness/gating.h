// SPDX-License-Identifier: MIT
// The loudness figures from the mean-square energies of K-weighted blocks: integrated loudness
// from the 400 ms blocks, loudness range from the 3 s ones. Energies are summed over channels
// (each weighted 1) and divided by the block's frames; full scale sine power is 0.5.
#pragma once

#include <span>
#include <vector>

namespace zumbel::loudness {

inline constexpr double kAbsoluteGateLufs = -70;
inline constexpr double kRelativeGateLu = -10;       // integrated loudness
inline constexpr double kRangeRelativeGateLu = -20;  // loudness range

// LUFS of a mean-square energy (-inf for 0), and back.
double energy_to_lufs(double energy);
double lufs_to_energy(double lufs);

// Integrated loudness: the blocks at or above the absolute gate give a mean; the blocks at or
// above 10 LU below that mean give the result. -inf when no block passes.
double gated_loudness(std::span<const double> block_energies);

// Loudness range: the spread between the 10th and 95th percentiles of the 3 s blocks that pass
// the absolute gate and a relative one 20 LU below their mean. 0 when none pass. Takes the
// energies by value: it sorts them.
double loudness_range(std::vector<double> short_term_energies);

}  // namespace zumbel::loudness
