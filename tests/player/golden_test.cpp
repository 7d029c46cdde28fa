// SPDX-License-Identifier: MIT
// Regression guard: renders of a few builder modules whose output was checked feature by
// feature are pinned as checksums. A checksum proves nothing by itself; it only tells when
// output that was right has changed.
#include <cinttypes>
#include <cstdio>

#include "player/interface.h"
#include "tests/player/player_fixture.h"

namespace {

using namespace quavix::build;

// 64-bit FNV-1a over the samples in little-endian order.
uint64_t checksum(const std::vector<int16_t>& pcm) {
  uint64_t h = 1469598103934665603ull;
  for (int16_t s : pcm)
    for (int b = 0; b < 2; ++b) {
      // The cast to uint16_t comes first so that a negative sample shifts as its plain 16-bit
      // pattern: -2 is 0xFFFE and feeds 0xFE, then 0xFF. Shifting out the bytes also keeps the sum
      // independent of the host's byte order.
      h ^= static_cast<uint8_t>(static_cast<uint16_t>(s) >> (8 * b));
      // Unsigned overflow wraps modulo 2^64, which the hash relies on. XOR before multiply is what
      // makes it the 1a variant; swapping the two changes every sum.
      h *= 1099511628211ull;
    }
  return h;
}

Module ahx_modulation() {
  // With no speed command in its tracks, this module keeps the starting speed of 6, so two
  // positions of 8 rows take 96 frames. The 300 frames rendered run past three full plays and so
  // cover the wrap to the start as well.
  Module m{.format = Format::AHX, .version = 1, .speed_multiplier = 1, .rows_per_track = 8};
  // A row's number is its place in the list, so the empty braces matter: dropping one would move
  // every later note up a row.
  m.tracks[1] = {{.note = 13, .instrument = 1}, {}, {.note = 20}, {}, {.note = 25, .instrument = 2}, {}, {.note = 18, .fx = 3, .fx_param = 12}};
  m.tracks[2] = {{.note = 37, .instrument = 2, .fx = 0xC, .fx_param = 0x30}, {.fx = 0xA, .fx_param = 0x02}, {}, {.note = 41, .fx = 1, .fx_param = 4}};
  m.tracks[3] = {{.note = 1, .instrument = 3}, {.note = 1, .instrument = 3}, {}, {.note = 1, .instrument = 3, .fx = 0xE, .fx_param = 0xC2}};
  m.positions = {{.track = {1, 2, 3, 2}, .transpose = {0, 0, 0, 12}}, {.track = {2, 1, 3, 1}, .transpose = {5, -7, 0, 0}}};
  // Rows count instruments from 1, so instrument 1 is the first entry here. Reordering the entries
  // changes the sound of every track.
  m.instruments = {
      {.volume = 50, .wave_length = 5, .square_lower = 0x20, .square_upper = 0xE0, .square_speed = 2,
       .envelope = {.a_frames = 3, .a_volume = 64, .d_frames = 10, .d_volume = 40, .s_frames = 20, .r_frames = 10, .r_volume = 0},
       .plist = {{.note = 1, .waveform = 3, .fx = {4, 0}, .fx_param = {0x01, 0}}}},
      {.volume = 64, .wave_length = 3, .filter_lower = 10, .filter_upper = 50, .filter_speed = 2, .vibrato_delay = 6,
       .vibrato_speed = 8, .vibrato_depth = 4,
       .plist_speed = 2,
       .plist = {{.note = 1, .waveform = 2, .fx = {4, 0}, .fx_param = {0x10, 0}}, {.note = 5}, {.note = 8, .fx = {5, 0}, .fx_param = {1, 0}}}},
      {.volume = 40, .wave_length = 4, .hard_cut_frames = 2,
       .plist = {{.note = 30, .fixed = true, .waveform = 4}, {.note = 20, .fixed = true, .waveform = 1, .fx = {6, 0}, .fx_param = {0x80, 0}}}},
  };
  return m;
}

Module hvl_ring_and_noise() {
  // This one has twice the channels of an AHX module, and its rows can carry a second command in
  // fx_b.
  Module m{.format = Format::HVL, .channels = 8, .speed_multiplier = 2, .rows_per_track = 8, .mix_gain_percent = 120,
           .stereo_separation = 3};
  m.tracks[1] = {{.note = 25, .instrument = 1, .fx = 7, .fx_param = 0x40}, {}, {.note = 32, .fx_b = 0xE, .fx_b_param = 0x42}, {}, {.note = 28, .instrument = 1, .fx = 5, .fx_param = 0x21}};
  // F04 in the second row changes the speed from 6 to 4 for all channels, since the song has one
  // speed. Every later row is shorter, so moving this command shifts the whole render.
  m.tracks[2] = {{.note = 13, .instrument = 2}, {.fx = 0xF, .fx_param = 4}, {.note = 20, .instrument = 2, .fx = 0xE, .fx_param = 0xD1}};
  m.tracks[3] = {{.note = 1, .instrument = 3, .fx = 0xC, .fx_param = 0x88}, {.note = 1, .instrument = 3}, {.note = 1, .instrument = 3, .fx = 9, .fx_param = 0x30}};
  // Each position names one track per channel, eight in all. The second leaves out the transposes
  // and so takes the builder's defaults.
  m.positions = {{.track = {1, 2, 3, 1, 2, 3, 1, 2}, .transpose = {0, 0, 0, 7, 12, 0, -5, 3}},
                 {.track = {2, 1, 3, 2, 1, 0, 3, 1}}};
  m.instruments = {
      {.volume = 64, .wave_length = 2, .vibrato_speed = 12, .vibrato_depth = 6,
       .plist_speed = 3,
       .plist = {{.note = 1, .waveform = 1, .fx = {7, 0}, .fx_param = {0x8D, 0}}, {.note = 13, .fx = {8, 1}, .fx_param = {0x19, 3}}}},
      {.volume = 60, .wave_length = 1, .filter_lower = 5, .filter_upper = 60, .filter_speed = 0,
       .plist = {{.note = 1, .waveform = 2, .fx = {4, 0xC}, .fx_param = {0xF0, 0x70}}}},
      {.volume = 48, .wave_length = 5, .square_lower = 0x10, .square_upper = 0x70, .square_speed = 1,
       .envelope = {.a_frames = 0, .a_volume = 64, .d_frames = 6, .d_volume = 0, .s_frames = 0, .r_frames = 0, .r_volume = 0},
       .plist = {{.note = 1, .waveform = 4}, {.note = 40, .fixed = true, .waveform = 3, .fx = {4, 3}, .fx_param = {0x0F, 0x20}}}},
  };
  return m;
}

Module hvl_jumps() {
  // Restart 1 is the second position, so a wrap at the end does not lead back to where the song
  // began.
  Module m{.format = Format::HVL, .version = 0, .channels = 4, .speed_multiplier = 4, .restart = 1, .rows_per_track = 16};
  // The D command in the third row leaves the position long before its 16 rows are over, and F03
  // halves the starting speed of 6.
  m.tracks[1] = {{.note = 37, .instrument = 1, .fx = 0xF, .fx_param = 3}, {.note = 39}, {.note = 41, .fx = 0xD, .fx_param = 0x02}};
  m.tracks[2] = {{.note = 44, .instrument = 1}, {.fx = 0xB, .fx_param = 0x00}};
  m.positions = {{.track = {1, 0, 0, 1}}, {.track = {2, 1, 0, 0}}, {.track = {1, 2, 1, 2}}};
  m.instruments = {{.volume = 64, .wave_length = 4, .plist = {{.note = 1, .waveform = 1}, {.note = 13}, {.note = 1, .fx = {5, 0}}}}};
  return m;
}

// Note cuts meeting cuts already armed: E-C0 after E-C3 in one row, and E-C0 on a row whose
// delayed predecessor started an instrument with a hard cut.
Module hvl_note_cuts() {
  Module m{.format = Format::HVL, .channels = 4, .rows_per_track = 8};
  // Rows with both fx and fx_b depend on the order in which the player handles the two columns, so
  // moving a command from one column to the other makes a different case.
  m.tracks[1] = {{.note = 25, .instrument = 1, .fx = 0xE, .fx_param = 0xC3, .fx_b = 0xE, .fx_b_param = 0xC0},
                 {.note = 30, .instrument = 2, .fx = 0xE, .fx_param = 0xD3},
                 {.note = 32, .instrument = 2, .fx = 0xE, .fx_param = 0xC0},
                 {.note = 28, .instrument = 1, .fx_b = 0xE, .fx_b_param = 0xC2},
                 {.note = 37, .instrument = 2, .fx = 0xE, .fx_param = 0xD2, .fx_b = 0xE, .fx_b_param = 0xC0},
                 {.note = 35, .instrument = 1}};
  m.tracks[2] = {{.note = 13, .instrument = 1}, {}, {.note = 20, .instrument = 2, .fx = 0xE, .fx_param = 0xC0}};
  m.positions = {{.track = {1, 2, 1, 0}, .transpose = {0, 0, 12, 0}}};
  // Only the second instrument has a hard cut, so the rows that delay a note (E-D) use instrument
  // 2.
  m.instruments = {
      {.volume = 64, .wave_length = 3, .plist = {{.note = 1, .waveform = 2}}},
      {.volume = 56, .wave_length = 4, .hard_cut_release = true, .hard_cut_frames = 1,
       .envelope = {.a_frames = 2, .a_volume = 64, .d_frames = 4, .d_volume = 48, .s_frames = 20, .r_frames = 6, .r_volume = 0},
       .plist = {{.note = 1, .waveform = 1}}},
  };
  return m;
}

struct Golden {
  const char* name;
  // A function rather than a finished module, so each case builds its own and two rates of one
  // module share nothing.
  Module (*module)();
  uint32_t rate;
  // Counts calls of the decode function, not samples: at 44100 and 882 sample pairs a call, 300
  // calls give 529200 samples.
  int frames;
  // Belongs to this module, rate and frame count together; changing one of them needs a new sum.
  uint64_t sum;
};

// Adds nothing to PlayerTest but a suite name of its own.
class GoldenTest : public PlayerTest {};

TEST_F(GoldenTest, PinnedRenders) {
  // Replace a sum only after the changed output has been checked by other means. The last module
  // needs just 100 frames: its single position of 8 rows at speed 6 takes 48, so that is two plays
  // and a little more.
  const Golden cases[] = {
      {"ahx_modulation", ahx_modulation, 44100, 300, 0x2bb4d9b0ab8a04d6ull},
      {"ahx_modulation", ahx_modulation, 48000, 300, 0x21f20a0b46de789bull},
      {"hvl_ring_and_noise", hvl_ring_and_noise, 44100, 300, 0xda351b6012cfa2eaull},
      {"hvl_ring_and_noise", hvl_ring_and_noise, 48000, 300, 0x7ef371d7210bdfc5ull},
      {"hvl_jumps", hvl_jumps, 44100, 300, 0xbd0ba1ff1cebe230ull},
      {"hvl_jumps", hvl_jumps, 48000, 300, 0x25343208444cc6f6ull},
      {"hvl_note_cuts", hvl_note_cuts, 48000, 100, 0x2705b2f9d8daa8edull},
  };
  for (const Golden& g : cases) {
    const std::vector<uint8_t> bytes = build(g.module());
    // The last argument is the stereo separation for modules that carry none. It shapes the AHX
    // sums, while an HVL module brings its own.
    hvl_song* song = hvl_quavix_parse(bytes.data(), uint32_t(bytes.size()), g.rate, 2);
    // ASSERT leaves the whole test, so a failed parse also skips the cases after it, but no null
    // song reaches the calls below.
    ASSERT_NE(song, nullptr) << g.name;
    const uint32_t n = hvl_quavix_frames_per_tick(song);
    // Starting the product with size_t keeps it from being computed in 32 bits. The 2 is for
    // interleaved left and right samples.
    std::vector<int16_t> pcm(size_t(2) * n * g.frames);
    // Each call writes 2 * n samples, so frame f starts at 2 * n * f and the frames join without
    // gaps.
    for (int f = 0; f < g.frames; ++f) hvl_quavix_decode_frame(song, pcm.data() + size_t(2) * n * f);
    // The samples are in pcm by now, so the song can go before the checks.
    hvl_quavix_free(song);
    bool left = false, right = false;
    // Even indexes are left and odd ones right. Silence has a stable checksum too, so this check
    // keeps a mute render from being pinned unnoticed.
    for (size_t k = 0; k < pcm.size(); k += 2) {
      left |= pcm[k] != 0;
      right |= pcm[k + 1] != 0;
    }
    EXPECT_TRUE(left && right) << g.name << " should sound on both sides";
    const uint64_t sum = checksum(pcm);
    // The rate is streamed before std::hex and stays decimal; the sum after it prints in the form
    // the table uses. EXPECT lets the remaining cases run, so one run reports every changed sum.
    EXPECT_EQ(sum, g.sum) << g.name << " at " << g.rate << ": 0x" << std::hex << sum;
  }
}

}  // namespace
