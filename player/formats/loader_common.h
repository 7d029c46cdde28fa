// SPDX-License-Identifier: MIT
// Steps shared by the AHX and HVL loaders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/formats/byte_reader.h"
#include "player/formats/formats.h"
#include "player/song.h"

// The header fields both formats share. Bytes 8 and 9 differ: the AHX restart position, or
// the HVL channel count and restart position.
struct hvl_header {
  uint8_t version;
  uint16_t name_offset;
  uint32_t position_count;  // 12 bits
  uint32_t speed_multiplier;
  bool track0_omitted;
  uint8_t byte8, byte9;
  uint8_t rows_per_track, highest_track, instrument_count, subsong_count;
};

// Reads header bytes 3..13 (the signature was checked by the recognition).
hvl_header hvl_read_header(ByteReader& in);

// The count limits and the non-empty order; prints the rejection.
bool hvl_header_acceptable(const hvl_header& header, const hvl_load_io& io);

// Copies the header fields into a new song; the restart position is kept below the count.
void hvl_set_header_fields(hvl_song* song, const hvl_header& header, uint32_t channel_count, uint32_t restart);

// How a subsong start at or past the last position is stored: AHX loaders store 0, HVL
// loaders the value as read (starting such a subsong plays from position 0 either way).
enum class hvl_start_past_end { store_zero, store_as_read };

// Reads the subsong list and the position list that follow the header.
void hvl_read_order(ByteReader& in, hvl_song* song, uint32_t channel_count, hvl_start_past_end past_end);

// Counts that fix the size of a song block.
struct hvl_block_counts {
  uint32_t positions;
  uint32_t instruments;
  uint32_t subsongs;
  uint32_t plist_entries;
};

// Hands one line of the loading path to the load's reporter.
void hvl_report(const hvl_load_io& io, const char* line);

// The header count limits. On failure reports the counts line and "Invalid file.".
bool hvl_check_counts(uint32_t positions, uint32_t rows_per_track, uint32_t instruments, const hvl_load_io& io);

// True when every player tick gets at least one output frame.
bool hvl_rate_gives_frames(uint32_t sample_rate, uint32_t speed_multiplier);

// Walks the instrument records from the reader's position, each 22 bytes plus `entry_size`
// bytes per performance-list entry, and returns the total entry count; fails the reader when
// a record runs past the end.
uint32_t hvl_count_plist_entries(ByteReader& in, uint32_t instruments, uint32_t entry_size);

// Allocates one zeroed block for the counts and points positions, instruments and
// subsong_starts into it. Returns null when the allocation fails. `entries_out` receives the
// start of the performance-list region.
hvl_song* hvl_new_song_block(const hvl_block_counts& counts, hvl_block_allocator allocate,
                             hvl_plist_entry** entries_out);

// From the reader at the first instrument record: walks the instruments to count their list
// entries and, when the walk stays inside the image, allocates the song block ("Out of
// memory!" when that fails), before the header is judged. Then rejects, in this order, header
// counts out of range (the counts line and "Invalid file."), an empty order, `channels_ok`
// false, an image that ends inside the walk ("Invalid file.") and a sample rate that gives a
// tick no frame ("Invalid sample rate."). Returns null after reporting the reason, with
// nothing left allocated.
hvl_song* hvl_allocate_song(ByteReader& in, const hvl_header& header, uint32_t entry_size, bool channels_ok,
                            uint32_t sample_rate, const hvl_load_io& io, hvl_plist_entry** entries_out);

// Reads the 22-byte instrument record shared by both formats (performance-list speed and
// length included). The wave length is kept to 0..5.
void hvl_read_instrument_record(ByteReader& in, hvl_instr& instrument);

// Reads the title and instrument names from the name block at `offset`. Names stop at the
// end of the image: a name without a terminator there is cut at the end, later names are empty.
void hvl_read_names(const uint8_t* image, uint32_t length, uint32_t offset, hvl_song* song);

// Clamps a stereo separation to the five table entries.
int32_t hvl_clamp_separation(int32_t separation);

// Sets the fields both loaders derive the same way and starts subsong 0.
void hvl_finish_song(hvl_song* song, uint32_t sample_rate, int32_t separation);

// Reads the instruments at the reader's position, each record followed by its list entries,
// decoded by read_entry(in, entry); then the names. Returns the song started at subsong 0, or
// null (song freed, "Invalid file." reported) when a read failed.
template <typename ReadEntry>
hvl_song* hvl_read_instruments_and_finish(ByteReader& in, hvl_song* song, hvl_plist_entry* entries,
                                          ReadEntry read_entry, const uint8_t* image, uint32_t length,
                                          uint16_t name_offset, uint32_t sample_rate, int32_t separation,
                                          const hvl_load_io& io) {
  for (uint32_t i = 1; i <= song->instrument_count; ++i) {
    hvl_instr& ins = song->instruments[i];
    hvl_read_instrument_record(in, ins);
    ins.plist.plist_entries = entries;
    for (int16_t e = 0; e < ins.plist.plist_length; ++e) read_entry(in, entries[e]);
    entries += ins.plist.plist_length;
  }
  if (!in.ok()) {  // the walk before the allocation makes this unreachable; a last line of defence
    hvl_free(song);
    hvl_report(io, "Invalid file.");
    return nullptr;
  }
  hvl_read_names(image, length, name_offset, song);
  hvl_finish_song(song, sample_rate, separation);
  return song;
}
