#include "tools/render/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "player/replay/replay.h"

namespace quavix::render {
namespace {

// Modules are at most a few hundred KiB; anything far larger is not one and is not read whole.
constexpr off_t kLargestModule = 16 << 20;

std::string joined_lines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "; ";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// Runs `body` with file descriptor 1 pointing at a temporary file; returns what was written.
template <typename Body>
std::string capture_stdout(Body&& body) {
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  const int saved = sink ? dup(STDOUT_FILENO) : -1;
  if (saved < 0 || dup2(fileno(sink), STDOUT_FILENO) < 0) {
    // Without a place to put them the messages are dropped rather than mixed into the output.
    if (saved >= 0) close(saved);
    if (sink) std::fclose(sink);
    const int null = open("/dev/null", O_WRONLY);
    const int kept = dup(STDOUT_FILENO);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    body();
    std::fflush(stdout);
    if (kept >= 0) {
      dup2(kept, STDOUT_FILENO);
      close(kept);
    }
    if (null >= 0) close(null);
    return "the library refused the file";
  }
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  std::rewind(sink);
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
  std::fclose(sink);
  return text;
}

}  // namespace

FileBytes read_module_file(const std::string& path) {
  FileBytes result;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = std::strerror(errno);
    return result;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    result.error = std::strerror(EISDIR);
    return result;
  }
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    if (static_cast<off_t>(result.bytes.size()) + n > kLargestModule) {
      result.error = "too large to be a module (more than 16 MiB)";
      break;
    }
    result.bytes.insert(result.bytes.end(), buffer, buffer + n);
  }
  close(fd);
  if (!result.error.empty()) result.bytes.clear();
  return result;
}

ParseOutcome parse_module(std::span<const uint8_t> bytes, uint32_t rate, int separation) {
  ParseOutcome outcome;
  hvl_song* song = nullptr;
  const std::string said = capture_stdout([&] {
    song = hvl_quavix_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), rate, separation);
  });
  outcome.song.reset(song);
  if (!song) {
    outcome.message = joined_lines(said);
    if (outcome.message.empty()) outcome.message = "the library refused the file";
  }
  return outcome;
}

bool start_subsong(hvl_song* song, int subsong) {
  return subsong >= 0 && hvl_InitSubsong(song, static_cast<uint32_t>(subsong)) != 0;
}

SongLength measure_plays(hvl_song* song, int loops, int64_t max_frames) {
  SongLength length;
  for (int play = 0; play < loops; ++play) {
    if (play > 0) {
      // The end flag stays up once raised; lowering it lets the next wrap be seen. A song
      // stopped by a speed-0 command would never raise it again.
      if (song->speed == 0) break;
      song->song_ended = 0;
    }
    const int64_t frames = hvl_song_length_frames(song, max_frames - length.frames);
    if (frames < 0) {
      length.frames = max_frames;
      length.capped = true;
      break;
    }
    length.frames += frames;
  }
  return length;
}

}  // namespace quavix::render
