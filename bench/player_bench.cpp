// SPDX-License-Identifier: MIT
// Player speed. The decode benchmarks report
//   realtime_x        seconds of audio rendered per second of CPU time (the target figure),
//   ns_per_ch_sample  CPU nanoseconds per channel and output frame (ticks, fills and mixing),
// and the others time hvl_quavix_init, a parse, and finding the song's length with and without
// rendering it (frames_per_s: 50 Hz frames of song per CPU second; their ratio is the speed-up).
// The machine is shared: use --benchmark_repetitions and read the medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "player/interface.h"
#include "player/replay/replay.h"
#include "tests/support/dense_modules.h"

namespace {

constexpr uint32_t kRate = 44100;

const std::vector<uint8_t>& module_bytes(int which) {
  static const std::vector<uint8_t> ahx = quavix::dense::ahx4();
  static const std::vector<uint8_t> hvl = quavix::dense::hvl16();
  return which == 0 ? ahx : hvl;
}

hvl_song* parse(int which) {
  hvl_quavix_init();
  const std::vector<uint8_t>& bytes = module_bytes(which);
  hvl_song* song = hvl_quavix_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), kRate, 2);
  if (!song) {
    std::fprintf(stderr, "dense module %d does not parse\n", which);
    std::abort();
  }
  return song;
}

const char* label(int which) { return which == 0 ? "AHX 4 channels" : "HVL 16 channels"; }

// One iteration renders one second of audio (50 decode calls); the song loops forever.
void BM_Decode(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  hvl_song* song = parse(which);
  const uint32_t frames = hvl_quavix_frames_per_tick(song);
  const int channels = song->channel_count;
  std::vector<int16_t> out(2 * frames);
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) hvl_quavix_decode_frame(song, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double audio_seconds = 50.0 * frames / kRate;
  state.counters["realtime_x"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ns_per_ch_sample"] = benchmark::Counter(
      50.0 * frames * channels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(label(which));
  hvl_quavix_free(song);
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Init(benchmark::State& state) {
  for (auto _ : state) {
    hvl_quavix_init();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Init)->Unit(benchmark::kMicrosecond);

void BM_Parse(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  hvl_quavix_init();
  const std::vector<uint8_t>& bytes = module_bytes(which);
  for (auto _ : state) {
    hvl_song* song = hvl_quavix_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), kRate, 2);
    benchmark::DoNotOptimize(song);
    hvl_quavix_free(song);
  }
  state.SetLabel(label(which));
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Song length by rendering: decode from the start until the song-end flag rises.
void BM_LengthByRender(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  hvl_song* song = parse(which);
  std::vector<int16_t> out(2 * hvl_quavix_frames_per_tick(song));
  int64_t frames = 0;
  for (auto _ : state) {
    hvl_start_subsong(song, 0);
    frames = 0;
    while (!hvl_quavix_song_end(song)) {
      hvl_quavix_decode_frame(song, out.data());
      ++frames;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["song_frames"] = static_cast<double>(frames);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(label(which));
  hvl_quavix_free(song);
}
BENCHMARK(BM_LengthByRender)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Song length without mixing: the same answer from the sequencer and tick updates alone.
void BM_LengthBySequencer(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  hvl_song* song = parse(which);
  int64_t frames = 0;
  for (auto _ : state) {
    hvl_start_subsong(song, 0);
    frames = hvl_frames_to_end(song, 1 << 24);
    benchmark::DoNotOptimize(frames);
  }
  state.counters["song_frames"] = static_cast<double>(frames);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(label(which));
  hvl_quavix_free(song);
}
BENCHMARK(BM_LengthBySequencer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
