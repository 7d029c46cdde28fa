// SPDX-License-Identifier: MIT
//
// What quavix-play reads from the user: keys from a terminal, the test key script, and the
// command line, whose option table writes --help and is held to the man page.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools-common/man_page.h"
#include "tools/play/key_script.h"
#include "tools/play/keys.h"
#include "tools/play/options.h"

namespace quavix::play {
namespace {

// ---- Keys ----------------------------------------------------------------------------------

TEST(KeyDecoder, TerminalInputBecomesKeys) {
  // Each input is fed in one call. Besides the keys, a case says whether the decoder should still
  // hold an unfinished sequence afterwards: "n" then Esc gives next_file at once and leaves the
  // Esc pending.
  const struct {
    std::string input;
    std::vector<Key> keys;
    bool pending;
  } cases[] = {
      {" qnpslm+-", {Key::pause, Key::quit, Key::next_file, Key::previous_file, Key::next_subsong, Key::loop,
                     Key::mute, Key::gain_up, Key::gain_down}, false},
      {"S=_", {Key::previous_subsong, Key::gain_up, Key::gain_down}, false},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {Key::channel_up, Key::channel_down, Key::seek_forward, Key::seek_back}, false},
      {"\x1bOC\x1b[1;5D", {Key::seek_forward, Key::seek_back}, false},  // SS3 and modified arrows
      {"\x1b[1;2C\x1b[1;2D", {Key::seek_forward_1, Key::seek_back_1}, false},  // shift: 1 s
      {"\x1b[5~\x1b[6~", {Key::seek_forward_60, Key::seek_back_60}, false},    // page up and down
      {"[]", {Key::separation_down, Key::separation_up}, false},
      {"\x1b[H\x1b[2~x", {}, false},                                     // other keys: nothing
      {"\x1bq", {Key::quit, Key::quit}, false},                           // Esc, then q
      {"n\x1b", {Key::next_file}, true},                                  // Esc alone: wait and see
      {"\x1b[", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // A fresh decoder per case, so that bytes held back by one case cannot run into the next.
    KeyDecoder decoder;
    std::vector<Key> keys;
    decoder.feed(c.input, keys);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(decoder.pending(), c.pending);
  }
}

// A terminal read can end anywhere inside an escape sequence, so the decoder has to carry its
// state from one feed to the next. Here Esc, "[" and "C" arrive separately, and only the last one
// yields a key.
TEST(KeyDecoder, SequencesSplitAcrossReadsAndALoneEsc) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  decoder.feed("\x1b", keys);
  decoder.feed("[", keys);
  EXPECT_TRUE(keys.empty());
  decoder.feed("C", keys);
  EXPECT_EQ(keys, std::vector<Key>{Key::seek_forward});
  keys.clear();
  // The same first byte as above, but no more input comes. Only flush settles that it was the key
  // itself, and it must leave nothing pending.
  decoder.feed("\x1b", keys);
  decoder.flush(keys);  // nothing followed: the Esc key
  EXPECT_EQ(keys, std::vector<Key>{Key::quit});
  EXPECT_FALSE(decoder.pending());
}

TEST(KeyScript, ParsesFramesAndKeyNames) {
  // Six lines give four keys: the comment and the empty line are skipped, leading spaces are
  // allowed, and two keys may share a frame.
  const ParsedScript good = parse_key_script("# comment\n\n  100 right\n100 space\n250 S\n250 esc\n");
  // Stops here on failure, since the checks below index into keys.
  ASSERT_EQ(good.error, "");
  ASSERT_EQ(good.keys.size(), 4u);
  EXPECT_EQ(good.keys[0].frame, 100);
  EXPECT_EQ(good.keys[0].key, Key::seek_forward);
  EXPECT_EQ(good.keys[2].key, Key::previous_subsong);
  EXPECT_EQ(good.keys[3].key, Key::quit);
  for (Key k : {Key::pause, Key::mute, Key::channel_down, Key::gain_up}) EXPECT_EQ(key_from_name(key_name(k)), k);

  // Line numbers in the messages count from 1. A negative frame and a trailing extra word get the
  // same message as a missing name; only a frame lower than the one before has its own.
  const std::pair<const char*, const char*> bad[] = {
      {"100\n", "line 1: expected a frame number and a key name"},
      {"10 space\nx space\n", "line 2: expected a frame number and a key name"},
      {"10 jump\n", "line 1: expected a frame number and a key name"},
      {"10 q q\n", "line 1: expected a frame number and a key name"},
      {"-5 q\n", "line 1: expected a frame number and a key name"},
      {"20 q\n10 q\n", "line 2: frames must not decrease"},
  };
  for (const auto& [text, error] : bad) EXPECT_EQ(parse_key_script(text).error, error) << text;
}

// ---- Command line --------------------------------------------------------------------------

std::vector<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(CommandLine, OptionsAndFiles) {
  // Values come both as the next word and after "=". "-3.5" is taken as the value of --gain
  // despite its dash, a lone "-" is a file, and after "--" even "--odd.ahx" is one.
  const auto args = words({"--loops", "0", "--subsong=3", "--rate", "44100", "--separation", "4", "--gain", "-3.5",
                           "--shuffle", "--device", "Speakers", "-q", "--buffer", "60", "--max-seconds", "1:30",
                           "--fade", "2.5", "--one-instance", "--wait-on-error", "a.hvl", "-", "--", "--odd.ahx"});
  const ParsedCommandLine p = parse_command_line(args);
  ASSERT_EQ(p.error, "");
  const Options& o = p.options;
  EXPECT_EQ(o.loops, 0);
  EXPECT_EQ(o.subsong, 3);
  EXPECT_EQ(o.rate, 44100u);
  EXPECT_EQ(o.separation, 4);
  EXPECT_DOUBLE_EQ(o.gain_db, -3.5);
  // loops_given records that --loops was there at all, which the value 0 alone would not show.
  EXPECT_TRUE(o.shuffle && o.quiet && o.one_instance && o.wait_on_error && o.loops_given);
  EXPECT_FALSE(o.enqueue);
  EXPECT_EQ(o.device, "Speakers");
  EXPECT_EQ(o.buffer_ms, 60);
  // "1:30" is read as m:ss: 60 + 30 = 90 seconds.
  EXPECT_DOUBLE_EQ(o.max_seconds, 90);
  EXPECT_EQ(o.fade, 2.5);
  EXPECT_EQ(o.files, words({"a.hvl", "-", "--odd.ahx"}));
  // With no arguments, rate and fade stay unset instead of holding a default number.
  const Options defaults = parse_command_line({}).options;
  EXPECT_FALSE(defaults.rate.has_value() || defaults.fade.has_value() || defaults.loops_given);
  EXPECT_EQ(defaults.buffer_ms, 200);
  EXPECT_DOUBLE_EQ(defaults.max_seconds, 20 * 60);
}

TEST(CommandLine, RefusedValues) {
  // Several values lie one step outside their range, such as 7999 against 8000 and 256 against
  // 255. "nan" needs its own case because comparisons with NaN are false, so a check for too low
  // or too high would let it through.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {words({"--rate", "7999"}), "--rate '7999' must be a whole number from 8000 to 384000"},
      {words({"--rate", "48k"}), "--rate '48k' must be a whole number from 8000 to 384000"},
      {words({"--loops", "-1"}), "--loops '-1' must be a whole number from 0 to 1000"},
      {words({"--separation", "5"}), "--separation '5' must be a whole number from 0 to 4"},
      {words({"--subsong", "256"}), "--subsong '256' must be a whole number from 0 to 255"},
      {words({"--gain", "21"}), "--gain '21' must be a number of decibels from -60 to 20"},
      {words({"--gain", "nan"}), "--gain 'nan' must be a number of decibels from -60 to 20"},
      {words({"--buffer", "10"}), "--buffer '10' must be a whole number from 20 to 1000"},
      {words({"--max-seconds", "0"}),
       "--max-seconds '0' must be a time above 0 and at most 3 hours (seconds, m:ss or h:mm:ss)"},
      {words({"--fade", "-1"}), "--fade '-1' must be a time from 0 to 3 hours (seconds, m:ss or h:mm:ss)"},
      {words({"--device="}), "--device '' must name a device (see --list-devices)"},
      {words({"--loops"}), "--loops needs a value"},
      {words({"--shuffle=yes"}), "--shuffle takes no value"},
      {words({"--jobs", "3"}), "unknown option '--jobs'"},
      {words({"-", "a.hvl", "-"}), "standard input (-) can be read only once"},
  };
  // The whole message is compared, so changing a limit or its wording means changing this table
  // too.
  for (const auto& [args, error] : cases) EXPECT_EQ(parse_command_line(args).error, error);
}

// --help and the man page come from one table: every option is in both, alike.
TEST(CommandLine, TheManPageDocumentsEveryOption) {
  std::ifstream page(QUAVIX_PLAY_MAN_PAGE);
  ASSERT_TRUE(page) << QUAVIX_PLAY_MAN_PAGE;
  // The extra parentheses around the first iterator are needed: without them this line would
  // declare a function, not a string.
  const std::string roff((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  Options unused;
  // An empty result means the table and the page agree; otherwise the text returned appears in the
  // failure.
  EXPECT_EQ(cli::testing::compare_with_man_page(option_table(unused), roff), "");
  const std::string help = help_text();
  // Options without a short name are indented by four more spaces, the width of "-q, ", so that
  // the long names line up.
  for (const char* part : {"  -q, --quiet", "      --buffer MS", "      --max-seconds S", "      --one-instance"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace quavix::play
