// SPDX-License-Identifier: MIT
//
// What the page shows of time, worked out apart from the page so that it can be tested alone.

/** Seconds as m:ss, or h:mm:ss from an hour on. */
export function clock(seconds) {
  if (!Number.isFinite(seconds)) return "∞";
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${Math.floor(s / 60)}:${ss}`;
}

/**
 * Where the seek bar stands at `frame` of a subsong whose first play ends at endFrame and
 * whose further plays (looping) last loopFrames each: { shown, total, base }, frames, with the
 * bar going from 0 to total and a value v on it meaning frame base + v.
 *
 * The first play is shown as it is. A later play that is no longer than the first is the
 * first's tail (the song restarts within what it has played) and is shown there, so the time
 * goes back to where the song restarts; a longer one (a subsong starting after the song's
 * restart position, say) is shown on a bar of its own length.
 */
export function roundView(frame, endFrame, loopFrames) {
  if (frame < endFrame || !(loopFrames > 0 && Number.isFinite(loopFrames))) {
    return { shown: Math.min(frame, endFrame), total: endFrame, base: 0 };
  }
  const into = (frame - endFrame) % loopFrames;
  if (loopFrames <= endFrame) return { shown: endFrame - loopFrames + into, total: endFrame, base: 0 };
  return { shown: into, total: loopFrames, base: frame - into };
}
