// SPDX-License-Identifier: MIT
//
// Typing a file by its name with the database's globs2 rules, the checks on text that goes
// into a result field, and the names of the desktop-specific lists.
#include "globs.h"
#include "mimeapps.h"
#include "text.h"

#include <gtest/gtest.h>

namespace quavix::defaults {
namespace {

// A cut-down database like the stock one: a tracker module and an object file share *.mod,
// two types share *.ts, a longer pattern refines a shorter one.
const char* const kStock =
    "# comment\n"
    "50:audio/x-mod:*.mod\n"
    "40:application/x-object:*.mod\n"
    "50:text/vnd.trolltech.linguist:*.ts\n"
    "50:video/mp2t:*.ts\n"
    "50:application/gzip:*.gz\n"
    "50:application/x-compressed-tar:*.tar.gz\n"
    "50:text/x-csrc:*.c:cs\n"
    "50:text/x-c++src:*.C:cs\n"
    "50:text/x-makefile:makefile\n"
    "10:text/x-readme:x.*\n"
    "50:audio/x-mod:*.[0-9]mod\n"
    "55:text/x-weird:x.nfo\n"
    "40:text/plain:*.nfo\n";

struct GlobCase {
  const char* name;
  const char* file;
  std::optional<std::string> type;
};

class DefaultsGlobs : public testing::TestWithParam<GlobCase> {};

TEST_P(DefaultsGlobs, TypesByNameAlone) {
  std::vector<GlobRule> rules = merge_globs({parse_globs2(kStock)});
  EXPECT_EQ(type_by_globs(rules, GetParam().file), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultsGlobs,
    testing::Values(GlobCase{"HigherWeightWins", "x.mod", "audio/x-mod"},
                    GlobCase{"CaseFolded", "x.MoD", "audio/x-mod"},
                    GlobCase{"TrueTieIsNone", "x.ts", std::nullopt},
                    GlobCase{"LongerPatternWinsAtEqualWeight", "x.tar.gz",
                             "application/x-compressed-tar"},
                    GlobCase{"ShorterAloneStillMatches", "x.gz", "application/gzip"},
                    GlobCase{"CaseSensitiveLower", "x.c", "text/x-csrc"},
                    GlobCase{"CaseSensitiveUpper", "x.C", "text/x-c++src"},
                    GlobCase{"NothingButALowWeightCatchAll", "x.zzqq", "text/x-readme"},
                    GlobCase{"ComplexPattern", "x.4mod", "audio/x-mod"},
                    GlobCase{"LiteralBeforePatterns", "x.nfo", "text/x-weird"},
                    GlobCase{"NoMatch", "y.zzqq", std::nullopt}),
    [](const testing::TestParamInfo<GlobCase>& info) { return info.param.name; });

TEST(DefaultsGlobsFiles, MalformedLinesAreSkipped) {
  std::vector<GlobRule> rules = parse_globs2(
      "50:a/b\n:a/c:*.c\nx:a/d:*.d\n50::*.e\n50:a/f:\n1000:a/g:*.g\r\n60:a/h:*.h:cs,x\r\n");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].type, "a/h");
  EXPECT_EQ(rules[0].pattern, "*.h");
  EXPECT_TRUE(rules[0].case_sensitive);
  EXPECT_EQ(rules[0].weight, 60);
}

TEST(DefaultsGlobsFiles, NoGlobsDropsLessImportantDirectories) {
  // The user's database takes *.mod away from the object type and adds its own pattern.
  std::vector<GlobRule> user = parse_globs2(
      "50:application/x-object:__NOGLOBS__\n"
      "50:application/x-object:*.obj\n");
  std::vector<GlobRule> system = parse_globs2(
      "60:application/x-object:*.mod\n"
      "50:audio/x-mod:*.mod\n");
  std::vector<GlobRule> rules = merge_globs({user, system});
  EXPECT_EQ(type_by_globs(rules, "x.mod"), "audio/x-mod");
  EXPECT_EQ(type_by_globs(rules, "x.obj"), "application/x-object");
  // In the other order the marker comes too late to matter.
  EXPECT_EQ(type_by_globs(merge_globs({system, user}), "x.mod"), "application/x-object");
}

TEST(DefaultsGlobsFiles, SameTypeFromTwoDirectoriesIsNoTie) {
  std::vector<GlobRule> one = parse_globs2("50:audio/x-mod:*.mod\n");
  EXPECT_EQ(type_by_globs(merge_globs({one, one}), "x.mod"), "audio/x-mod");
}

TEST(DefaultsText, Utf8) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("acme-tracker.desktop \xE2\x80\xA6 \xF0\x9F\x8E\xB5"));
  for (const char* bad :
       {"\xFF", "a\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"})
    EXPECT_FALSE(is_utf8(bad)) << printable(bad);
}

TEST(DefaultsText, PrintableKeepsOneLine) {
  EXPECT_EQ(printable("/home/a b/\xE2\x80\xA6.desktop"), "/home/a b/\xE2\x80\xA6.desktop");
  EXPECT_EQ(printable("a\tb\nc\r\x7f\xFF\\s"), "a\\x09b\\x0Ac\\x0D\\x7F\\xFF\\s");
}

TEST(DefaultsDesktopLists, NamesFromCurrentDesktops) {
  EXPECT_EQ(desktop_list_names(""), std::vector<std::string>{});
  EXPECT_EQ(desktop_list_names("Foo"), std::vector<std::string>{"foo-mimeapps.list"});
  EXPECT_EQ(desktop_list_names("ubuntu:GNOME::x/y:K_D-E"),
            (std::vector<std::string>{"ubuntu-mimeapps.list", "gnome-mimeapps.list",
                                      "k_d-e-mimeapps.list"}));
}

}  // namespace
}  // namespace quavix::defaults
