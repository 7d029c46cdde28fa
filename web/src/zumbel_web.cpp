// SPDX-License-Identifier: MIT
//
// The WebAssembly module's C interface for JavaScript (web/package/zumbel.js). It wraps the
// eight exports and the host interface in one handle per song, which also owns the buffers
// that JavaScript reads the results from: the caller passes and receives plain numbers and
// addresses in the module's memory, never C++ objects.
//
// Everything a song needs lives in its handle; the module keeps no other state beyond the
// library's own tables. Calls that may allocate check first that it fits (memory.h) and
// answer kNoRoom instead of running out of memory, which would end the instance.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "player/host.h"
#include "player/interface.h"
#include "web/src/memory.h"
#include "web/src/seeking.h"

namespace zumbel::web {

namespace host = zumbel::host;

#define ZW_EXPORT(name) extern "C" __attribute__((export_name(#name), used)) auto name

// The answer of a call that did not have the memory it needed.
constexpr int32_t kNoRoom = -1;
// The largest whole number of frames a JavaScript number holds exactly.
constexpr double kLargestFrameCount = 9007199254740991.0;  // 2^53 - 1: exact in a double

// Refusals as JavaScript numbers them (zumbel.js REFUSALS): fixed here, whatever the order of
// host::Refusal.
int32_t refusal_number(host::Refusal refusal) {
  switch (refusal) {
    case host::Refusal::none: return 0;
    case host::Refusal::too_large: return 1;
    case host::Refusal::not_a_module: return 2;
    case host::Refusal::header_out_of_range: return 3;
    case host::Refusal::damaged: return 4;
    case host::Refusal::bad_rate: return 5;
    case host::Refusal::out_of_memory: return 6;
  }
  return 4;
}

struct Song {
  host::SongPtr song;
  // A refusal: its number, its words (host::refusal_text) and the library's own lines.
  int32_t refusal = 0;
  std::string refusal_text;
  std::string message;
  host::HeaderCounts counts;
  // Module texts as UTF-8 (host::text_utf8), and the other facts.
  std::string title;
  std::vector<std::string> instruments;
  host::Facts facts;
  size_t state_bytes = 0;
  int subsong = 0;
  int64_t frame = 0;  // decode calls since the current subsong started
  Seeking seeking;
  GradualSeek gradual;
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

// What a song's handle holds besides the song, generously: the facts' texts twice (raw and as
// UTF-8: at most 65 texts of 128 bytes, each at most doubled), the first seek state and the one
// measured beside it (about 27 KiB each).
constexpr size_t kHandleContainerBytes = size_t{256} * 1024;

void refuse(Song* s, const host::ParseResult& r) {
  s->refusal = refusal_number(r.refusal);
  s->refusal_text = host::refusal_text(r);
  s->message = r.message;
  s->counts = r.counts;
}

void decode(Song* s) {
  hvl_quavix_decode_frame(s->song.get(), s->pcm);
  ++s->frame;
}

}  // namespace
}  // namespace zumbel::web

using namespace zumbel::web;

ZW_EXPORT(zw_abi_version)() -> int32_t { return hvl_quavix_abi_version(); }

ZW_EXPORT(zw_largest_module)() -> uint32_t { return static_cast<uint32_t>(host::kLargestModule); }
ZW_EXPORT(zw_song_cap_frames)() -> double { return static_cast<double>(host::kSongCapFrames); }
ZW_EXPORT(zw_default_rate)() -> uint32_t { return host::kDefaultRate; }
ZW_EXPORT(zw_default_separation)() -> int32_t { return host::kDefaultSeparation; }

// Room for a module's bytes while it is parsed, and for the caller's scratch texts.
ZW_EXPORT(zw_alloc)(uint32_t size) -> void* { return std::malloc(size ? size : 1); }
ZW_EXPORT(zw_release)(void* p) -> void { std::free(p); }

// The words of refusal `number` that carries no counts (as host::refusal_text gives them), into
// `out` of `size` bytes, zero-terminated: for refusals made before the library is reached.
ZW_EXPORT(zw_refusal_words)(int32_t number, char* out, uint32_t size) -> void {
  host::ParseResult r;
  for (const host::Refusal kind : {host::Refusal::too_large, host::Refusal::not_a_module, host::Refusal::damaged,
                                   host::Refusal::bad_rate, host::Refusal::out_of_memory}) {
    if (refusal_number(kind) == number) r.refusal = kind;
  }
  const std::string text = host::refusal_text(r);
  if (size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// A handle for every parse, also a refused one (which carries only the refusal); null only
// when not even the handle fits in memory.
ZW_EXPORT(zw_parse)(const uint8_t* bytes, uint32_t size, uint32_t rate, int32_t separation) -> Song* {
  // The handle, and the texts of a refusal.
  if (!room_for(sizeof(Song) + 4096)) return nullptr;
  auto* s = new Song;
  host::ParseResult r = host::parse(std::span<const uint8_t>(bytes, size), rate, separation);
  if (!r.song) {
    refuse(s, r);
    return s;
  }
  hvl_song* song = r.song.get();
  const uint32_t frames = hvl_quavix_frames_per_tick(song);
  // Two floats and two int16 samples per frame.
  s->buffers.reset(static_cast<float*>(std::malloc(size_t{frames} * 12)));
  if (!s->buffers || !room_for(kHandleContainerBytes)) {
    s->buffers.reset();
    r.song.reset();
    r.refusal = host::Refusal::out_of_memory;
    r.message = "Out of memory!";
    refuse(s, r);
    return s;
  }
  s->frames_per_tick = frames;
  s->left = s->buffers.get();
  s->right = s->left + frames;
  s->pcm = reinterpret_cast<int16_t*>(s->right + frames);
  s->facts = host::facts(song);
  s->title = host::text_utf8(s->facts.title);
  for (const std::string& name : s->facts.instruments) s->instruments.push_back(host::text_utf8(name));
  s->state_bytes = state_bytes(song);
  s->seeking.start(song, 0);
  s->song = std::move(r.song);
  return s;
}

ZW_EXPORT(zw_free)(Song* s) -> void { delete s; }

ZW_EXPORT(zw_ok)(const Song* s) -> int32_t { return s->song ? 1 : 0; }
ZW_EXPORT(zw_refusal)(const Song* s) -> int32_t { return s->refusal; }
ZW_EXPORT(zw_refusal_text)(const Song* s) -> const char* { return s->refusal_text.c_str(); }
ZW_EXPORT(zw_message)(const Song* s) -> const char* { return s->message.c_str(); }
// The header's counts of a refusal for counts out of range: positions, rows per track, instruments.
ZW_EXPORT(zw_count)(const Song* s, int32_t i) -> int32_t {
  return i == 0 ? s->counts.positions : i == 1 ? s->counts.rows_per_track : s->counts.instruments;
}

ZW_EXPORT(zw_title)(const Song* s) -> const char* { return s->title.c_str(); }
ZW_EXPORT(zw_format)(const Song* s) -> int32_t { return s->facts.format == host::Format::hvl ? 1 : 0; }
ZW_EXPORT(zw_version)(const Song* s) -> int32_t { return s->facts.version; }
ZW_EXPORT(zw_channels)(const Song* s) -> int32_t { return s->facts.channels; }
ZW_EXPORT(zw_positions)(const Song* s) -> int32_t { return s->facts.positions; }
ZW_EXPORT(zw_restart_position)(const Song* s) -> int32_t { return s->facts.restart_position; }
ZW_EXPORT(zw_rows_per_track)(const Song* s) -> int32_t { return s->facts.rows_per_track; }
ZW_EXPORT(zw_speed_multiplier)(const Song* s) -> int32_t { return s->facts.speed_multiplier; }
ZW_EXPORT(zw_stereo_separation)(const Song* s) -> int32_t { return s->facts.stereo_separation; }
ZW_EXPORT(zw_instrument_count)(const Song* s) -> int32_t { return static_cast<int32_t>(s->instruments.size()); }
ZW_EXPORT(zw_instrument_name)(const Song* s, int32_t i) -> const char* {
  return s->instruments[static_cast<size_t>(i)].c_str();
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

// 1 started, 0 no such subsong, kNoRoom. A gradual seek in progress is dropped.
ZW_EXPORT(zw_start_subsong)(Song* s, int32_t subsong) -> int32_t {
  if (subsong < 0 || subsong > hvl_quavix_subsongs(s->song.get())) return 0;
  if (!room_for(Seeking::bytes_to_start(s->state_bytes))) return kNoRoom;
  s->gradual.cancel();
  s->seeking.start(s->song.get(), subsong);
  s->subsong = subsong;
  s->frame = 0;
  return 1;
}

ZW_EXPORT(zw_subsong)(const Song* s) -> int32_t { return s->subsong; }

// Frames of `plays` plays of the current subsong, -1 when they do not end within
// `max_frames`, or kNoRoom - 1. The song plays on undisturbed.
ZW_EXPORT(zw_length)(Song* s, int32_t plays, double max_frames) -> double {
  if (!room_for(s->state_bytes + kSlackBytes)) return kNoRoom - 1;
  const host::Length length = host::song_length(s->song.get(), s->subsong, plays, to_frames(max_frames));
  return length.ends ? static_cast<double>(length.frames) : -1.0;
}

// Puts the song `frames` decode calls after the start of the current subsong, exactly: 1, or
// kNoRoom (the song is then where it was). A gradual seek in progress is dropped.
ZW_EXPORT(zw_seek)(Song* s, double frames) -> int32_t {
  const int64_t target = to_frames(frames);
  if (!room_for(s->seeking.bytes_to_seek(target, s->state_bytes))) return kNoRoom;
  s->gradual.cancel();
  s->seeking.seek(s->song.get(), target);
  s->frame = target;
  return 1;
}

// A seek in slices (seeking.h): begin, then steps of at most `frames` decode calls' work while
// the song plays on, then commit. Begin and step answer the work left, or kNoRoom (the song
// and the seek are then as they were).
ZW_EXPORT(zw_seek_begin)(Song* s, double frames) -> double {
  const int64_t target = to_frames(frames);
  if (!s->gradual.begin(s->song.get(), s->seeking, s->frame, target, s->state_bytes)) return kNoRoom;
  return static_cast<double>(s->gradual.remaining());
}
ZW_EXPORT(zw_seek_step)(Song* s, double frames) -> double {
  if (!s->gradual.step(s->song.get(), to_frames(frames), s->state_bytes)) return kNoRoom;
  return static_cast<double>(s->gradual.remaining());
}
// Puts the song at the target of the seek in progress once its work is done: 1, else 0.
ZW_EXPORT(zw_seek_commit)(Song* s) -> int32_t {
  if (!s->gradual.active() || s->gradual.remaining() != 0) return 0;
  s->frame = s->gradual.target();
  s->gradual.commit(s->song.get());
  return 1;
}
ZW_EXPORT(zw_seek_cancel)(Song* s) -> void { s->gradual.cancel(); }
// The target of the seek in progress, or -1.
ZW_EXPORT(zw_seek_target)(const Song* s) -> double { return static_cast<double>(s->gradual.target()); }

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
