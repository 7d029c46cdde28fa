// SPDX-License-Identifier: MIT
//
// What the player page shows of time (web/player/view.js), in Node.
import assert from "node:assert/strict";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { test } from "node:test";

import { root } from "./support.mjs";

const { clock, roundView } = await import(pathToFileURL(join(root, "web/player/view.js")).href);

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
