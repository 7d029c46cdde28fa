// SPDX-License-Identifier: MIT
// The pieces render and play share: numbers, printable names, the option table and the man
// page reader of the tests that hold --help and the man pages together.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/tools-common/man_page.h"
#include "tools/common/numbers.h"
#include "tools/common/option_table.h"
#include "tools/common/text.h"

namespace quavix::cli {
namespace {

// Checks the number parsers, the escaping of names, the option table and the man page reader,
// largely with rows of input and expected result. The option tests run parse_command_line over a
// small table whose apply functions write into a Settings object, then look at both the returned
// error and those settings. The same table is compared at the end with a short roff page held in a
// string.
TEST(Numbers, OnlyPlainDecimalIsTaken) {
  // Each text goes through all three parsers; nullopt means refused. "1:02:05.5" is 1 * 3600 + 2 *
  // 60 + 5.5 = 3725.5 seconds. The twenty nines do not fit a long, but as a double they round to
  // 1e20.
  const struct {
    const char* text;
    std::optional<long> integer;
    std::optional<double> decimal;
    std::optional<double> seconds;
  } cases[] = {
      {"90", 90, 90, 90},
      {"2.5", std::nullopt, 2.5, 2.5},
      {".5", std::nullopt, 0.5, 0.5},
      {"-3", -3, -3, std::nullopt},
      {"1:30", std::nullopt, std::nullopt, 90},
      {"1:02:05.5", std::nullopt, std::nullopt, 3725.5},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt, std::nullopt},
      {"1.2.3", std::nullopt, std::nullopt, std::nullopt},
      {"1:60", std::nullopt, std::nullopt, std::nullopt},
      {"1:60:00", std::nullopt, std::nullopt, std::nullopt},
      {"1:2:3:4", std::nullopt, std::nullopt, std::nullopt},
      {"-1:30", std::nullopt, std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, 1e20, 1e20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_integer(c.text), c.integer);
    EXPECT_EQ(parse_decimal(c.text), c.decimal);
    EXPECT_EQ(parse_seconds(c.text), c.seconds);
  }
}

// The backslash is escaped too, so a name that literally contains "\x0A" cannot look like an
// escaped newline. The C1 literal is split in two because a hex escape would otherwise take in the
// digits "31" as well.
TEST(Printable, ControlsBackslashesAndBrokenUtf8BecomeEscapes) {
  const struct {
    std::string raw, shown;
  } cases[] = {
      {"song.hvl", "song.hvl"},
      {"Ölfass – ünd.ahx", "Ölfass – ünd.ahx"},
      {"two\nlines", "two\\x0Alines"},
      {"\x1b]0;title\x07.hvl", "\\x1B]0;title\\x07.hvl"},
      {"tab\there", "tab\\x09here"},
      {"del\x7f", "del\\x7F"},
      {"c1 \xc2\x9b" "31m", "c1 \\xC2\\x9B31m"},  // U+009B, the one-character CSI
      {"latin1 \xe9t\xe9", "latin1 \\xE9t\\xE9"},
      {"cut \xe2\x82", "cut \\xE2\\x82"},
      {"back\\slash", "back\\x5Cslash"},
      {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.raw), c.shown) << c.shown;
    // Broken input must still give valid UTF-8, since the offending bytes are replaced by ASCII
    // escapes.
    EXPECT_TRUE(is_utf8(printable(c.raw))) << c.shown;
  }
  // The byte 0xFF occurs nowhere in UTF-8, while the second string is one complete four-byte
  // character.
  EXPECT_FALSE(is_utf8("\xff"));
  EXPECT_TRUE(is_utf8("\xf0\x9f\x8e\xb5"));
}

// A table like a program's: flags, values, a short option with and without a value.
struct Settings {
  bool force = false, quiet = false;
  std::string output;
  long jobs = 1;
  std::vector<std::string> seen;
};

// The apply functions hold a reference to `s`, so the Settings must outlive the table. Flags
// ignore the empty value they are given.
std::vector<OptionGroup> table_for(Settings& s) {
  return {
      {"Output",
       {{'o', "output", "FILE", "where to write", [&s](std::string_view v) { return s.output = v, std::string(); }},
        {'f', "force", "", "replace files", [&s](std::string_view) { return s.force = true, std::string(); }}}},
      {"Other",
       {{'j', "jobs", "N", "files at the same time",
         [&s](std::string_view v) -> std::string {
           const auto n = parse_integer(v);
           // A refused value returns before the assignment, which is why the rows with "-j0" and
           // "--jobs=x" still expect jobs to be 1.
           if (!n || *n < 1 || *n > 64) return "must be a whole number from 1 to 64";
           s.jobs = *n;
           return {};
         }},
        {'q', "quiet", "", "say nothing", [&s](std::string_view) { return s.quiet = true, std::string(); }},
        {0, "a-very-long-option-name", "VALUE", "a help text long enough to be wrapped onto a second line of the help",
         [&s](std::string_view v) { return s.seen.emplace_back(v), std::string(); }}}},
  };
}

TEST(OptionTable, ReadsTheCommandLineAsGetoptDoes) {
  // Settings are expected even in rows with an error: "-fz" sets force before 'z' is found to be
  // unknown. In "-fo" followed by "-", the lone dash is the value of -o and not an operand.
  const struct {
    std::vector<std::string> args;
    std::string error;
    bool force, quiet;
    std::string output;
    long jobs;
    std::vector<std::string> operands;
  } cases[] = {
      {{"a.hvl", "-o", "x.wav"}, "", false, false, "x.wav", 1, {"a.hvl"}},
      {{"-ox.wav", "a.hvl"}, "", false, false, "x.wav", 1, {"a.hvl"}},
      {{"--output=x.wav", "--jobs", "3"}, "", false, false, "x.wav", 3, {}},
      {{"-fq", "-j2"}, "", true, true, "", 2, {}},
      {{"-fj2", "b"}, "", true, false, "", 2, {"b"}},
      {{"-fo", "-"}, "", true, false, "-", 1, {}},
      {{"-", "--", "-q", "--force"}, "", false, false, "", 1, {"-", "-q", "--force"}},
      {{"-j0"}, "-j '0' must be a whole number from 1 to 64", false, false, "", 1, {}},
      {{"--jobs=x"}, "--jobs 'x' must be a whole number from 1 to 64", false, false, "", 1, {}},
      {{"--jobs"}, "--jobs needs a value", false, false, "", 1, {}},
      {{"-fj"}, "-j needs a value", true, false, "", 1, {}},
      {{"--force=yes"}, "--force takes no value", false, false, "", 1, {}},
      {{"--nope"}, "unknown option '--nope'", false, false, "", 1, {}},
      {{"-fz"}, "unknown option '-z'", true, false, "", 1, {}},
      {{""}, "", false, false, "", 1, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Fresh settings and a fresh table for each row keep one command line from affecting the next.
    Settings s;
    const auto table = table_for(s);
    const CommandLine line = parse_command_line(table, c.args);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(s.force, c.force);
    EXPECT_EQ(s.quiet, c.quiet);
    EXPECT_EQ(s.output, c.output);
    EXPECT_EQ(s.jobs, c.jobs);
    if (c.error.empty()) {
      EXPECT_EQ(line.operands, c.operands);
    }
  }
}

// At width 62 the long help text reaches column 24 + 37 = 61 after "wrapped"; a blank and "onto"
// would make 66, so the line breaks there. The option's own name is too long for the left column
// and gets a line to itself.
TEST(OptionTable, HelpListsEveryOptionByGroupWrapped) {
  Settings s;
  const auto table = table_for(s);
  EXPECT_EQ(options_help(table, 62),
            "Output\n"
            "  -o, --output FILE     where to write\n"
            "  -f, --force           replace files\n"
            "\n"
            "Other\n"
            "  -j, --jobs N          files at the same time\n"
            "  -q, --quiet           say nothing\n"
            "      --a-very-long-option-name VALUE\n"
            "                        a help text long enough to be wrapped\n"
            "                        onto a second line of the help\n");
}

TEST(ManPage, OptionEntriesAreReadFromTheOptionsSection) {
  const char* page = R"(.TH X 1
.SH DESCRIPTION
.TP
.B \-\-not\-an\-option
.SH OPTIONS
.TP
.BR \-o ", " \-\-output " \fIFILE\fR"
Where.
.TP
.B \-f, \-\-force
Replace.
.TP
.BI \-\-jobs " N"
Jobs.
.TP
.BI \-\-a\-very\-long\-option\-name= VALUE
Long.
.SH KEYS
.TP
.B q
Quit.
)";
  using testing::DocumentedOption;
  // Entries with no short name sort first, as 0 is less than any letter here. The ".TP" entries
  // under DESCRIPTION and KEYS must not show up.
  EXPECT_EQ(testing::man_page_options(page),
            (std::vector<DocumentedOption>{{0, "a-very-long-option-name", "VALUE"},
                                           {0, "jobs", "N"},
                                           {'f', "force", ""},
                                           {'o', "output", "FILE"}}));
  Settings s;
  const auto table = table_for(s);
  // The page leaves out -j, so jobs differs on the two sides and appears in both halves of the
  // report; quiet is missing from the page altogether.
  EXPECT_EQ(testing::compare_with_man_page(table, page),
            "only in --help: -j, --jobs N\n"
            "only in --help: -q, --quiet\n"
            "only in the man page: --jobs N\n");
}

}  // namespace
}  // namespace quavix::cli
