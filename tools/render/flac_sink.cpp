// SPDX-License-Identifier: MIT
#include "tools/render/flac_sink.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace quavix::render {
namespace {

// At 48000 Hz this puts a seek point every 480000 samples.
constexpr unsigned kSeekPointSeconds = 10;  // as the flac tool spaces them
constexpr unsigned kPaddingBytes = 8192;    // room for tags added later without rewriting

// open() must succeed before write() or finish() is called. libFLAC hands the encoded bytes to the
// static callbacks, which get the sink back through `context` and leave their error text in
// `error_` for the calling method to return.
class FlacSink : public AudioSink {
 public:
  FlacSink(int fd, std::unique_ptr<TempFile> file) : fd_(fd), file_(std::move(file)) {}
  ~FlacSink() override {
    // The encoder goes first because it holds pointers to the metadata blocks without owning them.
    if (encoder_) FLAC__stream_encoder_delete(encoder_);
    for (FLAC__StreamMetadata* block : metadata_) FLAC__metadata_object_delete(block);
  }

  std::string open(const SinkFormat& format) {
    channels_ = static_cast<size_t>(format.channels);
    encoder_ = FLAC__stream_encoder_new();
    if (!encoder_) return "out of memory";
    // All settings must be made before the stream is initialised. Their results are not looked at
    // here; a format the encoder cannot take shows in the status of init_stream.
    FLAC__stream_encoder_set_channels(encoder_, static_cast<unsigned>(format.channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder_, 16);
    FLAC__stream_encoder_set_sample_rate(encoder_, format.rate);
    FLAC__stream_encoder_set_compression_level(encoder_, 5);
    // A stream's header cannot be corrected later, so the length given here is the one it keeps.
    FLAC__stream_encoder_set_total_samples_estimate(encoder_, static_cast<FLAC__uint64>(format.frames));
    if (!add_metadata(format)) return "out of memory";
    FLAC__stream_encoder_set_metadata(encoder_, metadata_.data(), static_cast<unsigned>(metadata_.size()));
    // Without a seek callback the encoder does not go back to complete the header, which is what a
    // pipe needs.
    const bool seekable = file_ != nullptr;
    const auto status = FLAC__stream_encoder_init_stream(encoder_, on_write, seekable ? on_seek : nullptr,
                                                         seekable ? on_tell : nullptr, nullptr, this);
    // Initialising already writes the header through on_write, so a full disk can fail here,
    // before the first sample.
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_OK) return error_;
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return failure();
    return std::string("the FLAC encoder cannot take this format (") + FLAC__StreamEncoderInitStatusString[status] +
           ")";
  }

  std::string write(const int16_t* samples, size_t frames) override {
    // libFLAC takes 32-bit integers even for 16-bit audio, so the samples are widened into a
    // buffer whose storage is reused between calls. The count passed on is per channel: 1024
    // stereo frames fill 2048 values but are passed as 1024.
    wide_.assign(samples, samples + frames * channels_);
    if (!FLAC__stream_encoder_process_interleaved(encoder_, wide_.data(), static_cast<uint32_t>(frames)))
      return failure();
    return {};
  }

  std::string finish() override {
    // This encodes the samples still held back and, for a file, goes back to fill in the header.
    // The commit must come after it, so that an output that failed is not renamed into place.
    if (!FLAC__stream_encoder_finish(encoder_)) return failure();
    if (!error_.empty()) return error_;
    return file_ ? file_->commit() : std::string();
  }

 private:
  bool add_metadata(const SinkFormat& format) {
    if (file_) {
      FLAC__StreamMetadata* table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
      if (!table) return false;
      // Each block joins `metadata_` before it is filled, so the destructor frees it even when a
      // later step returns false.
      metadata_.push_back(table);
      const auto total = static_cast<FLAC__uint64>(format.frames);
      // This lays out placeholders that the encoder fills in as it reaches them. For 25 seconds at
      // 48000 Hz they stand at samples 0, 480000 and 960000.
      if (!FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
              table, format.rate * kSeekPointSeconds, total) ||
          !FLAC__metadata_object_seektable_template_sort(table, true)) {
        return false;
      }
    }
    FLAC__StreamMetadata* comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (!comments) return false;
    metadata_.push_back(comments);
    for (const auto& [name, value] : vorbis_comments(format.tags)) {
      FLAC__StreamMetadata_VorbisComment_Entry entry;
      if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str()) ||
          !FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false)) {
        return false;
      }
    }
    if (file_) {
      FLAC__StreamMetadata* padding = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
      if (!padding) return false;
      padding->length = kPaddingBytes;
      metadata_.push_back(padding);
    }
    return true;
  }

  static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                 uint32_t, uint32_t, void* context) {
    auto* self = static_cast<FlacSink*>(context);
    self->error_ = write_all(self->fd_, buffer, bytes);
    // The fatal status makes the encoder stop, and the libFLAC call under way then reports
    // failure.
    return self->error_.empty() ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  static FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* context) {
    auto* self = static_cast<FlacSink*>(context);
    if (lseek(self->fd_, static_cast<off_t>(offset), SEEK_SET) >= 0) return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    self->error_ = std::strerror(errno);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
  static FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* context) {
    auto* self = static_cast<FlacSink*>(context);
    // Moving by 0 from the current position changes nothing and returns the offset.
    const off_t at = lseek(self->fd_, 0, SEEK_CUR);
    if (at < 0) {
      self->error_ = std::strerror(errno);
      return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    }
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

  // What went wrong, in words: the write's own error where there was one.
  std::string failure() const {
    // The encoder's state would only say that a callback failed, whereas `error_` holds the
    // system's reason.
    if (!error_.empty()) return error_;
    const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(encoder_);
    if (state == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR) return "out of memory";
    return std::string("the FLAC encoder failed (") + FLAC__StreamEncoderStateString[state] + ")";
  }

  int fd_;
  // Null for a stream; this also decides whether there are seek and tell callbacks, a seek table
  // and padding.
  std::unique_ptr<TempFile> file_;
  FLAC__StreamEncoder* encoder_ = nullptr;
  // Owned by the sink, and must stay alive as long as the encoder uses them.
  std::vector<FLAC__StreamMetadata*> metadata_;
  size_t channels_ = 2;
  std::vector<FLAC__int32> wide_;
  std::string error_;
};

}  // namespace

OpenedSink open_flac_sink(int fd, std::unique_ptr<TempFile> file, const SinkFormat& format) {
  auto sink = std::make_unique<FlacSink>(fd, std::move(file));
  std::string error = sink->open(format);
  // Dropping the sink also frees the encoder, its blocks and the file; the error text is a
  // separate string and survives.
  if (!error.empty()) sink.reset();
  return {std::move(sink), std::move(error)};
}

}  // namespace quavix::render
