// SPDX-License-Identifier: MIT
//
// libzumbel for JavaScript: the player's WebAssembly module (zumbel.wasm, beside this file)
// and its loader. Runs in browsers (also inside an AudioWorklet), in workers and in Node 18+.
//
// The module is standalone: no generated glue, no imports but the C library's exit. Its memory
// is fixed in size and never grows, so the typed-array views made here stay valid for the
// instance's life. A trap inside the module (which only running out of its memory can cause)
// stops that instance for good: every later call throws, and nothing outside it is touched.
//
// This file may be evaluated where the global scope is small (AudioWorkletGlobalScope has no
// fetch, URL or TextDecoder): those are only touched when loading the module by URL.

const DEFAULT_RATE = 48000;
const DEFAULT_SEPARATION = 2;
// One hour at 50 Hz: lengthFrames() gives up on songs that have not ended by then.
const DEFAULT_LENGTH_CAP = 3600 * 50;
// seekFrames() accepts frame numbers up to this: decode calls of 50 Hz for about 497 days.
const LARGEST_SEEK = 2 ** 31 - 1;

/**
 * Loads the WebAssembly module and returns a player instance.
 * @param {{ wasm?: WebAssembly.Module | BufferSource | URL | string }} [options]
 */
export async function createZumbel(options = {}) {
  const module = await compile(options.wasm ?? new URL("./zumbel.wasm", import.meta.url));
  const core = { exports: null, dead: null };
  const instance = await WebAssembly.instantiate(module, imports(module, core));
  core.exports = instance.exports;
  guarded(core, core.exports._initialize)();
  return new Zumbel(core);
}

async function compile(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (isBinary(source)) return WebAssembly.compile(source);
  const url = await locate(source);
  if (url.protocol === "file:" && inNode()) {
    // Left to Node at run time: bundlers for the browser need not resolve it.
    const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ "node:fs/promises");
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`zumbel: cannot load ${url}: HTTP ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

function inNode() {
  return typeof process !== "undefined" && Boolean(process.versions?.node);
}

// A URL as given; a string as a URL against the page, or in Node as a file path (relative to
// the working directory) unless it names a scheme.
async function locate(source) {
  if (typeof URL !== "undefined" && source instanceof URL) return source;
  if (typeof source !== "string") {
    throw new TypeError("zumbel: options.wasm must be a WebAssembly.Module, the module's bytes or its URL");
  }
  if (inNode() && !/^[a-z][a-z0-9+.-]+:/i.test(source)) {
    const { pathToFileURL } = await import(/* webpackIgnore: true */ /* @vite-ignore */ "node:url");
    return pathToFileURL(source);
  }
  return new URL(source, typeof location !== "undefined" ? location.href : import.meta.url);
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
      throw new Error(name === "proc_exit" ? `zumbel: the player aborted (exit ${code})` : `zumbel: unexpected call to ${name}`);
    };
  }
  return table;
}

// Wraps an export so that a trap stops the instance instead of leaving it half-changed. Fixed
// arity: a rest parameter would allocate on every call, and these run on the audio thread.
function guarded(core, fn) {
  return (a, b, c, d) => {
    if (core.dead) throw core.dead;
    try {
      return fn(a, b, c, d);
    } catch (e) {
      core.dead = new Error(`zumbel: the player stopped after an internal error (${e.message}); create a new one with createZumbel()`);
      throw core.dead;
    }
  };
}

class Zumbel {
  #core;
  #fn;
  #memory;
  #largest;

  constructor(core) {
    this.#core = core;
    const fn = {};
    for (const [name, value] of Object.entries(core.exports)) {
      if (typeof value === "function") fn[name] = guarded(core, value);
    }
    this.#fn = fn;
    this.#memory = core.exports.memory;
    this.#largest = this.#fn.zw_largest_module();
  }

  /** The C interface's version (hvl_quavix_abi_version). */
  get abiVersion() {
    return this.#fn.zw_abi_version();
  }

  /** The largest module parse() accepts, in bytes (16 MiB). */
  get largestModule() {
    return this.#largest;
  }

  /**
   * Loads a module. Throws an Error whose message is the library's own lines joined by "\n"
   * ("Invalid file.", "Invalid sample rate.", "Out of memory!", ...) when it refuses it.
   */
  parse(bytes, rate = DEFAULT_RATE, separation = DEFAULT_SEPARATION) {
    const data = asBytes(bytes);
    if (!Number.isInteger(rate) || rate < 0 || rate > 0xffffffff) {
      throw new RangeError("zumbel: the sample rate must be a whole number of Hz");
    }
    if (typeof separation !== "number" || Number.isNaN(separation)) {
      throw new RangeError("zumbel: the stereo separation must be a number, 0 (mono) .. 4 (hard left/right)");
    }
    // The library clamps; only bring it into the range of the C argument first.
    const sep = Math.trunc(Math.max(-0x80000000, Math.min(0x7fffffff, separation)));
    // The library refuses larger files with these words; copying them in first would only
    // crowd the module's memory.
    if (data.length > this.#largest) throw new Error("Invalid file.");
    const fn = this.#fn;
    const at = fn.zw_alloc(data.length);
    if (at === 0) throw new Error("Out of memory!");
    let handle;
    try {
      new Uint8Array(this.#memory.buffer, at, data.length).set(data);
      handle = fn.zw_parse(at, data.length, rate, sep);
    } finally {
      if (!this.#core.dead) fn.zw_release(at);
    }
    if (handle === 0) throw new Error("Out of memory!");
    if (!fn.zw_ok(handle)) {
      const message = cString(this.#memory, fn.zw_message(handle));
      fn.zw_free(handle);
      throw new Error(message);
    }
    return new Song(fn, this.#core, this.#memory, handle, rate);
  }
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (isBinary(bytes)) return new Uint8Array(bytes);
  throw new TypeError("zumbel: parse() needs the module's bytes (a Uint8Array)");
}

// Texts in modules have no declared encoding; each byte becomes one character (ISO-8859-1).
function cString(memory, at) {
  const bytes = new Uint8Array(memory.buffer);
  let text = "";
  for (let i = at; bytes[i] !== 0; ++i) text += String.fromCharCode(bytes[i]);
  return text;
}

// Songs that are dropped without free() give their memory back when collected.
const leaks = typeof FinalizationRegistry !== "undefined"
  ? new FinalizationRegistry(({ fn, core, handle }) => {
    if (!core.dead) fn.zw_free(handle);
  })
  : null;

const FORMATS = ["AHX", "HVL"];

class Song {
  #fn;
  #handle;
  #rate;
  #framesPerTick;
  #info;
  #pcm;
  #left;
  #right;
  #levels;
  #position;

  constructor(fn, core, memory, handle, rate) {
    this.#fn = fn;
    this.#handle = handle;
    this.#rate = rate;
    const frames = fn.zw_frames_per_tick(handle);
    this.#framesPerTick = frames;
    const buffer = memory.buffer;
    const channels = fn.zw_channels(handle);
    this.#info = Object.freeze({
      title: cString(memory, fn.zw_title(handle)),
      format: FORMATS[fn.zw_format(handle)],
      version: fn.zw_version(handle),
      channels,
      positions: fn.zw_positions(handle),
      speedMultiplier: fn.zw_speed_multiplier(handle),
      stereoSeparation: fn.zw_stereo_separation(handle),
      subsongs: fn.zw_subsongs(handle),
      subsongStarts: Object.freeze(Array.from({ length: fn.zw_subsongs(handle) }, (_, i) => fn.zw_subsong_start(handle, i))),
      instruments: Object.freeze(Array.from({ length: fn.zw_instrument_count(handle) },
        (_, i) => cString(memory, fn.zw_instrument_name(handle, i)))),
    });
    this.#pcm = new Int16Array(buffer, fn.zw_pcm_address(handle), 2 * frames);
    this.#left = new Float32Array(buffer, fn.zw_left_address(handle), frames);
    this.#right = new Float32Array(buffer, fn.zw_right_address(handle), frames);
    this.#levels = new Uint8Array(buffer, fn.zw_levels_address(handle), channels);
    this.#position = new Int32Array(buffer, fn.zw_position_address(handle), 5);
    leaks?.register(this, { fn, core, handle }, this);
  }

  #live() {
    if (this.#handle === 0) throw new Error("zumbel: the song has been freed");
    return this.#handle;
  }

  /** The module's title. */
  get title() { this.#live(); return this.#info.title; }
  /** Number of subsongs besides the main song (hvl_quavix_subsongs). */
  get subsongs() { this.#live(); return this.#info.subsongs; }
  /** Stereo frames per decodeFrame() call (hvl_quavix_frames_per_tick). */
  get framesPerTick() { this.#live(); return this.#framesPerTick; }
  /** Whether the song has played to its end (hvl_quavix_song_end); stays true once set. */
  get songEnd() { return this.#fn.zw_song_end(this.#live()) !== 0; }
  /** The rate given to parse(). */
  get sampleRate() { this.#live(); return this.#rate; }
  /** "AHX" or "HVL". */
  get format() { this.#live(); return this.#info.format; }
  /** The signature's version byte: AHX 0..2, HVL 0..1. */
  get version() { this.#live(); return this.#info.version; }
  /** Number of channels, 4..16. */
  get channels() { this.#live(); return this.#info.channels; }
  /** Number of positions in the song's order list. */
  get positions() { this.#live(); return this.#info.positions; }
  /** Player ticks per 50 Hz frame, 1..4. */
  get speedMultiplier() { this.#live(); return this.#info.speedMultiplier; }
  /** 0..4: the HVL header's, or the separation given to parse() for AHX. */
  get stereoSeparation() { this.#live(); return this.#info.stereoSeparation; }
  /** Start positions of subsongs 1..subsongs. */
  get subsongStarts() { this.#live(); return this.#info.subsongStarts; }
  /** Names of instruments 1..n. */
  get instruments() { this.#live(); return this.#info.instruments; }
  /** The subsong playing: 0 (the main song) until startSubsong() chooses another. */
  get subsong() { return this.#fn.zw_subsong(this.#live()); }
  /** Decode calls since the current subsong started (moved by seekFrames()). */
  get frame() { return this.#fn.zw_frame(this.#live()); }

  /**
   * Renders one 50 Hz frame: 2 * framesPerTick samples, interleaved left, right, in a new
   * Int16Array, or in `out` (an Int16Array at least that long, returned) without allocating.
   */
  decodeFrame(out) {
    const handle = this.#live();
    const pcm = this.#pcm;
    if (out === undefined) out = new Int16Array(pcm.length);
    else if (!(out instanceof Int16Array) || out.length < pcm.length) {
      throw new TypeError(`zumbel: decodeFrame() needs an Int16Array of at least ${pcm.length} samples`);
    }
    this.#fn.zw_decode(handle);
    out.set(pcm);
    return out;
  }

  /**
   * Renders one 50 Hz frame into out[0] (left) and out[1] (right), Float32Arrays of at least
   * framesPerTick samples, each sample being the int16 sample / 32768. Allocates nothing.
   * Returns framesPerTick.
   */
  decodeFrameFloat(out) {
    const handle = this.#live();
    const left = out?.[0], right = out?.[1];
    const frames = this.#framesPerTick;
    if (!(left instanceof Float32Array) || !(right instanceof Float32Array) || left.length < frames || right.length < frames) {
      throw new TypeError(`zumbel: decodeFrameFloat() needs two Float32Arrays of at least ${frames} samples`);
    }
    this.#fn.zw_decode_float(handle);
    left.set(this.#left);
    right.set(this.#right);
    return frames;
  }

  /** Starts subsong n (0 = the main song .. subsongs) from its beginning. */
  startSubsong(n) {
    const handle = this.#live();
    if (!Number.isInteger(n) || n < 0 || n > this.#info.subsongs) {
      throw new RangeError(`zumbel: no subsong ${n} (this song has 0..${this.#info.subsongs})`);
    }
    this.#fn.zw_start_subsong(handle, n);
  }

  /**
   * The length of `loops` plays of the current subsong from its start, in frames (decode
   * calls), found without mixing; Infinity when they do not end within maxFrames. The song
   * plays on undisturbed.
   */
  lengthFrames(loops = 1, maxFrames = DEFAULT_LENGTH_CAP) {
    const handle = this.#live();
    if (!Number.isInteger(loops) || loops < 1 || loops > 0x7fffffff) {
      throw new RangeError("zumbel: lengthFrames() needs a whole number of loops, 1 or more");
    }
    if (!(maxFrames >= 0)) throw new RangeError("zumbel: maxFrames must be 0 or more");
    const frames = this.#fn.zw_length(handle, loops, Math.min(maxFrames, Number.MAX_SAFE_INTEGER));
    return frames < 0 ? Infinity : frames;
  }

  /** Puts the song exactly where `n` decode calls from the current subsong's start leave it. */
  seekFrames(n) {
    const handle = this.#live();
    if (!Number.isInteger(n) || n < 0 || n > LARGEST_SEEK) {
      throw new RangeError(`zumbel: seekFrames() needs a whole number of frames, 0..${LARGEST_SEEK}`);
    }
    this.#fn.zw_seek(handle, n);
  }

  /**
   * The volume each channel plays at now, 0..64 (0 for a muted one). Fills and returns `out`
   * (any array of at least `channels` entries), or a new Uint8Array.
   */
  channelLevels(out = new Uint8Array(this.#info.channels)) {
    this.#fn.zw_levels(this.#live());
    const levels = this.#levels;
    for (let i = 0; i < levels.length; ++i) out[i] = levels[i];
    return out;
  }

  /** Where the song is: order-list position, row, speed (ticks per row) and its end flags. */
  position() {
    this.#fn.zw_position(this.#live());
    const p = this.#position;
    return { position: p[0], row: p[1], speed: p[2], ended: p[3] !== 0, stopped: p[4] !== 0 };
  }

  /** Channels silenced in the mixer: bit n mutes channel n. The song plays on underneath. */
  get mutedChannels() { return this.#fn.zw_muted(this.#live()); }
  set mutedChannels(mask) {
    const handle = this.#live();
    if (!Number.isInteger(mask) || mask < 0 || mask > 0xffffffff) {
      throw new RangeError("zumbel: mutedChannels is a bit mask, 0..0xffffffff");
    }
    this.#fn.zw_set_muted(handle, mask);
  }

  /** Releases the song; it may not be used afterwards. Calling it again does nothing. */
  free() {
    if (this.#handle === 0) return;
    leaks?.unregister(this);
    const handle = this.#handle;
    this.#handle = 0;
    this.#fn.zw_free(handle);
  }
}
