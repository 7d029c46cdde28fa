// SPDX-License-Identifier: MIT
//
// The loudness of a song as --info and --json report it, with what was measured: one play of
// the song or subsong (or the first --max-seconds of one that does not end) at the rate and
// stereo separation asked for, without fade or gain, every channel heard.
#pragma once

#include <optional>
#include <string>

#include "player/loudness.h"

namespace quavix::render {

struct LoudnessReport {
  zumbel::host::Loudness figures;
  int subsong = 0;
  int separation = 0;  // the song's, 0..4 (an HVL module's own)
  bool whole = true;   // false: cut at the safety cap
};

// `value` with `decimals` decimals and `unit` after it, the C locale's way; never "-0.00".
std::string fixed_decimals(double value, int decimals, const char* unit = "");

// The lines --info gives ("Loudness:", "True peak:", "ReplayGain:"), each ending in "\n", with
// labels padded to `label_width`.
std::string loudness_text(const LoudnessReport& report, int label_width);
// The few words a subsong's line gives: "-20.13 LUFS, -3.20 dBTP" or "loudness not measurable".
std::string loudness_brief(const LoudnessReport& report);
// A JSON object: what was measured, and the figures; those that do not exist (the loudness of
// silence, the peak of nothing) are null.
std::string loudness_json(const LoudnessReport& report);

}  // namespace quavix::render
