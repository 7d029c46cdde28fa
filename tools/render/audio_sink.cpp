// SPDX-License-Identifier: MIT
#include "tools/render/audio_sink.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

namespace quavix::render {
namespace {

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

std::string write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_text();
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Samples as signed 16-bit little-endian bytes.
void append_le16(std::vector<uint8_t>& out, const int16_t* samples, size_t count) {
  const size_t at = out.size();
  out.resize(at + 2 * count);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data() + at, samples, 2 * count);
  } else {
    for (size_t i = 0; i < count; ++i) {
      const auto v = static_cast<uint16_t>(samples[i]);
      out[at + 2 * i] = static_cast<uint8_t>(v & 0xFF);
      out[at + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

// A file created beside its target under a hidden temporary name; renamed onto the target by
// commit(), removed if the object goes away before that.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty() && !committed_) unlink(temp_.c_str());
    release_slot();
  }

  std::string create(const Destination& destination) {
    destination_ = destination;
    std::string pattern = directory_of(destination.path) + "/." + file_name_of(destination.path) + ".part-XXXXXX";
    if (pattern.size() >= kPathBytes) return std::strerror(ENAMETOOLONG);
    for (size_t i = 0; i < kMostJobs && slot_ < 0; ++i) {
      int expected = 0;
      if (g_slot_state[i].compare_exchange_strong(expected, 1)) slot_ = static_cast<int>(i);
    }
    if (slot_ < 0) return "too many files open at once";
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) return errno_text();
    temp_ = pattern;
    std::memcpy(g_temp_paths[slot_], temp_.c_str(), temp_.size() + 1);
    g_slot_state[static_cast<size_t>(slot_)].store(2);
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

  // Hands the descriptor to someone who will close it.
  int release_fd() { return std::exchange(fd_, -1); }
  int fd() const { return fd_; }

  std::string commit() {
    if (fd_ >= 0 && close(std::exchange(fd_, -1)) != 0) return errno_text();
    if (destination_.kind == Destination::Kind::ReplaceFile) {
      if (std::rename(temp_.c_str(), destination_.path.c_str()) != 0) return errno_text();
    } else if (std::string error = rename_without_replacing(); !error.empty()) {
      return error;
    }
    committed_ = true;
    release_slot();
    return {};
  }

 private:
  // A file that appeared at the target while rendering is not replaced.
  std::string rename_without_replacing() {
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, destination_.path.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return "a file of that name appeared while rendering; not replaced";
    if (errno != EINVAL && errno != ENOSYS) return errno_text();
    // Filesystems without the flag: a hard link fails just the same on an existing name.
    if (link(temp_.c_str(), destination_.path.c_str()) != 0) {
      return errno == EEXIST ? "a file of that name appeared while rendering; not replaced" : errno_text();
    }
    unlink(temp_.c_str());
    return {};
  }

  void release_slot() {
    if (slot_ >= 0) g_slot_state[static_cast<size_t>(std::exchange(slot_, -1))].store(0);
  }

  Destination destination_;
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;
  bool committed_ = false;
};

class SndfileSink : public AudioSink {
 public:
  std::string open(const Destination& destination, const SinkFormat& format) {
    if (std::string error = file_.create(destination); !error.empty()) return error;
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.rate);
    info.channels = format.channels;
    info.format = (format.kind == OutputKind::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    if (!sf_format_check(&info)) return "libsndfile cannot write this format at " + std::to_string(format.rate) + " Hz";
    sf_ = sf_open_fd(file_.fd(), SFM_WRITE, &info, SF_TRUE);
    if (!sf_) return sf_strerror(nullptr);
    file_.release_fd();
    if (!format.title.empty()) sf_set_string(sf_, SF_STR_TITLE, format.title.c_str());
    sf_set_string(sf_, SF_STR_SOFTWARE, "quavix-render");
    return {};
  }
  ~SndfileSink() override {
    if (sf_) sf_close(sf_);
  }
  std::string write(const int16_t* samples, size_t frames) override {
    const auto n = static_cast<sf_count_t>(frames);
    if (sf_writef_short(sf_, samples, n) != n) return sf_strerror(sf_);
    return {};
  }
  std::string finish() override {
    const int rc = sf_close(std::exchange(sf_, nullptr));
    if (rc != 0) return sf_error_number(rc);
    return file_.commit();
  }

 private:
  TempFile file_;
  SNDFILE* sf_ = nullptr;
};

// Raw samples, optionally after a WAV header, to a raw file or a stream.
class PcmSink : public AudioSink {
 public:
  std::string open_file(const Destination& destination) {
    if (std::string error = file_.create(destination); !error.empty()) return error;
    fd_ = file_.fd();
    return {};
  }
  void use_fd(int fd) { fd_ = fd; }

  // A canonical 44-byte header with the exact sizes.
  std::string write_wav_header(const SinkFormat& format) {
    const auto data = static_cast<uint32_t>(format.frames * format.channels * 2);
    const auto channels = static_cast<uint16_t>(format.channels);
    std::vector<uint8_t> h;
    const auto put = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF"), put(36 + data, 4), tag("WAVE");
    tag("fmt "), put(16, 4), put(1, 2), put(channels, 2), put(format.rate, 4);
    put(format.rate * channels * 2, 4), put(channels * 2u, 2), put(16, 2);
    tag("data"), put(data, 4);
    return write_all(fd_, h.data(), h.size());
  }

  std::string write(const int16_t* samples, size_t count_frames) override {
    if constexpr (std::endian::native == std::endian::little) return write_all(fd_, samples, 2 * count_frames * channels_);
    bytes_.clear();
    append_le16(bytes_, samples, count_frames * channels_);
    return write_all(fd_, bytes_.data(), bytes_.size());
  }
  std::string finish() override { return file_.fd() >= 0 ? file_.commit() : std::string(); }
  void set_channels(int channels) { channels_ = static_cast<size_t>(channels); }

 private:
  TempFile file_;
  int fd_ = -1;
  size_t channels_ = 2;
  std::vector<uint8_t> bytes_;
};

// FLAC for a stream, which cannot be sought back: the header is complete up front (the
// exact length, no checksum) and nothing is rewritten at the end.
class FlacStreamSink : public AudioSink {
 public:
  ~FlacStreamSink() override {
    if (encoder_) FLAC__stream_encoder_delete(encoder_);
    if (comment_) FLAC__metadata_object_delete(comment_);
  }

  std::string open(int fd, const SinkFormat& format) {
    fd_ = fd;
    channels_ = static_cast<size_t>(format.channels);
    encoder_ = FLAC__stream_encoder_new();
    if (!encoder_) return "out of memory";
    FLAC__stream_encoder_set_channels(encoder_, static_cast<unsigned>(format.channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder_, 16);
    FLAC__stream_encoder_set_sample_rate(encoder_, format.rate);
    FLAC__stream_encoder_set_compression_level(encoder_, 5);
    FLAC__stream_encoder_set_total_samples_estimate(encoder_, static_cast<FLAC__uint64>(format.frames));
    comment_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (comment_ && !format.title.empty()) {
      FLAC__StreamMetadata_VorbisComment_Entry entry;
      if (FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "TITLE", format.title.c_str()))
        FLAC__metadata_object_vorbiscomment_append_comment(comment_, entry, false);
    }
    if (comment_) FLAC__stream_encoder_set_metadata(encoder_, &comment_, 1);
    const auto status = FLAC__stream_encoder_init_stream(encoder_, on_write, nullptr, nullptr, nullptr, this);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) return FLAC__StreamEncoderInitStatusString[status];
    return error_;
  }

  std::string write(const int16_t* samples, size_t frames) override {
    wide_.assign(samples, samples + frames * channels_);
    if (!FLAC__stream_encoder_process_interleaved(encoder_, wide_.data(), static_cast<uint32_t>(frames)))
      return failure();
    return {};
  }
  std::string finish() override {
    if (!FLAC__stream_encoder_finish(encoder_)) return failure();
    return error_;
  }

 private:
  static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                 uint32_t, uint32_t, void* context) {
    auto* self = static_cast<FlacStreamSink*>(context);
    self->error_ = write_all(self->fd_, buffer, bytes);
    return self->error_.empty() ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  std::string failure() const {
    if (!error_.empty()) return error_;
    return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder_)];
  }

  FLAC__StreamEncoder* encoder_ = nullptr;
  FLAC__StreamMetadata* comment_ = nullptr;
  int fd_ = -1;
  size_t channels_ = 2;
  std::vector<FLAC__int32> wide_;
  std::string error_;
};

// A stream opened by the sink itself (a named pipe, a device): closed with it.
class OwnedFdSink : public AudioSink {
 public:
  OwnedFdSink(int fd, std::unique_ptr<AudioSink> inner) : fd_(fd), inner_(std::move(inner)) {}
  ~OwnedFdSink() override {
    inner_.reset();
    if (fd_ >= 0) close(fd_);
  }
  std::string write(const int16_t* samples, size_t frames) override { return inner_->write(samples, frames); }
  std::string finish() override {
    std::string error = inner_->finish();
    if (close(std::exchange(fd_, -1)) != 0 && error.empty()) error = errno_text();
    return error;
  }

 private:
  int fd_;
  std::unique_ptr<AudioSink> inner_;
};

OpenedSink finished(std::unique_ptr<AudioSink> sink, std::string error) {
  if (!error.empty()) sink.reset();
  return {std::move(sink), std::move(error)};
}

}  // namespace

OpenedSink open_stream_sink(int fd, const SinkFormat& format) {
  if (format.kind == OutputKind::Flac) {
    auto sink = std::make_unique<FlacStreamSink>();
    std::string error = sink->open(fd, format);
    return finished(std::move(sink), std::move(error));
  }
  auto sink = std::make_unique<PcmSink>();
  sink->use_fd(fd);
  sink->set_channels(format.channels);
  std::string error = format.kind == OutputKind::Wav ? sink->write_wav_header(format) : std::string();
  return finished(std::move(sink), std::move(error));
}

OpenedSink open_file_sink(const Destination& destination, const SinkFormat& format) {
  if (destination.kind == Destination::Kind::Stream) {
    const int fd = open(destination.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {nullptr, errno_text()};
    OpenedSink inner = open_stream_sink(fd, format);
    if (!inner.sink) {
      close(fd);
      return inner;
    }
    return {std::make_unique<OwnedFdSink>(fd, std::move(inner.sink)), {}};
  }
  if (format.kind == OutputKind::Raw) {
    auto sink = std::make_unique<PcmSink>();
    sink->set_channels(format.channels);
    std::string error = sink->open_file(destination);
    return finished(std::move(sink), std::move(error));
  }
  auto sink = std::make_unique<SndfileSink>();
  std::string error = sink->open(destination, format);
  return finished(std::move(sink), std::move(error));
}

int64_t largest_wav_frames(int channels) {
  // The RIFF size counts the data and 36 header bytes; libsndfile's files carry a little more.
  constexpr int64_t kLargestWavData = 0xFFFFFFFFLL - 4096;
  return kLargestWavData / (2 * channels);
}

void install_interrupt_cleanup() {
  struct sigaction action {};
  action.sa_handler = remove_temps_and_die;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

}  // namespace quavix::render
