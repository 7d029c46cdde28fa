/* SPDX-License-Identifier: MIT */
/* A host program built outside the project against the installed libzumbel: it plays a
 * module once through and prints how many stereo frames that took and a checksum of them. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <zumbel.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  FILE *file = fopen(argv[1], "rb");
  if (!file) {
    perror(argv[1]);
    return 1;
  }
  static uint8_t module[1 << 20];
  const size_t size = fread(module, 1, sizeof module, file);
  fclose(file);

  hvl_quavix_init();
  struct hvl_song *song = hvl_quavix_parse(module, (uint32_t)size, 48000, 2);
  if (!song) return 1; /* the library has said why on standard output */

  const uint32_t frames = hvl_quavix_frames_per_tick(song);
  int16_t *buffer = malloc(2 * frames * sizeof *buffer);
  uint64_t total = 0;
  uint32_t checksum = 0;
  while (!hvl_quavix_song_end(song)) {
    hvl_quavix_decode_frame(song, buffer);
    for (uint32_t i = 0; i < 2 * frames; ++i) checksum = checksum * 31u + (uint16_t)buffer[i];
    total += frames;
  }
  printf("title=%s interface=%d subsongs=%d frames=%llu checksum=%08x\n", (const char *)song,
         hvl_quavix_abi_version(), hvl_quavix_subsongs(song), (unsigned long long)total, checksum);
  free(buffer);
  hvl_quavix_free(song);
  return 0;
}
