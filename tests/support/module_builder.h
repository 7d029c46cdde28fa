// SPDX-License-Identifier: MIT
// Module builder: writes AHX and HVL module files from a readable description.
//
// It is an independent writer of the file formats (it shares no code or records with the
// player), so tests can state a module in a few lines and cross-check the loaders against it.
// Every value is checked against the width of the field it goes into: one that does not fit
// throws std::invalid_argument naming the field, so a test never gets a file that silently
// says something else. Values that fit but make no sense to a player (a restart past the end,
// 17 channels, rows per track 65...) are written as given: malformed files are a use case.
// Header fields that must disagree with the content (a position count of 1001 over two stored
// positions, say) go in Module::raw.
//
// Example:
//   Module m;                                   // HVL, 4 channels, 64 rows per track
//   m.tracks[1] = {{.note = 25, .instrument = 1}};
//   m.positions = {{.track = {1, 1}}};
//   m.instruments = {{.name = "lead", .plist = {{.note = 1, .waveform = 2}}}};
//   std::vector<uint8_t> bytes = build(m);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quavix::build {

enum class Format { AHX, HVL };

// One row of a track. AHX rows hold a 6-bit note and instrument and no second command.
struct Row {
  uint8_t note = 0, instrument = 0, fx = 0, fx_param = 0, fx_b = 0, fx_b_param = 0;
  bool operator==(const Row&) const = default;
};

// One performance-list entry. Commands are the numbers stored in the file: AHX entries have
// 3-bit commands (6 and 7 are written as 6 and 7; a player gives them other meanings), HVL
// entries 4-bit ones.
struct PlistEntry {
  uint8_t note = 0;
  bool fixed = false;
  uint8_t waveform = 0;
  uint8_t fx[2] = {0, 0};
  uint8_t fx_param[2] = {0, 0};
};

// The defaults give a plain sustained note: full volume after one frame, held there through
// decay, sustain and release.
struct Envelope {
  uint8_t a_frames = 1, a_volume = 64, d_frames = 1, d_volume = 64, s_frames = 1, r_frames = 1,
          r_volume = 64;
};

struct Instrument {
  std::string name;
  uint8_t volume = 64;
  uint8_t wave_length = 3;   // 3 bits
  uint8_t filter_lower = 0;  // 7 bits
  uint8_t filter_upper = 0;  // 6 bits
  uint8_t filter_speed = 0;  // 6 bits
  uint8_t square_lower = 0, square_upper = 0, square_speed = 0;
  uint8_t vibrato_delay = 0, vibrato_speed = 0;
  uint8_t vibrato_depth = 0;  // 4 bits
  bool hard_cut_release = false;
  uint8_t hard_cut_frames = 0;  // 3 bits
  Envelope envelope;
  uint8_t plist_speed = 1;
  std::vector<PlistEntry> plist;
  // Written as the length byte instead of plist.size(); the entries written stay plist.
  std::optional<uint8_t> raw_plist_length;
};

// One position: per channel, the track number and transpose. Missing entries are 0.
struct Position {
  std::vector<uint8_t> track;
  std::vector<int8_t> transpose;
};

// Deliberate damage, for loader tests and fuzz seeds. Header overrides change only the header
// field named; the sections are written from the module's real content.
struct Raw {
  std::optional<std::string> signature;         // 3 bytes instead of "THX" / "HVL"
  std::optional<uint16_t> position_count;       // 12-bit field
  std::optional<uint8_t> channel_field;         // HVL only, 6 bits: channel count minus 4
  std::optional<uint8_t> rows_per_track;        // header byte only; tracks keep their rows
  std::optional<uint8_t> highest_track;         // header byte only; tracks written stay
  std::optional<uint8_t> instrument_count;
  std::optional<uint8_t> subsong_count;
  std::optional<uint16_t> name_block_offset;    // header bytes 4..5; the block stays in place
  bool write_name_block = true;                 // false: no title and no names at all
  int names_written = -1;                       // instrument names written; -1: all
  bool terminate_last_name = true;              // false: the last string written has no zero
  std::vector<uint8_t> trailing;                // appended after everything else
  bool fill_unread_bits = false;                // set every bit a reader must ignore to 1
  bool allow_note_63_rows = false;              // HVL: allow a stored row that begins 0x3F
};

struct Module {
  Format format = Format::HVL;
  uint8_t version = 1;
  std::string title;
  int channels = 4;          // HVL: 4..67 fit the field, more than 16 is malformed; AHX: 4
  int speed_multiplier = 1;  // 1..4
  uint16_t restart = 0;      // AHX: 16 bits; HVL: 10 bits
  uint8_t rows_per_track = 64;
  std::map<int, std::vector<Row>> tracks;  // missing tracks and rows are empty rows
  int highest_track = -1;                  // -1: highest key of `tracks` (0 when none)
  bool omit_track0 = false;                // track 0 is not stored (must then be empty)
  std::vector<Position> positions;
  std::vector<uint16_t> subsongs;          // start positions of subsongs 1..n
  std::vector<Instrument> instruments;     // instruments 1..n
  uint8_t mix_gain_percent = 100;          // HVL only
  uint8_t stereo_separation = 2;           // HVL only
  bool compress_empty_rows = true;         // HVL: an all-zero row is written as one 0x3F byte
  Raw raw;
};

// Where each section of a built file lies, as byte offsets. Each *_end is one past the
// section, so it equals the start of the next one.
struct Layout {
  size_t header_end = 0, subsongs_end = 0, positions_end = 0;
  std::vector<size_t> track_starts;  // stored tracks in file order (track 0 absent if omitted)
  size_t tracks_end = 0;
  std::vector<size_t> instrument_starts;  // the 22-byte records; entries follow each
  size_t instruments_end = 0;
  size_t names_start = 0, names_end = 0;  // where the name block was written
  size_t size = 0;

  // Every offset above, sorted and without repeats: the places to truncate a file at.
  std::vector<size_t> boundaries() const;
};

std::vector<uint8_t> build(const Module& module, Layout* layout = nullptr);

// The encodings of single records, for tests that check bytes without a whole module.
std::array<uint8_t, 3> encode_ahx_row(const Row& row);
std::vector<uint8_t> encode_hvl_row(const Row& row, bool compress_empty = true,
                                    bool allow_note_63 = false);
std::array<uint8_t, 22> encode_instrument_record(const Instrument& instrument,
                                                 bool fill_unread_bits = false);
std::array<uint8_t, 4> encode_ahx_entry(const PlistEntry& entry);
std::array<uint8_t, 5> encode_hvl_entry(const PlistEntry& entry, bool fill_unread_bits = false);

// Writes bytes to a file; throws std::runtime_error when it cannot.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace quavix::build
