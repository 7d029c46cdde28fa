// SPDX-License-Identifier: MIT
//
// The package in Node: zumbel.js, with the module read from disk. Without options.wasm it is
// zumbel.wasm beside this file; a string without a scheme is a file path (relative to the
// working directory), and file: URLs are read too.
import { readFile } from "node:fs/promises";
import { compileZumbel as compile, createZumbel as create } from "./zumbel.js";

export * from "./zumbel.js";

const SCHEME = /^[a-z][a-z0-9+.-]+:/i;

// The module's bytes where `wasm` names a file; anything else as it is.
function source(wasm = new URL("./zumbel.wasm", import.meta.url)) {
  if (typeof wasm === "string") {
    if (!SCHEME.test(wasm)) return readFile(wasm);
    if (wasm.startsWith("file:")) return readFile(new URL(wasm));
  } else if (typeof wasm?.href === "string" && wasm.protocol === "file:") {
    return readFile(wasm);
  }
  return wasm;
}

/** createZumbel() of zumbel.js, reading the module from files where it names one. */
export function createZumbel(options = {}) {
  return create({ ...options, wasm: source(options.wasm) });
}

/** compileZumbel() of zumbel.js, reading the module from files where it names one. */
export function compileZumbel(wasm) {
  return compile(source(wasm));
}
