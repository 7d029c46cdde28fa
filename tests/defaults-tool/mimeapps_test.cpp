// SPDX-License-Identifier: MIT
//
// Edits of a mimeapps.list text: the new default lands, every other byte stays.
#include "mimeapps.h"

#include <gtest/gtest.h>

namespace quavix::defaults {
namespace {

// Checks with_default_application as a function from text to text: each case holds a file's text
// before and the exact text expected once a/b is set to x.desktop. Because whole strings are
// compared, a lost comment, a moved line or a changed line ending fails a case as surely as a
// wrong value. The same_type callback decides which keys count as the type being set. A separate
// test passes WhenUnset::Leave, under which a key is changed only if the text already has one.
struct EditCase {
  const char* name;
  std::string before;
  std::string after;
};

class DefaultsMimeappsEdit : public testing::TestWithParam<EditCase> {};

TEST_P(DefaultsMimeappsEdit, SetsOneKeyAndKeepsTheRest) {
  const EditCase& c = GetParam();
  // "audio/x-alias" stands for another name of the same type.
  auto same_type = [](std::string_view key) { return key == "a/b" || key == "audio/x-alias"; };
  // The key written is a/b even where the line found was the alias, so the replaced line can
  // change its key as well as its value.
  EXPECT_EQ(with_default_application(c.before, "a/b", "x.desktop", same_type), c.after);
}

// The cases pin where the line goes. A matching key in the group is replaced in place and further
// matches are dropped: alias=1, c/d=y, a/b=2 becomes a/b=x.desktop, c/d=y. Without a match the
// line follows the group's last key, ahead of blank lines and comments. Without the group, a
// header is appended after one blank line. For an added line the endings are counted: two CRLF
// against one LF gives CRLF, one against two gives LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultsMimeappsEdit,
    testing::Values(
        EditCase{"EmptyFile", "", "[Default Applications]\na/b=x.desktop\n"},
        EditCase{"GroupAddedAfterOtherGroups", "# mine\n[Added Associations]\na/b=y.desktop;",
                 "# mine\n[Added Associations]\na/b=y.desktop;\n\n"
                 "[Default Applications]\na/b=x.desktop\n"},
        EditCase{"NoSecondBlankLine", "[G]\nk=v\n\n",
                 "[G]\nk=v\n\n[Default Applications]\na/b=x.desktop\n"},
        EditCase{"ReplacesKeyWrittenWithBlanks",
                 "# c\n[Default Applications]\nc/d=y\n  a/b = old.desktop\ne/f=z\n",
                 "# c\n[Default Applications]\nc/d=y\na/b=x.desktop\ne/f=z\n"},
        EditCase{"OtherKeysForTheTypeGo",
                 "[Default Applications]\naudio/x-alias=1\nc/d=y\na/b=2\n[Other]\na/b=3\n",
                 "[Default Applications]\na/b=x.desktop\nc/d=y\n[Other]\na/b=3\n"},
        EditCase{"AddedAsLastKeyOfTheGroup",
                 "[Default Applications]\nc/d=y\n\n# next\n[Other]\nk=v\n",
                 "[Default Applications]\nc/d=y\na/b=x.desktop\n\n# next\n[Other]\nk=v\n"},
        EditCase{"EmptyGroup", "[Default Applications]\n[Other]\n",
                 "[Default Applications]\na/b=x.desktop\n[Other]\n"},
        EditCase{"LastLineWithoutLineFeed", "[Default Applications]\nc/d=y",
                 "[Default Applications]\nc/d=y\na/b=x.desktop\n"},
        EditCase{"CarriageReturnsKept", "[Default Applications]  \r\na/b=old\r\nc/d=y\r\n",
                 "[Default Applications]  \r\na/b=x.desktop\r\nc/d=y\r\n"},
        EditCase{"SimilarKeysUntouched", "[Default Applications]\na/bc=1\na/b[de]=2\n#a/b=3\n",
                 "[Default Applications]\na/bc=1\na/b[de]=2\na/b=x.desktop\n#a/b=3\n"},
        EditCase{"KeyInALaterGroupOfTheSameName",
                 "[Default Applications]\nc/d=y\n[Other]\n[Default Applications]\na/b=old\n",
                 "[Default Applications]\nc/d=y\n[Other]\n[Default Applications]\n"
                 "a/b=x.desktop\n"},
        EditCase{"AlreadySet", "[Default Applications]\na/b=x.desktop\n",
                 "[Default Applications]\na/b=x.desktop\n"},
        // Added lines end as most of the file's lines do; a replaced one keeps its own.
        EditCase{"AddedToCrLfGroup", "[Default Applications]\r\nc/d=y\r\n[Other]\r\n",
                 "[Default Applications]\r\nc/d=y\r\na/b=x.desktop\r\n[Other]\r\n"},
        EditCase{"AddedAfterUnterminatedCrLfLine", "[Default Applications]\r\nc/d=y",
                 "[Default Applications]\r\nc/d=y\r\na/b=x.desktop\r\n"},
        EditCase{"GroupAddedToCrLfFile", "# mine\r\n[Other]\r\nk=v\r\n",
                 "# mine\r\n[Other]\r\nk=v\r\n\r\n[Default Applications]\r\na/b=x.desktop\r\n"},
        EditCase{"MixedEndingsFollowTheMajority",
                 "[Default Applications]\nc/d=y\r\ne/f=z\r\na/b=old\n",
                 "[Default Applications]\nc/d=y\r\ne/f=z\r\na/b=x.desktop\n"},
        EditCase{"MixedEndingsAddTheMajorityOne", "[Default Applications]\r\nc/d=y\ne/f=z\r\n",
                 "[Default Applications]\r\nc/d=y\ne/f=z\r\na/b=x.desktop\r\n"},
        EditCase{"MostlyLfStaysLf", "[Default Applications]\r\nc/d=y\ne/f=z\n",
                 "[Default Applications]\r\nc/d=y\ne/f=z\na/b=x.desktop\n"}),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

// With WhenUnset::Leave, text without a matching key comes back byte for byte, and an empty text
// gains no group. A key that is present is still replaced, keeping its CRLF.
TEST(DefaultsMimeappsEdit, LeavingAnUnsetTypeAlone) {
  auto same_type = [](std::string_view key) { return key == "a/b"; };
  const std::string unset = "# c\r\n[Default Applications]\r\nc/d=y\r\n";
  EXPECT_EQ(with_default_application(unset, "a/b", "x.desktop", same_type, WhenUnset::Leave),
            unset);
  EXPECT_EQ(with_default_application("", "a/b", "x.desktop", same_type, WhenUnset::Leave), "");
  EXPECT_EQ(with_default_application("[Default Applications]\r\na/b=y\r\n", "a/b", "x.desktop",
                                     same_type, WhenUnset::Leave),
            "[Default Applications]\r\na/b=x.desktop\r\n");
}

}  // namespace
}  // namespace quavix::defaults
