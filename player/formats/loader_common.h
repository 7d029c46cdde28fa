// Steps shared by the AHX and HVL loaders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/formats/byte_reader.h"
#include "player/formats/formats.h"
#include "player/song.h"

// Counts that fix the size of a song block.
struct hvl_block_counts {
  uint32_t positions;
  uint32_t instruments;
  uint32_t subsongs;
  uint32_t plist_entries;
};

// Prints one line of the loading path on standard output and flushes it, so that it lands
// in order with whatever the host prints itself.
void hvl_report(const char* line);

// The header count limits. On failure prints the counts line and "Invalid file.".
bool hvl_check_counts(uint32_t positions, uint32_t rows_per_track, uint32_t instruments);

// True when every player tick gets at least one output frame.
bool hvl_rate_gives_frames(uint32_t sample_rate, uint32_t speed_multiplier);

// Walks the instrument records from the reader's position, each 22 bytes plus `entry_size`
// bytes per performance-list entry, and returns the total entry count; fails the reader when
// a record runs past the end.
uint32_t hvl_count_plist_entries(ByteReader& in, uint32_t instruments, uint32_t entry_size);

// Allocates one zeroed block for the counts and points positions, instruments and
// subsong_starts into it. Returns null when the allocation fails. `entries_out` receives the
// start of the performance-list region.
hvl_song* hvl_alloc_song_block(const hvl_block_counts& counts, hvl_block_allocator allocate,
                               hvl_plist_entry** entries_out);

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
