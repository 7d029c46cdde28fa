// SPDX-License-Identifier: MIT
//
// What the player page shows of time (web/player/view.js) and of loudness, with the gain it
// normalises with (web/player/loudness.js), in Node.
import assert from "node:assert/strict";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { test } from "node:test";

import { root } from "./support.mjs";

const { clock, roundView } = await import(pathToFileURL(join(root, "web/player/view.js")).href);
const { fixed, loudnessText, normalisingGain } = await import(pathToFileURL(join(root, "web/player/loudness.js")).href);

test("clock: m:ss, h:mm:ss from an hour, never negative", () => {
  for (const [seconds, shown] of [[0, "0:00"], [59.99, "0:59"], [60, "1:00"], [99.84, "1:39"], [3599, "59:59"],
    [3600, "1:00:00"], [3725, "1:02:05"], [-3, "0:00"], [Infinity, "∞"]]) {
    assert.equal(clock(seconds), shown, String(seconds));
  }
});

test("roundView: the time shown in every round of a looping song, never below zero", () => {
  // Each case: frame, first play, each further play, and what the bar shows.
  const cases = [
    ["first play", 100, 4992, 4224, { shown: 100, total: 4992, base: 0 }],
    ["at the end of the first play", 4992, 4992, 4224, { shown: 768, total: 4992, base: 0 }],
    ["a later round: the first play's tail", 4992 + 4224 + 10, 4992, 4224, { shown: 778, total: 4992, base: 0 }],
    ["no loop measured: held at the end", 6000, 4992, 0, { shown: 4992, total: 4992, base: 0 }],
    // A subsong whose first play (768 frames) is shorter than its loop (3072): a later round
    // has a bar of its own.
    ["subsong, first play", 700, 768, 3072, { shown: 700, total: 768, base: 0 }],
    ["subsong, second round", 1000, 768, 3072, { shown: 232, total: 3072, base: 768 }],
    ["subsong, third round", 768 + 3072 + 5, 768, 3072, { shown: 5, total: 3072, base: 768 + 3072 }],
  ];
  for (const [what, frame, endFrame, loopFrames, view] of cases) {
    assert.deepEqual(roundView(frame, endFrame, loopFrames), view, what);
  }
});

test("loudness: the gain normalised with never takes the true peak past full scale; the line in quavix-render's decimals", () => {
  const song = (lufs, dbtp) => ({
    measurable: lufs !== null, integratedLufs: lufs, loudnessRangeLu: 4.46, truePeakDbtp: dbtp,
    replayGainTrackGainDb: lufs === null ? null : -18 - lufs,
  });
  for (const [what, loudness, on, gain] of [
    ["off", song(-10.86, -0.08), false, 0],
    ["loud: turned down", song(-10.86, -0.08), true, -7.14],
    ["quiet: turned up", song(-24, -10), true, 6],
    ["quiet with a high peak: up to full scale only", song(-24, -2.5), true, 2.5],
    ["not measurable", song(null, -40), true, 0],
    ["silence", song(null, null), true, 0],
  ]) {
    assert.equal(fixed(normalisingGain(loudness, on), 2), fixed(gain, 2), what);
  }
  assert.equal(loudnessText(song(-10.856, -0.0785), true),
    "Loudness -10.86 LUFS, range 4.5 LU · true peak -0.08 dBTP · ReplayGain -7.14 dB · normalised: -7.14 dB");
  assert.equal(loudnessText(song(null, null), false), "Loudness not measurable: nothing louder than -70 LUFS for 0.4 s");
  assert.deepEqual([fixed(-0.001, 2), fixed(4.46, 1), fixed(0.9910022, 6)], ["0.00", "4.5", "0.991002"]);
});
