// SPDX-License-Identifier: MIT
// Types of zumbel.js (and node.js): libzumbel, the exact AHX and HVL player, as WebAssembly.
// They need no DOM library: what they take from the environment is described by shape here,
// so a Node project (lib es2022 and @types/node) checks them as a browser project does.

/** Bytes of a file: any ArrayBuffer or view of one. */
export type Bytes = ArrayBuffer | ArrayBufferView;

/** What a fetch() Response offers that the loader uses. */
export interface ResponseLike {
  readonly ok: boolean;
  readonly status: number;
  readonly url?: string;
  readonly headers?: { get(name: string): string | null };
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** A compiled WebAssembly.Module (the type of the environment's WebAssembly.Module where it has one). */
export type WasmModule = typeof globalThis extends { WebAssembly: { Module: abstract new (...args: never[]) => infer M } }
  ? M
  : object;

/**
 * The player's WebAssembly module: compiled, its bytes, a Response (streamed where the server
 * sends application/wasm), a promise of one of these, or its URL (in Node also a file path).
 */
export type WasmSource = WasmModule | Bytes | ResponseLike | { readonly href: string } | string;

export interface CreateOptions {
  /**
   * The player module. Default: zumbel.wasm beside zumbel.js (read from disk in Node, fetched
   * in browsers). Inside an AudioWorklet, which cannot fetch, pass a WebAssembly.Module or the bytes.
   */
  wasm?: WasmSource | PromiseLike<WasmSource>;
}

/** Loads the WebAssembly module and returns a player instance with memory of its own. */
export function createZumbel(options?: CreateOptions): Promise<Zumbel>;

/** Compiles the player's module once, for several instances or threads. */
export function compileZumbel(wasm?: WasmSource | PromiseLike<WasmSource>): Promise<WasmModule>;

/**
 * What an error is about. A refused module: "too-large", "not-a-module", "header-out-of-range",
 * "damaged", "bad-rate" (no sample per tick at this rate), "out-of-memory". Besides:
 * "out-of-memory" for any other call that does not fit in the instance's memory (the instance
 * and its other songs work on), "freed" (a song used after free()), "stopped" (the instance
 * stopped after an internal error), "cannot-load" (the module could not be fetched),
 * "invalid-argument" (on TypeError and RangeError).
 */
export type ErrorCode =
  | "too-large" | "not-a-module" | "header-out-of-range" | "damaged" | "bad-rate" | "out-of-memory"
  | "freed" | "stopped" | "cannot-load" | "invalid-argument"
  | "insecure-context" | "superseded" | "no-song" | "closed" | "failed";

/** The error of everything the player refuses. The message is one line, for people. */
export class ZumbelError extends Error {
  readonly name: "ZumbelError";
  readonly code: ErrorCode;
  /** For a refused module: the library's own lines, joined by "\n" ("Invalid file.", ...). */
  readonly libraryMessage?: string;
  /** For "header-out-of-range": the header's counts. */
  readonly counts?: { positions: number; rowsPerTrack: number; instruments: number };
}

export interface Zumbel {
  /** The C interface's version (hvl_quavix_abi_version): 1. */
  readonly abiVersion: number;
  /** The largest module parse() accepts: 16 MiB. Larger ones are refused as "too-large". */
  readonly largestModule: number;
  /**
   * 60000 frames (20 minutes): a song whose first play has not ended by then is taken to never
   * end, by every quavix program; lengthFrames() measures this far by default.
   */
  readonly songCapFrames: number;
  /**
   * Loads a module for playback at `rate` Hz (default 48000) with AHX stereo separation
   * `separation`, 0 (mono) .. 4 (hard left/right), default 2; HVL modules carry their own.
   * Throws a ZumbelError when it refuses the file: the message in the words every quavix
   * program uses ("not an AHX or HVL module", "damaged or cut-short module", ...).
   */
  parse(bytes: Bytes, rate?: number, separation?: number): Song;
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

// Symbol.dispose where the environment's types know it (lib esnext.disposable, @types/node).
type DisposeKey = SymbolConstructor extends { readonly dispose: infer K extends symbol } ? K : never;
type Disposable = { [K in DisposeKey]: () => void };

/** A loaded module and its playback state. Every member throws (code "freed") after free(). */
export interface Song extends Disposable {
  /** The module's title: UTF-8 where its bytes are, else read as Latin-1; control characters become spaces. */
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
  /** The position the song goes on from after its end. */
  readonly restartPosition: number;
  /** Rows per track, 1..64. */
  readonly rowsPerTrack: number;
  /** Player ticks per 50 Hz frame, 1..4. */
  readonly speedMultiplier: number;
  /** 0..4: the HVL header's, or the separation given to parse() for AHX. */
  readonly stereoSeparation: number;
  /** Start positions of subsongs 1..subsongs. */
  readonly subsongStarts: readonly number[];
  /** Names of instruments 1..n, read as the title is. */
  readonly instruments: readonly string[];
  /** The subsong playing: 0 (the main song) unless startSubsong() chose another. */
  readonly subsong: number;
  /** Decode calls since the current subsong started, as moved by seeks. */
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
   * found without mixing; Infinity when they do not end within maxFrames (default 60000, the
   * 20 minutes after which every quavix program takes a song to never end; at most 540000,
   * 3 hours: RangeError beyond, and for a limit that is not a finite number). The song plays
   * on undisturbed.
   */
  lengthFrames(loops?: number, maxFrames?: number): number;
  /** Puts the song exactly where n decode calls from the current subsong's start leave it. */
  seekFrames(n: number): void;
  /**
   * Starts a seek to frame n done in steps (seekStep) while the song plays on, for callers that
   * must not block (an audio thread). Returns the work left, in frames replayed; 0: the song is
   * at n already. A later seek, seekFrames() or startSubsong() replaces it.
   */
  beginSeek(n: number): number;
  /**
   * Does up to `frames` frames of the seek's work and returns the work left; at 0 the song has
   * moved to the seek's target (its next decodeFrame() is the one there).
   */
  seekStep(frames: number): number;
  /** The target of the seek begun and not yet done, or -1. */
  readonly seekTarget: number;
  /** Drops the seek begun; the song plays on where it is. */
  cancelSeek(): void;
  /** The volume each channel plays at now, 0..64 (0 when muted): fills `out` or a new Uint8Array. */
  channelLevels<T extends { [index: number]: number } = Uint8Array>(out?: T): T;
  /** Where the song is now. */
  position(): Position;
  /**
   * Releases the song; calling it again does nothing. Songs hold the instance's fixed memory:
   * free every song (or declare it with `using`), as the garbage collector is not made to run
   * by that memory filling up.
   */
  free(): void;
}
