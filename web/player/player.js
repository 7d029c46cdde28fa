// SPDX-License-Identifier: MIT
//
// The page: opens modules, shows what they are and drives the audio thread's player. The main
// thread keeps a WebAssembly player of its own for everything that is not sound: the refusal
// message of a bad file, the facts, and song lengths (found without mixing). Sound is decoded
// only in the AudioWorklet (worklet.js).
import { createZumbel } from "./zumbel.js";
import { Engine } from "./engine.js";

const $ = (id) => document.getElementById(id);
const ui = {
  title: $("title"), facts: $("facts"), message: $("message"), play: $("play"), loop: $("loop"),
  subsong: $("subsong"), where: $("where"), elapsed: $("elapsed"), seek: $("seek"), total: $("total"),
  meters: $("meters"), instruments: $("instruments"), file: $("file"), drop: $("drop"),
};

const SEPARATION = 2;

let zumbel = null; // main-thread player: facts and lengths
let context = null;
let engine = null;
let current = null; // { song, rate, framesPerTick, endFrame, loopFrames, positions, muted }
let playing = false;
let wantPlay = true; // the demo starts by itself where the browser lets it
let dragging = false;

// Position of `frame` within the song's first play: after the first end the song goes on from
// its restart position, so later rounds map back onto the looped part.
export function displayFrame(frame, endFrame, loopFrames) {
  if (frame < endFrame || !(loopFrames > 0 && loopFrames < Infinity)) return Math.min(frame, endFrame);
  return endFrame - loopFrames + ((frame - endFrame) % loopFrames);
}

function clock(frames, s) {
  if (!Number.isFinite(frames)) return "∞";
  const seconds = Math.floor((frames * s.framesPerTick) / s.rate);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

function showMessage(text) {
  ui.message.textContent = text;
  ui.message.hidden = !text;
}

// Requests to the audio thread whose answer nobody waits for: a failure is shown, not lost.
function send(request) {
  request.catch((e) => showMessage(e.message));
}

function setState(state) {
  document.body.dataset.state = state;
}

// Lengths of the current subsong: its first end and the length of one further round.
function lengths(song) {
  const endFrame = song.lengthFrames(1);
  const twice = Number.isFinite(endFrame) ? song.lengthFrames(2) : Infinity;
  return { endFrame, loopFrames: Number.isFinite(twice) ? twice - endFrame : 0 };
}

async function open(bytes, name) {
  let song;
  try {
    song = zumbel.parse(bytes, context.sampleRate, SEPARATION);
  } catch (e) {
    showMessage(`${name}: ${e.message}`);
    document.body.dataset.refused = e.message;
    return;
  }
  showMessage("");
  delete document.body.dataset.refused;
  current?.song.free();
  const ends = lengths(song);
  current = {
    song, name, rate: song.sampleRate, framesPerTick: song.framesPerTick, positions: song.positions, muted: 0, ...ends,
  };
  await engine.load(bytes, { separation: SEPARATION, subsong: 0, ...ends });
  await engine.setLoop(ui.loop.checked);
  showSong(song);
  setState(playing ? "playing" : "paused");
  if (wantPlay) play();
}

function showSong(song) {
  ui.title.textContent = song.title.trim() || current.name;
  document.title = `${ui.title.textContent} — quavix player`;
  const subsongs = song.subsongs ? `, ${song.subsongs} subsong${song.subsongs > 1 ? "s" : ""}` : "";
  ui.facts.textContent = `${song.format} ${song.version} · ${song.channels} channels · ${song.positions} positions${subsongs} · ${current.name}`;

  ui.instruments.replaceChildren(...song.instruments.map((name) => {
    const li = document.createElement("li");
    li.textContent = name || " ";
    return li;
  }));

  ui.subsong.replaceChildren(...Array.from({ length: song.subsongs + 1 }, (_, n) => {
    const option = document.createElement("option");
    option.value = String(n);
    option.textContent = n === 0 ? "Main song" : `Subsong ${n}`;
    return option;
  }));
  ui.subsong.disabled = song.subsongs === 0;

  ui.meters.replaceChildren(...Array.from({ length: song.channels }, (_, ch) => {
    const meter = document.createElement("button");
    meter.type = "button";
    meter.className = "meter";
    meter.title = `Channel ${ch + 1}: click to mute or unmute`;
    meter.setAttribute("aria-pressed", "false");
    meter.innerHTML = `<span class="label">${ch + 1}</span><span class="bar"></span>`;
    meter.addEventListener("click", () => toggleMute(ch));
    return meter;
  }));

  showLength();
  showState({ frame: 0, position: 0, row: 0, levels: new Uint8Array(song.channels) });
  ui.play.disabled = false;
}

function showLength() {
  const { endFrame } = current;
  ui.total.textContent = clock(endFrame, current);
  ui.seek.max = String(Number.isFinite(endFrame) ? Math.max(0, endFrame - 1) : 0);
  ui.seek.disabled = !Number.isFinite(endFrame);
}

function showState(m) {
  if (!current) return;
  const frame = displayFrame(m.frame, current.endFrame, current.loopFrames);
  ui.where.textContent = `Position ${m.position + 1}/${current.positions} · Row ${m.row}`;
  if (!dragging) {
    ui.elapsed.textContent = clock(frame, current);
    ui.seek.value = String(frame);
  }
  const meters = ui.meters.children;
  for (let ch = 0; ch < meters.length; ++ch) {
    meters[ch].lastElementChild.style.height = `${((m.levels[ch] ?? 0) * 100) / 64}%`;
  }
  document.body.dataset.frame = String(m.frame);
}

function toggleMute(ch) {
  current.muted ^= 1 << ch;
  send(engine.setMuted(current.muted));
  const meter = ui.meters.children[ch];
  const muted = (current.muted >> ch) & 1;
  meter.classList.toggle("muted", Boolean(muted));
  meter.setAttribute("aria-pressed", muted ? "true" : "false");
}

function play() {
  wantPlay = true;
  if (!current) return;
  send(engine.play());
  playing = true;
  ui.play.textContent = "Pause";
  setState(context.state === "running" ? "playing" : "waiting");
  // Settles once the browser lets sound start (at once, or after the page is first used).
  context.resume().catch(() => {});
}

function pause() {
  wantPlay = false;
  send(engine.pause());
  playing = false;
  ui.play.textContent = "Play";
  setState("paused");
}

function ended() {
  playing = false;
  wantPlay = false;
  ui.play.textContent = "Play";
  setState("ended");
}

async function openFile(file) {
  if (!file) return;
  try {
    await open(new Uint8Array(await file.arrayBuffer()), file.name);
  } catch (e) {
    showMessage(`${file.name}: ${e.message}`);
  }
}

function wire() {
  ui.play.addEventListener("click", () => (playing ? pause() : play()));
  ui.loop.addEventListener("change", () => send(engine.setLoop(ui.loop.checked)));
  ui.subsong.addEventListener("change", () => {
    const n = Number(ui.subsong.value);
    current.song.startSubsong(n);
    Object.assign(current, lengths(current.song));
    send(engine.subsong(n, { endFrame: current.endFrame, loopFrames: current.loopFrames }));
    showLength();
  });
  ui.seek.addEventListener("input", () => {
    dragging = true;
    ui.elapsed.textContent = clock(Number(ui.seek.value), current);
  });
  ui.seek.addEventListener("change", () => {
    dragging = false;
    send(engine.seek(Number(ui.seek.value)));
  });
  ui.file.addEventListener("change", () => {
    openFile(ui.file.files[0]);
    ui.file.value = "";
  });
  let depth = 0;
  document.addEventListener("dragenter", (e) => {
    e.preventDefault();
    ui.drop.hidden = ++depth <= 0;
  });
  document.addEventListener("dragleave", () => {
    ui.drop.hidden = --depth <= 0;
  });
  document.addEventListener("dragover", (e) => e.preventDefault());
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    depth = 0;
    ui.drop.hidden = true;
    openFile(e.dataTransfer.files[0]);
  });
  document.addEventListener("keydown", (e) => {
    if (e.key === " " && e.target === document.body && current) {
      e.preventDefault();
      playing ? pause() : play();
    }
  });
  // Browsers keep sound off until the page is used; the first click or key lets it start.
  const unlock = () => {
    if (wantPlay && context.state !== "running") play();
  };
  document.addEventListener("pointerdown", unlock, { once: true, capture: true });
  document.addEventListener("keydown", unlock, { once: true, capture: true });
}

async function main() {
  try {
    const response = await fetch("zumbel.wasm");
    if (!response.ok) throw new Error(`zumbel.wasm did not load (HTTP ${response.status})`);
    const wasm = await response.arrayBuffer();
    zumbel = await createZumbel({ wasm });
    context = new AudioContext({ latencyHint: "playback" });
    context.onstatechange = () => {
      if (playing) setState(context.state === "running" ? "playing" : "waiting");
    };
    engine = await Engine.create(context, wasm);
    engine.onstate = showState;
    engine.onended = ended;
    engine.onerror = (text) => showMessage(text);
    wire();
    const demo = await fetch("demo.hvl");
    if (!demo.ok) throw new Error(`the demo tune did not load (HTTP ${demo.status})`);
    await open(new Uint8Array(await demo.arrayBuffer()), "demo.hvl");
  } catch (e) {
    showMessage(`The player could not start: ${e.message}`);
    setState("error");
  }
}

main();
