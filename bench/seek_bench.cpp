// SPDX-License-Identifier: MIT
//
// Far seeks through the host interface's seeker, into the demo tune played in a loop (as a
// host does with --loops 10000: it repeats from the end of its first play). Each iteration
// starts a fresh seeker and seeks 23.9 hours in, then decodes the frame there; the warm one
// seeks to random frames within the first day with the seeker kept. Reported:
//   vs_one_play  the seek's CPU time over that of skipping one play of the song (the target is
//                about one play: the seeker finds where the playback repeats instead of walking
//                there; Google Benchmark prints the ratio with a unit, "3.5s" for 3.5),
//   kept_MiB     the memory the seeker holds afterwards (its budget is 2 MiB).
// The machine is shared: use --benchmark_repetitions and read the medians.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "player/host.h"
#include "tools/demo-tune/demo_module.h"

namespace {

namespace host = zumbel::host;

constexpr uint32_t kRate = 48000;
constexpr int64_t kFar = static_cast<int64_t>(23.9 * 3600) * host::kFramesPerSecond;
constexpr int64_t kDay = int64_t{24} * 3600 * host::kFramesPerSecond;

host::SongPtr demo() {
  host::ensure_initialised();
  return host::parse({quavix::demo::kDemoModule, quavix::demo::kDemoModuleSize}, kRate, 2).song;
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU seconds to skip one play of the song, the unit the seeks are measured in.
double one_play_seconds(hvl_song* song) {
  const int64_t frames = host::song_length(song, 0, 1, host::kSongCapFrames).frames;
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    host::start_subsong(song, 0);
    const double start = cpu_seconds();
    host::skip(song, frames);
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

void report(benchmark::State& state, const host::Seeker& seeker, double one_play) {
  state.counters["vs_one_play"] =
      benchmark::Counter(one_play, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["kept_MiB"] = static_cast<double>(seeker.kept_bytes()) / (1 << 20);
}

void BM_SeekFarCold(benchmark::State& state) {
  host::SongPtr song = demo();
  const double one_play = one_play_seconds(song.get());
  std::vector<int16_t> frame(2 * size_t{hvl_quavix_frames_per_tick(song.get())});
  host::Seeker seeker;
  for (auto _ : state) {
    seeker = host::Seeker();
    seeker.start(song.get(), 0);
    seeker.seek(song.get(), kFar);
    hvl_quavix_decode_frame(song.get(), frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  report(state, seeker, one_play);
}
BENCHMARK(BM_SeekFarCold)->Unit(benchmark::kMillisecond);

void BM_SeekFarWarm(benchmark::State& state) {
  host::SongPtr song = demo();
  const double one_play = one_play_seconds(song.get());
  std::vector<int16_t> frame(2 * size_t{hvl_quavix_frames_per_tick(song.get())});
  host::Seeker seeker;
  seeker.start(song.get(), 0);
  seeker.seek(song.get(), kFar);
  std::mt19937_64 random(1);
  for (auto _ : state) {
    seeker.seek(song.get(), static_cast<int64_t>(random() % kDay));
    hvl_quavix_decode_frame(song.get(), frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  report(state, seeker, one_play);
}
BENCHMARK(BM_SeekFarWarm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
