// SPDX-License-Identifier: MIT
// The per-tick update of one channel: deferred rows, note cuts, envelope, slides, vibrato,
// the performance list, square and filter modulation, waveform source, period and volume.
#include "player/replay/replay.h"
#include "player/tables.h"

namespace {

// The transpose in force: a kept transpose (1000 = none) wins over the position's.
int transpose_in_force(const hvl_channel* ch) {
  return ch->override_transpose != 1000 ? ch->override_transpose : ch->transpose;
}

// Hard cut: when the next row starts an instrument, arm a cut that fires `hard_cut` ticks
// before the end of this row. A second instrument while a cut is armed disarms the look-ahead.
void look_ahead_for_hard_cut(const hvl_song* song, hvl_channel* ch) {
  if (!ch->hard_cut) return;
  const int next_row = song->row + 1;
  const uint8_t instrument = next_row < song->rows_per_track ? song->tracks[ch->track][next_row].instrument
                                                             : song->tracks[ch->next_track][0].instrument;
  if (!instrument) return;
  if (ch->note_cut_on) {
    ch->hard_cut = 0;
    return;
  }
  const int wait = song->speed - ch->hard_cut > 0 ? song->speed - ch->hard_cut : 0;
  ch->note_cut_on = 1;
  ch->note_cut_wait = static_cast<int16_t>(wait);
  ch->hard_cut_release_frames = static_cast<int16_t>(song->speed - wait);
}

void run_note_cut(hvl_channel* ch) {
  if (!ch->note_cut_on) return;
  if (ch->note_cut_wait > 0) {
    --ch->note_cut_wait;
    return;
  }
  ch->note_cut_on = 0;
  if (!ch->hard_cut_release) {
    ch->note_max_volume = 0;
    return;
  }
  // Go straight into a release of hard_cut_release_frames ticks towards the release volume.
  // Only an instrument start sets hard_cut_release, so there is an instrument.
  const int frames = ch->hard_cut_release_frames;
  ch->adsr.r_frames = static_cast<int16_t>(frames);
  ch->adsr.r_volume = frames > 0 ? hvl_wrap16((ch->instr->envelope.r_volume * 256 - ch->adsr_volume) / frames) : 0;
  ch->adsr.a_frames = 0;
  ch->adsr.d_frames = 0;
  ch->adsr.s_frames = 0;
}

// One envelope phase per tick; a phase's last tick lands exactly on its target. The phase
// counters are set only by an instrument start and a hard cut's release, so a phase runs only
// with an instrument.
void run_envelope(hvl_channel* ch) {
  hvl_adsr& a = ch->adsr;
  if (a.a_frames) {
    ch->adsr_volume += a.a_volume;
    if (--a.a_frames <= 0) ch->adsr_volume = ch->instr->envelope.a_volume * 256;
  } else if (a.d_frames) {
    ch->adsr_volume += a.d_volume;
    if (--a.d_frames <= 0) ch->adsr_volume = ch->instr->envelope.d_volume * 256;
  } else if (a.s_frames) {
    --a.s_frames;
  } else if (a.r_frames) {
    ch->adsr_volume += a.r_volume;
    if (--a.r_frames <= 0) ch->adsr_volume = ch->instr->envelope.r_volume * 256;
  }
}

void run_portamento(hvl_channel* ch) {
  if (!ch->period_slide_on) return;
  if (!ch->period_slide_with_limit) {
    ch->period_slide_period = hvl_wrap16(ch->period_slide_period + ch->period_slide_speed);
    ch->plant_period = 1;
    return;
  }
  const int p = ch->period_slide_period, limit = ch->period_slide_limit;
  if (p == limit) return;
  const int distance = p - limit;
  const int step = distance <= 0 ? ch->period_slide_speed : -ch->period_slide_speed;
  // Stop at the limit rather than pass it.
  const bool passes = (distance + step < 0) != (distance < 0);
  ch->period_slide_period = hvl_wrap16(passes ? limit : p + step);
  ch->plant_period = 1;
}

void run_vibrato(hvl_channel* ch) {
  if (!ch->vibrato_depth) return;
  if (ch->vibrato_delay > 0) {
    --ch->vibrato_delay;
    return;
  }
  ch->vibrato_period = static_cast<int16_t>((hvl_vibrato_sine[ch->vibrato_current] * ch->vibrato_depth) >> 7);
  ch->plant_period = 1;
  ch->vibrato_current = static_cast<int16_t>((ch->vibrato_current + ch->vibrato_speed) & 63);
}

// The list is the started instrument's: only an instrument start sets perf_list.
void run_performance_list(hvl_channel* ch) {
  if (!ch->perf_list) return;
  if (ch->perf_current >= ch->instr->plist.plist_length) {
    if (ch->perf_wait) --ch->perf_wait;
    else ch->perf_slide_speed = 0;
    return;
  }
  // An entry is due when the countdown's low byte, as a signed byte, reaches 0 or below:
  // speeds 0, 1 and 128..255 run an entry on every tick.
  const int wait = ch->perf_wait;
  ch->perf_wait = hvl_wrap16(wait - 1);
  if (!(wait == 128 || static_cast<int8_t>(static_cast<uint8_t>(wait - 1)) <= 0)) return;

  const hvl_plist_entry& e = ch->perf_list->plist_entries[ch->perf_current];
  ++ch->perf_current;
  ch->perf_wait = ch->perf_speed;
  if (e.waveform) {
    ch->waveform = static_cast<uint8_t>(e.waveform - 1);
    ch->new_waveform = 1;
    ch->perf_slide_speed = 0;
    ch->perf_slide_period = 0;
  }
  ch->perf_slide_on = 0;
  hvl_run_list_command(ch, e.fx[0], e.fx_param[0]);
  hvl_run_list_command(ch, e.fx[1], e.fx_param[1]);
  if (e.note) {
    ch->instr_note = e.note;
    ch->plant_period = 1;
    ch->fixed_note = static_cast<uint8_t>(e.fixed);
  }
}

void run_performance_slide(hvl_channel* ch) {
  if (!ch->perf_slide_on) return;
  ch->perf_slide_period = hvl_wrap16(ch->perf_slide_period - ch->perf_slide_speed);
  if (ch->perf_slide_period) ch->plant_period = 1;
}

// At a limit: a position that is still sliding into the range stops sliding in; otherwise
// the direction turns.
template <typename Flag>
void bounce(int pos, int lower, int upper, Flag& sliding_in, int16_t& sign) {
  if (pos != lower && pos != upper) return;
  if (sliding_in) sliding_in = 0;
  else sign = static_cast<int16_t>(-sign);
}

// On the first step after modulation is switched on, decide whether the position starts
// outside the limits and must slide into them.
void start_modulation(int pos, int lower, int upper, int16_t& sliding_in, int16_t& sign) {
  if (pos <= lower) {
    sliding_in = 1;
    sign = 1;
  } else if (pos >= upper) {
    sliding_in = 1;
    sign = -1;
  }
}

void run_square_modulation(hvl_channel* ch) {
  if (ch->waveform != 2 || !ch->square_on) return;
  if (--ch->square_wait > 0) return;
  if (ch->square_init) {
    ch->square_init = 0;
    start_modulation(ch->square_pos, ch->square_lower_limit, ch->square_upper_limit, ch->square_sliding_in,
                     ch->square_sign);
  }
  bounce(ch->square_pos, ch->square_lower_limit, ch->square_upper_limit, ch->square_sliding_in, ch->square_sign);
  ch->square_pos = hvl_wrap16(ch->square_pos + ch->square_sign);
  ch->plant_square = 1;
  ch->square_wait = ch->instr->square_speed;  // switched on by a list command: there is an instrument
}

void run_filter_modulation(hvl_channel* ch) {
  if (!ch->filter_on) return;
  if (--ch->filter_wait > 0) return;
  if (ch->filter_init) {
    ch->filter_init = 0;
    start_modulation(ch->filter_pos, ch->filter_lower_limit, ch->filter_upper_limit, ch->filter_sliding_in,
                     ch->filter_sign);
  }
  const int steps = ch->filter_speed < 4 ? 5 - ch->filter_speed : 1;
  for (int i = 0; i < steps; ++i) {
    bounce(ch->filter_pos, ch->filter_lower_limit, ch->filter_upper_limit, ch->filter_sliding_in, ch->filter_sign);
    ch->filter_pos = hvl_wrap16(ch->filter_pos + ch->filter_sign);
  }
  ch->filter_pos = static_cast<int16_t>(hvl_clamp(ch->filter_pos, 1, 63));
  ch->new_waveform = 1;
  ch->filter_wait = static_cast<int16_t>(ch->filter_speed - 3 > 1 ? ch->filter_speed - 3 : 1);
}

const int8_t* wave_set(int filter_pos) { return hvl_waves + (filter_pos - 1) * kWaveSetSize; }

// Resamples the pulse wave for the current width and filter into the channel's square buffer.
void rebuild_square(hvl_song* song, hvl_channel* ch) {
  int h = ch->square_pos * (1 << (5 - ch->wave_length));
  if (h > 32) h = 64 - h;
  const int k = h >= 1 ? h - 1 : 0;
  song->wave_sources[2] = ch->square_buffer;
  const int8_t* pulse = wave_set(ch->filter_pos) + kSquareBlock + k * 128;
  const int step = 32 >> ch->wave_length;
  const int length = 4 << ch->wave_length;
  for (int i = 0; i < length; ++i) ch->square_buffer[i] = pulse[i * step];
  ch->new_waveform = 1;
  ch->waveform = 2;
  ch->plant_square = 0;
}

int32_t next_noise_state(int32_t state) {
  uint32_t t = static_cast<uint32_t>(state) + 2239384u;
  // The right shift is arithmetic, so this is a rotation only for non-negative values.
  t = static_cast<uint32_t>(static_cast<int32_t>(t) >> 8) | (t << 24);
  t += 782323u;
  t ^= 75u;
  return static_cast<int32_t>(t - 6735u);
}

void select_audio_source(hvl_song* song, hvl_channel* ch, bool noise) {
  const int8_t* src = song->wave_sources[ch->waveform];
  if (ch->waveform != 2) {
    src += (ch->filter_pos - 32) * static_cast<int>(kWaveSetSize);
    if (ch->waveform < 2) src += hvl_wave_offsets[ch->wave_length];
  }
  if (noise) {
    src += static_cast<uint32_t>(ch->noise_state) & 0x4FE;
    ch->noise_state = next_noise_state(ch->noise_state);
  }
  ch->audio_source = src;
}

int period_of_note(int note) { return hvl_note_periods[hvl_clamp(note, 0, 60)]; }

void compute_ring_period(hvl_channel* ch) {
  const int note = ch->ring_fixed_note ? ch->ring_base_note
                                       : hvl_wrap16(ch->ring_base_note + transpose_in_force(ch) + ch->track_note - 1);
  int p = period_of_note(note);
  if (!ch->ring_fixed_note) p += ch->period_slide_period;
  // The ring period is a 16-bit sum.
  p = hvl_wrap16(p + ch->vibrato_period + ch->perf_slide_period);
  ch->ring_final_period = static_cast<int16_t>(hvl_clamp(p, 113, 3424));
}

void compute_period(hvl_channel* ch) {
  const int note =
      ch->fixed_note ? ch->instr_note : hvl_wrap16(ch->instr_note + transpose_in_force(ch) + ch->track_note - 1);
  int p = period_of_note(note);
  if (!ch->fixed_note) p += ch->period_slide_period;
  p += ch->vibrato_period + ch->perf_slide_period;
  ch->final_period = static_cast<int16_t>(hvl_clamp(p, 113, 3424));
}

void compute_volume(hvl_channel* ch) {
  const int32_t a = ch->adsr_volume >> 8;
  const int32_t b = (a * ch->note_max_volume) >> 6;
  // The last two products are taken as unsigned 32-bit values.
  const uint32_t m = static_cast<uint32_t>(ch->perf_sub_volume * b) >> 6;
  const uint32_t f = (ch->track_master_volume * m) >> 6;
  ch->final_volume = static_cast<int16_t>(static_cast<uint16_t>(f));
}

}  // namespace

void hvl_run_deferred_row(hvl_song* song, hvl_channel* ch) {
  if (!ch->note_delay_on) return;
  if (ch->note_delay_wait > 0) --ch->note_delay_wait;
  else hvl_run_row(song, ch);
}

void hvl_update_channel(hvl_song* song, hvl_channel* ch) {
  hvl_run_deferred_row(song, ch);
  look_ahead_for_hard_cut(song, ch);
  run_note_cut(ch);
  run_envelope(ch);

  ch->note_max_volume = static_cast<int16_t>(
      hvl_clamp(hvl_wrap16(ch->note_max_volume + ch->volume_slide_up - ch->volume_slide_down), 0, 64));

  run_portamento(ch);
  run_vibrato(ch);
  run_performance_list(ch);
  run_performance_slide(ch);
  run_square_modulation(ch);
  run_filter_modulation(ch);

  bool noise = false;
  if (ch->waveform == 2) {
    rebuild_square(song, ch);
  } else if (ch->waveform == 3) {
    ch->new_waveform = 1;
    noise = true;
  }

  if (ch->ring_on) {
    ch->ring_audio_source = song->wave_sources[ch->ring_waveform] + hvl_wave_offsets[ch->wave_length];
  }
  if (ch->new_waveform) select_audio_source(song, ch, noise);
  if (ch->ring_audio_source) compute_ring_period(ch);
  compute_period(ch);
  compute_volume(ch);
}
