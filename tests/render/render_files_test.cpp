// SPDX-License-Identifier: MIT
//
// quavix-render with many files and on pipes: what it may replace (also as an unprivileged
// user), batches on several threads, the progress line on a terminal,
// streams read by real consumers, the level options and the semantics of the time options.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <regex>

#include "tests/render/cli_support.h"

namespace quavix::render {
namespace {

std::vector<int16_t> stereo_slice(const std::vector<int16_t>& all, size_t first_frame, size_t frames) {
  return {all.begin() + static_cast<long>(2 * first_frame), all.begin() + static_cast<long>(2 * (first_frame + frames))};
}

size_t lines_in(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class RenderFiles : public RenderCli {
 protected:
  void SetUp() override {
    RenderCli::SetUp();
    ahx_ = build::build(testing::known_ahx());
    slow_ = build::build(testing::slow_hvl());
  }

  // Runs quavix-render as nobody:nogroup, from a copy that user may execute.
  Outcome run_as_nobody(const std::vector<std::string>& args) {
    const passwd* user = getpwnam("nobody");
    const group* grp = getgrnam("nogroup");
    if (!user || !grp) {
      ADD_FAILURE() << "no user nobody or group nogroup";
      return {};
    }
    const fs::path bin = dir_.string() + "-bin";
    if (!fs::exists(bin / "quavix-render")) {
      fs::create_directories(bin);
      fs::copy_file(QUAVIX_RENDER, bin / "quavix-render");
      fs::permissions(bin, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                               fs::perms::group_read | fs::perms::others_read);
    }
    // A coverage build writes its counts beside its objects, where nobody may not write (and
    // says so on standard error): they go to a place of its own instead.
    const fs::path counts = bin / "coverage";
    fs::create_directories(counts);
    fs::permissions(counts, fs::perms::all);
    std::vector<std::string> all = {"--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(grp->gr_gid),
                                    "--clear-groups", "env", "GCOV_PREFIX=" + counts.string(),
                                    (bin / "quavix-render").string()};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(dir_, "setpriv", all);
  }
  void TearDown() override {
    fs::remove_all(dir_.string() + "-bin");
    RenderCli::TearDown();
  }

  std::vector<uint8_t> ahx_, slow_;
};

TEST_F(RenderFiles, ExistingFilesAreKeptWithoutForce) {
  build::write_file(dir_ / "known.wav", {'m', 'i', 'n', 'e'});
  const Outcome kept = run_render(dir_, {"known.hvl"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "quavix-render: known.wav: already exists (use --force to replace it)\n");
  EXPECT_EQ(slurp(dir_ / "known.wav"), "mine");
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"known.hvl", "known.wav"}));

  for (const char* force : {"--force", "-f"}) {
    const Outcome replaced = run_render(dir_, {"known.hvl", force, "--rate", "8000"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_TRUE(read_audio(dir_ / "known.wav").samples == library_render(known_, 8000)) << force;
  }
}

TEST_F(RenderFiles, ForceReplacesOnlyWhatTheUserCouldWrite) {
  // A world-writable directory (no sticky bit), as nobody: a file of root's and a read-only
  // file of nobody's stay as they are; nobody's writable file is replaced and keeps its mode.
  const passwd* user = getpwnam("nobody");
  ASSERT_NE(user, nullptr);
  fs::permissions(dir_, fs::perms::all);
  const auto own = [&](const char* name, std::string_view text, fs::perms mode) {
    build::write_file(dir_ / name, std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(chown((dir_ / name).c_str(), user->pw_uid, user->pw_gid), 0);
    fs::permissions(dir_ / name, mode);
  };
  build::write_file(dir_ / "roots.wav", {'r', 'o', 'o', 't'});
  own("readonly.wav", "ro", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  own("writable.wav", "rw", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directory(dir_ / "closed");  // root's, 0755
  // Root's file, writable by all, in a sticky directory: only its owner may rename onto it.
  fs::create_directory(dir_ / "sticky");
  fs::permissions(dir_ / "sticky", fs::perms::all | fs::perms::sticky_bit);
  build::write_file(dir_ / "sticky" / "shared.wav", {'s'});
  fs::permissions(dir_ / "sticky" / "shared.wav", fs::perms::owner_read | fs::perms::owner_write |
                                                      fs::perms::group_read | fs::perms::group_write |
                                                      fs::perms::others_read | fs::perms::others_write);

  struct Case {
    std::string output, message;
  };
  for (const Case& c : std::vector<Case>{{"roots.wav", "roots.wav: Permission denied; not replaced"},
                                         {"readonly.wav", "readonly.wav: Permission denied; not replaced"},
                                         {"closed/new.wav", "closed/new.wav: cannot create it: Permission denied"},
                                         {"sticky/shared.wav",
                                          "sticky/shared.wav: cannot replace it in its directory: Operation not permitted"}}) {
    const Outcome r = run_as_nobody({"known.hvl", "-f", "-o", c.output});
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.err, "quavix-render: " + c.message + "\n");
  }
  EXPECT_EQ(slurp(dir_ / "roots.wav"), "root");
  EXPECT_EQ(slurp(dir_ / "readonly.wav"), "ro");
  EXPECT_TRUE(fs::is_empty(dir_ / "closed"));
  EXPECT_EQ(files_in(dir_ / "sticky"), (std::vector<std::string>{"shared.wav"}));
  EXPECT_EQ(slurp(dir_ / "sticky" / "shared.wav"), "s");

  const Outcome r = run_as_nobody({"known.hvl", "-f", "-o", "writable.wav", "--rate", "8000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_audio(dir_ / "writable.wav").samples == library_render(known_, 8000));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "writable.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_uid, user->pw_uid);
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"closed", "known.hvl", "readonly.wav", "roots.wav",
                                                      "sticky", "writable.wav"}));
}

TEST_F(RenderFiles, ForceWritesThroughLinksAndKeepsTheFilesMode) {
  fs::create_directory(dir_ / "music");
  build::write_file(dir_ / "music" / "target.wav", {'o', 'l', 'd'});
  fs::permissions(dir_ / "music" / "target.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("music/target.wav", dir_ / "link.wav");
  fs::create_symlink("link.wav", dir_ / "chain.wav");  // a link to a link

  EXPECT_EQ(run_render(dir_, {"known.hvl", "-o", "chain.wav"}).status, 1);  // exists: not without --force
  const Outcome r = run_render(dir_, {"known.hvl", "-o", "chain.wav", "-f", "--rate", "8000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "chain.wav"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
  EXPECT_TRUE(read_audio(dir_ / "music" / "target.wav").samples == library_render(known_, 8000));
  EXPECT_EQ(fs::status(dir_ / "music" / "target.wav").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(files_in(dir_ / "music"), (std::vector<std::string>{"target.wav"}));
}

TEST_F(RenderFiles, DestinationsAreCheckedBeforeAnythingIsRendered) {
  // Three hours of a slow song would show progress for a while: a bad destination must be
  // refused before the first progress line.
  build::write_file(dir_ / "slow.hvl", slow_);
  fs::create_directory(dir_ / "slow.wav");
  fs::create_directory(dir_ / "out");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"slow.hvl"}, "slow.wav: Is a directory"},
      {{"slow.hvl", "-o", "missing/slow.wav"}, "missing/slow.wav: No such file or directory"},
      {{"slow.hvl", "-o", "known.hvl/slow.wav"}, "known.hvl/slow.wav: Not a directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--seconds", "10800"});
    int status = -1;
    const std::string shown = run_on_terminal(dir_, args, 100, status);
    EXPECT_EQ(status, 1) << shown;
    EXPECT_TRUE(shown.starts_with("quavix-render: " + c.message + "\r\n")) << shown;
  }
  // In a batch every destination is checked first: the bad one is reported before anything
  // is rendered, and the others are rendered.
  build::write_file(dir_ / "out" / "slow.wav", {'x'});
  build::write_file(dir_ / "a.hvl", known_);
  int status = -1;
  const std::string shown =
      run_on_terminal(dir_, {"slow.hvl", "a.hvl", "--output-dir", "out", "--seconds", "600", "--rate", "8000"}, 100, status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(shown.starts_with("quavix-render: out/slow.wav: already exists (use --force to replace it)\r\n")) << shown;
  EXPECT_EQ(files_in(dir_ / "out"), (std::vector<std::string>{"a.wav", "slow.wav"}));
}

TEST_F(RenderFiles, ManyFilesOneCallGoOnPastABadOne) {
  build::write_file(dir_ / "b.ahx", ahx_);
  build::write_file(dir_ / "bad.hvl", {'H', 'V', 'L', 1, 0});
  fs::create_directory(dir_ / "out");
  Outcome r = run_render(dir_, {"known.hvl", "bad.hvl", "b.ahx", "--rate", "8000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "quavix-render: bad.hvl: damaged or cut-short module\n"
            "quavix-render: 2 rendered, 1 failed, 0:04.80 of audio\n");
  EXPECT_TRUE(read_audio(dir_ / "known.wav").samples == library_render(known_, 8000));
  EXPECT_TRUE(read_audio(dir_ / "b.wav").samples == library_render(ahx_, 8000));

  // Into another directory; --quiet leaves only the errors.
  r = run_render(dir_, {"known.hvl", "b.ahx", "missing.hvl", "--output-dir", "out", "-q", "--rate", "8000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quavix-render: missing.hvl: No such file or directory\n");
  EXPECT_EQ(files_in(dir_ / "out"), (std::vector<std::string>{"b.wav", "known.wav"}));
  r = run_render(dir_, {"known.hvl", "--output-dir", "nowhere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quavix-render: nowhere: No such file or directory\n");
}

TEST_F(RenderFiles, ParallelRenderingEqualsOneAtATime) {
  build::write_file(dir_ / "b.ahx", ahx_);
  build::write_file(dir_ / "slow.hvl", slow_);
  build::write_file(dir_ / "c.hvl", known_);
  fs::create_directory(dir_ / "one");
  fs::create_directory(dir_ / "two");
  const std::vector<std::string> modules = {"known.hvl", "b.ahx", "slow.hvl", "c.hvl", "--all-subsongs",
                                            "--rate", "22050", "--format", "flac", "-q"};
  std::vector<std::string> args = modules;
  args.insert(args.end(), {"--output-dir", "one", "--jobs", "1"});
  ASSERT_EQ(run_render(dir_, args).status, 0);
  args = modules;
  args.insert(args.end(), {"--output-dir", "two", "-j", "2"});
  ASSERT_EQ(run_render(dir_, args).status, 0);
  const std::vector<std::string> names = files_in(dir_ / "one");
  EXPECT_EQ(names.size(), 8u);  // known and c: 3 each; b and slow: 1 each
  EXPECT_EQ(files_in(dir_ / "two"), names);
  for (const std::string& name : names) EXPECT_EQ(slurp(dir_ / "one" / name), slurp(dir_ / "two" / name)) << name;
}

TEST_F(RenderFiles, ProgressLineNamesTheFileAndFitsTheTerminal) {
  build::write_file(dir_ / "a-rather-long-module-name-for-a-narrow-terminal.hvl", slow_);
  build::write_file(dir_ / "slow.hvl", slow_);
  constexpr int kWidth = 40;
  int status = -1;
  const std::string shown = run_on_terminal(
      dir_, {"a-rather-long-module-name-for-a-narrow-terminal.hvl", "slow.hvl", "--seconds", "20:00", "-j", "1"},
      kWidth, status);
  ASSERT_EQ(status, 0) << shown;
  // Updates are rewritten in place ("\r", then the line, then erase to its end); only the
  // summary ends a line.
  std::vector<std::string> updates;
  std::string current;
  for (char c : shown) {
    if (c == '\r' || c == '\n') {
      if (!current.empty()) updates.push_back(std::regex_replace(current, std::regex("\033\\[K"), ""));
      current.clear();
    } else {
      current += c;
    }
  }
  ASSERT_GE(updates.size(), 3u) << shown;
  EXPECT_EQ(updates.back(), "quavix-render: 2 rendered, 0 failed, 40:00.00 of audio");
  updates.pop_back();
  bool first_file = false, second_file = false;
  for (const std::string& line : updates) {
    EXPECT_LT(line.size(), size_t{kWidth}) << line;
    // The file's number and its position, counted from 1 (the song has one position).
    EXPECT_TRUE(line.starts_with("(1/2) ...") || line.starts_with("(2/2) slow.hvl")) << line;
    EXPECT_NE(line.find(" pos 1/1 "), std::string::npos) << line;
    first_file |= line.starts_with("(1/2)");
    second_file |= line.starts_with("(2/2)");
  }
  EXPECT_TRUE(first_file && second_file) << shown;
  EXPECT_EQ(lines_in(shown), 1u) << shown;
}

TEST_F(RenderFiles, InfoAndJsonTakeManyFiles) {
  build::write_file(dir_ / "b.ahx", ahx_);
  build::write_file(dir_ / "bad.hvl", {'n', 'o'});
  const Outcome json = run_render(dir_, {"--json", "known.hvl", "bad.hvl", "b.ahx"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "quavix-render: bad.hvl: not an AHX or HVL module\n");
  ASSERT_EQ(lines_in(json.out), 2u) << json.out;
  EXPECT_TRUE(json.out.starts_with(R"({"file": "known.hvl", "title": "Known Title")")) << json.out;
  EXPECT_NE(json.out.find("\n{\"file\": \"b.ahx\", \"title\": \"ahx song\""), std::string::npos) << json.out;

  const Outcome text = run_render(dir_, {"--info", "known.hvl", "b.ahx"});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(text.out.starts_with("File:             known.hvl\n")) << text.out;
  EXPECT_NE(text.out.find("\n\nFile:             b.ahx\n"), std::string::npos) << text.out;
}

TEST_F(RenderFiles, StreamsCarryTheirFormatToRealConsumers) {
  const std::vector<int16_t> expected = library_render(known_, 22050);
  const size_t frames = expected.size() / 2;
  // WAV: sox needs no rate or format flags; python's wave module sees the exact length.
  Outcome r = run_shell(dir_, "$R known.hvl --rate 22050 -o - --format wav | sox -t wav - -t raw -e signed -b 16 -L out.raw");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(raw_samples(slurp(dir_ / "out.raw")) == expected);
  r = run_shell(dir_,
                "$R known.hvl --rate 22050 -o - --format wav --mono | python3 -c 'import sys, wave\n"
                "w = wave.open(sys.stdin.buffer)\n"
                "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), "
                "len(w.readframes(w.getnframes())))'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 2 22050 " + std::to_string(frames) + " " + std::to_string(2 * frames) + "\n");

  // FLAC streams without seeking: flac and sox decode it from the pipe.
  r = run_shell(dir_, "$R known.hvl --rate 22050 -o - --format flac | flac -d -s -c - > flac.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_audio(dir_ / "flac.wav").samples == expected);
  r = run_shell(dir_, "$R known.hvl --rate 22050 -o - --format flac | sox -t flac - -t raw -e signed -b 16 -L sox.raw");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(raw_samples(slurp(dir_ / "sox.raw")) == expected);

  // /dev/stdout on a pipe is a link to no path ("pipe:[N]"): the pipe is written.
  r = run_shell(dir_, "$R known.hvl --rate 22050 -o /dev/stdout --format raw | cat > dev-stdout.raw");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(raw_samples(slurp(dir_ / "dev-stdout.raw")) == expected);

  // The module from standard input; raw stays the default for -o -.
  r = run_program(dir_, QUAVIX_RENDER, {"-", "--rate", "22050", "-o", "-"}, dir_ / "known.hvl");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(raw_samples(r.out) == expected);
  r = run_program(dir_, QUAVIX_RENDER, {"-"}, dir_ / "known.hvl");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quavix-render: (standard input): name the output with -o\n");
}

TEST_F(RenderFiles, GainAndMonoChangeTheLibrarysSamples) {
  const std::vector<int16_t> plain = library_render(known_, 8000);
  const auto saturate = [](double v) { return static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0)); };
  const auto render = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"known.hvl", "--rate", "8000", "-o", "-"});
    return run_render(dir_, args);
  };
  // +20 dB clips the loud parts, and says how many samples.
  const double up = std::pow(10.0, 20 / 20.0);
  std::vector<int16_t> expected;
  size_t clipped = 0;
  for (int16_t s : plain) {
    expected.push_back(saturate(s * up));
    clipped += std::abs(std::nearbyint(s * up)) > 32767 + (s < 0);
  }
  ASSERT_GT(clipped, 0u);
  Outcome r = render({"--gain", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(raw_samples(r.out) == expected);
  EXPECT_EQ(r.err, "quavix-render: standard output: " + std::to_string(clipped) + " samples clipped at +20.0 dB\n");

  // -6 dB and mono: the average of both sides, scaled; nothing clips, nothing is said.
  const double down = std::pow(10.0, -6 / 20.0);
  expected.clear();
  for (size_t i = 0; i < plain.size(); i += 2) expected.push_back(saturate((plain[i] + plain[i + 1]) * 0.5 * down));
  r = render({"--gain", "-6", "--mono"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(raw_samples(r.out) == expected);

  // --gain 0 is the library's output, byte for byte.
  EXPECT_TRUE(raw_samples(render({"--gain", "0"}).out) == plain);
}

TEST_F(RenderFiles, ExplicitLoopsPlayInFullTheCapOnlyStopsEndlessSongs) {
  const auto render = [&](const std::string& module, std::vector<std::string> args) {
    args.insert(args.begin(), {module, "--rate", "8000", "-o", "-"});
    return run_render(dir_, args);
  };
  build::write_file(dir_ / "slow.hvl", slow_);
  build::write_file(dir_ / "endless.hvl", build::build(testing::endless_hvl()));
  // Plays of songs that end are never cut by the cap, also when one play alone is longer:
  // three of 2.88 s (6.72 s) with a cap of 5 s, two of 40.8 s with a cap of 30 s.
  struct Case {
    std::string module;
    std::vector<std::string> args;
    size_t frames;
  };
  for (const Case& c : std::vector<Case>{{"known.hvl", {"--loops", "3", "--max-seconds", "5"}, (144 + 96 + 96) * 160},
                                         {"slow.hvl", {"--loops", "2", "--max-seconds", "30"}, 2 * 2040 * 160}}) {
    const Outcome r = render(c.module, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << c.module;
    EXPECT_EQ(raw_samples(r.out).size(), 2 * c.frames) << c.module;
  }
  // Without --loops the one play asked for stops at the cap, and says so.
  Outcome r = render("slow.hvl", {"--max-seconds", "30"});
  EXPECT_EQ(raw_samples(r.out).size(), 2u * 30 * 8000);
  EXPECT_NE(r.err.find("slow.hvl: stopped at the safety cap of 0:30.00"), std::string::npos) << r.err;
  // A song that never ends stops at the cap however many loops are asked for.
  r = render("endless.hvl", {"--loops", "3", "--max-seconds", "5"});
  EXPECT_EQ(raw_samples(r.out).size(), 2u * 5 * 8000);
  EXPECT_NE(r.err.find("endless.hvl: stopped at the safety cap of 0:05.00"), std::string::npos) << r.err;

  // 1000 plays of 41 s: longer than any render, refused before writing.
  const Outcome too_long = run_render(dir_, {"slow.hvl", "--loops", "1000"});
  EXPECT_EQ(too_long.status, 2);
  EXPECT_EQ(too_long.err, "quavix-render: slow.hvl: 1000 plays last more than 3:00:00.00, the longest render\n");
  const Outcome info = run_render(dir_, {"slow.hvl", "--info", "--max-seconds", "10"});
  EXPECT_NE(info.out.find("Duration:         does not end within 0:10.00\n"), std::string::npos) << info.out;
}

TEST_F(RenderFiles, StartWithFadeIsTheSliceOfTheWholeRender) {
  const auto render = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"known.hvl", "--rate", "8000", "-o", "-"});
    const Outcome r = run_render(dir_, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return raw_samples(r.out);
  };
  // The start falls inside the fade: the output begins as faded as the whole render is there.
  const std::vector<int16_t> whole = render({"--fade", "1"});
  const std::vector<int16_t> tail = render({"--start", "2.5", "--fade", "1"});
  ASSERT_EQ(whole.size(), 2u * 144 * 160);
  EXPECT_TRUE(tail == stereo_slice(whole, 20000, 144 * 160 - 20000));
  // With --seconds the whole render is the start plus the output; times as h:mm:ss.
  const std::vector<int16_t> ten = render({"--seconds", "10", "--fade", "0:00:04"});
  EXPECT_TRUE(render({"--start", "0:00:07.5", "--seconds", "2.5", "--fade", "4"}) == stereo_slice(ten, 60000, 20000));
}

}  // namespace
}  // namespace quavix::render
