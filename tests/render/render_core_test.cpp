// SPDX-License-Identifier: MIT
// The parts of quavix-render that decide things: the command line, the output window and
// fade, and what --info reports for modules whose contents are known.
#include <sched.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "player/interface.h"
#include "tests/render/test_modules.h"
#include "tests/tools-common/man_page.h"
#include "tools/render/audio_sink.h"
#include "tools/render/library.h"
#include "tools/render/loudness_report.h"
#include "tools/render/module_info.h"
#include "tools/render/options.h"
#include "tools/render/progress.h"
#include "tools/render/render_jobs.h"
#include "tools/render/render_window.h"
#include "tools/render/tags.h"

namespace quavix::render {
namespace {

// Calls the renderer's functions directly and compares the values and text they return, mostly
// through tables in which one row is one case. Command-line rows go through parse and are judged
// by the options or the error that come back, and module rows are built in memory, parsed and
// described. Only a few tests reach outside the process's own data: one reads the manual page and
// README, one changes the processor mask and puts it back, and one writes into a temporary
// directory that it removes.
ParsedCommandLine parse(std::vector<std::string> args) { return parse_command_line(args); }

// A file that cannot be opened gives an empty string and no error, so callers notice it through
// their own checks: the README test, for instance, then finds no section heading and stops at its
// assertion.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An empty error string is what marks a command line as accepted. The rows with no arguments pin
// the defaults, so changing a default means changing them too.
TEST(Options, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    // Looks just at the options its row is about, which lets one row check several options
    // together without listing the rest. Times are compared with == because values such as 3723.5
    // (1:02:03.5 = 3600 + 120 + 3.5) are exact in binary.
    std::function<bool(const Options&)> holds;
  };
  // Some rows pin links between options: --json alone also turns on info, and loops_given tells an
  // explicit "--loops 1" from the default of 1, which the loops value by itself cannot do.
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
      // Short options as getopt reads them: combined, and with their values attached.
      {{"-fqj2", "-oout.wav", "a.hvl"},
       [](const Options& o) { return o.force && o.quiet && o.jobs == 2 && *o.output == "out.wav" && o.modules.size() == 1; }},
      {{"-fo-"}, [](const Options& o) { return o.force && *o.output == "-"; }},
      {{}, [](const Options& o) { return !o.loops_given && o.max_seconds == 1200; }},
      {{"--loops", "1"}, [](const Options& o) { return o.loops_given && o.loops == 1; }},
      {{}, [](const Options& o) { return !o.normalize && !o.stems && o.loudness; }},
      {{"--normalize", "--gain", "-3", "--stems", "-o", "mix.flac"},
       [](const Options& o) { return o.normalize && o.gain_db == -3 && o.stems; }},
      {{"--json", "--no-loudness"}, [](const Options& o) { return o.json && !o.loudness; }},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine p = parse(c.args);
    // The arguments are printed on failure because the loop shares one source line among all rows.
    EXPECT_EQ(p.error, "") << ::testing::PrintToString(c.args);
    EXPECT_TRUE(c.holds(p.options)) << ::testing::PrintToString(c.args);
  }
}

TEST(Options, RefusedCommandLinesSayWhy) {
  // The second member is a part of the expected message, not the whole of it. Rows that check a
  // limit give the full range, while others stop after the quoted value, so the rest of their
  // wording may change freely. Values are often just past a limit: 7999 for a minimum of 8000, 256
  // for a subsong, 60 in a seconds field.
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
      // Numbers are plain decimal: nothing strtod or strtol would read as something else.
      {{"--seconds", "1e3"}, "--seconds '1e3' must be a time"},
      {{"--rate", "0x10"}, "--rate '0x10' must be a whole number"},
      {{"--gain", "+5"}, "--gain '+5' must be a number of decibels"},
      {{"--start", "inf"}, "--start 'inf'"},
      {{"-j0"}, "-j '0' must be a whole number from 1 to 64"},
      {{"-j", "2x"}, "-j '2x'"},
      {{"-x"}, "unknown option '-x'"},
      // A render must hold at least one sample.
      {{"--seconds", "0.00001"}, "--seconds is shorter than one sample at 48000 Hz"},
      // Stems go beside the output, which a stream has not.
      {{"--stems", "-o", "-"}, "--stems writes its files beside the output, which must then be a file, not standard output"},
      {{"--stems", "-o", "/dev/stdout", "--format", "wav"}, "must then be a file, not /dev/stdout"},
  };
  for (const auto& [args, expected] : cases) {
    const ParsedCommandLine p = parse(args);
    // This also catches a line that was wrongly accepted: its error is empty, and no expected text
    // can be found in an empty string.
    EXPECT_NE(p.error.find(expected), std::string::npos) << ::testing::PrintToString(args) << " -> " << p.error;
  }
}

TEST(Options, OutputNames) {
  // The format comes from the extension of the last path component, in either case. A dot in a
  // directory name does not count, nor does a leading dot, so "dir.wav/a" and ".wav" name no
  // format, and "-" has none either.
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
    // Zero adds no suffix to the name; other numbers become "-subNN".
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
  // With no fourth argument the number is padded to two digits. That is a minimum, not a limit: 2
  // gives "sub02", while 255 keeps all three digits.
  for (const auto& n : names) EXPECT_EQ(default_output_path(n.module, n.subsong, n.kind), n.expected) << n.module;
  // Subsong numbers as wide as the highest one: 99 subsongs take two digits, 100 three.
  EXPECT_EQ(default_output_path("a.hvl", 7, OutputKind::Wav, subsong_digits(99)), "a-sub07.wav");
  // Padding to a common width keeps the files of one module in numeric order when sorted by name:
  // "sub007" comes before "sub010" and "sub100".
  EXPECT_EQ(default_output_path("a.hvl", 7, OutputKind::Wav, subsong_digits(100)), "a-sub007.wav");
  // Two digits are the least, even for a module with no subsongs.
  EXPECT_EQ(subsong_digits(0), 2);
  EXPECT_EQ(subsong_digits(255), 3);

  // Stems: the channel before the format's extension, or after a name that has none.
  const std::pair<std::string, std::string> stems[] = {
      {"song.wav", "song-ch03.wav"},
      {"dir.d/song-sub02.flac", "dir.d/song-sub02-ch03.flac"},
      {"AHX.tune.RAW", "AHX.tune-ch03.RAW"},
      {"mix.out", "mix.out-ch03"},
      {"dir.wav/mix", "dir.wav/mix-ch03"},
  };
  // The extension is kept as written, so ".RAW" stays in capitals. An ending that names no format,
  // such as ".out", is treated as part of the name and the channel goes after it.
  for (const auto& [mix, stem] : stems) EXPECT_EQ(stem_output_path(mix, 3), stem) << mix;
  EXPECT_EQ(stem_output_path("a.wav", 16), "a-ch16.wav");
}

TEST(Tags, ReplayGainAsTaggersWriteIt) {
  // A track of 0 means no track number, so no such entry appears in the list below. The gain and
  // peak have more decimals than are written, to show the rounding: -3.2149 becomes -3.21 and
  // 0.98765449 becomes 0.987654.
  Tags tags{.title = "T", .encoder = "E", .track = 0, .replaygain = ReplayGain{-3.2149, 0.98765449}};
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The whole list is compared, which also fixes its order. The checks further down rely on that
  // when they take the gain from index 2 and the peak from index 3.
  EXPECT_EQ(vorbis_comments(tags), (Pairs{{"TITLE", "T"},
                                          {"ENCODER", "E"},
                                          {"REPLAYGAIN_TRACK_GAIN", "-3.21 dB"},
                                          {"REPLAYGAIN_TRACK_PEAK", "0.987654"},
                                          {"REPLAYGAIN_REFERENCE_LOUDNESS", "-18.00 LUFS"}}));
  // No "-0.00 dB"; a peak above full scale as it is.
  tags.replaygain = ReplayGain{-0.004, 1.2345678};
  // -0.004 rounds to zero at two decimals, and plain printf formatting would keep the minus sign.
  EXPECT_EQ(vorbis_comments(tags)[2].second, "0.00 dB");
  EXPECT_EQ(vorbis_comments(tags)[3].second, "1.234568");
  tags.replaygain = ReplayGain{12.5, 0.1};
  EXPECT_EQ(vorbis_comments(tags)[2].second, "12.50 dB");
  // WAV has no ReplayGain: its chunk is the same with or without.
  EXPECT_EQ(riff_info_chunk(tags), riff_info_chunk({.title = "T", .encoder = "E", .track = 0, .replaygain = {}}));
}

TEST(Options, HelpManPageAndReadmeDescribeTheSameOptions) {
  Options unused;
  // The table is built over an Options object, but no command line is parsed into it here; only
  // the names and descriptions in the table matter.
  const std::vector<cli::OptionGroup> table = option_table(unused);
  // The comparison returns its differences as text, so an empty string means that the two agree
  // and a failure prints what differs.
  EXPECT_EQ(cli::testing::compare_with_man_page(table, read_text(QUAVIX_SOURCE_DIR "/tools/quavix-render.1")), "");
  // Every option --help lists, with its help text.
  const std::string help = help_text();
  for (const cli::OptionGroup& group : table)
    for (const cli::Option& option : group.options)
      EXPECT_NE(help.find("--" + std::string(option.long_name)), std::string::npos) << option.long_name;
  // Every long option the README's section on the program mentions is one it has.
  const std::string readme = read_text(QUAVIX_SOURCE_DIR "/README.md");
  // The section runs from its own heading to the demo tune's. Renaming either heading in the
  // README fails the assertions below, which must come before substr because it throws when the
  // start is past the end of the text.
  const size_t begin = readme.find("\n## quavix-render\n"), end = readme.find("\n### The demo tune", begin);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string section = readme.substr(begin, end - begin);
  // The group captures the name without its dashes, as find_option is given it. A lower-case
  // letter must follow the two dashes, so a Markdown rule made only of dashes does not match.
  const std::regex long_option("--([a-z][a-z-]*)");
  std::set<std::string> mentioned;
  // The iterator refers to both the section and the regex without copying them, so each has to be
  // a named object that outlives the loop.
  for (auto it = std::sregex_iterator(section.begin(), section.end(), long_option); it != std::sregex_iterator(); ++it)
    mentioned.insert((*it)[1]);
  // Guards against an empty result: if the pattern or the section stopped matching, the loop below
  // would check nothing and still pass.
  EXPECT_GT(mentioned.size(), 10u);
  for (const std::string& name : mentioned) EXPECT_NE(cli::find_option(table, name), nullptr) << "--" << name;
}

TEST(Jobs, DefaultFollowsTheProcessorsThisProcessMayUse) {
  // Holds the mask the test started with. It is the expected count first and the value to restore
  // at the end.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(available_processors(), CPU_COUNT(&all));
  // As under `taskset -c N`: one processor.
  cpu_set_t one;
  // A cpu_set_t on the stack starts with indeterminate bits, so it must be cleared before one
  // processor is set.
  CPU_ZERO(&one);
  // Takes the first processor from the current mask rather than assuming number 0, which a
  // container or taskset may have excluded; asking for processors that are all forbidden makes
  // sched_setaffinity fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // An expectation, not an assertion, so that a wrong count still lets the next line restore the
  // mask. Without that, later tests in this process would run on one processor.
  EXPECT_EQ(available_processors(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(RenderWindow, SlicesBlocksAroundSkipAndEnd) {
  // The window keeps source frames 1000 to 3499, that is, length counts from the end of the
  // skipped part. Blocks of 960 are then cut against it: the one at 960 loses its first 40 frames,
  // and the one at 2880 keeps 3500 - 2880 = 620.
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
    // An empty slice has no meaningful offset, so it is compared only when some frames remain.
    if (c.expected.count) {
      EXPECT_EQ(s.offset, c.expected.offset) << c.first;
    }
  }
}

TEST(RenderWindow, FadeReachesSilenceOnlyInTheLastFrames) {
  // The fade covers frames 900 to 999. At frame f the gain is ((1000 - f) / 100) squared: 1 at
  // 900, 0.25 at 950 and 0.0001 at 999, where 32767 becomes 3.2767 and is cut to 3. The negative
  // case shows that both signs shrink toward zero alike.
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
  // Takes a module through the same steps as a real file: it is serialised to bytes, parsed at
  // 48000 Hz with separation 2, and described from the parsed song.
  static ModuleInfo describe(const build::Module& module) {
    const std::vector<uint8_t> bytes = build::build(module);
    ParseOutcome parsed = parse_module(bytes, 48000, 2);
    EXPECT_TRUE(parsed.song) << parsed.message;
    // A borrowed pointer: parsed keeps ownership and must live until describe_module returns,
    // since the callback below measures lengths through this pointer.
    hvl_song* song = parsed.song.get();
    return describe_module(zumbel::host::facts(song), "f", [&](int subsong) {
      // Measures one play, with caps so that a song that never ends still returns. These are
      // player frames, not samples: fifty make a second, so 96 frames last 1.92 s. A length that
      // hit a cap is reported as not ending.
      const SongLength l = measure_plays(song, subsong, 1, 100000, 100000);
      return PlayLength{l.frames, l.frames / 50.0, !l.capped};
    });
  }
};

// The expected values mirror the module built by known_hvl, so the two must change together.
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
  // Stops the test here if the count is wrong, because the lines below index both entries.
  ASSERT_EQ(info.subsongs.size(), 2u);
  EXPECT_EQ(info.subsongs[0].start_position, 1);
  // Each position lasts 48 frames, so a subsong that starts at 1 plays two of the three positions
  // and one that starts at 2 plays only the last.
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
  // Holds the characters that need care in JSON: a quote, a backslash and a byte that is not valid
  // UTF-8. The lone E9 is read as Latin-1 and must come out as the UTF-8 pair C3 A9.
  m.title = "say \"hi\" \\ \xe9";
  ModuleInfo info = describe(m);
  // Replaces the measured length with an endless one, so no module that loops forever is needed.
  // The seconds then mean how far the search went, not a duration: the text shows 1200 as
  // 20:00.00, and the JSON gives null for both duration fields.
  info.length = {.frames = 0, .seconds = 1200, .ends = false};
  const std::string json = info_as_json(info);
  // The expected text is two joined literals because a raw string would keep \xc3\xa9 as
  // backslashes and letters instead of turning them into bytes.
  EXPECT_NE(json.find(R"("title": "say \"hi\" \\ )" "\xc3\xa9\""), std::string::npos) << json;
  EXPECT_NE(json.find(R"("duration_seconds": null, "duration_frames": null, "ends": false)"), std::string::npos);
  EXPECT_NE(info_as_text(info).find("Duration:         does not end within 20:00.00\n"), std::string::npos)
      << info_as_text(info);
}

TEST(LoudnessReport, SilenceHasNoFiguresAndSaysSo) {
  zumbel::host::LoudnessMeter meter(8000, 2);
  // The size counts single samples, not frames: 2 s × 8000 frames × 2 channels = 32000 zeros.
  meter.add(std::vector<int16_t>(2 * 8000 * 2));  // two seconds of silence
  // With whole set to false the text says "the first 0:02.00", since the figures cover only part
  // of a play.
  const LoudnessReport silent{.figures = meter.result(), .subsong = 1, .separation = 4, .whole = false};
  // The 18 is the column where the value starts: "Loudness:" takes 9 characters and 9 spaces
  // follow, in line with the "Duration:" row of the module information.
  EXPECT_EQ(loudness_text(silent, 18),
            "Loudness:         not measurable, nothing louder than -70 LUFS for 0.4 s (the first 0:02.00 at 8000 Hz, "
            "separation 4, no fade)\n");
  EXPECT_EQ(loudness_brief(silent), "loudness not measurable");
  // Figures that silence cannot have are null, as JSON has no way to write minus infinity. The
  // keys stay in place, so a reader finds the same fields in both cases, and the reference of -18
  // is still given because it is not measured.
  EXPECT_EQ(loudness_json(silent),
            R"({"subsong": 1, "plays": 1, "whole_play": false, "seconds": 2.000, "rate": 8000, "separation": 4, )"
            R"("fade_seconds": 0, "measurable": false, "integrated_lufs": null, "loudness_range_lu": null, )"
            R"("sample_peak_dbfs": null, "true_peak_dbtp": null, "replaygain_track_gain_db": null, )"
            R"("replaygain_track_peak": null, "replaygain_reference_lufs": -18})");
}

// Each control character becomes one space, not one per byte: the two bytes C2 9B give a single
// space. Replacing ESC is enough to disarm a terminal sequence; the "[31m" after it stays as
// ordinary text.
TEST(ModuleText, ControlCharactersBecomeSpacesC1Included) {
  const struct {
    std::string raw, shown;
  } cases[] = {
      {"plain", "plain"},
      {"tab\tand\x1b[31mred", "tab and [31mred"},
      {"utf-8 \xc2\x9b csi, \xc2\xa0 nbsp", "utf-8   csi, \xc2\xa0 nbsp"},  // U+009B goes, U+00A0 stays
      {"latin-1 \x9b \xe9", "latin-1   \xc3\xa9"},                       // read as U+009B and U+00E9
      {"del\x7f", "del "},
  };
  for (const auto& c : cases) EXPECT_EQ(module_text(c.raw), c.shown) << c.raw;
}

TEST(ProgressLine, FitsEveryWidthAndShortensTheNameFirst) {
  // The current song and the batch have different progress, which shows whose percentage is used:
  // 3600 of 36000 is 10%, while 61.5 of 99.84 is 61.6% and is shown cut to 61%.
  ProgressState batch{.name = "mods/Some Composer - A Very Long Title (remix).hvl", .index = 12, .count = 340,
                      .position = 7, .positions = 13, .done = 61.5, .total = 99.84, .batch_done = 3600,
                      .batch_total = 36000};
  ProgressState single = batch;
  // With a count of one, the "(12/340)" prefix and the batch totals disappear and the percentage
  // is that of the song.
  single.count = 1;
  single.name = "caf\xc3\xa9-\xc3\xa9t\xc3\xa9.hvl";  // columns, not bytes
  for (const ProgressState& state : {batch, single}) {
    for (int width = 1; width <= 160; ++width) {
      const std::string line = progress_line(state, width);
      // Counts every byte except UTF-8 continuation bytes (10xxxxxx), which gives one per
      // character: "é" is two bytes but one column.
      const auto columns = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
      // The last column is left free, so a width of 1 must give an empty line.
      EXPECT_LE(columns, std::max(width - 1, 0)) << width << ": " << line;
    }
  }
  EXPECT_EQ(progress_line(batch, 200),
            "(12/340) mods/Some Composer - A Very Long Title (remix).hvl  pos 7/13  1:01.50/1:39.84  "
            "all 1:00:00.00/10:00:00.00  10%");
  // Narrower: the times go before the name is cut to its last characters.
  EXPECT_EQ(progress_line(batch, 60), "(12/340) ... - A Very Long Title (remix).hvl  pos 7/13  10%");
  // The name gets whatever the fixed parts leave. Of 39 usable columns the prefix takes 9, the
  // position 10 and the percentage 5, leaving 15: three dots and the last 12 characters of the
  // name.
  EXPECT_EQ(progress_line(batch, 40), "(12/340) ... (remix).hvl  pos 7/13  10%");
  EXPECT_EQ(progress_line(single, 80), "caf\xc3\xa9-\xc3\xa9t\xc3\xa9.hvl  position 7/13  1:01.50 / 1:39.84   61%");
}

// A new file is never put over one that appeared at its name while it was being rendered.
TEST(FileSink, AFileThatAppearsWhileRenderingIsKept) {
  // The process id keeps test runs that happen at the same time apart. The directory is cleared
  // first because an id can be reused and old files would upset the count at the end.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quavix-render-sink-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Each format leaves exactly one file, the one written as the user's, which is why the directory
  // must hold three entries after the loop.
  for (const OutputKind kind : {OutputKind::Wav, OutputKind::Flac, OutputKind::Raw}) {
    const std::string path = (dir / (std::string("new.") + extension_of(kind))).string();
    // The check has to run while the name is still free. It records the destination as a new file,
    // and finish must hold to that even though the name is taken by then.
    const CheckedDestination checked = check_destination(path, false);
    ASSERT_EQ(checked.error, "");
    ASSERT_EQ(checked.destination.kind, Destination::Kind::NewFile);
    // 4800 stereo frames of interleaved samples, hence twice as many values.
    const std::vector<int16_t> frames(2 * 4800, 1000);
    OpenedSink opened = open_file_sink(checked.destination, {.kind = kind, .rate = 48000, .channels = 2, .frames = 4800});
    ASSERT_TRUE(opened.sink) << opened.error;
    EXPECT_EQ(opened.sink->write(frames.data(), 4800), "");
    { std::ofstream(path, std::ios::binary) << "the user's"; }
    // The braces around the ofstream above close it at once, so its text is on disk before finish
    // looks at the name.
    EXPECT_EQ(opened.sink->finish(), "a file of that name appeared while rendering; not replaced") << path;
    // Destroys the sink before the file is read and the directory counted, so anything its
    // destructor does is covered by those checks too.
    opened.sink.reset();
    EXPECT_TRUE(read_text(path) == "the user's") << path;  // (not printed: it may be audio)
  }
  // Nothing else is left: no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3);
  std::filesystem::remove_all(dir);
}

TEST(Durations, Formatting) {
  EXPECT_EQ(format_duration(0), "0:00.00");
  EXPECT_EQ(format_duration(99.84), "1:39.84");
  // Rounding to hundredths comes before the split into minutes and seconds; the other way round,
  // 59.999 would print as "0:60.00".
  EXPECT_EQ(format_duration(59.999), "1:00.00");
  // Hours appear only when there are some, and the minutes are then padded to two digits: 3725.5 =
  // 3600 + 2 × 60 + 5.5.
  EXPECT_EQ(format_duration(3725.5), "1:02:05.50");
}

}  // namespace
}  // namespace quavix::render
