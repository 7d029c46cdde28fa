// SPDX-License-Identifier: MIT
//
// The source pad's task: loads the module the sink pad handed over, agrees on a rate with
// downstream (parsing the module again when downstream asks for another), and pushes the song a
// decode call at a time, timestamped in output samples so that what follows a seek, a loop or a
// rate change is exact to the sample. It ends with EOS, or with SEGMENT_DONE at the end of a
// segment seek's segment.
#include <algorithm>
#include <utility>

#include "gst/element.h"

#define GST_CAT_DEFAULT zumbeldec_debug

namespace quavix::gst {
namespace {

constexpr gsize kBytesPerSample = 2 * sizeof(int16_t);
// Downstream refusing the format right after agreeing to it, again and again, is an error.
constexpr int kMostRenegotiations = 3;
// A seek plays at most this many decode calls silently in one round of the task (a minute of
// song: some 10 ms, 30 ms on the densest modules), so that a flush waits no longer than that.
constexpr int64_t kSeekSlice = int64_t{60} * host::kFramesPerSecond;

GstClockTime to_time(int64_t samples, uint32_t rate) {
  return samples < 0 ? GST_CLOCK_TIME_NONE : samples_to_ns(samples, rate);
}

GstCaps* caps_for(uint32_t rate) {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, GST_AUDIO_NE(S16), "layout", G_TYPE_STRING,
                             "interleaved", "rate", G_TYPE_INT, static_cast<gint>(rate), "channels", G_TYPE_INT, 2,
                             nullptr);
}

// The rate playing while downstream still takes it; otherwise, of what downstream allows, the
// rate nearest 48000 Hz. (Unlinked, downstream allows anything.)
uint32_t choose_rate(GstPad* src, uint32_t current) {
  if (current != 0) {
    GstCaps* caps = caps_for(current);
    const bool taken = gst_pad_peer_query_accept_caps(src, caps);
    gst_caps_unref(caps);
    if (taken) return current;
  }
  GstCaps* ours = gst_pad_get_pad_template_caps(src);
  GstCaps* allowed = gst_pad_peer_query_caps(src, ours);
  gst_caps_unref(ours);
  gint rate = static_cast<gint>(kPreferredRate);
  if (allowed && !gst_caps_is_empty(allowed)) {
    allowed = gst_caps_make_writable(gst_caps_truncate(allowed));
    GstStructure* s = gst_caps_get_structure(allowed, 0);
    gst_structure_fixate_field_nearest_int(s, "rate", static_cast<gint>(kPreferredRate));
    if (!gst_structure_get_int(s, "rate", &rate)) rate = static_cast<gint>(kPreferredRate);
  }
  if (allowed) gst_caps_unref(allowed);
  if (rate < static_cast<gint>(kLowestRate) || rate > static_cast<gint>(kHighestRate)) rate = static_cast<gint>(kPreferredRate);
  return static_cast<uint32_t>(rate);
}

// Downstream's place for our buffers, if it has one.
void decide_allocation(GstZumbelDec* self, GstCaps* caps) {
  Stream& s = self->d->stream;
  gst_clear_object(&s.allocator);
  gst_allocation_params_init(&s.params);
  GstQuery* query = gst_query_new_allocation(caps, FALSE);
  if (gst_pad_peer_query(self->srcpad, query) && gst_query_get_n_allocation_params(query) > 0) {
    gst_query_parse_nth_allocation_param(query, 0, &s.allocator, &s.params);
  }
  gst_query_unref(query);
}

// The next stream becomes the output's. Called with the lock.
void take_next(GstZumbelDec* self, Stream& s) {
  const bool first = s.stage == Stage::idle;
  s.current = std::move(*s.queued);
  s.queued.reset();
  s.changed.notify_all();
  // Since READY nothing has played: a seek sent before the first stream came still holds.
  if (!first) reset_output(self, s);
  if (!s.seek_pending && s.current.seqnum != 0) s.seqnum = s.current.seqnum;
  s.stage = Stage::loading;
}

// The output of the stream is over: downstream is told (EOS where the input ended with EOS;
// where the next stream follows, its start says so), and the next stream plays, or the task
// waits for one.
void end_stream(GstZumbelDec* self, uint32_t seqnum) {
  Stream& s = self->d->stream;
  EventPtr group_done;
  bool eos = true;
  {
    std::lock_guard lock(s.lock);
    group_done = std::move(s.current.group_done);
    eos = s.current.ended;
  }
  if (group_done) gst_pad_push_event(self->srcpad, group_done.release());
  if (eos) {
    GstEvent* event = gst_event_new_eos();
    gst_event_set_seqnum(event, seqnum);
    gst_pad_push_event(self->srcpad, event);
  }
  // Under the lock: a stream handed over meanwhile either is taken here or finds the task
  // paused and starts it.
  std::lock_guard lock(s.lock);
  if (s.queued) {
    s.stage = Stage::done;
    take_next(self, s);
    return;
  }
  gst_pad_pause_task(self->srcpad);
  s.stage = Stage::done;
  s.changed.notify_all();
}

// The end of the output or of a segment seek's segment. After SEGMENT_DONE the task waits for
// the application's next seek.
void finish(GstZumbelDec* self, const char* why) {
  Stream& s = self->d->stream;
  std::unique_lock lock(s.lock);
  const uint32_t seqnum = s.seqnum;
  if (!(s.segment.flags & GST_SEGMENT_FLAG_SEGMENT)) {
    lock.unlock();
    GST_INFO_OBJECT(self, "the output ends: %s", why);
    end_stream(self, seqnum);
    return;
  }
  const gint64 at = static_cast<gint64>(GST_CLOCK_TIME_IS_VALID(s.segment.stop) ? s.segment.stop : s.segment.position);
  lock.unlock();
  GST_INFO_OBJECT(self, "the segment ends at %" GST_TIME_FORMAT ": %s", GST_TIME_ARGS(at), why);
  // Downstream has all of the segment by the time the application hears of its end (and may
  // seek on at once).
  GstEvent* done = gst_event_new_segment_done(GST_FORMAT_TIME, at);
  gst_event_set_seqnum(done, seqnum);
  gst_pad_push_event(self->srcpad, done);
  gst_pad_pause_task(self->srcpad);
  GstMessage* message = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, at);
  gst_message_set_seqnum(message, seqnum);
  gst_element_post_message(GST_ELEMENT(self), message);
}

void post_refusal(GstZumbelDec* self, const Loaded& loaded, size_t bytes) {
  const gint code = loaded.refusal == host::Refusal::not_a_module ? GST_STREAM_ERROR_WRONG_TYPE : GST_STREAM_ERROR_DECODE;
  gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_STREAM_ERROR, code, g_strdup(loaded.reason.c_str()),
                           g_strdup_printf("a module of %zu bytes; the library says: %s", bytes, loaded.library.c_str()),
                           __FILE__, GST_FUNCTION, __LINE__);
}

// The stream's own events go out before its audio: upstream's STREAM_START (or one of our own
// for a source that sent none) and what came after it.
void push_stream_events(GstZumbelDec* self) {
  Stream& s = self->d->stream;
  EventPtr start;
  std::vector<EventPtr> events;
  {
    std::lock_guard lock(s.lock);
    start = std::move(s.current.start);
    events = std::move(s.current.events);
  }
  if (!start) {
    gchar* id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), nullptr);
    start.reset(gst_event_new_stream_start(id));
    g_free(id);
  }
  gst_pad_push_event(self->srcpad, start.release());
  for (EventPtr& event : events) gst_pad_push_event(self->srcpad, event.release());
}

bool load(GstZumbelDec* self) {
  Stream& s = self->d->stream;
  push_stream_events(self);
  const uint32_t rate = choose_rate(self->srcpad, 0);
  std::unique_lock lock(s.lock);
  if (s.current.refused) {  // said so when it came in
    const uint32_t seqnum = s.seqnum;
    lock.unlock();
    end_stream(self, seqnum);
    return false;
  }
  GST_OBJECT_LOCK(self);
  const Settings want = self->d->settings;
  GST_OBJECT_UNLOCK(self);
  Playback& p = s.playback;
  p.select(want.subsong);
  p.set_plays(plays_for_loops(want.num_loops));
  p.set_output_mode(want.mode);
  const size_t bytes = s.current.bytes.size();
  const Loaded loaded = p.load(s.current.bytes, rate, want.separation);
  s.current.bytes = {};
  if (!loaded) {
    const uint32_t seqnum = s.seqnum;
    lock.unlock();
    GST_INFO_OBJECT(self, "refused: %s (%s)", loaded.reason.c_str(), loaded.library.c_str());
    post_refusal(self, loaded, bytes);
    end_stream(self, seqnum);  // nothing waits for audio that never comes
    return false;
  }
  s.loudness.reset();
  if (want.replaygain) {
    const std::optional<Measured>& ahead = s.current.measured;
    const bool same = ahead && ahead->rate == p.rate() && ahead->separation == want.separation &&
                      ahead->subsong == p.subsong();
    s.loudness = same ? ahead->loudness : p.loudness();
    GST_DEBUG_OBJECT(self, "loudness %s", same ? "measured as the module came in" : "measured now");
  }
  s.stage = Stage::playing;
  s.caps_pending = s.tags_pending = s.duration_changed = true;
  const bool fell_back = p.subsong() != want.subsong;
  if (fell_back) {
    GST_OBJECT_LOCK(self);
    self->d->settings.subsong = p.subsong();
    GST_OBJECT_UNLOCK(self);
  }
  update_snapshot(self, s);
  GST_INFO_OBJECT(self, "loaded %s at %u Hz, %u samples a call: %d song(s), playing song %d, %d play(s), %s output",
                  codec_name(p.facts()).c_str(), rate, p.samples_per_call(), p.subsong_count(), p.subsong(), p.plays(),
                  want.mode == OutputMode::looping ? "looping" : "steady");
  const int songs = p.subsong_count();
  lock.unlock();
  if (fell_back) {
    GST_ELEMENT_WARNING(self, RESOURCE, NOT_FOUND,
                        ("No subsong %d: the module has %d song(s) (0 is the main song); playing the main song.",
                         want.subsong, songs),
                        (nullptr));
    g_object_notify(G_OBJECT(self), "current-subsong");
  }
  g_object_notify(G_OBJECT(self), "n-subsongs");
  return true;
}

// The output format, at first and whenever downstream asks for another; false when the module
// cannot be played at what downstream wants (an error posted).
bool negotiate(GstZumbelDec* self) {
  Stream& s = self->d->stream;
  bool needed = false;
  {
    std::lock_guard lock(s.lock);
    needed = s.caps_pending;
  }
  if (!gst_pad_check_reconfigure(self->srcpad) && !needed) return true;
  // Pushing the format can link downstream (decodebin exposes its pad then), which may ask
  // again at once.
  for (int round = 0; round < 4; ++round) {
    uint32_t current = 0;
    {
      std::lock_guard lock(s.lock);
      current = s.playback.rate();
    }
    const uint32_t rate = choose_rate(self->srcpad, current);
    uint32_t seqnum = 0;
    bool changed = true;
    {
      std::lock_guard lock(s.lock);
      seqnum = s.seqnum;
      if (rate != current) {
        const int64_t before = s.playback.duration(s.playback.subsong());
        changed = s.playback.change_rate(rate);
        // A song with a speed multiplier of 3 or 4 has calls of slightly different lengths
        // at another rate: its duration follows.
        if (changed && samples_to_ns(before, current) != samples_to_ns(s.playback.duration(s.playback.subsong()), rate)) {
          s.duration_changed = true;
        }
        update_snapshot(self, s);
        GST_INFO_OBJECT(self, "downstream asks for %u Hz: playing at that rate from here (was %u Hz)", rate, current);
      }
      s.caps_pending = false;
    }
    if (!changed) {
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("the module cannot be played at %u Hz", rate));
      end_stream(self, seqnum);
      return false;
    }
    GstCaps* caps = caps_for(rate);
    gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
    decide_allocation(self, caps);
    gst_caps_unref(caps);
    if (!gst_pad_check_reconfigure(self->srcpad)) break;
  }
  return true;
}

// A segment that goes on where the last one stopped in running time, with the position at
// `position`: a new play in looping mode, or another output mode.
void continue_segment(Stream& s, int64_t position) {
  GstSegment next;
  gst_segment_init(&next, GST_FORMAT_TIME);
  next.rate = s.segment.rate;
  next.applied_rate = s.segment.applied_rate;
  next.flags = s.segment.flags;
  const guint64 running = gst_segment_to_running_time(&s.segment, GST_FORMAT_TIME, s.segment.position);
  next.base = GST_CLOCK_TIME_IS_VALID(running) ? running : s.segment.base;
  next.start = next.time = next.position = samples_to_ns(position, s.playback.rate());
  if (GST_CLOCK_TIME_IS_VALID(s.segment.stop) && s.segment.stop >= next.start) next.stop = s.segment.stop;
  next.duration = s.segment.duration;
  s.segment = next;
  s.segment_pending = true;
}

GstEvent* segment_event(GstZumbelDec* self, Stream& s) {
  s.segment_pending = false;
  GST_OBJECT_LOCK(self);
  self->d->snapshot.segment = s.segment;
  GST_OBJECT_UNLOCK(self);
  GstEvent* event = gst_event_new_segment(&s.segment);
  gst_event_set_seqnum(event, s.seqnum);
  return event;
}

// Subsong switches and seeks asked for since the last block, and the events that go before the
// next block. False while a seek is still on its way: it goes on in the task's next round, so a
// flush or another seek is taken between two slices of it.
bool prepare(GstZumbelDec* self) {
  Stream& s = self->d->stream;
  GstEvent* segment = nullptr;
  GstTagList* tags = nullptr;
  bool duration_changed = false;
  {
    std::lock_guard lock(s.lock);
    Playback& p = s.playback;
    if (s.subsong_wanted >= 0) {
      if (p.select(s.subsong_wanted)) GST_INFO_OBJECT(self, "switched to song %d", s.subsong_wanted);
      GST_OBJECT_LOCK(self);
      const bool replaygain = self->d->settings.replaygain;
      GST_OBJECT_UNLOCK(self);
      s.loudness = replaygain ? p.loudness() : std::nullopt;
      s.subsong_wanted = -1;
      s.tags_pending = s.duration_changed = true;
      update_snapshot(self, s);
    }
    if (s.seek_pending) {
      const int64_t target = ns_to_samples(s.segment.start, p.rate());
      if (!p.seek_step(target, kSeekSlice)) return false;
      const int64_t landed = p.position();
      GST_DEBUG_OBJECT(self, "seek to %" GST_TIME_FORMAT ": sample %" G_GINT64_FORMAT " (%s)",
                       GST_TIME_ARGS(s.segment.start), target, landed == target ? "exact" : "past the end");
      s.seek_pending = false;
    }
    if (s.moved) {
      continue_segment(s, p.position());
      s.moved = false;
    }
    if (s.segment_pending) segment = segment_event(self, s);
    if (s.tags_pending) {
      tags = stream_tags(p, s.loudness, s.current.tags.get());
      s.tags_pending = false;
    }
    duration_changed = std::exchange(s.duration_changed, false);
  }
  if (segment) gst_pad_push_event(self->srcpad, segment);
  if (tags) gst_pad_push_event(self->srcpad, gst_event_new_tag(tags));
  if (duration_changed) gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
  return true;
}

void stop_on_flow(GstZumbelDec* self, GstFlowReturn flow, uint32_t seqnum) {
  if (flow == GST_FLOW_FLUSHING) {
    GST_DEBUG_OBJECT(self, "pausing: flushing");
    gst_pad_pause_task(self->srcpad);
  } else if (flow == GST_FLOW_EOS) {
    finish(self, "downstream takes no more");
  } else {
    GST_INFO_OBJECT(self, "the output stops: %s", gst_flow_get_name(flow));
    GST_ELEMENT_FLOW_ERROR(self, flow);
    end_stream(self, seqnum);
  }
}

void render_and_push(GstZumbelDec* self) {
  Stream& s = self->d->stream;
  std::unique_lock lock(s.lock);
  Playback& p = s.playback;
  const uint32_t rate = p.rate();
  GstBuffer* buffer = gst_buffer_new_allocate(s.allocator, p.samples_per_call() * kBytesPerSample, &s.params);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    if (buffer) gst_buffer_unref(buffer);
    const uint32_t seqnum = s.seqnum;
    lock.unlock();
    stop_on_flow(self, GST_FLOW_ERROR, seqnum);
    return;
  }
  // Samples from `stop` on are past the segment: those whose time is at or after its stop.
  const int64_t stop = GST_CLOCK_TIME_IS_VALID(s.segment.stop) ? ns_to_samples(s.segment.stop, rate) : -1;
  const Playback::Mark mark = p.mark();
  Playback::Block block;
  const char* why = nullptr;
  if (stop >= 0 && p.position() >= stop) {
    why = "the segment's stop is reached";
  } else {
    block = p.render(reinterpret_cast<int16_t*>(map.data));
    if (block.samples == 0) why = end_text(p.end());
  }
  gst_buffer_unmap(buffer, &map);
  if (why) {
    gst_buffer_unref(buffer);
    lock.unlock();
    finish(self, why);
    return;
  }
  GstEvent* segment = nullptr;
  if (block.looped) {
    GST_INFO_OBJECT(self, "another play begins, at %" GST_TIME_FORMAT, GST_TIME_ARGS(samples_to_ns(block.position, rate)));
    continue_segment(s, block.position);
    segment = segment_event(self, s);
  }
  int64_t count = static_cast<int64_t>(block.samples);
  if (stop >= 0) count = std::min(count, stop - block.position);
  gst_buffer_set_size(buffer, static_cast<gssize>(count * static_cast<int64_t>(kBytesPerSample)));
  const GstClockTime pts = samples_to_ns(block.position, rate);
  const GstClockTime end = samples_to_ns(block.position + count, rate);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = end - pts;
  GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(block.position);
  GST_BUFFER_OFFSET_END(buffer) = static_cast<guint64>(block.position + count);
  const bool discont = std::exchange(s.discont, false);
  if (discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  const uint32_t seqnum = s.seqnum;
  lock.unlock();

  if (segment) gst_pad_push_event(self->srcpad, segment);
  const GstFlowReturn flow = gst_pad_push(self->srcpad, buffer);

  lock.lock();
  if (flow == GST_FLOW_OK) {
    s.segment.position = end;
    s.renegotiations = 0;
    GST_OBJECT_LOCK(self);
    self->d->snapshot.position = gst_segment_to_stream_time(&s.segment, GST_FORMAT_TIME, end);
    GST_OBJECT_UNLOCK(self);
    return;
  }
  // The block is played again when the output goes on without a seek: after downstream asked
  // for another format (decodebin links its pad only once the first buffer is on its way).
  p.go_back(mark);
  s.discont = s.discont || discont;
  if (flow == GST_FLOW_NOT_NEGOTIATED && ++s.renegotiations <= kMostRenegotiations) {
    GST_DEBUG_OBJECT(self, "downstream refused the format: negotiating again");
    s.caps_pending = true;
    return;
  }
  lock.unlock();
  stop_on_flow(self, flow, seqnum);
}

void output_loop(gpointer user_data) {
  auto* self = static_cast<GstZumbelDec*>(user_data);
  Stream& s = self->d->stream;
  Stage stage = Stage::idle;
  {
    std::lock_guard lock(s.lock);
    if ((s.stage == Stage::idle || s.stage == Stage::done) && s.queued) take_next(self, s);
    stage = s.stage;
    if (stage != Stage::loading && stage != Stage::playing) {
      gst_pad_pause_task(self->srcpad);  // nothing to play (a flush or seek woke it)
      return;
    }
  }
  if (stage == Stage::loading && !load(self)) return;
  if (!negotiate(self)) return;
  if (prepare(self)) render_and_push(self);
}

}  // namespace

void start_output(GstZumbelDec* self) { gst_pad_start_task(self->srcpad, output_loop, self, nullptr); }

gboolean output_activate(GstPad* pad, GstObject*, GstPadMode mode, gboolean active) {
  if (mode != GST_PAD_MODE_PUSH) return FALSE;
  return active ? TRUE : gst_pad_stop_task(pad);
}

void update_snapshot(GstZumbelDec* self, Stream& s) {
  const Playback& p = s.playback;
  const bool loaded = p.loaded();
  const GstClockTime duration = loaded ? to_time(p.duration(p.subsong()), p.rate()) : GST_CLOCK_TIME_NONE;
  s.segment.duration = duration;  // seeks relative to the end
  GST_OBJECT_LOCK(self);
  Snapshot& snap = self->d->snapshot;
  snap.loaded = loaded;
  snap.duration = duration;
  snap.rate = p.rate();
  snap.songs = loaded ? p.subsong_count() : 0;
  if (!loaded) {
    snap.position = 0;
    gst_segment_init(&snap.segment, GST_FORMAT_TIME);
  }
  GST_OBJECT_UNLOCK(self);
}

}  // namespace quavix::gst
