// SPDX-License-Identifier: MIT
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

hvl_song* hvl_load_hvl(const uint8_t* image, uint32_t length, uint32_t sample_rate, const hvl_load_io& io) {
  if (!image || length < kHeaderSize) return hvl_report(io, "Invalid file."), nullptr;
  ByteReader in(image, length);
  const hvl_header h = hvl_read_header(in);
  const uint8_t mix_gain_percent = in.u8();
  const int32_t separation = hvl_clamp_separation(in.u8());
  const uint32_t channel_count = (h.byte8 >> 2) + 4u;
  const uint32_t restart = static_cast<uint32_t>((h.byte8 & 3) << 8 | h.byte9);

  // Locate the instruments (tracks have variable length); the song is allocated once their
  // list entries are counted.
  in.seek(kHeaderSize + 2u * h.subsong_count + 2u * channel_count * h.position_count);
  const size_t tracks_at = in.pos();
  skip_tracks(in, h.track0_omitted ? 1 : 0, h.highest_track, h.rows_per_track);
  const size_t instruments_at = in.pos();
  hvl_plist_entry* entries = nullptr;
  hvl_song* song = hvl_allocate_song(in, h, 5, channel_count <= kMaxChannels, sample_rate, io, &entries);
  if (!song) return nullptr;

  hvl_set_header_fields(song, h, channel_count, restart);
  song->format_version = h.version;
  song->file_format = kFileHvl;
  song->file_version = h.version;
  song->mix_gain = mix_gain_percent * 256 / 100;

  in.seek(kHeaderSize);
  hvl_read_order(in, song, channel_count, hvl_start_past_end::store_as_read);
  in.seek(tracks_at);
  for (uint32_t t = h.track0_omitted ? 1 : 0; t <= h.highest_track; ++t)
    for (uint32_t r = 0; r < h.rows_per_track; ++r) read_row(in, song->tracks[t][r]);

  in.seek(instruments_at);
  return hvl_read_instruments_and_finish(in, song, entries, read_plist_entry, image, length, h.name_offset, sample_rate,
                                         separation, io);
}
