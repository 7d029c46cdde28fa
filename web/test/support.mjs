// SPDX-License-Identifier: MIT
//
// What the web tests share: where the build, the native reference and the conformance set are,
// and the native library's render of a module (web/native/zumbel_ref.c) to compare with.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const root = process.env.QUAVIX_ROOT ?? resolve(here, "../..");
export const buildDir = process.env.ZUMBEL_WEB_BUILD ?? join(root, "build-web");
export const refTool = process.env.ZUMBEL_REF ?? join(buildDir, "zumbel-ref");
export const hostRefTool = process.env.ZUMBEL_HOST_REF ?? join(buildDir, "zumbel-host-ref");
export const testModules = process.env.ZUMBEL_TEST_MODULES ?? join(buildDir, "test-modules");
export const conformanceDir = process.env.QUAVIX_CONFORMANCE_DIR ?? resolve(root, "tests/conformance");
export const tarball = process.env.ZUMBEL_TARBALL ?? join(buildDir, "zumbel-1.0.0.tgz");
export const packageDir = join(buildDir, "package");
export const playerDir = join(buildDir, "player");
export const demoPath = join(root, "demo/lanternfish.hvl");

// The package as Node takes it (its "node" entry).
export function loadPackage() {
  return import(join(packageDir, "node.js"));
}

export function testModule(name) {
  return new Uint8Array(readFileSync(join(testModules, name)));
}

// Samples of a raw signed 16-bit little-endian file, whatever the machine's byte order.
export function int16le(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = new Int16Array(bytes.byteLength >> 1);
  for (let i = 0; i < out.length; ++i) out[i] = view.getInt16(2 * i, true);
  return out;
}

// Index of the first sample where a and b differ (or where one ends), -1 when equal.
export function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

// The conformance cases, one object per line of cases.tsv.
export function conformanceCases() {
  const text = readFileSync(join(conformanceDir, "cases.tsv"), "latin1");
  return text.split("\n").filter((l) => l && !l.startsWith("#")).map((line) => {
    const f = line.split("\t");
    return {
      module: f[0], rate: Number(f[1]), separation: Number(f[2]), frames: Number(f[3]),
      stdout: f[4] === "-" ? "" : f[4].replace(/\\(.)/g, (_, c) => (c === "n" ? "\n" : c)),
      ok: f[5] === "ok", framesPerTick: Number(f[6]), subsongs: Number(f[7]), endFrame: Number(f[8]),
      pcm: f[9],
    };
  });
}

// The library's printed lines as the package reports them: joined by "\n", no final newline.
export function asMessage(stdout) {
  return stdout.replace(/\n$/, "");
}

const scratch = mkdtempSync(join(tmpdir(), "zumbel-web-"));
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));
let serial = 0;

/**
 * The native library's render of `bytes`: { ok, stdout, pcm, info } where info has
 * framesPerTick, subsongs, endFrame and frames. `frames` is a count or "end".
 */
export function nativeRender(bytes, rate, separation, frames) {
  const id = ++serial;
  const input = join(scratch, `in-${id}`);
  const output = join(scratch, `out-${id}.raw`);
  writeFileSync(input, bytes);
  const run = spawnSync(refTool, ["render", input, String(rate), String(separation), String(frames), output], {
    encoding: "latin1",
  });
  if (run.status === 2 || run.error) throw new Error(`zumbel-ref failed: ${run.error ?? run.stderr}`);
  rmSync(input);
  if (run.status !== 0) return { ok: false, stdout: run.stdout };
  const pcm = int16le(readFileSync(output));
  rmSync(output);
  return { ok: true, stdout: "", pcm, info: JSON.parse(run.stdout) };
}

/**
 * The native hosts' words for each of `inputs` (byte arrays) at `rate`: "ok" for one that
 * parses, else the refusal as quavix-render and the others word it.
 */
export function hostRefusals(inputs, rate, separation) {
  const files = inputs.map((bytes) => {
    const path = join(scratch, `in-${++serial}`);
    writeFileSync(path, bytes);
    return path;
  });
  const run = spawnSync(hostRefTool, ["refusals", String(rate), String(separation), ...files], { encoding: "utf8" });
  for (const f of files) rmSync(f);
  if (run.status !== 0) throw new Error(`zumbel-host-ref failed: ${run.error ?? run.stderr}`);
  return run.stdout.split("\n").slice(0, inputs.length);
}

/** The title and instrument names of `bytes` as the native hosts show them. */
export function hostTexts(bytes) {
  const path = join(scratch, `in-${++serial}`);
  writeFileSync(path, bytes);
  const run = spawnSync(hostRefTool, ["texts", path], { encoding: "utf8" });
  rmSync(path);
  if (run.status !== 0) throw new Error(`zumbel-host-ref failed: ${run.error ?? run.stderr}`);
  const [title, ...instruments] = run.stdout.replace(/\n$/, "").split("\n");
  return { title, instruments };
}

/**
 * The native library's speed: a process that decodes `frames` calls of the module at `path`
 * for every round asked of it. Returns { round(): Promise<CPU seconds>, close() }.
 */
export function nativeSpeed(path, rate, frames) {
  const child = spawn(refTool, ["speed", path, String(rate), String(frames)], { stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  let text = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    text += chunk;
    let newline;
    while ((newline = text.indexOf("\n")) >= 0) {
      const line = text.slice(0, newline);
      text = text.slice(newline + 1);
      waiting.shift()?.resolve(Number(line.split(" ")[0]));
    }
  });
  child.on("exit", (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`zumbel-ref speed ended (${code})`));
  });
  return {
    round: () => new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write("round\n");
    }),
    close: () => child.stdin.end(),
  };
}

// Decodes `frames` calls through decodeFrame() into one Int16Array.
export function decodeFrames(song, frames) {
  const per = 2 * song.framesPerTick;
  const out = new Int16Array(per * frames);
  for (let f = 0; f < frames; ++f) out.set(song.decodeFrame(), per * f);
  return out;
}

// A small deterministic generator for mutated inputs.
export function prng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
