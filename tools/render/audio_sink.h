// SPDX-License-Identifier: MIT
//
// Where rendered audio goes: a WAV, FLAC or raw file, or a stream (standard output, a named
// pipe, a character device) in the same three forms. Files are written as temporary files
// (temp_file.h) and renamed into place only when complete. As the length is known before
// rendering, every header is written up front and streams need no seeking; FLAC files are
// gone over once more at the end for their checksum and seek table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/render/destination.h"
#include "tools/render/output_names.h"
#include "tools/render/tags.h"

namespace quavix::render {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Interleaved frames of the sink's channels in the machine's byte order. Returns an error
  // text or "".
  virtual std::string write(const int16_t* samples, size_t frames) = 0;
  // Completes the output (renames a file into place). Returns an error text or "".
  virtual std::string finish() = 0;
};

struct SinkFormat {
  OutputKind kind = OutputKind::Wav;
  unsigned rate = 48000;
  int channels = 2;
  int64_t frames = 0;  // the exact length, for the headers
  Tags tags;
};

struct OpenedSink {
  std::unique_ptr<AudioSink> sink;
  std::string error;
};
OpenedSink open_file_sink(const Destination& destination, const SinkFormat& format);
// Writes to `fd`, which stays open.
OpenedSink open_stream_sink(int fd, const SinkFormat& format);

// Writes all of `size` bytes to `fd`: "" or why not.
std::string write_all(int fd, const void* data, size_t size);

}  // namespace quavix::render
