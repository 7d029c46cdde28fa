// SPDX-License-Identifier: MIT
//
// What comes to the source pad from downstream and the application: seeks, subsong switches
// and queries. A seek only sets the output's new segment and returns; the task does the work
// (a far seek in a long play replays song), so the application's thread never waits for it.
// The module is all here: nothing goes upstream.
#include "gst/element.h"

#define GST_CAT_DEFAULT zumbeldec_debug

namespace quavix::gst {
namespace {

GstZumbelDec* element(GstObject* parent) { return reinterpret_cast<GstZumbelDec*>(parent); }

void push_flush_start(GstZumbelDec* self, uint32_t seqnum) {
  GstEvent* event = gst_event_new_flush_start();
  gst_event_set_seqnum(event, seqnum);
  gst_pad_push_event(self->srcpad, event);
}

void push_flush_stop(GstZumbelDec* self, uint32_t seqnum) {
  GstEvent* event = gst_event_new_flush_stop(TRUE);
  gst_event_set_seqnum(event, seqnum);
  gst_pad_push_event(self->srcpad, event);
}

// Only the rate changes, downstream, without a flush: the sink applies it at once.
gboolean change_rate_now(GstZumbelDec* self, GstEvent* seek) {
  gdouble rate = 1.0;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gst_event_parse_seek(seek, &rate, nullptr, &flags, &start_type, nullptr, &stop_type, nullptr);
  gdouble now = 1.0;
  {
    std::lock_guard lock(self->d->stream.lock);
    now = self->d->stream.segment.rate;
  }
  if (rate <= 0 || (flags & GST_SEEK_FLAG_FLUSH) || start_type != GST_SEEK_TYPE_NONE ||
      stop_type != GST_SEEK_TYPE_NONE) {
    GST_DEBUG_OBJECT(self, "refusing an instant rate change that is not forwards, or flushes, or moves");
    return FALSE;
  }
  GstEvent* event = gst_event_new_instant_rate_change(
      rate / now, static_cast<GstSegmentFlags>(flags & GST_SEGMENT_INSTANT_FLAGS));
  gst_event_set_seqnum(event, gst_event_get_seqnum(seek));
  return gst_pad_push_event(self->srcpad, event);
}

gboolean seek(GstZumbelDec* self, GstEvent* event) {
  gdouble rate = 1.0;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start = 0, stop = 0;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  const uint32_t seqnum = gst_event_get_seqnum(event);
  if (format != GST_FORMAT_TIME) {
    GST_DEBUG_OBJECT(self, "refusing a seek in %s: only time", gst_format_get_name(format));
    return FALSE;
  }
  if (flags & GST_SEEK_FLAG_INSTANT_RATE_CHANGE) return change_rate_now(self, event);
  if (rate <= 0) {
    GST_DEBUG_OBJECT(self, "refusing a seek at rate %g: only forwards", rate);
    return FALSE;
  }
  const bool flush = flags & GST_SEEK_FLAG_FLUSH;
  if (flush) push_flush_start(self, seqnum);
  gst_pad_pause_task(self->srcpad);  // at once when flushing; else after the block on its way
  GST_PAD_STREAM_LOCK(self->srcpad);
  Stream& s = self->d->stream;
  bool restart = false, done = false;
  GstSegment segment;
  {
    std::lock_guard lock(s.lock);
    segment = s.segment;
    // A seek that leaves the start (a new stop or rate) goes on from where the output stands,
    // as a source does.
    if (start_type == GST_SEEK_TYPE_NONE) {
      start_type = GST_SEEK_TYPE_SET;
      start = static_cast<gint64>(segment.position);
    }
    done = gst_segment_do_seek(&segment, rate, GST_FORMAT_TIME, flags, start_type, static_cast<guint64>(start),
                               stop_type, static_cast<guint64>(stop), nullptr);
    if (done) {
      GST_DEBUG_OBJECT(self, "seek to %" GST_SEGMENT_FORMAT, &segment);
      s.segment = segment;
      s.seqnum = seqnum;
      s.seek_pending = s.segment_pending = s.discont = true;
      // After the end: the song plays again (unless the next one waits already).
      if (s.stage == Stage::done && s.playback.loaded() && !s.queued) s.stage = Stage::playing;
    }
    // The task paused for the seek goes on with what it has (a stream that came in meanwhile
    // included).
    restart = s.stage == Stage::playing || s.queued;
  }
  if (done && (flags & GST_SEEK_FLAG_SEGMENT)) {
    GstMessage* message = gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME, static_cast<gint64>(segment.start));
    gst_message_set_seqnum(message, seqnum);
    gst_element_post_message(GST_ELEMENT(self), message);
  }
  if (flush) push_flush_stop(self, seqnum);
  if (restart) start_output(self);
  GST_PAD_STREAM_UNLOCK(self->srcpad);
  if (!done) GST_DEBUG_OBJECT(self, "refusing a seek the segment cannot take");
  return done;
}

gboolean position_in(GstFormat format, GstClockTime time, uint32_t rate, gint64* value) {
  if (format == GST_FORMAT_TIME) {
    *value = static_cast<gint64>(time);
    return TRUE;
  }
  if (format == GST_FORMAT_DEFAULT && rate > 0) {
    *value = static_cast<gint64>(gst_util_uint64_scale_int(time, static_cast<gint>(rate), GST_SECOND));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void switch_subsong(GstZumbelDec* self, int subsong) {
  const uint32_t seqnum = gst_util_seqnum_next();
  push_flush_start(self, seqnum);
  gst_pad_pause_task(self->srcpad);
  GST_PAD_STREAM_LOCK(self->srcpad);
  Stream& s = self->d->stream;
  bool restart = false;
  {
    std::lock_guard lock(s.lock);
    if (s.playback.loaded() && (s.stage == Stage::playing || s.stage == Stage::done)) {
      s.subsong_wanted = subsong;
      s.stage = Stage::playing;
      const GstClockTime duration = s.segment.duration;
      gst_segment_init(&s.segment, GST_FORMAT_TIME);
      s.segment.duration = duration;
      s.seqnum = seqnum;
      s.seek_pending = false;
      s.segment_pending = s.discont = true;
      restart = true;
    }
  }
  push_flush_stop(self, seqnum);
  if (restart) start_output(self);
  GST_PAD_STREAM_UNLOCK(self->srcpad);
}

gboolean output_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEEK: {
      const gboolean done = seek(element(parent), event);
      gst_event_unref(event);
      return done;
    }
    case GST_EVENT_RECONFIGURE:  // the pad keeps the request; the task negotiates again
      gst_event_unref(event);
      return TRUE;
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

gboolean output_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  GstZumbelDec* self = element(parent);
  GST_OBJECT_LOCK(self);
  const Snapshot snap = self->d->snapshot;
  GST_OBJECT_UNLOCK(self);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_POSITION: {
      GstFormat format;
      gst_query_parse_position(query, &format, nullptr);
      gint64 value = 0;
      if (!snap.loaded || !position_in(format, snap.position, snap.rate, &value)) return FALSE;
      gst_query_set_position(query, format, value);
      return TRUE;
    }
    case GST_QUERY_DURATION: {
      GstFormat format;
      gst_query_parse_duration(query, &format, nullptr);
      gint64 value = 0;
      if (!GST_CLOCK_TIME_IS_VALID(snap.duration) || !position_in(format, snap.duration, snap.rate, &value)) return FALSE;
      gst_query_set_duration(query, format, value);
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
      if (format != GST_FORMAT_TIME) {
        gst_query_set_seeking(query, format, FALSE, -1, -1);
        return TRUE;
      }
      // Seekable from the start, also before the module is in: a seek waits for it.
      const gint64 end = GST_CLOCK_TIME_IS_VALID(snap.duration) ? static_cast<gint64>(snap.duration) : -1;
      gst_query_set_seeking(query, GST_FORMAT_TIME, TRUE, 0, end);
      return TRUE;
    }
    case GST_QUERY_SEGMENT: {
      GstFormat format;
      gst_query_parse_segment(query, nullptr, &format, nullptr, nullptr);
      if (format != GST_FORMAT_TIME) return FALSE;
      const GstSegment& seg = snap.segment;
      const guint64 start = gst_segment_to_stream_time(&seg, GST_FORMAT_TIME, seg.start);
      const guint64 stop = GST_CLOCK_TIME_IS_VALID(seg.stop) ? gst_segment_to_stream_time(&seg, GST_FORMAT_TIME, seg.stop)
                                                              : snap.duration;
      gst_query_set_segment(query, seg.rate, GST_FORMAT_TIME, static_cast<gint64>(start), static_cast<gint64>(stop));
      return TRUE;
    }
    case GST_QUERY_CONVERT: {
      if (snap.rate == 0) return FALSE;
      GstAudioInfo info;
      gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16, static_cast<gint>(snap.rate), 2, nullptr);
      GstFormat from, to;
      gint64 value = 0, result = 0;
      gst_query_parse_convert(query, &from, &value, &to, nullptr);
      if (!gst_audio_info_convert(&info, from, value, to, &result)) return FALSE;
      gst_query_set_convert(query, from, value, to, result);
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

}  // namespace quavix::gst
