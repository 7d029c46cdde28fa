// SPDX-License-Identifier: MIT
//
// File access of the freedesktop layer: bounded reads that never wait on something that is
// not a regular file, whole writes, and the bookkeeping of temporary files.
#pragma once

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace quavix::defaults {

std::string errno_text(int error);

struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  // Closes now and reports how that went (errno is kept on failure).
  bool close();
};

// Writes all of `bytes`; false (with errno set) on failure.
bool write_all(int fd, std::string_view bytes);

struct FileRead {
  enum Status { Read, Missing, NotRegular, TooLarge, Failed } status = Failed;
  std::string bytes;
  struct stat st {};
  int error = 0;  // for Failed
};

// Reads the file at `path` if it is a regular file of at most `limit` bytes. The open does not
// wait for anything, so a FIFO or device in its place is refused without blocking.
FileRead read_regular_file(const std::string& path, std::size_t limit);

// Follows symbolic links to the file that really holds `path` (which need not exist yet).
std::optional<std::string> follow_links(std::string path, std::string& error);

// The directory part of a path ("/" for a file at the root).
std::string directory_of(const std::string& path);
std::string base_name_of(const std::string& path);

// Keeps every FIFO it is shown open for reading and writing, as long as it lives. A library
// that then opens one of them for reading gets it at once, sees that it is no regular file and
// refuses it, instead of waiting forever for a writer.
class FifoHold {
 public:
  FifoHold() = default;
  FifoHold(const FifoHold&) = delete;
  FifoHold& operator=(const FifoHold&) = delete;
  ~FifoHold();
  void check(const std::string& path);
  // Checks every *.desktop below `dir`, as deep as the desktop's own scan goes (bounded).
  void check_entries(const std::string& dir);

 private:
  void check_entries(const std::string& dir, int depth, std::size_t& budget);
  std::vector<int> fds_;
  std::set<std::pair<dev_t, ino_t>> held_;
};

// The temporary files that this process's workers hold. The process may end only once none is
// held: close() waits for that, and from then on no worker may create one.
class TempFileGate {
 public:
  bool enter();
  void leave();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int held_ = 0;
  bool closed_ = false;
};

// What the name of a temporary file holds between the name of the file it replaces and its
// random part: a name that no user gives a file of their own.
inline constexpr std::string_view kTempInfix = ".quavix-defaults-";

// The name pattern of the temporary files that replace `base`: ".<base>.quavix-defaults-XXXXXX".
std::string temp_template(const std::string& dir, const std::string& base);

// Removes, from the directory open as `dir_fd`, the temporary files of this program for
// `base` (by their name) that are regular files of this user and last changed not later than
// `not_after`: leftovers of runs that died while they held the lock.
void remove_stale_temps(int dir_fd, const std::string& base, const timespec& not_after);

}  // namespace quavix::defaults
