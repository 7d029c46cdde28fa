// SPDX-License-Identifier: MIT
#include "tools/render/destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/common/numbers.h"

namespace quavix::render {
namespace {

// Whether a file can be created in `dir`: 0, or the errno that says why not (the directory
// is missing, is no directory, or the user may not write and search it).
int creatable_in(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return access(dir.c_str(), W_OK | X_OK) != 0 ? errno : 0;
}

}  // namespace

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string follow_links(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return current;  // changed meanwhile
    const std::string link(target.data(), static_cast<size_t>(n));
    const std::string next = link.starts_with('/') ? link : directory_of(current) + "/" + link;
    // A link that names no path but opens all the same is one of the kernel's (/dev/stdout on
    // a pipe reads "pipe:[1234]"): it is written as it is.
    struct stat named {}, opened {};
    if (lstat(next.c_str(), &named) != 0 && stat(current.c_str(), &opened) == 0) return current;
    current = next;
  }
  return {};
}

CheckedDestination check_destination(const std::string& path, bool force) {
  CheckedDestination checked;
  Destination& d = checked.destination;
  d.path = follow_links(path);
  if (d.path.empty()) return {{}, std::strerror(ELOOP)};
  struct stat st {};
  if (stat(d.path.c_str(), &st) != 0) {
    if (errno != ENOENT) return {{}, std::strerror(errno)};
    if (const int why = creatable_in(directory_of(d.path)); why != 0) {
      // A missing directory reads as the file would on opening it.
      return {{}, why == ENOENT ? std::strerror(why) : std::string("cannot create it: ") + std::strerror(why)};
    }
    d.kind = Destination::Kind::NewFile;
    // The umask can only be read by setting it; done here, before any render thread runs.
    const mode_t mask = umask(0);
    umask(mask);
    d.mode = 0666 & ~mask;
    return checked;
  }
  if (S_ISDIR(st.st_mode)) return {{}, std::strerror(EISDIR)};
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    if (access(d.path.c_str(), W_OK) != 0) return {{}, std::strerror(errno)};
    d.kind = Destination::Kind::Stream;
    return checked;
  }
  if (!S_ISREG(st.st_mode)) return {{}, "not a regular file; not replaced"};
  if (!force) return {{}, "already exists (use --force to replace it)"};
  // Replaced only when the user could have written it in place.
  const int fd = open(d.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {{}, std::string(std::strerror(errno)) + "; not replaced"};
  close(fd);
  if (const int why = creatable_in(directory_of(d.path)); why != 0)
    return {{}, std::string("cannot replace it in its directory: ") + std::strerror(why)};
  // In a sticky directory (/tmp) only the file's or the directory's owner may rename onto it.
  struct stat dir {};
  const uid_t user = geteuid();
  if (stat(directory_of(d.path).c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && user != 0 &&
      user != st.st_uid && user != dir.st_uid) {
    return {{}, std::string("cannot replace it in its directory: ") + std::strerror(EPERM)};
  }
  d.kind = Destination::Kind::ReplaceFile;
  d.mode = st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};
  d.owner = st.st_uid;
  d.group = st.st_gid;
  return checked;
}

std::optional<int> descriptor_named(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  std::optional<long> number;
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (const std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                        std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
    if (path.starts_with(prefix)) number = cli::parse_integer(std::string_view(path).substr(prefix.size()));
  }
  if (!number || *number < 0 || *number > 1 << 20) return std::nullopt;
  const int fd = static_cast<int>(*number);
  if (fcntl(fd, F_GETFD) == -1) return std::nullopt;  // not open: the path is what it is
  return fd;
}

std::string identity_of(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(fs::absolute(fs::path(follow_links(path)), ec), ec);
  if (ec) key = fs::absolute(fs::path(path), ec).lexically_normal();
  return key.string();
}

}  // namespace quavix::render
