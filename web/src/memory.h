// SPDX-License-Identifier: MIT
//
// The module's memory is fixed in size. A C++ allocation that fails there aborts (no exceptions),
// which ends the whole instance; so every call that allocates first checks that what it may take
// fits, and refuses that one call when it does not.
#pragma once

#include <cstddef>

#include "player/interface.h"

namespace zumbel::web {

// Whether a block of `bytes` could be allocated now. One block of the total is a safe test for
// several smaller ones: the allocator carves them from it.
bool room_for(size_t bytes);

// What one host::State of `song` takes on the heap, measured (the state's layout is the
// host's business): the unit every seek's memory check counts in.
size_t state_bytes(const hvl_song* song);

// Room for the allocator's bookkeeping and the small containers around a few states.
inline constexpr size_t kSlackBytes = 8 * 1024;

}  // namespace zumbel::web
