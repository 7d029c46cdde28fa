// SPDX-License-Identifier: MIT
//
// Where rendered audio goes: a WAV or FLAC file (through libsndfile), a raw file, or standard
// output. Files are written under a temporary name beside the target and renamed into place
// only when complete; an unfinished one is removed, also when the program is interrupted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/render/options.h"

namespace quavix::render {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Interleaved stereo frames in the machine's byte order. Returns an error text or "".
  virtual std::string write(const int16_t* samples, size_t frames) = 0;
  // Completes the output (renames a file into place). Returns an error text or "".
  virtual std::string finish() = 0;
};

struct OpenedSink {
  std::unique_ptr<AudioSink> sink;
  std::string error;
};
OpenedSink open_sink(OutputKind kind, const std::string& path, unsigned rate, const std::string& title);

// Removes the temporary file of an unfinished output on SIGINT, SIGTERM and SIGHUP.
void install_interrupt_cleanup();

}  // namespace quavix::render
