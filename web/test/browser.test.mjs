// SPDX-License-Identifier: MIT
//
// The player page in Debian's Chromium, headless, driven over the DevTools protocol: it loads
// without a console error and plays the demo in a real AudioContext; the demo rendered through
// the page's AudioWorklet into an OfflineAudioContext equals the native render sample for
// sample (float = int16 / 32768); files opened or dropped on it play, and a refused one shows
// the library's message. A screenshot goes to build-web/artifacts/player.png.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import puppeteer from "puppeteer-core";

import { serve } from "./server.mjs";
import { asMessage, buildDir, conformanceDir, demoPath, nativeRender, playerDir } from "./support.mjs";

const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const RATE = 48000;
const artifacts = join(buildDir, "artifacts");

let server;
let browser;
let profile;
let native;

before(async () => {
  native = nativeRender(readFileSync(demoPath), RATE, 2, "end");
  // The native render, as little-endian int16 bytes, for the page to compare with.
  const raw = Buffer.from(native.pcm.buffer, native.pcm.byteOffset, native.pcm.byteLength);
  server = await serve(playerDir, { "/__test/demo.raw": raw });
  profile = mkdtempSync(join(tmpdir(), "zumbel-chromium-"));
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    // The machine has no outside network: nothing may try to reach it.
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
    ],
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

// A page with every console error, page error and failed request recorded.
async function openPage() {
  const page = await browser.newPage();
  const problems = [];
  // Everything the page fetches must come from its own server.
  page.on("request", (r) => {
    if (!r.url().startsWith(server.url) && !r.url().startsWith("data:")) problems.push(`outside request: ${r.url()}`);
  });
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  await page.setViewport({ width: 1000, height: 760 });
  await page.goto(server.url, { waitUntil: "load" });
  return { page, problems };
}

test("the page loads without an error and plays the demo in a real AudioContext", async () => {
  const { page, problems } = await openPage();
  await page.waitForFunction(() => document.body.dataset.state === "playing", { timeout: 30000 });
  // The worklet's reports move on while the context runs.
  await page.waitForFunction(() => Number(document.body.dataset.frame) > 60, { timeout: 30000 });
  const seen = await page.evaluate(() => ({
    title: document.getElementById("title").textContent,
    instruments: [...document.querySelectorAll("#instruments li")].map((li) => li.textContent),
    meters: document.querySelectorAll(".meter").length,
    total: document.getElementById("total").textContent,
    elapsed: document.getElementById("elapsed").textContent,
    bars: [...document.querySelectorAll(".meter .bar")].map((b) => parseFloat(b.style.height) || 0),
  }));
  assert.equal(seen.title, "Lanternfish");
  assert.equal(seen.instruments.length, 14);
  assert.equal(seen.instruments[0], "kick");
  assert.equal(seen.meters, 10);
  assert.equal(seen.total, "1:39");
  assert.ok(seen.bars.some((h) => h > 0), "a meter moves");

  // Pause stops the song where it is; play goes on from there.
  await page.click("#play");
  await page.waitForFunction(() => document.body.dataset.state === "paused");
  const frame = await page.evaluate(() => Number(document.body.dataset.frame));
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(Math.abs((await page.evaluate(() => Number(document.body.dataset.frame))) - frame) <= 4);
  await page.click("#play");
  await page.waitForFunction((f) => Number(document.body.dataset.frame) > f + 10, {}, frame);

  // The seek bar moves the song.
  await page.evaluate(() => {
    const seek = document.getElementById("seek");
    seek.value = "3000";
    seek.dispatchEvent(new Event("input"));
    seek.dispatchEvent(new Event("change"));
  });
  await page.waitForFunction(() => {
    const f = Number(document.body.dataset.frame);
    return f >= 3000 && f < 3400;
  });

  mkdirSync(artifacts, { recursive: true });
  const shot = join(artifacts, "player.png");
  await page.screenshot({ path: shot });
  console.log(`screenshot: ${shot}`);

  assert.deepEqual(problems, []);
  await page.close();
});

test("the demo through the page's AudioWorklet equals the native render, sample for sample", async () => {
  const { page, problems } = await openPage();
  const frames = native.info.frames;
  const result = await page.evaluate(async (frames, rate, extra) => {
    const { Engine } = await import("./engine.js");
    const { createZumbel } = await import("./zumbel.js");
    const wasm = await (await fetch("zumbel.wasm")).arrayBuffer();
    const demo = new Uint8Array(await (await fetch("demo.hvl")).arrayBuffer());
    const reference = new Int16Array(await (await fetch("/__test/demo.raw")).arrayBuffer());
    // The page's own way of finding where the play ends.
    const song = (await createZumbel({ wasm })).parse(demo, rate, 2);
    const endFrame = song.lengthFrames(1);
    const loopFrames = song.lengthFrames(2) - endFrame;
    const per = song.framesPerTick;

    const context = new OfflineAudioContext({ numberOfChannels: 2, length: (frames + extra) * per, sampleRate: rate });
    const engine = await Engine.create(context, wasm);
    let ended = 0;
    engine.onended = () => ++ended;
    await engine.load(demo, { endFrame, loopFrames });
    await engine.play();
    const buffer = await context.startRendering();
    // Let the worklet's last messages arrive.
    await new Promise((r) => setTimeout(r, 200));
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    let mismatches = 0;
    let first = -1;
    let peak = 0;
    for (let i = 0; i < frames * per; ++i) {
      if (left[i] !== reference[2 * i] / 32768 || right[i] !== reference[2 * i + 1] / 32768) {
        if (first < 0) first = i;
        ++mismatches;
      }
      peak = Math.max(peak, Math.abs(left[i]));
    }
    let tail = 0;
    for (let i = frames * per; i < left.length; ++i) tail = Math.max(tail, Math.abs(left[i]), Math.abs(right[i]));
    return {
      mismatches, first, peak, tail, ended, endFrame, compared: frames * per,
      channels: buffer.numberOfChannels, length: buffer.length, referenceLength: reference.length,
    };
  }, frames, RATE, 25);
  console.log(`offline capture: ${JSON.stringify(result)}`);
  assert.equal(result.referenceLength, 2 * frames * 960);
  assert.equal(result.endFrame, frames);
  assert.equal(result.mismatches, 0, `first different frame at output sample ${result.first}`);
  assert.ok(result.peak > 0.1, "the capture holds sound");
  assert.equal(result.tail, 0, "silence after the end, with looping off");
  assert.equal(result.ended, 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test("seeking and subsongs through the worklet are exact", async () => {
  const { page, problems } = await openPage();
  const bytes = readFileSync(join(conformanceDir, "normal-9006.ahx"));
  const result = await page.evaluate(async (moduleBytes, rate) => {
    const { Engine } = await import("./engine.js");
    const { createZumbel } = await import("./zumbel.js");
    const wasm = await (await fetch("zumbel.wasm")).arrayBuffer();
    const bytes = new Uint8Array(moduleBytes);
    const z = await createZumbel({ wasm });
    const reference = z.parse(bytes, rate, 2);
    const per = reference.framesPerTick;
    reference.startSubsong(3);
    for (let f = 0; f < 200; ++f) reference.decodeFrame();
    const want = [];
    for (let f = 0; f < 40; ++f) want.push(...reference.decodeFrame());

    const context = new OfflineAudioContext({ numberOfChannels: 2, length: 40 * per, sampleRate: rate });
    const engine = await Engine.create(context, wasm);
    await engine.load(bytes, { subsong: 1 });
    await engine.subsong(3);
    await engine.seek(200);
    await engine.setLoop(true);
    await engine.play();
    const buffer = await context.startRendering();
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    let mismatches = 0;
    for (let i = 0; i < 40 * per; ++i) {
      if (left[i] !== want[2 * i] / 32768 || right[i] !== want[2 * i + 1] / 32768) ++mismatches;
    }
    return { mismatches, sound: want.some((s) => s !== 0) };
  }, [...bytes], 44100);
  assert.equal(result.mismatches, 0);
  assert.ok(result.sound);
  assert.deepEqual(problems, []);
  await page.close();
});

test("with looping on, the worklet plays on past the end from the restart position", async () => {
  const { page, problems } = await openPage();
  const result = await page.evaluate(async (rate) => {
    const { Engine } = await import("./engine.js");
    const { createZumbel } = await import("./zumbel.js");
    const wasm = await (await fetch("zumbel.wasm")).arrayBuffer();
    const demo = new Uint8Array(await (await fetch("demo.hvl")).arrayBuffer());
    const reference = (await createZumbel({ wasm })).parse(demo, rate, 2);
    const per = reference.framesPerTick;
    const endFrame = reference.lengthFrames(1);
    const loopFrames = reference.lengthFrames(2) - endFrame;
    const from = endFrame - 50;
    const frames = 150;
    const want = new Int16Array(2 * per * frames);
    for (let f = 0; f < from + frames; ++f) {
      const pcm = reference.decodeFrame();
      if (f >= from) want.set(pcm, 2 * per * (f - from));
    }

    const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames * per, sampleRate: rate });
    const engine = await Engine.create(context, wasm);
    let ended = 0;
    engine.onended = () => ++ended;
    await engine.load(demo, { endFrame, loopFrames });
    await engine.setLoop(true);
    await engine.seek(from);
    await engine.play();
    const buffer = await context.startRendering();
    await new Promise((r) => setTimeout(r, 100));
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    let mismatches = 0;
    for (let i = 0; i < frames * per; ++i) {
      if (left[i] !== want[2 * i] / 32768 || right[i] !== want[2 * i + 1] / 32768) ++mismatches;
    }
    let tail = 0;
    for (let i = 100 * per; i < frames * per; ++i) tail = Math.max(tail, Math.abs(left[i]));
    return { mismatches, ended, tail };
  }, RATE);
  assert.equal(result.mismatches, 0);
  assert.equal(result.ended, 0);
  assert.ok(result.tail > 0.01, "sound after the end");
  assert.deepEqual(problems, []);
  await page.close();
});

test("opened and dropped files: a refused one shows the library's message, a good one plays", async () => {
  const { page, problems } = await openPage();
  await page.waitForFunction(() => document.body.dataset.state === "playing", { timeout: 30000 });

  const refusedPath = join(conformanceDir, "edgy-9101.ahx");
  const refusal = nativeRender(readFileSync(refusedPath), RATE, 2, 1);
  assert.equal(refusal.ok, false);
  const input = await page.$("#file");
  await input.uploadFile(refusedPath);
  await page.waitForFunction(() => !document.getElementById("message").hidden);
  const shown = await page.evaluate(() => ({
    message: document.getElementById("message").textContent,
    refused: document.body.dataset.refused,
    title: document.getElementById("title").textContent,
    state: document.body.dataset.state,
  }));
  assert.equal(shown.refused, asMessage(refusal.stdout));
  assert.equal(shown.message, `edgy-9101.ahx: ${asMessage(refusal.stdout)}`);
  assert.equal(shown.title, "Lanternfish", "the song playing stays");
  assert.equal(shown.state, "playing");

  // A good module, dropped on the page: its facts replace the demo's and the message goes.
  const good = readFileSync(join(conformanceDir, "normal-9006.ahx"));
  await page.evaluate((bytes) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], "normal-9006.ahx"));
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  }, [...good]);
  await page.waitForFunction(() => document.getElementById("facts").textContent.includes("normal-9006.ahx"));
  const after = await page.evaluate(() => ({
    message: document.getElementById("message").hidden,
    subsongs: document.querySelectorAll("#subsong option").length,
    meters: document.querySelectorAll(".meter").length,
    facts: document.getElementById("facts").textContent,
  }));
  assert.equal(after.message, true);
  assert.equal(after.subsongs, 5);
  assert.equal(after.meters, 4);
  assert.match(after.facts, /^AHX/);
  assert.deepEqual(problems, []);
  await page.close();
});
