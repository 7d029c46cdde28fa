/* SPDX-License-Identifier: MIT */
/*
 * A GStreamer application that seeks, as players do: decodes FILE through decodebin to
 * S16LE stereo at RATE, pauses, seeks (flushing, accurate) to SEEK_NS nanoseconds, and writes
 * the next SAMPLES stereo samples to OUT as raw PCM. It prints how long the seek took and the
 * time of the first buffer after it, then the samples written and the duration the pipeline
 * reports, asked while the rest of the stream (up to its end) waits in the sink.
 *
 *   seek_probe FILE RATE SEEK_NS SAMPLES OUT
 */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>

static int fail(const char *what) {
  fprintf(stderr, "seek_probe: %s\n", what);
  return 1;
}

/* Waits for the pipeline to finish a state change; reports the first error on the bus. */
static gboolean settle(GstElement *pipeline) {
  GstBus *bus = gst_element_get_bus(pipeline);
  gboolean ok = FALSE;
  for (;;) {
    GstMessage *msg = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR);
    if (!msg) {
      fprintf(stderr, "seek_probe: timed out waiting for the pipeline\n");
      break;
    }
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError *error = NULL;
      gst_message_parse_error(msg, &error, NULL);
      fprintf(stderr, "seek_probe: error: %s\n", error->message);
      g_error_free(error);
      gst_message_unref(msg);
      break;
    }
    gst_message_unref(msg);
    ok = TRUE;
    break;
  }
  gst_object_unref(bus);
  return ok;
}

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  if (argc != 6) return fail("usage: seek_probe FILE RATE SEEK_NS SAMPLES OUT");
  const int rate = atoi(argv[2]);
  const gint64 target = g_ascii_strtoll(argv[3], NULL, 10);
  const guint64 wanted = g_ascii_strtoull(argv[4], NULL, 10);

  gchar *description = g_strdup_printf(
      "filesrc name=src ! decodebin ! audio/x-raw,format=S16LE,rate=%d,channels=2 ! appsink name=sink sync=false",
      rate);
  GError *error = NULL;
  GstElement *pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (!pipeline) return fail(error ? error->message : "cannot build the pipeline");
  GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "location", argv[1], NULL);
  gst_object_unref(src);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");

  int status = 1;
  FILE *out = NULL;
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (!settle(pipeline)) goto done;

  const gint64 started = g_get_monotonic_time();
  if (!gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                        GST_SEEK_TYPE_SET, target, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE)) {
    fail("the seek was refused");
    goto done;
  }
  if (!settle(pipeline)) goto done;
  printf("seek-ms %.2f\n", (g_get_monotonic_time() - started) / 1000.0);

  out = fopen(argv[5], "wb");
  if (!out) {
    fail("cannot open the output file");
    goto done;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  guint64 written = 0;
  gboolean first = TRUE;
  while (written < wanted) {
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
    if (!sample) break; /* end of stream or timeout */
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (first) {
      printf("first-pts %" G_GUINT64_FORMAT "\n", GST_BUFFER_PTS(buffer));
      first = FALSE;
    }
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      guint64 samples = map.size / 4;
      if (samples > wanted - written) samples = wanted - written;
      fwrite(map.data, 4, samples, out);
      written += samples;
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  gint64 duration = -1;
  gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration);
  printf("samples %" G_GUINT64_FORMAT "\nduration %" G_GINT64_FORMAT "\n", written, duration);
  status = written == wanted ? 0 : fail("the stream ended early");

done:
  if (out) fclose(out);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return status;
}
