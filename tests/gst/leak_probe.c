/* SPDX-License-Identifier: MIT */
/*
 * Plays modules over and over, as media players and indexers do, for GStreamer's leaks tracer
 * (run it with GST_TRACERS=leaks GST_DEBUG=GST_TRACER:7): a playbin and a playbin3 take the
 * modules in turn, each reused through READY from run to run, with a seek and (where the
 * module has subsongs) a subsong switch in every run; a filesrc ! decodebin pipeline, reused
 * the same way, takes the modules that are refused (GStreamer 1.22's playbins do not survive a
 * decoder's error: playbin3 asserts when given the next file, and playbin may start the failed
 * file again beside it). Then everything is freed and GStreamer deinitialised, at which point
 * the tracer lists every object still alive ("object-alive, type-name=..."). It prints "runs N"
 * when all runs ended.
 *
 *   leak_probe RUNS MODULE... [--refused MODULE...]
 */
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMostFiles = 64 };

/* EOS, an error or nothing for a long time; returns the message type. */
static GstMessageType wait_for(GstElement *pipeline, GstMessageType types) {
  GstBus *bus = gst_element_get_bus(pipeline);
  GstMessage *msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, types | GST_MESSAGE_ERROR);
  GstMessageType type = msg ? GST_MESSAGE_TYPE(msg) : GST_MESSAGE_UNKNOWN;
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  return type;
}

static GstElement *find_decoder(GstElement *pipeline) {
  GstIterator *it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  GstElement *found = NULL;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement *element = g_value_get_object(&item);
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory && strcmp(GST_OBJECT_NAME(factory), "zumbeldec") == 0) found = gst_object_ref(element);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

static GstElement *make_player(const char *kind) {
  GstElement *player = NULL;
  if (strcmp(kind, "decodebin") == 0) {
    player = gst_parse_launch("filesrc name=src ! decodebin ! fakesink sync=false", NULL);
  } else {
    player = gst_element_factory_make(kind, NULL);
    GstElement *audio = gst_element_factory_make("fakesink", NULL);
    GstElement *video = gst_element_factory_make("fakesink", NULL);
    if (player && audio && video) g_object_set(player, "audio-sink", audio, "video-sink", video, NULL);
  }
  if (!player) {
    fprintf(stderr, "leak_probe: cannot make a %s player\n", kind);
    exit(2);
  }
  return player;
}

static void set_file(GstElement *player, const char *path) {
  GstElement *src = gst_bin_get_by_name(GST_BIN(player), "src");
  if (src) {
    g_object_set(src, "location", path, NULL);
    gst_object_unref(src);
    return;
  }
  gchar *uri = gst_filename_to_uri(path, NULL);
  g_object_set(player, "uri", uri, NULL);
  g_free(uri);
}

/* One run: the file to its end (or its error), with a seek and a subsong switch on the way.
 * False when it neither ended nor failed. */
static int run(GstElement *player, const char *path) {
  GstBus *bus = gst_element_get_bus(player);
  gst_bus_set_flushing(bus, FALSE);
  set_file(player, path);
  int ok = 1;
  gst_element_set_state(player, GST_STATE_PAUSED);
  if (gst_element_get_state(player, NULL, NULL, 60 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS) {
    if (gst_element_seek_simple(player, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, GST_SECOND / 2)) {
      gst_element_get_state(player, NULL, NULL, 60 * GST_SECOND);
    }
    GstElement *decoder = find_decoder(player);
    guint songs = 0;
    if (decoder) g_object_get(decoder, "n-subsongs", &songs, NULL);
    if (songs > 1) g_object_set(decoder, "current-subsong", 1, NULL);
    if (decoder) gst_object_unref(decoder);
    gst_element_set_state(player, GST_STATE_PLAYING);
    ok = wait_for(player, GST_MESSAGE_EOS) != GST_MESSAGE_UNKNOWN;
  } else {
    ok = wait_for(player, GST_MESSAGE_ERROR) == GST_MESSAGE_ERROR;  /* refused, not stuck */
  }
  gst_element_set_state(player, GST_STATE_READY);
  gst_bus_set_flushing(bus, TRUE);  /* nothing of this run is left for the next */
  gst_object_unref(bus);
  return ok;
}

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  if (argc < 3) {
    fprintf(stderr, "usage: leak_probe RUNS MODULE... [--refused MODULE...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  /* The playbins' files, then decodebin's. */
  const char *kinds[] = {"playbin", "playbin3", "decodebin"};
  const char *files[3][kMostFiles];
  int counts[3] = {0, 0, 0};
  int refused = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--refused") == 0) {
      refused = 1;
    } else if (refused && counts[2] < kMostFiles) {
      files[2][counts[2]++] = argv[i];
    } else if (!refused && counts[0] < kMostFiles) {
      files[0][counts[0]] = files[1][counts[1]++] = argv[i];
      ++counts[0];
    }
  }
  const int players_used = counts[2] > 0 ? 3 : 2;
  GstElement *players[3] = {NULL, NULL, NULL};
  for (int k = 0; k < players_used; ++k) players[k] = make_player(kinds[k]);
  int status = 0;
  for (int n = 0; n < runs; ++n) {
    const int k = n % players_used;
    const char *path = files[k][(n / players_used) % counts[k]];
    if (!run(players[k], path)) {
      fprintf(stderr, "leak_probe: run %d (%s in %s) did not end\n", n, path, kinds[k]);
      status = 1;
      break;
    }
  }
  for (int k = 0; k < players_used; ++k) {
    gst_element_set_state(players[k], GST_STATE_NULL);
    gst_object_unref(players[k]);
  }
  if (status == 0) printf("runs %d\n", runs);
  fflush(stdout);
  gst_deinit();
  return status;
}
