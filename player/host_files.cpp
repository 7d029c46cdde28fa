// SPDX-License-Identifier: MIT
// Reading module files for hosts. Kept out of the shared library, which does no input or
// output: only the static library that our programs link carries it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "player/host.h"

namespace zumbel::host {

ModuleFile read_module_fd(int fd) {
  ModuleFile result;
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
    if (result.bytes.size() + static_cast<size_t>(n) > kLargestModule) {
      result.error = "too large to be a module (more than 16 MiB)";
      break;
    }
    result.bytes.insert(result.bytes.end(), buffer, buffer + n);
  }
  if (!result.error.empty()) result.bytes.clear();
  return result;
}

ModuleFile read_module_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, std::strerror(errno)};
  ModuleFile result = read_module_fd(fd);
  close(fd);
  return result;
}

}  // namespace zumbel::host
