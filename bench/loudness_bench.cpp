// SPDX-License-Identifier: MIT
// What measuring loudness costs a host, which measures a song when it opens it.
//   BM_DemoMeasureOverDecode  one play of the demo at 48 kHz, decoded alone and then measured
//                             (decoded again and metered, as host::measure_loudness does), in
//                             turns within each iteration so both see the same machine load:
//                             decode_ms, measure_ms and measure_over_decode = (measure - decode)
//                             / decode, the meter's cost next to the decoding it needs.
//   BM_MeasureTenMinutes      host::measure_loudness of ten minutes of the demo (six plays) at
//                             48 kHz, and song_length of the same plays, the work a host does
//                             today before its first buffer.
//   BM_Meter                  the meter alone on rendered PCM at several rates:
//                             ns_per_frame (CPU per stereo frame) and realtime_x.
// Times are CPU times of this thread; the machine is shared: use --benchmark_repetitions and
// read the medians.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "player/host.h"
#include "player/loudness.h"

namespace {

namespace host = zumbel::host;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

host::SongPtr demo(uint32_t rate) {
  std::ifstream in(QUAVIX_DEMO_MODULE, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  host::ParseResult r = host::parse(bytes, rate, host::kDefaultSeparation);
  if (!r.song) {
    std::fprintf(stderr, "the demo does not parse: %s\n", r.message.c_str());
    std::abort();
  }
  return std::move(r.song);
}

// One play decoded into a buffer of one tick, the way a host renders it.
void decode_play(hvl_song* song, int64_t frames, std::vector<int16_t>& tick) {
  host::start_subsong(song, 0);
  for (int64_t f = 0; f < frames; ++f) hvl_quavix_decode_frame(song, tick.data());
  benchmark::DoNotOptimize(tick.data());
}

void BM_DemoMeasureOverDecode(benchmark::State& state) {
  host::SongPtr song = demo(48000);
  const int64_t frames = host::song_length(song.get(), 0, 1, host::kSongCapFrames).frames;
  std::vector<int16_t> tick(2 * hvl_quavix_frames_per_tick(song.get()));
  double decode = 0, measure = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    decode_play(song.get(), frames, tick);
    const double t1 = cpu_seconds();
    const auto loudness = host::measure_loudness(song.get(), 0);
    benchmark::DoNotOptimize(loudness);
    const double t2 = cpu_seconds();
    decode += t1 - t0;
    measure += t2 - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["decode_ms"] = 1e3 * decode / n;
  state.counters["measure_ms"] = 1e3 * measure / n;
  state.counters["measure_over_decode"] = (measure - decode) / decode;
  state.SetLabel("demo, one play (1:39.84), 48 kHz");
}
BENCHMARK(BM_DemoMeasureOverDecode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_MeasureTenMinutes(benchmark::State& state) {
  host::SongPtr song = demo(48000);
  constexpr int kPlays = 6;  // 9:59.04
  double measure = 0, length = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    benchmark::DoNotOptimize(host::song_length(song.get(), 0, kPlays, host::kSongCapFrames));
    const double t1 = cpu_seconds();
    benchmark::DoNotOptimize(host::measure_loudness(song.get(), 0, kPlays));
    const double t2 = cpu_seconds();
    length += t1 - t0;
    measure += t2 - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["measure_ms"] = 1e3 * measure / n;
  state.counters["song_length_ms"] = 1e3 * length / n;
  state.SetLabel("demo, six plays (9:59), 48 kHz");
}
BENCHMARK(BM_MeasureTenMinutes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Meter(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  host::SongPtr song = demo(rate);
  constexpr int64_t kFrames = 20 * host::kFramesPerSecond;
  const size_t tick = 2 * size_t{hvl_quavix_frames_per_tick(song.get())};
  std::vector<int16_t> pcm(tick * kFrames);
  host::skip(song.get(), 30 * host::kFramesPerSecond);  // into the full arrangement
  for (int64_t f = 0; f < kFrames; ++f) hvl_quavix_decode_frame(song.get(), pcm.data() + tick * static_cast<size_t>(f));
  for (auto _ : state) {
    host::LoudnessMeter meter(rate, 2);
    meter.add(pcm);
    benchmark::DoNotOptimize(meter.result());
  }
  const double frames = static_cast<double>(pcm.size() / 2);
  state.counters["ns_per_frame"] =
      benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["realtime_x"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Meter)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
