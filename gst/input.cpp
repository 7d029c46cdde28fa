// SPDX-License-Identifier: MIT
//
// The sink pad: a module arrives as bytes up to its end (EOS), from a file, a pipe or a
// network source alike, and is handed to the source pad's task there. A new stream (STREAM_START)
// begins afresh, after the output of the one before has ended: decodebin3 feeds one element
// one song after another (gapless playback) and the second must not cut the first short.
#include <string>

#include "gst/element.h"

#define GST_CAT_DEFAULT zumbeldec_debug

namespace quavix::gst {
namespace {

GstZumbelDec* element(GstObject* parent) { return reinterpret_cast<GstZumbelDec*>(parent); }

bool output_busy(const Stream& s) { return s.stage == Stage::loading || s.stage == Stage::playing; }

// More than any module can be: said once, and upstream is told to stop sending (EOS, not an
// error of its own: one failure, one error message).
GstFlowReturn refuse_oversize(GstZumbelDec* self, size_t had, size_t more) {
  host::ParseResult too_large;
  too_large.refusal = host::Refusal::too_large;
  const std::string reason = host::refusal_text(too_large);
  gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE,
                           g_strdup(reason.c_str()),
                           g_strdup_printf("%zu bytes arrived, then %zu more; a module is at most %zu bytes", had, more,
                                           host::kLargestModule),
                           __FILE__, GST_FUNCTION, __LINE__);
  return GST_FLOW_EOS;
}

// A new stream replaces the old one once its output is over; false when the element stops or
// upstream flushes meanwhile.
bool begin_stream(GstZumbelDec* self) {
  Stream& s = self->d->stream;
  std::unique_lock lock(s.lock);
  if (output_busy(s)) GST_DEBUG_OBJECT(self, "a new stream waits for the output of the one before to end");
  s.changed.wait(lock, [&] { return !output_busy(s) || s.stopping || s.sink_flushing; });
  if (s.stopping || s.sink_flushing) return false;
  // Since READY nothing has played: a seek sent before the stream began still holds.
  if (s.stage != Stage::idle) reset_stream(self, s);
  s.stage = Stage::gathering;
  self->d->input.clear();
  return true;
}

void end_of_input(GstZumbelDec* self, GstEvent* event) {
  Stream& s = self->d->stream;
  std::unique_lock lock(s.lock);
  if (s.stage == Stage::refused) {
    s.stage = Stage::done;
    s.changed.notify_all();
    lock.unlock();
    gst_pad_push_event(self->srcpad, event);  // already refused: nothing waits for audio
    return;
  }
  gst_event_unref(event);
  if (s.stage != Stage::idle && s.stage != Stage::gathering) return;  // a second EOS
  s.module = std::move(self->d->input);
  self->d->input = {};
  s.stage = Stage::loading;
  GST_DEBUG_OBJECT(self, "the module's %zu bytes are in", s.module.size());
  lock.unlock();
  start_output(self);
}

}  // namespace

void reset_stream(GstZumbelDec* self, Stream& s) {
  s.module = {};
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
  g_clear_pointer(&s.upstream_tags, gst_tag_list_unref);
  gst_clear_event(&s.group_done);
  gst_clear_object(&s.allocator);
  gst_allocation_params_init(&s.params);
  update_snapshot(self, s);
}

GstFlowReturn input_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  GstZumbelDec* self = element(parent);
  std::vector<uint8_t>& input = self->d->input;
  const size_t size = gst_buffer_get_size(buffer);
  Stream& s = self->d->stream;
  {
    std::lock_guard lock(s.lock);
    if (s.stage == Stage::refused) {
      gst_buffer_unref(buffer);
      return GST_FLOW_EOS;
    }
    if (s.stage == Stage::idle) s.stage = Stage::gathering;  // a source that sent no STREAM_START
    if (input.size() + size > host::kLargestModule) {
      s.stage = Stage::refused;
      const size_t had = input.size();
      input = {};
      gst_buffer_unref(buffer);
      return refuse_oversize(self, had, size);
    }
  }
  if (input.empty()) {
    // A source that knows its size says it: one allocation instead of many.
    gint64 total = 0;
    if (gst_pad_peer_query_duration(self->sinkpad, GST_FORMAT_BYTES, &total) && total > 0 &&
        static_cast<uint64_t>(total) <= host::kLargestModule) {
      input.reserve(static_cast<size_t>(total));
    }
  }
  const size_t at = input.size();
  input.resize(at + size);
  gst_buffer_extract(buffer, 0, input.data() + at, size);
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

gboolean input_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstZumbelDec* self = element(parent);
  Stream& s = self->d->stream;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_STREAM_START:
      if (!begin_stream(self)) {
        gst_event_unref(event);
        return FALSE;
      }
      return gst_pad_push_event(self->srcpad, event);
    case GST_EVENT_CAPS:  // which of the two formats: the library finds that out itself
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_SEGMENT: {  // upstream's is in bytes; the output has its own in time
      std::lock_guard lock(s.lock);
      s.upstream_seqnum = gst_event_get_seqnum(event);
      if (!s.seek_pending) s.seqnum = s.upstream_seqnum;
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_TAG: {  // merged below the module's own
      GstTagList* tags = nullptr;
      gst_event_parse_tag(event, &tags);
      std::lock_guard lock(s.lock);
      if (!s.upstream_tags) s.upstream_tags = gst_tag_list_new_empty();
      gst_tag_list_insert(s.upstream_tags, tags, GST_TAG_MERGE_REPLACE);
      s.tags_pending = true;
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_STREAM_GROUP_DONE: {  // belongs after the stream's audio
      std::lock_guard lock(s.lock);
      gst_event_replace(&s.group_done, event);
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_GAP:
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_EOS:
      end_of_input(self, event);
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
      // Upstream sends the module again from its start.
      GST_PAD_STREAM_LOCK(self->srcpad);
      {
        std::lock_guard lock(s.lock);
        s.sink_flushing = false;
        reset_stream(self, s);
        s.stage = Stage::gathering;
        self->d->input.clear();
      }
      const gboolean pushed = gst_pad_push_event(self->srcpad, event);
      GST_PAD_STREAM_UNLOCK(self->srcpad);
      return pushed;
    }
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

}  // namespace quavix::gst
