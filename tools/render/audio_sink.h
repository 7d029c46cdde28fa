// SPDX-License-Identifier: MIT
//
// Where rendered audio goes: a WAV, FLAC or raw file, or a stream (standard output, a named
// pipe, a character device) in the same three forms. Files are written under a temporary
// name beside the target and renamed into place only when complete; an unfinished one is
// removed, also when the program is interrupted. Streams carry a self-describing header
// written up front, since the length is known before rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/render/destination.h"
#include "tools/render/options.h"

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
  int64_t frames = 0;  // the exact length, for stream headers
  std::string title;   // UTF-8, may be empty
};

struct OpenedSink {
  std::unique_ptr<AudioSink> sink;
  std::string error;
};
OpenedSink open_file_sink(const Destination& destination, const SinkFormat& format);
// Writes to `fd`, which stays open.
OpenedSink open_stream_sink(int fd, const SinkFormat& format);

// The most frames a 16-bit PCM WAV of `channels` channels can describe (its sizes are 32-bit).
int64_t largest_wav_frames(int channels);

// Removes the temporary files of unfinished outputs on SIGINT, SIGTERM and SIGHUP.
void install_interrupt_cleanup();

}  // namespace quavix::render
