// Runs every case of the conformance set through the public interface and compares the
// parse messages, the song queries, the song-end frame and every PCM sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "player/interface.h"
#include "tests/stdout_capture.h"

#ifndef QUAVIX_CONFORMANCE_DIR
#define QUAVIX_CONFORMANCE_DIR ""
#endif

namespace {

// One row of cases.tsv. The expected results stay as text and are compared with std::to_string of
// the actual values, so the table must hold plain decimals, such as -1 in end_frame for a song
// whose end is not reported.
struct Case {
  std::string module, stdout_text, parse, pcm_file;
  uint32_t rate = 0;
  int32_t separation = 0;
  int frames = 0;
  std::string frames_per_tick, subsongs, end_frame;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.module << " at " << c.rate << " Hz"; }

// A file that cannot be opened gives an empty vector rather than an error; for the reference PCM,
// the size check in the test then reports it.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A field of just "-" means empty text. Backslash-n becomes a newline, a backslash before another
// character yields that character, and a lone backslash at the end is kept.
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

// Called while GoogleTest registers the parameterized tests, before any test body runs, and again
// by the ConformanceSet test.
std::vector<Case> load_cases() {
  std::vector<Case> cases;
  std::ifstream in(std::string(QUAVIX_CONFORMANCE_DIR) + "/cases.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) f.push_back(field);
    // Short rows are dropped silently. An empty last column counts as missing too, because getline
    // yields no field after a trailing TAB.
    if (f.size() < 10) continue;
    Case c;
    c.module = f[0];
    c.rate = static_cast<uint32_t>(std::stoul(f[1]));
    c.separation = std::stoi(f[2]);
    c.frames = std::stoi(f[3]);
    c.stdout_text = unescape(f[4]);
    c.parse = f[5];
    c.frames_per_tick = f[6];
    c.subsongs = f[7];
    c.end_frame = f[8];
    c.pcm_file = f[9];
    cases.push_back(c);
  }
  return cases;
}

class Conformance : public testing::TestWithParam<Case> {
 protected:
  // Builds the shared tables once, before the first case parses or renders anything.
  static void SetUpTestSuite() { hvl_quavix_init(); }
};

TEST_P(Conformance, MatchesReferenceRender) {
  const Case& c = GetParam();
  const std::string dir = QUAVIX_CONFORMANCE_DIR;
  const std::vector<uint8_t> image = read_file(dir + "/" + c.module);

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
  // Two channels of two bytes make 4 bytes per frame. Stopping on a wrong size keeps the reads of
  // `expected` below in range.
  ASSERT_EQ(expected.size(), size_t(c.frames) * frames_per_tick * 4) << "reference PCM has an unexpected size";
  // The 8 samples past the stereo frame hold a known pattern, so a decoder that writes too far is
  // noticed.
  std::vector<int16_t> buffer(2 * frames_per_tick + 8, 0x5A5A);
  int end_frame = -1;
  bool reported = false;
  for (int call = 0; call < c.frames; ++call) {
    hvl_quavix_decode_frame(song, buffer.data());
    for (size_t k = 2 * frames_per_tick; k < buffer.size(); ++k) ASSERT_EQ(buffer[k], 0x5A5A) << "wrote past the frame";
    if (end_frame < 0 && hvl_quavix_song_end(song)) end_frame = call;
    // After the first difference the comparison stops but decoding goes on, so the guard samples
    // and the end frame are still checked.
    for (uint32_t k = 0; k < 2 * frames_per_tick && !reported; ++k) {
      // Byte offset of a little-endian sample: with 882 frames per tick, call 2 and k = 3 give (2
      // * 882 * 2 + 3) * 2 = 7062.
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

// GoogleTest takes only letters, digits and underscores here and needs unique names, so module and
// rate together must tell the rows apart: "a.hvl" at 44100 becomes a_hvl_44100.
std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.module + "_" + std::to_string(info.param.rate);
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Conformance, testing::ValuesIn(load_cases()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);

// Without the reference set there are no cases above, and the suite would pass without them.
TEST(ConformanceSet, IsThere) {
  EXPECT_FALSE(load_cases().empty()) << "no cases in " << QUAVIX_CONFORMANCE_DIR
                                     << "/cases.tsv (configure with -DQUAVIX_CONFORMANCE_DIR=DIR)";
}

}  // namespace
