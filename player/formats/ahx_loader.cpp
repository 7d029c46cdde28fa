// AHX modules: four channels, one command per row, three-byte rows, four-byte
// performance-list entries with three-bit command numbers.
#include <cstdint>

#include "player/formats/formats.h"
#include "player/formats/loader_common.h"

namespace {

constexpr size_t kHeaderSize = 14;
constexpr int32_t stereogain_tab[5] = {71, 72, 76, 85, 100};  // mix gain in percent by separation

// Three-bit list commands 6 and 7 are the formats' shared commands 12 and 15.
constexpr uint8_t map_plist_command(uint8_t c) { return c == 6 ? 12 : c == 7 ? 15 : c; }

void read_plist_entry(ByteReader& in, hvl_plist_entry& e, uint8_t version) {
  const uint8_t* b = in.bytes(4);
  if (!b) return;
  e.fx[1] = map_plist_command(static_cast<uint8_t>(b[0] >> 5));
  e.fx[0] = map_plist_command(static_cast<uint8_t>((b[0] >> 2) & 7));
  const uint8_t waveform = static_cast<uint8_t>(((b[0] & 3) << 1) | (b[1] >> 7));
  e.waveform = waveform > 4 ? 0 : waveform;  // 5..7 select nothing: keep the current waveform
  e.fixed = (b[1] >> 6) & 1;
  e.note = b[1] & 0x3F;
  e.fx_param[0] = b[2];
  e.fx_param[1] = b[3];
  // Version-0 files only knew the low nibble of command 4's parameter.
  if (version == 0)
    for (int i = 0; i < 2; ++i)
      if (e.fx[i] == 4 && e.fx_param[i] >= 16) e.fx_param[i] &= 0x0F;
}

void read_row(ByteReader& in, hvl_step_entry& row) {
  const uint8_t* b = in.bytes(3);
  if (!b) return;
  row.note = b[0] >> 2;
  row.instrument = static_cast<uint8_t>(((b[0] & 3) << 4) | (b[1] >> 4));
  row.fx = b[1] & 0x0F;
  row.fx_param = b[2];
}

}  // namespace

hvl_song* hvl_load_ahx(const uint8_t* image, uint32_t length, int32_t stereo_separation, uint32_t sample_rate,
                       hvl_block_allocator allocate) {
  if (!image || length < kHeaderSize) return hvl_report("Invalid file."), nullptr;
  ByteReader in(image, length);
  in.seek(3);
  const uint8_t version = in.u8();
  const uint16_t name_offset = in.u16();
  const uint8_t flags = in.u8();
  const uint32_t position_count = static_cast<uint32_t>((flags & 0x0F) << 8 | in.u8());
  const uint16_t restart = in.u16();
  const uint8_t rows_per_track = in.u8();
  const uint8_t highest_track = in.u8();
  const uint8_t instrument_count = in.u8();
  const uint8_t subsong_count = in.u8();
  const bool track0_omitted = flags & 0x80;
  const uint32_t speed_multiplier = ((flags >> 5) & 3) + 1u;

  if (!hvl_check_counts(position_count, rows_per_track, instrument_count)) return nullptr;
  if (position_count == 0) return hvl_report("Invalid file."), nullptr;

  // Locate the instruments and count their performance-list entries.
  const uint32_t tracks_stored = highest_track + 1u - (track0_omitted ? 1u : 0u);
  in.seek(kHeaderSize + 2u * subsong_count + 8u * position_count + 3u * rows_per_track * tracks_stored);
  const size_t instruments_at = in.pos();
  const uint32_t plist_entries = hvl_count_plist_entries(in, instrument_count, 4);
  if (!in.ok()) return hvl_report("Invalid file."), nullptr;
  if (!hvl_rate_gives_frames(sample_rate, speed_multiplier)) return hvl_report("Invalid sample rate."), nullptr;

  hvl_plist_entry* entries = nullptr;
  hvl_song* song = hvl_alloc_song_block({position_count, instrument_count, subsong_count, plist_entries},
                                        allocate, &entries);
  if (!song) return hvl_report("Out of memory!"), nullptr;

  const int32_t separation = hvl_clamp_separation(stereo_separation);
  song->format_version = 0;  // AHX songs never honour the keep-transpose command
  song->channel_count = 4;
  song->position_count = static_cast<uint16_t>(position_count);
  song->restart_position = static_cast<int16_t>(restart < position_count ? restart : position_count - 1);
  song->speed_multiplier = static_cast<uint8_t>(speed_multiplier);
  song->rows_per_track = rows_per_track;
  song->highest_track = highest_track;
  song->instrument_count = instrument_count;
  song->subsong_count = subsong_count;
  song->mix_gain = stereogain_tab[separation] * 256 / 100;

  in.seek(kHeaderSize);
  for (uint32_t i = 0; i < subsong_count; ++i) {
    const uint16_t start = in.u16();
    song->subsong_starts[i] = start < position_count ? start : 0;
  }
  for (uint32_t p = 0; p < position_count; ++p)
    for (int c = 0; c < 4; ++c) {
      song->positions[p].track[c] = in.u8();
      song->positions[p].transpose[c] = static_cast<int8_t>(in.u8());
    }
  for (uint32_t t = track0_omitted ? 1 : 0; t <= highest_track; ++t)
    for (uint32_t r = 0; r < rows_per_track; ++r) read_row(in, song->tracks[t][r]);

  in.seek(instruments_at);
  for (uint32_t i = 1; i <= instrument_count; ++i) {
    hvl_instr& ins = song->instruments[i];
    hvl_read_instrument_record(in, ins);
    ins.plist.plist_entries = entries;
    for (int16_t e = 0; e < ins.plist.plist_length; ++e) read_plist_entry(in, entries[e], version);
    entries += ins.plist.plist_length;
  }
  if (!in.ok()) {  // cannot happen after the walk above; kept as the last line of defence
    hvl_FreeTune(song);
    return hvl_report("Invalid file."), nullptr;
  }
  hvl_read_names(image, length, name_offset, song);
  hvl_finish_song(song, sample_rate, separation);
  return song;
}
