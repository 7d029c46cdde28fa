// SPDX-License-Identifier: MIT
// AHX modules: four channels, one command per row, three-byte rows, four-byte
// performance-list entries with three-bit command numbers.
#include <cstdint>

#include "player/formats/formats.h"
#include "player/formats/loader_common.h"

namespace {

constexpr size_t kHeaderSize = 14;
constexpr int32_t kMixGainPercent[5] = {71, 72, 76, 85, 100};  // mix gain in percent by separation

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
                       const hvl_load_io& io) {
  if (!image || length < kHeaderSize) return hvl_report(io, "Invalid file."), nullptr;
  ByteReader in(image, length);
  const hvl_header h = hvl_read_header(in);

  // Locate the instruments; the song is allocated once their list entries are counted.
  const uint32_t tracks_stored = h.highest_track + 1u - (h.track0_omitted ? 1u : 0u);
  in.seek(kHeaderSize + 2u * h.subsong_count + 8u * h.position_count + 3u * h.rows_per_track * tracks_stored);
  const size_t instruments_at = in.pos();
  hvl_plist_entry* entries = nullptr;
  hvl_song* song = hvl_allocate_song(in, h, 4, true, sample_rate, io, &entries);
  if (!song) return nullptr;

  const int32_t separation = hvl_clamp_separation(stereo_separation);
  // The restart position is compared unsigned, as read, so 0x8000..0xFFFF never turn negative.
  hvl_set_header_fields(song, h, 4, static_cast<uint32_t>(h.byte8 << 8 | h.byte9));
  song->format_version = 0;  // AHX songs never honour the keep-transpose command
  song->file_format = kFileAhx;
  song->file_version = h.version;
  song->mix_gain = kMixGainPercent[separation] * 256 / 100;

  in.seek(kHeaderSize);
  hvl_read_order(in, song, 4, hvl_start_past_end::store_zero);
  for (uint32_t t = h.track0_omitted ? 1 : 0; t <= h.highest_track; ++t)
    for (uint32_t r = 0; r < h.rows_per_track; ++r) read_row(in, song->tracks[t][r]);

  in.seek(instruments_at);
  const uint8_t version = h.version;
  return hvl_read_instruments_and_finish(
      in, song, entries, [version](ByteReader& r, hvl_plist_entry& e) { read_plist_entry(r, e, version); }, image,
      length, h.name_offset, sample_rate, separation, io);
}
