// SPDX-License-Identifier: MIT
// Recognises a module image by its signature and hands it to the matching loader.
#include <cstdlib>

#include "player/formats/formats.h"
#include "player/formats/loader_common.h"

// The fourth byte is the version, so "HVL" followed by 2 gives -1, just like an unknown signature.
// Null is refused before any byte is read.
int hvl_signature(const uint8_t* image, uint32_t length) {
  if (!image || length < 4) return -1;
  if (image[0] == 'H' && image[1] == 'V' && image[2] == 'L' && image[3] <= 1) return kFileHvl;
  if (image[0] == 'T' && image[1] == 'H' && image[2] == 'X' && image[3] <= 2) return kFileAhx;
  return -1;
}

hvl_song* hvl_parse(const uint8_t* image, uint32_t length, uint32_t sample_rate, int32_t stereo_separation,
                    const hvl_load_io& io) {
  switch (hvl_signature(image, length)) {
    case kFileHvl: return hvl_load_hvl(image, length, sample_rate, io);
    case kFileAhx: return hvl_load_ahx(image, length, stereo_separation, sample_rate, io);
    default: break;
  }
  hvl_report(io, "Invalid file.");
  return nullptr;
}

// Releases one block and runs no destructor, so whatever a song owns must live inside that
// allocation; null is accepted.
void hvl_free(hvl_song* song) { std::free(song); }
