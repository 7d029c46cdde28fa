// SPDX-License-Identifier: MIT
// Types of worklet.js (zumbel/worklet): the player as an AudioWorkletNode, for browsers (these
// types use the DOM library's).
import type { CreateOptions, ZumbelError } from "./zumbel.js";

export { ZumbelError } from "./zumbel.js";
export type { ErrorCode } from "./zumbel.js";

export interface PlayerOptions extends CreateOptions {
  /**
   * Where processor.js of the package is served, for pages whose content policy forbids
   * scripts from blob: URLs (the default loads the processor's text, carried in worklet.js,
   * from one).
   */
  processorUrl?: string | URL;
}

/** Makes a player node on `context`, ready to load a module. Connect it where the sound goes. */
export function createPlayer(context: BaseAudioContext, options?: PlayerOptions): Promise<ZumbelPlayerNode>;

/** The song loaded: its facts, the subsong playing and its lengths. */
export interface SongInfo {
  title: string;
  format: "AHX" | "HVL";
  version: number;
  channels: number;
  positions: number;
  restartPosition: number;
  rowsPerTrack: number;
  speedMultiplier: number;
  stereoSeparation: number;
  subsongs: number;
  subsongStarts: number[];
  instruments: string[];
  framesPerTick: number;
  sampleRate: number;
  /** The subsong playing: 0 is the main song. */
  subsong: number;
  /**
   * Frames (decode calls) of the subsong's first play; a song that has not ended within 20
   * minutes (60000 frames) is taken to never end: endFrame is then that cap and `ends` false.
   */
  endFrame: number;
  ends: boolean;
  /** Frames of each further play when looping (from the restart position), 0 if none. */
  loopFrames: number;
  /** endFrame and loopFrames in seconds. */
  duration: number;
  loopDuration: number;
}

/** Where the song is, sent about 25 times a second while it plays. */
export interface PlayerState {
  /** Decode calls since the subsong's start, and the same in seconds. */
  frame: number;
  time: number;
  position: number;
  row: number;
  playing: boolean;
  /** The time being sought to while the song plays on, or null. */
  seeking: number | null;
  /** Each channel's volume, 0..64. */
  levels: Uint8Array;
}

export class PositionEvent extends Event implements PlayerState {
  readonly frame: number;
  readonly time: number;
  readonly position: number;
  readonly row: number;
  readonly playing: boolean;
  readonly seeking: number | null;
  readonly levels: Uint8Array;
}

export class PlayerErrorEvent extends Event {
  readonly error: ZumbelError;
}

export interface ZumbelPlayerEventMap extends AudioWorkletNodeEventMap {
  position: PositionEvent;
  ended: Event;
  error: PlayerErrorEvent;
}

export class ZumbelPlayerNode extends AudioWorkletNode {
  /**
   * Loads a module (the caller keeps the bytes) in place of the song before; resolves with its
   * description once it can play, its length measured. A refused module rejects with the
   * ZumbelError of parse() and the song before plays on; a load overtaken by a later one
   * rejects with code "superseded".
   */
  load(bytes: ArrayBuffer | ArrayBufferView, options?: { subsong?: number; separation?: number }): Promise<SongInfo>;
  /** Starts subsong n from its beginning; resolves with the description, with its lengths. */
  startSubsong(n: number): Promise<SongInfo>;
  play(): Promise<void>;
  pause(): Promise<void>;
  /**
   * Moves to `seconds` into the subsong: the song plays on where it was until the new place is
   * worked out, then moves. Resolves true then, false when a later seek, load or subsong
   * replaced it.
   */
  seek(seconds: number): Promise<boolean>;
  /** seek() to a frame (decode call) of the subsong. */
  seekFrame(frame: number): Promise<boolean>;
  /** Whether the song goes on from its restart position after its end (default false). */
  loop: boolean;
  /** Channels silenced: bit n mutes channel n. */
  mutedChannels: number;
  readonly song: SongInfo | null;
  readonly playing: boolean;
  /** The place last reported. */
  readonly state: PlayerState;
  /** Settles once the processor has instantiated the module (createPlayer waits for it). */
  readonly ready: Promise<unknown>;
  /**
   * What the processor has measured of its seeks: the most frames of work done in one render
   * quantum, the longest time one took (milliseconds, as Date.now() sees it), the render quanta
   * the last seek played on through before it moved (0: at once), and the work it would do in a
   * quantum now.
   */
  stats(): Promise<{ mostSeekStep: number; longestSeekStep: number; seekQuanta: number; allowance: number }>;
  /** Disconnects the node and ends its worker; it cannot be used again. */
  close(): void;

  addEventListener<K extends keyof ZumbelPlayerEventMap>(
    type: K, listener: (this: ZumbelPlayerNode, ev: ZumbelPlayerEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions): void;
  removeEventListener<K extends keyof ZumbelPlayerEventMap>(
    type: K, listener: (this: ZumbelPlayerNode, ev: ZumbelPlayerEventMap[K]) => unknown,
    options?: boolean | EventListenerOptions): void;
  removeEventListener(type: string, listener: EventListenerOrEventListenerObject, options?: boolean | EventListenerOptions): void;
}
