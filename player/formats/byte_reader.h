// SPDX-License-Identifier: MIT
// Bounded big-endian reader over a module image. Every read of a module goes through it.
// A read that would pass the end returns zeros and marks the reader failed; the failure is
// sticky, so a loader can check once after a whole section.
#pragma once

#include <cstddef>
#include <cstdint>

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  size_t size() const { return size_; }
  size_t pos() const { return pos_; }
  bool ok() const { return ok_; }
  bool has(size_t n) const { return pos_ <= size_ && n <= size_ - pos_; }

  void seek(size_t pos) {
    if (pos > size_) fail();
    else pos_ = pos;
  }
  void skip(size_t n) {
    if (!has(n)) fail();
    else pos_ += n;
  }
  uint8_t u8() {
    if (!has(1)) return fail(), 0;
    return data_[pos_++];
  }
  uint16_t u16() {
    if (!has(2)) return fail(), 0;
    const uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  // A view of the next n bytes, or null (and failed) when fewer remain.
  const uint8_t* bytes(size_t n) {
    if (!has(n)) return fail(), nullptr;
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  // A zero-terminated string starting at the current position: copies at most max_chars
  // characters (then a terminating zero) into out and moves past the string's terminator.
  // A string that runs into the end of the image is copied up to the end and leaves the
  // position at the end. Never marks the reader failed.
  void c_string(char* out, size_t max_chars) {
    size_t n = 0;
    while (pos_ < size_ && data_[pos_] != 0) {
      if (n < max_chars) out[n++] = static_cast<char>(data_[pos_]);
      ++pos_;
    }
    out[n] = 0;
    if (pos_ < size_) ++pos_;  // the terminator
  }

 private:
  void fail() {
    ok_ = false;
    pos_ = size_;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};
