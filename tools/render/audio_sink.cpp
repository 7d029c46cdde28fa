// SPDX-License-Identifier: MIT
#include "tools/render/audio_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/render/flac_sink.h"
#include "tools/render/temp_file.h"

namespace quavix::render {
namespace {

// WAV (its header first) or raw PCM: signed 16-bit little-endian samples, to a temporary file
// or to a descriptor.
class PcmSink : public AudioSink {
 public:
  // `fd` is borrowed and never closed here. With a file it is that file's own descriptor, so
  // holding `file_` keeps it usable.
  PcmSink(int fd, std::unique_ptr<TempFile> file, int channels)
      : fd_(fd), file_(std::move(file)), channels_(static_cast<size_t>(channels)) {}

  std::string write(const int16_t* samples, size_t frames) override {
    const size_t count = frames * channels_;
    // On a little-endian machine the samples already lie in memory as the output wants them, so
    // they are written without a copy and `bytes_` stays empty.
    if constexpr (std::endian::native == std::endian::little) return write_all(fd_, samples, 2 * count);
    bytes_.resize(2 * count);
    for (size_t i = 0; i < count; ++i) {
      // Through uint16_t the shift works on plain bits: -2 becomes 0xFFFE and is stored as FE FF.
      const auto v = static_cast<uint16_t>(samples[i]);
      bytes_[2 * i] = static_cast<uint8_t>(v & 0xFF);
      bytes_[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return write_all(fd_, bytes_.data(), bytes_.size());
  }
  std::string finish() override { return file_ ? file_->commit() : std::string(); }

 private:
  int fd_;
  std::unique_ptr<TempFile> file_;
  size_t channels_;
  std::vector<uint8_t> bytes_;
};

// A stream opened by the sink itself (a named pipe, a device): closed with it.
class OwnedFdSink : public AudioSink {
 public:
  OwnedFdSink(int fd, std::unique_ptr<AudioSink> inner) : fd_(fd), inner_(std::move(inner)) {}
  ~OwnedFdSink() override {
    // The inner sink goes before its descriptor, so it cannot outlive what it writes to. After
    // finish() `fd_` is -1 and nothing is closed twice.
    inner_.reset();
    if (fd_ >= 0) close(fd_);
  }
  std::string write(const int16_t* samples, size_t frames) override { return inner_->write(samples, frames); }
  std::string finish() override {
    std::string error = inner_->finish();
    // `fd_` becomes -1 even when close fails, since the number may soon belong to another open
    // file. The close error is reported only if the inner sink had none of its own.
    if (close(std::exchange(fd_, -1)) != 0 && error.empty()) error = std::strerror(errno);
    return error;
  }

 private:
  int fd_;
  std::unique_ptr<AudioSink> inner_;
};

// The sink for `fd` in `format`, its header written; `file` (may be null) is the temporary
// file behind `fd`, owned by the sink from here on.
OpenedSink open_sink(int fd, std::unique_ptr<TempFile> file, const SinkFormat& format) {
  // FLAC branches off before any byte is written, because its encoder produces the header itself.
  if (format.kind == OutputKind::Flac) return open_flac_sink(fd, std::move(file), format);
  if (format.kind == OutputKind::Wav) {
    const std::vector<uint8_t> header = wav_header(format.rate, format.channels, format.frames, format.tags);
    if (std::string error = write_all(fd, header.data(), header.size()); !error.empty()) return {nullptr, error};
  }
  return {std::make_unique<PcmSink>(fd, std::move(file), format.channels), {}};
}

}  // namespace

std::string write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // write may take fewer bytes than asked: if 4 of 10 are taken, `p` moves on by 4 and the loop
    // offers the other 6. A call interrupted by a signal is repeated as it was.
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

OpenedSink open_stream_sink(int fd, const SinkFormat& format) {
  if (isatty(fd)) return {nullptr, "not writing audio to a terminal"};
  return open_sink(fd, nullptr, format);
}

OpenedSink open_file_sink(const Destination& destination, const SinkFormat& format) {
  if (destination.kind == Destination::Kind::Stream) {
    const int fd = open(destination.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {nullptr, std::strerror(errno)};
    // open_stream_sink leaves `fd` open even on failure, so it is closed here when no sink comes
    // back; otherwise OwnedFdSink takes it over.
    OpenedSink inner = open_stream_sink(fd, format);
    if (!inner.sink) {
      close(fd);
      return inner;
    }
    return {std::make_unique<OwnedFdSink>(fd, std::move(inner.sink)), {}};
  }
  auto file = std::make_unique<TempFile>();
  if (std::string error = file->create(destination); !error.empty()) return {nullptr, error};
  // Read before the call, as the order in which arguments are evaluated is unspecified and `file`
  // might already be moved from.
  const int fd = file->fd();
  return open_sink(fd, std::move(file), format);
}

}  // namespace quavix::render
