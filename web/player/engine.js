// SPDX-License-Identifier: MIT
//
// The main thread's handle on the audio thread's player (worklet.js): it starts the worklet
// with the WebAssembly module's bytes and speaks its message protocol. Used by the page and by
// its browser test, with an AudioContext or an OfflineAudioContext alike.

export class Engine {
  /**
   * @param {BaseAudioContext} context
   * @param {ArrayBuffer} wasm  the bytes of zumbel.wasm (the worklet cannot fetch)
   */
  static async create(context, wasm, base = new URL(".", import.meta.url)) {
    await context.audioWorklet.addModule(new URL("worklet.js", base));
    const node = new AudioWorkletNode(context, "zumbel-player", {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { wasm },
    });
    node.connect(context.destination);
    const engine = new Engine(node);
    node.onprocessorerror = () => engine.#fail(new Error("the audio worklet stopped with an error"));
    await engine.#ready;
    return engine;
  }

  #node;
  #ready;
  #requests = new Map();
  #serial = 0;
  /** Called with every { frame, position, row, playing, levels } report. */
  onstate = null;
  /** Called when a play has reached its end with looping off. */
  onended = null;
  /** Called with the message of an error on the audio thread that no request waits for. */
  onerror = null;

  constructor(node) {
    this.#node = node;
    this.#ready = new Promise((resolve, reject) => this.#requests.set(0, { resolve, reject }));
    node.port.onmessage = (e) => this.#receive(e.data);
  }

  #receive(m) {
    if (m.type === "state") this.onstate?.(m);
    else if (m.type === "ended") this.onended?.();
    else if (m.type === "ready") this.#settle(0, m);
    else if (m.type === "done") this.#settle(m.id, m);
    else if (m.type === "error") {
      const id = m.id ?? 0;
      if (this.#requests.has(id)) this.#settle(id, m, new Error(m.message));
      else this.onerror?.(m.message);
    }
  }

  // Every request waiting is refused, and later problems are reported.
  #fail(error) {
    for (const id of [...this.#requests.keys()]) this.#settle(id, null, error);
    this.onerror?.(error.message);
  }

  #settle(id, m, error) {
    const request = this.#requests.get(id);
    if (!request) return;
    this.#requests.delete(id);
    if (error) request.reject(error);
    else request.resolve(m);
  }

  // Sends a request; resolves once the audio thread has carried it out.
  #request(message, transfer = []) {
    const id = ++this.#serial;
    return new Promise((resolve, reject) => {
      this.#requests.set(id, { resolve, reject });
      this.#node.port.postMessage({ ...message, id }, transfer);
    });
  }

  /**
   * Hands a module to the audio thread (a copy: `bytes` stays the caller's), paused at the
   * start of `subsong`. endFrame and loopFrames (from Song.lengthFrames) tell it where plays
   * end when looping is off.
   */
  load(bytes, { separation = 2, subsong = 0, endFrame = Infinity, loopFrames = 0 } = {}) {
    const copy = bytes.slice().buffer;
    return this.#request({ type: "load", bytes: copy, separation, subsong, endFrame, loopFrames }, [copy]);
  }

  play() { return this.#request({ type: "play" }); }
  pause() { return this.#request({ type: "pause" }); }
  seek(frame) { return this.#request({ type: "seek", frame }); }
  setLoop(on) { return this.#request({ type: "loop", on }); }
  setMuted(mask) { return this.#request({ type: "mute", mask }); }
  subsong(subsong, { endFrame = Infinity, loopFrames = 0 } = {}) {
    return this.#request({ type: "subsong", subsong, endFrame, loopFrames });
  }

  disconnect() { this.#node.disconnect(); }
}
