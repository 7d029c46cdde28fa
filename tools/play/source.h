// SPDX-License-Identifier: MIT
//
// One entry of the playlist: a module file, the module read from standard input, or the
// built-in demo tune.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quavix::play {

struct Source {
  enum class Kind : uint8_t { file, bytes, demo };
  Kind kind = Kind::demo;
  std::string path;   // a file's path as given (absolute for files handed over from the desktop)
  std::string label;  // how messages and the view name it, safe to print
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // Kind::bytes: the module
  std::string error;  // known before it is opened: it will not play ("not a local file")

  static Source file(std::string path);
  static Source standard_input(std::shared_ptr<const std::vector<uint8_t>> bytes);
  static Source demo();
};

}  // namespace quavix::play
