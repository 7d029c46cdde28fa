// SPDX-License-Identifier: MIT
//
// The audio thread's half of the player: the WebAssembly player decodes here, inside the
// AudioWorklet, so nothing the page's main thread does can starve the output.
//
// Requests (port), each with an `id` that the answer repeats: { type: "load", bytes, separation,
// subsong, endFrame, loopFrames }, "play", "pause", { type: "seek", frame }, { type: "subsong",
// subsong, endFrame, loopFrames }, { type: "loop", on }, { type: "mute", mask }.
// Answers: { type: "done", id } or { type: "error", id, message }. Besides: { type: "ready" }
// once the module is loaded (or { type: "error", message } if it cannot be), reports
// { type: "state", frame, position, row, playing, levels } and { type: "ended" }.
//
// Output: the song's samples as float, each the int16 sample / 32768, on two channels.
import { createZumbel } from "./zumbel.js";

// State reports per second, about: one every other 50 Hz frame.
const REPORT_EVERY = 2;

class ZumbelPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.zumbel = null;
    this.song = null;
    this.playing = false;
    this.loop = false;
    this.endFrame = Infinity; // first end of the current subsong, in frames
    this.loopFrames = 0; // frames from one end to the next when looping
    this.planes = [new Float32Array(0), new Float32Array(0)];
    this.available = 0; // samples of the last decoded frame not yet output
    this.offset = 0;
    this.stopAfterBuffer = false;
    this.levels = new Uint8Array(16);
    this.sinceReport = 0;
    this.pending = [];
    this.port.onmessage = (e) => this.receive(e.data);
    createZumbel({ wasm: options.processorOptions.wasm }).then(
      (z) => {
        this.zumbel = z;
        this.port.postMessage({ type: "ready" });
        for (const message of this.pending.splice(0)) this.receive(message);
      },
      (e) => this.port.postMessage({ type: "error", message: e.message }),
    );
  }

  receive(m) {
    if (!this.zumbel) {
      this.pending.push(m);
      return;
    }
    try {
      this.handle(m);
      this.port.postMessage({ type: "done", id: m.id });
    } catch (e) {
      this.port.postMessage({ type: "error", id: m.id, message: e.message });
    }
  }

  handle(m) {
    switch (m.type) {
      case "load": {
        this.song?.free();
        this.song = null;
        this.playing = false;
        const song = this.zumbel.parse(new Uint8Array(m.bytes), sampleRate, m.separation);
        if (m.subsong) song.startSubsong(m.subsong);
        this.song = song;
        this.setEnds(m);
        this.planes = [new Float32Array(song.framesPerTick), new Float32Array(song.framesPerTick)];
        this.available = 0;
        this.report();
        break;
      }
      case "play":
        if (this.song) this.playing = true;
        break;
      case "pause":
        this.playing = false;
        this.report();
        break;
      case "seek":
        if (!this.song) break;
        this.song.seekFrames(m.frame);
        this.available = 0;
        this.stopAfterBuffer = false;
        this.report();
        break;
      case "subsong":
        if (!this.song) break;
        this.song.startSubsong(m.subsong);
        this.setEnds(m);
        this.available = 0;
        this.report();
        break;
      case "loop":
        this.loop = Boolean(m.on);
        break;
      case "mute":
        if (this.song) this.song.mutedChannels = m.mask;
        break;
    }
  }

  setEnds(m) {
    this.endFrame = m.endFrame ?? Infinity;
    this.loopFrames = m.loopFrames ?? 0;
    this.stopAfterBuffer = false;
  }

  // Whether a play ends after `frame` decode calls: at the first end, and then every loop
  // later (the song goes on from its restart position), so that turning looping off during a
  // later round stops at that round's end.
  endsAt(frame) {
    if (frame < this.endFrame) return false;
    const loop = this.loopFrames;
    return !(loop > 0 && loop < Infinity) || (frame - this.endFrame) % loop === 0;
  }

  report() {
    const song = this.song;
    if (!song) return;
    const p = song.position();
    song.channelLevels(this.levels);
    this.port.postMessage({
      type: "state",
      frame: song.frame,
      position: p.position,
      row: p.row,
      playing: this.playing,
      levels: this.levels.slice(0, song.channels),
    });
  }

  process(_inputs, outputs) {
    try {
      this.render(outputs[0]);
    } catch (e) {
      // The player cannot go on (its instance has stopped): silence, and say why, once.
      this.playing = false;
      this.song = null;
      this.available = 0;
      this.port.postMessage({ type: "error", message: e.message });
      outputs[0].forEach((channel) => channel.fill(0));
    }
    return true;
  }

  render(out) {
    const left = out[0];
    const right = out[1] ?? out[0];
    const n = left.length;
    let i = 0;
    while (i < n) {
      if (this.available === 0) {
        if (this.stopAfterBuffer) this.finish();
        if (!this.playing || !this.song) break;
        this.song.decodeFrameFloat(this.planes);
        this.available = this.planes[0].length;
        this.offset = 0;
        if (!this.loop && this.endsAt(this.song.frame)) this.stopAfterBuffer = true;
        if (++this.sinceReport >= REPORT_EVERY) {
          this.sinceReport = 0;
          this.report();
        }
      }
      const take = Math.min(n - i, this.available);
      const l = this.planes[0], r = this.planes[1];
      for (let k = 0; k < take; ++k) {
        left[i + k] = l[this.offset + k];
        right[i + k] = r[this.offset + k];
      }
      i += take;
      this.offset += take;
      this.available -= take;
    }
    for (; i < n; ++i) {
      left[i] = 0;
      right[i] = 0;
    }
  }

  // The song has played to its end with looping off: back to its start, paused.
  finish() {
    this.stopAfterBuffer = false;
    this.playing = false;
    this.song.startSubsong(this.song.subsong);
    this.port.postMessage({ type: "ended" });
    this.report();
  }
}

registerProcessor("zumbel-player", ZumbelPlayer);
