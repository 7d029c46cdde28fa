/* SPDX-License-Identifier: MIT */
/* The public header compiles as C and its functions link from a C program. */
#include "player/interface.h"

int main(void) {
  hvl_quavix_init();
  return hvl_quavix_abi_version() == 1 && hvl_quavix_parse(0, 0, 44100, 0) == 0 ? 0 : 1;
}
