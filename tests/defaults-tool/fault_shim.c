/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD into quavix-defaults by the end-to-end tests, to put it into the
 * moments that real runs only meet by bad luck. QUAVIX_TEST_FSYNC selects the fault:
 *   slow-temp=S  fsync of one of the tool's temporary files first sleeps S seconds
 *   dir-eio      fsync of a directory fails with EIO */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int real_fsync(int fd) {
  int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return next ? next(fd) : -1;
}

static int is_temporary_file(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  const char* base = strrchr(path, '/');
  return base && strstr(base, "mimeapps.list.") != NULL && base[1] == '.';
}

int fsync(int fd) {
  const char* fault = getenv("QUAVIX_TEST_FSYNC");
  if (fault && strncmp(fault, "slow-temp=", 10) == 0 && is_temporary_file(fd)) {
    sleep((unsigned)atoi(fault + 10));
  } else if (fault && strcmp(fault, "dir-eio") == 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EIO;
      return -1;
    }
  }
  return real_fsync(fd);
}
