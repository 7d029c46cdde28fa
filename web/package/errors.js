// SPDX-License-Identifier: MIT
//
// The package's errors: a ZumbelError with a `code` for everything the player refuses, and
// TypeError or RangeError (code "invalid-argument") for arguments of the wrong kind.

/**
 * The error of everything the player refuses: `code` says what ("not-a-module", "damaged",
 * "out-of-memory", "freed", ...); the message is one line for people.
 */
export class ZumbelError extends Error {
  constructor(message, code, details = {}) {
    super(message);
    this.name = "ZumbelError";
    this.code = code;
    Object.assign(this, details);
  }
}

export function typeError(message) {
  return Object.assign(new TypeError(`zumbel: ${message}`), { code: "invalid-argument" });
}

export function rangeError(message) {
  return Object.assign(new RangeError(`zumbel: ${message}`), { code: "invalid-argument" });
}

export function noRoom(what) {
  return new ZumbelError(`zumbel: out of memory for ${what}; free songs to make room`, "out-of-memory");
}
