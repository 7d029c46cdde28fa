// SPDX-License-Identifier: MIT
//
// The WebAssembly module's C interface for JavaScript (web/package/zumbel.mjs). It wraps the
// eight exports and the host interface in one handle per song, which also owns the buffers
// that JavaScript reads the results from: the caller passes and receives plain numbers and
// addresses in the module's memory, never C++ objects.
//
// Everything a song needs lives in its handle; the module keeps no other state beyond the
// library's own tables.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "player/host.h"
#include "player/interface.h"

namespace zumbel::web {

namespace host = zumbel::host;

#define ZW_EXPORT(name) extern "C" __attribute__((export_name(#name), used)) auto name

// Seek states kept per song. Past this many, the spacing doubles and the states are rebuilt
// from the start, so a seek far into a long song costs a bounded amount of memory (64 states
// of about 27 KiB) and replays at most one spacing.
constexpr int64_t kMostSeekStates = 64;
constexpr int64_t kFirstSeekSpacing = 10 * host::kFramesPerSecond;
// The largest whole number of frames a JavaScript number holds exactly.
constexpr double kLargestFrameCount = 9007199254740991.0;  // 2^53 - 1: exact in a double

struct Song {
  host::SongPtr song;
  std::string message;  // the library's words when the parse was refused
  host::Facts facts;
  int subsong = 0;
  int64_t frame = 0;  // decode calls since the current subsong started
  int64_t seek_spacing = kFirstSeekSpacing;
  host::Seeker seeker{kFirstSeekSpacing};
  // One decode call's output: left and right planes of floats, then the interleaved samples.
  struct Free {
    void operator()(void* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<float, Free> buffers;
  uint32_t frames_per_tick = 0;
  float* left = nullptr;
  float* right = nullptr;
  int16_t* pcm = nullptr;
  uint8_t levels[16] = {};  // a song has at most 16 channels
  int32_t position[5] = {};
};

namespace {

// The frame count as a double: JavaScript numbers are doubles, and 64-bit integers would cross
// the boundary as BigInt.
int64_t to_frames(double frames) {
  if (!(frames > 0)) return 0;
  return frames >= kLargestFrameCount ? static_cast<int64_t>(kLargestFrameCount) : static_cast<int64_t>(frames);
}

// Whether `bytes` more would fit in the module's fixed memory now. What C++ containers
// allocate is checked before they are made: a failed allocation there aborts, which would end
// the whole instance, where a refusal ends only this parse. (The volatile keeps the compiler
// from folding the probe away.)
bool room_for(size_t bytes) {
  void* volatile p = std::malloc(bytes);
  const bool fits = p != nullptr;
  std::free(p);
  return fits;
}

// What a song's handle holds in containers, generously: the facts' texts (at most 64 names of
// 128 bytes) and the first seek state (about 27 KiB).
constexpr size_t kHandleContainerBytes = size_t{128} * 1024;

void decode(Song* s) {
  hvl_quavix_decode_frame(s->song.get(), s->pcm);
  ++s->frame;
}

}  // namespace
}  // namespace zumbel::web

using namespace zumbel::web;

ZW_EXPORT(zw_abi_version)() -> int32_t { return hvl_quavix_abi_version(); }

ZW_EXPORT(zw_largest_module)() -> uint32_t { return static_cast<uint32_t>(host::kLargestModule); }

// Room for a module's bytes while it is parsed.
ZW_EXPORT(zw_alloc)(uint32_t size) -> void* { return std::malloc(size ? size : 1); }
ZW_EXPORT(zw_release)(void* p) -> void { std::free(p); }

// A handle for every parse, also a refused one (which carries only the message); null only
// when not even the handle fits in memory.
ZW_EXPORT(zw_parse)(const uint8_t* bytes, uint32_t size, uint32_t rate, int32_t separation) -> Song* {
  // The handle, and the message of a refusal.
  if (!room_for(sizeof(Song) + 4096)) return nullptr;
  auto* s = new Song;
  host::ParseResult r = host::parse(std::span<const uint8_t>(bytes, size), rate, separation);
  if (!r.song) {
    s->message = std::move(r.message);
    return s;
  }
  hvl_song* song = r.song.get();
  const uint32_t frames = hvl_quavix_frames_per_tick(song);
  // Two floats and two int16 samples per frame.
  s->buffers.reset(static_cast<float*>(std::malloc(size_t{frames} * 12)));
  if (!s->buffers || !room_for(kHandleContainerBytes)) {
    s->buffers.reset();
    s->message = "Out of memory!";
    return s;
  }
  s->frames_per_tick = frames;
  s->left = s->buffers.get();
  s->right = s->left + frames;
  s->pcm = reinterpret_cast<int16_t*>(s->right + frames);
  s->song = std::move(r.song);
  s->facts = host::facts(song);
  s->seeker.start(song, 0);
  return s;
}

ZW_EXPORT(zw_free)(Song* s) -> void { delete s; }

ZW_EXPORT(zw_ok)(const Song* s) -> int32_t { return s->song ? 1 : 0; }
ZW_EXPORT(zw_message)(const Song* s) -> const char* { return s->message.c_str(); }

ZW_EXPORT(zw_title)(const Song* s) -> const char* { return s->facts.title.c_str(); }
ZW_EXPORT(zw_format)(const Song* s) -> int32_t { return s->facts.format == host::Format::hvl ? 1 : 0; }
ZW_EXPORT(zw_version)(const Song* s) -> int32_t { return s->facts.version; }
ZW_EXPORT(zw_channels)(const Song* s) -> int32_t { return s->facts.channels; }
ZW_EXPORT(zw_positions)(const Song* s) -> int32_t { return s->facts.positions; }
ZW_EXPORT(zw_speed_multiplier)(const Song* s) -> int32_t { return s->facts.speed_multiplier; }
ZW_EXPORT(zw_stereo_separation)(const Song* s) -> int32_t { return s->facts.stereo_separation; }
ZW_EXPORT(zw_instrument_count)(const Song* s) -> int32_t { return static_cast<int32_t>(s->facts.instruments.size()); }
ZW_EXPORT(zw_instrument_name)(const Song* s, int32_t i) -> const char* {
  return s->facts.instruments[static_cast<size_t>(i)].c_str();
}
ZW_EXPORT(zw_subsong_start)(const Song* s, int32_t i) -> int32_t {
  return s->facts.subsong_starts[static_cast<size_t>(i)];
}

ZW_EXPORT(zw_subsongs)(Song* s) -> int32_t { return hvl_quavix_subsongs(s->song.get()); }
ZW_EXPORT(zw_song_end)(Song* s) -> int32_t { return hvl_quavix_song_end(s->song.get()); }
ZW_EXPORT(zw_frames_per_tick)(Song* s) -> uint32_t { return hvl_quavix_frames_per_tick(s->song.get()); }

// Where JavaScript finds a song's results: fixed for the song's life.
ZW_EXPORT(zw_pcm_address)(Song* s) -> const int16_t* { return s->pcm; }
ZW_EXPORT(zw_left_address)(Song* s) -> const float* { return s->left; }
ZW_EXPORT(zw_right_address)(Song* s) -> const float* { return s->right; }
ZW_EXPORT(zw_levels_address)(Song* s) -> const uint8_t* { return s->levels; }
ZW_EXPORT(zw_position_address)(Song* s) -> const int32_t* { return s->position; }

// One decode call: 2 * frames_per_tick interleaved samples at zw_pcm_address.
ZW_EXPORT(zw_decode)(Song* s) -> void { decode(s); }

// One decode call as two planes of floats, sample / 32768 (exact: every int16 value and the
// division by a power of two are representable), at zw_left_address and zw_right_address.
ZW_EXPORT(zw_decode_float)(Song* s) -> void {
  decode(s);
  const size_t frames = s->frames_per_tick;
  const int16_t* pcm = s->pcm;
  float* left = s->left;
  float* right = s->right;
  for (size_t i = 0; i < frames; ++i) {
    left[i] = static_cast<float>(pcm[2 * i]) * (1.0f / 32768.0f);
    right[i] = static_cast<float>(pcm[2 * i + 1]) * (1.0f / 32768.0f);
  }
}

ZW_EXPORT(zw_frame)(const Song* s) -> double { return static_cast<double>(s->frame); }

ZW_EXPORT(zw_start_subsong)(Song* s, int32_t subsong) -> int32_t {
  if (!s->seeker.start(s->song.get(), subsong)) return 0;
  s->subsong = subsong;
  s->frame = 0;
  return 1;
}

ZW_EXPORT(zw_subsong)(const Song* s) -> int32_t { return s->subsong; }

// Frames of `plays` plays of the current subsong, or -1 when they do not end within
// `max_frames`. The song plays on undisturbed.
ZW_EXPORT(zw_length)(Song* s, int32_t plays, double max_frames) -> double {
  const host::Length length = host::song_length(s->song.get(), s->subsong, plays, to_frames(max_frames));
  return length.ends ? static_cast<double>(length.frames) : -1.0;
}

// Puts the song `frames` decode calls after the start of the current subsong, exactly.
ZW_EXPORT(zw_seek)(Song* s, double frames) -> void {
  const int64_t target = to_frames(frames);
  if (target >= s->seek_spacing * kMostSeekStates) {
    while (target >= s->seek_spacing * kMostSeekStates) s->seek_spacing *= 2;
    s->seeker = host::Seeker(s->seek_spacing);
    s->seeker.start(s->song.get(), s->subsong);
  }
  s->seeker.seek(s->song.get(), target);
  s->frame = target;
}

// Channel meters, 0..64 each, at zw_levels_address.
ZW_EXPORT(zw_levels)(Song* s) -> void { host::channel_levels(s->song.get(), s->levels); }

// Position, row, speed, ended, stopped at zw_position_address.
ZW_EXPORT(zw_position)(Song* s) -> void {
  const host::Position p = host::position(s->song.get());
  s->position[0] = p.position;
  s->position[1] = p.row;
  s->position[2] = p.speed;
  s->position[3] = p.ended ? 1 : 0;
  s->position[4] = p.stopped ? 1 : 0;
}

ZW_EXPORT(zw_set_muted)(Song* s, uint32_t mask) -> void { host::set_muted_channels(s->song.get(), mask); }
ZW_EXPORT(zw_muted)(const Song* s) -> uint32_t { return host::muted_channels(s->song.get()); }
