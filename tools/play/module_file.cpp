// SPDX-License-Identifier: MIT
#include "tools/play/module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quavix::play {
namespace {

// Opens a path without waiting, finds out what the open descriptor refers to, and passes only a
// regular file to the module reader, turning everything else into an error text.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

zumbel::host::ModuleFile read_regular_file(const std::string& path) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {{}, std::strerror(errno)};
  zumbel::host::ModuleFile result;
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read, even if the path
  // is replaced in between.
  if (fstat(fd, &st) != 0) {
    result.error = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    result.error = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    result.error = std::string("not a regular file (") + kind_of(st.st_mode) + ")";
  } else {
    result = zumbel::host::read_module_fd(fd);
  }
  close(fd);
  return result;
}

}  // namespace quavix::play
