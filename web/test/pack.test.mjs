// SPDX-License-Identifier: MIT
//
// The tarball `npm pack` made, installed into an empty project: it holds what it should, plays
// there exactly as the native library, and its TypeScript declarations check a real use (and
// catch a wrong one).
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { asMessage, conformanceDir, demoPath, firstDifference, int16le, nativeRender, tarball } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const tsc = join(here, "node_modules/typescript/bin/tsc");
let project;

before(() => {
  project = mkdtempSync(join(tmpdir(), "zumbel-scratch-"));
  writeFileSync(join(project, "package.json"), JSON.stringify({ name: "scratch", private: true, type: "module" }));
  // A local tarball without dependencies: nothing to fetch.
  execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", "--loglevel=error", tarball], { cwd: project });
});

after(() => {
  if (project) rmSync(project, { recursive: true, force: true });
});

test("the tarball holds the module, its loader, declarations and README", () => {
  const files = execFileSync("tar", ["tzf", tarball], { encoding: "utf8" }).trim().split("\n").sort();
  assert.deepEqual(files, [
    "package/README.md", "package/package.json", "package/zumbel.d.ts", "package/zumbel.mjs", "package/zumbel.wasm",
  ]);
});

test("installed from the tarball, it plays exactly as the native library and refuses alike", () => {
  writeFileSync(join(project, "use.mjs"), `
import { createZumbel } from "zumbel";
import { readFileSync, writeFileSync } from "node:fs";
const [module, out, refused] = process.argv.slice(2);
const z = await createZumbel();
const song = z.parse(new Uint8Array(readFileSync(module)), 48000, 2);
const frames = [];
for (let i = 0; i < 200; ++i) frames.push(song.decodeFrame());
writeFileSync(out, Buffer.concat(frames.map((f) => Buffer.from(f.buffer, f.byteOffset, f.byteLength))));
let message = null;
try { z.parse(readFileSync(refused)); } catch (e) { message = e.message; }
console.log(JSON.stringify({ title: song.title, subsongs: song.subsongs, framesPerTick: song.framesPerTick, message }));
song.free();
`);
  const out = join(project, "out.raw");
  const refusedPath = join(conformanceDir, "edgy-9103.hvl");
  const run = spawnSync(process.execPath, ["use.mjs", demoPath, out, refusedPath], { cwd: project, encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  const seen = JSON.parse(run.stdout);
  const native = nativeRender(readFileSync(demoPath), 48000, 2, 200);
  const refused = nativeRender(readFileSync(refusedPath), 48000, 2, 1);
  assert.deepEqual(seen, {
    title: "Lanternfish", subsongs: native.info.subsongs, framesPerTick: native.info.framesPerTick,
    message: asMessage(refused.stdout),
  });
  assert.equal(firstDifference(int16le(readFileSync(out)), native.pcm), -1);
});

test("the declarations type a real use and reject a wrong one", () => {
  const options = ["--noEmit", "--strict", "--target", "es2022", "--module", "nodenext", "--moduleResolution", "nodenext"];
  writeFileSync(join(project, "use.mts"), `
import { createZumbel, type Song } from "zumbel";
const z = await createZumbel({ wasm: new Uint8Array(0) });
const song: Song = z.parse(new Uint8Array(16), 44100, 2);
const pcm: Int16Array = song.decodeFrame();
const reused: Int16Array = song.decodeFrame(new Int16Array(1764));
const n: number = song.decodeFrameFloat([new Float32Array(882), new Float32Array(882)]);
const levels: Uint8Array = song.channelLevels();
const mine: number[] = song.channelLevels(new Array<number>(16));
const length: number = song.lengthFrames(2);
song.seekFrames(length > 100 ? 100 : 0);
song.startSubsong(0);
song.mutedChannels = 0b101;
const where: { position: number; row: number } = song.position();
const facts: [string, number, number, boolean, "AHX" | "HVL"] = [song.title, song.subsongs, song.framesPerTick, song.songEnd, song.format];
const names: readonly string[] = song.instruments;
song.free();
export { pcm, reused, n, levels, mine, where, facts, names };
`);
  const good = spawnSync(process.execPath, [tsc, ...options, "use.mts"], { cwd: project, encoding: "utf8" });
  assert.equal(good.status, 0, good.stdout + good.stderr);

  writeFileSync(join(project, "wrong.mts"), `
import { createZumbel } from "zumbel";
const z = await createZumbel();
const song = z.parse(new Uint8Array(16));
song.title = "mine";
const pcm: Float32Array = song.decodeFrame();
export { pcm };
`);
  const wrong = spawnSync(process.execPath, [tsc, ...options, "wrong.mts"], { cwd: project, encoding: "utf8" });
  assert.notEqual(wrong.status, 0);
  assert.match(wrong.stdout, /Cannot assign to 'title' because it is a read-only property/);
  assert.match(wrong.stdout, /Type 'Int16Array.*' is not assignable to type 'Float32Array/);
});
