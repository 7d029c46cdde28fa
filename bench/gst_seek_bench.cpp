// SPDX-License-Identifier: MIT
//
// Seeking in the GStreamer element's player: a seek to 9:59 in a dense 16-channel song of
// 10:14, on the first visit (silent rendering from the start, keeping states every 10 s on the
// way) and again (from the nearest kept state). Reported per seek, with song_x: seconds of song
// crossed per second of CPU time. The aim is a seek anywhere in a 10-minute song under 100 ms.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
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

// A player's seeks: 100 to random places (the same ones every time) in ten minutes of a freshly
// loaded song, each timed on its own with the thread's CPU clock; worst_ms is the slowest of
// them, median_ms the middle one. Songs: the dense one above, and the demo played six times
// (10:08), a module written by hand.
double thread_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void random_seeks(benchmark::State& state, const std::vector<uint8_t>& bytes, int plays) {
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    quavix::gst::Playback playback;
    playback.set_plays(plays);
    if (!playback.load(bytes, kRate, 2)) std::abort();
    const int64_t end = std::min<int64_t>(playback.duration(0), int64_t{600} * kRate);
    std::mt19937_64 random(2026);
    state.ResumeTiming();
    for (int n = 0; n < 100; ++n) {
      const int64_t target = static_cast<int64_t>(random() % static_cast<uint64_t>(end));
      const double before = thread_ms();
      benchmark::DoNotOptimize(playback.seek(target));
      times.push_back(thread_ms() - before);
    }
  }
  std::sort(times.begin(), times.end());
  state.counters["worst_ms"] = times.back();
  state.counters["median_ms"] = times[times.size() / 2];
}

std::vector<uint8_t> demo() {
  std::ifstream in(QUAVIX_DEMO_MODULE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_RandomSeeksDense(benchmark::State& state) { random_seeks(state, ten_minutes(), 1); }
BENCHMARK(BM_RandomSeeksDense)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RandomSeeksDemo(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = demo();
  random_seeks(state, bytes, 6);
}
BENCHMARK(BM_RandomSeeksDemo)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
