// SPDX-License-Identifier: MIT
//
// The JavaScript package against the native library: every conformance case and the demo tune
// through decodeFrame(), byte for byte; refusals with the library's own words; and what a player
// needs beyond that (float output, subsongs, lengths, seeking, meters, muting, freeing), each
// checked against the plain decode loop.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { pathToFileURL } from "node:url";
import { before, describe, test } from "node:test";

import {
  asMessage, conformanceCases, conformanceDir, decodeFrames, demoPath, firstDifference, int16le, loadPackage,
  nativeRender, packageDir, prng,
} from "./support.mjs";

let z;
let createZumbel;
const demo = new Uint8Array(readFileSync(demoPath));

before(async () => {
  ({ createZumbel } = await loadPackage());
  z = await createZumbel();
});

describe("conformance set", () => {
  for (const c of conformanceCases()) {
    test(`${c.module} at ${c.rate} Hz, separation ${c.separation}`, () => {
      const bytes = new Uint8Array(readFileSync(join(conformanceDir, c.module)));
      const native = nativeRender(bytes, c.rate, c.separation, c.frames);
      assert.equal(native.ok, c.ok, "the native library agrees with the case");
      if (!c.ok) {
        assert.equal(asMessage(native.stdout), asMessage(c.stdout));
        assert.throws(() => z.parse(bytes, c.rate, c.separation), { message: asMessage(native.stdout) });
        return;
      }
      const song = z.parse(bytes, c.rate, c.separation);
      try {
        assert.equal(song.framesPerTick, c.framesPerTick);
        assert.equal(song.subsongs, c.subsongs);
        assert.equal(song.songEnd, false);
        const per = 2 * song.framesPerTick;
        const pcm = new Int16Array(per * c.frames);
        let endFrame = -1;
        for (let f = 0; f < c.frames; ++f) {
          pcm.set(song.decodeFrame(), per * f);
          if (endFrame < 0 && song.songEnd) endFrame = f;
        }
        assert.equal(endFrame, c.endFrame, "first frame after which songEnd is true");
        const reference = int16le(readFileSync(join(conformanceDir, c.pcm)));
        assert.equal(firstDifference(pcm, reference), -1, "PCM equals the case's reference file");
        assert.equal(firstDifference(pcm, native.pcm), -1, "PCM equals the native library's");
      } finally {
        song.free();
      }
    });
  }
});

describe("demo tune", () => {
  for (const rate of [48000, 44100]) {
    test(`whole song at ${rate} Hz equals the native render`, () => {
      const native = nativeRender(demo, rate, 2, "end");
      const song = z.parse(demo, rate, 2);
      assert.equal(song.title, "Lanternfish");
      assert.equal(song.framesPerTick, native.info.framesPerTick);
      assert.equal(song.lengthFrames(1), native.info.frames, "length without mixing = the decode loop's");
      const pcm = decodeFrames(song, native.info.frames);
      assert.equal(song.songEnd, true);
      assert.equal(firstDifference(pcm, native.pcm), -1);
      song.free();
    });
  }
});

describe("refusals", () => {
  const header = demo.slice();
  header[10] = 65; // rows per track beyond 64
  const cases = [
    ["empty", new Uint8Array(0), 48000],
    ["unknown signature", new TextEncoder().encode("MOD\0\0\0\0\0"), 48000],
    ["counts out of range", header, 48000],
    ["a rate that gives a tick no frame", demo, 49],
    ["rate 0", demo, 0],
    ...[1, 3, 4, 13, 14, 100, 1000, demo.length - 1].map((n) => [`demo cut to ${n} bytes`, demo.slice(0, n), 48000]),
  ];
  for (const [what, bytes, rate] of cases) {
    test(`${what}: the native library's words`, () => {
      const native = nativeRender(bytes, rate, 2, 1);
      if (native.ok) {
        // A cut that still parses must then play as natively.
        const song = z.parse(bytes, rate, 2);
        assert.equal(firstDifference(decodeFrames(song, 1), native.pcm), -1);
        song.free();
        return;
      }
      assert.ok(native.stdout.length > 0);
      assert.throws(() => z.parse(bytes, rate, 2), (e) => e instanceof Error && e.message === asMessage(native.stdout));
    });
  }

  test("the counts come first, then the refusal", () => {
    assert.throws(() => z.parse(header), { message: "13,65,14\nInvalid file." });
  });

  test("larger than 16 MiB: refused as the library refuses it; 16 MiB exactly fits", () => {
    assert.equal(z.largestModule, 16 * 1024 * 1024);
    const big = new Uint8Array(z.largestModule + 1);
    big.set(demo);
    assert.throws(() => z.parse(big), { message: "Invalid file." });
    const song = z.parse(big.subarray(0, z.largestModule));
    assert.equal(song.title, "Lanternfish");
    song.free();
  });

  test("arguments of the wrong kind", () => {
    assert.throws(() => z.parse("THX"), TypeError);
    assert.throws(() => z.parse(demo, 44100.5), RangeError);
    assert.throws(() => z.parse(demo, -1), RangeError);
    assert.throws(() => z.parse(demo, 48000, NaN), RangeError);
    // Any view or buffer is taken; separations outside 0..4 are clamped as the library does.
    const a = z.parse(demo.buffer.slice(demo.byteOffset, demo.byteOffset + demo.length), 8000, 2 ** 40);
    const b = z.parse(new DataView(demo.buffer, demo.byteOffset, demo.length), 8000, 4);
    assert.equal(firstDifference(decodeFrames(a, 30), decodeFrames(b, 30)), -1);
    a.free();
    b.free();
  });
});

// Every prefix of a module and mutated copies: each is refused or plays, exactly as the native
// library does it, and the instance stays sound throughout.
test("damaged files: the same outcome as natively, and the instance lives on", () => {
  const random = prng(14);
  const sources = [demo, new Uint8Array(readFileSync(join(conformanceDir, "normal-9006.ahx")))];
  const inputs = [];
  for (const source of sources) {
    for (let n = 0; n < 260; n += 7) inputs.push(source.slice(0, n));
    for (let k = 0; k < 40; ++k) {
      const m = source.slice();
      const flips = 1 + Math.floor(random() * 8);
      for (let i = 0; i < flips; ++i) m[Math.floor(random() * Math.min(m.length, 400))] = Math.floor(random() * 256);
      inputs.push(m);
    }
  }
  for (const [i, bytes] of inputs.entries()) {
    const native = nativeRender(bytes, 8000, 2, 40);
    let song;
    try {
      song = z.parse(bytes, 8000, 2);
    } catch (e) {
      assert.equal(native.ok, false, `input ${i} is refused only in the package: ${e.message}`);
      assert.equal(e.message, asMessage(native.stdout), `input ${i}`);
      continue;
    }
    assert.equal(native.ok, true, `input ${i} is refused natively`);
    assert.equal(firstDifference(decodeFrames(song, 40), native.pcm), -1, `input ${i}`);
    song.free();
  }
  const song = z.parse(demo);
  assert.equal(song.title, "Lanternfish");
  song.free();
});

describe("song", () => {
  test("facts", () => {
    const song = z.parse(demo, 48000);
    assert.equal(song.format, "HVL");
    assert.equal(song.version, 1);
    assert.equal(song.channels, 10);
    assert.equal(song.positions, 13);
    assert.equal(song.speedMultiplier, 1);
    assert.equal(song.sampleRate, 48000);
    assert.deepEqual(song.instruments.slice(0, 3), ["kick", "snare", "closed hat"]);
    assert.equal(song.instruments.length, 14);
    assert.throws(() => { song.title = "x"; }, TypeError);
    assert.throws(() => { song.songEnd = true; }, TypeError);
    assert.throws(() => { song.framesPerTick = 1; }, TypeError);
    song.free();

    const subsongs = z.parse(readFileSync(join(conformanceDir, "normal-9003.ahx")), 8000, 3);
    assert.equal(subsongs.format, "AHX");
    assert.equal(subsongs.subsongs, 4);
    assert.equal(subsongs.subsongStarts.length, 4);
    assert.equal(subsongs.stereoSeparation, 3);
    subsongs.free();
  });

  test("decodeFrameFloat gives decodeFrame's samples / 32768, into the caller's arrays", () => {
    for (const [bytes, rate] of [[demo, 48000], [readFileSync(join(conformanceDir, "normal-9004.ahx")), 8000]]) {
      const a = z.parse(bytes, rate, 4);
      const b = z.parse(bytes, rate, 4);
      const n = a.framesPerTick;
      const out = [new Float32Array(n + 3), new Float32Array(n + 3)];
      out[0][n] = 7;
      let peak = 0;
      for (let f = 0; f < 600; ++f) {
        assert.equal(a.decodeFrameFloat(out), n);
        const pcm = b.decodeFrame();
        for (let i = 0; i < n; ++i) {
          if (out[0][i] !== pcm[2 * i] / 32768 || out[1][i] !== pcm[2 * i + 1] / 32768) {
            assert.fail(`frame ${f}, sample ${i}: ${out[0][i]}, ${out[1][i]} for ${pcm[2 * i]}, ${pcm[2 * i + 1]}`);
          }
          peak = Math.max(peak, Math.abs(pcm[2 * i]));
        }
      }
      assert.ok(peak > 1000, "the comparison saw sound");
      assert.equal(out[0][n], 7, "nothing written past framesPerTick");
      assert.throws(() => a.decodeFrameFloat([new Float32Array(n - 1), new Float32Array(n)]), TypeError);
      assert.throws(() => a.decodeFrameFloat([new Float64Array(n), new Float32Array(n)]), TypeError);
      a.free();
      b.free();
    }
  });

  test("decodeFrame(out) fills the caller's array with what decodeFrame() returns", () => {
    const a = z.parse(demo, 44100);
    const b = z.parse(demo, 44100);
    const out = new Int16Array(2 * a.framesPerTick + 2);
    out[out.length - 1] = 5;
    for (let f = 0; f < 300; ++f) {
      assert.equal(a.decodeFrame(out), out);
      assert.equal(firstDifference(out.subarray(0, 2 * a.framesPerTick), b.decodeFrame()), -1, `frame ${f}`);
    }
    assert.equal(out[out.length - 1], 5);
    assert.throws(() => a.decodeFrame(new Int16Array(2 * a.framesPerTick - 1)), TypeError);
    assert.throws(() => a.decodeFrame(new Uint16Array(2 * a.framesPerTick)), TypeError);
    a.free();
    b.free();
  });

  test("startSubsong on a played song equals a fresh parse starting it", () => {
    for (const [name, rate] of [["normal-9003.ahx", 8000], ["edgy-9102.hvl", 8000], ["normal-9002.hvl", 8000]]) {
      const bytes = readFileSync(join(conformanceDir, name));
      const played = z.parse(bytes, rate, 2);
      for (const n of [...new Set([0, 1, 2, played.subsongs])]) {
        decodeFrames(played, 97);
        const fresh = z.parse(bytes, rate, 2);
        played.startSubsong(n);
        fresh.startSubsong(n);
        assert.equal(played.subsong, n);
        assert.equal(played.frame, 0);
        assert.equal(firstDifference(decodeFrames(played, 150), decodeFrames(fresh, 150)), -1, `${name} subsong ${n}`);
        fresh.free();
      }
      for (const bad of [-1, played.subsongs + 1, 0.5, "1"]) assert.throws(() => played.startSubsong(bad), RangeError);
      played.free();
    }
  });

  test("lengthFrames: where the decode loop sees the end, and the song plays on undisturbed", () => {
    for (const c of conformanceCases().filter((c) => c.ok)) {
      const bytes = readFileSync(join(conformanceDir, c.module));
      const song = z.parse(bytes, c.rate, c.separation);
      const plain = z.parse(bytes, c.rate, c.separation);
      decodeFrames(song, 20);
      decodeFrames(plain, 20);
      const one = song.lengthFrames(1, c.frames);
      if (c.endFrame >= 0) {
        assert.equal(one, c.endFrame + 1, c.module);
        assert.ok(song.lengthFrames(2, 10 * c.frames) >= one, c.module);
      } else {
        assert.equal(one, Infinity, `${c.module} does not end within ${c.frames} frames`);
      }
      assert.equal(firstDifference(decodeFrames(song, 60), decodeFrames(plain, 60)), -1, c.module);
      song.free();
      plain.free();
    }
    const song = z.parse(demo, 8000);
    assert.equal(song.lengthFrames(2) - song.lengthFrames(1), 4224, "the demo's second round starts at position 2");
    assert.equal(song.lengthFrames(1, 100), Infinity);
    assert.throws(() => song.lengthFrames(0), RangeError);
    song.free();
  });

  test("seekFrames anywhere, forwards and backwards, equals a render from the start", () => {
    const reference = z.parse(demo, 8000);
    const frames = 40100;
    const whole = decodeFrames(reference, frames);
    const per = 2 * reference.framesPerTick;
    const song = z.parse(demo, 8000);
    // 33000 and on: past what 64 states at the first spacing cover, so the spacing grows.
    for (const target of [950, 20, 0, 499, 500, 501, 4991, 4992, 33000, 40000, 730, 1, 39999]) {
      song.seekFrames(target);
      assert.equal(song.frame, target);
      const got = decodeFrames(song, 20);
      const want = whole.subarray(per * target, per * (target + 20));
      assert.equal(firstDifference(got, want), -1, `seek to ${target}`);
    }
    assert.throws(() => song.seekFrames(-1), RangeError);
    assert.throws(() => song.seekFrames(1.5), RangeError);
    reference.free();
    song.free();
  });

  test("seeking within a subsong", () => {
    const bytes = readFileSync(join(conformanceDir, "normal-9003.ahx"));
    const a = z.parse(bytes, 8000, 3);
    const b = z.parse(bytes, 8000, 3);
    a.startSubsong(2);
    b.startSubsong(2);
    const whole = decodeFrames(a, 300);
    b.seekFrames(250);
    assert.equal(firstDifference(decodeFrames(b, 50), whole.subarray(2 * 160 * 250)), -1);
    a.free();
    b.free();
  });

  test("channel levels follow the music; muting silences only the mixer", () => {
    const song = z.parse(demo, 8000);
    const plain = z.parse(demo, 8000);
    decodeFrames(song, 300);
    decodeFrames(plain, 300);
    const levels = song.channelLevels();
    assert.ok(levels instanceof Uint8Array);
    assert.equal(levels.length, 10);
    assert.ok(levels.every((v) => v >= 0 && v <= 64));
    const sounding = levels.findIndex((v) => v > 0);
    assert.ok(sounding >= 0);
    const out = [9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9];
    assert.equal(song.channelLevels(out), out);
    assert.deepEqual(out.slice(0, 10), Array.from(levels));
    assert.equal(out[10], 9);

    song.mutedChannels = 1 << sounding;
    assert.equal(song.mutedChannels, 1 << sounding);
    assert.notEqual(firstDifference(decodeFrames(song, 50), decodeFrames(plain, 50)), -1);
    assert.equal(song.channelLevels()[sounding], 0);

    song.mutedChannels = 0xffff;
    const silent = decodeFrames(song, 50);
    decodeFrames(plain, 50);
    assert.ok(silent.every((s) => s === 0));
    song.mutedChannels = 0;
    assert.equal(firstDifference(decodeFrames(song, 100), decodeFrames(plain, 100)), -1);
    assert.throws(() => { song.mutedChannels = -1; }, RangeError);
    song.free();
    plain.free();
  });

  test("position()", () => {
    const song = z.parse(demo, 8000);
    assert.deepEqual(song.position(), { position: 0, row: 0, speed: 6, ended: false, stopped: false });
    decodeFrames(song, 6 * 64 + 1);
    assert.equal(song.position().position, 1);
    song.free();
  });

  test("free: once freed, every use throws; freeing again does nothing", () => {
    const song = z.parse(demo);
    song.free();
    song.free();
    for (const use of [() => song.decodeFrame(), () => song.title, () => song.songEnd, () => song.framesPerTick,
      () => song.seekFrames(0), () => song.channelLevels(), () => song.startSubsong(0)]) {
      assert.throws(use, { message: "zumbel: the song has been freed" });
    }
  });
});

describe("instance", () => {
  test("memory is bounded: too many songs are refused with the library's words, and freeing recovers", async () => {
    const own = await createZumbel();
    const songs = [];
    assert.throws(() => {
      for (let i = 0; i < 10000; ++i) songs.push(own.parse(demo));
    }, { message: "Out of memory!" });
    assert.ok(songs.length > 50, `${songs.length} songs fit in 32 MiB`);
    for (const s of songs) s.free();
    const again = own.parse(demo);
    assert.equal(firstDifference(decodeFrames(again, 5), decodeFrames(z.parse(demo), 5)), -1);
  });

  test("a rate whose buffers do not fit is refused, not fatal", async () => {
    assert.throws(() => z.parse(demo, 4294967295), { message: "Out of memory!" });
    assert.equal(z.parse(demo, 384000).framesPerTick, 7680);
  });

  test("instances are independent, and the module can be handed over as bytes or compiled", async () => {
    const bytes = readFileSync(join(packageDir, "zumbel.wasm"));
    const fromBytes = await createZumbel({ wasm: bytes });
    const fromModule = await createZumbel({ wasm: await WebAssembly.compile(bytes) });
    assert.equal(fromBytes.abiVersion, 1);
    const a = fromBytes.parse(demo, 8000);
    const b = fromModule.parse(demo, 8000);
    assert.equal(firstDifference(decodeFrames(a, 50), decodeFrames(b, 50)), -1);
    // Where the module is: a path (absolute, or relative to the working directory) or a URL.
    const path = join(packageDir, "zumbel.wasm");
    for (const wasm of [path, relative(process.cwd(), path), pathToFileURL(path), pathToFileURL(path).href]) {
      assert.equal((await createZumbel({ wasm })).parse(demo, 8000).title, "Lanternfish", String(wasm));
    }
    await assert.rejects(createZumbel({ wasm: join(packageDir, "missing.wasm") }), { code: "ENOENT" });
    await assert.rejects(createZumbel({ wasm: 42 }), TypeError);
  });
});
