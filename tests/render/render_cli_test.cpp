// SPDX-License-Identifier: MIT
// quavix-render run as a program: its WAV, FLAC and raw output against what the library
// renders itself, the time options, --info on the command line, and every refused input.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/render/cli_support.h"

namespace quavix::render {
namespace {

TEST_F(RenderCli, WavAndFlacHoldExactlyWhatTheLibraryRenders) {
  const std::vector<int16_t> expected = library_render(known_, 44100);
  ASSERT_EQ(expected.size(), 2u * testing::kKnownPlayFrames * 882);

  // Without -o the output is the module's name with .wav.
  ASSERT_EQ(run_render(dir_, {"known.hvl", "--rate", "44100"}).status, 0);
  ASSERT_EQ(run_render(dir_, {"known.hvl", "--rate", "44100", "-o", "known.flac"}).status, 0);
  for (const auto& [name, major] : {std::pair{"known.wav", SF_FORMAT_WAV}, {"known.flac", SF_FORMAT_FLAC}}) {
    const Decoded d = read_audio(dir_ / name);
    EXPECT_EQ(d.format & SF_FORMAT_TYPEMASK, major) << name;
    EXPECT_EQ(d.rate, 44100) << name;
    EXPECT_EQ(d.channels, 2) << name;
    EXPECT_EQ(d.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << name;
    EXPECT_TRUE(d.samples == expected) << name;
  }
  // Nothing else is left behind: no temporary files.
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"known.flac", "known.hvl", "known.wav"}));
}

TEST_F(RenderCli, RawOnStandardOutputIsLittleEndianPcm) {
  const Outcome r = run_render(dir_, {"known.hvl", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress line when standard error is not a terminal
  EXPECT_TRUE(raw_samples(r.out) == library_render(known_, 48000));
}

TEST_F(RenderCli, AhxSeparationReachesTheLibrary) {
  build::write_file(dir_ / "a.ahx", build::build(testing::known_ahx()));
  for (int separation : {0, 4}) {
    const Outcome r = run_render(dir_, {"a.ahx", "-o", "-", "--separation", std::to_string(separation)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> got = raw_samples(r.out);
    EXPECT_TRUE(got == library_render(build::build(testing::known_ahx()), 48000, separation)) << separation;
    EXPECT_EQ(got.size(), 2u * testing::kAhxPlayFrames * 960);
  }
}

TEST_F(RenderCli, TimeOptionsCutTheSameRender) {
  const std::vector<int16_t> one_play = library_render(known_, 8000);  // 160 frames a call
  const auto render = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"known.hvl", "--rate", "8000", "-o", "-"});
    const Outcome r = run_render(dir_, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return raw_samples(r.out);
  };
  const auto slice = [&](size_t first, size_t count) {
    return std::vector<int16_t>(one_play.begin() + 2 * first, one_play.begin() + 2 * (first + count));
  };
  // --start skips to the frame, also inside a decode call; --seconds counts output.
  EXPECT_TRUE(render({"--start", "0.5", "--seconds", "1.25"}) == slice(4000, 10000));
  EXPECT_TRUE(render({"--start", "0:01.0001"}) == slice(8001, 144 * 160 - 8001));

  // --loops 2: the whole play, then the restart position to the end once more (positions 1
  // and 2 of 3).
  const std::vector<int16_t> twice = render({"--loops", "2"});
  ASSERT_EQ(twice.size(), 2u * (144 + 96) * 160);
  EXPECT_TRUE(std::equal(one_play.begin(), one_play.end(), twice.begin()));

  // --fade changes only the last frames and ends in silence.
  const std::vector<int16_t> faded = render({"--fade", "0.5"});
  ASSERT_EQ(faded.size(), one_play.size());
  const size_t fade_start = one_play.size() - 2 * 4000;
  EXPECT_TRUE(std::equal(one_play.begin(), one_play.begin() + fade_start, faded.begin()));
  EXPECT_LE(std::abs(faded.back()), 1);
  EXPECT_LE(std::abs(faded[faded.size() - 2]), 1);

  // --subsong plays from that subsong's start position to the end.
  EXPECT_TRUE(render({"--subsong", "2"}) == library_render(known_, 8000, 2, 2));
  EXPECT_EQ(render({"--subsong", "1"}).size(), 2u * 96 * 160);
}

TEST_F(RenderCli, FadeLongerThanTheOutputCoversItFromFullVolume) {
  // --seconds 5 --fade 10: the fade spans the whole output, which starts at full volume and
  // ends in silence (a fade reaching back before the output would start it at a quarter).
  const Outcome r = run_render(dir_, {"known.hvl", "--rate", "8000", "--seconds", "5", "--fade", "10", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<int16_t> got = raw_samples(r.out);
  const std::vector<int16_t> plain = library_frames(known_, 8000, 5 * 8000);
  ASSERT_EQ(got.size(), plain.size());
  int loudest = 0;
  for (size_t i = 0; i < 2 * 800; ++i) {  // the first 0.1 s: faded by at most 4%
    loudest = std::max(loudest, std::abs(int{plain[i]}));
    EXPECT_LE(std::abs(got[i] - plain[i]), std::abs(plain[i]) / 10 + 1) << i;
  }
  EXPECT_GT(loudest, 1000);  // the check above means something
  EXPECT_LE(std::abs(got.back()), 1);
}

TEST_F(RenderCli, InterruptedRenderLeavesNoTemporaryFile) {
  build::write_file(dir_ / "slow.hvl", build::build(testing::slow_hvl()));
  for (int signal_number : {SIGINT, SIGTERM}) {
    // Interrupted once its temporary file has audio in it.
    const SlowRender render = start_slow_render(dir_);
    const pid_t pid = render.pid;
    const bool writing = !render.temporary.empty();
    EXPECT_TRUE(writing);
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"known.hvl", "slow.hvl"})) << signal_number;
  }
}

TEST_F(RenderCli, ModulesOver16MiBAreRefusedBeforeParsing) {
  // The known module with zeros after it: up to 16 MiB it still loads.
  std::vector<uint8_t> padded = known_;
  padded.resize(size_t{16} << 20);
  build::write_file(dir_ / "big.hvl", padded);
  const Outcome fits = run_render(dir_, {"big.hvl", "--json"});
  EXPECT_EQ(fits.status, 0) << fits.err;
  padded.push_back(0);
  build::write_file(dir_ / "big.hvl", padded);
  const Outcome over = run_render(dir_, {"big.hvl", "--json"});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "quavix-render: big.hvl: too large to be a module (more than 16 MiB)\n");
}

TEST_F(RenderCli, SafetyCapStopsSongsThatGoOnAndSaysSo) {
  build::write_file(dir_ / "slow.hvl", build::build(testing::slow_hvl()));
  const Outcome r = run_render(dir_, {"slow.hvl", "--max-seconds", "2", "--rate", "8000", "-o", "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(raw_samples(r.out).size(), 2u * 2 * 8000);
  EXPECT_NE(r.err.find("stopped at the safety cap of 0:02.00 before the song ended"), std::string::npos) << r.err;

  const Outcome info = run_render(dir_, {"slow.hvl", "--json", "--max-seconds", "10"});
  EXPECT_NE(info.out.find("\"ends\": false"), std::string::npos) << info.out;
  const Outcome whole = run_render(dir_, {"slow.hvl", "--json"});  // the default cap is 20 minutes
  EXPECT_NE(whole.out.find("\"duration_frames\": 2040"), std::string::npos) << whole.out;
}

TEST_F(RenderCli, InfoAsTextAndJson) {
  const Outcome text = run_render(dir_, {"--info", "known.hvl"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* line : {"Title:            Known Title\n", "Format:           HVL version 1\n",
                           "Channels:         6\n", "Positions:        3\n", "Restart position: 1\n",
                           "Rows per track:   16\n", "Tracks:           5\n", "Speed multiplier: 2",
                           "Duration:         0:02.88 (144 frames at 50 Hz)\n", "Subsongs:         2\n",
                           "   1 alpha\n", "   2 beta\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"known.hvl"}));  // nothing rendered

  // The structure (loudness, which --no-loudness leaves out, has tests of its own).
  const Outcome json = run_render(dir_, {"--json", "known.hvl", "--no-loudness"});
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            R"({"file": "known.hvl", "title": "Known Title", "format": "HVL", "version": 1, "channels": 6, )"
            R"("positions": 3, "restart_position": 1, "rows_per_track": 16, "tracks": 5, "speed_multiplier": 2, )"
            R"("duration_seconds": 2.880, "duration_frames": 144, "ends": true, "subsong_count": 2, "subsongs": [)"
            R"({"number": 1, "start_position": 1, "duration_seconds": 1.920, "duration_frames": 96, "ends": true}, )"
            R"({"number": 2, "start_position": 2, "duration_seconds": 0.960, "duration_frames": 48, "ends": true}], )"
            R"("instruments": ["alpha", "beta"]})"
            "\n");
}

TEST_F(RenderCli, InfoGivesTheLengthAtTheRateAsked) {
  // At 11025 Hz a decode call renders 220 samples, not 220.5: 144 calls last 2.873 s, as long as
  // the render at that rate.
  const Outcome text = run_render(dir_, {"--info", "known.hvl", "--rate", "11025"});
  EXPECT_NE(text.out.find("Duration:         0:02.87 at 11025 Hz (144 frames at 50 Hz)\n"), std::string::npos)
      << text.out;
  const Outcome json = run_render(dir_, {"--json", "known.hvl", "--rate", "11025"});
  EXPECT_NE(json.out.find("\"duration_seconds\": 2.873, \"duration_frames\": 144"), std::string::npos) << json.out;
  ASSERT_EQ(run_render(dir_, {"known.hvl", "--rate", "11025"}).status, 0);
  EXPECT_EQ(read_audio(dir_ / "known.wav").samples.size(), 2u * 144 * 220);
}

TEST_F(RenderCli, BuiltInDemoIsTheCommittedModule) {
  const Outcome info = run_render(dir_, {"--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  std::ifstream in(QUAVIX_DEMO_MODULE, std::ios::binary);
  const std::vector<uint8_t> demo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(info.out.find("\"format\": \"HVL\""), std::string::npos);

  ASSERT_EQ(run_render(dir_, {"--rate", "8000"}).status, 0);
  const Decoded d = read_audio(dir_ / "demo.wav");
  EXPECT_TRUE(d.samples == library_render(demo, 8000));
}

TEST_F(RenderCli, RefusedInputGetsOneLineAndLeavesNothing) {
  build::write_file(dir_ / "garbage.hvl", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd'});
  build::Module bad_counts = testing::known_hvl();
  bad_counts.raw.position_count = 1001;
  build::write_file(dir_ / "counts.hvl", build::build(bad_counts));
  fs::create_directory(dir_ / "adir.hvl");
  fs::create_directory(dir_ / "taken.wav");
  build::write_file(dir_ / "module.wav", known_);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // what the line says after "quavix-render: "
  };
  const std::vector<Case> cases = {
      {{"missing.hvl"}, 1, "missing.hvl: No such file or directory"},
      {{"adir.hvl"}, 1, "adir.hvl: Is a directory"},
      {{"garbage.hvl", "-o", "-"}, 1, "garbage.hvl: not an AHX or HVL module"},
      {{"counts.hvl"}, 1, "counts.hvl: header out of range: 1001 positions (at most 1000), 16 rows per track, 2 instruments\n"},
      {{"known.hvl", "--rate", "100"}, 2, "--rate '100' must be a whole number from 8000 to 384000 (see --help)"},
      {{"known.hvl", "--separation", "-1"}, 2, "--separation '-1'"},
      {{"known.hvl", "--subsong", "3"}, 2, "known.hvl: there is no subsong 3 (subsongs are 0..2)"},
      {{"known.hvl", "--start", "3"}, 2, "known.hvl: --start 0:03.00 is not before the end of the song (0:02.88)"},
      {{"known.hvl", "--subsong", "2", "--start", "1"}, 2,
       "known.hvl (subsong 2): --start 0:01.00 is not before the end of the song (0:00.96)"},
      {{"known.hvl", "-o", "song.ogg"}, 2, "cannot tell the output format from 'song.ogg'"},
      {{"known.hvl", "--seconds", "0.00001", "-o", "t.flac"}, 2, "--seconds is shorter than one sample at 48000 Hz"},
      {{"known.hvl", "--seconds", "180:00", "--rate", "384000"}, 2, "known.hvl: the render is 3:00:00.00 long, more than a WAV"},
      {{"known.hvl", "-o", "no-such-dir/x.wav"}, 1, "no-such-dir/x.wav: No such file or directory"},
      {{"known.hvl", "-o", "taken.wav"}, 1, "taken.wav: Is a directory"},
      {{"known.hvl", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"module.wav", "-o", "module.wav", "-f"}, 2, "module.wav: the output would replace the module itself"},
  };
  const std::vector<std::string> before = files_in(dir_);
  for (const Case& c : cases) {
    const Outcome r = run_render(dir_, c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, "") << what;  // also: the library's message never reaches standard output
    EXPECT_TRUE(r.err.starts_with("quavix-render: " + c.message)) << what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_EQ(files_in(dir_), before) << what;
  }
}

}  // namespace
}  // namespace quavix::render
