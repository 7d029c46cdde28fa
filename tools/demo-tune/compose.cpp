// SPDX-License-Identifier: MIT
// Composes "Lanternfish", the demo tune that quavix-render carries, and writes it as an HVL
// module. The piece is in A minor at 125 beats per minute (speed 6, 16 rows to a bar, four
// bars to a position):
//
//   0-1   intro: pads swell in, the arpeggio fades up, then drums, bass and a noise riser
//   2-3   A: the main melody over Am F C G / Am F C E, with its echo
//   4-5   B: a second theme over Dm G C Am / Dm G E E, ending in a snare roll
//   6-7   A again, the melody ornamented, a ring-modulated bell answering it
//   8     breakdown: the bell alone over pads and a sliding bass
//   9-10  B again, the echo turned into a harmony a third below, riser into
//   11-12 A with the harmony, after which the song goes back to position 2.
//
// Usage: quavix-compose-demo [--solo CHANNEL] [OUTPUT]   (default: demo/lanternfish.hvl)
// --solo keeps one channel and silences the others, for listening to one part alone.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/module_builder.h"

namespace {

using quavix::build::Envelope;
using quavix::build::Instrument;
using quavix::build::Module;
using quavix::build::PlistEntry;
using quavix::build::Row;

constexpr int kChannels = 10;
constexpr int kRowsPerBar = 16;
constexpr int kRows = 64;  // four bars
constexpr int kPositions = 13;
constexpr int kRestart = 2;

// Channels.
enum Channel { kDrums, kHats, kBass, kArp, kPadA, kLead, kEcho, kBell, kEffects, kPadB };

// Instruments, numbered as in the module.
enum Instr {
  kKick = 1, kSnare, kHatClosed, kHatOpen, kBassSaw, kArpMinor, kArpMajor, kPadFlute, kPadSaw,
  kLeadSquare, kEchoSquare, kBellRing, kRiser, kCrash
};

// Row effect commands.
enum Fx : uint8_t {
  kFxPortaUp = 0x1, kFxPortaDown = 0x2, kFxTonePorta = 0x3, kFxPan = 0x7, kFxVolumeSlide = 0xA,
  kFxVolume = 0xC, kFxExtended = 0xE, kFxSpeed = 0xF
};
// Performance-list commands.
enum Plist : uint8_t {
  kPlFilter = 0x0, kPlSlideUp = 0x1, kPlSlideDown = 0x2, kPlSquare = 0x3, kPlModulate = 0x4,
  kPlJump = 0x5, kPlRingTriangle = 0x7, kPlPan = 0x9
};
enum Wave : uint8_t { kTriangle = 1, kSawtooth = 2, kSquare = 3, kNoise = 4 };

// Pitches count semitones from C0; "A4" is 440 Hz.
int pitch(const std::string& name) {
  static const std::map<char, int> letters = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5},
                                              {'G', 7}, {'A', 9}, {'B', 11}};
  size_t i = 0;
  const auto letter = letters.find(name.at(i++));
  if (letter == letters.end()) throw std::invalid_argument("bad pitch " + name);
  int semitone = letter->second;
  if (name.at(i) == '#') ++semitone, ++i;
  else if (name.at(i) == 'b') --semitone, ++i;
  return std::stoi(name.substr(i)) * 12 + semitone;
}

// The module's note number that sounds `p` on an instrument with waves of 4 << wave_length
// samples: note 1 is C1 for 32-sample waves and an octave higher for each halving.
uint8_t note_of(int p, int wave_length) {
  const int note = p - (4 - wave_length) * 12 + 1;
  if (note < 1 || note > 60) throw std::out_of_range("pitch out of the note range");
  return static_cast<uint8_t>(note);
}

int wave_length_of(Instr instrument);

Row play(Instr instrument, int p) {
  return {.note = note_of(p, wave_length_of(instrument)), .instrument = static_cast<uint8_t>(instrument)};
}

// Pan positions for command 7: 0 is hard left, 128 the centre, 255 hard right.
uint8_t pan_param(int position) {
  return static_cast<uint8_t>(position >= 128 ? position - 128 : position + 128);
}

struct Chord {
  int root;  // pitch of the root in the bass octave
  bool minor;
  int third() const { return root + (minor ? 3 : 4); }
  int fifth() const { return root + 7; }
};

// Bass roots lie between E2 and D#3.
Chord chord(const std::string& name) {
  const bool minor = name.back() == 'm';
  int root = pitch((minor ? name.substr(0, name.size() - 1) : name) + "2");
  if (root < pitch("E2")) root += 12;
  return {root, minor};
}

using Bars = std::vector<std::string>;  // chord names, one per bar

// ---- the grid -------------------------------------------------------------------------------

using Track = std::vector<Row>;
struct Sheet {
  std::array<std::array<Track, kChannels>, kPositions> tracks;
  Sheet() {
    for (auto& position : tracks)
      for (auto& track : position) track.assign(kRows, Row{});
  }
  Row& at(int position, Channel channel, int row) { return tracks.at(position)[channel].at(row); }
};

// Puts a command in the first free command slot of a row.
void add_fx(Row& row, uint8_t fx, uint8_t param) {
  if (row.fx == 0 && row.fx_param == 0) {
    row.fx = fx, row.fx_param = param;
  } else if (row.fx_b == 0 && row.fx_b_param == 0) {
    row.fx_b = fx, row.fx_b_param = param;
  } else {
    throw std::logic_error("a row has room for two commands");
  }
}

// A melody line: tokens separated by spaces, each "<what>:<rows>" (rows default 1).
//   A4     a note             ~A4   slide to the note (tone portamento)
//   r      silence the note   -     hold (nothing happens)
struct Event {
  int row, length;
  int pitch;  // -1: rest, -2: hold
  bool slide;
};

std::vector<Event> parse_line(const std::string& line) {
  std::vector<Event> events;
  std::istringstream in(line);
  std::string token;
  int row = 0;
  while (in >> token) {
    int length = 1;
    if (const size_t colon = token.find(':'); colon != std::string::npos) {
      length = std::stoi(token.substr(colon + 1));
      token.resize(colon);
    }
    Event e{row, length, -2, false};
    if (token == "r") {
      e.pitch = -1;
    } else if (token != "-") {
      if (token[0] == '~') e.slide = true, token.erase(0, 1);
      e.pitch = pitch(token);
    }
    events.push_back(e);
    row += length;
  }
  if (row != kRows && row != kRowsPerBar * 2 && row != kRowsPerBar)
    throw std::logic_error("a line of " + std::to_string(row) + " rows: " + line);
  return events;
}

// Writes a melody into one channel from `first_row` on, spilling into the next position.
void write_line(Sheet& sheet, int position, Channel channel, int first_row, const std::string& line,
                Instr instrument, int transpose = 0, uint8_t slide_speed = 3) {
  for (const Event& e : parse_line(line)) {
    const int absolute = position * kRows + first_row + e.row;
    if (absolute / kRows >= kPositions) continue;
    Row& row = sheet.at(absolute / kRows, channel, absolute % kRows);
    if (e.pitch == -1) {
      add_fx(row, kFxVolume, 0);
    } else if (e.pitch >= 0) {
      const Row note = play(instrument, e.pitch + transpose);
      row.note = note.note;
      if (e.slide) {
        add_fx(row, kFxTonePorta, slide_speed);
      } else {
        row.instrument = note.instrument;
      }
    }
  }
}

// ---- the parts ------------------------------------------------------------------------------

// Drum patterns, one character a row: k kick, s snare, g soft (ghost) snare, h closed hat,
// o open hat, c crash (on the effects channel).
void write_drums(Sheet& sheet, int position, int bar, const std::string& pattern) {
  for (int i = 0; i < kRowsPerBar && i < static_cast<int>(pattern.size()); ++i) {
    const int r = bar * kRowsPerBar + i;
    const int c3 = pitch("C3");
    switch (pattern[i]) {
      case 'k': sheet.at(position, kDrums, r) = play(kKick, c3); break;
      case 's': sheet.at(position, kDrums, r) = play(kSnare, c3); break;
      case 'g':
        sheet.at(position, kDrums, r) = play(kSnare, c3);
        add_fx(sheet.at(position, kDrums, r), kFxVolume, 0x20);
        break;
      case 'h': sheet.at(position, kHats, r) = play(kHatClosed, c3); break;
      case 'o': sheet.at(position, kHats, r) = play(kHatOpen, c3); break;
      case 'c': sheet.at(position, kEffects, r) = play(kCrash, c3); break;
      default: break;
    }
  }
}

void write_beat(Sheet& sheet, int position, const std::array<std::string, 4>& kicks,
                const std::array<std::string, 4>& hats) {
  for (int bar = 0; bar < 4; ++bar) {
    write_drums(sheet, position, bar, kicks[bar]);
    write_drums(sheet, position, bar, hats[bar]);
  }
}

// Bass figures: tokens "<interval>:<rows>" over the bar's chord root; "~12" slides up an
// octave, "12!" cuts the note three ticks into the row.
void write_bass(Sheet& sheet, int position, const Bars& bars, const std::string& figure) {
  for (int bar = 0; bar < 4; ++bar) {
    const Chord c = chord(bars[bar]);
    std::istringstream in(figure);
    std::string token;
    int row = bar * kRowsPerBar;
    while (in >> token) {
      const size_t colon = token.find(':');
      const int length = std::stoi(token.substr(colon + 1));
      std::string what = token.substr(0, colon);
      const bool slide = what[0] == '~';
      const bool cut = what.back() == '!';
      if (slide) what.erase(0, 1);
      if (cut) what.pop_back();
      if (what != "-") {
        Row& r = sheet.at(position, kBass, row);
        const Row note = play(kBassSaw, c.root + std::stoi(what));
        r.note = note.note;
        if (slide) add_fx(r, kFxTonePorta, 24);
        else r.instrument = note.instrument;
        if (cut) add_fx(r, kFxExtended, 0xC4);
      }
      row += length;
    }
  }
}

// Chord stabs on the arpeggio channel: 'x' starts the chord's arpeggio an octave and a half
// above the bass.
void write_arp(Sheet& sheet, int position, const Bars& bars, const std::string& rhythm) {
  for (int bar = 0; bar < 4; ++bar) {
    const Chord c = chord(bars[bar]);
    for (int i = 0; i < kRowsPerBar; ++i) {
      if (rhythm[i] != 'x') continue;
      sheet.at(position, kArp, bar * kRowsPerBar + i) = play(c.minor ? kArpMinor : kArpMajor, c.root + 12);
    }
  }
}

// Two pad voices hold the third and the fifth of each chord, swelling in from `volume`.
void write_pads(Sheet& sheet, int position, const Bars& bars, uint8_t volume = 0x10) {
  for (int bar = 0; bar < 4; ++bar) {
    const Chord c = chord(bars[bar]);
    const int r = bar * kRowsPerBar;
    // Close voicing around middle C: the third from E3 up, the fifth from G3 up.
    int third = c.third() + 12, fifth = c.fifth() + 12;
    if (third < pitch("E3")) third += 12;
    if (fifth > pitch("F#4")) fifth -= 12;
    sheet.at(position, kPadA, r) = play(kPadFlute, third);
    sheet.at(position, kPadB, r) = play(kPadSaw, fifth);
    for (Channel ch : {kPadA, kPadB}) {
      add_fx(sheet.at(position, ch, r), kFxVolume, volume);
      for (int i = 1; i < 6; ++i) add_fx(sheet.at(position, ch, r + i), kFxVolumeSlide, 0x20);
    }
  }
}

// The bell answers in eighths on chord tones, alternating sides.
void write_bell(Sheet& sheet, int position, const Bars& bars, const std::string& shape) {
  for (int bar = 0; bar < 4; ++bar) {
    const Chord c = chord(bars[bar]);
    const int tones[] = {c.root + 24, c.third() + 24, c.fifth() + 24, c.root + 36, c.third() + 36};
    for (int i = 0; i < kRowsPerBar; ++i) {
      const char s = shape[i];
      if (s < '0' || s > '4') continue;
      Row& r = sheet.at(position, kBell, bar * kRowsPerBar + i);
      r = play(kBellRing, tones[s - '0']);
      add_fx(r, kFxPan, pan_param(i % 4 == 0 ? 72 : 184));
    }
  }
}

// A second voice under a melody: each note gets the highest tone of the bar's chord at least
// a minor third below it, so the two voices never clash with the harmony.
void write_harmony(Sheet& sheet, int position, const std::string& line, const Bars& bars) {
  for (const Event& e : parse_line(line)) {
    Row& row = sheet.at(position, kEcho, e.row);
    if (e.pitch == -1) add_fx(row, kFxVolume, 0);
    if (e.pitch < 0) continue;
    const Chord c = chord(bars[e.row / kRowsPerBar]);
    int below = -1;
    for (int tone : {c.root, c.third(), c.fifth()}) {
      for (int t = tone % 12; t <= e.pitch - 3; t += 12) below = std::max(below, t);
    }
    const Row note = play(kEchoSquare, below);
    row.note = note.note;
    if (e.slide) {
      add_fx(row, kFxTonePorta, 3);
    } else {
      row.instrument = note.instrument;
      add_fx(row, kFxVolume, 34);  // a harmony sits closer to the melody than an echo
    }
  }
}

// ---- the score ------------------------------------------------------------------------------

const Bars kIntroBars = {"Am", "Am", "F", "G"};
const Bars kA1Bars = {"Am", "F", "C", "G"};
const Bars kA2Bars = {"Am", "F", "C", "E"};
const Bars kB1Bars = {"Dm", "G", "C", "Am"};
const Bars kB2Bars = {"Dm", "G", "E", "E"};
const Bars kBreakBars = {"F", "G", "Am", "Am"};

const std::string kMelodyA1 =
    "E5:4 A4:2 C5:2 E5:2 D5:2 C5:2 B4:2 "
    "C5:6 A4:2 F4:4 A4:2 C5:2 "
    "G4:4 C5:2 E5:2 G5:4 E5:2 C5:2 "
    "D5:8 C5:2 B4:2 G4:4";
const std::string kMelodyA2 =
    "E5:4 A5:4 G5:2 E5:2 D5:2 E5:2 "
    "C5:6 D5:2 C5:2 A4:2 F4:2 A4:2 "
    "G4:2 C5:2 E5:2 G5:2 ~A5:4 G5:2 E5:2 "
    "G#5:6 E5:2 B4:4 r:4";
// The second time round the theme is ornamented.
const std::string kMelodyA1Ornamented =
    "E5:3 E5:1 A4:2 C5:2 E5:2 D5:1 E5:1 D5:2 C5:2 "
    "C5:4 ~F5:2 E5:2 C5:2 A4:2 C5:2 A4:2 "
    "G4:2 C5:2 E5:2 G5:4 A5:1 G5:1 E5:2 C5:2 "
    "D5:6 E5:1 D5:1 B4:4 G4:2 B4:2";
const std::string kMelodyA2Ornamented =
    "E5:2 A5:4 B5:2 A5:2 G5:2 E5:2 D5:2 "
    "C5:4 D5:2 E5:2 F5:4 E5:2 D5:2 "
    "E5:2 G5:2 E5:2 C5:2 ~A5:6 G5:2 "
    "G#5:4 B5:4 G#5:2 E5:2 r:4";
const std::string kMelodyB1 =
    "F5:2 E5:2 D5:4 A4:4 D5:2 E5:2 "
    "F5:4 E5:2 D5:2 B4:4 G4:4 "
    "E5:2 D5:2 C5:4 G4:4 C5:2 D5:2 "
    "E5:12 r:4";
const std::string kMelodyB2 =
    "F5:2 G5:2 A5:4 F5:4 D5:4 "
    "G5:2 F5:2 D5:4 B4:4 D5:4 "
    "E5:4 G#5:4 B5:4 G#5:4 "
    "B5:6 ~G#5:6 r:4";

const std::array<std::string, 4> kBeatA = {"k...s...k.k.s...", "k...s...k.k.s...", "k...s...k.k.s...",
                                           "k...s...k.k.s.k."};
const std::array<std::string, 4> kBeatB = {"k..ks..k..k.s...", "k..ks..k..k.s...", "k..ks..k..k.s...",
                                           "k..ks..k..k.s..."};
const std::array<std::string, 4> kBeatBRoll = {"k..ks..k..k.s...", "k..ks..k..k.s...",
                                               "k..ks..k..k.s...", "k...s...g.g.sgss"};
const std::array<std::string, 4> kHats8 = {"h.h.h.h.h.h.h.o.", "h.h.h.h.h.h.h.o.", "h.h.h.h.h.h.h.o.",
                                           "h.h.h.h.h.h.h.o."};
const std::array<std::string, 4> kHats16 = {"hhhohhhohhhohhho", "hhhohhhohhhohhho", "hhhohhhohhhohhho",
                                            "hhhohhhohhhohhho"};

const std::string kBassA = "0:2 0:2 12:2 0:2 0:2 12:2 0:2 7:2";
const std::string kBassB = "0:3 0:3 12!:2 0:2 7:2 10:2 12:2";
const std::string kBassIntro = "0:4 0:4 0:4 12:2 0:2";
const std::string kBassBreak = "0:8 ~12:8";

const std::string kArpSteady = "x..x..x.x..x..x.";
const std::string kArpIntro = "x.......x.......";

void write_riser(Sheet& sheet, int position) {
  sheet.at(position, kEffects, 3 * kRowsPerBar) = play(kRiser, pitch("C3"));
}

Sheet compose() {
  Sheet s;
  add_fx(s.at(0, kEffects, 0), kFxSpeed, 6);
  // Intro.
  for (int p : {0, 1}) {
    write_pads(s, p, kIntroBars, p == 0 ? 0x04 : 0x10);
    write_arp(s, p, kIntroBars, p == 0 ? kArpIntro : kArpSteady);
  }
  for (int bar = 0; bar < 4; ++bar) {  // the arpeggio channel fades up through the first position
    add_fx(s.at(0, kArp, bar * kRowsPerBar), kFxVolume, static_cast<uint8_t>(0xA0 + 16 * (bar + 1)));
  }
  write_bell(s, 0, kIntroBars, "0.......2.......");
  write_bass(s, 1, kIntroBars, kBassIntro);
  write_beat(s, 1, {"k.......k.......", "k.......k.......", "k.......k.......", "k...k...k...s.gs"},
             kHats8);
  write_riser(s, 1);

  // A, B, A.
  for (int p : {2, 6, 11}) {
    write_pads(s, p, kA1Bars);
    write_pads(s, p + 1, kA2Bars);
    write_arp(s, p, kA1Bars, kArpSteady);
    write_arp(s, p + 1, kA2Bars, kArpSteady);
    write_bass(s, p, kA1Bars, kBassA);
    write_bass(s, p + 1, kA2Bars, kBassA);
    write_beat(s, p, kBeatA, p == 11 ? kHats16 : kHats8);
    write_beat(s, p + 1, kBeatA, p == 11 ? kHats16 : kHats8);
    write_drums(s, p, 0, "c");
    const std::string& first = p == 6 ? kMelodyA1Ornamented : kMelodyA1;
    const std::string& second = p == 6 ? kMelodyA2Ornamented : kMelodyA2;
    write_line(s, p, kLead, 0, first, kLeadSquare);
    write_line(s, p + 1, kLead, 0, second, kLeadSquare);
    if (p == 11) {
      write_harmony(s, p, kMelodyA1, kA1Bars);
      write_harmony(s, p + 1, kMelodyA2, kA2Bars);
    } else {
      write_line(s, p, kEcho, 3, first, kEchoSquare);
      write_line(s, p + 1, kEcho, 3, second, kEchoSquare);
    }
    if (p == 6) {
      write_bell(s, p, kA1Bars, "..........2.1.0.");
      write_bell(s, p + 1, kA2Bars, "..........3.2.1.");
    }
  }
  for (int p : {4, 9}) {
    write_pads(s, p, kB1Bars);
    write_pads(s, p + 1, kB2Bars);
    write_arp(s, p, kB1Bars, kArpSteady);
    write_arp(s, p + 1, kB2Bars, kArpSteady);
    write_bass(s, p, kB1Bars, kBassB);
    write_bass(s, p + 1, kB2Bars, kBassB);
    write_beat(s, p, kBeatB, kHats16);
    write_beat(s, p + 1, kBeatBRoll, kHats16);
    write_line(s, p, kLead, 0, kMelodyB1, kLeadSquare);
    write_line(s, p + 1, kLead, 0, kMelodyB2, kLeadSquare);
    if (p == 9) {
      write_harmony(s, p, kMelodyB1, kB1Bars);
      write_harmony(s, p + 1, kMelodyB2, kB2Bars);
      write_riser(s, p + 1);
    } else {
      write_line(s, p, kEcho, 3, kMelodyB1, kEchoSquare);
      write_line(s, p + 1, kEcho, 3, kMelodyB2, kEchoSquare);
    }
  }
  // The long E of the B theme fades, with a deeper vibrato.
  for (int p : {4, 9}) {
    add_fx(s.at(p, kLead, 48), kFxExtended, 0x43);
    for (int r = 52; r < 60; ++r) add_fx(s.at(p, kLead, r), kFxVolumeSlide, 0x01);
  }

  // Breakdown: the bell over pads, the bass sliding up its octaves, only hats and a soft kick.
  write_pads(s, 8, kBreakBars, 0x08);
  write_bass(s, 8, kBreakBars, kBassBreak);
  write_bell(s, 8, kBreakBars, "0.2.3.2.4.3.2.1.");
  write_beat(s, 8, {"k...............", "k...............", "k...............", "k.......g.g.sgss"},
             kHats8);
  write_arp(s, 8, kBreakBars, kArpIntro);

  // Every channel states its place in the stereo field at each restart of the loop.
  static const std::array<int, kChannels> pans = {128, 176, 128, 72, 48, 112, 192, 128, 128, 208};
  for (int p : {0, kRestart}) {
    for (int ch = 0; ch < kChannels; ++ch) add_fx(s.at(p, static_cast<Channel>(ch), 0), kFxPan, pan_param(pans[ch]));
  }
  return s;
}

// ---- the instruments ------------------------------------------------------------------------

Envelope envelope(uint8_t a_frames, uint8_t a_volume, uint8_t d_frames, uint8_t d_volume, uint8_t s_frames,
                  uint8_t r_frames, uint8_t r_volume) {
  return {a_frames, a_volume, d_frames, d_volume, s_frames, r_frames, r_volume};
}

PlistEntry fixed(uint8_t note, uint8_t waveform = 0, uint8_t fx0 = 0, uint8_t p0 = 0, uint8_t fx1 = 0,
                 uint8_t p1 = 0) {
  return {.note = note, .fixed = true, .waveform = waveform, .fx = {fx0, fx1}, .fx_param = {p0, p1}};
}
PlistEntry relative(uint8_t note, uint8_t waveform = 0, uint8_t fx0 = 0, uint8_t p0 = 0, uint8_t fx1 = 0,
                    uint8_t p1 = 0) {
  return {.note = note, .waveform = waveform, .fx = {fx0, fx1}, .fx_param = {p0, p1}};
}

std::vector<PlistEntry> arpeggio(uint8_t third) {
  return {relative(1, kSquare, kPlSquare, 0x20, kPlModulate, 0x00), relative(third), relative(8),
          relative(1, 0, kPlJump, 1)};
}

std::vector<Instrument> instruments() {
  std::vector<Instrument> list(kCrash);
  auto& kick = list[kKick - 1];
  kick = {.name = "kick", .volume = 64, .wave_length = 3,
          .envelope = envelope(1, 64, 10, 0, 0, 0, 0),
          .plist = {fixed(45, kNoise), fixed(30, kTriangle, kPlSlideDown, 60)}};
  auto& snare = list[kSnare - 1];
  snare = {.name = "snare", .volume = 56, .wave_length = 3,
           .envelope = envelope(1, 64, 16, 0, 0, 0, 0),
           .plist = {fixed(34, kSquare, kPlSquare, 0x40), fixed(54, kNoise, kPlFilter, 40), fixed(50),
                     fixed(48)}};
  auto& hat = list[kHatClosed - 1];
  hat = {.name = "closed hat", .volume = 26, .wave_length = 3,
         .hard_cut_release = true, .hard_cut_frames = 1,
         .envelope = envelope(1, 64, 4, 0, 0, 0, 0),
         .plist = {fixed(60, kNoise, kPlFilter, 54)}};
  auto& open = list[kHatOpen - 1];
  open = {.name = "open hat", .volume = 24, .wave_length = 3,
          .hard_cut_release = true, .hard_cut_frames = 2,
          .envelope = envelope(1, 64, 14, 0, 0, 0, 0),
          .plist = {fixed(58, kNoise, kPlFilter, 50)}};
  auto& bass = list[kBassSaw - 1];
  bass = {.name = "filter bass", .volume = 60, .wave_length = 3,
          .filter_lower = 6, .filter_upper = 30, .filter_speed = 3,
          .hard_cut_release = true, .hard_cut_frames = 1,
          .envelope = envelope(1, 64, 10, 46, 20, 10, 34),
          .plist = {relative(1, kSawtooth, kPlModulate, 0x10)}};
  auto& minor = list[kArpMinor - 1];
  minor = {.name = "arp minor", .volume = 30, .wave_length = 3,
           .square_lower = 0x14, .square_upper = 0x20, .square_speed = 2,
           .hard_cut_release = true, .hard_cut_frames = 2,
           .envelope = envelope(1, 64, 8, 40, 10, 10, 24), .plist = arpeggio(4)};
  list[kArpMajor - 1] = minor;
  list[kArpMajor - 1].name = "arp major";
  list[kArpMajor - 1].plist = arpeggio(5);
  auto& pad = list[kPadFlute - 1];
  pad = {.name = "flute pad", .volume = 30, .wave_length = 3,
         .vibrato_delay = 20, .vibrato_speed = 4, .vibrato_depth = 1,
         .envelope = envelope(12, 56, 30, 44, 200, 60, 30),
         .plist = {relative(1, kTriangle)}};
  auto& saw_pad = list[kPadSaw - 1];
  saw_pad = {.name = "sweep pad", .volume = 28, .wave_length = 3,
             .filter_lower = 10, .filter_upper = 30, .filter_speed = 7,
             .envelope = envelope(12, 56, 30, 44, 200, 60, 30),
             .plist = {relative(1, kSawtooth, kPlFilter, 10, kPlModulate, 0x10)}};
  auto& lead = list[kLeadSquare - 1];
  lead = {.name = "lead", .volume = 52, .wave_length = 3,
          .square_lower = 0x10, .square_upper = 0x20, .square_speed = 4,
          .vibrato_delay = 14, .vibrato_speed = 5, .vibrato_depth = 2,
          .envelope = envelope(2, 64, 20, 48, 60, 40, 32),
          .plist = {relative(1, kSquare, kPlSquare, 0x20, kPlModulate, 0x0F)}};
  list[kEchoSquare - 1] = lead;
  list[kEchoSquare - 1].name = "lead echo";
  list[kEchoSquare - 1].volume = 22;
  auto& bell = list[kBellRing - 1];
  bell = {.name = "ring bell", .volume = 64, .wave_length = 2,
          .vibrato_delay = 8, .vibrato_speed = 4, .vibrato_depth = 1,
          .envelope = envelope(1, 64, 24, 40, 0, 40, 0),
          .plist = {relative(1, kTriangle, kPlRingTriangle, 0x80 + 1 + 7)}};
  auto& riser = list[kRiser - 1];
  riser = {.name = "noise riser", .volume = 40, .wave_length = 3,
           .filter_lower = 1, .filter_upper = 62, .filter_speed = 5,
           .envelope = envelope(90, 50, 1, 50, 5, 1, 0),
           .plist = {fixed(36, kNoise, kPlFilter, 1, kPlModulate, 0x10), fixed(0, 0, kPlSlideUp, 2),
                     fixed(0, 0, kPlSlideUp, 2, kPlJump, 1)}};
  auto& crash = list[kCrash - 1];
  crash = {.name = "crash", .volume = 30, .wave_length = 3,
           .envelope = envelope(1, 64, 90, 0, 0, 0, 0),
           .plist = {fixed(52, kNoise, kPlFilter, 46)}};
  return list;
}

int wave_length_of(Instr instrument) {
  static const std::vector<Instrument> list = instruments();
  return list.at(instrument - 1).wave_length;
}

// ---- the module -----------------------------------------------------------------------------

// `solo`: when 0..kChannels-1, every other channel is left silent (for auditioning a part).
Module module_of(const Sheet& sheet, int solo) {
  Module m;
  m.title = "Lanternfish";
  m.channels = kChannels;
  m.restart = kRestart;
  m.rows_per_track = kRows;
  m.mix_gain_percent = 55;
  m.stereo_separation = 2;
  m.instruments = instruments();
  // Identical tracks are stored once; track 0 is the empty one.
  std::vector<Track> pool = {Track(kRows, Row{})};
  for (const auto& position : sheet.tracks) {
    quavix::build::Position entry;
    for (int ch = 0; ch < kChannels; ++ch) {
      const Track& track = solo >= 0 && ch != solo ? pool[0] : position[ch];
      auto it = std::find(pool.begin(), pool.end(), track);
      if (it == pool.end()) it = pool.insert(pool.end(), track);
      entry.track.push_back(static_cast<uint8_t>(it - pool.begin()));
      entry.transpose.push_back(0);
    }
    m.positions.push_back(entry);
  }
  if (pool.size() > 256) throw std::logic_error("more than 256 tracks");
  for (size_t i = 0; i < pool.size(); ++i) m.tracks[static_cast<int>(i)] = pool[i];
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int solo = -1;
  if (args.size() >= 2 && args[0] == "--solo") {
    solo = std::stoi(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  const std::string path = args.empty() ? "demo/lanternfish.hvl" : args[0];
  try {
    const std::vector<uint8_t> bytes = quavix::build::build(module_of(compose(), solo));
    const std::string part = path + ".part";
    quavix::build::write_file(part, bytes);
    if (std::rename(part.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + part);
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quavix-compose-demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
