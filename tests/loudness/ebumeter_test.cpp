// SPDX-License-Identifier: MIT
//
// End to end against an independent meter program: renders written as WAV files and measured
// by ebumeter's `ebur128 --lufs` give the integrated loudness that the host interface gives,
// within 0.3 LU (the program has its own filters and gating; it prints one decimal).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "player/host.h"
#include "player/loudness.h"
#include "tests/loudness/oracle.h"
#include "tests/robustness/feature_modules.h"
#include "tests/support/dense_modules.h"

namespace {

namespace host = zumbel::host;
using namespace quavix::loudness_test;

// The integrated loudness the program prints for a file ("Integrated loudness:  -10.9 LUFS").
double ebumeter_lufs(const std::string& wav) {
  const std::string command = std::string(QUAVIX_EBUR128_PROGRAM) + " --lufs '" + wav + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
  if (!out) return NAN;
  char line[256];
  double lufs = NAN;
  while (std::fgets(line, sizeof line, out.get())) std::sscanf(line, " Integrated loudness: %lf", &lufs);
  return lufs;
}

TEST(Ebumeter, AgreesOnTheDemoAndOnGeneratedModulesOfBothFormats) {
  std::ifstream in(QUAVIX_DEMO_MODULE, std::ios::binary);
  const std::vector<uint8_t> demo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<quavix::robust::NamedModule> generated = quavix::robust::feature_modules();
  const auto& never_ends = *std::find_if(generated.begin(), generated.end(), [](const auto& m) { return m.name == "hvl16-a"; });
  const struct {
    std::string name;
    std::vector<uint8_t> bytes;
    uint32_t rate;
    int separation;
  } cases[] = {
      {"demo", demo, 48000, 2},
      {"dense AHX", quavix::dense::ahx4(), 44100, 2},
      {"dense AHX, hard stereo", quavix::dense::ahx4(), 48000, 4},
      {"dense HVL", quavix::dense::hvl16(), 48000, 2},
      {"random HVL, cut at two minutes", never_ends.bytes, 44100, 2},
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quavix-ebumeter-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::SongPtr song = host::parse(c.bytes, c.rate, c.separation).song;
    ASSERT_TRUE(song);
    // Two minutes: the whole demo; the random song, which never ends, is cut there.
    constexpr int64_t kMaxFrames = 120 * host::kFramesPerSecond;
    const host::SongLoudness ours = *host::measure_loudness(song.get(), 0, 1, kMaxFrames);
    ASSERT_TRUE(ours.loudness.measurable);
    std::vector<int16_t> pcm(2 * size_t{hvl_quavix_frames_per_tick(song.get())} *
                             static_cast<size_t>(ours.length.frames));
    host::start_subsong(song.get(), 0);
    for (size_t at = 0; at < pcm.size(); at += 2 * hvl_quavix_frames_per_tick(song.get())) {
      hvl_quavix_decode_frame(song.get(), pcm.data() + at);
    }
    const std::string wav = (dir / (c.name + ".wav")).string();
    write_wav(wav, pcm, c.rate, 2);
    EXPECT_NEAR(ebumeter_lufs(wav), ours.loudness.integrated_lufs, 0.3);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
