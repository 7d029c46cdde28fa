// SPDX-License-Identifier: MIT
// Checks the bytes the module builder writes against hand-computed encodings.
#include "tests/support/module_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quavix::build {
namespace {

using Bytes = std::vector<uint8_t>;

// Half-open range: `to` itself is left out. The caller must keep from <= to <= b.size(), as
// nothing here checks it.
Bytes slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// Turns the encoders' fixed-size arrays into Bytes, so they compare directly with the expected
// lists.
template <size_t N>
Bytes vec(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

TEST(ModuleBuilderRecords, AhxRowPacksNoteInstrumentAndCommand) {
  struct Case {
    Row row;
    Bytes expected;
  };
  // The all-ones case would show a gap between fields. Instrument 16 has only its fifth bit set:
  // 16 >> 4 = 1 joins note 1 << 2 = 4 to make 0x05, and the upper half of byte 1 stays 0.
  const Case cases[] = {
      // note 25 = 011001, instrument 37 = 10 0101: "10" closes byte 0, "0101" opens byte 1.
      {{.note = 25, .instrument = 37, .fx = 0xC, .fx_param = 0x40}, {0x66, 0x5C, 0x40}},
      {{.note = 63, .instrument = 63, .fx = 0xF, .fx_param = 0xFF}, {0xFF, 0xFF, 0xFF}},
      {{.note = 1, .instrument = 16}, {0x05, 0x00, 0x00}},
      {{}, {0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(vec(encode_ahx_row(c.row)), c.expected);
}

TEST(ModuleBuilderRecords, HvlRowIsFiveBytesOrOneForAnEmptyRow) {
  // Instrument 0x81 would not fit the 6 bits of an AHX row but has a full byte here. Commands 3
  // and 0xA share byte 2 as 0x3A.
  EXPECT_EQ(encode_hvl_row({.note = 0x30, .instrument = 0x81, .fx = 3, .fx_param = 0x12,
                            .fx_b = 0xA, .fx_b_param = 0x34}),
            (Bytes{0x30, 0x81, 0x3A, 0x12, 0x34}));
  EXPECT_EQ(encode_hvl_row({}), Bytes{0x3F});
  // Bytes(5, 0) is five zero bytes, the uncompressed form of an empty row.
  EXPECT_EQ(encode_hvl_row({}, /*compress_empty=*/false), Bytes(5, 0));
  // A second-command parameter alone makes a row non-empty.
  EXPECT_EQ(encode_hvl_row({.fx_b_param = 1}), (Bytes{0, 0, 0, 0, 1}));
  // The row is not empty, so it is written in full although it begins with the marker byte for an
  // empty row; without the last argument it throws.
  EXPECT_EQ(encode_hvl_row({.note = 0x3F, .instrument = 1}, true, /*allow_note_63=*/true),
            (Bytes{0x3F, 0x01, 0x00, 0x00, 0x00}));
}

TEST(ModuleBuilderRecords, InstrumentRecordPacksEveryField) {
  Instrument in{.volume = 0x40, .wave_length = 5, .filter_lower = 0x55, .filter_upper = 0x2A,
                .filter_speed = 0x2B,  // 10 1011: bit 5 to byte 12, 0 1011 to byte 1
                .square_lower = 0x33, .square_upper = 0x44, .square_speed = 0x55,
                .vibrato_delay = 0x11, .vibrato_speed = 0x22, .vibrato_depth = 0xA,
                .hard_cut_release = true, .hard_cut_frames = 6,
                .envelope = {.a_frames = 1, .a_volume = 2, .d_frames = 3, .d_volume = 4,
                             .s_frames = 5, .r_frames = 6, .r_volume = 7},
                .plist_speed = 9, .plist = std::vector<PlistEntry>(2)};
  // Three bytes are packed: byte 1 is 0x0B << 3 | 5 = 0x5D, byte 12 is 0x80 | 0x55 = 0xD5, and
  // byte 14 is 0x80 | 6 << 4 | 0xA = 0xEA. The closing 2 is the number of entries.
  const Bytes expected = {0x40, 0x5D, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0xD5, 0x11,
                          0xEA, 0x22, 0x33, 0x44, 0x55, 0x2A, 9, 2};
  EXPECT_EQ(vec(encode_instrument_record(in)), expected);

  // Bits a reader must ignore: bytes 9..11 and the top two bits of byte 19.
  Bytes filled = expected;
  // Starting from the plain record shows that the flag touches these bits and no others.
  filled[9] = filled[10] = filled[11] = 0xFF;
  filled[19] |= 0xC0;
  EXPECT_EQ(vec(encode_instrument_record(in, /*fill_unread_bits=*/true)), filled);

  // `in` still has two entries, so a 200 in byte 21 can only come from the override.
  in.raw_plist_length = 200;
  EXPECT_EQ(encode_instrument_record(in)[21], 200);
}

TEST(ModuleBuilderRecords, PerformanceListEntries) {
  const PlistEntry entry{.note = 0x2A, .fixed = true, .waveform = 5, .fx = {6, 7},
                         .fx_param = {0x12, 0x34}};
  // AHX: 111 110 10 | 1 1 101010: commands written as stored, waveform 101 straddling.
  EXPECT_EQ(vec(encode_ahx_entry(entry)), (Bytes{0xFA, 0xEA, 0x12, 0x34}));
  // Waveform 1 has only its low bit set, so byte 0 stays 0 and byte 1 gets 0x80.
  EXPECT_EQ(vec(encode_ahx_entry({.waveform = 1})), (Bytes{0x00, 0x80, 0x00, 0x00}));

  const PlistEntry hvl{.note = 0x3F, .fixed = true, .waveform = 3, .fx = {0xC, 0xF},
                       .fx_param = {0xAB, 0xCD}};
  // Command 0xF << 3 | waveform 3 gives 0x7B, and the fixed flag 0x40 | note 0x3F gives 0x7F, so
  // bit 7 is clear in both until the next check fills it.
  EXPECT_EQ(vec(encode_hvl_entry(hvl)), (Bytes{0x0C, 0x7B, 0x7F, 0xAB, 0xCD}));
  EXPECT_EQ(vec(encode_hvl_entry(hvl, /*fill_unread_bits=*/true)),
            (Bytes{0xFC, 0xFB, 0xFF, 0xAB, 0xCD}));
}

// A whole small AHX file, byte for byte.
TEST(ModuleBuilderFiles, SmallAhxModuleExactly) {
  // The position lists one track and two transposes for four channels, so the rest of its 8 bytes
  // must come out as zeros. Track 0 is omitted, so track 1 is the only one stored.
  Module m{.format = Format::AHX, .version = 0, .title = "T", .rows_per_track = 1,
           .tracks = {{1, {{.note = 1, .instrument = 1}}}}, .omit_track0 = true,
           .positions = {{.track = {1}, .transpose = {0, -1}}},
           .instruments = {{.name = "i", .plist = {{.note = 1, .waveform = 1}}}}};
  Layout layout;
  // The name offset 0x33 is 51: 14 header + 8 position + 3 track + 22 record + 4 entry bytes. The
  // 0x80 after it is the flag for the omitted track 0 with a speed multiplier of 1 and no high
  // position bits.
  const Bytes expected = {
      'T', 'H', 'X', 0, 0x00, 0x33, 0x80, 0x01, 0x00, 0x00, 1, 1, 1, 0,  // header
      1, 0, 0, 0xFF, 0, 0, 0, 0,                                         // position 0
      0x04, 0x10, 0x00,                                                  // track 1
      64, 3, 1, 64, 1, 64, 1, 1, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,  // instrument 1
      0x00, 0x81, 0x00, 0x00,                                            // its entry
      'T', 0, 'i', 0};
  EXPECT_EQ(build(m, &layout), expected);
  EXPECT_EQ(layout.header_end, 14u);
  // Equal to header_end, since the module has no subsongs.
  EXPECT_EQ(layout.subsongs_end, 14u);
  EXPECT_EQ(layout.positions_end, 22u);
  EXPECT_EQ(layout.track_starts, std::vector<size_t>{22});
  EXPECT_EQ(layout.tracks_end, 25u);
  EXPECT_EQ(layout.instrument_starts, std::vector<size_t>{25});
  EXPECT_EQ(layout.instruments_end, 51u);
  EXPECT_EQ(layout.names_start, 51u);
  EXPECT_EQ(layout.names_end, 55u);
  EXPECT_EQ(layout.size, 55u);
  // Shared offsets collapse: 14 ends both header and subsongs, 25 ends the tracks and starts the
  // instrument, 51 ends the instruments and starts the names, and 55 ends both names and file.
  EXPECT_EQ(layout.boundaries(), (std::vector<size_t>{0, 14, 22, 25, 51, 55}));
}

TEST(ModuleBuilderFiles, HvlHeaderBitFields) {
  // No tracks are given; highest_track alone makes the builder store tracks 1..5 as empty ones.
  Module m{.version = 0, .channels = 13, .speed_multiplier = 3, .restart = 0x2A5,
           .rows_per_track = 0x20, .highest_track = 5, .omit_track0 = true,
           .positions = std::vector<Position>(300), .subsongs = {1, 2, 3},
           .instruments = std::vector<Instrument>(2), .mix_gain_percent = 0x96,
           .stereo_separation = 4};
  Layout layout;
  const Bytes file = build(m, &layout);
  // The name offset is taken from the layout, so this checks that header and layout agree. Byte 6
  // is 0x80 | 2 << 5 | 1 = 0xC1; byte 8 is 9 << 2 | 2 = 0x26, the 9 being 13 channels minus 4.
  const Bytes expected = {'H', 'V', 'L', 0,
                          static_cast<uint8_t>(layout.names_start >> 8),
                          static_cast<uint8_t>(layout.names_start & 0xFF),
                          0xC1, 0x2C,  // track 0 omitted, speed 3, 300 = 0x12C positions
                          0x26, 0xA5,  // 13 channels, restart 0x2A5
                          0x20, 5, 2, 3, 0x96, 4};
  EXPECT_EQ(slice(file, 0, 16), expected);
  EXPECT_EQ(layout.positions_end - layout.subsongs_end, 300u * 13 * 2);
  EXPECT_EQ(layout.track_starts.size(), 5u);  // tracks 1..5
  // Each empty row is compressed to one byte, so a track takes 0x20 bytes rather than five times
  // that.
  EXPECT_EQ(layout.tracks_end - layout.positions_end, 5u * 0x20);
}

TEST(ModuleBuilderFiles, AhxHeaderBitFields) {
  Module m{.format = Format::AHX, .version = 2, .speed_multiplier = 4, .restart = 0x1234,
           .rows_per_track = 1, .positions = std::vector<Position>(0x105)};
  m.raw.fill_unread_bits = true;  // sets the unused bit 4 of byte 6
  const Bytes file = build(m);
  // Bytes 4 and 5 are copied from the file itself, so this compares only the others. Byte 6 is 3
  // << 5 | 0x10 | 1 = 0x71: multiplier 4, the unread bit, and the top of 0x105 positions.
  EXPECT_EQ(slice(file, 0, 14),
            (Bytes{'T', 'H', 'X', 2, file[4], file[5], 0x71, 0x05, 0x12, 0x34, 1, 0, 0, 0}));
  // With no tracks given the highest track is 0, and track 0 is still stored: one row of 3 bytes.
  // The last byte is the zero that ends the title.
  EXPECT_EQ(file.size(), 14u + 0x105 * 8 + 3 + 1);  // one track of one row, an empty title
}

TEST(ModuleBuilderFiles, HvlLayoutAndEmptyRowCompression) {
  // Leaves gaps on purpose: an empty row between two full ones, a missing fourth row, no track 0,
  // a position without entries, and an instrument without a name or entries.
  Module m{.title = "ab", .channels = 5, .rows_per_track = 4,
           .tracks = {{1, {{.note = 1}, {}, {.fx = 1, .fx_b = 2}}}},
           .positions = {{.track = {1, 0, 0, 0, 1}, .transpose = {0, 0, 0, 0, -12}}, {}},
           .subsongs = {1},
           .instruments = {{.name = "x", .plist = std::vector<PlistEntry>(2)}, {}}};
  Layout l;
  const Bytes file = build(m, &l);
  EXPECT_EQ(l.header_end, 16u);
  EXPECT_EQ(l.subsongs_end, 18u);
  EXPECT_EQ(l.positions_end, 38u);
  // Track 0 takes 4 bytes, one per empty row. Track 1 takes 5 + 1 + 5 + 1 = 12 and so ends at 54.
  EXPECT_EQ(l.track_starts, (std::vector<size_t>{38, 42}));
  EXPECT_EQ(l.tracks_end, 54u);
  // The first instrument takes 22 + 2 * 5 = 32 bytes, the second only its 22-byte record.
  EXPECT_EQ(l.instrument_starts, (std::vector<size_t>{54, 86}));
  EXPECT_EQ(l.instruments_end, 108u);
  EXPECT_EQ(l.names_start, 108u);
  EXPECT_EQ(l.size, 114u);
  EXPECT_EQ(file.size(), l.size);
  EXPECT_EQ(slice(file, 4, 6), (Bytes{0, 108}));
  EXPECT_EQ(slice(file, 16, 18), (Bytes{0, 1}));
  // Track and transpose alternate by channel; the final 0xF4 is -12.
  EXPECT_EQ(slice(file, 18, 28), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 0xF4}));
  EXPECT_EQ(slice(file, 28, 38), Bytes(10, 0));
  EXPECT_EQ(slice(file, 38, 54), (Bytes{0x3F, 0x3F, 0x3F, 0x3F,          // track 0: all empty
                                        1, 0, 0, 0, 0, 0x3F, 0, 0, 0x12, 0, 0, 0x3F}));
  // The unnamed second instrument still adds its zero byte, which keeps the number of strings
  // right.
  EXPECT_EQ(slice(file, 108, 114), (Bytes{'a', 'b', 0, 'x', 0, 0}));

  // Every row now takes 5 bytes, so the four empty rows of track 0 fill 38..57 with zeros.
  m.compress_empty_rows = false;
  const Bytes plain = build(m, &l);
  EXPECT_EQ(l.tracks_end - l.positions_end, 2u * 4 * 5);
  EXPECT_EQ(slice(plain, 38, 58), Bytes(20, 0));
}

TEST(ModuleBuilderFiles, RawHeaderOverridesLeaveTheSectionsAlone) {
  // Tracks 0 and 1 are not given but are stored as empty ones, since the highest track is 2.
  Module m{.format = Format::HVL, .tracks = {{2, {{.note = 5}}}},
           .positions = {{.track = {2}}, {.track = {1}}}, .instruments = {{.name = "a"}}};
  Layout plain_layout;
  const Bytes plain = build(m, &plain_layout);

  // Assigns a whole new Raw, so members not named here return to their defaults.
  m.raw = {.signature = "hvl", .position_count = 1001, .channel_field = 13,
           .rows_per_track = 65, .highest_track = 7, .instrument_count = 65,
           .subsong_count = 9, .name_block_offset = 0xFFFF};
  Layout layout;
  const Bytes bad = build(m, &layout);
  // 1001 is 0x3E9, split into 0x03 and 0xE9. Channel field 13 goes in as it is, 13 << 2 = 0x34,
  // with no 4 taken off.
  EXPECT_EQ(slice(bad, 0, 16), (Bytes{'h', 'v', 'l', 1, 0xFF, 0xFF, 0x03, 0xE9, 0x34, 0x00, 65,
                                      7, 65, 9, 100, 2}));
  // Everything after the 16 header bytes must match the undamaged file, which shows the overrides
  // did not alter the stored sections.
  EXPECT_EQ(slice(bad, 16, bad.size()), slice(plain, 16, plain.size()));
  EXPECT_EQ(layout.boundaries(), plain_layout.boundaries());
}

TEST(ModuleBuilderFiles, NameBlockDamage) {
  // Zero rows per track means the stored track has no bytes.
  Module m{.format = Format::AHX, .title = "T", .rows_per_track = 0,
           .positions = {{}},
           .instruments = {{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"},
                           {.name = "e"}}};
  Layout l;
  // Rebuilds from the current `m` and refreshes `l` on each call. The slice runs to the end of the
  // file, so trailing bytes show up as well.
  auto names = [&] {
    const Bytes file = build(m, &l);
    return slice(file, l.names_start, file.size());
  };
  EXPECT_EQ(names(), (Bytes{'T', 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0}));
  m.raw.names_written = 3;
  EXPECT_EQ(names(), (Bytes{'T', 0, 'a', 0, 'b', 0, 'c', 0}));
  // Damage adds up from step to step: names_written is still 3, so the string that loses its zero
  // is "c".
  m.raw.terminate_last_name = false;
  EXPECT_EQ(names(), (Bytes{'T', 0, 'a', 0, 'b', 0, 'c'}));
  // The title is now the last string, so it is the one left without a zero.
  m.raw.names_written = 0;
  EXPECT_EQ(names(), Bytes{'T'});
  m.raw.write_name_block = false;
  // With no name block, names_start is also where the trailing bytes begin.
  m.raw.trailing = {7, 8};
  EXPECT_EQ(names(), (Bytes{7, 8}));
  EXPECT_EQ(l.names_start, l.names_end);
  EXPECT_EQ(l.size, l.names_end + 2);
}

TEST(ModuleBuilderFiles, TrackZeroOmittedWithHighestTrackZeroStoresNoTracks) {
  Layout l;
  // The highest track defaults to 0 and the track loop starts at 1, so it never runs.
  build({.format = Format::AHX, .omit_track0 = true, .positions = {{}}}, &l);
  EXPECT_EQ(l.tracks_end, l.positions_end);
  EXPECT_TRUE(l.track_starts.empty());
}

// Every value that does not fit its field, or would be written as something else, throws.
TEST(ModuleBuilderErrors, ValuesThatDoNotFitThrow) {
  struct Case {
    // A piece of the message is enough. Where it includes a place such as "track 2 row 5", the
    // case also checks the context added around the error.
    const char* expected_in_message;
    std::function<void(Module&)> damage;
  };
  // Modules are HVL by default, so cases about AHX limits switch the format first.
  auto ahx = [](Module& m) { m.format = Format::AHX; };
  // Most numeric cases sit one step outside the range, such as 64 for 6 bits or 256 for a count
  // held in a byte, so a limit loosened by one would be noticed.
  const Case cases[] = {
      {"track 2 row 5: AHX note is 64", [&](Module& m) { ahx(m); m.tracks[2].resize(6); m.tracks[2][5].note = 64; }},
      {"AHX instrument", [&](Module& m) { ahx(m); m.tracks[0] = {{.instrument = 64}}; }},
      {"second effect", [&](Module& m) { ahx(m); m.tracks[0] = {{.fx_b_param = 1}}; }},
      {"first effect command is 16", [](Module& m) { m.tracks[0] = {{.fx = 16}}; }},
      {"second effect command", [](Module& m) { m.tracks[0] = {{.fx_b = 16}}; }},
      {"note 63", [](Module& m) { m.tracks[0] = {{.note = 63}}; }},
      {"instrument 1: wave length", [](Module& m) { m.instruments[0].wave_length = 8; }},
      {"filter speed", [](Module& m) { m.instruments[0].filter_speed = 64; }},
      {"filter lower limit is 128", [](Module& m) { m.instruments[0].filter_lower = 128; }},
      {"filter upper limit", [](Module& m) { m.instruments[0].filter_upper = 64; }},
      {"hard-cut length", [](Module& m) { m.instruments[0].hard_cut_frames = 8; }},
      {"vibrato depth", [](Module& m) { m.instruments[0].vibrato_depth = 16; }},
      {"performance-list length", [](Module& m) { m.instruments[0].plist.resize(256); }},
      {"instrument 1: entry 0: AHX first command",
       [&](Module& m) { ahx(m); m.instruments[0].plist = {{.fx = {8, 0}}}; }},
      {"AHX second command", [&](Module& m) { ahx(m); m.instruments[0].plist = {{.fx = {0, 8}}}; }},
      {"second command is 16", [](Module& m) { m.instruments[0].plist = {{.fx = {0, 16}}}; }},
      {"waveform", [](Module& m) { m.instruments[0].plist = {{.waveform = 8}}; }},
      {"note is 64", [](Module& m) { m.instruments[0].plist = {{.note = 64}}; }},
      {"HVL channel count", [](Module& m) { m.channels = 3; }},
      {"HVL channel count", [](Module& m) { m.channels = 68; }},
      {"4 channels", [&](Module& m) { ahx(m); m.channels = 5; }},
      {"mix gain", [&](Module& m) { ahx(m); m.mix_gain_percent = 50; }},
      {"channel-count field", [&](Module& m) { ahx(m); m.raw.channel_field = 0; }},
      {"raw channel field", [](Module& m) { m.raw.channel_field = 64; }},
      {"speed multiplier", [](Module& m) { m.speed_multiplier = 0; }},
      {"speed multiplier", [](Module& m) { m.speed_multiplier = 5; }},
      {"restart position", [](Module& m) { m.restart = 1024; }},
      {"position count", [](Module& m) { m.positions.resize(4096); }},
      {"raw position count", [](Module& m) { m.raw.position_count = 4096; }},
      {"position 0 track entries", [](Module& m) { m.positions[0].track.resize(5); }},
      {"position 0 transpose", [](Module& m) { m.positions[0].transpose.resize(5); }},
      {"subsong count", [](Module& m) { m.subsongs.resize(256); }},
      {"instrument count", [](Module& m) { m.instruments.resize(256); }},
      {"track number is 256", [](Module& m) { m.tracks[256] = {}; }},
      {"track 3 is above the highest track 2", [](Module& m) { m.tracks[3] = {}; m.highest_track = 2; }},
      {"track number is -1", [](Module& m) { m.tracks[-1] = {}; }},
      {"track 1 row count", [](Module& m) { m.rows_per_track = 4; m.tracks[1].resize(5); }},
      {"track 0 has notes", [](Module& m) { m.omit_track0 = true; m.tracks[0] = {{.note = 1}}; }},
      {"title contains a zero", [](Module& m) { m.title = std::string("a\0b", 3); }},
      {"instrument 1 name", [](Module& m) { m.instruments[0].name = std::string(1, '\0'); }},
      {"names written", [](Module& m) { m.raw.names_written = 2; }},
      {"signature length", [](Module& m) { m.raw.signature = "HVL!"; }},
      {"name block offset", [](Module& m) {
         // Each instrument takes 22 + 255 * 5 = 1297 bytes, so 60 of them make 77820 and push the
         // name block past the 65535 its offset can hold. Every single field is in range, so only
         // the check after writing can catch it.
         m.instruments.assign(60, Instrument{.plist = std::vector<PlistEntry>(255)});
       }},
  };
  for (const Case& c : cases) {
    // A fresh module for each case keeps damage from carrying over. It needs one position and one
    // instrument because the cases index positions[0] and instruments[0] directly.
    Module m{.positions = {{}}, .instruments = {{}}};
    c.damage(m);
    try {
      build(m);
      // Reached only when build() returns normally. ADD_FAILURE does not end the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "no error; expected one mentioning \"" << c.expected_in_message << '"';
    } catch (const std::invalid_argument& e) {
      // Only std::invalid_argument is accepted here; an exception of another type is not caught by
      // this loop.
      EXPECT_NE(std::string(e.what()).find(c.expected_in_message), std::string::npos)
          << "message: " << e.what();
    }
  }
}

}  // namespace
}  // namespace quavix::build
