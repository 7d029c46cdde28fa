// SPDX-License-Identifier: MIT
// Builder modules that between them use every row command, every E sub-command, every
// performance-list command and every instrument feature, for the long-run, allocation and
// threading tests and as fuzz seeds. They are made from a fixed seed, so every build gets
// the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/module_builder.h"

namespace quavix::robust {

struct NamedModule {
  std::string name;
  std::vector<uint8_t> bytes;
};

// A dense module with random content: every channel plays, and the row commands, the
// E sub-commands and the performance-list commands cycle through all their numbers with
// random parameters. Speed commands keep small values so the song keeps moving.
build::Module random_module(build::Format format, int channels, uint64_t seed);

// The fixed set used by the tests: AHX and HVL, 4 to 16 channels, every speed multiplier.
std::vector<NamedModule> feature_modules();

// 64-bit FNV-1a over a block of samples, chained through `hash`.
uint64_t fnv1a(uint64_t hash, const int16_t* samples, size_t count);
inline constexpr uint64_t fnv_offset = 0xcbf29ce484222325ull;

}  // namespace quavix::robust
