// SPDX-License-Identifier: MIT
#include "player/host.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "player/formats/byte_reader.h"
#include "player/formats/formats.h"
#include "player/formats/loader_common.h"
#include "player/replay/replay.h"
#include "player/song.h"
#include "player/tables.h"

namespace zumbel::host {
namespace {

// Report callback for parse(), with the result's message string as context. The separator goes in
// before a line and only when text is already there, so the joined message never ends in a newline
// of its own.
void collect_line(void* context, const char* text) {
  auto& message = *static_cast<std::string*>(context);
  if (!message.empty()) message += '\n';
  message += text;
}

// The host header states these limits as constants of its own. Changing one set without the other
// stops the build, so refusal_text() cannot quote a limit that differs from the player's.
static_assert(kMostPositions == kMaxPositions && kMostRowsPerTrack == kMaxRows && kMostInstruments == kMaxInstruments);

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not a valid one.
size_t utf8_sequence(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t code = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) length = 2, code = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0) length = 3, code = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0) length = 4, code = lead & 0x07;
  else return 0;
  // Must come before the loop, which reads up to text[i + length - 1].
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Smallest code point that needs each length, indexed by that length. The bytes C0 80 decode to
  // 0, below 0x80, so this overlong form is refused, as are surrogates and codes above 0x10FFFF.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The loaders report a refusal in the words of the exported parse; the kind comes from which
// words they chose, the counts from the header itself.
Refusal classify(std::span<const uint8_t> bytes, std::string_view message, HeaderCounts& counts) {
  const auto length = static_cast<uint32_t>(bytes.size());
  // The signature is tested first because an unknown one and a damaged module both yield "Invalid
  // file.", so the message alone cannot tell them apart.
  if (hvl_signature(bytes.data(), length) < 0) return Refusal::not_a_module;
  if (message.starts_with("Out of memory!")) return Refusal::out_of_memory;
  if (message.find("Invalid sample rate.") != std::string_view::npos) return Refusal::bad_rate;
  // A comma marks the counts line, as in "1991,24,8". The header is then read again to get the
  // counts as numbers instead of picking them out of the text.
  if (message.find(',') != std::string_view::npos) {
    ByteReader in(bytes.data(), bytes.size());
    const hvl_header h = hvl_read_header(in);
    counts = {.positions = static_cast<int>(h.position_count),
              .rows_per_track = static_cast<int>(h.rows_per_track),
              .instruments = static_cast<int>(h.instrument_count)};
    return Refusal::header_out_of_range;
  }
  return Refusal::damaged;
}

// "1991 positions (at most 1000)": the limit only for a count beyond it.
// (snprintf, not std::to_string: the latter leaves a weak symbol in the shared library's exports.)
std::string count_text(int count, const char* what, int most) {
  char text[64];
  // A count equal to the limit is still within it: 64 instruments print without the limit, 65
  // print as "65 instruments (at most 64)".
  if (count > most) std::snprintf(text, sizeof text, "%d %s (at most %d)", count, what, most);
  else std::snprintf(text, sizeof text, "%d %s", count, what);
  return text;
}

}  // namespace

void ensure_initialised() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait until the tables are built. The comma expression only supplies a value to
  // initialise it with.
  static const bool built = (hvl_build_tables(), true);
  (void)built;
}

ParseResult parse(std::span<const uint8_t> bytes, uint32_t sample_rate, int32_t separation) {
  ensure_initialised();
  ParseResult result;
  // Checked before the size is narrowed to 32 bits below, so that cast, and the one in classify(),
  // cannot lose anything. Exactly 16 MiB still passes.
  if (bytes.size() > kLargestModule) {
    result.message = "Invalid file.";
    result.refusal = Refusal::too_large;
    return result;
  }
  // The io keeps a pointer to result.message, so it must not be used beyond this call.
  const hvl_load_io io{.report = {collect_line, &result.message}};
  result.song.reset(hvl_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), sample_rate, separation, io));
  if (result.song) {
    // Drops any line reported on the way to a success, so a parsed song comes with an empty
    // message.
    result.message.clear();
  } else {
    result.refusal = classify(bytes, result.message, result.counts);
  }
  return result;
}

std::string refusal_text(const ParseResult& result) {
  switch (result.refusal) {
    case Refusal::none: return {};
    case Refusal::too_large: return "too large to be a module (more than 16 MiB)";
    case Refusal::not_a_module: return "not an AHX or HVL module";
    case Refusal::header_out_of_range: {
      const HeaderCounts& c = result.counts;
      return "header out of range: " + count_text(c.positions, "positions", kMostPositions) + ", " +
             count_text(c.rows_per_track, "rows per track", kMostRowsPerTrack) + ", " +
             count_text(c.instruments, "instruments", kMostInstruments);
    }
    case Refusal::damaged: return "damaged or cut-short module";
    case Refusal::bad_rate: return "sample rate too low for this module";
    case Refusal::out_of_memory: return "out of memory";
  }
  return {};
}

Facts facts(const hvl_song* song) {
  Facts f;
  f.format = song->file_format == kFileHvl ? Format::hvl : Format::ahx;
  f.version = song->file_version;
  f.title = song->title;
  f.channels = song->channel_count;
  f.positions = song->position_count;
  f.restart_position = song->restart_position;
  f.rows_per_track = song->rows_per_track;
  // Tracks count from 0, so a highest track of 24 means 25 tracks.
  f.tracks = song->highest_track + 1;
  f.speed_multiplier = song->speed_multiplier;
  f.stereo_separation = song->stereo_separation;
  // Subsong 0 is the main song and gets no entry, so subsong s lands at index s - 1. The
  // instruments below shift in the same way.
  for (int s = 1; s <= song->subsong_count; ++s) f.subsong_starts.push_back(hvl_subsong_start(song, s));
  for (int i = 1; i <= song->instrument_count; ++i) f.instruments.emplace_back(song->instruments[i].name);
  return f;
}

const char* format_name(Format format) { return format == Format::hvl ? "HVL" : "AHX"; }

std::optional<Format> signature(std::span<const uint8_t> head) {
  // Clamped, not just cast: a 64-bit size of exactly 2^32 would otherwise turn into 0 and fail the
  // length test.
  const auto length = static_cast<uint32_t>(std::min<size_t>(head.size(), UINT32_MAX));
  switch (hvl_signature(head.data(), length)) {
    case kFileHvl: return Format::hvl;
    case kFileAhx: return Format::ahx;
    default: return std::nullopt;
  }
}

// Trailing line ends go first, so no separator is left dangling, and carriage returns elsewhere
// are dropped: "a\r\nb\n" becomes "a; b".
std::string one_line(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  std::string out;
  for (const char c : message) {
    if (c == '\n') {
      out += "; ";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

std::string text_utf8(std::string_view raw) {
  // Control characters become spaces: C0 and DEL, and C1 (U+0080..U+009F: Latin-1 bytes
  // 0x80..0x9F, or two bytes in UTF-8), which terminals may act on and pages show as boxes.
  const bool utf8 = is_utf8(raw);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b < 0x20 || b == 0x7F) {
      out += ' ';
    } else if (b < 0x80) {
      out += raw[i];
    } else if (!utf8) {  // Latin-1
      if (b < 0xA0) {
        out += ' ';
      } else {
        // Latin-1 byte values equal their code points, so two UTF-8 bytes are enough: the top two
        // bits go into the lead byte, the low six into the next. 0xE9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
    } else if (b == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) < 0xA0) {
      // The text is valid UTF-8 here, so C2 is a lead byte and a second byte below 0xA0 makes the
      // pair a C1 control. Both bytes give one space, hence the extra step.
      out += ' ';
      ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}

bool start_subsong(hvl_song* song, int subsong) {
  // Tested before any channel is touched, so a refused number leaves the song unchanged.
  if (subsong < 0 || subsong > song->subsong_count) return false;
  // A subsong start keeps each channel's instrument and wave source; a fresh parse has none.
  for (hvl_channel& ch : song->channels) {
    ch.instr = nullptr;
    ch.audio_source = nullptr;
  }
  return hvl_start_subsong(song, static_cast<uint32_t>(subsong));
}

Position position(const hvl_song* song) {
  return {.position = song->position,
          .row = song->row,
          .speed = song->speed,
          .ended = song->song_ended != 0,
          .stopped = song->speed == 0};
}

// With no such subsong, or with plays at 0, the result is 0 frames with ends true; callers that
// need to tell these apart must check the number first.
Length song_length(hvl_song* song, int subsong, int plays, int64_t max_frames) {
  const State saved = save(song);
  Length length;
  if (start_subsong(song, subsong)) {
    for (int play = 0; play < plays; ++play) {
      if (play > 0) {
        // The end flag stays up once raised; lowering it lets the next wrap be seen.
        if (song->speed == 0) break;
        song->song_ended = 0;
      }
      // Each play gets only what earlier ones left: with max_frames 60000 and a first play of
      // 20000, the second may take 40000. A negative result means the end was not reached in that
      // time, and the length becomes max_frames.
      const int64_t frames = hvl_frames_to_end(song, max_frames - length.frames);
      if (frames < 0) {
        length = {.frames = max_frames, .ends = false};
        break;
      }
      length.frames += frames;
    }
  }
  // Both breaks and a refused subsong pass through here, so the caller's playback state comes back
  // on each path.
  restore(song, saved);
  return length;
}

void skip(hvl_song* song, int64_t frames) {
  for (int64_t f = 0; f < frames; ++f) hvl_skip_frame(song);
}

// Returns the song's channel count, not the number of values written, so a caller can tell that
// its span was too short.
int channel_levels(const hvl_song* song, std::span<uint8_t> out) {
  const int channels = song->channel_count;
  for (int i = 0; i < channels && static_cast<size_t>(i) < out.size(); ++i) {
    // The shift binds tighter than the &, so this tests bit i: a mask of 4 silences channel 2
    // alone.
    const int volume = song->muted_channels >> i & 1 ? 0 : song->channels[i].audio_volume;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(volume > 64 ? 64 : volume);
  }
  return channels;
}

// Replaces the whole mask: passing 1 mutes channel 0 and unmutes the rest. To change one channel,
// start from muted_channels().
void set_muted_channels(hvl_song* song, uint32_t mask) { song->muted_channels = mask; }

uint32_t muted_channels(const hvl_song* song) { return song->muted_channels; }

}  // namespace zumbel::host
