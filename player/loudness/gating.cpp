// SPDX-License-Identifier: MIT
#include "player/loudness/gating.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace zumbel::loudness {
namespace {

// The -0.691 dB offset makes a 997 Hz full-scale sine on one channel read -3.01 LUFS.
constexpr double kOffsetDb = -0.691;

// Turns a level difference into an energy ratio, so kOffsetDb plays no part: -10 LU gives 0.1, -20
// LU gives 0.01.
double gain_factor(double lu) { return std::pow(10.0, lu / 10.0); }

}  // namespace

double energy_to_lufs(double energy) {
  if (energy <= 0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(energy) + kOffsetDb;
}

// Gates are converted to energy once, so blocks are compared without a logarithm each; -70 LUFS is
// about 1.17e-7.
double lufs_to_energy(double lufs) { return std::pow(10.0, (lufs - kOffsetDb) / 10.0); }

double gated_loudness(std::span<const double> block_energies) {
  const double absolute = lufs_to_energy(kAbsoluteGateLufs);
  double sum = 0;
  size_t count = 0;
  for (const double e : block_energies) {
    if (e >= absolute) sum += e, ++count;
  }
  // Leaves before the mean below would divide by zero.
  if (count == 0) return -std::numeric_limits<double>::infinity();
  // Blocks under the absolute gate stay out of the second pass too.
  const double relative = std::max(absolute, sum / static_cast<double>(count) * gain_factor(kRelativeGateLu));
  sum = 0;
  count = 0;
  for (const double e : block_energies) {
    if (e >= relative) sum += e, ++count;
  }
  // count is at least 1 here: the loudest block passed the absolute gate and is no lower than the
  // mean, so it clears a threshold at a tenth of it.
  return energy_to_lufs(sum / static_cast<double>(count));
}

double loudness_range(std::vector<double> energies) {
  const double absolute = lufs_to_energy(kAbsoluteGateLufs);
  std::erase_if(energies, [&](double e) { return e < absolute; });
  if (energies.empty()) return 0;
  // Both the binary search for the gate and the percentile ranks need ascending order.
  std::sort(energies.begin(), energies.end());
  double sum = 0;
  for (const double e : energies) sum += e;
  const double relative = sum / static_cast<double>(energies.size()) * gain_factor(kRangeRelativeGateLu);
  const auto first = std::lower_bound(energies.begin(), energies.end(), relative) - energies.begin();
  const std::span<const double> kept(energies.data() + first, energies.size() - static_cast<size_t>(first));
  if (kept.empty()) return 0;
  // Nearest-rank percentiles over the sorted blocks that passed.
  const auto at = [&](double p) { return kept[static_cast<size_t>(static_cast<double>(kept.size() - 1) * p + 0.5)]; };
  // With 21 blocks kept, the ranks are 19 and 2; a single block is both percentiles, giving 0.
  return energy_to_lufs(at(0.95)) - energy_to_lufs(at(0.10));
}

}  // namespace zumbel::loudness
