// SPDX-License-Identifier: MIT
#include "tools/render/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "tools/render/options.h"

namespace quavix::render {
namespace {

constexpr std::string_view kTempPrefix = ".quavix-render-";
constexpr std::string_view kTempSuffix = ".part";
constexpr int kRandomCharacters = 6;  // mkstemp's XXXXXX
constexpr time_t kStaleAfterSeconds = 60;

// The temporary files being written, for the interrupt handler, one slot per file rendered
// at the same time. A slot is 0 (free), 1 (taken, path being written) or 2 (path valid);
// the handler reads only slots in state 2, with async-signal-safe calls.
constexpr size_t kPathBytes = 4096;
std::array<std::atomic<int>, kMostJobs> g_slot_state{};
char g_temp_paths[kMostJobs][kPathBytes];
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void remove_temps_and_die(int signal_number) {
  for (size_t i = 0; i < kMostJobs; ++i) {
    if (g_slot_state[i].load() == 2) unlink(g_temp_paths[i]);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::string errno_text() { return std::strerror(errno); }

const char* kAppeared = "a file of that name appeared while rendering; not replaced";

// Makes a rename in `directory` durable. Not every file system can flush a directory; the
// rename has happened either way.
void flush_directory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty() && !committed_) unlink(temp_.c_str());
  release_slot();
}

std::string TempFile::create(const Destination& destination) {
  destination_ = destination;
  std::string pattern = directory_of(destination.path) + "/" + std::string(kTempPrefix) +
                        std::string(kRandomCharacters, 'X') + std::string(kTempSuffix);
  if (pattern.size() >= kPathBytes) return std::strerror(ENAMETOOLONG);
  for (size_t i = 0; i < kMostJobs && slot_ < 0; ++i) {
    int expected = 0;
    if (g_slot_state[i].compare_exchange_strong(expected, 1)) slot_ = static_cast<int>(i);
  }
  if (slot_ < 0) return "too many files open at once";
  fd_ = mkostemps(pattern.data(), static_cast<int>(kTempSuffix.size()), O_CLOEXEC);
  if (fd_ < 0) return errno_text();
  temp_ = pattern;
  std::memcpy(g_temp_paths[slot_], temp_.c_str(), temp_.size() + 1);
  g_slot_state[static_cast<size_t>(slot_)].store(2);
  // The lock tells other runs cleaning the directory that this file is being written.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return errno_text();
  // mkstemp makes the file private: a new render gets the usual permissions, a replaced
  // file keeps its own (and its owner, where the user may give it).
  if (destination.kind == Destination::Kind::ReplaceFile) {
    struct stat st {};
    if (fstat(fd_, &st) == 0 && (st.st_uid != destination.owner || st.st_gid != destination.group)) {
      // Not permitted for others' files unless privileged: the render is then the user's.
      (void)!fchown(fd_, destination.owner, destination.group);
    }
  }
  if (fchmod(fd_, destination.mode) != 0) return errno_text();
  return {};
}

std::string TempFile::commit() {
  // Flushed before the rename, so that a crash leaves the old file or the whole new one. The
  // flush is also where a full disk shows on file systems that allocate late.
  if (fd_ < 0) return "the file is not open";
  if (fsync(fd_) != 0) return errno_text();
  if (close(std::exchange(fd_, -1)) != 0) return errno_text();
  if (destination_.kind == Destination::Kind::ReplaceFile) {
    if (std::rename(temp_.c_str(), destination_.path.c_str()) != 0) return errno_text();
  } else if (std::string error = rename_without_replacing(); !error.empty()) {
    return error;
  }
  committed_ = true;
  release_slot();
  flush_directory(directory_of(destination_.path));
  return {};
}

// A file that appeared at the target while rendering is not replaced.
std::string TempFile::rename_without_replacing() {
  if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, destination_.path.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return kAppeared;
  if (errno != EINVAL && errno != ENOSYS) return errno_text();
  // File systems without the flag: a hard link fails just the same on an existing name.
  if (link(temp_.c_str(), destination_.path.c_str()) != 0) return errno == EEXIST ? kAppeared : errno_text();
  unlink(temp_.c_str());
  return {};
}

void TempFile::release_slot() {
  if (slot_ >= 0) g_slot_state[static_cast<size_t>(std::exchange(slot_, -1))].store(0);
}

bool is_temp_file_name(const std::string& name) {
  if (name.size() != kTempPrefix.size() + kRandomCharacters + kTempSuffix.size()) return false;
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  for (size_t i = kTempPrefix.size(); i < kTempPrefix.size() + kRandomCharacters; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void remove_stale_temp_files(const std::string& directory) {
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(dir_fd), closedir);
  if (!dir) {
    close(dir_fd);
    return;
  }
  const time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!is_temp_file_name(name)) continue;
    struct stat named {};
    if (fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != geteuid() || now - named.st_mtime < kStaleAfterSeconds) {
      continue;
    }
    const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // Unlocked: no render holds it. The same file that was looked at, not one put there since.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      unlinkat(dir_fd, name.c_str(), 0);
    }
    close(fd);
  }
}

void install_interrupt_cleanup() {
  struct sigaction action {};
  action.sa_handler = remove_temps_and_die;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

}  // namespace quavix::render
