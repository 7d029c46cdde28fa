// SPDX-License-Identifier: MIT
#include "gst/playback.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace quavix::gst {
namespace {

// Converts between samples and nanoseconds, builds the texts shown for a song, and implements
// Playback, which turns a parsed module into blocks of audio. load() measures one play of each
// subsong, then select() sets the total and rewinds. From there render() decodes one call at a
// time and advances frame_, while the seeks set frame_ and drop_ directly. Those two hold the true
// place through all plays; position() derives the reported place from them, plus play_ and
// play_ends_ in looping mode. Whatever moves the song must therefore recount the play.
constexpr uint64_t kSecond = 1000000000;

}  // namespace

// Rounds down, while ns_to_samples rounds up, so a sample survives the round trip: at 44100,
// sample 1 gives 22675 ns, which gives sample 1 again. The 128-bit product keeps long positions
// from overflowing.
uint64_t samples_to_ns(int64_t samples, uint32_t rate) {
  if (samples <= 0 || rate == 0) return 0;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(samples) * kSecond / rate);
}

int64_t ns_to_samples(uint64_t ns, uint32_t rate) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(ns) * rate;
  return static_cast<int64_t>((scaled + kSecond - 1) / kSecond);
}

const char* end_text(End end) {
  switch (end) {
    case End::playing: return "still playing";
    case End::plays_done: return "all plays played";
    case End::cut_at_cap: return "the first play did not end within 20 minutes and was cut there";
    case End::day_limit: return "the plays reached the limit of a day";
    case End::stopped_by_command: return "a command in the module stopped the song";
  }
  return "";
}

// INT_MAX loops stay INT_MAX plays, because adding one would overflow.
int plays_for_loops(int num_loops) { return num_loops < 0 ? 0 : num_loops + (num_loops < INT_MAX); }
int loops_for_plays(int plays) { return plays <= 0 ? -1 : plays - 1; }

std::string subsong_title(const host::Facts& facts, int subsong) {
  std::string title = host::text_utf8(facts.title);
  const size_t first = title.find_first_not_of(' ');
  // Trims spaces at both ends; a blank title has no first character to cut from, so it is handled
  // apart.
  title = first == std::string::npos ? std::string() : title.substr(first, title.find_last_not_of(' ') - first + 1);
  if (subsong == 0) return title;
  // The first letter is left off because its case depends on the place: "Subsong 2" alone, "Title
  // (subsong 2)" after a title.
  const std::string name = "ubsong " + std::to_string(subsong);
  return title.empty() ? "S" + name : title + " (s" + name + ")";
}

std::string codec_name(const host::Facts& facts) {
  return std::string(host::format_name(facts.format)) + " v" + std::to_string(facts.version);
}

std::string instrument_names(const host::Facts& facts) {
  // Counts back over names that are empty or only spaces, so `used` ends just after the last name
  // with text.
  size_t used = facts.instruments.size();
  while (used > 0 && facts.instruments[used - 1].find_first_not_of(' ') == std::string::npos) --used;
  std::string comment;
  for (size_t i = 0; i < used; ++i) {
    if (i > 0) comment += '\n';
    comment += host::text_utf8(facts.instruments[i]);
  }
  return comment;
}

namespace {

std::optional<host::Loudness> measurable(const std::optional<host::SongLoudness>& measured) {
  if (!measured || !measured->loudness.measurable) return std::nullopt;
  return measured->loudness;
}

}  // namespace

std::optional<host::Loudness> module_loudness(std::span<const uint8_t> bytes, uint32_t rate, int separation,
                                              int subsong) {
  const host::ParseResult parsed = host::parse(bytes, rate, separation);
  if (!parsed.song) return std::nullopt;
  return measurable(host::measure_loudness(parsed.song.get(), subsong, 1, kLongestFinite));
}

std::optional<host::Loudness> Playback::loudness() {
  if (!song_) return std::nullopt;
  return measurable(host::measure_loudness(song_.get(), subsong_, 1, kLongestFinite));
}

Loaded Playback::load(std::span<const uint8_t> bytes, uint32_t rate, int separation) {
  // Comes first, so a refused module leaves nothing loaded. The chosen subsong, plays and mode
  // survive it. `bytes` must not point into bytes_, which is cleared here.
  unload();
  host::ParseResult parsed = host::parse(bytes, rate, separation);
  if (!parsed.song) {
    return {.refusal = parsed.refusal, .reason = host::refusal_text(parsed), .library = host::one_line(parsed.message)};
  }
  // Kept so that change_rate() can parse the module again.
  bytes_.assign(bytes.begin(), bytes.end());
  song_ = std::move(parsed.song);
  facts_ = host::facts(song_.get());
  rate_ = rate;
  per_call_ = hvl_quavix_frames_per_tick(song_.get());
  // Two values, left and right, for each sample of a call.
  scratch_.assign(2 * size_t{per_call_}, 0);
  const int count = subsong_count();
  for (int s = 0; s < count; ++s) one_play_.push_back(host::song_length(song_.get(), s, 1, kLongestFinite));
  seekers_.assign(static_cast<size_t>(count), host::Seeker());
  started_.assign(static_cast<size_t>(count), false);
  if (!select(subsong_)) select(0);
  return {};
}

bool Playback::change_rate(uint32_t rate) {
  if (!song_) return false;
  if (rate == rate_) return true;
  // Tested before load() drops the current song. A call is a multiple of the speed multiplier, so
  // a smaller quotient would round down to no samples.
  if (rate / host::kFramesPerSecond < static_cast<uint32_t>(facts_.speed_multiplier)) return false;
  // The same time through all plays: the play being played stays the same.
  const uint64_t time = samples_to_ns(sample_now(), rate_);
  const uint32_t muted = host::muted_channels(song_.get());
  const int separation = facts_.stereo_separation;
  // Moved out because load() clears bytes_ before it parses; the mute mask and separation are read
  // beforehand for the same reason.
  const std::vector<uint8_t> bytes = std::move(bytes_);
  if (!load(bytes, rate, separation)) return false;  // it loaded before: not expected
  host::set_muted_channels(song_.get(), muted);
  go_to(ns_to_samples(time, rate));  // finds the play that holds it
  return true;
}

void Playback::unload() {
  song_.reset();
  bytes_.clear();
  facts_ = {};
  rate_ = per_call_ = 0;
  one_play_.clear();
  seekers_.clear();
  started_.clear();
  play_ends_.clear();
  frame_ = drop_ = 0;
  play_ = 1;
}

bool Playback::select(int subsong) {
  if (!song_) {
    if (subsong < 0 || subsong > 255) return false;
    subsong_ = subsong;
    return true;
  }
  if (subsong < 0 || subsong >= subsong_count()) return false;
  const auto index = static_cast<size_t>(subsong);
  // A seeker is started once per load for each subsong and is then reused when that subsong is
  // selected again.
  if (!started_[index]) {
    seekers_[index].start(song_.get(), subsong);
    started_[index] = true;
  }
  subsong_ = subsong;
  // The ends belong to the previous subsong and must go before go_to() counts plays with them.
  play_ends_.clear();
  set_total(all_plays(subsong));
  go_to(0);
  return true;
}

void Playback::set_plays(int plays) {
  plays_ = std::max(plays, 0);
  if (!song_) return;
  set_total(all_plays(subsong_));
  restart_counting();
}

void Playback::set_output_mode(OutputMode mode) {
  mode_ = mode;
  if (song_) restart_counting();
}

int64_t Playback::play_samples(int subsong) const {
  if (!song_ || subsong < 0 || subsong >= subsong_count()) return 0;
  return one_play_[static_cast<size_t>(subsong)].frames * per_call_;
}

int64_t Playback::duration(int subsong) const {
  if (!song_ || subsong < 0 || subsong >= subsong_count()) return -1;
  if (mode_ == OutputMode::looping) return play_samples(subsong);
  if (plays_ == 0) return -1;
  // The stored total serves the selected subsong; another one's is worked out on each call.
  return (subsong == subsong_ ? total_frames_ : all_plays(subsong).frames) * per_call_;
}

int64_t Playback::position() const {
  const int64_t now = sample_now();
  if (mode_ == OutputMode::steady || play_ == 1 || !song_) return now;
  const int64_t end = play_ends_[static_cast<size_t>(play_ - 1)];
  const int64_t length = play_samples(subsong_);
  // With no end to count back from, the position rises from the play's start and stays at the
  // length of one play.
  if (end == kNever) return std::min(now - play_ends_[static_cast<size_t>(play_ - 2)] * per_call_, length);
  // Counts back from the play's end. If the first play takes 1000 frames and the second ends at
  // 1800, the second begins at 1800 - 1000 = 800 frames before its end, so at position 200. A play
  // longer than the first waits at 0.
  return std::max<int64_t>(0, length - (end * per_call_ - now));
}

int64_t Playback::seek(int64_t sample) {
  if (!song_) return 0;
  const int64_t limit = duration(subsong_);
  sample = std::max<int64_t>(sample, 0);
  if (limit >= 0) sample = std::min(sample, limit);
  go_to(sample);
  return position();
}

bool Playback::seek_step(int64_t sample, int64_t most_frames) {
  if (!song_) return true;
  const int64_t limit = duration(subsong_);
  sample = std::max<int64_t>(sample, 0);
  if (limit >= 0) sample = std::min(sample, limit);
  if (!seekers_[static_cast<size_t>(subsong_)].seek_step(song_.get(), sample / per_call_, most_frames)) return false;
  // Set only once the seeker has arrived; until then position() reports the old place.
  frame_ = sample / per_call_;
  drop_ = sample % per_call_;
  restart_counting();
  return true;
}

host::Length Playback::all_plays(int subsong) const {
  const host::Length& one = one_play_[static_cast<size_t>(subsong)];
  if (plays_ == 0) return {.frames = -1, .ends = false};
  if (plays_ == 1 || !one.ends) return one;  // a song that never ends is not played again
  // Up to 72 plays the 20 minutes for each decide; beyond that the day does.
  const int64_t limit = std::min(kLongestOutput, int64_t{plays_} * kLongestFinite);
  return host::song_length(song_.get(), subsong, plays_, limit);
}

// Ends are worked out on demand and kept, counted from the subsong's start. Once one is kNever, so
// are those after it. Two equal ends in a row mean that no further play follows, which
// restart_counting() and render() rely on.
int64_t Playback::play_end(int play) {
  if (play <= 0) return 0;
  while (play_ends_.size() < static_cast<size_t>(play)) {
    const int n = static_cast<int>(play_ends_.size()) + 1;
    const int64_t previous = n > 1 ? play_ends_.back() : 0;
    if (previous == kNever) {
      play_ends_.push_back(kNever);
      continue;
    }
    // A play longer than the limit is taken as one that never ends.
    const host::Length length = host::song_length(song_.get(), subsong_, n, previous + kLongestFinite);
    play_ends_.push_back(length.ends ? length.frames : kNever);
  }
  return play_ends_[static_cast<size_t>(play - 1)];
}

// A frame exactly on an end counts as the earlier play: with ends 1000 and 1800, frame 1000 is in
// play 1 and 1001 in play 2. render() makes the step over the boundary.
void Playback::restart_counting() {
  play_ = 1;
  if (mode_ != OutputMode::looping) return;
  // A stopped song has no next play: its last end stays the bound.
  while (frame_ > play_end(play_) && play_end(play_ + 1) != play_end(play_)) ++play_;
}

void Playback::go_to(int64_t sample) {
  // With 882 samples a call, sample 2000 is frame 2 with 236 samples to drop.
  frame_ = sample / per_call_;
  drop_ = sample % per_call_;
  seekers_[static_cast<size_t>(subsong_)].seek(song_.get(), frame_);
  restart_counting();
}

// The mark holds a sample and a play number, so it fits only the subsong and rate it was taken at.
void Playback::go_back(const Mark& mark) {
  if (!song_) return;
  go_to(mark.sample);
  if (mode_ == OutputMode::looping) play_ = mark.play;  // at a play's end: still that play
}

End Playback::end() const {
  if (!song_) return End::plays_done;
  // Asked first, so a stop by command is reported even when the total is reached too.
  if (host::position(song_.get()).stopped) return End::stopped_by_command;
  if (plays_ > 0 && frame_ >= total_frames_) {
    if (!one_play_[static_cast<size_t>(subsong_)].ends) return End::cut_at_cap;
    return total_ends_ ? End::plays_done : End::day_limit;
  }
  return End::playing;
}

Playback::Block Playback::render(int16_t* out) {
  Block block;
  if (!song_) return block;
  block.position = position();
  if (plays_ > 0 && frame_ >= total_frames_) return block;
  if (plays_ == 0 && host::position(song_.get()).stopped) return block;  // a command stopped it for good
  if (mode_ == OutputMode::looping && frame_ == play_end(play_)) {
    if (play_end(play_ + 1) == play_end(play_)) return block;  // stopped by a command
    ++play_;
    block.looped = true;
    // Taken again because the new play_ moves the position back.
    block.position = position();
  }
  if (drop_ == 0) {
    hvl_quavix_decode_frame(song_.get(), out);
    block.samples = per_call_;
  } else {
    hvl_quavix_decode_frame(song_.get(), scratch_.data());
    // Only the first block after a seek into a call is short: with 882 a call and 236 to drop, it
    // holds 646 samples. Clearing drop_ makes the next one whole.
    block.samples = per_call_ - static_cast<size_t>(drop_);
    std::memcpy(out, scratch_.data() + 2 * drop_, block.samples * 2 * sizeof(int16_t));
    drop_ = 0;
  }
  ++frame_;
  return block;
}

}  // namespace quavix::gst
