// SPDX-License-Identifier: MIT
#include "tests/support/module_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace quavix::build {
namespace {

// Value errors in this file leave through here, so they share one exception type and one prefix.
// in_context() strips that exact prefix text, so a change to it has to be made in both places.
[[noreturn]] void fail(const std::string& message) {
  throw std::invalid_argument("module builder: " + message);
}

// Checks that `value` lies in lo..hi; `what` names the field for the message.
long checked(long value, long lo, long hi, std::string_view what) {
  // Both ends are allowed: a 6-bit field passes 0 and 63 and rejects 64.
  if (value < lo || value > hi) {
    fail(std::string(what) + " is " + std::to_string(value) + ", outside " + std::to_string(lo) +
         ".." + std::to_string(hi));
  }
  return value;
}

// Unsigned field of `width` bits.
uint8_t bits(unsigned value, int width, std::string_view what) {
  // The check sees the full unsigned value before the cast, so 64 in a 6-bit field throws instead
  // of losing its top bit.
  return static_cast<uint8_t>(checked(value, 0, (1L << width) - 1, what));
}

// Runs `body`, prefixing any builder error with where in the module it arose.
template <typename Body>
auto in_context(const std::string& where, Body&& body) {
  // Only std::invalid_argument is caught and reworded; other exceptions pass through unchanged.
  try {
    return body();
  } catch (const std::invalid_argument& e) {
    std::string message = e.what();
    const std::string_view prefix = "module builder: ";
    // fail() adds the prefix again, so each nested level removes it first. The text then reads
    // "module builder: instrument 1: entry 0: ..." with the outermost place first.
    if (message.starts_with(prefix)) message.erase(0, prefix.size());
    fail(where + ": " + message);
  }
}

// Compares all six fields with a default row, so a row with only a command parameter set still
// counts as non-empty.
bool is_empty(const Row& row) { return row == Row{}; }

// Append-only buffer whose length doubles as the current file offset; build() takes its Layout
// offsets from pos(). Only patch_u16() rewrites bytes already written.
class Writer {
 public:
  void u8(uint8_t v) { bytes_.push_back(v); }
  void u16(uint16_t v) {  // big-endian
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v & 0xFF));
  }
  template <typename Bytes>
  void append(const Bytes& b) {
    // Works for arrays, vectors and strings alike; a string contributes its characters without a
    // terminating zero.
    bytes_.insert(bytes_.end(), std::begin(b), std::end(b));
  }
  // Both bytes must already have been written, as the index is not checked. High byte first, to
  // match u16().
  void patch_u16(size_t at, uint16_t v) {
    bytes_[at] = static_cast<uint8_t>(v >> 8);
    bytes_[at + 1] = static_cast<uint8_t>(v & 0xFF);
  }
  size_t pos() const { return bytes_.size(); }
  // Moves the buffer out, so this has to be the last call on a writer.
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

int highest_track_of(const Module& m) {
  if (m.highest_track >= 0) return static_cast<int>(checked(m.highest_track, 0, 255, "highest track"));
  // Reached only for negative values, so -1 is the one that passes and -2 throws.
  checked(m.highest_track, -1, 255, "highest track");
  // The map is ordered by key, so its last entry has the highest number: tracks 1 and 4 give 4.
  // The keys themselves are range-checked in check_module().
  return m.tracks.empty() ? 0 : m.tracks.rbegin()->first;
}

// Covers limits of the whole module and rules between fields, before a byte is written. Widths of
// fields inside rows, instruments and entries are left to the encoders, which check them with
// bits().
void check_module(const Module& m) {
  const bool ahx = m.format == Format::AHX;
  if (ahx) {
    if (m.channels != 4) fail("an AHX module always has 4 channels, not " + std::to_string(m.channels));
    // The AHX header has no place for these two values, so anything but the defaults is refused
    // rather than dropped without notice.
    if (m.mix_gain_percent != 100 || m.stereo_separation != 2)
      fail("an AHX module has no mix gain or stereo separation field (leave them 100 and 2)");
    if (m.raw.channel_field) fail("an AHX module has no channel-count field");
  } else {
    // The header stores the count minus 4 in 6 bits, so the largest is 63 + 4 = 67.
    checked(m.channels, 4, 67, "HVL channel count");
    checked(m.restart, 0, 1023, "HVL restart position (10 bits)");
  }
  checked(m.speed_multiplier, 1, 4, "speed multiplier");
  checked(static_cast<long>(m.positions.size()), 0, 4095, "position count (12 bits)");
  checked(static_cast<long>(m.subsongs.size()), 0, 255, "subsong count");
  checked(static_cast<long>(m.instruments.size()), 0, 255, "instrument count");
  const int highest = highest_track_of(m);
  for (const auto& [number, rows] : m.tracks) {
    const std::string where = "track " + std::to_string(number);
    checked(number, 0, 255, "track number");
    // build() stops at the highest track, so a track above it would be missing from the file.
    if (number > highest)
      fail(where + " is above the highest track " + std::to_string(highest));
    // Fewer rows than rows_per_track are fine, since write_track() pads them; extra rows would be
    // cut off, so they throw.
    checked(static_cast<long>(rows.size()), 0, m.rows_per_track, where + " row count");
    if (number == 0 && m.omit_track0 && !std::all_of(rows.begin(), rows.end(), is_empty))
      fail("track 0 has notes but is not stored (omit_track0)");
  }
  for (size_t p = 0; p < m.positions.size(); ++p) {
    const std::string where = "position " + std::to_string(p);
    // Short lists are padded with zeros by write_positions(); entries beyond the channel count
    // would never be written.
    checked(static_cast<long>(m.positions[p].track.size()), 0, m.channels, where + " track entries");
    checked(static_cast<long>(m.positions[p].transpose.size()), 0, m.channels,
            where + " transpose entries");
  }
  if (m.raw.signature) checked(static_cast<long>(m.raw.signature->size()), 3, 3, "signature length");
  if (m.raw.position_count) checked(*m.raw.position_count, 0, 4095, "raw position count (12 bits)");
  if (m.raw.channel_field) bits(*m.raw.channel_field, 6, "raw channel field");
  checked(m.raw.names_written, -1, static_cast<long>(m.instruments.size()), "names written");
  // A zero byte ends each string in the name block, so one inside a name would shift all the names
  // after it.
  if (m.title.find('\0') != std::string::npos) fail("the title contains a zero byte");
  for (size_t i = 0; i < m.instruments.size(); ++i)
    if (m.instruments[i].name.find('\0') != std::string::npos)
      fail("instrument " + std::to_string(i + 1) + " name contains a zero byte");
}

// Expects a module that passed check_module(), because it shifts and casts without checks. Writes
// 14 bytes for AHX and 16 for HVL; the name offset lies at byte 4 because the signature is held to
// three characters.
void write_header(Writer& w, const Module& m, int highest) {
  const bool ahx = m.format == Format::AHX;
  const std::string signature = m.raw.signature.value_or(ahx ? "THX" : "HVL");
  for (char c : signature) w.u8(static_cast<uint8_t>(c));
  w.u8(m.version);
  w.u16(0);  // name block offset, patched once known
  const unsigned positions = m.raw.position_count.value_or(static_cast<uint16_t>(m.positions.size()));
  // Bit 7 marks an omitted track 0, bits 6..5 hold the multiplier minus 1, bit 4 is unread, and
  // bits 3..0 are the top of the 12-bit position count.
  uint8_t b6 = static_cast<uint8_t>(((m.speed_multiplier - 1) << 5) | (positions >> 8));
  if (m.omit_track0) b6 |= 0x80;
  if (m.raw.fill_unread_bits) b6 |= 0x10;
  w.u8(b6);
  w.u8(static_cast<uint8_t>(positions & 0xFF));
  if (ahx) {
    w.u16(m.restart);
  } else {
    const unsigned channel_field = m.raw.channel_field.value_or(static_cast<uint8_t>(m.channels - 4));
    // Six bits of channel field sit above the top two bits of the restart position. 16 channels
    // and restart 300 (0x12C) give 12 << 2 | 1 = 0x31, then 0x2C.
    w.u8(static_cast<uint8_t>((channel_field << 2) | (m.restart >> 8)));
    w.u8(static_cast<uint8_t>(m.restart & 0xFF));
  }
  w.u8(m.raw.rows_per_track.value_or(m.rows_per_track));
  w.u8(m.raw.highest_track.value_or(static_cast<uint8_t>(highest)));
  w.u8(m.raw.instrument_count.value_or(static_cast<uint8_t>(m.instruments.size())));
  w.u8(m.raw.subsong_count.value_or(static_cast<uint8_t>(m.subsongs.size())));
  if (!ahx) {
    w.u8(m.mix_gain_percent);
    w.u8(m.stereo_separation);
  }
}

void write_positions(Writer& w, const Module& m) {
  for (const Position& p : m.positions) {
    // Runs over all channels whatever the list lengths, so a position takes exactly 2 * channels
    // bytes.
    for (size_t c = 0; c < static_cast<size_t>(m.channels); ++c) {
      w.u8(c < p.track.size() ? p.track[c] : 0);
      // A negative transpose is stored in two's complement: -2 becomes 0xFE.
      w.u8(static_cast<uint8_t>(c < p.transpose.size() ? p.transpose[c] : 0));
    }
  }
}

void write_track(Writer& w, const Module& m, const std::vector<Row>& rows, int number) {
  // The row count comes from the module, not from `rows`: missing rows are written as empty ones,
  // and a count of 0 writes nothing.
  for (size_t r = 0; r < m.rows_per_track; ++r) {
    const Row row = r < rows.size() ? rows[r] : Row{};
    in_context("track " + std::to_string(number) + " row " + std::to_string(r), [&] {
      if (m.format == Format::AHX)
        w.append(encode_ahx_row(row));
      else
        w.append(encode_hvl_row(row, m.compress_empty_rows, m.raw.allow_note_63_rows));
    });
  }
}

void write_instrument(Writer& w, const Module& m, const Instrument& instrument) {
  const bool ahx = m.format == Format::AHX;
  w.append(encode_instrument_record(instrument, m.raw.fill_unread_bits));
  // Writes the real entries even when raw_plist_length puts another count in the record.
  for (size_t e = 0; e < instrument.plist.size(); ++e) {
    in_context("entry " + std::to_string(e), [&] {
      if (ahx)
        w.append(encode_ahx_entry(instrument.plist[e]));
      else
        w.append(encode_hvl_entry(instrument.plist[e], m.raw.fill_unread_bits));
    });
  }
}

// The title, then each instrument name, each ending in a zero byte (as far as `raw` allows).
void write_names(Writer& w, const Module& m) {
  if (!m.raw.write_name_block) return;
  const size_t names = m.raw.names_written < 0 ? m.instruments.size()
                                               : static_cast<size_t>(m.raw.names_written);
  // Index 0 is the title, hence `<=`: with names_written at 0 the title is still written.
  for (size_t i = 0; i <= names; ++i) {
    const std::string& text = i == 0 ? m.title : m.instruments[i - 1].name;
    w.append(text);
    // Only the final string can lose its zero; the ones before it need theirs to stay separable.
    if (i < names || m.raw.terminate_last_name) w.u8(0);
  }
}

}  // namespace

std::vector<size_t> Layout::boundaries() const {
  std::vector<size_t> all = {0, header_end, subsongs_end, positions_end, tracks_end,
                             instruments_end, names_start, names_end, size};
  all.insert(all.end(), track_starts.begin(), track_starts.end());
  all.insert(all.end(), instrument_starts.begin(), instrument_starts.end());
  // std::unique drops only neighbouring repeats, so the sort must come first. Repeats are normal:
  // sections touch, and an empty one starts where it ends.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

std::array<uint8_t, 3> encode_ahx_row(const Row& row) {
  const uint8_t note = bits(row.note, 6, "AHX note");
  const uint8_t instrument = bits(row.instrument, 6, "AHX instrument");
  const uint8_t fx = bits(row.fx, 4, "effect command");
  // The three bytes are full (6 + 6 + 4 + 8 bits), so a second command would be lost.
  if (row.fx_b != 0 || row.fx_b_param != 0) fail("an AHX row has no second effect command");
  // The instrument number straddles the first two bytes: its top two bits end byte 0.
  return {static_cast<uint8_t>((note << 2) | (instrument >> 4)),
          static_cast<uint8_t>(((instrument & 0x0F) << 4) | fx), row.fx_param};
}

std::vector<uint8_t> encode_hvl_row(const Row& row, bool compress_empty, bool allow_note_63) {
  // With compression off, an empty row falls through and is stored as five zero bytes.
  if (compress_empty && is_empty(row)) return {0x3F};
  // A stored row beginning with 0x3F would be read back as an empty one-byte row.
  if (row.note == 0x3F && !allow_note_63)
    fail("HVL note 63 cannot begin a stored row (it reads as an empty row)");
  // The two commands share byte 2 and need checking; note, instrument and parameters have a whole
  // byte each.
  const uint8_t fx = bits(row.fx, 4, "first effect command");
  const uint8_t fx_b = bits(row.fx_b, 4, "second effect command");
  return {row.note, row.instrument, static_cast<uint8_t>((fx << 4) | fx_b), row.fx_param,
          row.fx_b_param};
}

std::array<uint8_t, 22> encode_instrument_record(const Instrument& in, bool fill_unread_bits) {
  const uint8_t wave_length = bits(in.wave_length, 3, "wave length");
  const uint8_t filter_speed = bits(in.filter_speed, 6, "filter speed");
  const uint8_t filter_lower = bits(in.filter_lower, 7, "filter lower limit");
  const uint8_t filter_upper = bits(in.filter_upper, 6, "filter upper limit");
  const uint8_t hard_cut_frames = bits(in.hard_cut_frames, 3, "hard-cut length");
  const uint8_t vibrato_depth = bits(in.vibrato_depth, 4, "vibrato depth");
  // A raw length skips the check and changes only the last byte of the record.
  const long length = in.raw_plist_length
                          ? *in.raw_plist_length
                          : checked(static_cast<long>(in.plist.size()), 0, 255,
                                    "performance-list length");
  // Goes into bytes 9..11 whole and into the top two bits of byte 19, above the 6-bit filter upper
  // limit.
  const uint8_t unread = fill_unread_bits ? 0xFF : 0x00;
  const Envelope& e = in.envelope;
  // The filter speed is split: bits 4..0 above the wave length, bit 5 atop the lower limit.
  return {in.volume,
          static_cast<uint8_t>(((filter_speed & 0x1F) << 3) | wave_length),
          e.a_frames, e.a_volume, e.d_frames, e.d_volume, e.s_frames, e.r_frames, e.r_volume,
          unread, unread, unread,
          static_cast<uint8_t>(((filter_speed >> 5) << 7) | filter_lower),
          in.vibrato_delay,
          static_cast<uint8_t>((in.hard_cut_release ? 0x80 : 0) | (hard_cut_frames << 4) |
                               vibrato_depth),
          in.vibrato_speed, in.square_lower, in.square_upper, in.square_speed,
          static_cast<uint8_t>((unread & 0xC0) | filter_upper),
          in.plist_speed, static_cast<uint8_t>(length)};
}

std::array<uint8_t, 4> encode_ahx_entry(const PlistEntry& entry) {
  // The second command sits above the first in byte 0. Commands {4, 0} with waveform 1 and note 1
  // give 0x10, 0x81.
  const uint8_t fx0 = bits(entry.fx[0], 3, "AHX first command");
  const uint8_t fx1 = bits(entry.fx[1], 3, "AHX second command");
  const uint8_t waveform = bits(entry.waveform, 3, "waveform");
  const uint8_t note = bits(entry.note, 6, "note");
  // The waveform straddles the first two bytes: its low bit is the top of byte 1.
  return {static_cast<uint8_t>((fx1 << 5) | (fx0 << 2) | (waveform >> 1)),
          static_cast<uint8_t>(((waveform & 1) << 7) | (entry.fixed ? 0x40 : 0) | note),
          entry.fx_param[0], entry.fx_param[1]};
}

std::array<uint8_t, 5> encode_hvl_entry(const PlistEntry& entry, bool fill_unread_bits) {
  const uint8_t fx0 = bits(entry.fx[0], 4, "first command");
  const uint8_t fx1 = bits(entry.fx[1], 4, "second command");
  const uint8_t waveform = bits(entry.waveform, 3, "waveform");
  const uint8_t note = bits(entry.note, 6, "note");
  // The unread bits are the upper half of byte 0 and bit 7 of bytes 1 and 2. In byte 1 the second
  // command lies above the waveform: command 5 with waveform 2 gives 0x2A.
  const uint8_t unread = fill_unread_bits ? 0xFF : 0x00;
  return {static_cast<uint8_t>((unread & 0xF0) | fx0),
          static_cast<uint8_t>((unread & 0x80) | (fx1 << 3) | waveform),
          static_cast<uint8_t>((unread & 0x80) | (entry.fixed ? 0x40 : 0) | note),
          entry.fx_param[0], entry.fx_param[1]};
}

// Writes the sections in file order, noting each offset on the way, then patches the name offset
// into the header. Offsets are gathered in a local Layout, so a throw leaves the caller's one
// untouched.
std::vector<uint8_t> build(const Module& m, Layout* layout) {
  // Has to come first, since the header and position writers cast without checking.
  check_module(m);
  const int highest = highest_track_of(m);
  Layout l;
  Writer w;

  write_header(w, m, highest);
  l.header_end = w.pos();
  for (uint16_t start : m.subsongs) w.u16(start);
  l.subsongs_end = w.pos();
  write_positions(w, m);
  l.positions_end = w.pos();

  // Stands in for tracks absent from the map, which write_track() then pads to full length.
  static const std::vector<Row> kNoRows;
  // With track 0 omitted and the highest track 0, the loop does not run and no track is stored.
  for (int t = m.omit_track0 ? 1 : 0; t <= highest; ++t) {
    l.track_starts.push_back(w.pos());
    const auto found = m.tracks.find(t);
    write_track(w, m, found == m.tracks.end() ? kNoRows : found->second, t);
  }
  l.tracks_end = w.pos();

  for (size_t i = 0; i < m.instruments.size(); ++i) {
    l.instrument_starts.push_back(w.pos());
    in_context("instrument " + std::to_string(i + 1),
               [&] { write_instrument(w, m, m.instruments[i]); });
  }
  l.instruments_end = w.pos();

  l.names_start = w.pos();
  write_names(w, m);
  l.names_end = w.pos();
  // The override changes the header only; `layout` still reports where the names really are. It
  // also skips the 16-bit check, so a larger file can be built this way.
  if (m.raw.name_block_offset) {
    w.patch_u16(4, *m.raw.name_block_offset);
  } else {
    checked(static_cast<long>(l.names_start), 0, 0xFFFF, "name block offset (16 bits)");
    w.patch_u16(4, static_cast<uint16_t>(l.names_start));
  }
  w.append(m.raw.trailing);
  l.size = w.pos();

  if (layout) *layout = std::move(l);
  return w.take();
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state and the write does nothing, so this one test
  // covers both.
  if (!out) throw std::runtime_error("module builder: cannot write " + path);
}

}  // namespace quavix::build
