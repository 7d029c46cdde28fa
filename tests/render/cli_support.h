// SPDX-License-Identifier: MIT
//
// Running quavix-render as a user does, and reading back what it wrote, for the tests of the
// program. The library's own rendering is the reference.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "player/host.h"
#include "player/interface.h"
#include "tests/render/test_modules.h"
#include "tools/render/library.h"

namespace quavix::render {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `program` with `args` in directory `dir`, standard input read from `input`.
inline Outcome run_program(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
                           const fs::path& input = "/dev/null") {
  const fs::path out = dir / ".stdout", err = dir / ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(125);
    const int in_fd = open(input.c_str(), O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in_fd, 0), dup2(out_fd, 1), dup2(err_fd, 2);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome run{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return run;
}

// Runs quavix-render with `args` in directory `dir`; standard input is empty.
inline Outcome run_render(const fs::path& dir, const std::vector<std::string>& args) {
  return run_program(dir, QUAVIX_RENDER, args);
}

// A render of "slow.hvl" in `dir` (hours of a dense song into long.raw), started in the
// background and waited for (up to a minute, for loaded machines) until its temporary file
// has audio in it. `temporary` is that file's name, empty when none came.
struct SlowRender {
  pid_t pid = -1;
  std::string temporary;
};

inline SlowRender start_slow_render(const fs::path& dir) {
  SlowRender render;
  render.pid = fork();
  if (render.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(125);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execl(QUAVIX_RENDER, QUAVIX_RENDER, "slow.hvl", "--seconds", "10800", "-o", "long.raw", nullptr);
    _exit(126);
  }
  for (int tries = 0; tries < 6000 && render.temporary.empty(); ++tries) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::error_code ec;
      if (entry.path().filename().string().starts_with(".quavix-render-") && fs::file_size(entry, ec) > 0)
        render.temporary = entry.path().filename();
    }
    if (render.temporary.empty()) usleep(10000);
  }
  return render;
}

// Runs a bash script in `dir`, with $R naming quavix-render.
inline Outcome run_shell(const fs::path& dir, const std::string& script) {
  return run_program(dir, "bash", {"-c", "set -o pipefail; R='" QUAVIX_RENDER "'; " + script});
}

// Which of the program's standard streams go to the terminal besides standard error; the
// others read or write /dev/null.
struct OnTerminal {
  bool input = false;
  bool output = false;
};

// Runs quavix-render in `dir` with standard error on a terminal `width` columns wide, which
// is also its controlling terminal (/dev/tty); returns what the terminal showed and sets
// `status`.
inline std::string run_on_terminal(const fs::path& dir, const std::vector<std::string>& args, int width,
                                   int& status, OnTerminal streams = {}) {
  int master = -1, slave = -1;
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(width);
  size.ws_row = 24;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    if (chdir(dir.c_str()) != 0) _exit(125);
    const int null = open("/dev/null", O_RDWR);
    dup2(streams.input ? slave : null, 0), dup2(streams.output ? slave : null, 1), dup2(slave, 2);
    close(master);
    std::vector<char*> argv = {const_cast<char*>(QUAVIX_RENDER)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUAVIX_RENDER, argv.data());
    _exit(126);
  }
  close(slave);
  // A program that reads the terminal all the same gets an end of file (^D), not a hang.
  if (streams.input && write(master, "\x04", 1) != 1) ADD_FAILURE() << "cannot type on the terminal";
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program has closed the terminal
    shown.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int raw_status = 0;
  waitpid(pid, &raw_status, 0);
  status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : 128 + WTERMSIG(raw_status);
  return shown;
}

// What the library renders through its public interface: from the song's start (or a
// subsong's) until the end flag rises; with `muted` channels (bit n: channel n) silenced.
inline std::vector<int16_t> library_render(const std::vector<uint8_t>& bytes, uint32_t rate, int separation = 2,
                                           int subsong = 0, uint32_t muted = 0) {
  ParseOutcome parsed = parse_module(bytes, rate, separation);
  EXPECT_TRUE(parsed.song) << parsed.message;
  if (subsong) {
    EXPECT_TRUE(zumbel::host::start_subsong(parsed.song.get(), subsong));
  }
  zumbel::host::set_muted_channels(parsed.song.get(), muted);
  hvl_song* song = parsed.song.get();
  const uint32_t frames = hvl_quavix_frames_per_tick(song);
  std::vector<int16_t> all, block(2 * frames);
  while (!hvl_quavix_song_end(song)) {
    hvl_quavix_decode_frame(song, block.data());
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

// The first `frames` stereo frames the library renders from the song's start, past its end if
// need be (the song then plays on from its restart position).
inline std::vector<int16_t> library_frames(const std::vector<uint8_t>& bytes, uint32_t rate, size_t frames) {
  ParseOutcome parsed = parse_module(bytes, rate, 2);
  EXPECT_TRUE(parsed.song) << parsed.message;
  hvl_song* song = parsed.song.get();
  const size_t per_call = hvl_quavix_frames_per_tick(song);
  std::vector<int16_t> all((frames + per_call) * 2);
  for (size_t done = 0; done < frames; done += per_call) hvl_quavix_decode_frame(song, all.data() + 2 * done);
  all.resize(2 * frames);
  return all;
}

struct Decoded {
  std::vector<int16_t> samples;
  int rate = 0, channels = 0, format = 0;
};
inline Decoded read_audio(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!f) return {};
  Decoded d{std::vector<int16_t>(static_cast<size_t>(info.frames * info.channels)), info.samplerate,
            info.channels, info.format};
  EXPECT_EQ(sf_readf_short(f, d.samples.data(), info.frames), info.frames);
  sf_close(f);
  return d;
}

inline std::vector<int16_t> raw_samples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return samples;
}

inline std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class RenderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quavix-render-test-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    known_ = build::build(testing::known_hvl());
    build::write_file(dir_ / "known.hvl", known_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::vector<uint8_t> known_;
};

}  // namespace quavix::render
