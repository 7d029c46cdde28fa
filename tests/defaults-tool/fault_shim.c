/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD into quavix-defaults by the end-to-end tests, to put it into the
 * moments that real runs only meet by bad luck, and to count what it does.
 * QUAVIX_TEST_FSYNC selects a fault:
 *   slow-temp=S  fsync of one of the tool's temporary files first sleeps S seconds
 *   dir-eio      fsync of a directory fails with EIO
 * QUAVIX_TEST_LOG names a file that gets one line per lock taken ("flock"), list replaced
 * ("rename NAME") and process started ("spawn"). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static void log_event(const char* what, const char* detail) {
  const char* path = getenv("QUAVIX_TEST_LOG");
  if (!path) return;
  char line[4200];
  int n = snprintf(line, sizeof line, "%s%s%s\n", what, detail ? " " : "", detail ? detail : "");
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  /* One write per line with O_APPEND: lines from several threads do not mix. */
  if (write(fd, line, (size_t)n) < 0) perror("fault_shim");
  close(fd);
}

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

int flock(int fd, int operation) {
  if (operation & LOCK_EX) log_event("flock", NULL);
  int (*next)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  return next ? next(fd, operation) : -1;
}

int rename(const char* from, const char* to) {
  const char* base = strrchr(to, '/');
  log_event("rename", base ? base + 1 : to);
  int (*next)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return next ? next(from, to) : -1;
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  log_event("spawn", NULL);
  int (*next)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
              char* const[], char* const[]) =
      (int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
               char* const[], char* const[]))dlsym(RTLD_NEXT, "posix_spawn");
  return next ? next(pid, path, actions, attributes, argv, envp) : ENOSYS;
}
