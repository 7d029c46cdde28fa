// SPDX-License-Identifier: MIT
// Replays inputs that once crashed or misbehaved (regressions/) and the fuzz seed corpus
// through parse and render. Files named parse-* and the parse corpus are bare module images,
// rendered at 44100 Hz when they load; render-* files and the render corpus carry the
// render fuzzer's two-byte header (sample rate choice, stereo separation).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/render_input.h"
#include "player/interface.h"
#include "tests/robustness/guarded_render.h"

#ifndef QUAVIX_ROBUSTNESS_DIR
#define QUAVIX_ROBUSTNESS_DIR ""
#endif
#ifndef QUAVIX_FUZZ_CORPUS_DIR
#define QUAVIX_FUZZ_CORPUS_DIR ""
#endif

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
        entry.path().extension() != ".md")
      out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Parses and renders up to 500 frames; returns what went wrong, or "". `refused` tells
// whether the parse returned no song.
std::string replay(const uint8_t* module, size_t size, uint32_t rate, int32_t separation, bool* refused = nullptr) {
  hvl_song* song = hvl_quavix_parse(module, static_cast<uint32_t>(size), rate, separation);
  if (refused) *refused = song == nullptr;
  if (!song) return "";
  std::string error;
  const int32_t subsongs = hvl_quavix_subsongs(song);
  if (subsongs < 0 || subsongs > 255) error = "subsong count " + std::to_string(subsongs);
  if (hvl_quavix_song_end(song) != 0) error = "song end set right after the parse";
  const uint32_t frames = hvl_quavix_frames_per_tick(song);
  if (frames < 1 || frames > rate / 50) error = "frames per tick " + std::to_string(frames);
  if (error.empty()) {
    quavix::robust::GuardedDecoder decoder(song);
    for (int f = 0; f < 500 && error.empty(); ++f) error = decoder.decode();
  }
  hvl_quavix_free(song);
  return error;
}

std::string replay_file(const fs::path& path, bool render_format, bool* refused = nullptr) {
  const std::vector<uint8_t> bytes = read_file(path);
  if (!render_format) return replay(bytes.data(), bytes.size(), 44100, 2, refused);
  quavix::fuzz::RenderInput in{};
  if (!quavix::fuzz::split_render_input(bytes.data(), bytes.size(), in)) {
    if (refused) *refused = true;
    return "";
  }
  return replay(in.module, in.module_size, in.sample_rate, in.separation, refused);
}

class Replay : public testing::Test {
 protected:
  static void SetUpTestSuite() { hvl_quavix_init(); }
};

// regressions/README.md says what belongs there and how the files are named.
TEST_F(Replay, SavedRegressionInputs) {
  const fs::path dir = fs::path(QUAVIX_ROBUSTNESS_DIR) / "regressions";
  const auto files = files_in(dir);
  ASSERT_FALSE(files.empty()) << "no regression input under " << dir;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    ASSERT_TRUE(name.starts_with("parse-") || name.starts_with("render-"))
        << name << ": regression files are named parse-* or render-*";
    bool refused = false;
    EXPECT_EQ(replay_file(file, name.starts_with("render-"), &refused), "") << name;
    if (name.find("-refused-") != std::string::npos) {
      EXPECT_TRUE(refused) << name << " must be refused";
    }
  }
}

TEST_F(Replay, FuzzSeedCorpus) {
  const fs::path corpus(QUAVIX_FUZZ_CORPUS_DIR);
  const auto parse_seeds = files_in(corpus / "parse");
  const auto render_seeds = files_in(corpus / "render");
  ASSERT_FALSE(parse_seeds.empty() || render_seeds.empty()) << "no seed corpus under " << corpus;
  for (const fs::path& file : parse_seeds) EXPECT_EQ(replay_file(file, false), "") << file;
  for (const fs::path& file : render_seeds) EXPECT_EQ(replay_file(file, true), "") << file;
}

}  // namespace
