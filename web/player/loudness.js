// SPDX-License-Identifier: MIT
//
// What the page shows of a song's loudness (the player node's loudness(): the figures of
// quavix-render --info, in its words and decimals) and the gain it normalises with.

// `value` rounded to `decimals`, as quavix-render prints it: never "-0.00".
export function fixed(value, decimals) {
  const scale = 10 ** decimals;
  const rounded = Math.round(value * scale) / scale;
  return (rounded === 0 ? 0 : rounded).toFixed(decimals);
}

// The gain to play at, in dB: 0 when not normalising or when the song is not measurable, else
// its ReplayGain gain, held where its true peak would pass full scale.
export function normalisingGain(loudness, on) {
  if (!on || !loudness?.measurable) return 0;
  const gain = loudness.replayGainTrackGainDb;
  const headroom = loudness.truePeakDbtp === null ? gain : -loudness.truePeakDbtp;
  return Math.max(-60, Math.min(40, gain, headroom));
}

// One line: "Loudness -10.86 LUFS, range 4.5 LU · true peak -0.08 dBTP · ReplayGain -7.14 dB",
// and the gain played at when normalising.
export function loudnessText(loudness, on) {
  const l = loudness;
  const peak = l.truePeakDbtp === null ? "" : ` · true peak ${fixed(l.truePeakDbtp, 2)} dBTP`;
  if (!l.measurable) return `Loudness not measurable: nothing louder than -70 LUFS for 0.4 s${peak}`;
  return `Loudness ${fixed(l.integratedLufs, 2)} LUFS, range ${fixed(l.loudnessRangeLu, 1)} LU${peak}`
    + ` · ReplayGain ${fixed(l.replayGainTrackGainDb, 2)} dB`
    + (on ? ` · normalised: ${fixed(normalisingGain(l, on), 2)} dB` : "");
}
