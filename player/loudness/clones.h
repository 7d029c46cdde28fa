// SPDX-License-Identifier: MIT
// The meter's inner loops are compiled twice on x86-64, for the baseline and for AVX2, and each
// meter picks one for the processor it runs on. AVX2 brings three-operand instructions (fewer
// copies between registers), not other arithmetic: no multiply and add is fused in either
// (-ffp-contract=off), so both give the same bits. (Not through target_clones: its resolver
// would be exported from the shared library.)
#pragma once

#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(__EMSCRIPTEN__)
#define ZUMBEL_LOUDNESS_AVX2 1
#define ZUMBEL_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define ZUMBEL_LOUDNESS_AVX2 0
#define ZUMBEL_TARGET_AVX2
#endif

namespace zumbel::loudness {

inline bool has_avx2() {
#if ZUMBEL_LOUDNESS_AVX2
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace zumbel::loudness
