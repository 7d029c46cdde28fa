// SPDX-License-Identifier: MIT
//
// The names quavix-render gives its files, what its files and streams hold besides the samples
// (tags, FLAC's seek table), and how they are written: errors in words, names of any length, flushed before they are
// renamed into place, and the temporary files of killed renders cleared by the next run.
#include <sys/file.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>
#include <pwd.h>

#include "tests/render/cli_support.h"

namespace quavix::render {
namespace {

class RenderOutput : public RenderCli {
 protected:
  void SetUp() override {
    RenderCli::SetUp();
    ahx_ = build::build(testing::known_ahx());
  }
  std::vector<uint8_t> ahx_;

  // "quavix-render 1.0.0": the program and version, as --version gives them.
  std::string encoder() {
    const std::string version = run_render(dir_, {"--version"}).out;
    return version.substr(0, version.find(" ("));
  }
};

std::string wav_string(const fs::path& path, int which) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return "(unreadable)";
  const char* text = sf_get_string(f, which);
  std::string value = text ? text : "(none)";
  sf_close(f);
  return value;
}

TEST_F(RenderOutput, DefaultNamesNeverCollide) {
  // Amiga-style names put the format first: the rest is no extension to replace.
  build::write_file(dir_ / "AHX.first-tune", ahx_);
  build::write_file(dir_ / "AHX.second-tune", known_);
  Outcome r = run_render(dir_, {"AHX.first-tune", "AHX.second-tune", "--rate", "8000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_audio(dir_ / "AHX.first-tune.wav").samples == library_render(ahx_, 8000));
  EXPECT_TRUE(read_audio(dir_ / "AHX.second-tune.wav").samples == library_render(known_, 8000));

  // Every subsong gets its number; the main song keeps the plain name.
  r = run_render(dir_, {"known.hvl", "--all-subsongs", "--rate", "8000", "--format", "flac"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_audio(dir_ / "known.flac").samples == library_render(known_, 8000));
  EXPECT_TRUE(read_audio(dir_ / "known-sub01.flac").samples == library_render(known_, 8000, 2, 1));
  EXPECT_TRUE(read_audio(dir_ / "known-sub02.flac").samples == library_render(known_, 8000, 2, 2));
  r = run_render(dir_, {"known.hvl", "--subsong", "2", "--rate", "8000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "known-sub02.wav"));

  // Subsong numbers are as wide as the module's highest, so names sort in numeric order.
  build::Module many = testing::known_hvl();
  many.subsongs.assign(100, 1);
  build::write_file(dir_ / "many.hvl", build::build(many));
  for (const char* subsong : {"7", "100"}) {
    r = run_render(dir_, {"many.hvl", "--subsong", subsong, "--rate", "8000", "--format", "raw"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_TRUE(fs::exists(dir_ / "many-sub007.raw"));
  EXPECT_TRUE(fs::exists(dir_ / "many-sub100.raw"));
}

TEST_F(RenderOutput, OutputsThatMeetLeaveOutOnlyTheLaterModules) {
  // song.ahx and song.hvl in one directory both give song.wav: the first on the command line
  // is rendered, the other refused, and the rest of the run goes on.
  build::write_file(dir_ / "song.ahx", ahx_);
  build::write_file(dir_ / "song.hvl", known_);
  build::write_file(dir_ / "other.hvl", known_);
  Outcome r = run_render(dir_, {"song.ahx", "song.hvl", "other.hvl", "--rate", "8000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "quavix-render: song.hvl: not rendered: its output song.wav is also that of song.ahx "
            "(render one of them on its own with -o)\n"
            "quavix-render: 2 rendered, 1 failed, 0:04.80 of audio\n");
  EXPECT_TRUE(read_audio(dir_ / "song.wav").samples == library_render(ahx_, 8000));
  EXPECT_TRUE(read_audio(dir_ / "other.wav").samples == library_render(known_, 8000));

  // The same with --output-dir, and with one module named twice.
  fs::create_directories(dir_ / "x");
  fs::create_directories(dir_ / "out");
  build::write_file(dir_ / "x" / "known.HVL", known_);
  r = run_render(dir_, {"known.hvl", "x/known.HVL", "--output-dir", "out", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quavix-render: x/known.HVL: not rendered: its output out/known.wav is also that of known.hvl "
                   "(render one of them on its own with -o)\n");
  EXPECT_EQ(files_in(dir_ / "out"), (std::vector<std::string>{"known.wav"}));
  r = run_render(dir_, {"known.hvl", "./known.hvl", "-f", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("quavix-render: ./known.hvl: not rendered: its output ./known.wav")) << r.err;
}

TEST_F(RenderOutput, OneTagSetInEveryFormat) {
  const std::string program = encoder();
  ASSERT_TRUE(program.starts_with("quavix-render ")) << program;
  for (const char* subsong : {"0", "2"}) {
    SCOPED_TRACE(subsong);
    const std::string args = std::string(" --rate 8000 --subsong ") + subsong;
    const Outcome r = run_shell(dir_, "$R known.hvl" + args + " -o file.wav && $R known.hvl" + args +
                                          " -o file.flac && $R known.hvl" + args + " -o - --format wav > stream.wav" +
                                          " && $R known.hvl" + args + " -o - --format flac > stream.flac");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string track = std::string(subsong) == "0" ? "" : std::string("TRACKNUMBER=") + subsong + "\n";
    // Then the ReplayGain of the samples, the same for a file and a stream (see the loudness
    // tests for their values).
    const std::regex replaygain("REPLAYGAIN_TRACK_GAIN=-?[0-9]+\\.[0-9]{2} dB\nREPLAYGAIN_TRACK_PEAK=[01]\\.[0-9]{6}\n"
                                "REPLAYGAIN_REFERENCE_LOUDNESS=-18\\.00 LUFS\n");
    const std::string file_tags = run_program(dir_, "metaflac", {"--export-tags-to=-", "file.flac"}).out;
    const std::string head = "TITLE=Known Title\nENCODER=" + program + "\n" + track;
    EXPECT_TRUE(file_tags.starts_with(head)) << file_tags;
    EXPECT_TRUE(std::regex_match(file_tags.substr(std::min(head.size(), file_tags.size())), replaygain)) << file_tags;
    EXPECT_EQ(run_program(dir_, "metaflac", {"--export-tags-to=-", "stream.flac"}).out, file_tags);
    for (const char* name : {"file.wav", "stream.wav"}) {
      EXPECT_EQ(wav_string(dir_ / name, SF_STR_TITLE), "Known Title") << name;
      EXPECT_EQ(wav_string(dir_ / name, SF_STR_SOFTWARE), program) << name;
      EXPECT_EQ(wav_string(dir_ / name, SF_STR_TRACKNUMBER), track.empty() ? "(none)" : subsong) << name;
      EXPECT_TRUE(read_audio(dir_ / name).samples == library_render(known_, 8000, 2, std::stoi(subsong))) << name;
    }
    fs::remove(dir_ / "file.wav"), fs::remove(dir_ / "file.flac");
  }
}

TEST_F(RenderOutput, FlacFilesCarryASeekTablePaddingAndTheirChecksum) {
  ASSERT_EQ(run_render(dir_, {"known.hvl", "--rate", "8000", "--seconds", "25", "-o", "f.flac"}).status, 0);
  const Outcome list = run_program(dir_, "metaflac", {"--list", "--block-type=SEEKTABLE,PADDING", "f.flac"});
  EXPECT_NE(list.out.find("type: 3 (SEEKTABLE)"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("seek points: 3"), std::string::npos) << list.out;  // every 10 s: 0, 10, 20
  EXPECT_NE(list.out.find("type: 1 (PADDING)"), std::string::npos) << list.out;
  EXPECT_NE(run_program(dir_, "metaflac", {"--show-md5sum", "f.flac"}).out, "00000000000000000000000000000000\n");
  const Outcome test = run_program(dir_, "flac", {"--test", "--silent", "f.flac"});
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_TRUE(read_audio(dir_ / "f.flac").samples == library_frames(known_, 8000, 25 * 8000));
}

TEST_F(RenderOutput, WriteErrorsSayWhatHappenedAndLeaveNothing) {
  // A full device (a stream), and files beyond the largest size allowed (16 KiB, ulimit -f).
  for (const char* format : {"wav", "flac", "raw"}) {
    SCOPED_TRACE(format);
    Outcome r = run_render(dir_, {"known.hvl", "--seconds", "30", "-o", "/dev/full", "--format", format});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quavix-render: /dev/full: No space left on device\n");
    r = run_shell(dir_, std::string("ulimit -f 16; trap '' XFSZ; $R known.hvl --seconds 30 -o big.") + format);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("quavix-render: big.") + format + ": File too large\n");
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"known.hvl"}));
  }
}

TEST_F(RenderOutput, NamesUpToTheLongestTheSystemAllows) {
  for (const size_t length : {243u, 251u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".wav";
    const Outcome r = run_render(dir_, {"known.hvl", "--rate", "8000", "-o", name});
    ASSERT_EQ(r.status, 0) << length << ": " << r.err;
    EXPECT_TRUE(read_audio(dir_ / name).samples == library_render(known_, 8000)) << length;
    fs::remove(dir_ / name);
  }
  // A module whose name is as long as it can be: its output's is then too long by one byte.
  const std::string module = std::string(251, 'm') + ".hvl";
  build::write_file(dir_ / module, known_);
  const Outcome r = run_render(dir_, {module, "--format", "flac"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quavix-render: " + std::string(251, 'm') + ".flac: File name too long\n");
}

TEST_F(RenderOutput, FilesAreFlushedToTheDiskBeforeTheyAreRenamed) {
  build::write_file(dir_ / "old.wav", {'o', 'l', 'd'});
  for (const char* force : {"", " -f -o old.wav"}) {
    SCOPED_TRACE(force);
    // (LeakSanitizer cannot run under ptrace: a sanitizer build leaves leaks to the other tests.)
    const Outcome r = run_shell(dir_, std::string("ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -f -qq "
                                                  "-e trace=fsync,fdatasync,rename,renameat,renameat2,link "
                                                  "-o trace.log $R known.hvl --rate 8000 -q") + force);
    if (r.err.find("Operation not permitted") != std::string::npos) GTEST_SKIP() << "strace may not trace here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = slurp(dir_ / "trace.log");
    fs::remove(dir_ / "trace.log");
    const size_t flushed = trace.find(" fsync("), renamed = trace.find(" rename");
    ASSERT_NE(renamed, std::string::npos) << trace;
    EXPECT_LT(flushed, renamed) << trace;
  }
}

TEST_F(RenderOutput, TemporaryFilesOfKilledRendersGoWithTheNextRunThere) {
  build::write_file(dir_ / "slow.hvl", build::build(testing::slow_hvl()));
  // Killed outright while it writes: it cannot clean up.
  const SlowRender render = start_slow_render(dir_);
  const std::string left = render.temporary;
  kill(render.pid, SIGKILL);
  waitpid(render.pid, nullptr, 0);
  ASSERT_FALSE(left.empty());

  // Beside it, files that must stay: a temporary file just made, one a live render holds (its
  // lock), a link, another user's, a directory, and names that only look alike.
  const auto make = [&](const std::string& name) {
    build::write_file(dir_ / name, {'k', 'e', 'e', 'p'});
    return dir_ / name;
  };
  const auto age = [&](const fs::path& path) {
    const struct timespec times[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  age(dir_ / left);
  make(".quavix-render-Fresh1.part");
  age(make(".quavix-render-Lockd1.part"));
  const int held = open((dir_ / ".quavix-render-Lockd1.part").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  age(make("target"));
  fs::create_symlink("target", dir_ / ".quavix-render-Link01.part");
  age(dir_ / ".quavix-render-Link01.part");
  age(make(".quavix-render-Nobody.part"));
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chown((dir_ / ".quavix-render-Nobody.part").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  fs::create_directory(dir_ / ".quavix-render-Dir001.part");
  age(dir_ / ".quavix-render-Dir001.part");
  for (const char* name : {".quavix-render-Long123.part", "x.quavix-render-ABCDEF.part", ".quavix-render-AB-DEF.part",
                           ".long.raw.part-ABCDEF", ".quavix-render-ABCDEF.partial"}) {
    age(make(name));
  }
  std::vector<std::string> kept = files_in(dir_);
  std::erase(kept, left);

  const Outcome r = run_render(dir_, {"known.hvl", "--rate", "8000", "-o", "new.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  kept.push_back("new.wav");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(files_in(dir_), kept);
  close(held);
}

TEST_F(RenderOutput, NamesOfOurOwnDescriptorsWriteThem) {
  // /dev/stdout with standard output sent to a file by the shell: the file gets the audio.
  const Outcome r = run_shell(dir_, "$R known.hvl --rate 8000 -o /dev/stdout --format raw > out.raw && "
                                    "$R known.hvl --rate 8000 -o /dev/fd/1 --format wav > out.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(raw_samples(slurp(dir_ / "out.raw")) == library_render(known_, 8000));
  EXPECT_TRUE(read_audio(dir_ / "out.wav").samples == library_render(known_, 8000));
}

}  // namespace
}  // namespace quavix::render
