// SPDX-License-Identifier: MIT
//
// quavix-render --stems: a file per channel, each exactly what the library renders with every
// other channel muted, named and written under the rules of every output, and summing to the
// mix as far as the mixer's arithmetic allows.
#include <algorithm>
#include <cstdlib>

#include "tests/render/cli_support.h"
#include "tests/support/dense_modules.h"

namespace quavix::render {
namespace {

namespace host = zumbel::host;

uint32_t all_but(int channel) { return ~(uint32_t{1} << channel); }

class RenderStems : public RenderCli {
 protected:
  void SetUp() override {
    RenderCli::SetUp();
    build::write_file(dir_ / "dense.ahx", quavix::dense::ahx4());
    build::write_file(dir_ / "dense.hvl", quavix::dense::hvl16());
  }
};

TEST_F(RenderStems, EachIsTheLibrarysChannelAloneAndTogetherTheyAreTheMix) {
  std::ifstream in(QUAVIX_DEMO_MODULE, std::ios::binary);
  const std::vector<uint8_t> demo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::vector<uint8_t> bytes;
    uint32_t rate;
    int separation;
    bool full_gain;  // the module mixes at 100 %
    bool clips;      // its mix saturates somewhere
  } cases[] = {
      {"AHX at separation 4", {"dense.ahx", "--separation", "4", "--rate", "22050"}, quavix::dense::ahx4(), 22050, 4,
       true, false},
      {"HVL of 6 channels", {"known.hvl", "--rate", "8000"}, known_, 8000, 2, true, true},
      {"HVL of 16 channels", {"dense.hvl", "--rate", "8000"}, quavix::dense::hvl16(), 8000, 2, true, true},
      {"the demo, mixed at 55 %", {"--rate", "11025"}, demo, 11025, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--stems", "-o", "mix.wav", "-q"});
    const Outcome r = run_render(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> mix = read_audio(dir_ / "mix.wav").samples;
    ASSERT_TRUE(mix == library_render(c.bytes, c.rate, c.separation));
    const int channels = host::facts(host::parse(c.bytes, c.rate, c.separation).song.get()).channels;
    std::vector<int32_t> sum(mix.size());
    for (int channel = 0; channel < channels; ++channel) {
      const fs::path stem = dir_ / ("mix-ch" + std::string(channel < 9 ? "0" : "") + std::to_string(channel + 1) + ".wav");
      const std::vector<int16_t> samples = read_audio(stem).samples;
      ASSERT_TRUE(samples == library_render(c.bytes, c.rate, c.separation, 0, all_but(channel))) << stem;
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += samples[i];
    }
    // Each channel's part is scaled by the mix gain and rounded down on its own in a stem, but
    // once for all of them in the mix: at 100 % that changes nothing, below it the mix can be
    // higher by up to one step per channel. A mix that goes beyond 16 bits saturates.
    size_t clipped = 0;
    for (size_t i = 0; i < mix.size(); ++i) {
      const int32_t saturated = std::clamp(sum[i], -32768, 32767);
      clipped += saturated != sum[i];
      if (c.full_gain) {
        ASSERT_EQ(mix[i], saturated) << "sample " << i;
      } else {
        ASSERT_GE(mix[i] - saturated, 0) << "sample " << i;
        ASSERT_LT(mix[i] - saturated, channels) << "sample " << i;
      }
    }
    EXPECT_EQ(clipped > 0, c.clips) << clipped;
    for (const std::string& name : files_in(dir_)) {
      if (name.starts_with("mix")) fs::remove(dir_ / name);
    }
  }
}

TEST_F(RenderStems, TheyFollowTheMixsNamesAndTheRulesOfEveryOutput) {
  // Beside the mix, for every subsong, in the format asked for.
  Outcome r = run_render(dir_, {"known.hvl", "--all-subsongs", "--stems", "--format", "flac", "--rate", "8000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "quavix-render: 21 rendered, 0 failed, 0:40.32 of audio\n");
  std::vector<std::string> expected = {"dense.ahx", "dense.hvl", "known.hvl"};
  for (const std::string song : {"known", "known-sub01", "known-sub02"}) {
    expected.push_back(song + ".flac");
    for (int channel = 1; channel <= 6; ++channel) expected.push_back(song + "-ch0" + std::to_string(channel) + ".flac");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_in(dir_), expected);
  EXPECT_TRUE(read_audio(dir_ / "known-sub02-ch05.flac").samples == library_render(known_, 8000, 2, 2, all_but(4)));

  // An existing file is kept without --force, file by file; the rest is written.
  fs::create_directories(dir_ / "out");
  build::write_file(dir_ / "out" / "known-ch03.wav", {'k', 'e', 'e', 'p'});
  r = run_render(dir_, {"known.hvl", "--stems", "--output-dir", "out", "--rate", "8000", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("quavix-render: out/known-ch03.wav: ")) << r.err;
  EXPECT_EQ(files_in(dir_ / "out").size(), 7u);
  EXPECT_EQ(slurp(dir_ / "out" / "known-ch03.wav"), "keep");
  EXPECT_TRUE(read_audio(dir_ / "out" / "known-ch04.wav").samples == library_render(known_, 8000, 2, 0, all_but(3)));

  // A module whose own output is a stem's name: the first on the command line is rendered.
  build::write_file(dir_ / "out" / "known-ch01.hvl", known_);
  fs::remove_all(dir_ / "out" / "known-ch03.wav");
  r = run_render(dir_, {"known.hvl", "out/known-ch01.hvl", "--stems", "--output-dir", "out", "-f", "-q", "--rate", "8000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quavix-render: out/known-ch01.hvl: not rendered: its output out/known-ch01.wav is also that of "
                   "known.hvl (channel 1) (render one of them on its own with -o)\n");
  EXPECT_TRUE(read_audio(dir_ / "out" / "known-ch01.wav").samples == library_render(known_, 8000, 2, 0, all_but(0)));

  // Stems need a file to be written beside.
  r = run_render(dir_, {"known.hvl", "--stems", "-o", "-", "--format", "wav"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quavix-render: --stems writes its files beside the output, which must then be a file, not standard "
                   "output (see --help)\n");
  EXPECT_EQ(r.out, "");
  r = run_render(dir_, {"known.hvl", "--stems", "-o", "/dev/null", "--format", "wav"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quavix-render: --stems writes its files beside the output, which must then be a file, not "
                   "/dev/null\n");
}

TEST_F(RenderStems, TheyTakeTheMixsLevelFadeAndWindow) {
  // --normalize finds the mix's gain and gives it to every stem, so that they still add up to
  // the mix: each sample is rounded on its own, so within half a step per file.
  const Outcome r = run_render(dir_, {"dense.ahx", "--separation", "4", "--stems", "--normalize", "--gain", "-2",
                                      "--start", "3", "--seconds", "20", "--fade", "4", "-o", "mix.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<int16_t> mix = read_audio(dir_ / "mix.wav").samples;
  ASSERT_EQ(mix.size(), 2u * 20 * 48000);
  std::vector<int32_t> sum(mix.size());
  for (int channel = 1; channel <= 4; ++channel) {
    const std::vector<int16_t> stem = read_audio(dir_ / ("mix-ch0" + std::to_string(channel) + ".wav")).samples;
    ASSERT_EQ(stem.size(), mix.size());
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += stem[i];
  }
  for (size_t i = 0; i < mix.size(); ++i) ASSERT_LE(std::abs(mix[i] - sum[i]), 2) << "sample " << i;
  EXPECT_EQ(mix[mix.size() - 2], 0);  // faded out
}

}  // namespace
}  // namespace quavix::render
