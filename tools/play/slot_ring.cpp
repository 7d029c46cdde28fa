// SPDX-License-Identifier: MIT
#include "tools/play/slot_ring.h"

#include <algorithm>
#include <cstring>

namespace quavix::play {

// Holds at least two slots whatever is asked for. Each gets two samples per frame up front, so
// publishing and consuming allocate nothing.
SlotRing::SlotRing(int slots, int frames_per_slot) : slots_(static_cast<size_t>(std::max(slots, 2))), frames_per_slot_(frames_per_slot) {
  for (Slot& s : slots_) s.frames.assign(2 * static_cast<size_t>(frames_per_slot), 0);
}

// The count and serial are written before the release store, so a consumer that sees the new index
// also sees the finished slot.
void SlotRing::publish(int frames) {
  Slot& s = slot(write_);
  s.count = frames;
  s.serial = next_serial_++;
  ++write_;
  write_shared_.store(write_, std::memory_order_release);
}

int64_t SlotRing::begin_splice(int64_t desired) {
  limit_.store(desired, std::memory_order_seq_cst);
  const int64_t claimed = claim_.load(std::memory_order_seq_cst);
  // A claim past write_ names a slot the consumer found empty: it read nothing there.
  return std::min(std::max(desired, claimed), write_);
}

void SlotRing::splice_at(int64_t index) {
  // Only the index goes back; serials keep rising, which is how the consumer notices a replaced
  // slot.
  write_ = index;
  write_shared_.store(write_, std::memory_order_release);
}

void SlotRing::end_splice() { limit_.store(kNever, std::memory_order_seq_cst); }

bool SlotRing::acquire(int64_t index) {
  // The claim must be stored before the limit is read, mirroring begin_splice().
  claim_.store(index + 1, std::memory_order_seq_cst);
  if (index >= limit_.load(std::memory_order_seq_cst)) return false;
  return index < write_shared_.load(std::memory_order_acquire);
}

}  // namespace quavix::play
