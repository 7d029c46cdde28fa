// SPDX-License-Identifier: MIT
#include "tools/render/tags.h"

#include "player/loudness.h"
#include "tools/render/loudness_report.h"

namespace quavix::render {
namespace {

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  // Lowest byte first whatever the host's byte order; bits above the given byte count are dropped.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_id(std::vector<uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

// An INFO entry: its text with the terminating NUL, padded to an even size.
void put_info(std::vector<uint8_t>& out, const char* id, const std::string& text) {
  put_id(out, id);
  // The size counts the NUL but not the padding: "ab" is stored as 3 and followed by a pad byte,
  // "abc" as 4 without one.
  put_le(out, static_cast<uint32_t>(text.size() + 1), 4);
  for (const char c : text) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
  if ((text.size() + 1) % 2) out.push_back(0);
}

// Module titles are at most 127 bytes, twice that as UTF-8; the rest is short.
constexpr int64_t kMostTagBytes = 4096;

}  // namespace

std::vector<std::pair<std::string, std::string>> vorbis_comments(const Tags& tags) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!tags.title.empty()) out.emplace_back("TITLE", tags.title);
  if (!tags.encoder.empty()) out.emplace_back("ENCODER", tags.encoder);
  if (tags.track > 0) out.emplace_back("TRACKNUMBER", std::to_string(tags.track));
  if (tags.replaygain) {
    out.emplace_back("REPLAYGAIN_TRACK_GAIN", fixed_decimals(tags.replaygain->track_gain_db, 2, " dB"));
    out.emplace_back("REPLAYGAIN_TRACK_PEAK", fixed_decimals(tags.replaygain->track_peak, 6));
    out.emplace_back("REPLAYGAIN_REFERENCE_LOUDNESS", fixed_decimals(zumbel::host::kReplayGainReferenceLufs, 2, " LUFS"));
  }
  return out;
}

std::vector<uint8_t> riff_info_chunk(const Tags& tags) {
  std::vector<uint8_t> entries;
  if (!tags.title.empty()) put_info(entries, "INAM", tags.title);
  if (!tags.encoder.empty()) put_info(entries, "ISFT", tags.encoder);
  if (tags.track > 0) put_info(entries, "ITRK", std::to_string(tags.track));
  // Without entries there is no bare LIST header either, and wav_header then inserts nothing.
  if (entries.empty()) return {};
  std::vector<uint8_t> chunk;
  put_id(chunk, "LIST");
  // The 4 is the INFO identifier. Each entry is already even in size, so the chunk needs no
  // padding of its own.
  put_le(chunk, static_cast<uint32_t>(4 + entries.size()), 4);
  put_id(chunk, "INFO");
  chunk.insert(chunk.end(), entries.begin(), entries.end());
  return chunk;
}

std::vector<uint8_t> wav_header(unsigned rate, int channels, int64_t frames, const Tags& tags) {
  const std::vector<uint8_t> info = riff_info_chunk(tags);
  // Frames must not exceed largest_wav_frames for these channels, or the 32-bit sizes wrap.
  const auto data = static_cast<uint32_t>(frames * channels * 2);
  const auto block = static_cast<uint32_t>(channels * 2);
  std::vector<uint8_t> h;
  put_id(h, "RIFF");
  // Counts everything after this field: WAVE (4), the format chunk (8 + 16), the tags, the data
  // chunk's header (8) and the samples. 100 stereo frames without tags give 436.
  put_le(h, static_cast<uint32_t>(4 + 24 + info.size() + 8 + data), 4);
  put_id(h, "WAVE");
  put_id(h, "fmt ");
  put_le(h, 16, 4);
  put_le(h, 1, 2);  // integer PCM
  put_le(h, static_cast<uint32_t>(channels), 2);
  put_le(h, rate, 4);
  put_le(h, rate * block, 4);
  put_le(h, block, 2);
  put_le(h, 16, 2);
  h.insert(h.end(), info.begin(), info.end());
  put_id(h, "data");
  // The samples must follow directly. At two bytes each their total is even, so no pad byte is due
  // after them.
  put_le(h, data, 4);
  return h;
}

int64_t largest_wav_frames(int channels) {
  constexpr int64_t kLargestRiff = 0xFFFFFFFFLL;
  // Subtracts the same fixed parts as wav_header's RIFF size, with the tag allowance in place of
  // the real chunk. Division rounds down, so the total stays within 32 bits: stereo gives
  // 1073740790 frames.
  return (kLargestRiff - 4 - 24 - kMostTagBytes - 8) / (2 * channels);
}

}  // namespace quavix::render
