/* SPDX-License-Identifier: MIT */
/* A C host as a program that embeds libzumbel writes it: renders the first SECONDS seconds
 * (default 1) of a module at 48000 Hz, stereo separation 2, and writes them to OUT as raw
 * signed 16-bit stereo PCM in the machine's byte order: what `quavix-render MODULE --seconds
 * SECONDS -o OUT.raw` writes.
 *
 *   host MODULE OUT [SECONDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <zumbel.h>

enum { kRate = 48000 };

static int fail(const char *what, const char *name) {
  fprintf(stderr, "host: %s: %s\n", name, what);
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    fputs("usage: host MODULE OUT [SECONDS]\n", stderr);
    return 2;
  }
  const long seconds = argc == 4 ? strtol(argv[3], NULL, 10) : 1;
  if (seconds < 1 || seconds > 3600) return fail("seconds out of range (1..3600)", argv[3]);

  FILE *in = fopen(argv[1], "rb");
  if (!in) return fail("cannot open", argv[1]);
  static uint8_t module[1 << 24];
  const size_t size = fread(module, 1, sizeof module, in);
  const int too_large = !feof(in);
  fclose(in);
  if (too_large) return fail("larger than 16 MiB", argv[1]);

  hvl_quavix_init();
  struct hvl_song *song = hvl_quavix_parse(module, (uint32_t)size, kRate, 2);
  if (!song) return fail("refused by the library", argv[1]);

  FILE *out = fopen(argv[2], "wb");
  if (!out) return fail("cannot write", argv[2]);
  const uint32_t frames = hvl_quavix_frames_per_tick(song);
  int16_t *pcm = malloc(2 * frames * sizeof *pcm);
  /* Whole calls until the time is reached; the last one is cut to it. */
  for (uint64_t left = (uint64_t)seconds * kRate; pcm && left > 0;) {
    hvl_quavix_decode_frame(song, pcm);
    const uint32_t take = left < frames ? (uint32_t)left : frames;
    if (fwrite(pcm, 2 * sizeof *pcm, take, out) != take) break;
    left -= take;
  }
  const int ok = pcm && ferror(out) == 0;
  free(pcm);
  hvl_quavix_free(song);
  if (fclose(out) != 0 || !ok) return fail("write failed", argv[2]);
  return 0;
}
