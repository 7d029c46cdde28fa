// SPDX-License-Identifier: MIT
//
// libzumbel for JavaScript: the player's WebAssembly module (zumbel.wasm, beside this file)
// and its loader. Runs in browsers (also inside an AudioWorklet), in workers and in Node (which
// takes node.js, the same interface reading zumbel.wasm from disk).
//
// The module is standalone: no generated glue, no imports but the C library's exit. Its memory
// is fixed in size and never grows, so the typed-array views made here stay valid for the
// instance's life. Calls that need memory check for it inside the module and refuse alone; a
// trap (which nothing the player does should cause) stops that instance for good: every later
// call throws, and nothing outside it is touched.
//
// These files are also inlined into the audio worklet's processor (processor.js), where the
// global scope is small (no fetch, URL or TextDecoder): those are touched only when loading the
// module by URL. So they import only each other, and export with plain declarations.
import { typeError, rangeError, ZumbelError } from "./errors.js";
import { Song, utf8 } from "./song.js";

export { ZumbelError } from "./errors.js";

// Refusals by the shim's numbers (zumbel_web.cpp refusal_number): the error code of each.
const REFUSALS = ["", "too-large", "not-a-module", "header-out-of-range", "damaged", "bad-rate", "out-of-memory"];
const TOO_LARGE = 1;
const OUT_OF_MEMORY = 6;

/**
 * Loads the WebAssembly module and returns a player instance with memory of its own.
 * @param {{ wasm?: unknown }} [options] the module, as compileZumbel() takes it.
 */
export async function createZumbel(options = {}) {
  const module = await compileZumbel(options.wasm);
  const core = { exports: null, dead: null };
  const instance = await WebAssembly.instantiate(module, imports(module, core));
  core.exports = instance.exports;
  if (typeof core.exports._initialize === "function") guarded(core, core.exports._initialize)();
  return new Zumbel(core);
}

/**
 * Compiles the player's module, once for several instances or threads: from a
 * WebAssembly.Module (returned as it is), its bytes, a Response (or a promise of any of these)
 * or its URL. Default: zumbel.wasm beside this file.
 */
export async function compileZumbel(wasm) {
  return compile(await (wasm ?? new URL("./zumbel.wasm", import.meta.url)));
}

async function compile(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (isBinary(source)) return WebAssembly.compile(source);
  if (isResponse(source)) return compileResponse(source);
  if (typeof source !== "string" && typeof source?.href !== "string") {
    throw typeError("options.wasm must be a WebAssembly.Module, the module's bytes, a Response or its URL");
  }
  const base = typeof location !== "undefined" ? location.href : import.meta.url;
  const url = new URL(typeof source === "string" ? source : source.href, base);
  let response;
  try {
    response = await fetch(url);
  } catch (e) {
    throw new ZumbelError(`cannot load ${url}: ${e.message}`, "cannot-load", { cause: e });
  }
  return compileResponse(response);
}

function isResponse(x) {
  return typeof x?.arrayBuffer === "function" && typeof x.ok === "boolean";
}

// Compiles while the bytes arrive where the browser allows it (a server that sends
// application/wasm); from the whole body otherwise.
async function compileResponse(response) {
  if (!response.ok) {
    throw new ZumbelError(`cannot load ${response.url || "zumbel.wasm"}: HTTP ${response.status}`, "cannot-load");
  }
  const type = response.headers?.get?.("content-type") ?? "";
  if (typeof WebAssembly.compileStreaming === "function" && type.split(";")[0].trim() === "application/wasm") {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

function isBinary(x) {
  return ArrayBuffer.isView(x) || x instanceof ArrayBuffer ||
    (typeof SharedArrayBuffer !== "undefined" && x instanceof SharedArrayBuffer);
}

// Every import is a function that ends the instance: the player never does input or output,
// so the only one reached is exit after an abort.
function imports(module, core) {
  const table = {};
  for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
    if (kind !== "function") continue;
    table[from] ??= {};
    table[from][name] = (code) => {
      throw new Error(name === "proc_exit" ? `the player aborted (exit ${code})` : `unexpected call to ${name}`);
    };
  }
  return table;
}

// Wraps an export so that a trap stops the instance instead of leaving it half-changed: after
// one, no call reaches the module again. Fixed arity: a rest parameter would allocate on every
// call, and these run on the audio thread.
function guarded(core, fn) {
  return (a, b, c, d) => {
    if (core.dead) throw core.dead;
    try {
      return fn(a, b, c, d);
    } catch (e) {
      core.dead = new ZumbelError(
        `zumbel: the player stopped after an internal error (${e.message}); create a new one with createZumbel()`,
        "stopped", { cause: e });
      throw core.dead;
    }
  };
}

class Zumbel {
  #core;
  #fn = {};
  #words = null;

  constructor(core) {
    this.#core = core;
    for (const [name, value] of Object.entries(core.exports)) {
      if (typeof value === "function") this.#fn[name] = guarded(core, value);
    }
  }

  /** The C interface's version (hvl_quavix_abi_version). */
  get abiVersion() {
    return this.#fn.zw_abi_version();
  }

  /** The largest module parse() accepts, in bytes (16 MiB). */
  get largestModule() {
    return this.#fn.zw_largest_module();
  }

  /**
   * 60000 frames, 20 minutes: a song whose first play has not ended by then is taken to never
   * end, by every quavix program (lengthFrames() measures this far by default).
   */
  get songCapFrames() {
    return this.#fn.zw_song_cap_frames();
  }

  // The words of the refusals made before the library is reached, in the host's own words,
  // asked once while there is surely room for them.
  #refusalWords(number) {
    if (!this.#words) {
      const fn = this.#fn;
      const at = fn.zw_alloc(256);
      if (at === 0) return REFUSALS[number];
      const words = {};
      for (const n of [TOO_LARGE, OUT_OF_MEMORY]) {
        fn.zw_refusal_words(n, at, 256);
        words[n] = utf8(this.#core.exports.memory, at);
      }
      fn.zw_release(at);
      this.#words = words;
    }
    return this.#words[number];
  }

  /**
   * Loads a module. Throws a ZumbelError when the player refuses it: the message in the words
   * every quavix program uses ("not an AHX or HVL module", ...), `code` the kind of refusal,
   * `libraryMessage` the library's own lines.
   */
  parse(bytes, rate, separation) {
    const data = asBytes(bytes);
    const largest = this.largestModule;
    // The defaults every quavix program uses: 48000 Hz, separation 2.
    rate ??= this.#fn.zw_default_rate();
    separation ??= this.#fn.zw_default_separation();
    if (!Number.isInteger(rate) || rate < 0 || rate > 0xffffffff) {
      throw rangeError("the sample rate must be a whole number of Hz");
    }
    if (typeof separation !== "number" || Number.isNaN(separation)) {
      throw rangeError("the stereo separation must be a number, 0 (mono) .. 4 (hard left/right)");
    }
    // The library clamps; only bring it into the range of the C argument first.
    const sep = Math.trunc(Math.max(-0x80000000, Math.min(0x7fffffff, separation)));
    // Refused by the library unread; copying it in first would only crowd the module's memory.
    if (data.length > largest) throw this.#refused(TOO_LARGE, "Invalid file.");
    const fn = this.#fn;
    const memory = this.#core.exports.memory;
    const at = fn.zw_alloc(data.length);
    if (at === 0) throw this.#refused(OUT_OF_MEMORY, "Out of memory!");
    let handle;
    try {
      new Uint8Array(memory.buffer, at, data.length).set(data);
      handle = fn.zw_parse(at, data.length, rate, sep);
    } finally {
      if (!this.#core.dead) fn.zw_release(at);
    }
    if (handle === 0) throw this.#refused(OUT_OF_MEMORY, "Out of memory!");
    if (!fn.zw_ok(handle)) {
      const number = fn.zw_refusal(handle);
      const details = { libraryMessage: utf8(memory, fn.zw_message(handle)) };
      if (REFUSALS[number] === "header-out-of-range") {
        details.counts = { positions: fn.zw_count(handle, 0), rowsPerTrack: fn.zw_count(handle, 1), instruments: fn.zw_count(handle, 2) };
      }
      const error = new ZumbelError(utf8(memory, fn.zw_refusal_text(handle)), REFUSALS[number], details);
      fn.zw_free(handle);
      throw error;
    }
    return new Song(fn, this.#core, handle, rate);
  }

  #refused(number, libraryMessage) {
    return new ZumbelError(this.#refusalWords(number), REFUSALS[number], { libraryMessage });
  }
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (isBinary(bytes)) return new Uint8Array(bytes);
  throw typeError("parse() needs the module's bytes (a Uint8Array)");
}
