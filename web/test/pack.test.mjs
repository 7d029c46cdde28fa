// SPDX-License-Identifier: MIT
//
// The tarball `npm pack` made, installed into an empty project: it holds what it should, plays
// there exactly as the native library from `import` and from `require`, and its TypeScript
// declarations check a real use (and catch a wrong one) in a Node project without the DOM
// library and in a browser project. Packing the source directory, which lacks the built module,
// fails with a reason.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { conformanceDir, demoPath, firstDifference, hostRefusals, int16le, nativeRender, root, tarball } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const tsc = join(here, "node_modules/typescript/bin/tsc");
const typeRoots = join(here, "node_modules/@types");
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

test("the tarball holds the module, the loaders, declarations, README and licence", () => {
  const files = execFileSync("tar", ["tzf", tarball], { encoding: "utf8" }).trim().split("\n").sort();
  assert.deepEqual(files, [
    "package/LICENSE", "package/README.md", "package/errors.js", "package/node.js", "package/package.json",
    "package/processor.js", "package/song.js", "package/worklet.d.ts", "package/worklet.js", "package/zumbel.d.ts",
    "package/zumbel.js", "package/zumbel.wasm",
  ]);
  const manifest = JSON.parse(readFileSync(join(project, "node_modules/zumbel/package.json"), "utf8"));
  assert.equal(manifest.engines.node, "^20.19.0 || >=22.12.0", "the Node versions that can also require() it");
  // The processor carries the core inlined: it loads from a blob: URL, where imports resolve nowhere.
  const processor = readFileSync(join(project, "node_modules/zumbel/processor.js"), "utf8");
  assert.doesNotMatch(processor, /^\s*(import|export)\b/m);
});

test("packing the source directory fails and says why, instead of leaving the module out", () => {
  const run = spawnSync("npm", ["pack", "--dry-run"], { cwd: join(root, "web/package"), encoding: "utf8" });
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /zumbel\.wasm is missing/);
});

test("installed from the tarball, it plays exactly as the native library, from import and from require", () => {
  const use = (load) => `
${load}
const { readFileSync, writeFileSync } = require("node:fs");
const [modulePath, out, refused] = process.argv.slice(2);
(async () => {
  const z = await createZumbel();
  const song = z.parse(new Uint8Array(readFileSync(modulePath)), 48000, 2);
  const frames = [];
  for (let i = 0; i < 200; ++i) frames.push(song.decodeFrame());
  writeFileSync(out, Buffer.concat(frames.map((f) => Buffer.from(f.buffer, f.byteOffset, f.byteLength))));
  let message = null, code = null;
  try { z.parse(readFileSync(refused)); } catch (e) { message = e.message; code = e instanceof ZumbelError && e.code; }
  console.log(JSON.stringify({ title: song.title, subsongs: song.subsongs, framesPerTick: song.framesPerTick, message, code }));
  song.free();
})();
`;
  writeFileSync(join(project, "use.mjs"), use(`import { createZumbel, ZumbelError } from "zumbel";
import { createRequire } from "node:module";
const require = createRequire(import.meta.url);`));
  writeFileSync(join(project, "use.cjs"), use(`const { createZumbel, ZumbelError } = require("zumbel");`));
  const refusedPath = join(conformanceDir, "edgy-9103.hvl");
  const native = nativeRender(readFileSync(demoPath), 48000, 2, 200);
  const [words] = hostRefusals([readFileSync(refusedPath)], 48000, 2);
  for (const script of ["use.mjs", "use.cjs"]) {
    const out = join(project, "out.raw");
    const run = spawnSync(process.execPath, [script, demoPath, out, refusedPath], { cwd: project, encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(JSON.parse(run.stdout), {
      title: "Lanternfish", subsongs: native.info.subsongs, framesPerTick: native.info.framesPerTick,
      message: words, code: "not-a-module",
    }, script);
    assert.equal(firstDifference(int16le(readFileSync(out)), native.pcm), -1, script);
  }
});

// Type-checks the files (name: source) in one run of tsc; its output.
function typecheck(files, options) {
  for (const [name, source] of Object.entries(files)) writeFileSync(join(project, name), source);
  return spawnSync(process.execPath, [tsc, "--noEmit", "--strict", "--target", "es2022", "--module", "nodenext",
    "--moduleResolution", "nodenext", "--skipDefaultLibCheck", ...options, ...Object.keys(files)], { cwd: project, encoding: "utf8" });
}

test("the declarations check in a Node project without the DOM library, and reject a wrong use", () => {
  const result = typecheck({
    "use.mts": `
import { readFile } from "node:fs/promises";
import { compileZumbel, createZumbel, ZumbelError, type Song, type ErrorCode } from "zumbel";
const z = await createZumbel({ wasm: readFile("zumbel.wasm") });
await createZumbel({ wasm: await compileZumbel() });
await createZumbel({ wasm: new URL("file:///zumbel.wasm") });
const song: Song = z.parse(new Uint8Array(16), 44100, 2);
const pcm: Int16Array = song.decodeFrame();
const reused: Int16Array = song.decodeFrame(new Int16Array(1764));
const n: number = song.decodeFrameFloat([new Float32Array(882), new Float32Array(882)]);
const levels: Uint8Array = song.channelLevels();
const mine: number[] = song.channelLevels(new Array<number>(16));
const length: number = song.lengthFrames(2, z.songCapFrames);
song.seekFrames(length > 100 ? 100 : 0);
let left: number = song.beginSeek(5000);
while (left > 0) left = song.seekStep(100);
song.startSubsong(0);
song.mutedChannels = 0b101;
const where: { position: number; row: number } = song.position();
const facts: [string, number, number, boolean, "AHX" | "HVL"] = [song.title, song.subsongs, song.framesPerTick, song.songEnd, song.format];
const names: readonly string[] = song.instruments;
{
  using scoped = z.parse(new Uint8Array(16));
  scoped.decodeFrame();
}
let code: ErrorCode | undefined;
try { z.parse(new Uint8Array(0)); } catch (e) { if (e instanceof ZumbelError) code = e.code; }
song.free();
export { pcm, reused, n, levels, mine, where, facts, names, code };
`,
    "wrong.mts": `
import { createZumbel } from "zumbel";
const z = await createZumbel();
const song = z.parse(new Uint8Array(16));
song.title = "mine";
const pcm: Float32Array = song.decodeFrame();
const code: "no-such-code" = (new Error() as import("zumbel").ZumbelError).code;
export { pcm, code };
`,
  }, ["--lib", "es2022", "--typeRoots", typeRoots, "--types", "node"]);
  const errors = result.stdout.split("\n").filter((line) => /error TS/.test(line));
  assert.deepEqual(errors.filter((line) => !line.startsWith("wrong.mts")), [], result.stdout + result.stderr);
  assert.equal(errors.length, 3, result.stdout);
  assert.match(result.stdout, /Cannot assign to 'title' because it is a read-only property/);
  assert.match(result.stdout, /Type 'Int16Array.*' is not assignable to type 'Float32Array/);
  assert.match(result.stdout, /Type 'ErrorCode' is not assignable to type '"no-such-code"'/);
});

test("the declarations of zumbel/worklet check in a browser project", () => {
  const result = typecheck({ "page.mts": `
import { createPlayer, ZumbelError, type SongInfo } from "zumbel/worklet";
const context = new AudioContext();
const player = await createPlayer(context, { wasm: fetch("/zumbel.wasm") });
player.connect(context.destination);
player.addEventListener("position", (e) => {
  const seconds: number = e.time;
  const levels: Uint8Array = e.levels;
  console.log(seconds, levels, e.seeking ?? "not seeking");
});
player.addEventListener("error", (e) => console.log(e.error.code));
try {
  const song: SongInfo = await player.load(new Uint8Array(16), { subsong: 1 });
  console.log(song.title, song.duration, song.ends);
} catch (e) {
  if (e instanceof ZumbelError && e.code !== "superseded") console.log(e.message);
}
player.loop = true;
await player.play();
const moved: boolean = await player.seek(90);
player.mutedChannels = 1;
await player.startSubsong(0);
export { moved };
` }, ["--lib", "es2022,dom"]);
  assert.equal(result.status, 0, result.stdout + result.stderr);
});
