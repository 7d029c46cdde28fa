// HVL modules: 4..16 channels, two commands per row, empty rows stored as one byte,
// five-byte performance-list entries, their own mix gain and stereo separation.
#include <cstdint>

#include "player/formats/formats.h"
#include "player/formats/loader_common.h"

namespace {

constexpr size_t kHeaderSize = 16;
constexpr uint8_t kEmptyRow = 0x3F;

void read_plist_entry(ByteReader& in, hvl_plist_entry& e) {
  const uint8_t* b = in.bytes(5);
  if (!b) return;
  e.fx[0] = b[0] & 0x0F;
  e.fx[1] = (b[1] >> 3) & 0x0F;
  const uint8_t waveform = b[1] & 7;
  e.waveform = waveform > 4 ? 0 : waveform;  // 5..7 select nothing: keep the current waveform
  e.fixed = (b[2] >> 6) & 1;
  e.note = b[2] & 0x3F;
  e.fx_param[0] = b[3];
  e.fx_param[1] = b[4];
}

void read_row(ByteReader& in, hvl_step_entry& row) {
  if (in.u8() == kEmptyRow) return;  // the block is zeroed: an empty row needs no writes
  in.seek(in.pos() - 1);
  const uint8_t* b = in.bytes(5);
  if (!b) return;
  row.note = b[0];
  row.instrument = b[1];
  row.fx = b[2] >> 4;
  row.fx_b = b[2] & 0x0F;
  row.fx_param = b[3];
  row.fx_b_param = b[4];
}

// Steps over the stored tracks without decoding them.
void skip_tracks(ByteReader& in, uint32_t first, uint32_t last, uint32_t rows) {
  for (uint32_t t = first; t <= last && in.ok(); ++t)
    for (uint32_t r = 0; r < rows && in.ok(); ++r) in.skip(in.u8() == kEmptyRow ? 0 : 4);
}

}  // namespace

hvl_song* hvl_load_hvl(const uint8_t* image, uint32_t length, uint32_t sample_rate, hvl_block_allocator allocate) {
  if (!image || length < kHeaderSize) return hvl_report("Invalid file."), nullptr;
  ByteReader in(image, length);
  in.seek(3);
  const uint8_t version = in.u8();
  const uint16_t name_offset = in.u16();
  const uint8_t flags = in.u8();
  const uint32_t position_count = static_cast<uint32_t>((flags & 0x0F) << 8 | in.u8());
  const uint8_t channel_byte = in.u8();
  const uint32_t restart = static_cast<uint32_t>((channel_byte & 3) << 8 | in.u8());
  const uint8_t rows_per_track = in.u8();
  const uint8_t highest_track = in.u8();
  const uint8_t instrument_count = in.u8();
  const uint8_t subsong_count = in.u8();
  const uint8_t mix_gain_percent = in.u8();
  const int32_t separation = hvl_clamp_separation(in.u8());
  const uint32_t channel_count = (channel_byte >> 2) + 4u;
  const bool track0_omitted = flags & 0x80;
  const uint32_t speed_multiplier = ((flags >> 5) & 3) + 1u;

  if (!hvl_check_counts(position_count, rows_per_track, instrument_count)) return nullptr;
  if (position_count == 0) return hvl_report("Invalid file."), nullptr;
  if (channel_count > kMaxChannels) return hvl_report("Invalid file."), nullptr;

  // Locate the instruments (tracks have variable length) and count the list entries.
  in.seek(kHeaderSize + 2u * subsong_count + 2u * channel_count * position_count);
  const size_t tracks_at = in.pos();
  skip_tracks(in, track0_omitted ? 1 : 0, highest_track, rows_per_track);
  const size_t instruments_at = in.pos();
  const uint32_t plist_entries = hvl_count_plist_entries(in, instrument_count, 5);
  if (!in.ok()) return hvl_report("Invalid file."), nullptr;
  if (!hvl_rate_gives_frames(sample_rate, speed_multiplier)) return hvl_report("Invalid sample rate."), nullptr;

  hvl_plist_entry* entries = nullptr;
  hvl_song* song = hvl_alloc_song_block({position_count, instrument_count, subsong_count, plist_entries},
                                        allocate, &entries);
  if (!song) return hvl_report("Out of memory!"), nullptr;

  song->format_version = version;
  song->channel_count = static_cast<uint16_t>(channel_count);
  song->position_count = static_cast<uint16_t>(position_count);
  song->restart_position = static_cast<int16_t>(restart < position_count ? restart : position_count - 1);
  song->speed_multiplier = static_cast<uint8_t>(speed_multiplier);
  song->rows_per_track = rows_per_track;
  song->highest_track = highest_track;
  song->instrument_count = instrument_count;
  song->subsong_count = subsong_count;
  song->mix_gain = mix_gain_percent * 256 / 100;

  in.seek(kHeaderSize);
  for (uint32_t i = 0; i < subsong_count; ++i) {
    const uint16_t start = in.u16();
    song->subsong_starts[i] = start < position_count ? start : 0;  // a start past the order plays the main song
  }
  for (uint32_t p = 0; p < position_count; ++p)
    for (uint32_t c = 0; c < channel_count; ++c) {
      song->positions[p].track[c] = in.u8();
      song->positions[p].transpose[c] = static_cast<int8_t>(in.u8());
    }
  in.seek(tracks_at);
  for (uint32_t t = track0_omitted ? 1 : 0; t <= highest_track; ++t)
    for (uint32_t r = 0; r < rows_per_track; ++r) read_row(in, song->tracks[t][r]);

  in.seek(instruments_at);
  for (uint32_t i = 1; i <= instrument_count; ++i) {
    hvl_instr& ins = song->instruments[i];
    hvl_read_instrument_record(in, ins);
    ins.plist.plist_entries = entries;
    for (int16_t e = 0; e < ins.plist.plist_length; ++e) read_plist_entry(in, entries[e]);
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
