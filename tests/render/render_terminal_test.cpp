// SPDX-License-Identifier: MIT
//
// quavix-render and what reaches a terminal or a JSON reader: file names and module texts made
// safe to show, no audio on a terminal, no waiting for a module typed on one, and --help and
// --version failing like any output that cannot be written.
#include "tests/render/cli_support.h"

namespace quavix::render {
namespace {

using RenderTerminal = RenderCli;

// A line feed, an escape sequence that sets the terminal's title, and a Latin-1 byte.
const std::string kHostile = "two\nlines\x1b]0;pwned\x07 caf\xe9";
const std::string kShown = "two\\x0Alines\\x1B]0;pwned\\x07 caf\\xE9";

TEST_F(RenderTerminal, NamesReachTheTerminalEscaped) {
  const std::string module = kHostile + ".hvl";
  build::write_file(dir_ / module, {'n', 'o'});
  Outcome r = run_render(dir_, {module});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quavix-render: " + kShown + ".hvl: not an AHX or HVL module\n");

  build::write_file(dir_ / module, build::build(testing::slow_hvl()));
  r = run_render(dir_, {"--info", module});
  EXPECT_TRUE(r.out.starts_with("File:             " + kShown + ".hvl\n")) << r.out;

  // The progress line, and the messages that name the output.
  int status = -1;
  const std::string shown = run_on_terminal(
      dir_, {module, "--seconds", "10:00", "--gain", "40", "-o", kHostile + ".raw"}, 200, status);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("\r" + kShown + ".hvl  position 1/1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("quavix-render: " + kShown + ".raw: "), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\x1b]"), std::string::npos) << shown;
}

TEST_F(RenderTerminal, JsonIsValidUtf8AndModuleTextsLoseControlsAlikeInBoth) {
  // A module under a Latin-1 name whose title holds C0 and C1 controls (read as Latin-1: \x9b
  // is U+009B), and one whose UTF-8 title holds U+009B itself.
  build::Module latin = testing::known_hvl();
  latin.title = "a\x1b[31mb\x9b" "c";
  build::write_file(dir_ / "caf\xe9.hvl", build::build(latin));
  build::Module utf8 = testing::known_hvl();
  utf8.title = "x\xc2\x9by \xc3\xa9";
  build::write_file(dir_ / "utf8.hvl", build::build(utf8));
  const Outcome r = run_shell(dir_, "$R --json caf*.hvl utf8.hvl | python3 -c 'import json, sys\n"
                                    "for line in sys.stdin.buffer.read().decode(\"utf-8\").splitlines():\n"
                                    "    o = json.loads(line)\n"
                                    "    print(ascii(o[\"file\"]), o.get(\"file_escaped\"), ascii(o[\"title\"]))'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'caf\\\\xE9.hvl' True 'a [31mb c'\n'utf8.hvl' None 'x y \\xe9'\n");
  const Outcome text = run_render(dir_, {"--info", "caf\xe9.hvl", "utf8.hvl"});
  EXPECT_NE(text.out.find("Title:            a [31mb c\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Title:            x y \xc3\xa9\n"), std::string::npos) << text.out;
}

TEST_F(RenderTerminal, AudioIsNeverWrittenToATerminal) {
  struct Case {
    std::vector<std::string> args;
    OnTerminal streams;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-o", "/dev/tty", "--format", "wav"}, {}, 1, "/dev/tty: not writing audio to a terminal"},
      {{"-o", "-", "--format", "wav"}, {.output = true}, 2, "not writing audio to a terminal"},
      {{"-o", "/dev/stdout", "--format", "flac"}, {.output = true}, 2, "not writing audio to a terminal"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "known.hvl");
    int status = -1;
    const std::string shown = run_on_terminal(dir_, args, 100, status, c.streams);
    EXPECT_EQ(status, c.status) << ::testing::PrintToString(c.args) << shown;
    EXPECT_TRUE(shown.starts_with("quavix-render: " + c.message)) << shown;
    EXPECT_EQ(shown.find("RIFF"), std::string::npos);
    EXPECT_EQ(shown.find("fLaC"), std::string::npos);
  }
}

TEST_F(RenderTerminal, AModuleIsNotAwaitedFromATerminal) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-", "-o", "x.wav"}, {"--info", "-"}}) {
    int status = -1;
    const std::string shown = run_on_terminal(dir_, args, 100, status, {.input = true});
    EXPECT_EQ(status, 2) << shown;
    EXPECT_NE(shown.find("quavix-render: standard input is a terminal: pipe a module into it, or name the module's file"),
              std::string::npos)
        << shown;
  }
}

TEST_F(RenderTerminal, HelpAndVersionFailWhenTheyCannotBeWritten) {
  for (const char* option : {"--help", "--version", "--json"}) {
    Outcome r = run_shell(dir_, std::string("$R ") + option + " > /dev/full");
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, "quavix-render: cannot write to standard output: No space left on device\n") << option;
    r = run_shell(dir_, std::string("$R ") + option + " >&-");
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, "quavix-render: cannot write to standard output: Bad file descriptor\n") << option;
  }
  const Outcome help = run_render(dir_, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quavix-render [OPTIONS] [MODULE...]\n")) << help.out;
}

}  // namespace
}  // namespace quavix::render
