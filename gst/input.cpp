// SPDX-License-Identifier: MIT
//
// The sink pad: a module arrives as bytes up to its end, from a file, a pipe or a network
// source alike, and is handed to the source pad's task whole. Its end is EOS, or the start of
// the next stream: decodebin3 sends the songs of a gapless playlist one after the other without
// an EOS between them, and gathers the next song while this one plays. So the next stream is
// gathered while the output plays (and waits, complete, for its turn); its events go downstream
// when its output begins. The sink pad does not wait for the song before to be played:
// decodebin3 checks a song against the songs asked for as the song's first events leave its
// queue, and asks for the playlist's next song soon after: held there, a song would be checked
// against the one after it, and its audio dropped.
#include <string>
#include <utility>

#include "gst/element.h"

#define GST_CAT_DEFAULT zumbeldec_debug

namespace quavix::gst {
namespace {

GstZumbelDec* element(GstObject* parent) { return reinterpret_cast<GstZumbelDec*>(parent); }

// More than any module can be: said once, and upstream is told to stop sending (EOS, not an
// error of its own: one failure, one error message).
GstFlowReturn refuse_oversize(GstZumbelDec* self, size_t had, size_t more) {
  host::ParseResult too_large;
  too_large.refusal = host::Refusal::too_large;
  const std::string reason = host::refusal_text(too_large);
  GST_INFO_OBJECT(self, "refused: %s", reason.c_str());
  gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE,
                           g_strdup(reason.c_str()),
                           g_strdup_printf("%zu bytes arrived, then %zu more; a module is at most %zu bytes", had, more,
                                           host::kLargestModule),
                           __FILE__, GST_FUNCTION, __LINE__);
  return GST_FLOW_EOS;
}

// The loudness of the module that came in, for its ReplayGain tags: measured here, on the sink
// pad's thread and without the stream's lock, while the song before still plays (measuring as
// the song starts would stall a gapless playlist for a fraction of a second), at the rate playing
// now (48000 Hz before the first song). The output measures again where it plays the module
// otherwise (another rate, subsong or separation).
void measure_ahead(GstZumbelDec* self) {
  Incoming& incoming = self->d->incoming;
  if (incoming.refused || incoming.bytes.empty()) return;
  GST_OBJECT_LOCK(self);
  const Settings want = self->d->settings;
  const uint32_t playing = self->d->snapshot.rate;
  GST_OBJECT_UNLOCK(self);
  if (!want.replaygain) return;
  Measured measured{.rate = playing != 0 ? playing : kPreferredRate, .separation = want.separation,
                    .subsong = want.subsong, .loudness = std::nullopt};
  measured.loudness = module_loudness(incoming.bytes, measured.rate, measured.separation, measured.subsong);
  incoming.measured = std::move(measured);
}

bool gives_up(const Stream& s) { return s.stopping || s.sink_flushing; }

// The stream that came in is complete: it waits for the output (while one more is still waiting
// there, this waits with it). False when the element stops or upstream flushes meanwhile.
bool hand_over(GstZumbelDec* self, bool by_eos, std::unique_lock<std::mutex>& lock) {
  Stream& s = self->d->stream;
  Incoming& incoming = self->d->incoming;
  incoming.ended = by_eos;
  if (s.queued) GST_DEBUG_OBJECT(self, "a stream waits for the one before it to be played");
  s.changed.wait(lock, [&] { return !s.queued || gives_up(s); });
  if (gives_up(s)) return false;
  GST_DEBUG_OBJECT(self, "the module's %zu bytes are in (%s)", incoming.bytes.size(),
                   by_eos ? "end of stream" : "the next stream begins");
  s.queued.emplace(std::exchange(incoming, Incoming{}));
  if (s.stage == Stage::idle || s.stage == Stage::done) start_output(self);
  return true;
}

const gchar* stream_id(const EventPtr& start) {
  const gchar* id = nullptr;
  if (start) gst_event_parse_stream_start(start.get(), &id);
  return id;
}

// A STREAM_START after the stream's bytes starts the next stream, unless it is the same one
// again (sticky events are sent again when pads are linked anew).
gboolean begin_stream(GstZumbelDec* self, GstEvent* event) {
  Stream& s = self->d->stream;
  Incoming& incoming = self->d->incoming;
  const gchar* id = nullptr;
  gst_event_parse_stream_start(event, &id);
  const bool had_data = !incoming.bytes.empty() || incoming.refused;
  if (had_data && g_strcmp0(id, stream_id(incoming.start)) == 0) {
    gst_event_unref(event);
    return TRUE;
  }
  if (had_data) measure_ahead(self);
  std::unique_lock lock(s.lock);
  if (had_data && !hand_over(self, false, lock)) {
    gst_event_unref(event);
    return FALSE;
  }
  incoming.start.reset(event);
  return TRUE;
}

gboolean end_of_input(GstZumbelDec* self, GstEvent* event) {
  gst_event_unref(event);  // the task sends its own at the end of the song
  measure_ahead(self);
  Stream& s = self->d->stream;
  std::unique_lock lock(s.lock);
  return hand_over(self, true, lock);
}

}  // namespace

void reset_output(GstZumbelDec* self, Stream& s) {
  s.playback.unload();
  gst_segment_init(&s.segment, GST_FORMAT_TIME);
  s.seqnum = gst_util_seqnum_next();
  s.seek_pending = false;
  s.segment_pending = true;
  s.moved = false;
  s.discont = true;
  s.caps_pending = true;
  s.tags_pending = true;
  s.duration_changed = false;
  s.subsong_wanted = -1;
  s.renegotiations = 0;
  gst_clear_object(&s.allocator);
  gst_allocation_params_init(&s.params);
  update_snapshot(self, s);
}

void reset_all(GstZumbelDec* self) {
  Stream& s = self->d->stream;
  self->d->incoming = {};
  s.queued.reset();
  s.current = {};
  s.stage = Stage::idle;
  reset_output(self, s);
}

GstFlowReturn input_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  GstZumbelDec* self = element(parent);
  Incoming& incoming = self->d->incoming;
  const size_t size = gst_buffer_get_size(buffer);
  if (incoming.refused) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  if (incoming.bytes.size() + size > host::kLargestModule) {
    incoming.refused = true;
    const size_t had = incoming.bytes.size();
    incoming.bytes = {};
    gst_buffer_unref(buffer);
    return refuse_oversize(self, had, size);
  }
  if (incoming.bytes.empty()) {
    // A source that knows its size says it: one allocation instead of many.
    gint64 total = 0;
    if (gst_pad_peer_query_duration(self->sinkpad, GST_FORMAT_BYTES, &total) && total > 0 &&
        static_cast<uint64_t>(total) <= host::kLargestModule) {
      incoming.bytes.reserve(static_cast<size_t>(total));
    }
  }
  const size_t at = incoming.bytes.size();
  incoming.bytes.resize(at + size);
  gst_buffer_extract(buffer, 0, incoming.bytes.data() + at, size);
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

gboolean input_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstZumbelDec* self = element(parent);
  Stream& s = self->d->stream;
  Incoming& incoming = self->d->incoming;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_STREAM_START:
      return begin_stream(self, event);
    case GST_EVENT_EOS:
      return end_of_input(self, event);
    case GST_EVENT_CAPS:  // which of the two formats: the library finds that out itself
    case GST_EVENT_GAP:
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_SEGMENT:  // upstream's is in bytes; the output has its own in time
      incoming.seqnum = gst_event_get_seqnum(event);
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_TAG: {
      GstTagList* tags = nullptr;
      gst_event_parse_tag(event, &tags);
      if (!incoming.tags) incoming.tags.reset(gst_tag_list_new_empty());
      gst_tag_list_insert(incoming.tags.get(), tags, GST_TAG_MERGE_REPLACE);
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_STREAM_GROUP_DONE:
      incoming.group_done.reset(event);
      return TRUE;
    case GST_EVENT_FLUSH_START: {
      {
        std::lock_guard lock(s.lock);
        s.sink_flushing = true;
        s.changed.notify_all();
      }
      const gboolean pushed = gst_pad_push_event(self->srcpad, event);
      gst_pad_pause_task(self->srcpad);
      return pushed;
    }
    case GST_EVENT_FLUSH_STOP: {
      // Upstream sends its stream again from the start: what came and what plays are dropped.
      GST_PAD_STREAM_LOCK(self->srcpad);
      {
        std::lock_guard lock(s.lock);
        s.sink_flushing = false;
        reset_all(self);
      }
      const gboolean pushed = gst_pad_push_event(self->srcpad, event);
      GST_PAD_STREAM_UNLOCK(self->srcpad);
      return pushed;
    }
    default:
      // The stream's own events go out with its audio; others at once.
      if (GST_EVENT_IS_SERIALIZED(event)) {
        incoming.events.emplace_back(event);
        return TRUE;
      }
      return gst_pad_event_default(pad, parent, event);
  }
}

}  // namespace quavix::gst
