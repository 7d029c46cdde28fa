// SPDX-License-Identifier: MIT
// Decoding must allocate nothing: a host calls it from a real-time audio thread. This
// executable replaces the global allocation functions with counting ones and renders every
// feature module for a few thousand frames with the counter armed only inside the decode calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "player/interface.h"
#include "tests/robustness/feature_modules.h"

// Sanitizer runtimes own malloc and operator new themselves; the counting hooks are left out
// there and this test runs in the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUAVIX_COUNTING_HOOKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUAVIX_COUNTING_HOOKS 0
#endif
#endif
#ifndef QUAVIX_COUNTING_HOOKS
#define QUAVIX_COUNTING_HOOKS 1
#endif

namespace {

std::atomic<bool> armed{false};
std::atomic<long> allocations{0};

// Counts the allocations made while it lives.
class AllocationCounter {
 public:
  AllocationCounter() {
    allocations = 0;
    armed = true;
  }
  ~AllocationCounter() { armed = false; }
  long count() const { return allocations.load(); }
};

}  // namespace

#if QUAVIX_COUNTING_HOOKS

namespace {
void note_allocation() {
  if (armed.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if defined(__GLIBC__)
// Interpose the C allocator too: the player is free to use malloc directly.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
  note_allocation();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  note_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  note_allocation();
  return __libc_realloc(p, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  note_allocation();
  return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  note_allocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  note_allocation();
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

void* operator new(size_t size) {
  note_allocation();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  note_allocation();
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

#endif  // QUAVIX_COUNTING_HOOKS

namespace {

class DecodeAllocations : public testing::Test {
 protected:
  static void SetUpTestSuite() { hvl_quavix_init(); }
  void SetUp() override {
    if (!QUAVIX_COUNTING_HOOKS) GTEST_SKIP() << "allocation counting is not available under sanitizers";
  }
};

// Without this the main test would pass with hooks that never fire.
TEST_F(DecodeAllocations, CounterSeesMallocAndNew) {
  void* volatile from_malloc = nullptr;
  int* volatile from_new = nullptr;
  long after_malloc = 0, after_new = 0;
  {
    AllocationCounter counter;
    from_malloc = std::malloc(24);
    after_malloc = counter.count();
    from_new = new int(7);
    after_new = counter.count();
  }
  std::free(from_malloc);
  delete from_new;
  EXPECT_GE(after_malloc, 1);
  EXPECT_GT(after_new, after_malloc);
}

TEST_F(DecodeAllocations, LongRenderOfEveryFeatureModuleAllocatesNothing) {
  constexpr int frames = 3000;  // one minute of song time per module
  for (const uint32_t rate : {44100u, 8000u}) {
    for (const auto& module : quavix::robust::feature_modules()) {
      SCOPED_TRACE(module.name + " at " + std::to_string(rate) + " Hz");
      hvl_song* song = hvl_quavix_parse(module.bytes.data(), static_cast<uint32_t>(module.bytes.size()), rate, 2);
      ASSERT_NE(song, nullptr);
      std::vector<int16_t> buffer(2 * hvl_quavix_frames_per_tick(song));
      long counted = 0;
      for (int f = 0; f < frames; ++f) {
        AllocationCounter counter;
        hvl_quavix_decode_frame(song, buffer.data());
        counted += counter.count();
      }
      EXPECT_EQ(counted, 0);
      hvl_quavix_free(song);
    }
  }
}

}  // namespace
