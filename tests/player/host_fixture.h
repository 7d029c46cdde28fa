// SPDX-License-Identifier: MIT
// What the host interface's tests share: the modules they run over, parsing through the host
// interface, and the plain decode loop of the eight exports that every operation is held to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "player/host.h"
#include "tests/robustness/feature_modules.h"
#include "tests/support/module_builder.h"

namespace host_fixture {

namespace host = zumbel::host;
using quavix::robust::NamedModule;

inline constexpr uint32_t kRate = 44100;

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline const std::vector<uint8_t>& demo() {
  static const std::vector<uint8_t> bytes = read_file(QUAVIX_DEMO_MODULE);
  return bytes;
}

// The feature modules and the demo: between them every command, ring modulation, several
// subsongs' worth of jumps and 4 to 16 channels.
inline const std::vector<NamedModule>& modules() {
  static const std::vector<NamedModule> all = [] {
    std::vector<NamedModule> m = quavix::robust::feature_modules();
    m.push_back({"demo", demo()});
    return m;
  }();
  return all;
}

inline host::SongPtr parsed(const std::vector<uint8_t>& bytes, uint32_t rate = kRate) {
  host::ParseResult r = host::parse(bytes, rate, 2);
  EXPECT_TRUE(r.song) << r.message;
  return std::move(r.song);
}

inline std::vector<int16_t> decode(hvl_song* song, int frames) {
  const size_t n = 2 * size_t{hvl_quavix_frames_per_tick(song)};
  std::vector<int16_t> pcm(n * static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) hvl_quavix_decode_frame(song, pcm.data() + n * static_cast<size_t>(f));
  return pcm;
}

// Index of the first differing sample, or -1.
inline long first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

}  // namespace host_fixture
