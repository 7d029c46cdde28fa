// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: one-time set-up and the way a broken promise is reported.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "player/interface.h"

namespace quavix::fuzz {

// Builds the tables once and sends the library's parse messages ("Invalid file." for most
// inputs) to /dev/null; libFuzzer reports on standard error. QUAVIX_FUZZ_STDOUT=1 keeps them.
inline void set_up() {
  hvl_quavix_init();
  if (std::getenv("QUAVIX_FUZZ_STDOUT")) return;
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
}

// A finding that is not a sanitizer report: say what and abort, so libFuzzer saves the input.
[[noreturn]] inline void finding(const char* what, long value) {
  std::fprintf(stderr, "quavix fuzz finding: %s (%ld)\n", what, value);
  std::abort();
}

}  // namespace quavix::fuzz
