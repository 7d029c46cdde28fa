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
    await engine.#expect("ready");
    return engine;
  }

  #node;
  #waiting = [];
  /** Called with every { frame, position, row, playing, levels } report. */
  onstate = null;
  /** Called when a play has reached its end with looping off. */
  onended = null;
  /** Called with the message of an error on the audio thread that no request waits for. */
  onerror = null;

  constructor(node) {
    this.#node = node;
    node.port.onmessage = (e) => this.#receive(e.data);
  }

  #receive(m) {
    if (m.type === "state") this.onstate?.(m);
    if (m.type === "ended") this.onended?.();
    const i = this.#waiting.findIndex((w) => w.type === m.type || m.type === "error");
    if (i < 0) {
      if (m.type === "error") this.onerror?.(m.message);
      return;
    }
    const [w] = this.#waiting.splice(i, 1);
    if (m.type === "error") w.reject(new Error(m.message));
    else w.resolve(m);
  }

  #expect(type) {
    return new Promise((resolve, reject) => this.#waiting.push({ type, resolve, reject }));
  }

  #send(message, transfer) {
    this.#node.port.postMessage(message, transfer ?? []);
  }

  /**
   * Hands a module to the audio thread (a copy: `bytes` stays the caller's).
   * @param {{ endFrame?: number, loopFrames?: number, subsong?: number, separation?: number }} song
   */
  async load(bytes, { separation = 2, subsong = 0, endFrame = Infinity, loopFrames = 0 } = {}) {
    const copy = bytes.slice().buffer;
    const loaded = this.#expect("loaded");
    this.#send({ type: "load", bytes: copy, separation, subsong, endFrame, loopFrames }, [copy]);
    await loaded;
  }

  play() { this.#send({ type: "play" }); }
  pause() { this.#send({ type: "pause" }); }
  seek(frame) { this.#send({ type: "seek", frame }); }
  setLoop(on) { this.#send({ type: "loop", on }); }
  setMuted(mask) { this.#send({ type: "mute", mask }); }
  subsong(subsong, { endFrame = Infinity, loopFrames = 0 } = {}) {
    this.#send({ type: "subsong", subsong, endFrame, loopFrames });
  }

  disconnect() { this.#node.disconnect(); }
}
