// SPDX-License-Identifier: MIT
#include "tests/robustness/feature_modules.h"

#include <algorithm>

namespace quavix::robust {
namespace {

// splitmix64: the same numbers on every platform and standard library, unlike <random>'s
// distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    // The state only steps by a fixed odd constant, wrapping at 64 bits; the lines below mix a
    // copy and never feed back into it. Changing a constant or a shift changes every generated
    // module.
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in lo..hi inclusive (the modulo bias does not matter here).
  int in(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
  uint8_t byte() { return static_cast<uint8_t>(next()); }
  // 0 never succeeds and 100 always does. Even then a call uses up one number, so adding or
  // removing a call shifts every value drawn after it.
  bool chance(int percent) { return in(0, 99) < percent; }

 private:
  uint64_t state_;
};

// Parameters that keep the song audible and moving; everything else gets a random byte.
uint8_t row_param(Rng& rng, int fx, int& e_cycle) {
  switch (fx) {
    // The high digit counts through the sub-commands and the low digit is random: a counter of 13
    // gives 0xD0 to 0xDF. The counter belongs to the caller, so both command columns advance the
    // same one.
    case 0xE: return static_cast<uint8_t>(((e_cycle++ & 0xF) << 4) | rng.in(0, 15));
    // Never 0, and about 97 draws in 100 stay within 1..6.
    case 0xF: return static_cast<uint8_t>(rng.chance(3) ? rng.in(1, 255) : rng.in(1, 6));
    case 0xB: return static_cast<uint8_t>(rng.in(0, 40));
    default: return rng.byte();
  }
}

// Draws happen in statement order, so reordering these lines changes the module a seed gives.
// `plist_cycle` runs on from one instrument to the next, because a short list cannot hold every
// command.
build::Instrument random_instrument(Rng& rng, bool ahx, int& plist_cycle) {
  build::Instrument in;
  in.name = "i" + std::to_string(rng.in(0, 999));
  in.volume = static_cast<uint8_t>(rng.in(0, 64));
  in.wave_length = static_cast<uint8_t>(rng.in(0, 7));
  in.filter_lower = static_cast<uint8_t>(rng.in(0, 127));
  in.filter_upper = static_cast<uint8_t>(rng.in(0, 63));
  in.filter_speed = static_cast<uint8_t>(rng.in(0, 63));
  in.square_lower = rng.byte();
  in.square_upper = rng.byte();
  in.square_speed = rng.byte();
  in.vibrato_delay = rng.byte();
  in.vibrato_speed = rng.byte();
  in.vibrato_depth = static_cast<uint8_t>(rng.in(0, 15));
  in.hard_cut_release = rng.chance(30);
  in.hard_cut_frames = static_cast<uint8_t>(rng.in(0, 7));
  build::Envelope& e = in.envelope;
  e.a_frames = static_cast<uint8_t>(rng.in(0, 255));
  e.a_volume = static_cast<uint8_t>(rng.in(0, 64));
  e.d_frames = static_cast<uint8_t>(rng.in(0, 255));
  e.d_volume = static_cast<uint8_t>(rng.in(0, 64));
  e.s_frames = static_cast<uint8_t>(rng.in(0, 255));
  e.r_frames = static_cast<uint8_t>(rng.in(0, 255));
  e.r_volume = static_cast<uint8_t>(rng.in(0, 64));
  in.plist_speed = static_cast<uint8_t>(rng.in(0, 8));
  const int entries = rng.in(1, 24);
  const int commands = ahx ? 8 : 16;
  for (int i = 0; i < entries; ++i) {
    build::PlistEntry entry;
    // Notes 61..63 come only from the 20 percent branch, about one entry in a hundred. Waveforms
    // 5..7 below are rare in the same way.
    entry.note = static_cast<uint8_t>(rng.chance(20) ? rng.in(0, 63) : rng.in(0, 60));
    entry.fixed = rng.chance(25);
    entry.waveform = static_cast<uint8_t>(rng.chance(10) ? rng.in(0, 7) : rng.in(0, 4));
    for (int k = 0; k < 2; ++k) {
      // Each entry takes two numbers and the command count is even, so slot 0 gets the even
      // commands and slot 1 the odd ones; the jump, 5, lands in slot 1.
      entry.fx[k] = static_cast<uint8_t>(plist_cycle++ % commands);
      // Jumps mostly land inside the list, so lists loop instead of ending at once.
      entry.fx_param[k] = entry.fx[k] == 5 && rng.chance(80) ? static_cast<uint8_t>(rng.in(0, entries))
                                                             : rng.byte();
    }
    in.plist.push_back(entry);
  }
  return in;
}

}  // namespace

build::Module random_module(build::Format format, int channels, uint64_t seed) {
  Rng rng(seed);
  const bool ahx = format == build::Format::AHX;
  build::Module m;
  m.format = format;
  // These ranges stop just below the versions that make_regressions.cpp lists as refused, AHX 3
  // and HVL 2.
  m.version = static_cast<uint8_t>(ahx ? rng.in(0, 2) : rng.in(0, 1));
  m.title = "random " + std::to_string(seed);
  m.channels = ahx ? 4 : channels;
  // The seeds in feature_modules() give multipliers 2, 3, 4, 1, 2, 3 in that order; changing a
  // seed can drop one of the four from the set.
  m.speed_multiplier = 1 + static_cast<int>(seed % 4);
  m.rows_per_track = static_cast<uint8_t>(rng.in(8, 64));
  if (!ahx) {
    m.mix_gain_percent = static_cast<uint8_t>(rng.in(50, 255));
    m.stereo_separation = static_cast<uint8_t>(rng.in(0, 4));
  }

  int plist_cycle = 0;
  const int instruments = rng.in(4, ahx ? 20 : 40);
  for (int i = 0; i < instruments; ++i) m.instruments.push_back(random_instrument(rng, ahx, plist_cycle));

  const int tracks = rng.in(4, 40);
  int fx_cycle = 0, e_cycle = 0;
  // `tracks` is the highest track number, not the count: 4 makes tracks 0..4. The positions below
  // draw from the same inclusive range, so each track they name has been filled.
  for (int t = 0; t <= tracks; ++t) {
    std::vector<build::Row>& rows = m.tracks[t];
    for (int r = 0; r < m.rows_per_track; ++r) {
      build::Row row;
      if (rng.chance(60)) {
        row.note = static_cast<uint8_t>(rng.in(1, 60));
        // One note in ten draws from 0..63 instead, which can be 0 or a number above the last
        // instrument.
        row.instrument = static_cast<uint8_t>(rng.chance(10) ? rng.in(0, 63) : rng.in(1, instruments));
      }
      if (rng.chance(70)) {
        // The counter moves only when a command is written, so rows without one skip no number.
        row.fx = static_cast<uint8_t>(fx_cycle++ & 0xF);
        row.fx_param = row_param(rng, row.fx, e_cycle);
      }
      if (!ahx && rng.chance(50)) {
        row.fx_b = static_cast<uint8_t>(rng.in(0, 15));
        row.fx_b_param = row_param(rng, row.fx_b, e_cycle);
      }
      rows.push_back(row);
    }
  }
  const int positions = rng.in(6, 40);
  for (int p = 0; p < positions; ++p) {
    build::Position pos;
    for (int c = 0; c < m.channels; ++c) {
      pos.track.push_back(static_cast<uint8_t>(rng.in(0, tracks)));
      pos.transpose.push_back(static_cast<int8_t>(rng.chance(70) ? 0 : rng.in(-24, 24)));
    }
    m.positions.push_back(pos);
  }
  // The restart is always an existing position, while a subsong below may also be `positions`, one
  // past the last.
  m.restart = static_cast<uint16_t>(rng.in(0, positions - 1));
  const int subsongs = rng.in(0, 4);
  for (int s = 0; s < subsongs; ++s) m.subsongs.push_back(static_cast<uint16_t>(rng.in(0, positions)));
  return m;
}

std::vector<NamedModule> feature_modules() {
  struct Spec {
    const char* name;
    build::Format format;
    int channels;
    uint64_t seed;
  };
  static constexpr Spec specs[] = {
      {"ahx-a", build::Format::AHX, 4, 1},   {"ahx-b", build::Format::AHX, 4, 10},
      {"hvl4", build::Format::HVL, 4, 3},    {"hvl8", build::Format::HVL, 8, 4},
      {"hvl16-a", build::Format::HVL, 16, 5}, {"hvl16-b", build::Format::HVL, 16, 14},
  };
  std::vector<NamedModule> out;
  for (const Spec& s : specs) out.push_back({s.name, build::build(random_module(s.format, s.channels, s.seed))});
  return out;
}

// Hashes the low byte of each sample first, whatever the host's byte order: -2 becomes 0xFFFE and
// feeds 0xFE, then 0xFF. Passing the result back in as `hash` gives the same value as hashing both
// blocks in one call, and a count of 0 returns `hash` unchanged.
uint64_t fnv1a(uint64_t hash, const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const auto v = static_cast<uint16_t>(samples[i]);
    for (int b = 0; b < 2; ++b) {
      hash ^= (v >> (8 * b)) & 0xFFu;
      hash *= 0x100000001b3ull;
    }
  }
  return hash;
}

}  // namespace quavix::robust
