#!/usr/bin/env node
// SPDX-License-Identifier: MIT
//
// Speed of the WebAssembly package against the native library, measured in one run on the
// dense 16-channel module (dense16.hvl; see web/README.md): CPU seconds for the same number
// of decode calls at 44100 Hz, rounds of the two taken in turn (the native ones in one
// process started once), medians compared. Prints the
// figures and the ratio (WebAssembly speed / native speed) with the target of 0.40 beside it.
// A report, not a test: the machine is shared, so it never fails on the figure.
//
//   node web/test/speed.mjs [--frames N] [--rounds N]
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { decodeFrames, firstDifference, loadPackage, nativeRender, nativeSpeed } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const modulePath = join(here, "dense16.hvl");
const RATE = 44100;
const TARGET = 0.4;

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const frames = option("--frames", 10000); // 200 s of audio a round
const rounds = option("--rounds", 7);

function cpuSeconds() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const { createZumbel } = await loadPackage();
const z = await createZumbel();
const bytes = new Uint8Array(readFileSync(modulePath));

// The figures are only worth reporting for output that is the native library's.
{
  const song = z.parse(bytes, RATE, 2);
  const native = nativeRender(bytes, RATE, 2, 300);
  if (firstDifference(decodeFrames(song, 300), native.pcm) !== -1) throw new Error("WebAssembly output differs from native");
  song.free();
}

// How the package hands the samples over: a new Int16Array per call, the caller's Int16Array,
// or the caller's pair of Float32Arrays.
const ways = {
  fresh: (song) => () => song.decodeFrame()[7],
  into: (song) => {
    const out = new Int16Array(2 * song.framesPerTick);
    return () => song.decodeFrame(out)[7];
  },
  float: (song) => {
    const out = [new Float32Array(song.framesPerTick), new Float32Array(song.framesPerTick)];
    return () => (song.decodeFrameFloat(out), out[0][7]);
  },
};

function wasmRound(way) {
  const song = z.parse(bytes, RATE, 2);
  const decode = ways[way](song);
  let sink = 0;
  const start = cpuSeconds();
  for (let f = 0; f < frames; ++f) sink += decode();
  const seconds = cpuSeconds() - start;
  song.free();
  if (Number.isNaN(sink)) throw new Error("unreachable");
  return seconds;
}

for (const way of Object.keys(ways)) wasmRound(way); // lets the engine compile the hot code fully
const reference = nativeSpeed(modulePath, RATE, frames);
await reference.round(); // the same warm-up for the native side
const native = [];
const wasm = Object.fromEntries(Object.keys(ways).map((way) => [way, []]));
for (let r = 0; r < rounds; ++r) {
  native.push(await reference.round());
  for (const way of Object.keys(ways)) wasm[way].push(wasmRound(way));
}
reference.close();

const audioSeconds = (frames * Math.floor(RATE / 50)) / RATE;
const line = (what, seconds) =>
  `${what.padEnd(34)} ${seconds.toFixed(3)} s CPU  ${(audioSeconds / seconds).toFixed(0).padStart(5)}x realtime`;
const ratio = (way) => median(native) / median(wasm[way]);
console.log(`dense 16-channel HVL module, ${frames} decode calls (${audioSeconds.toFixed(1)} s of audio) at ${RATE} Hz, median of ${rounds} rounds`);
console.log(`Node ${process.version}, ${process.arch}`);
console.log(line("native library (decode_frame)", median(native)));
console.log(line("WebAssembly decodeFrame(out)", median(wasm.into)));
console.log(line("WebAssembly decodeFrameFloat(out)", median(wasm.float)));
console.log(line("WebAssembly decodeFrame() new array", median(wasm.fresh)));
console.log(`speed ratio WebAssembly/native: ${ratio("into").toFixed(2)} decodeFrame(out), ${ratio("float").toFixed(2)} decodeFrameFloat(out), ${ratio("fresh").toFixed(2)} decodeFrame() with a new array a call`);
const slowest = Math.min(...Object.keys(ways).map(ratio));
console.log(`target >= ${TARGET.toFixed(2)}, every way: ${slowest >= TARGET ? "met" : "NOT met"} (slowest ${slowest.toFixed(2)})`);
