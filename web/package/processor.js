// SPDX-License-Identifier: MIT
//
// The player's other threads, for zumbel/worklet (worklet.js): the audio worklet processor that
// decodes the sound, and the worker that measures song lengths (work of up to tenths of a
// second, which would starve the audio thread and stall the page's). One file for both, so a
// page with a strict content policy allows one: the build inlines the package's core into it.
//
// Processor requests (port), each with an `id` its answer repeats: { type: "load", bytes,
// separation, subsong, serial }, "play", "pause", { type: "seek", frame }, { type: "subsong",
// subsong }, { type: "ends", serial, subsong, endFrame, loopFrames } (the lengths, from the
// worker), { type: "loop", on }, { type: "mute", mask }, "stats". Answers: { type: "done", id,
// ... } (a seek: once the song has moved, or with `superseded` when a later request replaced
// it) or { type: "error", id, message, code }. Besides: { type: "ready" } once the module is
// instantiated, { type: "state", ... } reports, { type: "ended" }, and { type: "error", message,
// code } for a failure no request waits for.
//
// Output: the song's samples as float, each the int16 sample / 32768, on two channels.
import { createZumbel } from "./zumbel.js";

// Position reports: one every other 50 Hz frame.
const REPORT_EVERY = 2;

// Work of a seek per render quantum, in frames replayed, such that it takes about a third of
// the quantum's real time, so the audio thread never starves. Date.now() is the only clock
// here (whole milliseconds): the rate is averaged over the steps, with a millisecond of doubt
// added, and the work at most doubles from one step to the next.
class SeekPacer {
  constructor(quantumMs) {
    this.budgetMs = quantumMs / 3;
    this.allowance = 8;
    this.frames = 0;
    this.ms = 0;
  }

  record(frames, ms) {
    this.frames += frames;
    this.ms += ms;
    if (this.ms > 256) {
      this.frames /= 2;
      this.ms /= 2;
    }
    const fits = Math.floor((this.frames / (this.ms + 1)) * this.budgetMs);
    this.allowance = Math.max(1, Math.min(2 * this.allowance, fits));
  }
}

const info = (song) => ({
  title: song.title, format: song.format, version: song.version, channels: song.channels,
  positions: song.positions, restartPosition: song.restartPosition, rowsPerTrack: song.rowsPerTrack,
  speedMultiplier: song.speedMultiplier, stereoSeparation: song.stereoSeparation, subsongs: song.subsongs,
  subsongStarts: [...song.subsongStarts], instruments: [...song.instruments], framesPerTick: song.framesPerTick,
  sampleRate: song.sampleRate,
});

function errorMessage(e, id) {
  return { type: "error", id, message: e.message, code: e.code, libraryMessage: e.libraryMessage };
}

// ---------------------------------------------------------------------------------------------
// The audio thread.

function processor() {
  return class ZumbelProcessor extends AudioWorkletProcessor {
    constructor(options) {
      super();
      this.zumbel = null;
      this.song = null;
      this.serial = 0; // of the song loaded, for the lengths measured elsewhere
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
      this.seekId = 0; // the request waiting for the seek in progress
      this.seekLeft = 0; // its work left, in frames
      this.pacer = new SeekPacer((128 / sampleRate) * 1000);
      this.mostSeekStep = 0; // the most seek work done in one step, and its time, for tests
      this.longestSeekStep = 0;
      this.seekBegan = 0; // the sample frame a seek waiting began at, and render quanta the last one took
      this.seekQuanta = 0;
      // An OfflineAudioContext has no deadline: seeks are done whole there.
      this.offline = Boolean(options.processorOptions.offline);
      this.pending = [];
      this.port.onmessage = (e) => this.receive(e.data);
      createZumbel({ wasm: options.processorOptions.wasm }).then(
        (z) => {
          this.zumbel = z;
          this.port.postMessage({ type: "ready" });
          for (const message of this.pending.splice(0)) this.receive(message);
        },
        (e) => this.port.postMessage(errorMessage(e, 0)),
      );
    }

    receive(m) {
      if (!this.zumbel) {
        this.pending.push(m);
        return;
      }
      try {
        const answer = this.handle(m);
        if (answer !== null) this.port.postMessage({ type: "done", id: m.id, ...answer });
      } catch (e) {
        this.port.postMessage(errorMessage(e, m.id));
      }
    }

    // Carries out a request; its answer, or null when it comes later (a seek in progress).
    handle(m) {
      switch (m.type) {
        case "load": {
          // A refused module leaves the song before playing.
          const song = this.zumbel.parse(new Uint8Array(m.bytes), sampleRate, m.separation);
          try {
            if (m.subsong) song.startSubsong(m.subsong);
          } catch (e) {
            song.free();
            throw e;
          }
          this.supersedeSeek();
          this.song?.free();
          this.song = song;
          this.playing = false;
          this.serial = m.serial;
          this.setEnds(Infinity, 0);
          this.planes = [new Float32Array(song.framesPerTick), new Float32Array(song.framesPerTick)];
          this.available = 0;
          this.report();
          return { info: info(song), subsong: song.subsong };
        }
        case "play":
          if (this.song) this.playing = true;
          this.report();
          return {};
        case "pause":
          this.playing = false;
          this.report();
          return {};
        case "seek":
          return this.seek(m);
        case "subsong":
          if (!this.song) return {};
          this.supersedeSeek();
          this.song.startSubsong(m.subsong);
          this.setEnds(Infinity, 0);
          this.available = 0;
          this.report();
          return {};
        case "ends":
          if (this.song && m.serial === this.serial && m.subsong === this.song.subsong) this.setEnds(m.endFrame, m.loopFrames);
          return {};
        case "loop":
          this.loop = Boolean(m.on);
          return {};
        case "mute":
          if (this.song) this.song.mutedChannels = m.mask;
          return {};
        case "stats":
          return {
            mostSeekStep: this.mostSeekStep, longestSeekStep: this.longestSeekStep, seekQuanta: this.seekQuanta,
            allowance: this.pacer.allowance,
          };
      }
      return {};
    }

    // Begins a seek; a short one is done at once, a longer one in the render quanta to come while
    // the song plays on (process), and answered when the song has moved.
    seek(m) {
      if (!this.song) return {};
      this.supersedeSeek();
      if (this.offline) {
        this.song.seekFrames(m.frame);
        this.moved();
        return { frame: this.song.frame };
      }
      this.seekLeft = this.song.beginSeek(m.frame);
      if (this.seekLeft > 0 && this.seekLeft <= this.pacer.allowance) this.seekStep();
      if (this.seekLeft === 0) {
        this.seekQuanta = 0;
        this.moved();
        return { frame: this.song.frame };
      }
      this.seekId = m.id;
      this.seekBegan = currentFrame;
      this.report();
      return null;
    }

    // A seek waiting for its answer is replaced: it is answered as done, and not moved to.
    supersedeSeek() {
      if (this.seekId) this.port.postMessage({ type: "done", id: this.seekId, superseded: true });
      this.seekId = 0;
    }

    // One step of the seek in progress, timed for the pacer.
    seekStep() {
      const work = Math.min(this.pacer.allowance, this.seekLeft);
      const start = Date.now();
      this.seekLeft = this.song.seekStep(work);
      const ms = Date.now() - start;
      this.pacer.record(work, ms);
      this.mostSeekStep = Math.max(this.mostSeekStep, work);
      this.longestSeekStep = Math.max(this.longestSeekStep, ms);
    }

    // A quantum's share of the seek in progress; the answer once the song has moved. Running
    // out of memory for it drops the seek, and the song plays on.
    advanceSeek() {
      try {
        this.seekStep();
      } catch (e) {
        if (e.code !== "out-of-memory") throw e;
        this.song.cancelSeek();
        this.port.postMessage(errorMessage(e, this.seekId));
        this.seekId = 0;
        return;
      }
      if (this.seekLeft > 0) return;
      const id = this.seekId;
      this.seekId = 0;
      this.seekQuanta = (currentFrame - this.seekBegan) / 128 + 1;
      this.moved();
      this.port.postMessage({ type: "done", id, frame: this.song.frame });
    }

    moved() {
      this.available = 0;
      this.stopAfterBuffer = false;
      this.report();
    }

    setEnds(endFrame, loopFrames) {
      this.endFrame = endFrame;
      this.loopFrames = loopFrames;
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
        type: "state", frame: song.frame, position: p.position, row: p.row, playing: this.playing,
        seeking: song.seekTarget, levels: this.levels.slice(0, song.channels),
      });
    }

    process(_inputs, outputs) {
      try {
        if (this.song && this.song.seekTarget >= 0) this.advanceSeek();
        this.render(outputs[0]);
      } catch (e) {
        // The player cannot go on (its instance has stopped): silence, and say why, once.
        this.playing = false;
        this.song = null;
        this.available = 0;
        this.port.postMessage(errorMessage(e, this.seekId || undefined));
        this.seekId = 0;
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
          // A seek in progress goes on playing past the end: it is where the listener goes next.
          if (!this.loop && this.song.seekTarget < 0 && this.endsAt(this.song.frame)) this.stopAfterBuffer = true;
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
  };
}

// ---------------------------------------------------------------------------------------------
// The lengths worker: { type: "init", wasm } first, then { id, bytes, rate, separation, subsong }
// (the bytes only for a new song) answered by { id, endFrame, ends, loopFrames } (frames; a song
// that has not ended within the 20-minute cap ends there, `ends` false) or { id, message, code }.

function measurer(scope) {
  let zumbel = null;
  let song = null; // the song last sent, for its other subsongs
  scope.onmessage = async ({ data: m }) => {
    try {
      if (m.type === "init") {
        zumbel = await createZumbel({ wasm: m.wasm });
        return;
      }
      if (m.bytes) {
        const parsed = zumbel.parse(new Uint8Array(m.bytes), m.rate, m.separation);
        song?.free();
        song = parsed;
      }
      song.startSubsong(m.subsong);
      const one = song.lengthFrames(1);
      if (one === Infinity) {
        scope.postMessage({ id: m.id, endFrame: zumbel.songCapFrames, ends: false, loopFrames: 0 });
        return;
      }
      const two = song.lengthFrames(2);
      scope.postMessage({ id: m.id, endFrame: one, ends: true, loopFrames: two === Infinity ? 0 : two - one });
    } catch (e) {
      scope.postMessage({ id: m.id, message: e.message, code: e.code });
    }
  };
}

if (typeof registerProcessor === "function") {
  registerProcessor("zumbel-player", processor());
} else if (typeof WorkerGlobalScope !== "undefined" && globalThis instanceof WorkerGlobalScope) {
  measurer(globalThis);
}
