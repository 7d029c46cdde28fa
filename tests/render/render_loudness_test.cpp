// SPDX-License-Identifier: MIT
//
// Loudness in quavix-render: the ReplayGain tags of FLAC outputs (read with metaflac) against
// the host interface's meter on the decoded file, --normalize against that meter and
// ebumeter's ebur128, and the figures of --info and --json (read with python's json) against
// host::measure_loudness. That meter's own agreement with independent meters is tested in
// tests/loudness.
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "player/loudness.h"
#include "tests/render/cli_support.h"
#include "tests/support/dense_modules.h"

namespace quavix::render {
namespace {

namespace host = zumbel::host;

std::map<std::string, std::string> flac_tags(const fs::path& dir, const std::string& name) {
  std::map<std::string, std::string> tags;
  std::istringstream lines(run_program(dir, "metaflac", {"--export-tags-to=-", name}).out);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) tags[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return tags;
}

// The host interface's meter on a file as a reader decodes it.
host::Loudness measured(const fs::path& path) {
  const Decoded decoded = read_audio(path);
  host::LoudnessMeter meter(static_cast<uint32_t>(decoded.rate), decoded.channels);
  meter.add(decoded.samples);
  return meter.result();
}

// "Integrated loudness:  -10.9 LUFS" from ebumeter's program.
double ebumeter_lufs(const fs::path& path) {
  const std::string command = std::string(QUAVIX_EBUR128_PROGRAM) + " --lufs '" + path.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
  double lufs = NAN;
  char line[256];
  while (out && std::fgets(line, sizeof line, out.get())) std::sscanf(line, " Integrated loudness: %lf", &lufs);
  return lufs;
}

// A song of two positions with no notes: 15 seconds of silence.
std::vector<uint8_t> silent_module() {
  build::Module m;
  m.title = "silence";
  m.positions = {{}, {}};
  return build::build(m);
}

class RenderLoudness : public RenderCli {
 protected:
  void SetUp() override {
    RenderCli::SetUp();
    build::write_file(dir_ / "dense.ahx", quavix::dense::ahx4());
    build::write_file(dir_ / "dense.hvl", quavix::dense::hvl16());
    build::write_file(dir_ / "silent.hvl", silent_module());
  }
};

TEST_F(RenderLoudness, ReplayGainTagsDescribeTheSamplesWritten) {
  const struct {
    std::string name;
    std::string command;  // writes out.flac
  } cases[] = {
      {"the demo", "$R -o out.flac"},
      {"the demo cut, faded, quieter and mono", "$R -o out.flac --start 10 --seconds 40 --fade 5 --gain -6 --mono"},
      {"a generated AHX module", "$R dense.ahx -o out.flac --rate 44100 --separation 0"},
      {"a generated HVL module, as a stream", "$R dense.hvl -o - --format flac > out.flac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run_shell(dir_, c.command);
    ASSERT_EQ(r.status, 0) << r.err;
    const host::Loudness written = measured(dir_ / "out.flac");
    ASSERT_TRUE(written.measurable);
    std::map<std::string, std::string> tags = flac_tags(dir_, "out.flac");
    EXPECT_NEAR(std::stod(tags["REPLAYGAIN_TRACK_GAIN"]), written.replaygain_track_gain_db, 0.005);
    EXPECT_TRUE(tags["REPLAYGAIN_TRACK_GAIN"].ends_with(" dB")) << tags["REPLAYGAIN_TRACK_GAIN"];
    EXPECT_NEAR(std::stod(tags["REPLAYGAIN_TRACK_PEAK"]), written.replaygain_track_peak, 5e-7);
    EXPECT_EQ(tags["REPLAYGAIN_REFERENCE_LOUDNESS"], "-18.00 LUFS");
    fs::remove(dir_ / "out.flac");
  }
  // Nothing to measure, nothing claimed.
  ASSERT_EQ(run_render(dir_, {"silent.hvl", "-o", "silent.flac"}).status, 0);
  EXPECT_EQ(flac_tags(dir_, "silent.flac").count("REPLAYGAIN_TRACK_GAIN"), 0u);
}

TEST_F(RenderLoudness, NormalizeBringsTheOutputToTheReference) {
  // The demo comes down, a generated module as well, with --gain on top and in mono (measured as
  // one channel): no sample clips, so the loudness lands on the target.
  Outcome r = run_render(dir_, {"--normalize", "-o", "demo.flac"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NEAR(measured(dir_ / "demo.flac").integrated_lufs, -18, 0.1);
  EXPECT_NEAR(ebumeter_lufs(dir_ / "demo.flac"), -18, 0.3);
  // The file as written needs no more gain.
  EXPECT_NEAR(std::stod(flac_tags(dir_, "demo.flac")["REPLAYGAIN_TRACK_GAIN"]), 0, 0.1);

  r = run_render(dir_, {"dense.ahx", "--normalize", "--gain", "-3", "--mono", "-o", "ahx.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NEAR(measured(dir_ / "ahx.wav").integrated_lufs, -21, 0.1);

  // Far above the reference the samples saturate, and are counted as with --gain.
  ASSERT_EQ(run_render(dir_, {"dense.ahx", "-o", "plain.wav"}).status, 0);
  r = run_render(dir_, {"dense.ahx", "--normalize", "--gain", "18", "-o", "loud.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  char expected[64];
  std::snprintf(expected, sizeof expected, " samples clipped at %+.1f dB (normalized)\n",
                -18 - measured(dir_ / "plain.wav").integrated_lufs + 18);
  EXPECT_TRUE(r.err.starts_with("quavix-render: loud.wav: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(expected)) << r.err << " expected" << expected;

  // Silence cannot be brought anywhere: left as it is, and said so.
  r = run_render(dir_, {"silent.hvl", "--normalize", "-o", "silent.wav"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "quavix-render: silent.hvl: not normalized: too quiet to measure (nothing louder than -70 LUFS for 0.4 s)\n");
  EXPECT_TRUE(read_audio(dir_ / "silent.wav").samples == library_render(silent_module(), 48000));
}

// The figures python reads from --json: each song's loudness object, one line per song.
std::string json_loudness(const fs::path& dir, const std::string& args) {
  return run_shell(dir, "$R --json " + args +
                            " | python3 -c 'import json, sys\n"
                            "d = json.loads(sys.stdin.read())\n"
                            "for l in [d[\"loudness\"]] + [s[\"loudness\"] for s in d[\"subsongs\"]]:\n"
                            "  print(l[\"subsong\"], l[\"rate\"], l[\"separation\"], l[\"plays\"], l[\"whole_play\"], "
                            "l[\"fade_seconds\"], l[\"integrated_lufs\"], l[\"loudness_range_lu\"], "
                            "l[\"true_peak_dbtp\"], l[\"replaygain_track_gain_db\"], l[\"replaygain_track_peak\"])'")
      .out;
}

TEST_F(RenderLoudness, InfoAndJsonGiveTheLoudnessOfEverySong) {
  build::write_file(dir_ / "known.ahx", build::build(testing::known_ahx()));
  const struct {
    std::string module;
    std::vector<uint8_t> bytes;
    uint32_t rate;
    int separation;
  } cases[] = {
      {"known.hvl", known_, 22050, 2},  // the main song and two subsongs
      {"known.ahx", build::build(testing::known_ahx()), 48000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    const std::string options =
        c.module + " --rate " + std::to_string(c.rate) + " --separation " + std::to_string(c.separation);
    std::istringstream lines(json_loudness(dir_, options));
    host::SongPtr song = host::parse(c.bytes, c.rate, c.separation).song;
    ASSERT_TRUE(song);
    for (int subsong = 0; subsong <= hvl_quavix_subsongs(song.get()); ++subsong) {
      const host::SongLoudness expected = *host::measure_loudness(song.get(), subsong);
      ASSERT_TRUE(expected.loudness.measurable);
      int number = -1, separation = -1, plays = 0;
      unsigned rate = 0;
      double fade = -1, lufs = 0, range = 0, true_peak = 0, gain = 0, peak = 0;
      std::string whole;
      lines >> number >> rate >> separation >> plays >> whole >> fade >> lufs >> range >> true_peak >> gain >> peak;
      ASSERT_TRUE(lines) << "subsong " << subsong;
      EXPECT_EQ(number, subsong);
      EXPECT_EQ(rate, c.rate);
      EXPECT_EQ(separation, expected.separation);
      EXPECT_EQ(plays, 1);
      EXPECT_EQ(whole, "True");
      EXPECT_EQ(fade, 0);
      EXPECT_NEAR(lufs, expected.loudness.integrated_lufs, 0.005);
      EXPECT_NEAR(range, expected.loudness.range_lu, 0.005);
      EXPECT_NEAR(true_peak, expected.loudness.true_peak_dbtp, 0.005);
      EXPECT_NEAR(gain, expected.loudness.replaygain_track_gain_db, 0.005);
      EXPECT_NEAR(peak, expected.loudness.replaygain_track_peak, 5e-7);
    }
  }

  // The text names what was measured; subsongs get their loudness on their line.
  const Outcome text = run_render(dir_, {"--info", "known.hvl", "--rate", "22050"});
  ASSERT_EQ(text.status, 0) << text.err;
  host::SongPtr song = host::parse(known_, 22050, 2).song;
  char line[160];
  std::snprintf(line, sizeof line, "\nLoudness:         %.2f LUFS, range %.1f LU (one play at 22050 Hz, separation 2, no fade)\n",
                host::measure_loudness(song.get(), 0)->loudness.integrated_lufs,
                host::measure_loudness(song.get(), 0)->loudness.range_lu);
  EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  std::snprintf(line, sizeof line, "\nReplayGain:       track gain %.2f dB, peak %.6f (reference -18 LUFS)\n",
                host::measure_loudness(song.get(), 0)->loudness.replaygain_track_gain_db,
                host::measure_loudness(song.get(), 0)->loudness.replaygain_track_peak);
  EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  std::snprintf(line, sizeof line, "\n  2:              from position 2, 0:00.96 at 22050 Hz (48 frames at 50 Hz), %.2f LUFS, %.2f dBTP\n",
                host::measure_loudness(song.get(), 2)->loudness.integrated_lufs,
                host::measure_loudness(song.get(), 2)->loudness.true_peak_dbtp);
  EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;

  // Silence: no figures, and said so; --no-loudness leaves it all out.
  const Outcome silent = run_render(dir_, {"--info", "silent.hvl"});
  EXPECT_NE(silent.out.find("\nLoudness:         not measurable, nothing louder than -70 LUFS for 0.4 s (one play at "
                            "48000 Hz, separation 2, no fade)\nSubsongs:"),
            std::string::npos)
      << silent.out;
  const Outcome quick = run_render(dir_, {"--json", "known.hvl", "--no-loudness"});
  EXPECT_EQ(quick.out.find("loudness"), std::string::npos) << quick.out;
}

}  // namespace
}  // namespace quavix::render
