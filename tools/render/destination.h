// SPDX-License-Identifier: MIT
//
// Where an output file goes, checked before anything is rendered: what is at the path now,
// whether it may be replaced, and where the bytes really land (through symbolic links).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quavix::render {

struct Destination {
  enum class Kind {
    NewFile,      // nothing there yet: created under a temporary name, renamed when complete
    ReplaceFile,  // an existing file (--force): the same, keeping its mode and owner; the name
                  // then holds a new file (other hard links keep the old one)
    Stream,       // a named pipe or character device (/dev/null): written directly
  };
  Kind kind = Kind::NewFile;
  std::string path;  // the path written: symbolic links followed
  mode_t mode = 0;   // the replaced file's, or 0666 less the umask for a new file
  uid_t owner = 0;
  gid_t group = 0;
};

struct CheckedDestination {
  Destination destination;
  std::string error;  // why nothing may be written there (one line, without the path)
};

// Checks `path` as an output, as the user running the program. An existing file is refused
// unless `force`, and even then when the user could not open it for writing; a directory,
// a missing or unwritable directory to create the file in, and other special files are
// refused.
CheckedDestination check_destination(const std::string& path, bool force);

// The path with symbolic links of its last component followed (relative targets taken from
// the link's directory); the path itself when it is no link. Empty after too many links.
std::string follow_links(const std::string& path);

// The directory part of `path` ("." when it has none, "/" at the root) and the part after it.
std::string directory_of(const std::string& path);
std::string file_name_of(const std::string& path);

// The descriptor of this process that `path` names: 1 for "-", "/dev/stdout", "/dev/fd/1" or
// "/proc/self/fd/1", 2 for "/dev/stderr", and so on for any open descriptor. Such an output is
// written through the descriptor the shell gave (a redirection to a file included), not
// opened again by name.
std::optional<int> descriptor_named(const std::string& path);

// A key equal for two paths naming the same file, whether or not it exists yet.
std::string identity_of(const std::string& path);

}  // namespace quavix::render
