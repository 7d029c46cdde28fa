// SPDX-License-Identifier: MIT
#include "posix_files.h"

#include "text.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace quavix::defaults {

// Holds the system calls beneath the freedesktop layer, with failures returned as values rather
// than thrown. Reads classify what they find, and link following yields the path at the end of a
// chain. FifoHold must see the paths before the library opens them, since it helps only while its
// own descriptors stay open. Temporary files rest on two agreements: a worker pairs each
// successful enter() with one leave(), and temp_template() and is_temp_name() describe the same
// name.
std::string errno_text(int error) { return std::strerror(error); }

FileDescriptor::~FileDescriptor() { close(); }

// The member is cleared before the system call, so a second call or the destructor does nothing,
// even after a failed close. Retrying could close a descriptor that another thread has just been
// given under the same number.
bool FileDescriptor::close() {
  if (fd < 0) return true;
  int f = fd;
  fd = -1;
  return ::close(f) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

FileRead read_regular_file(const std::string& path, std::size_t limit) {
  FileRead result;
  FileDescriptor in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.fd < 0) {
    result.error = errno;
    result.status = errno == ENOENT || errno == ENOTDIR ? FileRead::Missing
                    : errno == ENXIO                    ? FileRead::NotRegular
                                                        : FileRead::Failed;
    return result;
  }
  // Examines the open descriptor, not the path, so the type checked belongs to the very file that
  // is read, even if the name is replaced meanwhile.
  if (::fstat(in.fd, &result.st) != 0) {
    result.error = errno;
    return result;
  }
  if (!S_ISREG(result.st.st_mode)) {
    result.status = FileRead::NotRegular;
    return result;
  }
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      return result;
    }
    if (n == 0) break;
    // Counts the bytes really read instead of relying on st_size, as the file may grow during the
    // read. A file of exactly `limit` bytes still passes.
    if (result.bytes.size() + static_cast<std::size_t>(n) > limit) {
      result.status = FileRead::TooLarge;
      result.bytes.clear();
      return result;
    }
    result.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  result.status = FileRead::Read;
  return result;
}

std::optional<std::string> follow_links(std::string path, std::string& error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // A dangling link therefore yields its missing target, not the link's own name.
      if (errno == ENOENT) return path;
      error = "cannot examine " + printable(path) + ": " + errno_text(errno);
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return path;
    // Some file systems report size 0 for a link, hence the fallback. The extra byte exposes
    // truncation: a result that fills the buffer may have been cut off.
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      error = "cannot read the link " + printable(path);
      return std::nullopt;
    }
    std::string next(target.data(), static_cast<std::size_t>(n));
    // A relative target counts from the link's directory: "/a/b/l" pointing to "../c" gives
    // "/a/b/../c". The ".." stays for the kernel to resolve.
    if (next.empty() || next.front() != '/') next = directory_of(path) + "/" + next;
    path = std::move(next);
  }
  error = "too many levels of symbolic links at " + printable(path);
  return std::nullopt;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Without a slash, npos + 1 wraps to 0 and the whole path is returned.
std::string base_name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

FifoHold::~FifoHold() {
  for (int fd : fds_) ::close(fd);
}

void FifoHold::check(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // Device and inode identify the FIFO, so one reached through several names or links takes a
  // single descriptor.
  if (held_.count({st.st_dev, st.st_ino})) return;
  // Read and write, without waiting: as a writer of our own, it never blocks a reader's open.
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  fds_.push_back(fd);
  held_.insert({st.st_dev, st.st_ino});
}

void FifoHold::check_entries(const std::string& dir) {
  // One budget is shared by the whole recursion, so it bounds the total of entries read, not those
  // per directory.
  std::size_t budget = 100000;
  check_entries(dir, 0, budget);
}

void FifoHold::check_entries(const std::string& dir, int depth, std::size_t& budget) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (budget == 0) break;
    --budget;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
      check(path);
    }
    struct stat st {};
    // stat follows links, so a link back to a parent directory is entered again; the depth limit
    // and the budget end such a cycle.
    if (depth < 8 && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      check_entries(path, depth + 1, budget);
  }
  ::closedir(listing);
}

bool TempFileGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++held_;
  return true;
}

void TempFileGate::leave() {
  {
    std::lock_guard lock(mutex_);
    --held_;
  }
  // Once the count reaches 0, close() may return before this call, so the gate must outlive
  // leave() itself.
  idle_.notify_all();
}

void TempFileGate::close() {
  std::unique_lock lock(mutex_);
  // Set before waiting: enter() refuses from here on, so the count can only fall.
  closed_ = true;
  idle_.wait(lock, [this] { return held_ == 0; });
}

std::string temp_template(const std::string& dir, const std::string& base) {
  return dir + "/." + base + std::string(kTempInfix) + "XXXXXX";
}

namespace {

// Our own pattern only: ".<base>.quavix-defaults-" and the six letters and digits that
// mkostemp puts in. A user's ".mimeapps.list.backup" never matches.
bool is_temp_name(std::string_view name, const std::string& base) {
  std::string prefix = "." + base + std::string(kTempInfix);
  // For "mimeapps.list" the prefix has 1 + 13 + 17 = 31 characters, so only names of 37 qualify.
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (char c : name.substr(prefix.size())) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

bool not_later(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

}  // namespace

void remove_stale_temps(int dir_fd, const std::string& base, const timespec& not_after) {
  // Opening "." anew gives the listing its own read position, and closedir() leaves the caller's
  // `dir_fd` open.
  int listing_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  // Names are collected first and removed after the scan, because deleting entries during
  // readdir() can disturb what it returns.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temp_name(entry->d_name, base)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && not_later(st.st_mtim, not_after))
      stale.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : stale) ::unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace quavix::defaults
