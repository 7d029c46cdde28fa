// SPDX-License-Identifier: MIT
//
// What the GStreamer element plays, without GStreamer: a module loaded at one output rate, the
// subsong chosen, how many times it plays, and exact positions in output samples.
//
// Time model. The library renders one 50 Hz frame per decode call: P = frames_per_tick stereo
// samples (rate / 50 rounded down to a multiple of the speed multiplier). Positions count output
// samples from the start of the subsong; sample s lies in decode call s / P, s % P samples into
// it. Seeking to s renders silently up to the start of that call (from states saved on the way,
// so a seek replays at most a few seconds) and drops the first s % P samples of it: the output
// from s on is exactly what a render from the start holds there. A time T maps to the first
// sample at or after it, ceil(T * rate / 1 s); a sample to the earliest time that maps back to
// it, floor(s * 1 s / rate).
//
// Plays. One play lasts until the song wraps past its last position or a command stops it
// (host::song_length with plays = 1). Plays after the first go on from where the song restarts,
// exactly as one continuous render does; a song stopped by a command is not played again. A
// first play that does not end within kLongestFinite frames (20 minutes, quavix-render's
// default limit) is the only one, cut there; a number of plays lasts at most kLongestOutput
// frames in all (a day). Playing forever has no limit.
//
// Output modes. Steady: the position grows through every play, and the duration is that of all
// plays (none when playing forever). Looping: the duration is one play; at the end of each play
// but the last the position moves back by the length of the play that follows, so it reaches the
// end of the duration again when that play ends (for the usual song, which restarts at one of
// its positions, it moves back to where that position was first heard). The audio is the same
// in both modes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/host.h"
#include "player/loudness.h"

namespace quavix::gst {

namespace host = zumbel::host;

// The rates, separation and song cap every host shares.
inline constexpr uint32_t kLowestRate = host::kLowestRate;
inline constexpr uint32_t kHighestRate = host::kHighestRate;
inline constexpr uint32_t kPreferredRate = host::kDefaultRate;
inline constexpr int kDefaultSeparation = host::kDefaultSeparation;
inline constexpr int64_t kLongestFinite = host::kSongCapFrames;
// A number of plays lasts at most a day: a duration a player can show and seek in.
inline constexpr int64_t kLongestOutput = int64_t{24} * 3600 * host::kFramesPerSecond;

uint64_t samples_to_ns(int64_t samples, uint32_t rate);
int64_t ns_to_samples(uint64_t ns, uint32_t rate);

// The element counts loops (num-loops): -1 forever, 0 none (one play), n > 0 n repeats.
// Plays: 0 forever, n >= 1 that many.
int plays_for_loops(int num_loops);
int loops_for_plays(int plays);

// The title of a subsong: the module's (in UTF-8, "" when blank) for the main song, and
// "TITLE (subsong N)" or "Subsong N" for the others.
std::string subsong_title(const host::Facts& facts, int subsong);

// "AHX v1", "HVL v0", ...: the format and the signature's version byte.
std::string codec_name(const host::Facts& facts);

// The instrument names, one a line, without the empty names at the end (authors spell messages
// across the names, so empty ones in between are kept as empty lines). "" when all are empty.
std::string instrument_names(const host::Facts& facts);

enum class OutputMode { steady, looping };

// Why the output ended, for the element's log.
enum class End { playing, plays_done, cut_at_cap, day_limit, stopped_by_command };
const char* end_text(End end);

// The loudness of one play of `subsong` at `rate`, as every host measures it by default
// (host::measure_loudness, cut at kLongestFinite frames like quavix-render --info): nullopt when
// the module does not load, has no such subsong, or is too quiet to measure. Costs one decode of
// the play (a fifth of a second of processor time for ten minutes of song).
std::optional<host::Loudness> module_loudness(std::span<const uint8_t> bytes, uint32_t rate, int separation,
                                              int subsong);

// A module loaded, or why not.
struct Loaded {
  host::Refusal refusal = host::Refusal::none;
  std::string reason;   // host::refusal_text: one line, in every host's words
  std::string library;  // the library's own message, on one line
  explicit operator bool() const { return refusal == host::Refusal::none; }
};

class Playback {
 public:
  // Parses `bytes` at `rate` and starts the subsong selected before (the main song when the
  // module has no such subsong).
  Loaded load(std::span<const uint8_t> bytes, uint32_t rate, int separation);
  bool loaded() const { return static_cast<bool>(song_); }
  // Parses the module again at another rate and goes on from the same time (the first sample
  // at or after it). False, changing nothing, when the library refuses the rate.
  bool change_rate(uint32_t rate);
  void unload();

  const host::Facts& facts() const { return facts_; }
  uint32_t rate() const { return rate_; }
  uint32_t samples_per_call() const { return per_call_; }
  int subsong_count() const { return static_cast<int>(facts_.subsong_starts.size()) + 1; }
  int subsong() const { return subsong_; }
  int plays() const { return plays_; }

  // Starts subsong `subsong` (0 = main song) from its beginning; false for none such. Before a
  // load it only records the choice.
  bool select(int subsong);
  // Change the plays (0 = forever) or the output mode; the audio goes on from where it is.
  void set_plays(int plays);
  void set_output_mode(OutputMode mode);

  // The loudness of one play of the subsong selected (module_loudness of the module loaded).
  // The song is left exactly where it was.
  std::optional<host::Loudness> loudness();

  // Length of one play of a subsong in samples (at most kLongestFinite frames).
  int64_t play_samples(int subsong) const;
  // The duration the position runs through for `subsong` with the current plays and mode, in
  // samples; -1 for none (steady output playing forever).
  int64_t duration(int subsong) const;
  // Where the next sample lies, in the units of duration().
  int64_t position() const;
  // Moves to `sample` (clamped to the duration) and returns where it landed. In looping mode
  // the plays are counted afresh from there.
  int64_t seek(int64_t sample);
  // The same seek in slices that each play at most `most_frames` decode calls silently, for a
  // task that must stay responsive to flushes (a far seek in a song that never repeats exactly
  // walks through it: seconds for a hundred hours). True once there; until then the song is on
  // its way and must not be rendered: call again with the same sample. Anything else that moves
  // the song (seek, select, a rate change) begins anew.
  bool seek_step(int64_t sample, int64_t most_frames);

  // Where the song stands, to come back to exactly (after output downstream refused).
  struct Mark {
    int64_t sample = 0;  // from the subsong's start, through all plays
    int play = 1;
  };
  Mark mark() const { return {sample_now(), play_}; }
  void go_back(const Mark& mark);

  // The next block of audio, at most one decode call's worth, written to `out` (room for
  // 2 * samples_per_call() values). `samples` is 0 at the end (end() says why). `position`:
  // where the block begins; `looped`: it begins another play in looping mode, and the
  // position has moved back.
  struct Block {
    size_t samples = 0;
    bool looped = false;
    int64_t position = 0;
  };
  Block render(int16_t* out);
  // Why render() gave nothing; End::playing while it goes on.
  End end() const;

 private:
  static constexpr int64_t kNever = INT64_MAX;
  host::Length all_plays(int subsong) const;  // of all plays; -1 frames forever
  void set_total(const host::Length& all) {
    total_frames_ = all.frames;
    total_ends_ = all.ends;
  }
  int64_t play_end(int play);  // frames from the start to the end of play `play` (1-based)
  void restart_counting();     // finds the play the song stands in
  void go_to(int64_t sample);
  int64_t sample_now() const { return frame_ * per_call_ + drop_; }

  std::vector<uint8_t> bytes_;
  host::SongPtr song_;
  host::Facts facts_;
  uint32_t rate_ = 0;
  uint32_t per_call_ = 0;
  std::vector<host::Length> one_play_;  // one play of each subsong
  std::vector<host::Seeker> seekers_;
  std::vector<bool> started_;

  int subsong_ = 0;
  int plays_ = 1;
  OutputMode mode_ = OutputMode::steady;
  int64_t total_frames_ = 0;  // all_plays(subsong_)
  bool total_ends_ = true;

  // The song stands `frame_` decode calls after the subsong's start; the first `drop_` samples
  // of the next call are not output. It is in play `play_`: play_end(play_ - 1) <= frame_ <=
  // play_end(play_) (only tracked in looping mode).
  int64_t frame_ = 0;
  int64_t drop_ = 0;
  int play_ = 1;
  std::vector<int64_t> play_ends_;  // of the current subsong; kNever for a play that never ends
  std::vector<int16_t> scratch_;
};

}  // namespace quavix::gst
