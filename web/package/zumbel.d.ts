// SPDX-License-Identifier: MIT
// Types of zumbel.mjs: libzumbel, the exact AHX and HVL player, as WebAssembly.

export interface CreateOptions {
  /**
   * The player module: compiled, as bytes, or where to load it from (a URL; a string is a URL
   * relative to the page, or in Node a file path unless it names a scheme). Default:
   * zumbel.wasm beside zumbel.mjs (read from disk in Node, fetched in browsers). Inside an
   * AudioWorklet, which cannot fetch, pass a WebAssembly.Module or the bytes.
   */
  wasm?: WebAssembly.Module | BufferSource | URL | string;
}

/** Loads the WebAssembly module and returns a player instance with its own memory. */
export function createZumbel(options?: CreateOptions): Promise<Zumbel>;

export interface Zumbel {
  /** The C interface's version (hvl_quavix_abi_version): 1. */
  readonly abiVersion: number;
  /** The largest module parse() accepts: 16 MiB. Larger ones are refused with "Invalid file.". */
  readonly largestModule: number;
  /**
   * Loads a module for playback at `rate` Hz (default 48000) with AHX stereo separation
   * `separation`, 0 (mono) .. 4 (hard left/right), default 2; HVL modules carry their own.
   * Throws an Error whose message is the library's lines joined by "\n" when it refuses the
   * file, e.g. "Invalid file." or "Invalid sample rate.".
   */
  parse(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, rate?: number, separation?: number): Song;
}

export interface Position {
  /** Index in the order list. */
  position: number;
  /** Row in the current tracks. */
  row: number;
  /** Ticks per row; 0 after a stop command. */
  speed: number;
  /** The end flag, as songEnd. */
  ended: boolean;
  /** Stopped by a command: the song will not reach its end again. */
  stopped: boolean;
}

/** A loaded module and its playback state. Every member throws after free(). */
export interface Song {
  /** The module's title; module texts are read as ISO-8859-1. */
  readonly title: string;
  /** Number of subsongs besides the main song. */
  readonly subsongs: number;
  /** Stereo frames that one decodeFrame() call produces: rate / 50, rounded down to a multiple of speedMultiplier. */
  readonly framesPerTick: number;
  /** True once the song has played to its end; it stays true, and decoding goes on from the restart position. */
  readonly songEnd: boolean;
  /** The rate given to parse(). */
  readonly sampleRate: number;
  readonly format: "AHX" | "HVL";
  /** The signature's version byte: AHX 0..2, HVL 0..1. */
  readonly version: number;
  /** 4..16. */
  readonly channels: number;
  /** Entries in the order list. */
  readonly positions: number;
  /** Player ticks per 50 Hz frame, 1..4. */
  readonly speedMultiplier: number;
  /** 0..4: the HVL header's, or the separation given to parse() for AHX. */
  readonly stereoSeparation: number;
  /** Start positions of subsongs 1..subsongs. */
  readonly subsongStarts: readonly number[];
  /** Names of instruments 1..n. */
  readonly instruments: readonly string[];
  /** The subsong playing: 0 (the main song) unless startSubsong() chose another. */
  readonly subsong: number;
  /** Decode calls since the current subsong started, as moved by seekFrames(). */
  readonly frame: number;
  /** Channels silenced in the mixer: bit n mutes channel n. The song plays on underneath. */
  mutedChannels: number;

  /**
   * Renders one 50 Hz frame: 2 * framesPerTick samples, interleaved left, right, in a new
   * Int16Array, or in `out` (at least that long; returned) without allocating.
   */
  decodeFrame<T extends Int16Array = Int16Array>(out?: T): T;
  /**
   * Renders one 50 Hz frame into out[0] (left) and out[1] (right), each at least framesPerTick
   * long, as the int16 samples divided by 32768 (exact in float32). Allocates nothing.
   * Returns framesPerTick.
   */
  decodeFrameFloat(out: readonly [Float32Array, Float32Array] | Float32Array[]): number;
  /** Starts subsong n (0 = the main song .. subsongs) from its beginning. Throws RangeError for others. */
  startSubsong(n: number): void;
  /**
   * Frames (decode calls) of `loops` plays (default 1) of the current subsong from its start,
   * found without mixing; Infinity when they do not end within maxFrames (default one hour,
   * 180000). The song plays on undisturbed.
   */
  lengthFrames(loops?: number, maxFrames?: number): number;
  /** Puts the song exactly where n decode calls from the current subsong's start leave it. */
  seekFrames(n: number): void;
  /** The volume each channel plays at now, 0..64 (0 when muted): fills `out` or a new Uint8Array. */
  channelLevels<T extends { [index: number]: number } = Uint8Array>(out?: T): T;
  /** Where the song is now. */
  position(): Position;
  /** Releases the song; calling it again does nothing. */
  free(): void;
}
