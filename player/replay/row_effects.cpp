// SPDX-License-Identifier: MIT
// Row processing: a channel reads its row, defers it for a note delay, starts the row's
// instrument, plants its note and applies its two effect commands in three passes.
#include "player/replay/replay.h"
#include "player/tables.h"

namespace {

// A parameter read as two decimal digits; the low digit may exceed 9 (0x1F reads as 25).
constexpr int decimal(int param) { return (param >> 4) * 10 + (param & 0x0F); }

void start_instrument(hvl_channel* ch, const hvl_instr& ins) {
  const hvl_adsr& e = ins.envelope;
  ch->pan_mult_left = hvl_panning_left[ch->set_pan];
  ch->pan_mult_right = hvl_panning_right[ch->set_pan];
  ch->period_slide_limit = 0;
  ch->period_slide_speed = 0;
  ch->period_slide_period = 0;
  ch->perf_sub_volume = 64;
  ch->adsr_volume = 0;
  ch->instr = &ins;
  ch->sample_pos = 0;

  // Per-tick envelope steps, x256, truncated toward zero and kept in 16 bits.
  ch->adsr.a_frames = e.a_frames;
  ch->adsr.a_volume = hvl_wrap16(e.a_frames ? e.a_volume * 256 / e.a_frames : e.a_volume * 256);
  ch->adsr.d_frames = e.d_frames;
  ch->adsr.d_volume = hvl_wrap16(e.d_frames ? (e.d_volume - e.a_volume) * 256 / e.d_frames : e.d_volume * 256);
  ch->adsr.s_frames = e.s_frames;
  ch->adsr.r_frames = e.r_frames;
  ch->adsr.r_volume = hvl_wrap16(e.r_frames ? (e.r_volume - e.d_volume) * 256 / e.r_frames : e.r_volume * 256);

  ch->wave_length = ins.wave_length;
  ch->note_max_volume = ins.volume;

  ch->vibrato_current = 0;
  ch->vibrato_depth = ins.vibrato_depth;
  ch->vibrato_delay = ins.vibrato_delay;
  ch->vibrato_speed = ins.vibrato_speed;
  ch->vibrato_period = 0;

  ch->hard_cut_release = ins.hard_cut_release;
  ch->hard_cut = ins.hard_cut_frames;

  ch->square_sliding_in = 0;
  ch->ignore_square = 0;
  ch->square_on = 0;
  ch->square_wait = 0;
  const int shift = 5 - ins.wave_length;
  const int a = ins.square_lower >> shift, b = ins.square_upper >> shift;
  ch->square_upper_limit = static_cast<int16_t>(a > b ? a : b);
  ch->square_lower_limit = static_cast<int16_t>(a < b ? a : b);

  ch->filter_on = 0;
  ch->filter_wait = 0;
  ch->filter_sliding_in = 0;
  ch->ignore_filter = 0;
  ch->filter_speed = ins.filter_speed;
  ch->filter_upper_limit = ins.filter_lower > ins.filter_upper ? ins.filter_lower : ins.filter_upper;
  ch->filter_lower_limit = ins.filter_lower < ins.filter_upper ? ins.filter_lower : ins.filter_upper;
  ch->filter_pos = 32;

  ch->perf_current = 0;
  ch->perf_wait = 0;
  ch->perf_speed = ins.plist.plist_speed;
  ch->perf_list = &ins.plist;

  ch->ring_audio_pointer = nullptr;
  ch->ring_sample_pos = 0;
  ch->ring_plant_period = 0;
  ch->ring_on = 0;
}

// Tone portamento towards the row's note; the note is consumed so nothing is planted.
void portamento_target(hvl_channel* ch, int& note) {
  if (note) {
    const int d = hvl_note_periods[hvl_clamp(ch->track_note, 0, 60)] - hvl_note_periods[hvl_clamp(note, 0, 60)];
    if (d + ch->period_slide_period != 0) ch->period_slide_limit = static_cast<int16_t>(-d);
  }
  ch->period_slide_on = 1;
  ch->period_slide_with_limit = 1;
  note = 0;
}

// Volume slide of commands 5 and A.
void volume_slide(hvl_channel* ch, int param) {
  ch->volume_slide_up = static_cast<uint16_t>(param >> 4);
  ch->volume_slide_down = static_cast<uint16_t>(param & 0x0F);
}

// Note delay (E-D) when a row comes up. Returns true when the row is deferred.
bool defer_for_note_delay(const hvl_song* song, hvl_channel* ch, int command, int param) {
  if (command != 0xE || (param >> 4) != 0xD) return false;
  const int y = param & 0x0F;
  if (y < song->speed) {
    ch->note_delay_wait = static_cast<int16_t>(y);
    if (y) {
      ch->note_delay_on = 1;
      return true;
    }
  }
  return false;
}

// A row's two commands act in three passes: before the row's instrument starts (the song's
// flow, volume slides, panning, note cut, speed), between the instrument and the note
// (portamento, which consumes the note, and the square position), and after the note.
void commands_before_instrument(hvl_song* song, hvl_channel* ch, int command, int param) {
  switch (command) {
    case 0x0:  // position jump, hundreds: only a following B uses it
      if ((param & 0x0F) >= 1 && (param & 0x0F) <= 9) song->next_position = static_cast<int16_t>(param & 0x0F);
      break;
    case 0x5:
    case 0xA: volume_slide(ch, param); break;
    case 0x7: {
      const int p = hvl_pan_position(param);
      ch->set_pan = p;
      ch->pan_mult_left = hvl_panning_left[p];
      ch->pan_mult_right = hvl_panning_right[p];
      break;
    }
    case 0xB:  // position jump
      song->next_position = hvl_wrap16(song->next_position * 100 + decimal(param));
      song->break_pending = 1;
      if (static_cast<uint16_t>(song->next_position) <= song->position) song->song_ended = 1;
      break;
    case 0xD:  // pattern break
      song->next_position = static_cast<int16_t>(song->position + 1);
      song->next_row = static_cast<int16_t>(decimal(param));
      song->break_pending = 1;
      if (song->next_row >= song->rows_per_track) song->next_row = 0;
      break;
    case 0xE:
      if ((param >> 4) == 0xC) {  // note cut
        const int y = param & 0x0F;
        if (y < song->speed) {
          // A zero delay arms nothing, but a cut already armed (the other command column, or
          // the hard-cut look-ahead) now fires at this tick's note-cut step.
          ch->note_cut_wait = static_cast<int16_t>(y);
          if (y) {
            ch->note_cut_on = 1;
            ch->hard_cut_release = 0;
          }
        }
      }
      break;
    case 0xF:
      song->speed = static_cast<int16_t>(param);
      if (param == 0) song->song_ended = 1;
      break;
    default: break;
  }
}

// Marked inline: with its two calls GCC otherwise keeps it out of line, and rows run 4% slower.
inline void commands_before_note(hvl_channel* ch, int command, int param, int& note) {
  switch (command) {
    case 0x3:
      if (param) ch->period_slide_speed = static_cast<int16_t>(param);
      portamento_target(ch, note);
      break;
    case 0x5: portamento_target(ch, note); break;
    case 0x9:
      ch->square_pos = static_cast<int16_t>(param >> (5 - ch->wave_length));
      ch->ignore_square = 1;
      break;
    default: break;
  }
}

void commands_after_note(hvl_song* song, hvl_channel* ch, int command, int param) {
  switch (command) {
    case 0x1:
      ch->period_slide_speed = static_cast<int16_t>(-param);
      ch->period_slide_on = 1;
      ch->period_slide_with_limit = 0;
      break;
    case 0x2:
      ch->period_slide_speed = static_cast<int16_t>(param);
      ch->period_slide_on = 1;
      ch->period_slide_with_limit = 0;
      break;
    case 0x4:  // filter override: 01..3F wait for the list's next filter command, 41..7F set now
      if (param >= 0x01 && param <= 0x3F) ch->ignore_filter = static_cast<int16_t>(param);
      else if (param >= 0x41 && param <= 0x7F) ch->filter_pos = static_cast<int16_t>(param - 0x40);
      break;
    case 0xC:
      if (param <= 0x40) {
        ch->note_max_volume = static_cast<int16_t>(param);
      } else if (param >= 0x50 && param <= 0x90) {
        for (int i = 0; i < song->channel_count; ++i)
          song->channels[i].track_master_volume = static_cast<uint8_t>(param - 0x50);
      } else if (param >= 0xA0 && param <= 0xE0) {
        ch->track_master_volume = static_cast<uint8_t>(param - 0xA0);
      }
      break;
    case 0xE: {
      const int y = param & 0x0F;
      switch (param >> 4) {
        case 0x1:
          ch->period_slide_period = hvl_wrap16(ch->period_slide_period - y);
          ch->plant_period = 1;
          break;
        case 0x2:
          ch->period_slide_period = hvl_wrap16(ch->period_slide_period + y);
          ch->plant_period = 1;
          break;
        case 0x4: ch->vibrato_depth = static_cast<int16_t>(y); break;
        case 0xA:
          ch->note_max_volume = static_cast<int16_t>(ch->note_max_volume + y > 64 ? 64 : ch->note_max_volume + y);
          break;
        case 0xB:
          ch->note_max_volume = static_cast<int16_t>(ch->note_max_volume - y < 0 ? 0 : ch->note_max_volume - y);
          break;
        case 0xF:
          if (y == 1 && song->format_version != 0) ch->override_transpose = ch->transpose;
          break;
        default: break;
      }
      break;
    }
    default: break;
  }
}

}  // namespace

void hvl_run_row(hvl_song* song, hvl_channel* ch) {
  ch->volume_slide_up = 0;
  ch->volume_slide_down = 0;

  const uint8_t track = song->positions[song->position].track[ch->channel_index];
  const hvl_step_entry& step = song->tracks[track][song->row];
  int note = step.note;
  const int instrument = step.instrument;
  const int fx = step.fx & 0x0F, fx_param = step.fx_param;
  const int fx_b = step.fx_b & 0x0F, fx_b_param = step.fx_b_param;

  // A row with a note delay runs later, from the tick update; when it does, the first E-D
  // met clears the pending delay and the row goes ahead.
  if (ch->note_delay_on && fx == 0xE && (fx_param >> 4) == 0xD) {
    ch->note_delay_on = 0;
  } else {
    if (defer_for_note_delay(song, ch, fx, fx_param)) return;
    if (ch->note_delay_on && fx_b == 0xE && (fx_b_param >> 4) == 0xD) ch->note_delay_on = 0;
    else if (defer_for_note_delay(song, ch, fx_b, fx_b_param)) return;
  }

  if (note) ch->override_transpose = 1000;

  commands_before_instrument(song, ch, fx, fx_param);
  commands_before_instrument(song, ch, fx_b, fx_b_param);

  if (instrument && instrument <= song->instrument_count) start_instrument(ch, song->instruments[instrument]);

  ch->period_slide_on = 0;

  commands_before_note(ch, fx, fx_param, note);
  commands_before_note(ch, fx_b, fx_b_param, note);

  if (note) {
    ch->track_note = static_cast<uint16_t>(note);
    ch->plant_period = 1;
  }

  commands_after_note(song, ch, fx, fx_param);
  commands_after_note(song, ch, fx_b, fx_b_param);
}
