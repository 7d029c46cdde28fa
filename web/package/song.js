// SPDX-License-Identifier: MIT
//
// A loaded module and its playback state: the JavaScript face of one song handle of the
// WebAssembly module (zumbel_web.cpp). Made by Zumbel.parse() (zumbel.js).
import { noRoom, rangeError, typeError, ZumbelError } from "./errors.js";

// lengthFrames() measures at most this far: 3 hours of song (as the longest render of
// quavix-render), a few seconds of work.
const MOST_LENGTH_FRAMES = 3 * 3600 * 50;
// Seeks accept frame numbers up to this: decode calls of 50 Hz for about 497 days.
const LARGEST_SEEK = 2 ** 31 - 1;
// The shim's answer when a call did not have the memory it needed (zumbel_web.cpp kNoRoom).
export const NO_ROOM = -1;

// A zero-terminated UTF-8 text of the module (the shim makes every text valid UTF-8). Decoded
// here: an AudioWorklet has no TextDecoder.
export function utf8(memory, at) {
  const bytes = new Uint8Array(memory.buffer);
  let text = "";
  for (let i = at; bytes[i] !== 0;) {
    const b = bytes[i];
    const length = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    let code = length === 1 ? b : b & (0xff >> (length + 1));
    for (let k = 1; k < length; ++k) code = (code << 6) | (bytes[i + k] & 0x3f);
    text += String.fromCodePoint(code);
    i += length;
  }
  return text;
}

// Songs dropped without free() give their memory back when the garbage collector takes them;
// but nothing makes it run while the module's memory fills (its size is fixed, so the engine
// sees no pressure): free() them.
const leaks = typeof FinalizationRegistry !== "undefined"
  ? new FinalizationRegistry(({ fn, core, handle }) => {
    if (!core.dead) fn.zw_free(handle);
  })
  : null;

const dispose = typeof Symbol.dispose === "symbol" ? Symbol.dispose : Symbol.for("Symbol.dispose");

const FORMATS = ["AHX", "HVL"];

export class Song {
  #fn;
  #core;
  #handle;
  #rate;
  #framesPerTick;
  #info;
  #pcm;
  #left;
  #right;
  #levels;
  #position;

  constructor(fn, core, handle, rate) {
    this.#fn = fn;
    this.#core = core;
    this.#handle = handle;
    this.#rate = rate;
    const memory = core.exports.memory;
    const frames = fn.zw_frames_per_tick(handle);
    this.#framesPerTick = frames;
    const buffer = memory.buffer;
    const channels = fn.zw_channels(handle);
    const subsongs = fn.zw_subsongs(handle);
    this.#info = Object.freeze({
      title: utf8(memory, fn.zw_title(handle)),
      format: FORMATS[fn.zw_format(handle)],
      version: fn.zw_version(handle),
      channels,
      positions: fn.zw_positions(handle),
      restartPosition: fn.zw_restart_position(handle),
      rowsPerTrack: fn.zw_rows_per_track(handle),
      speedMultiplier: fn.zw_speed_multiplier(handle),
      stereoSeparation: fn.zw_stereo_separation(handle),
      subsongs,
      subsongStarts: Object.freeze(Array.from({ length: subsongs }, (_, i) => fn.zw_subsong_start(handle, i))),
      instruments: Object.freeze(Array.from({ length: fn.zw_instrument_count(handle) },
        (_, i) => utf8(memory, fn.zw_instrument_name(handle, i)))),
    });
    this.#pcm = new Int16Array(buffer, fn.zw_pcm_address(handle), 2 * frames);
    this.#left = new Float32Array(buffer, fn.zw_left_address(handle), frames);
    this.#right = new Float32Array(buffer, fn.zw_right_address(handle), frames);
    this.#levels = new Uint8Array(buffer, fn.zw_levels_address(handle), channels);
    this.#position = new Int32Array(buffer, fn.zw_position_address(handle), 5);
    leaks?.register(this, { fn, core, handle }, this);
  }

  #live() {
    if (this.#handle === 0) throw new ZumbelError("zumbel: the song has been freed", "freed");
    return this.#handle;
  }

  /** The module's title (UTF-8 where the module's bytes are, else Latin-1; no control characters). */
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
  /** The position the song goes on from after its end. */
  get restartPosition() { this.#live(); return this.#info.restartPosition; }
  /** Rows per track, 1..64. */
  get rowsPerTrack() { this.#live(); return this.#info.rowsPerTrack; }
  /** Player ticks per 50 Hz frame, 1..4. */
  get speedMultiplier() { this.#live(); return this.#info.speedMultiplier; }
  /** 0..4: the HVL header's, or the separation given to parse() for AHX. */
  get stereoSeparation() { this.#live(); return this.#info.stereoSeparation; }
  /** Start positions of subsongs 1..subsongs. */
  get subsongStarts() { this.#live(); return this.#info.subsongStarts; }
  /** Names of instruments 1..n, read as the title is. */
  get instruments() { this.#live(); return this.#info.instruments; }
  /** The subsong playing: 0 (the main song) until startSubsong() chooses another. */
  get subsong() { return this.#fn.zw_subsong(this.#live()); }
  /** Decode calls since the current subsong started (moved by seeks). */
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
      throw typeError(`decodeFrame() needs an Int16Array of at least ${pcm.length} samples`);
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
      throw typeError(`decodeFrameFloat() needs two Float32Arrays of at least ${frames} samples`);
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
      throw rangeError(`no subsong ${n} (this song has 0..${this.#info.subsongs})`);
    }
    if (this.#fn.zw_start_subsong(handle, n) === NO_ROOM) throw noRoom("starting a subsong");
  }

  /**
   * The length of `loops` plays of the current subsong from its start, in frames (decode
   * calls), found without mixing; Infinity when they do not end within maxFrames (default: the
   * 20 minutes after which every quavix program takes a song to never end; at most 3 hours).
   * The song plays on undisturbed.
   */
  lengthFrames(loops = 1, maxFrames = this.#fn.zw_song_cap_frames()) {
    const handle = this.#live();
    if (!Number.isInteger(loops) || loops < 1 || loops > 0x7fffffff) {
      throw rangeError("lengthFrames() needs a whole number of loops, 1 or more");
    }
    if (typeof maxFrames !== "number" || !(maxFrames >= 0 && maxFrames <= MOST_LENGTH_FRAMES)) {
      throw rangeError(`maxFrames must be a number of frames, 0..${MOST_LENGTH_FRAMES} (3 hours)`);
    }
    const frames = this.#fn.zw_length(handle, loops, maxFrames);
    if (frames === NO_ROOM - 1) throw noRoom("measuring a length");
    return frames < 0 ? Infinity : frames;
  }

  /** Puts the song exactly where `n` decode calls from the current subsong's start leave it. */
  seekFrames(n) {
    const handle = this.#live();
    checkFrame(n, "seekFrames");
    if (this.#fn.zw_seek(handle, n) === NO_ROOM) throw noRoom("seeking");
  }

  /**
   * Starts a seek to frame `n` that is done in steps (seekStep) while the song plays on, for
   * callers that must not block. Returns the work left, in frames replayed; 0: the song is
   * at `n` already. A later seek, seekFrames() or startSubsong() replaces it.
   */
  beginSeek(n) {
    const handle = this.#live();
    checkFrame(n, "beginSeek");
    const left = this.#fn.zw_seek_begin(handle, n);
    if (left === NO_ROOM) throw noRoom("seeking");
    if (left === 0) this.#fn.zw_seek_commit(handle);
    return left;
  }

  /**
   * Does up to `frames` frames of the work of the seek begun, and returns the work left; at 0
   * the song has moved to the seek's target (its next decodeFrame() is the one there).
   */
  seekStep(frames) {
    const handle = this.#live();
    const left = this.#fn.zw_seek_step(handle, frames > 0 ? frames : 0);
    if (left === NO_ROOM) throw noRoom("seeking");
    if (left === 0) this.#fn.zw_seek_commit(handle);
    return left;
  }

  /** The target of the seek begun and not yet done, or -1. */
  get seekTarget() { return this.#fn.zw_seek_target(this.#live()); }

  /** Drops the seek begun; the song plays on where it is. */
  cancelSeek() { this.#fn.zw_seek_cancel(this.#live()); }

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
      throw rangeError("mutedChannels is a bit mask, 0..0xffffffff");
    }
    this.#fn.zw_set_muted(handle, mask);
  }

  /** Releases the song; it may not be used afterwards. Calling it again does nothing. */
  free() {
    if (this.#handle === 0) return;
    leaks?.unregister(this);
    const handle = this.#handle;
    this.#handle = 0;
    // A stopped instance has nothing left to give back.
    if (!this.#core.dead) this.#fn.zw_free(handle);
  }

  /** free(), for `using song = z.parse(...)`. */
  [dispose]() {
    this.free();
  }
}

function checkFrame(n, what) {
  if (!Number.isInteger(n) || n < 0 || n > LARGEST_SEEK) {
    throw rangeError(`${what}() needs a whole number of frames, 0..${LARGEST_SEEK}`);
  }
}
