// SPDX-License-Identifier: MIT
// The parts of quavix-render that decide things: the command line, the output window and
// fade, and what --info reports for modules whose contents are known.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "player/interface.h"
#include "tests/render/test_modules.h"
#include "tools/render/library.h"
#include "tools/render/module_info.h"
#include "tools/render/options.h"
#include "tools/render/progress.h"
#include "tools/render/render_window.h"

namespace quavix::render {
namespace {

ParsedCommandLine parse(std::vector<std::string> args) { return parse_command_line(args); }

TEST(Options, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Options&)> holds;
  };
  const std::vector<Case> cases = {
      {{}, [](const Options& o) { return o.modules.empty() && !o.output && o.rate == 48000 && o.separation == 2 && o.loops == 1; }},
      {{"song.hvl", "-o", "x.flac"}, [](const Options& o) { return o.modules == std::vector<std::string>{"song.hvl"} && *o.output == "x.flac"; }},
      {{"--output=x.wav", "a.ahx"}, [](const Options& o) { return *o.output == "x.wav" && o.modules[0] == "a.ahx"; }},
      {{"a.hvl", "b.ahx", "-", "--output-dir", "out"}, [](const Options& o) { return o.modules.size() == 3 && *o.output_dir == "out"; }},
      {{"-o", "-", "--format", "FLAC"}, [](const Options& o) { return o.format == OutputKind::Flac; }},
      {{"-o", "x", "--format", "raw"}, [](const Options& o) { return o.format == OutputKind::Raw; }},
      {{"-o", "x.wav", "--format", "wav"}, [](const Options& o) { return o.format == OutputKind::Wav; }},
      {{"-f", "--all-subsongs", "--mono", "-j", "3"}, [](const Options& o) { return o.force && o.all_subsongs && o.mono && o.jobs == 3; }},
      {{"--gain", "-6.5"}, [](const Options& o) { return o.gain_db == -6.5; }},
      {{"--gain=12"}, [](const Options& o) { return o.gain_db == 12; }},
      {{"--start", "1:02:03.5"}, [](const Options& o) { return o.start == 3723.5; }},
      {{"-o", "-"}, [](const Options& o) { return *o.output == "-"; }},
      {{"--rate", "44100", "--separation", "0"}, [](const Options& o) { return o.rate == 44100 && o.separation == 0; }},
      {{"--loops=3", "--subsong", "2"}, [](const Options& o) { return o.loops == 3 && o.subsong == 2; }},
      {{"--seconds", "1:30.5", "--start", "2.25"}, [](const Options& o) { return *o.seconds == 90.5 && o.start == 2.25; }},
      {{"--fade", "3", "--max-seconds", "60"}, [](const Options& o) { return o.fade == 3 && o.max_seconds == 60; }},
      {{"--json"}, [](const Options& o) { return o.json && o.info; }},
      {{"-q", "-h", "-V"}, [](const Options& o) { return o.quiet && o.help && o.version; }},
      {{"--", "-odd-name.hvl"}, [](const Options& o) { return o.modules[0] == "-odd-name.hvl"; }},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine p = parse(c.args);
    EXPECT_EQ(p.error, "") << ::testing::PrintToString(c.args);
    EXPECT_TRUE(c.holds(p.options)) << ::testing::PrintToString(c.args);
  }
}

TEST(Options, RefusedCommandLinesSayWhy) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--rate", "7999"}, "--rate '7999' must be a whole number from 8000 to 384000"},
      {{"--rate", "44.1k"}, "--rate '44.1k'"},
      {{"--separation", "5"}, "--separation '5' must be a whole number from 0 to 4"},
      {{"--loops", "0"}, "--loops '0'"},
      {{"--subsong", "256"}, "--subsong '256'"},
      {{"--seconds", "0"}, "--seconds '0' must be a time above 0"},
      {{"--seconds", "-1"}, "--seconds '-1'"},
      {{"--start", "abc"}, "--start 'abc'"},
      {{"--start", "1:75"}, "--start '1:75'"},
      {{"--start", "0:60"}, "--start '0:60'"},
      {{"--fade", "nan"}, "--fade 'nan'"},
      {{"--seconds", "99999"}, "at most 3 hours"},
      {{"--rate"}, "--rate needs a value"},
      {{"--info=yes"}, "--info takes no value"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-o", "x.mp3"}, "cannot tell the output format from 'x.mp3'"},
      {{"-o", "noextension"}, "cannot tell the output format"},
      {{"-o", "x.wav", "--format", "flac"}, "'x.wav' and --format flac disagree"},
      {{"--format", "mp3"}, "--format 'mp3' must be wav, flac or raw"},
      {{"a.hvl", "b.hvl", "-o", "x.wav"}, "-o names one output: for several modules use --output-dir"},
      {{"a.hvl", "--all-subsongs", "-o", "x.wav"}, "use --output-dir instead of -o"},
      {{"-o", "x.wav", "--output-dir", "d"}, "cannot be used together"},
      {{"--subsong", "1", "--all-subsongs"}, "cannot be used together"},
      {{"-", "-"}, "standard input (-) can be read only once"},
      {{"--gain", "41"}, "--gain '41' must be a number of decibels from -60 to 40"},
      {{"--gain", "loud"}, "--gain 'loud'"},
      {{"--jobs", "0"}, "--jobs '0'"},
      {{"--start", "1:60:00"}, "--start '1:60:00'"},
      {{"--start", "1:2:3:4"}, "--start '1:2:3:4'"},
      {{"--start", "1:00:60"}, "--start '1:00:60'"},
  };
  for (const auto& [args, expected] : cases) {
    const ParsedCommandLine p = parse(args);
    EXPECT_NE(p.error.find(expected), std::string::npos) << ::testing::PrintToString(args) << " -> " << p.error;
  }
}

TEST(Options, OutputNames) {
  EXPECT_EQ(output_kind("a.WAV"), OutputKind::Wav);
  EXPECT_EQ(output_kind("dir.d/a.flac"), OutputKind::Flac);
  EXPECT_EQ(output_kind("a.raw"), OutputKind::Raw);
  EXPECT_EQ(output_kind("-"), std::nullopt);
  EXPECT_EQ(output_kind("dir.wav/a"), std::nullopt);
  EXPECT_EQ(output_kind(".wav"), std::nullopt);

  // A module extension is replaced; any other is kept, so Amiga-style names (format first)
  // stay apart. A subsong adds its number.
  const struct {
    std::string module;
    int subsong;
    OutputKind kind;
    std::string expected;
  } names[] = {
      {"music/song.hvl", 0, OutputKind::Wav, "music/song.wav"},
      {"song.tar.ahx", 0, OutputKind::Wav, "song.tar.wav"},
      {"SONG.THX", 0, OutputKind::Flac, "SONG.flac"},
      {"Song.Hvl", 0, OutputKind::Raw, "Song.raw"},
      {"mods/AHX.first-tune", 0, OutputKind::Wav, "mods/AHX.first-tune.wav"},
      {"mods/AHX.second-tune", 0, OutputKind::Wav, "mods/AHX.second-tune.wav"},
      {"song.mod", 0, OutputKind::Wav, "song.mod.wav"},
      {"mods.d/song", 0, OutputKind::Wav, "mods.d/song.wav"},
      {"mods.hvl/song", 0, OutputKind::Wav, "mods.hvl/song.wav"},
      {".hidden", 0, OutputKind::Wav, ".hidden.wav"},
      {".hvl", 0, OutputKind::Wav, ".hvl.wav"},
      {"song.hvl", 2, OutputKind::Wav, "song-sub02.wav"},
      {"AHX.tune", 12, OutputKind::Flac, "AHX.tune-sub12.flac"},
      {"song.hvl", 255, OutputKind::Wav, "song-sub255.wav"},
  };
  for (const auto& n : names) EXPECT_EQ(default_output_path(n.module, n.subsong, n.kind), n.expected) << n.module;
}

TEST(RenderWindow, SlicesBlocksAroundSkipAndEnd) {
  const RenderWindow w{.skip = 1000, .length = 2500, .fade = 0};
  struct Case {
    int64_t first, count;
    BlockSlice expected;
  };
  for (const Case& c : std::vector<Case>{{0, 960, {0, 0}},        // entirely skipped
                                         {960, 960, {40, 920}},   // starts inside
                                         {1920, 960, {0, 960}},   // whole
                                         {2880, 960, {0, 620}},   // ends inside
                                         {3840, 960, {0, 0}}}) {  // after the end
    const BlockSlice s = slice_block(w, c.first, c.count);
    EXPECT_EQ(s.count, c.expected.count) << c.first;
    if (c.expected.count) {
      EXPECT_EQ(s.offset, c.expected.offset) << c.first;
    }
  }
}

TEST(RenderWindow, FadeReachesSilenceOnlyInTheLastFrames) {
  const RenderWindow w{.skip = 0, .length = 1000, .fade = 100};
  EXPECT_EQ(faded(-20000, 0, w), -20000);
  EXPECT_EQ(faded(20000, 899, w), 20000);
  EXPECT_EQ(faded(20000, 900, w), 20000);  // the fade's first frame is still whole
  EXPECT_EQ(faded(20000, 950, w), 5000);   // half way: a quarter, by the square law
  EXPECT_EQ(faded(32767, 999, w), 3);
  EXPECT_EQ(faded(-32768, 999, w), -3);
  EXPECT_EQ(seconds_to_frames(1.5, 44100), 66150);
}

class ModuleInfoTest : public ::testing::Test {
 protected:
  static ModuleInfo describe(const build::Module& module) {
    const std::vector<uint8_t> bytes = build::build(module);
    ParseOutcome parsed = parse_module(bytes, 48000, 2);
    EXPECT_TRUE(parsed.song) << parsed.message;
    hvl_song* song = parsed.song.get();
    return describe_module(zumbel::host::facts(song), "f", [&](int subsong) {
      const SongLength l = measure_plays(song, subsong, 1, 100000, 100000);
      return PlayLength{l.frames, l.frames / 50.0, !l.capped};
    });
  }
};

TEST_F(ModuleInfoTest, HvlFieldsAndLengths) {
  const ModuleInfo info = describe(testing::known_hvl());
  EXPECT_EQ(info.title, "Known Title");
  EXPECT_EQ(info.format, "HVL");
  EXPECT_EQ(info.version, 1);
  EXPECT_EQ(info.channels, 6);
  EXPECT_EQ(info.positions, 3);
  EXPECT_EQ(info.restart_position, 1);
  EXPECT_EQ(info.rows_per_track, 16);
  EXPECT_EQ(info.tracks, 5);
  EXPECT_EQ(info.speed_multiplier, 2);
  EXPECT_EQ(info.instruments, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(info.length.frames, testing::kKnownPlayFrames);
  EXPECT_TRUE(info.length.ends);
  ASSERT_EQ(info.subsongs.size(), 2u);
  EXPECT_EQ(info.subsongs[0].start_position, 1);
  EXPECT_EQ(info.subsongs[0].length.frames, 96);  // positions 1 and 2
  EXPECT_EQ(info.subsongs[1].start_position, 2);
  EXPECT_EQ(info.subsongs[1].length.frames, 48);
}

TEST_F(ModuleInfoTest, AhxFields) {
  const ModuleInfo info = describe(testing::known_ahx());
  EXPECT_EQ(info.format, "AHX");
  EXPECT_EQ(info.version, 1);
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.positions, 2);
  EXPECT_EQ(info.rows_per_track, 8);
  EXPECT_EQ(info.instruments, (std::vector<std::string>{"saw"}));
  EXPECT_EQ(info.length.frames, testing::kAhxPlayFrames);
}

TEST_F(ModuleInfoTest, JsonEscapesTextAndMarksEndlessSongs) {
  build::Module m = testing::known_ahx();
  m.title = "say \"hi\" \\ \xe9";
  ModuleInfo info = describe(m);
  info.length = {.frames = 0, .seconds = 1200, .ends = false};
  const std::string json = info_as_json(info);
  EXPECT_NE(json.find(R"("title": "say \"hi\" \\ )" "\xc3\xa9\""), std::string::npos) << json;
  EXPECT_NE(json.find(R"("duration_seconds": null, "duration_frames": null, "ends": false)"), std::string::npos);
  EXPECT_NE(info_as_text(info).find("Duration:         does not end within 20:00.00\n"), std::string::npos)
      << info_as_text(info);
}

TEST(ProgressLine, FitsEveryWidthAndShortensTheNameFirst) {
  ProgressState batch{.name = "mods/Some Composer - A Very Long Title (remix).hvl", .index = 12, .count = 340,
                      .position = 7, .positions = 13, .done = 61.5, .total = 99.84, .batch_done = 3600,
                      .batch_total = 36000};
  ProgressState single = batch;
  single.count = 1;
  single.name = "caf\xc3\xa9-\xc3\xa9t\xc3\xa9.hvl";  // columns, not bytes
  for (const ProgressState& state : {batch, single}) {
    for (int width = 1; width <= 160; ++width) {
      const std::string line = progress_line(state, width);
      const auto columns = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
      EXPECT_LE(columns, std::max(width - 1, 0)) << width << ": " << line;
    }
  }
  EXPECT_EQ(progress_line(batch, 200),
            "(12/340) mods/Some Composer - A Very Long Title (remix).hvl  pos 7/13  1:01.50/1:39.84  "
            "all 1:00:00.00/10:00:00.00  10%");
  // Narrower: the times go before the name is cut to its last characters.
  EXPECT_EQ(progress_line(batch, 60), "(12/340) ... - A Very Long Title (remix).hvl  pos 7/13  10%");
  EXPECT_EQ(progress_line(batch, 40), "(12/340) ... (remix).hvl  pos 7/13  10%");
  EXPECT_EQ(progress_line(single, 80), "caf\xc3\xa9-\xc3\xa9t\xc3\xa9.hvl  position 7/13  1:01.50 / 1:39.84   61%");
}

TEST(Durations, Formatting) {
  EXPECT_EQ(format_duration(0), "0:00.00");
  EXPECT_EQ(format_duration(99.84), "1:39.84");
  EXPECT_EQ(format_duration(59.999), "1:00.00");
  EXPECT_EQ(format_duration(3725.5), "1:02:05.50");
}

}  // namespace
}  // namespace quavix::render
