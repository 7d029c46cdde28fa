// SPDX-License-Identifier: MIT
#include "web/src/memory.h"

#include <malloc.h>

#include <cstdlib>

#include "player/host.h"

namespace zumbel::web {

bool room_for(size_t bytes) {
  // The volatile keeps the compiler from folding the probe away.
  void* volatile p = std::malloc(bytes);
  const bool fits = p != nullptr;
  std::free(p);
  return fits;
}

size_t state_bytes(const hvl_song* song) {
  const size_t before = static_cast<size_t>(mallinfo().uordblks);
  const host::State state = host::save(song);
  return static_cast<size_t>(mallinfo().uordblks) - before;
}

}  // namespace zumbel::web
