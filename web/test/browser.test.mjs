// SPDX-License-Identifier: MIT
//
// The player page in Debian's Chromium, headless: it loads without an error and plays the demo
// in a real AudioContext; it is used with the keyboard alone (the file chooser included), and
// with sound held back until the page is used, as browsers do by default; files opened or
// dropped play, refused ones say why in the hosts' words; seeks, looping subsongs, songs that
// never end, phones, the system's media controls, and pages that cannot play say what they need.
// A screenshot goes to build-web/artifacts/player.png.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launch, openPage, waitFor } from "./browser.mjs";
import { serve } from "./server.mjs";
import { buildDir, conformanceDir, hostRefusals, playerDir, testModule } from "./support.mjs";

const artifacts = join(buildDir, "artifacts");
const frameOf = (page) => page.evaluate(() => Number(document.body.dataset.frame));
const text = (page, id) => page.evaluate((id) => document.getElementById(id).textContent, id);

let server;
let browser;

before(async () => {
  server = await serve(playerDir);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Drops files on the page as a drag from the desktop would: [name, bytes, padding] one drop
// each, the file `padding` zero bytes longer than `bytes`.
function drop(page, ...files) {
  return page.evaluate((files) => {
    for (const [name, bytes, padding = 0] of files) {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(bytes), new Uint8Array(padding)], name));
      document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    }
  }, files.map(([name, bytes, padding]) => [name, [...bytes], padding]));
}

async function playing(page) {
  await waitFor(page, () => document.body.dataset.state === "playing");
  const frame = await frameOf(page);
  await waitFor(page, (f) => Number(document.body.dataset.frame) > f + 10, frame);
}

describe("the page", () => {
  test("plays the demo, and is used with the keyboard alone", async () => {
    const { page, problems } = await openPage(browser.context, server.url);
    // Listening from the start: the browser is told to hand file choosers over, before any key.
    const chooser = new Promise((resolve) => page.once("filechooser", resolve));
    await playing(page);
    const seen = await page.evaluate(() => ({
      title: document.getElementById("title").textContent,
      instruments: [...document.querySelectorAll("#instruments li")].map((li) => li.textContent),
      meters: document.querySelectorAll(".meter").length,
      total: document.getElementById("total").textContent,
      bars: [...document.querySelectorAll(".meter .bar")].map((b) => parseFloat(b.style.height) || 0),
    }));
    assert.equal(seen.title, "Lanternfish");
    assert.equal(seen.instruments.length, 14);
    assert.equal(seen.instruments[0], "kick");
    assert.equal(seen.meters, 10);
    assert.equal(seen.total, "1:39");
    assert.ok(seen.bars.some((h) => h > 0), "a meter moves");
    mkdirSync(artifacts, { recursive: true });
    const shot = join(artifacts, "player.png");
    await page.screenshot({ path: shot });
    console.log(`screenshot: ${shot}`);

    // Tab goes through the controls in order, each with its name.
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      const name = e.getAttribute("aria-label") ?? (e.labels?.[0] ?? e).textContent;
      return `${e.tagName.toLowerCase()} ${name.trim()}`;
    });
    const order = [];
    for (let i = 0; i < 5; ++i) {
      await page.keyboard.press("Tab");
      order.push(await focused());
    }
    assert.deepEqual(order, ["button Open a module…", "button Pause", "input Loop", "input Seek", "button Mute channel 1"]);

    // The first meter: Enter mutes channel 1.
    await page.keyboard.press("Enter");
    assert.equal(await page.getAttribute(".meter >> nth=0", "aria-pressed"), "true");

    // Play and pause from the keyboard; paused, the audio context is suspended.
    await page.focus("#play");
    await page.keyboard.press("Space");
    await waitFor(page, () => document.body.dataset.state === "paused" && document.body.dataset.context === "suspended");
    assert.equal(await text(page, "play"), "Play");

    // The seek bar (paused, so that only the keys move the song): an arrow key moves 5 seconds,
    // Page Up 30, and it reads out the time.
    await page.focus("#seek");
    const from = await frameOf(page);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("PageUp");
    await waitFor(page, (to) => Number(document.body.dataset.frame) === to, from + 35 * 50);
    const at = Math.floor(((from + 35 * 50) * 960) / 48000);
    assert.equal(await page.getAttribute("#seek", "aria-valuetext"), `${Math.floor(at / 60)}:${String(at % 60).padStart(2, "0")} of 1:39`);
    await page.keyboard.press("ArrowLeft");
    await waitFor(page, (to) => Number(document.body.dataset.frame) === to, from + 30 * 50);

    await page.focus("#play");
    await page.keyboard.press("Enter");
    await playing(page);

    // Enter on "Open a module…" opens the file chooser; the file chosen plays.
    await page.focus("#open");
    await page.keyboard.press("Enter");
    const noChooser = new Promise((_, reject) => setTimeout(() => reject(new Error("no file chooser")), 60000).unref());
    await (await Promise.race([chooser, noChooser])).setFiles(join(conformanceDir, "normal-9006.ahx"));
    await waitFor(page, () => document.getElementById("facts").textContent.includes("normal-9006.ahx"));
    await playing(page);

    assert.deepEqual(problems, []);
    await page.close();
  });

  test("files: refused ones say why in the hosts' words, two dropped at once play the second, an opened file plays", async () => {
    const { page, problems } = await openPage(browser.context, server.url);
    await playing(page);

    const refusedPath = join(conformanceDir, "edgy-9101.ahx");
    const [words] = hostRefusals([readFileSync(refusedPath)], 48000, 2);
    await page.setInputFiles("#file", refusedPath);
    await waitFor(page, () => !document.getElementById("message").hidden);
    assert.equal(await text(page, "message"), `edgy-9101.ahx: ${words}`);
    assert.equal(await text(page, "title"), "Lanternfish", "the song playing stays");
    await playing(page);

    // Two files dropped one right after the other, the first large (slow to read): the second plays.
    await drop(page, ["normal-9006.ahx", readFileSync(join(conformanceDir, "normal-9006.ahx")), 8 << 20],
      ["texts.hvl", testModule("texts.hvl")]);
    await waitFor(page, () => document.getElementById("facts").textContent.includes("texts.hvl"));
    await playing(page);
    assert.equal(await text(page, "title"), "Überfahrt ♪");
    assert.equal(await page.evaluate(() => document.getElementById("message").hidden), true);

    // Paused, then a file is opened: it plays.
    await page.click("#play");
    await waitFor(page, () => document.body.dataset.state === "paused");
    await drop(page, ["demo.hvl", readFileSync(join(playerDir, "demo.hvl"))]);
    await waitFor(page, () => document.getElementById("facts").textContent.includes("demo.hvl"));
    await playing(page);

    // At the end (looping off) the song stops; a file opened then plays.
    await page.evaluate(() => {
      const seek = document.getElementById("seek");
      seek.value = String(Number(seek.max) - 50);
      seek.dispatchEvent(new Event("change"));
    });
    await waitFor(page, () => document.body.dataset.state === "ended");
    await drop(page, ["normal-9006.ahx", readFileSync(join(conformanceDir, "normal-9006.ahx"))]);
    await waitFor(page, () => document.getElementById("facts").textContent.includes("normal-9006.ahx"));
    await playing(page);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a subsong whose loop is longer than its first play: the time shown never goes below zero", async () => {
    const { page, problems } = await openPage(browser.context, server.url);
    await playing(page);
    await drop(page, ["late.hvl", testModule("late.hvl")]);
    await waitFor(page, () => document.getElementById("facts").textContent.includes("late.hvl"));
    await page.selectOption("#subsong", "1");
    await page.check("#loop");
    await waitFor(page, () => document.getElementById("total").textContent === "0:15");
    // Just before the first play ends, then on into the loop.
    await page.evaluate(() => {
      const seek = document.getElementById("seek");
      seek.value = "700";
      seek.dispatchEvent(new Event("change"));
    });
    const times = [];
    await page.exposeFunction("seen", (t) => times.push(t));
    await page.evaluate(() => {
      new MutationObserver(() => window.seen(document.getElementById("elapsed").textContent))
        .observe(document.getElementById("elapsed"), { childList: true, characterData: true, subtree: true });
    });
    await waitFor(page, () => Number(document.body.dataset.frame) > 900);
    assert.ok(times.length > 5);
    for (const t of times) assert.match(t, /^\d+:\d\d$/);
    assert.equal(await text(page, "total"), "1:01", "the loop's own length");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a song that never ends can be sought, and no song is measured or played on the page's thread", async () => {
    // Every WebAssembly instance the page's own thread makes is counted.
    const init = () => {
      window.instances = 0;
      const instantiate = WebAssembly.instantiate;
      WebAssembly.instantiate = (...args) => {
        ++window.instances;
        return instantiate.apply(WebAssembly, args);
      };
    };
    const { page, problems } = await openPage(browser.context, server.url, { init });
    await playing(page);
    await drop(page, ["endless.hvl", testModule("endless.hvl")]);
    await waitFor(page, () => document.getElementById("facts").textContent.includes("endless.hvl"));
    await playing(page);
    assert.equal(await page.evaluate(() => document.getElementById("seek").disabled), false);
    assert.equal(await text(page, "total"), "20:00");
    assert.match(await text(page, "where"), /never ends: stops at 20:00/);
    await page.evaluate(() => {
      const seek = document.getElementById("seek");
      seek.value = "45000";
      seek.dispatchEvent(new Event("change"));
    });
    await waitFor(page, () => Number(document.body.dataset.frame) >= 45000);
    assert.equal(await page.evaluate(() => window.instances), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a far seek goes on playing until the new place is ready", async () => {
    const { page, problems } = await openPage(browser.context, server.url);
    await playing(page);
    await drop(page, ["long.hvl", testModule("long.hvl")]);
    await waitFor(page, () => document.getElementById("facts").textContent.includes("long.hvl"));
    await playing(page);
    const from = await frameOf(page);
    // Frames reported while the seek is worked out are the old place's, moving on.
    await page.evaluate(() => {
      window.reported = [];
      new MutationObserver(() => window.reported.push(Number(document.body.dataset.frame)))
        .observe(document.body, { attributes: true, attributeFilter: ["data-frame"] });
      const seek = document.getElementById("seek");
      seek.value = "58000";
      seek.dispatchEvent(new Event("change"));
    });
    await waitFor(page, () => Number(document.body.dataset.frame) >= 58000);
    const reported = await page.evaluate(() => window.reported);
    const before = reported.filter((f) => f < 58000);
    for (let i = 1; i < before.length; ++i) assert.ok(before[i] >= before[i - 1], "no jump back while seeking");
    assert.ok(before.every((f) => f >= from));
    assert.ok(reported.at(-1) < 58000 + 100);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the system's media controls: title, play, pause and seek", async () => {
    const init = () => {
      window.actions = {};
      const set = navigator.mediaSession.setActionHandler.bind(navigator.mediaSession);
      navigator.mediaSession.setActionHandler = (action, handler) => {
        window.actions[action] = handler;
        set(action, handler);
      };
    };
    const { page, problems } = await openPage(browser.context, server.url, { init });
    await playing(page);
    assert.equal(await page.evaluate(() => navigator.mediaSession.metadata?.title), "Lanternfish");
    await page.evaluate(() => window.actions.pause({ action: "pause" }));
    await waitFor(page, () => document.body.dataset.state === "paused" && navigator.mediaSession.playbackState === "paused");
    await page.evaluate(() => window.actions.seekto({ action: "seekto", seekTime: 60 }));
    await waitFor(page, () => Math.abs(Number(document.body.dataset.frame) - 3000) < 5);
    await page.evaluate(() => window.actions.play({ action: "play" }));
    await playing(page);
    assert.ok(await frameOf(page) > 3000);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("on a phone a 16-channel module fits the width, and opening a file is above the fold", async () => {
    const viewport = { width: 360, height: 640 };
    const { page, problems } = await openPage(browser.context, server.url, { viewport });
    await playing(page);
    await drop(page, ["16ch.hvl", testModule("16ch.hvl")]);
    await waitFor(page, () => document.querySelectorAll(".meter").length === 16);
    const layout = await page.evaluate(() => ({
      width: document.documentElement.scrollWidth,
      meters: [...document.querySelectorAll(".meter")].map((m) => m.getBoundingClientRect().right),
      open: document.getElementById("open").getBoundingClientRect().bottom,
    }));
    assert.ok(layout.width <= viewport.width, `the page is ${layout.width} px wide`);
    assert.ok(layout.meters.every((right) => right <= viewport.width), `meters end at ${layout.meters.at(-1)} px`);
    assert.ok(layout.open <= viewport.height, `the open button ends at ${layout.open} px`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// Browsers keep an AudioContext suspended until the page is used, and resume() waits until then.
// Headless Chromium lets sound start anyway, so the page is given contexts that behave so: held
// until a resume() made while a real key press or click is being handled.
function holdSound() {
  const Real = window.AudioContext;
  window.AudioContext = class extends Real {
    #held = !navigator.userActivation.hasBeenActive;
    #waiting = [];
    constructor(options) {
      super(options);
      if (this.#held) super.suspend();
    }
    resume() {
      if (this.#held && !navigator.userActivation.isActive) return new Promise((resolve) => this.#waiting.push(resolve));
      this.#held = false;
      return super.resume().then(() => this.#waiting.splice(0).forEach((resolve) => resolve()));
    }
  };
}

describe("where the page cannot play at once", () => {
  let other;
  before(async () => {
    // A name that is not this machine, for an insecure origin.
    other = await launch({ autoplay: false, args: ["--host-resolver-rules=MAP quavix.test 127.0.0.1"] });
  });
  after(async () => other?.close());

  test("with sound held back, Play shows Play until sound starts, and the first press plays", async () => {
    const { page, problems } = await openPage(other.context, server.url, { init: holdSound });
    // Read without a user gesture: Playwright's own evaluations carry one.
    const cdp = await page.context().newCDPSession(page);
    const read = async () => JSON.parse((await cdp.send("Runtime.evaluate", {
      expression: `JSON.stringify({ state: document.body.dataset.state, play: document.getElementById("play").textContent,
        status: document.getElementById("status").textContent, focus: document.activeElement.id,
        frame: Number(document.body.dataset.frame), active: navigator.userActivation.hasBeenActive })`,
      returnByValue: true,
    })).result.value);
    const until = async (check) => {
      for (let waited = 0; waited < 60000; waited += 50) {
        const seen = await read();
        if (check(seen)) return seen;
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error(`not seen: ${JSON.stringify(await read())}`);
    };
    const held = await until((s) => s.state === "waiting");
    assert.equal(held.play, "Play");
    assert.match(held.status, /press Play/);
    assert.equal(held.active, false, "nothing here used the page");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.equal((await read()).focus, "play");
    await page.keyboard.press("Enter");
    const started = await until((s) => s.state === "playing");
    assert.equal(started.play, "Pause");
    await until((s) => s.frame > started.frame + 10);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("an insecure page and a file: page say what they need", async () => {
    const insecure = server.url.replace("127.0.0.1", "quavix.test");
    const { page } = await openPage(other.context, insecure);
    await waitFor(page, () => document.body.dataset.state === "error");
    assert.match(await text(page, "message"), /needs a secure page: open it over HTTPS, or .* http:\/\/localhost/);
    await page.goto(`file://${join(playerDir, "index.html")}`);
    await waitFor(page, () => document.body.dataset.state === "error");
    assert.match(await text(page, "message"), /must be opened through a web server/);
    await page.close();
  });
});
