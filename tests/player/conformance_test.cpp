// SPDX-License-Identifier: MIT
// Runs every case of the conformance set through the public interface and compares the
// parse messages, the song queries, the song-end frame and every PCM sample. The set lives in
// tests/conformance/ (configure QUAVIX_CONFORMANCE_DIR for another copy); a missing set, a
// malformed case line or an empty list fails the run.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "player/interface.h"
#include "tests/player/stdout_capture.h"

#ifndef QUAVIX_CONFORMANCE_DIR
#error "QUAVIX_CONFORMANCE_DIR must name the conformance corpus"
#endif

namespace {

// The last three fields stay as text and are compared with std::to_string of the results, so a
// leading zero in the list would fail the case. For a parse of "null" they are not checked.
struct Case {
  std::string module, stdout_text, parse, pcm_file;
  uint32_t rate = 0;
  int32_t separation = 0;
  int frames = 0;
  std::string frames_per_tick, subsongs, end_frame;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.module << " at " << c.rate << " Hz"; }

// A file that cannot be opened gives an empty vector, not an error. read_case has already checked
// that the paths name regular files.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "-" stands for empty text. After a backslash, n becomes a newline and other characters stand for
// themselves, so "\-" gives a literal "-". A lone backslash at the end is kept.
std::string unescape(const std::string& s) {
  if (s == "-") return "";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      out += s[i] == 'n' ? '\n' : s[i];
    } else {
      out += s[i];
    }
  }
  return out;
}

// One parsed cases.tsv, with every problem that makes it unusable. A corpus that is missing,
// empty or has a malformed line must fail the run, not shrink it silently.
struct Corpus {
  std::vector<Case> cases;
  std::vector<std::string> problems;
};

// The whole text must be one decimal number: "", " 12" and "12x" all fail. A value outside the
// range returns false although out was written.
bool to_int(const std::string& text, long long low, long long high, long long& out) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && at == end && out >= low && out <= high;
}

// Checks one case line's fields; returns what is wrong, or "".
std::string read_case(const std::vector<std::string>& f, const std::string& dir, Case& c) {
  // Fields after the tenth are ignored.
  if (f.size() < 10) return std::to_string(f.size()) + " fields, at least 10 needed";
  long long rate = 0, separation = 0, frames = 0, number = 0;
  if (!to_int(f[1], 0, UINT32_MAX, rate)) return "rate '" + f[1] + "'";
  if (!to_int(f[2], INT32_MIN, INT32_MAX, separation)) return "separation '" + f[2] + "'";
  if (!to_int(f[3], 0, 1000000, frames)) return "frames '" + f[3] + "'";
  if (f[5] != "ok" && f[5] != "null") return "parse '" + f[5] + "' (ok or null)";
  if (f[5] == "ok") {
    if (!to_int(f[6], 1, UINT32_MAX, number)) return "frames_per_tick '" + f[6] + "'";
    if (!to_int(f[7], 0, 255, number)) return "subsongs '" + f[7] + "'";
    // -1 means the song end was never reported. Otherwise it is a 0-based decode call, hence at
    // most frames - 1.
    if (!to_int(f[8], -1, frames - 1, number)) return "end_frame '" + f[8] + "'";
    if (f[9].empty() || f[9] == "-") return "no PCM file for a song that loads";
    if (!std::filesystem::is_regular_file(dir + "/" + f[9])) return "PCM file " + f[9] + " missing";
  }
  if (!std::filesystem::is_regular_file(dir + "/" + f[0])) return "module " + f[0] + " missing";
  // Filled in only after every check has passed, so a rejected line leaves c untouched.
  c.module = f[0];
  c.rate = static_cast<uint32_t>(rate);
  c.separation = static_cast<int32_t>(separation);
  c.frames = static_cast<int>(frames);
  c.stdout_text = unescape(f[4]);
  c.parse = f[5];
  c.frames_per_tick = f[6];
  c.subsongs = f[7];
  c.end_frame = f[8];
  c.pcm_file = f[9];
  return "";
}

Corpus load_corpus(const std::string& dir) {
  Corpus corpus;
  std::ifstream in(dir + "/cases.tsv");
  if (!in) {
    corpus.problems.push_back("cannot read " + dir + "/cases.tsv");
    return corpus;
  }
  std::string line;
  // Skipped lines count too, so a reported number matches the line in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    // Empty fields between tabs are kept, but an empty one after the last tab is dropped and so
    // does not count towards the ten.
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) f.push_back(field);
    Case c;
    const std::string problem = read_case(f, dir, c);
    if (problem.empty()) corpus.cases.push_back(c);
    else corpus.problems.push_back("cases.tsv line " + std::to_string(number) + ": " + problem);
  }
  if (corpus.cases.empty() && corpus.problems.empty()) corpus.problems.push_back(dir + "/cases.tsv holds no case");
  return corpus;
}

// Loaded on first use and then shared by the corpus test and the parameter list.
const Corpus& corpus() {
  static const Corpus loaded = load_corpus(QUAVIX_CONFORMANCE_DIR);
  return loaded;
}

TEST(ConformanceCorpus, IsPresentAndWellFormed) {
  // These failures are not fatal, so one run lists every bad line.
  for (const std::string& problem : corpus().problems) ADD_FAILURE() << problem;
  EXPECT_FALSE(corpus().cases.empty()) << "no conformance case ran from " << QUAVIX_CONFORMANCE_DIR;
}

class Conformance : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { hvl_quavix_init(); }
};

TEST_P(Conformance, MatchesReferenceRender) {
  const Case& c = GetParam();
  const std::string dir = QUAVIX_CONFORMANCE_DIR;
  const std::vector<uint8_t> image = read_file(dir + "/" + c.module);

  // The capture spans the parse alone; finish() ends it before anything is compared.
  StdoutCapture capture;
  hvl_song* song = hvl_quavix_parse(image.data(), static_cast<uint32_t>(image.size()), c.rate, c.separation);
  EXPECT_EQ(capture.finish(), c.stdout_text);
  ASSERT_EQ(song != nullptr, c.parse == "ok");
  if (!song) return;

  const uint32_t frames_per_tick = hvl_quavix_frames_per_tick(song);
  EXPECT_EQ(std::to_string(frames_per_tick), c.frames_per_tick);
  EXPECT_EQ(std::to_string(hvl_quavix_subsongs(song)), c.subsongs);
  EXPECT_EQ(hvl_quavix_song_end(song), 0);

  const std::vector<uint8_t> expected = read_file(dir + "/" + c.pcm_file);
  // Four bytes per frame: two channels of 16-bit samples, so 50 calls of 882 frames need 176400
  // bytes. The check also keeps the indexing of expected below in bounds.
  ASSERT_EQ(expected.size(), size_t(c.frames) * frames_per_tick * 4) << "reference PCM has an unexpected size";
  // The eight extra samples are a guard and must still hold 0x5A5A after each call.
  std::vector<int16_t> buffer(2 * frames_per_tick + 8, 0x5A5A);
  int end_frame = -1;
  bool reported = false;
  for (int call = 0; call < c.frames; ++call) {
    hvl_quavix_decode_frame(song, buffer.data());
    for (size_t k = 2 * frames_per_tick; k < buffer.size(); ++k) ASSERT_EQ(buffer[k], 0x5A5A) << "wrote past the frame";
    // Keeps the first call after which the end is reported; decoding goes on to c.frames
    // regardless.
    if (end_frame < 0 && hvl_quavix_song_end(song)) end_frame = call;
    // Only the first difference is reported, but the guard and song-end checks go on for the
    // remaining calls.
    for (uint32_t k = 0; k < 2 * frames_per_tick && !reported; ++k) {
      // Byte offset of the sample, stored low byte first. With 882 frames per tick, call 2 and k =
      // 3 give (3528 + 3) * 2 = 7062, the right sample of frame 1.
      const size_t at = (size_t(call) * frames_per_tick * 2 + k) * 2;
      const int16_t want = static_cast<int16_t>(expected[at] | expected[at + 1] << 8);
      if (buffer[k] != want) {
        ADD_FAILURE() << "first difference: decode call " << call << ", frame " << k / 2 << ", "
                      << (k % 2 ? "right" : "left") << " sample: got " << buffer[k] << ", want " << want;
        reported = true;
      }
    }
  }
  EXPECT_EQ(std::to_string(end_frame), c.end_frame);
  hvl_quavix_free(song);
}

// googletest accepts only letters, digits and underscores here, so "a/b.hvl" at 44100 becomes
// "a_b_hvl_44100". Names must be unique, so two cases may not share both module and rate.
std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.module + "_" + std::to_string(info.param.rate);
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Conformance, testing::ValuesIn(corpus().cases), case_name);
// With no usable case the suite has no instances; this leaves ConformanceCorpus to report the
// reason.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);

}  // namespace
