// SPDX-License-Identifier: MIT
//
// The player's host interface: what our own programs (quavix-render, quavix-play, the
// GStreamer plugin, the WebAssembly package) need beyond the eight exports. It is internal:
// nothing here is exported from the shared library; hosts link the static library
// (zumbel_internal) and treat a song as opaque, reaching it only through the exports and
// these functions. Loudness measurement is part of it too: player/loudness.h.
//
// Threads: as for the exports. A song is used by one thread at a time; different songs on
// different threads are independent. The tables must be built first (ensure_initialised()).
//
// Real-time use: skip(), restore(), set_muted_channels(), channel_levels() and position()
// allocate nothing. parse(), save(), song_length() and Seeker allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/interface.h"

namespace zumbel::host {

// Modules are at most a few hundred KiB; hosts refuse to load anything larger than this.
inline constexpr size_t kLargestModule = size_t{16} << 20;

// The largest counts a module header may give; a header beyond them is refused with the
// counts line "positions,rows,instruments" before "Invalid file.".
inline constexpr int kMostPositions = 1000;
inline constexpr int kMostRowsPerTrack = 64;
inline constexpr int kMostInstruments = 64;

// Frames at 50 Hz: the unit of the song's time, one decode call.
inline constexpr int kFramesPerSecond = 50;

// What every host offers and assumes unless it documents a reason of its own.
// A song whose first play has not ended after this long never ends: hosts stop it here (with a
// fade where they play it), and measure lengths up to here.
inline constexpr int64_t kSongCapFrames = int64_t{20} * 60 * kFramesPerSecond;
inline constexpr int kDefaultSeparation = 2;  // AHX stereo separation 0..4; HVL carries its own
inline constexpr int kMostSeparation = 4;
inline constexpr uint32_t kLowestRate = 8000;
inline constexpr uint32_t kHighestRate = 384000;
inline constexpr uint32_t kDefaultRate = 48000;
inline constexpr double kLowestGainDb = -60;
inline constexpr double kHighestGainDb = 40;

// Builds the process-wide tables once; safe to call from several threads and many times.
void ensure_initialised();

struct SongDeleter {
  void operator()(hvl_song* song) const noexcept { hvl_quavix_free(song); }
};
using SongPtr = std::unique_ptr<hvl_song, SongDeleter>;

// Why a module was refused, for hosts to word the same way (refusal_text) or act on.
enum class Refusal : uint8_t {
  none,                 // parsed
  too_large,            // more than kLargestModule bytes: not even looked at
  not_a_module,         // no AHX or HVL signature
  header_out_of_range,  // counts beyond the player's limits (ParseResult::counts says which)
  damaged,              // the signature is right, the rest is cut short or inconsistent
  bad_rate,             // the sample rate gives no sample per tick
  out_of_memory,
};

// The header's counts, as the file gives them (filled for header_out_of_range).
struct HeaderCounts {
  int positions = 0;
  int rows_per_track = 0;
  int instruments = 0;
};

// A parsed song, or null with the refusal and the library's message: its lines joined by "\n"
// (for example "Invalid file.", or "1991,24,8\nInvalid file." for counts out of range), exactly
// what the exported parse would print. Nothing is printed.
struct ParseResult {
  SongPtr song;
  std::string message;
  Refusal refusal = Refusal::none;
  HeaderCounts counts;
};
ParseResult parse(std::span<const uint8_t> bytes, uint32_t sample_rate, int32_t separation);

// A refusal in words, one line, the same in every host: "not an AHX or HVL module", "header out
// of range: 1991 positions (at most 1000), 24 rows per track, 8 instruments", ... Empty for a
// parsed song.
std::string refusal_text(const ParseResult& result);

// A message of the library on one line, as error lines want it: its lines joined by "; ".
std::string one_line(std::string_view message);

// What a song is, as --info shows it. Texts are the module's raw bytes (encoding unknown).
enum class Format : uint8_t { ahx, hvl };
struct Facts {
  Format format = Format::ahx;
  int version = 0;  // the signature's version byte: AHX 0..2, HVL 0..1
  std::string title;
  int channels = 0;
  int positions = 0;
  int restart_position = 0;
  int rows_per_track = 0;
  int tracks = 0;  // tracks 0..highest stored
  int speed_multiplier = 1;
  int stereo_separation = 0;             // 0..4: the HVL header's, or the AHX parse argument
  std::vector<int> subsong_starts;       // positions subsongs 1..n play from
  std::vector<std::string> instruments;  // names of instruments 1..n
};
Facts facts(const hvl_song* song);
const char* format_name(Format format);  // "AHX" or "HVL"

// The format the first bytes of a file announce, exactly as the library recognises it (it
// refuses anything else before reading further); none for fewer than four bytes.
std::optional<Format> signature(std::span<const uint8_t> head);

// A module text (title, instrument name) for display: kept when it is valid UTF-8, read as
// Latin-1 otherwise (module texts carry no encoding); control characters (C0, DEL, C1) become
// spaces.
std::string text_utf8(std::string_view raw);

// A module file's bytes, or why they could not be read: an errno text, or "too large to be a
// module (more than 16 MiB)" (such a file is not read whole). These two are in the static
// library only: the shared library does no file input or output.
struct ModuleFile {
  std::vector<uint8_t> bytes;
  std::string error;  // empty: read
};
ModuleFile read_module_file(const std::string& path);
ModuleFile read_module_fd(int fd);  // reads to the end; the descriptor stays open

// Puts the song at the start of subsong `subsong` (0 = main song, 1..subsongs()), exactly as a
// fresh parse followed by this call would be. Returns false, changing nothing, when there is
// no such subsong. The channel mute mask is kept.
bool start_subsong(hvl_song* song, int subsong);

// Where the song is now.
struct Position {
  int position = 0;
  int row = 0;
  int speed = 0;         // ticks per row; 0 after an F00 command
  bool ended = false;    // the end flag (hvl_quavix_song_end)
  bool stopped = false;  // speed 0: the song will not reach its end again
};
Position position(const hvl_song* song);

// The length of `plays` plays of subsong `subsong` from its start, in frames (decode calls),
// measured without mixing. One play lasts until the song wraps past its last position or a
// command ends it; a song stopped by F00 is not played again. `ends` is false when the plays
// did not end within `max_frames`, which is then the length. The song's own state is saved
// and restored around the measurement: it plays on afterwards as if nothing had happened.
struct Length {
  int64_t frames = 0;
  bool ends = true;
};
Length song_length(hvl_song* song, int subsong, int plays, int64_t max_frames);

// Advances the song by `frames` decode calls without producing sound: its state afterwards is
// exactly that after decoding them, at about a tenth of the cost.
void skip(hvl_song* song, int64_t frames);

// The whole playback state of a song (26 KiB): restoring it into the same song makes it
// continue exactly as it did from the moment it was saved. The mute mask is not part of it, so
// two states of the same moment compare equal whatever was muted.
class State {
 public:
  State() = default;
  bool operator==(const State& other) const;

 private:
  friend State save(const hvl_song* song);
  friend bool restore(hvl_song* song, const State& state);
  friend class Seeker;
  void take(const hvl_song* song);  // saves into this state, reusing its memory
  std::vector<std::byte> bytes_;
  const hvl_song* origin_ = nullptr;
};
State save(const hvl_song* song);
// Returns false, changing nothing, for a state saved from another song (or none).
bool restore(hvl_song* song, const State& state);

// What a Seeker keeps at most: states every `spacing` frames and at the song's last few ends.
inline constexpr size_t kSeekerBudget = size_t{2} << 20;

// Exact seeking for players: puts a song at any frame of one subsong's playback, counted in
// decode calls from the subsong's start and playing on through the song's ends as a looping
// host does (the end flag, once raised, stays up).
//
// It keeps states of the playback, taken as seeks move through the song, within
// kSeekerBudget: one every `spacing` frames, the spacing doubling (every other state dropped)
// when they run out, so a seek replays at most one spacing once the song up to there has been
// visited. It also notes the whole state at each end of a play; when it equals that at one of
// the last eight ends, the playback from there repeats exactly, and a seek further on lands in
// the first repeat instead. So the first seek past that point costs the plays up to it (one
// to a few plays for most looping songs), and every later seek at most one spacing, however
// far. A song whose state never repeats (one that drifts from play to play, or never ends) is
// walked through on the first visit: that seek's cost grows with its distance, skipping at
// several thousand times real time (about a second per hour of song for the densest modules).
class Seeker {
 public:
  explicit Seeker(int64_t spacing = 10 * kFramesPerSecond) : first_spacing_(spacing > 0 ? spacing : 1) {}
  // Starts `subsong` on the song (as start_subsong) and forgets the states kept so far.
  bool start(hvl_song* song, int subsong);
  // Puts the song at `frame` decode calls after the start of the subsong last started.
  void seek(hvl_song* song, int64_t frame);
  // The same seek in slices, for hosts that must stay responsive: each call skips at most
  // `most_frames` frames (at least one) on the way to `frame`, and returns true once the song
  // is there. Until then the song is somewhere on the way: call again with the same frame,
  // and decode only after a call returned true. Another frame, seek() or start() begins anew.
  bool seek_step(hvl_song* song, int64_t frame, int64_t most_frames);
  // Keeps the states up to `frame` as a seek there would, and leaves the song where it is: work
  // done ahead, so that a later seek up to there replays at most one spacing.
  void prepare(hvl_song* song, int64_t frame);
  // Frames between kept states now (the constructor's spacing, doubled as the song grows).
  int64_t spacing() const { return spacing_; }
  // Where the playback repeats, once a seek has found it: the frames from `from` on repeat
  // every `frames` frames. Zero frames: no repeat found (yet).
  struct Repeat {
    int64_t from = 0;
    int64_t frames = 0;
  };
  Repeat repeat() const { return repeat_; }
  // Memory held by the kept states; at most kSeekerBudget. So a seek allocates at most
  // kSeekerBudget - kept_bytes() (beside a few hundred bytes of bookkeeping), prepare() one
  // state (26 KiB) more.
  size_t kept_bytes() const;

 private:
  struct End {
    int64_t frame;
    State state;
  };
  int64_t folded(int64_t frame) const;
  void step(hvl_song* song);
  void note_end(hvl_song* song, int64_t frame);

  int64_t first_spacing_;
  int64_t spacing_ = first_spacing_;
  std::vector<State> states_;  // states_[k]: the song at frame k * spacing_
  int64_t scanned_ = 0;        // the ends of the plays are known up to this frame
  std::vector<End> ends_;      // the last few ends, until a repeat is found
  size_t oldest_end_ = 0;
  State scratch_;
  Repeat repeat_;
  int64_t walk_target_ = -1;  // a sliced seek under way: its target and where the song is
  int64_t walk_at_ = 0;
};

// Channel meters. The volume each channel plays at in the current tick, 0..64 (the player's
// volume after envelope, note, performance-list and channel volumes; 0 for a muted channel).
// Writes min(out.size(), channels) values and returns the channel count.
int channel_levels(const hvl_song* song, std::span<uint8_t> out);

// Silences channels in the mixer: bit n mutes channel n. The player's state runs on as usual,
// so unmuting resumes exactly where the channel is. Songs start with none muted, and the eight
// exports never set it.
void set_muted_channels(hvl_song* song, uint32_t mask);
uint32_t muted_channels(const hvl_song* song);

}  // namespace zumbel::host
