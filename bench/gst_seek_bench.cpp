// SPDX-License-Identifier: MIT
//
// Seeking in the GStreamer element's player: a seek to 9:59 in a dense 16-channel song of
// 10:14, on the first visit (silent rendering from the start, keeping states every 10 s on the
// way) and again (from the nearest kept state). Reported per seek, with song_x: seconds of song
// crossed per second of CPU time. The aim is a seek anywhere in a 10-minute song under 100 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/dense_modules.h"
#include "gst/playback.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr int64_t kTarget = int64_t{599} * kRate;

// The dense module's four positions twenty times over: 80 * 64 rows at speed 6.
const std::vector<uint8_t>& ten_minutes() {
  static const std::vector<uint8_t> bytes = [] {
    quavix::build::Module m = quavix::dense::module(quavix::build::Format::HVL, 16);
    const auto four = m.positions;
    for (int k = 1; k < 20; ++k) m.positions.insert(m.positions.end(), four.begin(), four.end());
    return quavix::build::build(m);
  }();
  return bytes;
}

void load(quavix::gst::Playback& playback) {
  if (!playback.load(ten_minutes(), kRate, 2) || playback.duration(0) <= kTarget) {
    std::fprintf(stderr, "the ten-minute module does not load or is too short\n");
    std::abort();
  }
}

void BM_SeekFirstVisit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    quavix::gst::Playback playback;
    load(playback);
    state.ResumeTiming();
    benchmark::DoNotOptimize(playback.seek(kTarget));
  }
  state.counters["song_x"] = benchmark::Counter(599.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SeekFirstVisit)->Unit(benchmark::kMillisecond);

void BM_SeekAgain(benchmark::State& state) {
  quavix::gst::Playback playback;
  load(playback);
  playback.seek(kTarget);
  for (auto _ : state) {
    playback.seek(0);
    benchmark::DoNotOptimize(playback.seek(kTarget));
  }
}
BENCHMARK(BM_SeekAgain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
