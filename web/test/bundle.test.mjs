// SPDX-License-Identifier: MIT
//
// The tarball as a web developer uses it: a small app that imports "zumbel" and "zumbel/worklet"
// is built with esbuild and with Vite (both pinned in web/test's lockfile), served, and run in
// Chromium, where it plays exactly what the package's core decodes, offline and in a real
// AudioContext.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { launch, openPage, waitFor } from "./browser.mjs";
import { serve } from "./server.mjs";
import { demoPath, tarball } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const tools = join(here, "node_modules");
let app;
let browser;

const MAIN = `
import { createZumbel } from "zumbel";
import { createPlayer } from "zumbel/worklet";

window.result = (async () => {
  const bytes = new Uint8Array(await (await fetch("/demo.hvl")).arrayBuffer());
  const z = await createZumbel();
  const song = z.parse(bytes, 48000);
  const per = song.framesPerTick;

  // The player node, offline: what it renders against the core's own decoding.
  const offline = new OfflineAudioContext({ numberOfChannels: 2, length: 50 * per, sampleRate: 48000 });
  const player = await createPlayer(offline);
  player.connect(offline.destination);
  await player.load(bytes);
  await player.play();
  const buffer = await offline.startRendering();
  let mismatches = 0;
  for (let f = 0; f < 50; ++f) {
    const pcm = song.decodeFrame();
    for (let i = 0; i < per; ++i) {
      if (buffer.getChannelData(0)[f * per + i] !== pcm[2 * i] / 32768) ++mismatches;
      if (buffer.getChannelData(1)[f * per + i] !== pcm[2 * i + 1] / 32768) ++mismatches;
    }
  }

  // And in a real AudioContext: it plays on.
  const context = new AudioContext();
  const live = await createPlayer(context);
  live.connect(context.destination);
  const info = await live.load(bytes);
  await live.play();
  const frame = await new Promise((resolve) => live.addEventListener("position", (e) => e.frame > 25 && resolve(e.frame)));
  return { title: song.title, mismatches, duration: info.duration, frame };
})();
`;

before(async () => {
  app = mkdtempSync(join(tmpdir(), "zumbel-app-"));
  writeFileSync(join(app, "package.json"), JSON.stringify({ name: "app", private: true, type: "module" }));
  execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", "--loglevel=error", tarball], { cwd: app });
  writeFileSync(join(app, "main.js"), MAIN);
  writeFileSync(join(app, "index.html"), '<!DOCTYPE html>\n<link rel="icon" href="data:,">\n<script type="module" src="./main.js"></script>\n');
  browser = await launch();
});

after(async () => {
  await browser?.close();
  if (app) rmSync(app, { recursive: true, force: true });
});

async function runs(dist) {
  const server = await serve(dist, { "/demo.hvl": readFileSync(demoPath) });
  try {
    const { page, problems } = await openPage(browser.context, server.url);
    await waitFor(page, () => window.result !== undefined);
    const result = await page.evaluate(() => window.result);
    assert.deepEqual(problems, []);
    assert.equal(result.title, "Lanternfish");
    assert.equal(result.mismatches, 0);
    assert.ok(Math.abs(result.duration - 99.84) < 1e-9);
    assert.ok(result.frame > 25);
    await page.close();
  } finally {
    await server.close();
  }
}

test("esbuild bundles the app for the browser; with zumbel.wasm copied beside the bundle, it plays", async () => {
  const dist = join(app, "dist-esbuild");
  const build = spawnSync(join(tools, ".bin/esbuild"), ["main.js", "--bundle", "--format=esm", "--platform=browser",
    `--outdir=${dist}`, "--log-level=warning"], { cwd: app, encoding: "utf8" });
  assert.equal(build.status, 0, build.stderr);
  assert.doesNotMatch(readFileSync(join(dist, "main.js"), "utf8"), /["']node:/, "nothing of Node in the browser's bundle");
  copyFileSync(join(app, "node_modules/zumbel/zumbel.wasm"), join(dist, "zumbel.wasm"));
  copyFileSync(join(app, "index.html"), join(dist, "index.html"));
  await runs(dist);
});

test("Vite builds the app, the module included, and it plays", async () => {
  const build = spawnSync(process.execPath, [join(tools, "vite/bin/vite.js"), "build", "--logLevel", "warn",
    "--outDir", "dist-vite"], { cwd: app, encoding: "utf8" });
  assert.equal(build.status, 0, build.stdout + build.stderr);
  const assets = readdirSync(join(app, "dist-vite/assets"));
  assert.ok(assets.some((f) => /^zumbel-.*\.wasm$/.test(f)), `Vite emitted the module: ${assets}`);
  await runs(join(app, "dist-vite"));
});
