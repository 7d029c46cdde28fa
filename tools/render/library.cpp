// SPDX-License-Identifier: MIT
#include "tools/render/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quavix::render {
namespace {

namespace host = zumbel::host;

std::string joined_lines(const std::string& text) {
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

}  // namespace

FileBytes read_module_fd(int fd) {
  FileBytes result;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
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
    if (result.bytes.size() + static_cast<size_t>(n) > host::kLargestModule) {
      result.error = "too large to be a module (more than 16 MiB)";
      break;
    }
    result.bytes.insert(result.bytes.end(), buffer, buffer + n);
  }
  if (!result.error.empty()) result.bytes.clear();
  return result;
}

FileBytes read_module_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, std::strerror(errno)};
  FileBytes result = read_module_fd(fd);
  close(fd);
  return result;
}

ParseOutcome parse_module(std::span<const uint8_t> bytes, uint32_t rate, int separation) {
  host::ParseResult parsed = host::parse(bytes, rate, separation);
  ParseOutcome outcome{std::move(parsed.song), {}};
  if (!outcome.song) {
    outcome.message = joined_lines(parsed.message);
    if (outcome.message.empty()) outcome.message = "the library refused the file";
  }
  return outcome;
}

SongLength measure_plays(hvl_song* song, int subsong, int loops, int64_t cap) {
  const host::Length length = host::song_length(song, subsong, loops, cap);
  return {length.frames, !length.ends};
}

}  // namespace quavix::render
