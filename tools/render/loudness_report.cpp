// SPDX-License-Identifier: MIT
#include "tools/render/loudness_report.h"

#include <cmath>
#include <cstdio>

#include "tools/render/module_info.h"

namespace quavix::render {
namespace {

namespace host = zumbel::host;

// Turns the loudness figures of one song into labelled lines, a few words for a subsong, or a JSON
// object. The figures go through fixed_decimals, so all three forms round alike. The text forms
// leave out or replace figures that do not exist, while the JSON keeps every key and writes null.
std::string padded(const char* label, int width) {
  char text[64];
  std::snprintf(text, sizeof text, "%-*s", width, label);
  return text;
}

// What was measured, in words: "one play at 48000 Hz, separation 2".
std::string measured_text(const LoudnessReport& r) {
  // A play that was cut is named by the time really measured: 960000 samples at 48000 Hz give "the
  // first 0:20.00".
  const std::string what =
      r.whole ? std::string("one play")
              : "the first " + format_duration(static_cast<double>(r.figures.samples) / r.figures.rate);
  return what + " at " + std::to_string(r.figures.rate) + " Hz, separation " + std::to_string(r.separation) +
         ", no fade";
}

std::string json_number(double value, int decimals) {
  // JSON cannot write infinity or NaN, so such a value becomes null.
  return std::isfinite(value) ? fixed_decimals(value, decimals) : std::string("null");
}

}  // namespace

std::string fixed_decimals(double value, int decimals, const char* unit) {
  const double scale = std::pow(10.0, decimals);
  // Rounding comes before printing so that the zero test below sees the final value: -0.004 with 2
  // decimals becomes -0.4, then -0, which equals 0 and is replaced by a plain 0.
  double rounded = std::nearbyint(value * scale) / scale;
  if (rounded == 0) rounded = 0;  // no "-0.00"
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", decimals, rounded, unit);
  return text;
}

std::string loudness_text(const LoudnessReport& r, int label_width) {
  const host::Loudness& f = r.figures;
  std::string out = padded("Loudness:", label_width);
  if (!f.measurable) {
    out += "not measurable, nothing louder than -70 LUFS for 0.4 s (" + measured_text(r) + ")\n";
  } else {
    out += fixed_decimals(f.integrated_lufs, 2, " LUFS") + ", range " + fixed_decimals(f.range_lu, 1, " LU") + " (" +
           measured_text(r) + ")\n";
  }
  // Tested apart from `measurable`: a song too quiet or too short to measure can still have a
  // peak, but a sample peak of 0 has no decibel value to show.
  if (f.sample_peak > 0) {
    out += padded("True peak:", label_width) + fixed_decimals(f.true_peak_dbtp, 2, " dBTP") + " (sample peak " +
           fixed_decimals(f.sample_peak_dbfs, 2, " dBFS") + ")\n";
  }
  if (f.measurable) {
    out += padded("ReplayGain:", label_width) + "track gain " + fixed_decimals(f.replaygain_track_gain_db, 2, " dB") +
           ", peak " + fixed_decimals(f.replaygain_track_peak, 6) + " (reference " +
           fixed_decimals(host::kReplayGainReferenceLufs, 0, " LUFS") + ")\n";
  }
  return out;
}

std::string loudness_brief(const LoudnessReport& r) {
  const host::Loudness& f = r.figures;
  if (!f.measurable) return "loudness not measurable";
  return fixed_decimals(f.integrated_lufs, 2, " LUFS") + ", " + fixed_decimals(f.true_peak_dbtp, 2, " dBTP");
}

std::string loudness_json(const LoudnessReport& r) {
  const host::Loudness& f = r.figures;
  // Loudness, range and the ReplayGain gain and peak become null together when the song is not
  // measurable. The two decibel peaks below skip this test and are null only when they are not
  // finite.
  const auto measured = [&](double value, int decimals) { return f.measurable ? json_number(value, decimals) : "null"; };
  return "{\"subsong\": " + std::to_string(r.subsong) + ", \"plays\": 1, \"whole_play\": " + (r.whole ? "true" : "false") +
         ", \"seconds\": " + fixed_decimals(static_cast<double>(f.samples) / f.rate, 3) +
         ", \"rate\": " + std::to_string(f.rate) + ", \"separation\": " + std::to_string(r.separation) + ", \"fade_seconds\": 0" +
         ", \"measurable\": " + (f.measurable ? "true" : "false") +
         ", \"integrated_lufs\": " + measured(f.integrated_lufs, 2) +
         ", \"loudness_range_lu\": " + measured(f.range_lu, 2) +
         ", \"sample_peak_dbfs\": " + json_number(f.sample_peak_dbfs, 2) +
         ", \"true_peak_dbtp\": " + json_number(f.true_peak_dbtp, 2) +
         ", \"replaygain_track_gain_db\": " + measured(f.replaygain_track_gain_db, 2) +
         ", \"replaygain_track_peak\": " + measured(f.replaygain_track_peak, 6) +
         ", \"replaygain_reference_lufs\": " + fixed_decimals(host::kReplayGainReferenceLufs, 0) + "}";
}

}  // namespace quavix::render
