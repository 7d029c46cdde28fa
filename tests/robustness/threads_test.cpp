// SPDX-License-Identifier: MIT
// Songs are self-contained: the same module parsed and rendered on several threads at once
// must give, on every thread, exactly the output a single-threaded render gives. Run under
// ThreadSanitizer this also shows that decoding only reads the process-wide tables.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "player/interface.h"
#include "tests/robustness/feature_modules.h"
#include "tests/robustness/guarded_render.h"

namespace {

using quavix::robust::NamedModule;

struct Render {
  uint64_t checksum = 0;
  int end_frame = -1;  // first frame after which the song-end flag read 1
  std::string error;
  bool operator==(const Render&) const = default;
};

Render render(const NamedModule& module, uint32_t rate, int frames) {
  Render out;
  hvl_song* song = hvl_quavix_parse(module.bytes.data(), static_cast<uint32_t>(module.bytes.size()), rate, 3);
  if (!song) {
    out.error = "parse failed";
    return out;
  }
  quavix::robust::GuardedDecoder decoder(song);
  out.checksum = quavix::robust::fnv_offset;
  for (int f = 0; f < frames && out.error.empty(); ++f) {
    out.error = decoder.decode();
    out.checksum = quavix::robust::fnv1a(out.checksum, decoder.samples(), decoder.sample_count());
    if (out.end_frame < 0 && hvl_quavix_song_end(song)) out.end_frame = f;
  }
  hvl_quavix_free(song);
  return out;
}

TEST(Threads, SameModulesOnSixThreadsRenderAsOnOne) {
  hvl_quavix_init();
  constexpr int threads = 6, frames = 400;
  constexpr uint32_t rates[] = {44100, 48000};
  const std::vector<NamedModule> modules = quavix::robust::feature_modules();

  // reference[r][m]: module m at rates[r], rendered before any thread starts.
  std::vector<std::vector<Render>> reference(2);
  for (int r = 0; r < 2; ++r)
    for (const NamedModule& m : modules) {
      reference[r].push_back(render(m, rates[r], frames));
      ASSERT_EQ(reference[r].back().error, "") << m.name;
    }

  // Each thread walks the modules from a different start, so parses, decodes and frees of
  // the same and of different modules overlap; odd threads use the second rate.
  std::vector<std::vector<Render>> results(threads, std::vector<Render>(modules.size()));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (size_t k = 0; k < modules.size(); ++k) {
        const size_t m = (k + static_cast<size_t>(t)) % modules.size();
        results[t][m] = render(modules[m], rates[t % 2], frames);
      }
    });
  for (std::thread& th : pool) th.join();

  for (int t = 0; t < threads; ++t)
    for (size_t m = 0; m < modules.size(); ++m) {
      const Render& want = reference[t % 2][m];
      const Render& got = results[t][m];
      EXPECT_EQ(got.error, "") << "thread " << t << ", " << modules[m].name;
      EXPECT_EQ(got.checksum, want.checksum) << "thread " << t << ", " << modules[m].name;
      EXPECT_EQ(got.end_frame, want.end_frame) << "thread " << t << ", " << modules[m].name;
    }
}

}  // namespace
