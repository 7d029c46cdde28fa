// SPDX-License-Identifier: MIT
//
// zumbel/worklet: the player as an AudioWorkletNode, for web pages. The sound is decoded on the
// audio thread (processor.js), song lengths are measured on a worker, so nothing heavy runs on
// the page's own thread; a seek is worked out in slices while the song plays on, and the sound
// moves once the new place is ready.
//
//   import { createPlayer } from "zumbel/worklet";
//   const context = new AudioContext();
//   const player = await createPlayer(context);
//   player.connect(context.destination);
//   await player.load(bytes);
//   player.play();
import { compileZumbel, ZumbelError } from "./zumbel.js";

export { ZumbelError } from "./zumbel.js";

// processor.js with the package's core inlined: the build puts it here as a string, so that no
// bundler has to know of a second file. (Pages whose content policy forbids blob: scripts name
// the file instead: options.processorUrl.)
const PROCESSOR_SOURCE = "@PROCESSOR_SOURCE@";

let sourceUrl = null;
function processorUrl() {
  sourceUrl ??= URL.createObjectURL(new Blob([PROCESSOR_SOURCE], { type: "text/javascript" }));
  return sourceUrl;
}

// addModule() once per context.
const registered = new WeakMap();
function register(context, url) {
  let done = registered.get(context);
  if (!done) {
    done = context.audioWorklet.addModule(url);
    registered.set(context, done);
    done.catch(() => registered.delete(context));
  }
  return done;
}

/**
 * Makes a player node on `context` (an AudioContext or OfflineAudioContext), ready to load a
 * module: connect it where the sound should go.
 * @param {BaseAudioContext} context
 * @param {{ wasm?: unknown, processorUrl?: string | URL }} [options]
 */
export async function createPlayer(context, options = {}) {
  if (!context?.audioWorklet) {
    throw new ZumbelError(
      "zumbel: this page cannot run audio worklets: browsers allow them only on secure pages (HTTPS, or http://localhost)",
      "insecure-context");
  }
  const [module] = await Promise.all([compileZumbel(options.wasm), register(context, options.processorUrl ?? processorUrl())]);
  const node = new ZumbelPlayerNode(context, module, options.processorUrl ?? processorUrl());
  await node.ready;
  return node;
}

/** Sent with every report of the song's place ("position" events). */
export class PositionEvent extends Event {
  constructor(type, state) {
    super(type);
    Object.assign(this, state);
  }
}

/** Sent for an error no call waits for ("error" events): `error` is the ZumbelError. */
export class PlayerErrorEvent extends Event {
  constructor(error) {
    super("error");
    this.error = error;
  }
}

function asError(m) {
  return new ZumbelError(m.message, m.code ?? "failed", m.libraryMessage ? { libraryMessage: m.libraryMessage } : {});
}

export class ZumbelPlayerNode extends AudioWorkletNode {
  #requests = new Map();
  #serial = 0;
  #loads = 0;
  #worker;
  #measured = new Map();
  #song = null;
  #state = { frame: 0, position: 0, row: 0, playing: false, seeking: -1, levels: new Uint8Array(0) };
  #loop = false;
  #muted = 0;
  #closed = null;
  /** Settles once the processor has instantiated the module. */
  ready;

  constructor(context, module, workerUrl) {
    super(context, "zumbel-player", {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
      processorOptions: { wasm: module, offline: typeof OfflineAudioContext !== "undefined" && context instanceof OfflineAudioContext },
    });
    this.ready = new Promise((resolve, reject) => this.#requests.set(0, { resolve, reject }));
    this.port.onmessage = (e) => this.#receive(e.data);
    this.onprocessorerror = () => this.#fail(new ZumbelError("zumbel: the audio worklet stopped with an error", "stopped"));
    this.#worker = new Worker(workerUrl, { type: "module", name: "zumbel lengths" });
    this.#worker.onmessage = (e) => this.#measuredOne(e.data);
    this.#worker.onerror = (e) => this.#fail(new ZumbelError(`zumbel: the lengths worker failed: ${e.message}`, "stopped"));
    this.#worker.postMessage({ type: "init", wasm: module });
    // A closed context runs no processor: nothing would answer.
    context.addEventListener("statechange", () => {
      if (context.state === "closed") this.#close();
    });
  }

  #receive(m) {
    if (m.type === "state") {
      this.#state = m;
      this.dispatchEvent(new PositionEvent("position", this.#describe(m)));
    } else if (m.type === "ended") {
      this.dispatchEvent(new Event("ended"));
    } else if (m.type === "ready") {
      this.#settle(0, m);
    } else if (m.type === "done") {
      this.#settle(m.id, m);
    } else if (m.type === "error") {
      const error = asError(m);
      if (this.#requests.has(m.id ?? 0)) this.#settle(m.id ?? 0, null, error);
      else this.dispatchEvent(new PlayerErrorEvent(error));
    }
  }

  #describe(m) {
    return {
      frame: m.frame, time: this.#seconds(m.frame), position: m.position, row: m.row, playing: m.playing,
      seeking: m.seeking >= 0 ? this.#seconds(m.seeking) : null, levels: m.levels,
    };
  }

  #seconds(frame) {
    const song = this.#song;
    return song ? (frame * song.framesPerTick) / song.sampleRate : 0;
  }

  // Every request waiting is refused, and the failure reported.
  #fail(error, report = true) {
    for (const id of [...this.#requests.keys()]) this.#settle(id, null, error);
    for (const m of this.#measured.values()) m.reject(error);
    this.#measured.clear();
    if (report) this.dispatchEvent(new PlayerErrorEvent(error));
  }

  #settle(id, m, error) {
    const request = this.#requests.get(id);
    if (!request) return;
    this.#requests.delete(id);
    if (error) request.reject(error);
    else request.resolve(m);
  }

  // Sends a request; resolves with its answer once the audio thread has carried it out.
  #request(message, transfer = []) {
    const id = ++this.#serial;
    if (this.#closed) return Promise.reject(this.#closed);
    return new Promise((resolve, reject) => {
      this.#requests.set(id, { resolve, reject });
      this.port.postMessage({ ...message, id }, transfer);
    });
  }

  // The lengths of a subsong, from the worker: { endFrame, loopFrames }.
  #measure(message, transfer = []) {
    const id = ++this.#serial;
    if (this.#closed) return Promise.reject(this.#closed);
    return new Promise((resolve, reject) => {
      this.#measured.set(id, { resolve, reject });
      this.#worker.postMessage({ ...message, id }, transfer);
    });
  }

  #measuredOne(m) {
    const request = this.#measured.get(m.id);
    if (!request) return;
    this.#measured.delete(m.id);
    if (m.message) request.reject(asError(m));
    else request.resolve(m);
  }

  /**
   * Loads a module (its bytes: the caller keeps them) and stops what played before; resolves with
   * the song's description once it is ready to play, with its length. A refused module rejects
   * with the ZumbelError of Zumbel.parse() and the song before plays on; a load overtaken by a
   * later one rejects with code "superseded".
   */
  async load(bytes, { subsong = 0, separation } = {}) {
    const load = ++this.#loads;
    const forPlayer = copy(bytes);
    const forWorker = copy(bytes);
    const rate = this.context.sampleRate;
    const [loaded, ends] = await Promise.allSettled([
      this.#request({ type: "load", bytes: forPlayer, separation, subsong, serial: load }, [forPlayer]),
      this.#measure({ bytes: forWorker, rate, separation, subsong }, [forWorker]),
    ]);
    if (loaded.status === "rejected") throw loaded.reason;
    if (load !== this.#loads) throw new ZumbelError("zumbel: a later load replaced this one", "superseded");
    const song = { ...loaded.value.info, subsong: loaded.value.subsong, ...this.#lengths(loaded.value.info, ends) };
    this.#song = song;
    this.#state = { frame: 0, position: 0, row: 0, playing: false, seeking: -1, levels: new Uint8Array(song.channels) };
    this.port.postMessage({ type: "ends", serial: load, subsong, endFrame: song.endFrame, loopFrames: song.loopFrames });
    this.port.postMessage({ type: "loop", on: this.#loop });
    this.#muted = 0;
    return song;
  }

  #lengths(info, measured) {
    // A length that could not be measured is taken as no end: the song then plays until paused.
    const { endFrame, ends, loopFrames } = measured.status === "fulfilled" ? measured.value
      : { endFrame: Infinity, ends: false, loopFrames: 0 };
    const seconds = (frames) => (frames * info.framesPerTick) / info.sampleRate;
    return { endFrame, ends, loopFrames, duration: seconds(endFrame), loopDuration: seconds(loopFrames) };
  }

  /**
   * Starts subsong n (0 is the main song) from its beginning; resolves with the song's
   * description, with the subsong's lengths.
   */
  async startSubsong(n) {
    const song = this.#song;
    if (!song) throw new ZumbelError("zumbel: no song loaded", "no-song");
    if (!Number.isInteger(n) || n < 0 || n > song.subsongs) {
      throw Object.assign(new RangeError(`zumbel: no subsong ${n} (this song has 0..${song.subsongs})`), { code: "invalid-argument" });
    }
    const load = this.#loads;
    const [ends, started] = await Promise.allSettled([
      this.#measure({ subsong: n }),
      this.#request({ type: "subsong", subsong: n }),
    ]);
    if (load !== this.#loads) throw new ZumbelError("zumbel: a later load replaced this song", "superseded");
    if (started.status === "rejected") throw started.reason;
    Object.assign(song, { subsong: n }, this.#lengths(song, ends));
    this.port.postMessage({ type: "ends", serial: load, subsong: n, endFrame: song.endFrame, loopFrames: song.loopFrames });
    return song;
  }

  /** Plays from where the song is. */
  async play() {
    await this.#request({ type: "play" });
  }

  /** Pauses; play() goes on from here. */
  async pause() {
    await this.#request({ type: "pause" });
  }

  /**
   * Moves to `seconds` into the current subsong. The song plays on where it was until the new
   * place is worked out, then moves there; resolves true then, or false when a later seek (or a
   * load, or another subsong) replaced this one. (In an OfflineAudioContext, which has no
   * deadline, the song moves at once.)
   */
  async seek(seconds) {
    const song = this.#song;
    if (!song) return false;
    if (typeof seconds !== "number" || !(seconds >= 0)) {
      throw Object.assign(new RangeError("zumbel: seek() needs a time in seconds, 0 or more"), { code: "invalid-argument" });
    }
    return this.seekFrame(Math.floor((seconds * song.sampleRate) / song.framesPerTick + 1e-9));
  }

  /** seek() to a frame (decode call) of the current subsong. */
  async seekFrame(frame) {
    if (!this.#song) return false;
    const answer = await this.#request({ type: "seek", frame: Math.min(frame, 2 ** 31 - 1) });
    return !answer.superseded;
  }

  /** Whether the song plays on from its restart position after its end (default false). */
  get loop() { return this.#loop; }
  set loop(on) {
    this.#loop = Boolean(on);
    this.port.postMessage({ type: "loop", on: this.#loop });
  }

  /** Channels silenced: bit n mutes channel n. The song plays on underneath. */
  get mutedChannels() { return this.#muted; }
  set mutedChannels(mask) {
    if (!Number.isInteger(mask) || mask < 0 || mask > 0xffffffff) {
      throw Object.assign(new RangeError("zumbel: mutedChannels is a bit mask, 0..0xffffffff"), { code: "invalid-argument" });
    }
    this.#muted = mask;
    this.port.postMessage({ type: "mute", mask });
  }

  /** The song loaded: its facts, subsong and lengths (frames and seconds), or null. */
  get song() { return this.#song; }
  /** Whether the song is playing (the context may still be suspended). */
  get playing() { return this.#state.playing; }
  /** The place last reported: frame, time (seconds), position, row, playing, seeking, levels. */
  get state() { return this.#describe(this.#state); }

  /**
   * What the processor has measured of its seeks: the most frames of work done in one render
   * quantum, the longest time one took (milliseconds, as Date.now() sees it), the render quanta
   * the last seek played on through before it moved (0: at once), and the work it would do in a
   * quantum now.
   */
  async stats() {
    const { mostSeekStep, longestSeekStep, seekQuanta, allowance } = await this.#request({ type: "stats" });
    return { mostSeekStep, longestSeekStep, seekQuanta, allowance };
  }

  /** Disconnects the node and ends its worker; the node cannot be used again. */
  close() {
    this.disconnect();
    this.#close();
  }

  #close() {
    if (this.#closed) return;
    this.#closed = new ZumbelError("zumbel: the player was closed, or its audio context", "closed");
    this.#worker.terminate();
    this.#fail(this.#closed, false);
    this.port.close();
  }
}

// A copy of the module's bytes that can be handed to another thread.
function copy(bytes) {
  if (bytes instanceof ArrayBuffer) return bytes.slice(0);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength).slice().buffer;
  throw Object.assign(new TypeError("zumbel: load() needs the module's bytes (a Uint8Array)"), { code: "invalid-argument" });
}
