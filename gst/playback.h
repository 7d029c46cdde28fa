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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/host.h"

namespace quavix::gst {

namespace host = zumbel::host;

inline constexpr uint32_t kLowestRate = 8000;
inline constexpr uint32_t kHighestRate = 192000;
inline constexpr uint32_t kPreferredRate = 48000;
inline constexpr int kDefaultSeparation = 2;
// 20 minutes, quavix-render's default limit for songs that never end.
inline constexpr int64_t kLongestFinite = int64_t{20} * 60 * host::kFramesPerSecond;
inline constexpr int64_t kLongestOutput = int64_t{24} * 3600 * host::kFramesPerSecond;

uint64_t samples_to_ns(int64_t samples, uint32_t rate);
int64_t ns_to_samples(uint64_t ns, uint32_t rate);

// The decoder base class counts loops: -1 forever, 0 none (one play), n > 0 n repeats.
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
std::string instrument_comment(const host::Facts& facts);

enum class OutputMode { steady, looping };

class Playback {
 public:
  // Parses `bytes` at `rate` and starts the subsong selected before (the main song when the
  // module has no such subsong). Returns "" or why the module was refused (host::refusal_text).
  std::string load(std::span<const uint8_t> bytes, uint32_t rate, int separation);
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
  OutputMode output_mode() const { return mode_; }

  // Starts subsong `subsong` (0 = main song) from its beginning; false for none such. Before a
  // load it only records the choice.
  bool select(int subsong);
  // Change the plays (0 = forever) or the output mode; the audio goes on from where it is.
  void set_plays(int plays);
  void set_output_mode(OutputMode mode);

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

  // The next block of audio, at most one decode call's worth, written to `out` (room for
  // 2 * samples_per_call() values). `samples` is 0 at the end. `looped`: the block begins
  // another play in looping mode, at `position`.
  struct Block {
    size_t samples = 0;
    bool looped = false;
    int64_t position = 0;
  };
  Block render(int16_t* out);

 private:
  static constexpr int64_t kNever = INT64_MAX;
  int64_t all_plays(int subsong) const;  // frames of all plays; -1 forever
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
