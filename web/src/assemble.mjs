// SPDX-License-Identifier: MIT
//
// Builds the package's two generated files from web/package:
//   processor.js  the processor and lengths worker with the core inlined (errors.js, song.js,
//                 zumbel.js): one file without imports, which a worklet or worker can load
//                 from a blob: URL, where relative imports have nothing to resolve against;
//   worklet.js    with that file's text in place of its PROCESSOR_SOURCE placeholder.
// The core files are written for this: single-line imports of each other only, and exports
// as plain declarations or re-export lines.
//
//   node web/src/assemble.mjs PACKAGE_SOURCE_DIR OUTPUT_DIR
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [source, output] = process.argv.slice(2);
if (!source || !output) {
  console.error("usage: node assemble.mjs PACKAGE_SOURCE_DIR OUTPUT_DIR");
  process.exit(2);
}

const CORE = ["errors.js", "song.js", "zumbel.js"];
const PLACEHOLDER = '"@PROCESSOR_SOURCE@"';

// A file's text without its imports of the package's files and without `export`.
function inlined(name) {
  const text = readFileSync(join(source, name), "utf8");
  const lines = text.split("\n").filter((line) => {
    if (/^import .* from "\.\/[a-z]+\.js";$/.test(line)) return false;
    if (/^export (\*|\{[^}]*\}) from "\.\/[a-z]+\.js";$/.test(line)) return false;
    return true;
  });
  const body = lines.map((line) => line.replace(/^export (?=(async function|function|class|const|let) )/, ""));
  for (const line of body) {
    if (/^(import|export)\b/.test(line)) throw new Error(`${name}: cannot inline the line "${line}"`);
  }
  // The licence line once, at the top of the whole.
  return body.filter((line) => !line.includes("SPDX-License-Identifier")).join("\n");
}

const processor = [
  "// SPDX-License-Identifier: MIT",
  "// Generated from web/package: processor.js with the package's core (errors.js, song.js, zumbel.js) inlined.",
  ...CORE.map(inlined),
  inlined("processor.js"),
].join("\n");
writeFileSync(join(output, "processor.js"), processor);

const worklet = readFileSync(join(source, "worklet.js"), "utf8");
if (worklet.split(PLACEHOLDER).length !== 2) throw new Error(`worklet.js: no single ${PLACEHOLDER}`);
writeFileSync(join(output, "worklet.js"), worklet.replace(PLACEHOLDER, () => JSON.stringify(processor)));
