// SPDX-License-Identifier: MIT
//
// The player page: opens modules, shows what they are and drives the package's player node
// (zumbel/worklet, here worklet.js): the sound is decoded on the audio thread and song lengths
// are measured on a worker, so nothing here blocks the page.
import { createPlayer } from "./worklet.js";
import { clock, roundView } from "./view.js";

const $ = (id) => document.getElementById(id);
const ui = {
  title: $("title"), facts: $("facts"), message: $("message"), status: $("status"), open: $("open"),
  file: $("file"), play: $("play"), loop: $("loop"), subsong: $("subsong"), where: $("where"),
  elapsed: $("elapsed"), seek: $("seek"), total: $("total"), meters: $("meters"), instruments: $("instruments"),
  drop: $("drop"),
};

const ARROW_SECONDS = 5; // the seek bar's arrow keys
const PAGE_SECONDS = 30; // its Page Up and Page Down

let context = null;
let player = null;
let song = null; // what the player node says of the song loaded, and `name`
let wantPlay = true; // the demo starts by itself where the browser lets sound start
let ended = false;
let opening = 0; // the latest open; an earlier one still loading gives way
let seeking = null; // the frame a seek goes to, while it is worked out
let seeks = 0; // the latest seek
let dragging = false;
let last = { frame: 0, position: 0, row: 0, levels: new Uint8Array(0) };

const seconds = (frames) => (frames * song.framesPerTick) / song.sampleRate;
const frames = (s) => Math.floor((s * song.sampleRate) / song.framesPerTick + 1e-9);

function showMessage(text) {
  ui.message.textContent = text;
  ui.message.hidden = !text;
}

function fail(e) {
  showMessage(e.message);
}

// Pause, Play and the page's state follow what is heard: the node playing and the context
// running (a browser holds the context until the page is used).
function showTransport() {
  if (!song) return;
  const on = player.playing;
  const running = context.state === "running";
  ui.play.textContent = on && running ? "Pause" : "Play";
  const state = on ? (running ? "playing" : "waiting") : ended ? "ended" : "paused";
  document.body.dataset.state = state;
  document.body.dataset.context = context.state;
  ui.status.textContent = state === "waiting" ? "The browser holds the sound until the page is used: press Play." : "";
  if (navigator.mediaSession) navigator.mediaSession.playbackState = on ? "playing" : "paused";
}

function play() {
  wantPlay = true;
  ended = false;
  if (!song) return;
  // Resumed within the press itself: browsers let sound start only there.
  context.resume().catch(() => {});
  player.play().then(showTransport, fail);
}

function pause() {
  wantPlay = false;
  if (!song) return;
  player.pause().then(() => {
    // Nothing to play: the context stops too, unless a seek is still being worked out there.
    if (!wantPlay && seeking === null) context.suspend().catch(() => {});
    showTransport();
  }, fail);
}

// Opens a module: the latest open (`mine`, from ++opening) has the say.
async function open(bytes, name, mine = ++opening) {
  let info;
  try {
    info = await player.load(bytes);
  } catch (e) {
    if (mine !== opening || e.code === "superseded") return;
    showMessage(`${name}: ${e.message}`);
    document.body.dataset.refused = e.code ?? "failed";
    return;
  }
  if (mine !== opening) return;
  song = { ...info, name };
  seeking = null;
  showMessage("");
  delete document.body.dataset.refused;
  player.loop = ui.loop.checked;
  showSong();
  // An opened file plays.
  play();
}

function showSong() {
  ui.title.textContent = song.title.trim() || song.name;
  document.title = `${ui.title.textContent} — quavix player`;
  const subsongs = song.subsongs ? `, ${song.subsongs} subsong${song.subsongs > 1 ? "s" : ""}` : "";
  ui.facts.textContent = `${song.format} ${song.version} · ${song.channels} channels · ${song.positions} positions${subsongs} · ${song.name}`;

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
    meter.setAttribute("aria-label", `Mute channel ${ch + 1}`);
    meter.setAttribute("aria-pressed", "false");
    const label = document.createElement("span");
    label.className = "label";
    label.textContent = String(ch + 1);
    label.setAttribute("aria-hidden", "true");
    const bar = document.createElement("span");
    bar.className = "bar";
    meter.append(label, bar);
    meter.addEventListener("click", () => toggleMute(ch));
    return meter;
  }));

  ui.seek.disabled = false;
  ui.play.disabled = false;
  showMediaSession();
  showState({ frame: 0, position: 0, row: 0, levels: new Uint8Array(song.channels) });
  showTransport();
}

function showState(m) {
  if (!song) return;
  last = m;
  const view = roundView(seeking ?? m.frame, song.endFrame, song.loopFrames);
  ui.where.textContent = `Position ${m.position + 1}/${song.positions} · Row ${m.row}`
    + (song.ends ? "" : ` · never ends: ${ui.loop.checked ? "loops" : `stops at ${clock(song.duration)}`}`);
  ui.total.textContent = clock(seconds(view.total));
  if (!dragging) {
    ui.seek.max = String(Math.max(0, view.total - 1));
    ui.seek.value = String(view.shown);
    ui.elapsed.textContent = clock(seconds(view.shown));
    ui.seek.setAttribute("aria-valuetext", `${clock(seconds(view.shown))} of ${clock(seconds(view.total))}`);
  }
  const meters = ui.meters.children;
  for (let ch = 0; ch < meters.length; ++ch) {
    meters[ch].lastElementChild.style.height = `${((m.levels[ch] ?? 0) * 100) / 64}%`;
  }
  document.body.dataset.frame = String(m.frame);
  positionToSystem(view);
}

// Moves to `frame` of the subsong. A seek is worked out on the audio thread while the song
// plays on, so the context runs for it also while paused.
function seekTo(frame) {
  if (!song) return;
  const mine = ++seeks;
  seeking = Math.max(0, frame);
  if (context.state !== "running") context.resume().catch(() => {});
  player.seekFrame(seeking).then((moved) => {
    // A later seek has the say (and the context's state).
    if (!moved || mine !== seeks) return;
    seeking = null;
    if (!wantPlay) context.suspend().catch(() => {});
    showState(player.state);
  }, (e) => {
    if (mine !== seeks) return;
    seeking = null;
    fail(e);
  });
  showState(last);
}

// The seek bar's value v stands for frame base + v of the round shown.
function seekToBar(value) {
  const view = roundView(last.frame, song.endFrame, song.loopFrames);
  seekTo(view.base + Math.min(Math.max(0, value), view.total - 1));
}

function toggleMute(ch) {
  const mask = player.mutedChannels ^ (1 << ch);
  player.mutedChannels = mask;
  const meter = ui.meters.children[ch];
  const muted = Boolean((mask >> ch) & 1);
  meter.classList.toggle("muted", muted);
  meter.setAttribute("aria-pressed", String(muted));
}

async function chooseSubsong(n) {
  try {
    const info = await player.startSubsong(n);
    song = { ...info, name: song.name };
    seeking = null;
    showState({ frame: 0, position: song.subsongStarts[n - 1] ?? 0, row: 0, levels: last.levels });
    showMediaSession();
  } catch (e) {
    if (e.code !== "superseded") fail(e);
  }
}

// The system's media controls (keyboard media keys, the lock screen, ...).
function showMediaSession() {
  const session = navigator.mediaSession;
  if (!session || typeof MediaMetadata === "undefined") return;
  session.metadata = new MediaMetadata({
    title: song.title.trim() || song.name,
    artist: `${song.format} module`,
    album: song.subsong ? `${song.name}, subsong ${song.subsong}` : song.name,
  });
}

let reported = 0;
function positionToSystem(view) {
  const session = navigator.mediaSession;
  if (!session?.setPositionState || Date.now() - reported < 1000) return;
  reported = Date.now();
  const duration = seconds(view.total);
  if (duration > 0) session.setPositionState({ duration, position: Math.min(seconds(view.shown), duration), playbackRate: 1 });
}

function wireMediaSession() {
  const session = navigator.mediaSession;
  if (!session) return;
  const actions = {
    play: () => play(),
    pause: () => pause(),
    stop: () => pause(),
    seekto: (d) => song && seekToBar(frames(d.seekTime)),
    seekbackward: (d) => song && seekTo(last.frame - frames(d.seekOffset ?? 10)),
    seekforward: (d) => song && seekTo(last.frame + frames(d.seekOffset ?? 10)),
    previoustrack: () => song?.subsong > 0 && select(song.subsong - 1),
    nexttrack: () => song && song.subsong < song.subsongs && select(song.subsong + 1),
  };
  for (const [action, handler] of Object.entries(actions)) {
    try {
      session.setActionHandler(action, handler);
    } catch {
      // An action this browser does not know.
    }
  }
}

function select(n) {
  ui.subsong.value = String(n);
  chooseSubsong(n);
}

async function openFile(file) {
  if (!file) return;
  // Counted before the file is read: a large file read slowly must not overtake a later one.
  const mine = ++opening;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (!(await started) || mine !== opening) return;
    await open(bytes, file.name, mine);
  } catch (e) {
    showMessage(`${file.name}: ${e.message}`);
  }
}

function seekKeys(e) {
  if (!song) return;
  const steps = { ArrowLeft: -ARROW_SECONDS, ArrowDown: -ARROW_SECONDS, ArrowRight: ARROW_SECONDS, ArrowUp: ARROW_SECONDS,
    PageDown: -PAGE_SECONDS, PageUp: PAGE_SECONDS };
  const view = roundView(seeking ?? last.frame, song.endFrame, song.loopFrames);
  let to;
  if (e.key in steps) to = view.shown + frames(steps[e.key]);
  else if (e.key === "Home") to = 0;
  else if (e.key === "End") to = view.total - 1;
  else return;
  e.preventDefault();
  seekToBar(to);
}

// Files can be opened or dropped from the start: they wait for the player.
function wireFiles() {
  ui.open.addEventListener("click", () => ui.file.click());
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
}

function wire() {
  ui.play.addEventListener("click", () => (player.playing && context.state === "running" ? pause() : play()));
  ui.loop.addEventListener("change", () => {
    player.loop = ui.loop.checked;
    showState(last);
  });
  ui.subsong.addEventListener("change", () => chooseSubsong(Number(ui.subsong.value)));
  ui.seek.addEventListener("input", () => {
    dragging = true;
    ui.elapsed.textContent = clock(seconds(Number(ui.seek.value)));
  });
  ui.seek.addEventListener("change", () => {
    dragging = false;
    seekToBar(Number(ui.seek.value));
  });
  ui.seek.addEventListener("keydown", seekKeys);
  document.addEventListener("keydown", (e) => {
    if (e.key === " " && e.target === document.body && song) {
      e.preventDefault();
      player.playing && context.state === "running" ? pause() : play();
    }
  });
  player.addEventListener("position", (e) => {
    showState(e);
    showTransport();
  });
  player.addEventListener("ended", () => {
    wantPlay = false;
    ended = true;
    context.suspend().catch(() => {});
    showTransport();
  });
  player.addEventListener("error", (e) => fail(e.error));
  context.addEventListener("statechange", showTransport);
  wireMediaSession();
}

// Starts the player; true once it can open files.
async function start() {
  // The page's own script says why a file: page cannot play.
  if (location.protocol === "file:") return false;
  if (!window.isSecureContext) {
    document.body.dataset.state = "error";
    ui.title.textContent = "quavix player";
    showMessage("This player needs a secure page: open it over HTTPS, or on this computer as http://localhost/. "
      + "Browsers run its audio code only there.");
    return false;
  }
  try {
    context = new AudioContext({ latencyHint: "playback" });
    player = await createPlayer(context);
    player.connect(context.destination);
    wire();
    return true;
  } catch (e) {
    showMessage(`The player could not start: ${e.message}`);
    document.body.dataset.state = "error";
    return false;
  }
}

async function playDemo() {
  try {
    const demo = await fetch("demo.hvl");
    if (!demo.ok) throw new Error(`the demo tune did not load (HTTP ${demo.status})`);
    const bytes = new Uint8Array(await demo.arrayBuffer());
    // A file opened meanwhile has the say.
    if (opening === 0) await open(bytes, "demo.hvl");
  } catch (e) {
    showMessage(`The player could not start: ${e.message}`);
    document.body.dataset.state = "error";
  }
}

wireFiles();
const started = start();
started.then((ok) => ok && playDemo());
