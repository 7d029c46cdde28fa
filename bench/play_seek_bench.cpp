// SPDX-License-Identifier: MIT
//
// Seeking as quavix-play does it, in a song of 10 minutes (30000 decode calls): a key press
// puts the song at a frame through a host::Seeker and decodes the first tick there. Cold: the
// seeker has no states yet and replays the song from its start. Prewarmed: the player has
// filled the seeker while idle (a state every 10 s, kept by seeking to each in turn and
// restoring the song, as its decoder thread does), so a seek replays at most 10 s. The
// budget for a seek is 100 ms: of_budget is the seek's CPU time over it (below 1 meets it;
// Google Benchmark prints it with a unit, "0.21s" for 0.21).
// The machine is shared: use --benchmark_repetitions and read the medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/dense_modules.h"
#include "player/host.h"
#include "tools/demo-tune/demo_module.h"

namespace {

namespace host = zumbel::host;

constexpr uint32_t kRate = 48000;
constexpr int64_t kSongFrames = 10 * 60 * host::kFramesPerSecond;

std::vector<uint8_t> module_bytes(int which) {
  if (which == 0) return {quavix::demo::kDemoModule, quavix::demo::kDemoModule + quavix::demo::kDemoModuleSize};
  return quavix::dense::hvl16();
}

const char* label(int which) { return which == 0 ? "demo, 10 channels" : "dense HVL, 16 channels"; }

host::SongPtr parsed(int which) {
  host::ensure_initialised();
  return host::parse(module_bytes(which), kRate, 2).song;
}

void prewarm(hvl_song* song, host::Seeker& seeker) {
  for (int64_t frame = seeker.spacing(); frame <= kSongFrames; frame += seeker.spacing()) seeker.prepare(song, frame);
}

void seek_and_decode(hvl_song* song, host::Seeker& seeker, int64_t frame, std::vector<int16_t>& tick) {
  seeker.seek(song, frame);
  hvl_quavix_decode_frame(song, tick.data());
  benchmark::DoNotOptimize(tick.data());
}

void report(benchmark::State& state, int which) {
  state.counters["of_budget"] = benchmark::Counter(0.1, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
  state.SetLabel(label(which));
}

void BM_SeekCold(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  host::SongPtr song = parsed(which);
  std::vector<int16_t> tick(2 * hvl_quavix_frames_per_tick(song.get()));
  std::mt19937 random(1);
  for (auto _ : state) {
    state.PauseTiming();
    host::Seeker seeker;
    seeker.start(song.get(), 0);
    const int64_t frame = kSongFrames / 2 + static_cast<int64_t>(random() % (kSongFrames / 2));
    state.ResumeTiming();
    seek_and_decode(song.get(), seeker, frame, tick);
  }
  report(state, which);
}
BENCHMARK(BM_SeekCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SeekPrewarmed(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  host::SongPtr song = parsed(which);
  std::vector<int16_t> tick(2 * hvl_quavix_frames_per_tick(song.get()));
  host::Seeker seeker;
  seeker.start(song.get(), 0);
  prewarm(song.get(), seeker);
  std::mt19937 random(1);
  for (auto _ : state) seek_and_decode(song.get(), seeker, static_cast<int64_t>(random() % kSongFrames), tick);
  report(state, which);
}
BENCHMARK(BM_SeekPrewarmed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole prewarm, which the player spreads over the moments its ring is full.
void BM_Prewarm(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  host::SongPtr song = parsed(which);
  for (auto _ : state) {
    host::Seeker seeker;
    seeker.start(song.get(), 0);
    prewarm(song.get(), seeker);
  }
  state.SetLabel(label(which));
}
BENCHMARK(BM_Prewarm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
