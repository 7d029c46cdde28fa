// SPDX-License-Identifier: MIT
// Performance-list commands: two per list entry, run by the tick update when the entry is due.
#include "player/replay/replay.h"
#include "player/tables.h"

namespace {

void ring_modulation(hvl_channel* ch, int param, uint8_t waveform) {
  if (param >= 1 && param <= 60) {
    ch->ring_base_note = static_cast<uint16_t>(param);
    ch->ring_fixed_note = 1;
  } else if (param >= 129 && param <= 188) {
    ch->ring_base_note = static_cast<uint16_t>(param - 128);  // relative to the row's note
    ch->ring_fixed_note = 0;
  } else {
    ch->ring_base_note = 0;
    ch->ring_fixed_note = 0;
    ch->ring_on = 0;
    ch->ring_audio_source = nullptr;
    ch->ring_audio_pointer = nullptr;
    return;
  }
  ch->ring_on = 1;
  ch->ring_waveform = waveform;
  ch->ring_plant_period = 1;
}

// Command 4: the low nibble toggles square modulation, the high nibble filter modulation;
// a nibble of F starts it downwards.
void modulation_switches(hvl_channel* ch, int param) {
  if (param == 0) {
    ch->square_on = ch->square_on ? 0 : 1;
    ch->square_init = ch->square_on;
    ch->square_sign = 1;
    return;
  }
  if (param & 0x0F) {
    ch->square_on = ch->square_on ? 0 : 1;
    ch->square_init = ch->square_on;
    ch->square_sign = (param & 0x0F) == 0x0F ? -1 : 1;
  }
  if (param & 0xF0) {
    ch->filter_on = ch->filter_on ? 0 : 1;
    ch->filter_init = ch->filter_on;
    ch->filter_sign = (param & 0xF0) == 0xF0 ? -1 : 1;
  }
}

}  // namespace

void hvl_run_list_command(hvl_channel* ch, int command, int param) {
  switch (command) {
    case 0x0:  // filter position; a value held back by the row's filter override wins once
      if (param >= 1 && param <= 63) {
        if (ch->ignore_filter) {
          ch->filter_pos = ch->ignore_filter;
          ch->ignore_filter = 0;
        } else {
          ch->filter_pos = static_cast<int16_t>(param);
        }
        ch->new_waveform = 1;
      }
      break;
    case 0x1:
      ch->perf_slide_speed = static_cast<int16_t>(param);
      ch->perf_slide_on = 1;
      break;
    case 0x2:
      ch->perf_slide_speed = static_cast<int16_t>(-param);
      ch->perf_slide_on = 1;
      break;
    case 0x3:  // square position, unless the row already set it
      if (ch->ignore_square) ch->ignore_square = 0;
      else ch->square_pos = static_cast<int16_t>(param >> (5 - ch->wave_length));
      break;
    case 0x4: modulation_switches(ch, param); break;
    case 0x5: ch->perf_current = static_cast<int16_t>(param); break;
    case 0x7: ring_modulation(ch, param, 0); break;
    case 0x8: ring_modulation(ch, param, 1); break;
    case 0x9: {  // pan until the next instrument start
      const int p = hvl_pan_position(param);
      ch->pan_mult_left = hvl_panning_left[p];
      ch->pan_mult_right = hvl_panning_right[p];
      break;
    }
    case 0xC:
      if (param <= 0x40) ch->note_max_volume = static_cast<int16_t>(param);
      else if (param >= 0x50 && param <= 0x90) ch->perf_sub_volume = static_cast<uint16_t>(param - 0x50);
      else if (param >= 0xA0 && param <= 0xE0) ch->track_master_volume = static_cast<uint8_t>(param - 0xA0);
      break;
    case 0xF:
      ch->perf_speed = static_cast<int16_t>(param);
      ch->perf_wait = static_cast<int16_t>(param);
      break;
    default: break;
  }
}
