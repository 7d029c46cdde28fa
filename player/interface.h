/* SPDX-License-Identifier: MIT */
/*
 * libzumbel: a player for AHX and HVL chiptune modules.
 *
 * The library turns the bytes of an AHX ("THX" signature, versions 0..2) or HVL ("HVL",
 * versions 0..1) module into interleaved signed 16-bit stereo PCM, one 50 Hz frame per call.
 * Every sound is synthesised from a waveform bank that the library generates once per process.
 *
 * Calling order
 *   1. hvl_quavix_init() once per process, before any other call except hvl_quavix_abi_version().
 *   2. Per module: hvl_quavix_parse(); hvl_quavix_frames_per_tick() to size the output buffer;
 *      hvl_quavix_decode_frame() as often as sound is wanted, polling hvl_quavix_song_end()
 *      between calls; finally hvl_quavix_free().
 *
 * Ownership
 *   A song handle returned by hvl_quavix_parse() belongs to the caller until it is passed to
 *   hvl_quavix_free(); it must not be used afterwards. The song holds copies of everything it
 *   needs: the module bytes may be released or overwritten as soon as the parse returns. The
 *   handle points at the song's title, a zero-terminated string of at most 127 characters.
 *
 * Errors
 *   Only hvl_quavix_parse() can fail: it returns NULL after printing one or more lines on
 *   standard output ("Invalid file.", "Out of memory!", "Invalid sample rate.", or for a header
 *   whose counts are out of range first those counts as "positions,rows,instruments"). The
 *   output is flushed before the call returns. The other functions do not check their
 *   arguments: they must be given a live handle (hvl_quavix_free() also accepts NULL).
 *
 * Threads
 *   The library has no threads, locks or timers. hvl_quavix_init() writes process-wide tables
 *   and must not run while any other call is in progress. After it, different songs may be
 *   parsed, decoded and freed on different threads at the same time; one song must be used by
 *   one thread at a time.
 *
 * Real-time use
 *   hvl_quavix_decode_frame() allocates no memory, takes no locks and does no input or output.
 */
/* A C header in C's own layout (pointers bound to the name, indented directives). */
/* clang-format off */
#ifndef ZUMBEL_INTERFACE_H
#define ZUMBEL_INTERFACE_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(ZUMBEL_BUILDING)
#    define ZUMBEL_API __declspec(dllexport)
#  else
#    define ZUMBEL_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define ZUMBEL_API __attribute__((visibility("default")))
#else
#  define ZUMBEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A loaded module and its playback state. Opaque: use it only through these functions. */
struct hvl_song;

/*
 * Version of this interface.
 * Returns: always 1.
 * Remarks: may be called at any time, also before hvl_quavix_init().
 */
ZUMBEL_API int32_t hvl_quavix_abi_version(void);

/*
 * Builds the process-wide waveform bank and panning tables (about 400 KiB of static storage).
 * Remarks: call once before the first hvl_quavix_parse(). Calling it again rewrites the same
 * contents, but it must never run while another thread is inside the library.
 */
ZUMBEL_API void hvl_quavix_init(void);

/*
 * Loads a module.
 *   data        the module file's bytes; only read during the call.
 *   size        number of bytes at data.
 *   sample_rate output rate in Hz, fixed for the song's life. It must give every player tick at
 *               least one frame: (sample_rate / 50) / speed multiplier >= 1; any rate of
 *               200 Hz or more does. A rate that does not is refused ("Invalid sample rate.").
 *   separation  stereo separation for AHX modules, 0 (mono) .. 4 (hard left/right); values
 *               outside are clamped. HVL modules carry their own and ignore this argument.
 * Returns: a song positioned at the start of its main song, or NULL (see Errors above).
 * Remarks: a NULL data pointer, a truncated or inconsistent image and an unknown signature
 * are refused with "Invalid file."; nothing is left allocated by a failed parse.
 */
ZUMBEL_API struct hvl_song *hvl_quavix_parse(const uint8_t *data, uint32_t size, uint32_t sample_rate,
                                             int32_t separation);

/*
 * Releases a song and everything it holds.
 *   song  a handle from hvl_quavix_parse(), or NULL (which does nothing).
 */
ZUMBEL_API void hvl_quavix_free(struct hvl_song *song);

/*
 * Number of subsongs besides the main song, 0..255.
 * Remarks: the main song is always the one played; the count is informative.
 */
ZUMBEL_API int32_t hvl_quavix_subsongs(struct hvl_song *song);

/*
 * Whether the song has reached its end: 1 once it has wrapped past its last position or been
 * stopped by a command in the module, else 0.
 * Remarks: 0 right after the parse. Once 1 it stays 1; decoding may go on and keeps playing
 * from the song's restart position.
 */
ZUMBEL_API int32_t hvl_quavix_song_end(struct hvl_song *song);

/*
 * Number of stereo frames one hvl_quavix_decode_frame() call writes: sample_rate / 50, rounded
 * down to a multiple of the song's speed multiplier (1..4). Constant for a song's life.
 * Example: 882 at 44100 Hz for speed multipliers 1..3, 880 for 4; 960 at 48000 Hz.
 */
ZUMBEL_API uint32_t hvl_quavix_frames_per_tick(struct hvl_song *song);

/*
 * Renders one 50 Hz frame.
 *   song     a live handle.
 *   samples  room for 2 * hvl_quavix_frames_per_tick(song) int16_t values; exactly that many
 *            are written, interleaved left then right, in the machine's byte order.
 */
ZUMBEL_API void hvl_quavix_decode_frame(struct hvl_song *song, int16_t *samples);

#ifdef __cplusplus
}
#endif

#endif /* ZUMBEL_INTERFACE_H */
/* clang-format on */
