// SPDX-License-Identifier: MIT
// Renders the demo tune (every demo/*.hvl and *.ahx there is) and the feature modules for a
// stretch of audio each, checking every decode call. Meant to run under the sanitizers and
// valgrind, where it is the memory and undefined-behaviour check of long playback.
//
//   long_run [--seconds N] [--rate HZ] [--demo-dir DIR] [module files...]
//
// Prints one line per module (name, frames, song-end frame, checksum, time) and exits 1 on
// the first failure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "player/interface.h"
#include "tests/robustness/feature_modules.h"
#include "tests/robustness/guarded_render.h"

#ifndef QUAVIX_DEMO_DIR
#define QUAVIX_DEMO_DIR ""
#endif

namespace {

namespace fs = std::filesystem;
using quavix::robust::NamedModule;

struct Options {
  double seconds = 60;
  uint32_t rate = 44100;
  fs::path demo_dir = QUAVIX_DEMO_DIR;
  std::vector<fs::path> files;
};

// An option that needs a value but comes last fails its `has_value` test and ends in the final
// branch, so main() prints the usage. Anything else not starting with two dashes is taken as a
// file.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--seconds" && has_value) {
      o.seconds = std::atof(argv[++i]);
    } else if (arg == "--rate" && has_value) {
      // The rate is not range-checked here; play() reports a failure if the parse returns no song
      // for it.
      o.rate = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--demo-dir" && has_value) {
      o.demo_dir = argv[++i];
    } else if (!arg.starts_with("--")) {
      o.files.emplace_back(arg);
    } else {
      return false;
    }
  }
  // atof gives 0 for text that is not a number, so `--seconds abc` is turned down here too.
  return o.seconds > 0;
}

// A file that cannot be opened gives an empty vector, not an error, and play() hands that to the
// parser.
std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<NamedModule> modules_to_play(const Options& o) {
  std::vector<fs::path> paths = o.files;
  // A demo directory that does not exist is passed over, and the run goes on with the other
  // modules.
  if (!o.demo_dir.empty() && fs::is_directory(o.demo_dir)) {
    std::vector<fs::path> demo;
    for (const auto& entry : fs::directory_iterator(o.demo_dir)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".hvl" || ext == ".ahx")) demo.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting keeps the printed lines comparable
    // between runs and machines.
    std::sort(demo.begin(), demo.end());
    paths.insert(paths.end(), demo.begin(), demo.end());
  }
  std::vector<NamedModule> out;
  for (const fs::path& p : paths) out.push_back({p.filename().string(), read_file(p)});
  for (NamedModule& m : quavix::robust::feature_modules()) out.push_back(std::move(m));
  return out;
}

// The song is freed on each path after a successful parse. The decoder only borrows it, so nothing
// may call the decoder after the free.
bool play(const NamedModule& module, const Options& o) {
  const auto start = std::chrono::steady_clock::now();
  hvl_song* song = hvl_quavix_parse(module.bytes.data(), static_cast<uint32_t>(module.bytes.size()), o.rate, 2);
  if (!song) {
    std::printf("%-16s FAILED: does not load\n", module.name.c_str());
    return false;
  }
  // Fifty decode calls make one second: 60 s is 3000 frames. Fractions are cut off, so 0.05 s
  // gives 2 frames.
  const long frames = static_cast<long>(o.seconds * 50);
  quavix::robust::GuardedDecoder decoder(song);
  uint64_t checksum = quavix::robust::fnv_offset;
  long end_frame = -1, silent_frames = 0;
  std::string error;
  for (long f = 0; f < frames && error.empty(); ++f) {
    error = decoder.decode();
    checksum = quavix::robust::fnv1a(checksum, decoder.samples(), decoder.sample_count());
    // Keeps the first frame after which the flag was set, or -1 if it never was. Decoding carries
    // on past the song end, so what follows it is checked as well.
    if (end_frame < 0 && hvl_quavix_song_end(song)) end_frame = f;
    const int16_t* s = decoder.samples();
    // The bool counts as 0 or 1; a frame is silent only if all samples of both channels are
    // exactly 0.
    silent_frames += std::all_of(s, s + decoder.sample_count(), [](int16_t v) { return v == 0; });
  }
  hvl_quavix_free(song);
  // The time covers parsing, guard checks and hashing as well as decoding, so the printed speed is
  // lower than that of the decoder alone.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!error.empty()) {
    std::printf("%-16s FAILED: %s\n", module.name.c_str(), error.c_str());
    return false;
  }
  std::printf("%-16s %8ld frames  %8ld silent  end %7ld  checksum %016llx  %7.2f s (%.0fx real time)\n",
              module.name.c_str(), frames, silent_frames, end_frame, static_cast<unsigned long long>(checksum),
              elapsed, o.seconds / elapsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr, "usage: long_run [--seconds N] [--rate HZ] [--demo-dir DIR] [module files...]\n");
    return 2;
  }
  // Runs once, before the first parse.
  hvl_quavix_init();
  const std::vector<NamedModule> modules = modules_to_play(options);
  std::printf("%zu modules, %.0f s of audio each at %u Hz\n", modules.size(), options.seconds, options.rate);
  // Output to a pipe or file is buffered, and an abort during playback would lose it; flushing
  // here and after each module shows how far the run got.
  std::fflush(stdout);
  for (const NamedModule& m : modules) {
    const bool ok = play(m, options);
    std::fflush(stdout);
    if (!ok) return 1;
  }
  return 0;
}
