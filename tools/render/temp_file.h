// SPDX-License-Identifier: MIT
//
// Files are written under a temporary name beside their target and renamed into place only
// when complete, so that a target is never seen half-written. The temporary name has a fixed
// length whatever the target's (".quavix-render-XXXXXX.part"), so it fits wherever the target
// does. An unfinished file is removed when its writer gives up or is interrupted; one left by a
// render that was killed outright (kill -9, a crash, a power cut) is removed by the next run
// that writes into the same directory.
#pragma once

#include <string>

#include "tools/render/destination.h"

namespace quavix::render {

class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Removes the file unless it was committed.
  ~TempFile();

  // Creates the temporary file beside `destination.path`, with the mode (and owner) the
  // finished file is to have. Returns "" or why not.
  std::string create(const Destination& destination);
  int fd() const { return fd_; }
  const std::string& path() const { return temp_; }

  // Flushes the file to the disk and renames it onto the target; a new file never replaces
  // one that appeared at the target in the meantime. Returns "" or why not.
  std::string commit();

 private:
  std::string rename_without_replacing();
  void release_slot();

  Destination destination_;
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;
  bool committed_ = false;
};

// Whether `name` is one this program gives its temporary files.
bool is_temp_file_name(const std::string& name);

// Removes from `directory` the temporary files of this program that no render is writing: a
// regular file under such a name, the user's own, older than a minute and not locked (every
// render holds a lock on its temporary file while it writes it). Nothing else is touched.
void remove_stale_temp_files(const std::string& directory);

// Removes the temporary files of unfinished outputs on SIGINT, SIGTERM and SIGHUP, then dies
// of the signal.
void install_interrupt_cleanup();

}  // namespace quavix::render
