// SPDX-License-Identifier: MIT
//
// The progress line: what it says, fitted to the terminal's width.
#pragma once

#include <string>

namespace quavix::render {

struct ProgressState {
  std::string name;        // the file being rendered
  int index = 1;           // its number in the run, from 1
  int count = 1;           // outputs in the run
  int position = 1;        // the song's position, from 1
  int positions = 1;
  double done = 0;         // seconds of this output written
  double total = 0;        // seconds this output was asked to hold
  double batch_done = 0;   // the same for the whole run
  double batch_total = 0;
};

// One line of at most `width` - 1 columns (the last column would wrap on some terminals);
// a long file name is shortened from the left.
std::string progress_line(const ProgressState& state, int width);

// "(3/300) NAME WHAT" for work counted by files (--info), fitted the same way.
std::string counted_line(int index, int count, const std::string& name, const std::string& what, int width);

// The width of the terminal on `fd`, or of $COLUMNS, or 80.
int terminal_width(int fd);

}  // namespace quavix::render
