// SPDX-License-Identifier: MIT
//
// The package's songs and instances beyond plain decoding, each checked against the plain
// decode loop: facts, float output, subsongs, song lengths and their bounds, seeks at once and
// in slices, meters, muting, freeing. Then the instance: bounded memory, a call that does not
// fit refused alone while the rest plays on, and no call reaching a module after it trapped.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { pathToFileURL } from "node:url";
import { before, describe, test } from "node:test";

import { conformanceCases, conformanceDir, decodeFrames, demoPath, firstDifference, loadPackage, packageDir, testModule } from "./support.mjs";

let z;
let createZumbel;
const demo = new Uint8Array(readFileSync(demoPath));

before(async () => {
  ({ createZumbel } = await loadPackage());
  z = await createZumbel();
});

describe("song", () => {
  test("facts", () => {
    const song = z.parse(demo, 48000);
    assert.equal(song.format, "HVL");
    assert.equal(song.version, 1);
    assert.equal(song.channels, 10);
    assert.equal(song.positions, 13);
    assert.equal(song.restartPosition, 2);
    assert.equal(song.rowsPerTrack, 64);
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
    song.free();
  });

  test("lengthFrames is bounded: the hosts' 20-minute cap by default, 3 hours at most, no endless limit", () => {
    assert.equal(z.songCapFrames, 60000);
    const long = z.parse(testModule("long.hvl"), 8000);
    assert.equal(long.lengthFrames(), Infinity, "26 minutes: beyond the hosts' cap");
    assert.equal(long.lengthFrames(1, 3 * 3600 * 50), 77952);
    const endless = z.parse(testModule("endless.hvl"), 8000);
    assert.equal(endless.lengthFrames(1, 3 * 3600 * 50), Infinity, "3.6 hours: beyond the most measured");
    for (const limit of [Infinity, NaN, -1, 3 * 3600 * 50 + 1, "100"]) {
      assert.throws(() => endless.lengthFrames(1, limit), { name: "RangeError", code: "invalid-argument" }, String(limit));
    }
    long.free();
    endless.free();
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
    reference.free();
    song.free();
  });

  test("seeks in slices: the song plays on until the work is done, then is exactly at the target", () => {
    const reference = z.parse(demo, 8000);
    const per = 2 * reference.framesPerTick;
    const whole = decodeFrames(reference, 12100);
    reference.free();
    const at = (frame, n = 20) => whole.subarray(per * frame, per * (frame + n));
    const song = z.parse(demo, 8000);
    const played = (frame) => firstDifference(decodeFrames(song, 20), at(frame)) === -1;
    // Each case: where the song is, the target, and the most work it may take (from the song's
    // own place, a state kept by an earlier seek, or the start).
    const cases = [
      ["ahead of the song: from the song's place", 100, 3000, 2900],
      ["behind it: from the start", 3000, 1200, 1200],
      ["far ahead", 20, 12000, 11980],
      ["behind, past states kept by a seek", 200, 5100, 100],
    ];
    for (const [what, from, target, most] of cases) {
      if (what.startsWith("behind, past")) song.seekFrames(5000);
      song.seekFrames(from);
      let left = song.beginSeek(target);
      assert.ok(left > 0 && left <= most, `${what}: ${left} frames of work`);
      assert.equal(song.seekTarget, target);
      let frame = from;
      while (left > 0) {
        assert.ok(played(frame), `${what}: the song plays on at ${frame} while the seek is worked out`);
        frame += 20;
        left = song.seekStep(97);
      }
      assert.equal(song.seekTarget, -1);
      assert.equal(song.frame, target);
      assert.ok(played(target), `${what}: at the target`);
    }

    // A seek replaced by a later one, carried on from where the first one's work got to.
    song.seekFrames(0);
    song.beginSeek(8000);
    song.seekStep(4000);
    assert.ok(song.beginSeek(9000) <= 5000, "the work done for the first seek is not redone");
    while (song.seekStep(1000) > 0);
    assert.ok(played(9000));
    // Dropped by cancelSeek(), seekFrames() and startSubsong(): the song is where they put it.
    song.beginSeek(10000);
    song.cancelSeek();
    assert.equal(song.seekTarget, -1);
    assert.ok(played(9020));
    song.beginSeek(10000);
    song.seekFrames(700);
    assert.equal(song.seekStep(100), 0);
    assert.ok(played(700));
    song.beginSeek(10000);
    song.startSubsong(0);
    assert.equal(song.seekTarget, -1);
    assert.ok(played(0));
    // Already there: nothing to do.
    assert.equal(song.beginSeek(20), 0);
    assert.ok(played(20));
    song.free();
  });

  test("seeking within a subsong, at once and in slices", () => {
    const bytes = readFileSync(join(conformanceDir, "normal-9003.ahx"));
    const a = z.parse(bytes, 8000, 3);
    const b = z.parse(bytes, 8000, 3);
    a.startSubsong(2);
    b.startSubsong(2);
    const whole = decodeFrames(a, 300);
    b.seekFrames(250);
    assert.equal(firstDifference(decodeFrames(b, 50), whole.subarray(2 * 160 * 250)), -1);
    b.startSubsong(2);
    let left = b.beginSeek(260);
    while (left > 0) left = b.seekStep(7);
    assert.equal(firstDifference(decodeFrames(b, 40), whole.subarray(2 * 160 * 260)), -1);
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

  test("free and Symbol.dispose: once freed, every use throws code freed; freeing again does nothing", () => {
    for (const release of [(s) => s.free(), (s) => s[Symbol.dispose]()]) {
      const song = z.parse(demo);
      release(song);
      song.free();
      for (const use of [() => song.decodeFrame(), () => song.title, () => song.songEnd, () => song.framesPerTick,
        () => song.seekFrames(0), () => song.beginSeek(0), () => song.channelLevels(), () => song.startSubsong(0)]) {
        assert.throws(use, { name: "ZumbelError", code: "freed", message: "zumbel: the song has been freed" });
      }
    }
  });
});

// A module made by hand: it exports memory and two functions; zw_abi_version traps on its first
// call only, and answers 1 after. So only the package's guard can keep a later call from
// reaching a module that has trapped, half-way through whatever it was doing.
function trapsOnFirstCall() {
  const bytes = (...xs) => xs.flat();
  const name = (s) => [s.length, ...new TextEncoder().encode(s)];
  const section = (id, content) => [id, content.length, ...content];
  const abiVersion = [0, 0x23, 0, 0x41, 1, 0x24, 0, 0x45, 0x04, 0x40, 0x00, 0x0b, 0x41, 1, 0x0b]; // trap if !called++
  const largest = [0, 0x41, 0x80, 0x80, 0x80, 0x08, 0x0b]; // 16 MiB
  return new Uint8Array(bytes(
    [0x00, 0x61, 0x73, 0x6d, 1, 0, 0, 0],
    section(1, [1, 0x60, 0, 1, 0x7f]), // type 0: () -> i32
    section(3, [2, 0, 0]),
    section(5, [1, 0, 1]), // one page
    section(6, [1, 0x7f, 1, 0x41, 0, 0x0b]), // called: mutable i32 = 0
    section(7, bytes([3], name("memory"), [2, 0], name("zw_abi_version"), [0, 0], name("zw_largest_module"), [0, 1])),
    section(10, bytes([2], [abiVersion.length], abiVersion, [largest.length], largest)),
  ));
}

describe("instance", () => {
  test("after an internal error every call throws code stopped, and none reaches the module again", async () => {
    const broken = await createZumbel({ wasm: trapsOnFirstCall() });
    const stopped = { name: "ZumbelError", code: "stopped", message: /^zumbel: the player stopped after an internal error/ };
    assert.throws(() => broken.abiVersion, stopped);
    assert.throws(() => broken.abiVersion, stopped, "the module would answer 1 now");
    assert.throws(() => broken.largestModule, stopped);
    assert.throws(() => broken.parse(demo), stopped);
  });

  test("memory is bounded: a call that does not fit is refused alone, the rest works on, freeing recovers", async () => {
    const own = await createZumbel();
    const songs = [];
    assert.throws(() => {
      for (let i = 0; i < 10000; ++i) songs.push(own.parse(demo, 8000));
    }, { code: "out-of-memory", message: "out of memory", libraryMessage: "Out of memory!" });
    assert.ok(songs.length > 50, `${songs.length} songs fit in 32 MiB`);
    // What is left filled up with seek states, one at a time (a state is kept every 500 frames,
    // up to 64 of them).
    assert.throws(() => {
      for (const s of songs) for (let frame = 500; frame < 64 * 500; frame += 500) s.seekFrames(frame);
    }, { code: "out-of-memory" });
    const song = songs[0];
    const expect = z.parse(demo, 8000);
    song.seekFrames(0);
    for (const call of [() => song.seekFrames(40000), () => song.beginSeek(40000), () => song.lengthFrames(1),
      () => song.startSubsong(0), () => own.parse(demo, 8000)]) {
      assert.throws(call, { name: "ZumbelError", code: "out-of-memory" }, String(call));
    }
    // Each refused call left its song as it was; every song plays on.
    assert.equal(song.frame, 0);
    assert.equal(firstDifference(decodeFrames(song, 50), decodeFrames(expect, 50)), -1);
    assert.equal(songs[7].title, "Lanternfish");
    decodeFrames(songs[songs.length - 1], 5);
    for (const s of songs.splice(1)) s.free();
    song.seekFrames(4000);
    expect.seekFrames(4000);
    assert.equal(firstDifference(decodeFrames(song, 20), decodeFrames(expect, 20)), -1);
    song.free();
    expect.free();
  });

  test("a rate whose buffers do not fit is refused, not fatal", () => {
    assert.throws(() => z.parse(demo, 4294967295), { code: "out-of-memory" });
    const song = z.parse(demo, 384000);
    assert.equal(song.framesPerTick, 7680);
    song.free();
  });

  test("instances are independent, and the module can be handed over in every form", async () => {
    const bytes = readFileSync(join(packageDir, "zumbel.wasm"));
    const module = await WebAssembly.compile(bytes);
    const response = () => new Response(bytes, { headers: { "content-type": "application/wasm" } });
    const path = join(packageDir, "zumbel.wasm");
    const forms = [bytes, module, response(), Promise.resolve(response()), new Response(bytes), path,
      relative(process.cwd(), path), pathToFileURL(path), pathToFileURL(path).href];
    const expect = decodeFrames(z.parse(demo, 8000), 50);
    for (const wasm of forms) {
      const own = await createZumbel({ wasm });
      assert.equal(own.abiVersion, 1);
      assert.equal(firstDifference(decodeFrames(own.parse(demo, 8000), 50), expect), -1, String(wasm));
    }
    await assert.rejects(createZumbel({ wasm: join(packageDir, "missing.wasm") }), { code: "ENOENT" });
    await assert.rejects(createZumbel({ wasm: new Response("", { status: 404 }) }), { code: "cannot-load" });
    await assert.rejects(createZumbel({ wasm: 42 }), TypeError);
  });
});
