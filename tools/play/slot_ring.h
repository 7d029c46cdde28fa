// SPDX-License-Identifier: MIT
//
// Decoded audio on its way to the sound card: a lock-free single-producer/single-consumer
// ring of slots, each holding up to one decode call of interleaved stereo frames. The
// decoder thread fills slots ahead; the audio callback copies them out and never waits.
//
// Besides the usual FIFO, the producer can replace what it queued ("splice"): a key press
// that changes what is heard (a seek, another file, a mute) discards the queued slots from a
// chosen one on and queues new ones there, so the change is heard at once and nothing the
// listener has already heard is taken back. The consumer announces the slot it may be
// reading ("claim") and the producer announces the first slot it may rewrite ("limit"); both
// are sequentially consistent, so at least one side sees the other and a slot is never
// rewritten while it is being read. Between callbacks the consumer claims nothing, so a
// paused stream can be spliced exactly where it stands.
//
// Frames are counted on one time line ("stream frames"): what the consumer has played, and
// where each slot starts. A splice continues the time line where the new material begins.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace quavix::play {

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

class SlotRing {
 public:
  // Allocates all storage once: `slots` slots of up to `frames_per_slot` stereo frames.
  SlotRing(int slots, int frames_per_slot);

  int slots() const { return static_cast<int>(slots_.size()); }
  int frames_per_slot() const { return frames_per_slot_; }

  // ---- Producer thread ----
  int64_t write_index() const { return write_; }  // the next slot to fill
  bool has_room() const { return write_ - released_.load(std::memory_order_acquire) < slots(); }
  // Storage of the slot at write_index(), valid while has_room().
  int16_t* next_slot_frames() { return slot(write_).frames.data(); }
  // Hands the slot at write_index() (its first `frames` frames, 1..frames_per_slot) over.
  void publish(int frames);
  // Oldest slot the consumer has not finished with.
  int64_t released_index() const { return released_.load(std::memory_order_acquire); }

  // A splice: begin_splice(d) stops the consumer from starting any slot from d on and
  // returns the first slot that may be replaced (d, or later when the consumer is already
  // reading there; never beyond write_index()). splice_at(s) then drops slots s.. so that
  // new ones are published from s; end_splice() lets the consumer go on. Between begin and
  // end the consumer plays only slots below d that it holds, so publish the first new slot
  // before ending the splice.
  int64_t begin_splice(int64_t desired);
  void splice_at(int64_t index);
  void end_splice();

  // ---- Consumer thread (the audio callback) ----
  // Copies up to `frames` frames into `out` and returns how many: fewer when the ring runs
  // dry or the stream reaches `stop_at` (a stream frame: the pause point). Never blocks.
  size_t consume(int16_t* out, size_t frames, int64_t stop_at) {
    return consume_with(out, frames, stop_at, [](int16_t* to, const int16_t* from, size_t samples) {
      std::memcpy(to, from, samples * sizeof(int16_t));
    });
  }
  // The same with the copying done by `copy(to, from, samples)`, which runs while the slot it
  // copies from is claimed: tests put a producer's step there, the moment a race would hit.
  template <typename Copy>
  size_t consume_with(int16_t* out, size_t frames, int64_t stop_at, Copy&& copy);

  // ---- Any thread ----
  // Stream frames the consumer has played so far.
  int64_t played() const { return played_shared_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    std::vector<int16_t> frames;
    int count = 0;
    uint64_t serial = 0;  // tells a replaced slot from the one the consumer left mid-way
  };
  Slot& slot(int64_t index) { return slots_[static_cast<size_t>(index % slots())]; }
  bool acquire(int64_t index);

  std::vector<Slot> slots_;
  int frames_per_slot_;

  // Producer-owned, read by the consumer.
  std::atomic<int64_t> write_shared_{0};
  std::atomic<int64_t> limit_{kNever};
  int64_t write_ = 0;
  uint64_t next_serial_ = 1;

  // Consumer-owned, read by the producer.
  std::atomic<int64_t> released_{0};
  std::atomic<int64_t> claim_{0};  // slots below it may be being read
  std::atomic<int64_t> played_shared_{0};
  int64_t next_ = 0;        // slot being read or next to read
  int offset_ = 0;          // frames of it already played
  uint64_t serial_ = 0;     // its serial when offset_ was recorded
  int64_t played_ = 0;
};

template <typename Copy>
size_t SlotRing::consume_with(int16_t* out, size_t frames, int64_t stop_at, Copy&& copy) {
  size_t done = 0;
  int64_t held = -1;
  while (done < frames && played_ < stop_at) {
    if (held != next_) {
      if (!acquire(next_)) break;
      held = next_;
      const Slot& s = slot(next_);
      // Left mid-way and replaced since: the new slot starts where the old one was left.
      if (offset_ > 0 && s.serial != serial_) offset_ = 0;
      serial_ = s.serial;
    }
    const Slot& s = slot(next_);
    const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(frames - done), stop_at - played_);
    const int n = static_cast<int>(std::min<int64_t>(s.count - offset_, wanted));
    copy(out + 2 * done, s.frames.data() + 2 * static_cast<size_t>(offset_), 2 * static_cast<size_t>(n));
    offset_ += n;
    played_ += n;
    done += static_cast<size_t>(n);
    if (offset_ == s.count) {
      offset_ = 0;
      ++next_;
      released_.store(next_, std::memory_order_release);
    }
  }
  played_shared_.store(played_, std::memory_order_release);
  // Nothing is held between callbacks.
  claim_.store(next_, std::memory_order_seq_cst);
  return done;
}

}  // namespace quavix::play
