// SPDX-License-Identifier: MIT
//
// The JavaScript package against the native library and hosts: every conformance case and the
// demo tune through decodeFrame(), byte for byte; refusals in the hosts' words with the
// library's own lines beside them, also for damaged files; module texts read as the hosts read
// them. (song.test.mjs has the rest of a song, and the instance.)
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, test } from "node:test";

import {
  asMessage, conformanceCases, conformanceDir, decodeFrames, demoPath, firstDifference, hostRefusals, hostTexts,
  int16le, loadPackage, nativeRender, prng, testModule,
} from "./support.mjs";

let z;
let createZumbel;
let ZumbelError;
const demo = new Uint8Array(readFileSync(demoPath));

before(async () => {
  ({ createZumbel, ZumbelError } = await loadPackage());
  z = await createZumbel();
});

// The package's refusal of `bytes` against the native library's lines and the hosts' words.
function assertRefusedAsNatively(bytes, rate, separation, what) {
  const native = nativeRender(bytes, rate, separation, 1);
  assert.equal(native.ok, false, `${what}: refused natively`);
  const [words] = hostRefusals([bytes], rate, separation);
  assert.throws(() => z.parse(bytes, rate, separation), (e) => {
    assert.ok(e instanceof ZumbelError, what);
    assert.equal(e.message, words, what);
    assert.equal(e.libraryMessage, asMessage(native.stdout), what);
    assert.match(e.code, /^(not-a-module|header-out-of-range|damaged|bad-rate)$/, what);
    return true;
  });
}

describe("conformance set", () => {
  for (const c of conformanceCases()) {
    test(`${c.module} at ${c.rate} Hz, separation ${c.separation}`, () => {
      const bytes = new Uint8Array(readFileSync(join(conformanceDir, c.module)));
      const native = nativeRender(bytes, c.rate, c.separation, c.frames);
      assert.equal(native.ok, c.ok, "the native library agrees with the case");
      if (!c.ok) {
        assert.equal(asMessage(native.stdout), asMessage(c.stdout));
        assertRefusedAsNatively(bytes, c.rate, c.separation, c.module);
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
    test(`${what}: the hosts' words, the library's lines`, () => {
      const native = nativeRender(bytes, rate, 2, 1);
      if (native.ok) {
        // A cut that still parses must then play as natively.
        const song = z.parse(bytes, rate, 2);
        assert.equal(firstDifference(decodeFrames(song, 1), native.pcm), -1);
        song.free();
        return;
      }
      assertRefusedAsNatively(bytes, rate, 2, what);
    });
  }

  test("counts out of range: the counts in words and as numbers", () => {
    assert.throws(() => z.parse(header), {
      code: "header-out-of-range",
      message: "header out of range: 13 positions, 65 rows per track (at most 64), 14 instruments",
      libraryMessage: "13,65,14\nInvalid file.",
      counts: { positions: 13, rowsPerTrack: 65, instruments: 14 },
    });
  });

  test("larger than 16 MiB: refused unread in the hosts' words; 16 MiB exactly fits", () => {
    assert.equal(z.largestModule, 16 * 1024 * 1024);
    const big = new Uint8Array(z.largestModule + 1);
    big.set(demo);
    assert.throws(() => z.parse(big), {
      code: "too-large", message: "too large to be a module (more than 16 MiB)", libraryMessage: "Invalid file.",
    });
    const song = z.parse(big.subarray(0, z.largestModule));
    assert.equal(song.title, "Lanternfish");
    song.free();
  });

  test("arguments of the wrong kind: TypeError or RangeError with code invalid-argument", () => {
    const song = z.parse(demo, 8000);
    const cases = [
      [() => z.parse("THX"), TypeError],
      [() => z.parse(demo, 44100.5), RangeError],
      [() => z.parse(demo, -1), RangeError],
      [() => z.parse(demo, 48000, NaN), RangeError],
      [() => song.decodeFrame(new Float32Array(400)), TypeError],
      [() => song.decodeFrameFloat(null), TypeError],
      [() => song.startSubsong("1"), RangeError],
      [() => song.seekFrames(-1), RangeError],
      [() => song.beginSeek(1.5), RangeError],
      [() => song.lengthFrames(0), RangeError],
      [() => { song.mutedChannels = -1; }, RangeError],
    ];
    for (const [call, kind] of cases) {
      assert.throws(call, (e) => e instanceof kind && e.code === "invalid-argument" && e.message.startsWith("zumbel: "), String(call));
    }
    // Any view or buffer is taken; separations outside 0..4 are clamped as the library does.
    const a = z.parse(demo.buffer.slice(demo.byteOffset, demo.byteOffset + demo.length), 8000, 2 ** 40);
    const b = z.parse(new DataView(demo.buffer, demo.byteOffset, demo.length), 8000, 4);
    assert.equal(firstDifference(decodeFrames(a, 30), decodeFrames(b, 30)), -1);
    for (const s of [a, b, song]) s.free();
  });
});

// Every prefix of a module and mutated copies: each is refused or plays, exactly as the native
// library does it, refused in the hosts' words, and the instance stays sound throughout.
test("damaged files: the same outcome and words as natively, and the instance lives on", () => {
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
  const words = hostRefusals(inputs, 8000, 2);
  for (const [i, bytes] of inputs.entries()) {
    const native = nativeRender(bytes, 8000, 2, 40);
    let song;
    try {
      song = z.parse(bytes, 8000, 2);
    } catch (e) {
      assert.equal(native.ok, false, `input ${i} is refused only in the package: ${e.message}`);
      assert.equal(e.libraryMessage, asMessage(native.stdout), `input ${i}`);
      assert.equal(e.message, words[i], `input ${i}`);
      continue;
    }
    assert.equal(native.ok, true, `input ${i} is refused natively`);
    assert.equal(words[i], "ok", `input ${i}`);
    assert.equal(firstDifference(decodeFrames(song, 40), native.pcm), -1, `input ${i}`);
    song.free();
  }
  const song = z.parse(demo);
  assert.equal(song.title, "Lanternfish");
  song.free();
});

test("module texts read as the hosts read them: UTF-8 kept, else Latin-1, control characters as spaces", () => {
  for (const bytes of [testModule("texts.hvl"), demo, new Uint8Array(readFileSync(join(conformanceDir, "normal-9003.ahx")))]) {
    const song = z.parse(bytes);
    assert.deepEqual({ title: song.title, instruments: [...song.instruments] }, hostTexts(bytes));
    song.free();
  }
  const song = z.parse(testModule("texts.hvl"));
  assert.equal(song.title, "Überfahrt ♪");
  assert.deepEqual(song.instruments.slice(0, 2), ["naïve", "bell ring"]);
  song.free();
});
