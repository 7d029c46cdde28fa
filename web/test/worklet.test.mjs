// SPDX-License-Identifier: MIT
//
// zumbel/worklet's player node in Chromium, rendering into OfflineAudioContexts: the demo equals
// the native render sample for sample (float = int16 / 32768), with silence after its end when
// looping is off and the song going on when it is on; seeks and subsongs are exact. And in a
// real AudioContext, a far seek in a 26-minute song is worked out in slices while the old place
// plays on without a gap, then moves exactly to the new place.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { launch, openPage } from "./browser.mjs";
import { serve } from "./server.mjs";
import { conformanceDir, demoPath, nativeRender, packageDir, playerDir, testModule } from "./support.mjs";

const RATE = 48000;

let server;
let browser;
let native;

before(async () => {
  native = nativeRender(readFileSync(demoPath), RATE, 2, "end");
  // The native render, as little-endian int16 bytes, for the page to compare with.
  const raw = Buffer.from(native.pcm.buffer, native.pcm.byteOffset, native.pcm.byteLength);
  server = await serve(playerDir, {
    "/__test/demo.raw": raw,
    "/__test/long.hvl": Buffer.from(testModule("long.hvl")),
    "/__test/normal-9006.ahx": readFileSync(join(conformanceDir, "normal-9006.ahx")),
    "/__test/processor.js": readFileSync(join(packageDir, "processor.js")),
  });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Runs `body` in a page of the player's directory, where the package's files are.
async function inPage(body, ...args) {
  const { page, problems } = await openPage(browser.context, server.url);
  const result = await page.evaluate(body, ...args);
  assert.deepEqual(problems, []);
  await page.close();
  return result;
}

test("the demo through the node equals the native render, sample for sample, and stops at its end", async () => {
  const frames = native.info.frames;
  const result = await inPage(async ([frames, rate, extra]) => {
    const { createPlayer } = await import("./worklet.js");
    const demo = new Uint8Array(await (await fetch("demo.hvl")).arrayBuffer());
    const reference = new Int16Array(await (await fetch("/__test/demo.raw")).arrayBuffer());
    const per = rate / 50;
    const context = new OfflineAudioContext({ numberOfChannels: 2, length: (frames + extra) * per, sampleRate: rate });
    const player = await createPlayer(context);
    player.connect(context.destination);
    let ended = 0;
    player.addEventListener("ended", () => ++ended);
    const song = await player.load(demo);
    await player.play();
    const buffer = await context.startRendering();
    // Let the processor's last messages arrive.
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
    return { mismatches, first, peak, tail, ended, song, referenceLength: reference.length };
  }, [frames, RATE, 25]);
  assert.equal(result.referenceLength, 2 * frames * 960);
  assert.equal(result.song.endFrame, frames);
  assert.equal(result.song.ends, true);
  assert.equal(result.song.title, "Lanternfish");
  assert.equal(result.mismatches, 0, `first different sample at ${result.first}`);
  assert.ok(result.peak > 0.1, "the capture holds sound");
  assert.equal(result.tail, 0, "silence after the end, with looping off");
  assert.equal(result.ended, 1);
});

test("seeks, subsongs and looping through the node are exact", async () => {
  const result = await inPage(async (rate) => {
    const { createPlayer } = await import("./worklet.js");
    const { createZumbel } = await import("./zumbel.js");
    const z = await createZumbel();
    const compare = (buffer, want) => {
      const left = buffer.getChannelData(0);
      const right = buffer.getChannelData(1);
      let mismatches = 0;
      for (let i = 0; i < want.length / 2; ++i) {
        if (left[i] !== want[2 * i] / 32768 || right[i] !== want[2 * i + 1] / 32768) ++mismatches;
      }
      return { mismatches, sound: want.some((s) => s !== 0) };
    };
    const expect = (bytes, subsong, from, frames) => {
      const song = z.parse(bytes, rate, 2);
      song.startSubsong(subsong);
      song.seekFrames(from);
      const want = [];
      for (let f = 0; f < frames; ++f) want.push(...song.decodeFrame());
      song.free();
      return want;
    };

    // A subsong, and a seek in it, before the rendering starts; the processor and the lengths
    // worker loaded from the package's processor.js, as for a page that allows no blob: scripts.
    const module = new Uint8Array(await (await fetch("/__test/normal-9006.ahx")).arrayBuffer());
    let context = new OfflineAudioContext({ numberOfChannels: 2, length: 40 * (rate / 50), sampleRate: rate });
    let player = await createPlayer(context, { processorUrl: "/__test/processor.js" });
    player.connect(context.destination);
    await player.load(module, { subsong: 1 });
    const lengths = await player.startSubsong(3);
    await player.seekFrame(200);
    await player.play();
    const subsong = compare(await context.startRendering(), expect(module, 3, 200, 40));

    // Looping on: from 50 frames before the end on into the song's second round.
    const demo = new Uint8Array(await (await fetch("demo.hvl")).arrayBuffer());
    context = new OfflineAudioContext({ numberOfChannels: 2, length: 150 * (rate / 50), sampleRate: rate });
    player = await createPlayer(context);
    player.connect(context.destination);
    let ended = 0;
    player.addEventListener("ended", () => ++ended);
    const song = await player.load(demo);
    player.loop = true;
    await player.seek(((song.endFrame - 50) * song.framesPerTick) / song.sampleRate);
    await player.play();
    const looped = compare(await context.startRendering(), expect(demo, 0, song.endFrame - 50, 150));
    return { subsong, looped, ended, lengths: [lengths.subsong, lengths.ends, lengths.endFrame > 0] };
  }, 44100);
  assert.deepEqual(result.subsong, { mismatches: 0, sound: true });
  assert.deepEqual(result.lengths, [3, true, true], "measured by the worker from processor.js");
  assert.deepEqual(result.looped, { mismatches: 0, sound: true });
  assert.equal(result.ended, 0);
});

// Records what a node sends out in a real AudioContext: a second worklet node after it posts
// every render quantum it hears.
const RECORDER = `registerProcessor("recorder", class extends AudioWorkletProcessor {
  process(inputs, outputs) {
    const left = inputs[0][0];
    this.port.postMessage(left ? left.slice() : new Float32Array(128));
    return true;
  }
});`;

test("a far seek in a 26-minute song: the old place plays on without a gap, then the new one, exactly", async () => {
  const result = await inPage(async (recorder) => {
    const { createPlayer } = await import("./worklet.js");
    const { createZumbel } = await import("./zumbel.js");
    const bytes = new Uint8Array(await (await fetch("/__test/long.hvl")).arrayBuffer());
    const context = new AudioContext({ sampleRate: 48000 });
    await context.audioWorklet.addModule(URL.createObjectURL(new Blob([recorder], { type: "text/javascript" })));
    const player = await createPlayer(context);
    const tap = new AudioWorkletNode(context, "recorder", { numberOfInputs: 1, numberOfOutputs: 1 });
    player.connect(tap).connect(context.destination);
    const heard = [];
    tap.port.onmessage = (e) => heard.push(e.data);
    await player.load(bytes);
    player.loop = true; // 26 minutes is past the 20 after which songs stop
    await player.play();
    await new Promise((r) => setTimeout(r, 500));
    const target = 77000; // 25:40
    const moved = await player.seekFrame(target);
    await new Promise((r) => setTimeout(r, 300));
    const stats = await player.stats();
    await context.close();

    // What should be heard: the song from its start until the switch, then from the target.
    const z = await createZumbel();
    const song = z.parse(bytes, context.sampleRate);
    const per = song.framesPerTick;
    const stream = (samples) => {
      const out = new Float32Array(Math.ceil(samples / per) * per);
      for (let f = 0; f < out.length / per; ++f) {
        const pcm = song.decodeFrame();
        for (let i = 0; i < per; ++i) out[f * per + i] = pcm[2 * i] / 32768;
      }
      return out;
    };
    const got = new Float32Array(heard.length * 128);
    heard.forEach((block, i) => got.set(block, i * 128));
    const old = stream(got.length);
    song.seekFrames(target);
    const next = stream(got.length);
    // The capture begins with silence before the song starts.
    const start = got.findIndex((x) => x !== 0) - old.findIndex((x) => x !== 0);
    let at = start;
    while (at < got.length && got[at] === old[at - start]) ++at;
    let after = 0;
    while (at + after < got.length && got[at + after] === next[after]) ++after;
    return { start, at, after, length: got.length, moved, stats };
  }, RECORDER);
  const { seekQuanta, mostSeekStep, longestSeekStep } = result.stats;
  console.log(`far seek: the old place played on through ${seekQuanta} render quanta (${(seekQuanta * 128 / 48).toFixed(0)} ms) `
    + `while the seek was worked out, at most ${mostSeekStep} frames of work and ${longestSeekStep} ms in one`);
  assert.equal(result.moved, true);
  assert.ok(result.start >= 0);
  assert.equal((result.at - result.start) % 128, 0, "the switch falls between two render quanta");
  assert.ok(seekQuanta > 4, "the old place played on while the seek was worked out");
  assert.ok(result.at > result.start + seekQuanta * 128, "through the quanta the seek took");
  assert.equal(result.at + result.after, result.length, "from the switch on, the new place exactly, to the end");
  assert.ok(mostSeekStep < 77000 / 4, `the work came in slices (at most ${mostSeekStep} frames)`);
});
