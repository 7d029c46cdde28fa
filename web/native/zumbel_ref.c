/* SPDX-License-Identifier: MIT */
/*
 * The native reference for the WebAssembly package's tests and speed figures: the shared
 * library driven through its eight exports only, exactly as any C host would.
 *
 *   zumbel-ref render MODULE RATE SEPARATION FRAMES|end OUT [FROM]
 *       Decodes FRAMES frames (or until the song ends) to OUT as raw signed 16-bit stereo in
 *       the machine's byte order, then prints one JSON line with the song's figures. A refused
 *       module leaves only the library's own lines on standard output and exits with 1. With
 *       FROM, the first FROM frames are decoded as well but not written: the plain decode loop
 *       far into a song, for seeks there.
 *   zumbel-ref speed MODULE RATE FRAMES
 *       For every line read on standard input, decodes FRAMES frames and prints the CPU
 *       seconds they took: one process for all rounds, so that the caller can take turns with
 *       its own rounds without starting a process (and disturbing its own memory) each time.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "player/interface.h"

/* Enough for twenty hours at 50 Hz: a cap for songs that never end. */
#define MOST_FRAMES 3600000L

static int usage(void) {
  fputs("usage: zumbel-ref render MODULE RATE SEPARATION FRAMES|end OUT [FROM]\n"
        "       zumbel-ref speed MODULE RATE FRAMES\n",
        stderr);
  return 2;
}

/* Reads a whole file; returns NULL (with a message) when it cannot. */
static uint8_t *read_file(const char *path, uint32_t *size) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    perror(path);
    return NULL;
  }
  uint8_t *data = NULL;
  size_t used = 0, room = 0;
  for (;;) {
    if (used == room) {
      room = room ? 2 * room : 65536;
      uint8_t *grown = realloc(data, room);
      if (!grown) break;
      data = grown;
    }
    size_t got = fread(data + used, 1, room - used, f);
    used += got;
    if (got == 0) break;
  }
  int failed = ferror(f) || used > UINT32_MAX;
  fclose(f);
  if (failed) {
    fprintf(stderr, "%s: cannot read\n", path);
    free(data);
    return NULL;
  }
  *size = (uint32_t)used;
  return data ? data : malloc(1);
}

static struct hvl_song *load(const char *path, uint32_t rate, int32_t separation) {
  uint32_t size = 0;
  uint8_t *data = read_file(path, &size);
  if (!data) exit(1);
  hvl_quavix_init();
  struct hvl_song *song = hvl_quavix_parse(data, size, rate, separation);
  free(data);
  if (!song) exit(1); /* the library has said why */
  return song;
}

static int render(const char *path, uint32_t rate, int32_t separation, long frames, const char *out_path,
                  long from) {
  struct hvl_song *song = load(path, rate, separation);
  const uint32_t per_frame = hvl_quavix_frames_per_tick(song);
  int16_t *pcm = malloc(2 * sizeof(int16_t) * per_frame);
  FILE *out = fopen(out_path, "wb");
  if (!pcm || !out) {
    perror(out_path);
    return 1;
  }
  const int until_end = frames < 0;
  if (until_end) frames = MOST_FRAMES;
  long end_frame = -1, done = 0;
  for (; done < frames; ++done) {
    hvl_quavix_decode_frame(song, pcm);
    if (done >= from && fwrite(pcm, 2 * sizeof(int16_t), per_frame, out) != per_frame) {
      perror(out_path);
      return 1;
    }
    if (end_frame < 0 && hvl_quavix_song_end(song)) {
      end_frame = done;
      if (until_end) {
        ++done;
        break;
      }
    }
  }
  if (fclose(out) != 0) {
    perror(out_path);
    return 1;
  }
  printf("{\"framesPerTick\":%u,\"subsongs\":%d,\"endFrame\":%ld,\"frames\":%ld}\n", (unsigned)per_frame,
         (int)hvl_quavix_subsongs(song), end_frame, done);
  free(pcm);
  hvl_quavix_free(song);
  return 0;
}

static double cpu_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int speed(const char *path, uint32_t rate, long frames) {
  struct hvl_song *song = load(path, rate, 2);
  int16_t *pcm = malloc(2 * sizeof(int16_t) * hvl_quavix_frames_per_tick(song));
  if (!pcm) return 1;
  uint32_t checksum = 0;
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    const double start = cpu_seconds();
    for (long i = 0; i < frames; ++i) {
      hvl_quavix_decode_frame(song, pcm);
      checksum += (uint16_t)pcm[i & 63];
    }
    const double seconds = cpu_seconds() - start;
    printf("%.6f %u\n", seconds, (unsigned)checksum);
    fflush(stdout);
  }
  free(pcm);
  hvl_quavix_free(song);
  return 0;
}

int main(int argc, char **argv) {
  if ((argc == 7 || argc == 8) && strcmp(argv[1], "render") == 0) {
    const long frames = strcmp(argv[5], "end") == 0 ? -1 : atol(argv[5]);
    return render(argv[2], (uint32_t)strtoul(argv[3], NULL, 10), (int32_t)atol(argv[4]), frames, argv[6],
                  argc == 8 ? atol(argv[7]) : 0);
  }
  if (argc == 5 && strcmp(argv[1], "speed") == 0)
    return speed(argv[2], (uint32_t)strtoul(argv[3], NULL, 10), atol(argv[4]));
  return usage();
}
