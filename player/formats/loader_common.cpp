// SPDX-License-Identifier: MIT
#include "player/formats/loader_common.h"

#include <cstdio>
#include <cstdlib>

#include "player/replay/replay.h"
#include "player/tables.h"

// Turns what AHX and HVL images have in common into a song ready to play. A loader reads the
// header, seeks to the first instrument record and has the records walked once to total their list
// entries, so that a single block can hold the whole song. It then seeks back to fill in order and
// tracks, decodes the instruments, and ends with the names and the start of subsong 0. The block
// must come zeroed, because fields that a file leaves out are never written.
void* hvl_default_block_allocator(size_t bytes) { return std::calloc(1, bytes); }

namespace {

void print_line(void*, const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

hvl_reporter hvl_stdout_reporter() { return {print_line, nullptr}; }

void hvl_report(const hvl_load_io& io, const char* line) { io.report.line(io.report.context, line); }

// Leaves the reader at byte 14, where the HVL loader goes on with its gain and separation bytes.
// Both loaders compare the image length with their header size first, so these reads stay inside
// it.
hvl_header hvl_read_header(ByteReader& in) {
  hvl_header h{};
  in.seek(3);
  h.version = in.u8();
  h.name_offset = in.u16();
  const uint8_t flags = in.u8();
  // One byte packs three fields, and bit 4 is ignored. Flags 0xA1 followed by 0x02 mean track 0
  // omitted, multiplier 1 + 1 = 2 and 0x102 = 258 positions.
  h.track0_omitted = flags & 0x80;
  h.speed_multiplier = ((flags >> 5) & 3) + 1u;
  h.position_count = static_cast<uint32_t>((flags & 0x0F) << 8 | in.u8());
  h.byte8 = in.u8();
  h.byte9 = in.u8();
  h.rows_per_track = in.u8();
  h.highest_track = in.u8();
  h.instrument_count = in.u8();
  h.subsong_count = in.u8();
  return h;
}

bool hvl_header_acceptable(const hvl_header& h, const hvl_load_io& io) {
  if (!hvl_check_counts(h.position_count, h.rows_per_track, h.instrument_count, io)) return false;
  if (h.position_count == 0) return hvl_report(io, "Invalid file."), false;
  return true;
}

void hvl_set_header_fields(hvl_song* song, const hvl_header& h, uint32_t channel_count, uint32_t restart) {
  song->channel_count = static_cast<uint16_t>(channel_count);
  song->position_count = static_cast<uint16_t>(h.position_count);
  // Needs at least one position, which the header check has ensured by now. With 10 positions a
  // restart of 12 becomes 9.
  song->restart_position = static_cast<int16_t>(restart < h.position_count ? restart : h.position_count - 1);
  song->speed_multiplier = static_cast<uint8_t>(h.speed_multiplier);
  song->rows_per_track = h.rows_per_track;
  song->highest_track = h.highest_track;
  song->instrument_count = h.instrument_count;
  song->subsong_count = h.subsong_count;
}

// The loops take their counts from the song, so hvl_set_header_fields must have run before.
void hvl_read_order(ByteReader& in, hvl_song* song, uint32_t channel_count, hvl_start_past_end past_end) {
  for (uint32_t i = 0; i < song->subsong_count; ++i) {
    const uint16_t start = in.u16();
    // With 10 positions, a start of 12 is stored as 0 for AHX and stays 12 for HVL.
    const bool keep = start < song->position_count || past_end == hvl_start_past_end::store_as_read;
    song->subsong_starts[i] = keep ? start : 0;
  }
  for (uint32_t p = 0; p < song->position_count; ++p)
    for (uint32_t c = 0; c < channel_count; ++c) {
      song->positions[p].track[c] = in.u8();
      song->positions[p].transpose[c] = static_cast<int8_t>(in.u8());
    }
}

bool hvl_check_counts(uint32_t positions, uint32_t rows_per_track, uint32_t instruments, const hvl_load_io& io) {
  if (positions <= kMaxPositions && rows_per_track <= kMaxRows && instruments <= kMaxInstruments) return true;
  char counts[48];
  std::snprintf(counts, sizeof counts, "%d,%d,%d", static_cast<int>(positions), static_cast<int>(rows_per_track),
                static_cast<int>(instruments));
  hvl_report(io, counts);
  hvl_report(io, "Invalid file.");
  return false;
}

bool hvl_rate_gives_frames(uint32_t sample_rate, uint32_t speed_multiplier) {
  return hvl_tick_frames(sample_rate, speed_multiplier) >= 1;
}

// The total is usable only while the reader is still ok, since a failed walk stops early with a
// partial sum.
uint32_t hvl_count_plist_entries(ByteReader& in, uint32_t instruments, uint32_t entry_size) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < instruments && in.ok(); ++i) {
    const uint8_t* record = in.bytes(22);
    if (!record) break;
    total += record[21];
    // With five-byte entries, a record listing 3 of them takes 22 + 15 = 37 bytes.
    in.skip(size_t{record[21]} * entry_size);
  }
  return total;
}

hvl_song* hvl_allocate_song(ByteReader& in, const hvl_header& h, uint32_t entry_size, bool channels_ok,
                            uint32_t sample_rate, const hvl_load_io& io, hvl_plist_entry** entries_out) {
  const uint32_t plist_entries = hvl_count_plist_entries(in, h.instrument_count, entry_size);
  hvl_song* song = nullptr;
  // After a failed walk nothing is allocated, but the checks below still run, so that bad header
  // counts are reported ahead of the truncated image.
  if (in.ok()) {
    song = hvl_new_song_block({h.position_count, h.instrument_count, h.subsong_count, plist_entries}, io.allocate,
                              entries_out);
    if (!song) return hvl_report(io, "Out of memory!"), nullptr;
  }
  const char* refusal = nullptr;
  if (!hvl_header_acceptable(h, io)) {
    refusal = "";  // reported by the check
  } else if (!channels_ok || !in.ok()) {
    refusal = "Invalid file.";
  } else if (!hvl_rate_gives_frames(sample_rate, h.speed_multiplier)) {
    refusal = "Invalid sample rate.";
  }
  if (refusal) {
    if (*refusal) hvl_report(io, refusal);
    hvl_free(song);
    return nullptr;
  }
  return song;
}

hvl_song* hvl_new_song_block(const hvl_block_counts& counts, hvl_block_allocator allocate,
                             hvl_plist_entry** entries_out) {
  const size_t positions_at = sizeof(hvl_song);
  const size_t instruments_at = positions_at + counts.positions * sizeof(hvl_pos_entry);
  // One slot more than the count: instruments are numbered from 1, and slot 0 is never filled from
  // the file.
  const size_t subsongs_at = instruments_at + (counts.instruments + 1) * sizeof(hvl_instr);
  const size_t entries_at = subsongs_at + counts.subsongs * sizeof(uint16_t);
  const size_t total = entries_at + counts.plist_entries * sizeof(hvl_plist_entry);
  static_assert(sizeof(hvl_song) % alignof(hvl_instr) == 0 && sizeof(hvl_pos_entry) % alignof(hvl_instr) == 0,
                "instruments must stay aligned after the positions");
  // Entries can start on any even offset: 3 subsong starts take 6 bytes. Their type must therefore
  // need no stricter alignment than uint16_t.
  static_assert(sizeof(hvl_instr) % alignof(uint16_t) == 0 && alignof(hvl_plist_entry) <= alignof(uint16_t),
                "subsong starts and entries must stay aligned");

  auto* block = static_cast<unsigned char*>(allocate(total));
  if (!block) return nullptr;
  // The song sits at offset 0, so its pointer is also the one the allocator returned.
  auto* song = reinterpret_cast<hvl_song*>(block);
  song->positions = reinterpret_cast<hvl_pos_entry*>(block + positions_at);
  song->instruments = reinterpret_cast<hvl_instr*>(block + instruments_at);
  song->subsong_starts = reinterpret_cast<uint16_t*>(block + subsongs_at);
  *entries_out = reinterpret_cast<hvl_plist_entry*>(block + entries_at);
  return song;
}

void hvl_read_instrument_record(ByteReader& in, hvl_instr& ins) {
  const uint8_t* b = in.bytes(22);
  if (!b) return;
  ins.volume = b[0];
  // The sixth bit of the speed is the top bit of byte 12. Bytes b[1] = 0x1C and b[12] = 0x90 give
  // 3 + 32 = 35, and leave wave length 4 and lower filter limit 16.
  ins.filter_speed = static_cast<uint8_t>(((b[1] >> 3) & 0x1F) | ((b[12] >> 2) & 0x20));
  // Lengths 6 and 7 fit the field but not the tables; they play as the longest wave.
  ins.wave_length = static_cast<uint8_t>((b[1] & 7) > 5 ? 5 : (b[1] & 7));
  ins.envelope.a_frames = b[2];
  ins.envelope.a_volume = b[3];
  ins.envelope.d_frames = b[4];
  ins.envelope.d_volume = b[5];
  ins.envelope.s_frames = b[6];
  ins.envelope.r_frames = b[7];
  ins.envelope.r_volume = b[8];
  ins.filter_lower = b[12] & 0x7F;
  ins.vibrato_delay = b[13];
  // Three fields share byte 14: 0xB6 gives release 1, 3 frames and depth 6.
  ins.hard_cut_release = (b[14] & 0x80) ? 1 : 0;
  ins.hard_cut_frames = (b[14] >> 4) & 7;
  ins.vibrato_depth = b[14] & 0x0F;
  ins.vibrato_speed = b[15];
  ins.square_lower = b[16];
  ins.square_upper = b[17];
  ins.square_speed = b[18];
  ins.filter_upper = b[19] & 0x3F;
  ins.plist.plist_speed = b[20];
  // The same byte the counting walk added up, so the entries decoded after each record exactly
  // fill the region reserved for them.
  ins.plist.plist_length = b[21];
}

void hvl_read_names(const uint8_t* image, uint32_t length, uint32_t offset, hvl_song* song) {
  ByteReader names(image, length);
  if (offset >= length) return;  // no name block: empty title and names
  names.seek(offset);
  // The limit leaves room for the terminating zero. A longer title is cut, yet the reader still
  // passes all of it, so the next name starts in the right place.
  names.c_string(song->title, sizeof song->title - 1);
  for (uint32_t i = 1; i <= song->instrument_count; ++i) {
    if (names.pos() >= names.size()) break;  // names ran out: the rest stay empty
    names.c_string(song->instruments[i].name, sizeof song->instruments[i].name - 1);
  }
}

int32_t hvl_clamp_separation(int32_t separation) { return separation < 0 ? 0 : separation > 4 ? 4 : separation; }

// The separation indexes the pan tables directly and must already be clamped to 0..4. Subsong 0 is
// started last, once the rate, wave sources and pan starts are in place.
void hvl_finish_song(hvl_song* song, uint32_t sample_rate, int32_t separation) {
  const int8_t* base = hvl_waves + kUnfilteredSet * kWaveSetSize;
  song->sample_rate = sample_rate;
  song->stereo_separation = static_cast<uint8_t>(separation);
  song->wave_sources[0] = base + kTriangleBlock;
  song->wave_sources[1] = base + kSawtoothBlock;
  song->wave_sources[3] = base + kNoiseBlock;
  song->pan_left_start = hvl_pan_left_starts[separation];
  song->pan_right_start = hvl_pan_right_starts[separation];
  hvl_start_subsong(song, 0);
}
