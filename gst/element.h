// SPDX-License-Identifier: MIT
//
// The zumbeldec element's insides, shared by its parts: zumbeldec.cpp (the GObject type, its
// properties and state changes), input.cpp (the sink pad: gathering a module to its end),
// output.cpp (the source pad's task: loading, rendering and pushing) and seeking.cpp (seeks,
// subsong switches and queries from downstream and the application).
//
// Threads. The sink pad's streaming thread gathers the module's bytes; at their end (EOS) it
// hands them over and starts the source pad's task, which loads and plays them. Seeks and
// property changes come from the application's threads. Everything a stream plays lives in
// Stream, under Stream::lock; the task holds that lock while it loads, seeks and renders, never
// while it pushes. The application's queries read a snapshot kept under the object lock, so
// they never wait for the task.
#pragma once

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gst/playback.h"

namespace quavix::gst {

struct MiniObjectUnref {
  void operator()(void* object) const { gst_mini_object_unref(GST_MINI_OBJECT_CAST(object)); }
};
using EventPtr = std::unique_ptr<GstEvent, MiniObjectUnref>;
using TagsPtr = std::unique_ptr<GstTagList, MiniObjectUnref>;

// The loudness of a stream's song, measured as it came in (while the stream before still plays,
// so that a gapless playlist does not stall at the song's start): for the rate, separation and
// subsong it was measured with.
struct Measured {
  uint32_t rate = 0;
  int separation = 0;
  int subsong = 0;
  std::optional<host::Loudness> loudness;
};

// A stream as it came in: the module's bytes and what upstream said around them, kept until the
// stream's output begins (decodebin3 sends the next song while this one still plays).
struct Incoming {
  std::vector<uint8_t> bytes;
  EventPtr start;                // upstream's STREAM_START, forwarded when the output begins
  std::vector<EventPtr> events;  // other serialized events, forwarded after it
  TagsPtr tags;                  // merged below the module's own
  EventPtr group_done;           // forwarded after the stream's audio
  uint32_t seqnum = 0;           // of upstream's segment
  bool refused = false;          // too large: said so already, the rest dropped
  bool ended = false;            // by EOS (not by the next stream's start): EOS goes out at the end
  std::optional<Measured> measured;
};

// Where the output is. The sink pad hands each stream over whole; the task plays one at a time,
// with at most one more waiting.
enum class Stage {
  idle,     // nothing played since READY (a seek sent now waits for the first stream)
  loading,  // the task loads the stream taken over
  playing,  // the task plays it (also paused at a segment's end, waiting for a seek)
  done,     // its output ended
};

// What the properties ask for; under the object lock.
struct Settings {
  int separation = kDefaultSeparation;
  int subsong = 0;
  int num_loops = 0;
  OutputMode mode = OutputMode::steady;
  bool replaygain = true;  // measure each song's loudness and send ReplayGain tags
};

// What the application's queries see; under the object lock.
struct Snapshot {
  bool loaded = false;
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  GstClockTime position = 0;  // stream time of the end of the last buffer pushed
  uint32_t rate = 0;
  int songs = 0;              // the main song and the subsongs
  GstSegment segment{};       // the last one pushed
};

struct Stream {
  std::mutex lock;
  std::condition_variable changed;  // stage, queue, stopping, flushing
  Stage stage = Stage::idle;
  bool stopping = false;       // going to READY: nothing waits any more
  bool sink_flushing = false;  // upstream flushes: nothing waits any more
  std::optional<Incoming> queued;  // the next stream, complete, waiting for the output
  Incoming current;                // the stream of the output (its bytes go to the player)
  Playback playback;
  std::optional<host::Loudness> loudness;  // of the subsong playing, for its tags

  GstSegment segment{};          // the output's, in time
  uint32_t seqnum = 0;           // of the seek (or the stream) the segment belongs to
  bool seek_pending = false;     // go to segment.start before the next block
  bool segment_pending = true;   // push `segment` before the next block
  bool moved = false;            // the position's scale changed: a segment that goes on
  bool discont = true;           // mark the next buffer
  bool caps_pending = true;      // the output format is still to be pushed
  bool tags_pending = true;
  bool duration_changed = false;  // to be posted
  int subsong_wanted = -1;       // a subsong switch for the task; -1 none
  int renegotiations = 0;        // in a row, after downstream refused the format
  GstAllocator* allocator = nullptr;
  GstAllocationParams params{};
};

}  // namespace quavix::gst

namespace quavix::gst {

struct Decoder {
  Settings settings;  // object lock
  Snapshot snapshot;  // object lock
  Incoming incoming;  // the sink pad's streaming thread's
  Stream stream;
};

}  // namespace quavix::gst

struct GstZumbelDec {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  quavix::gst::Decoder* d;
};

struct GstZumbelDecClass {
  GstElementClass parent_class;
};

GST_DEBUG_CATEGORY_EXTERN(zumbeldec_debug);

namespace quavix::gst {

// input.cpp
GstFlowReturn input_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer);
gboolean input_event(GstPad* pad, GstObject* parent, GstEvent* event);
// The output's state for a new stream: the player, the segment and what goes before the first
// buffer. Called with the lock.
void reset_output(GstZumbelDec* self, Stream& s);
// Forgets everything, what came in and what plays (READY, an upstream flush).
void reset_all(GstZumbelDec* self);

// output.cpp
gboolean output_activate(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active);
// Starts the task for what the stream has to do (load, play on after a seek).
void start_output(GstZumbelDec* self);

// seeking.cpp
gboolean output_event(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean output_query(GstPad* pad, GstObject* parent, GstQuery* query);
// A subsong switch asked for while playing: the output is flushed and the task plays the new
// subsong from its start. Returns at once.
void switch_subsong(GstZumbelDec* self, int subsong);

// tags.cpp
// The tags of the subsong playing, before its first buffer; upstream's merged below ours.
// ReplayGain track gain, peak and reference level when the loudness was measured.
GstTagList* stream_tags(const Playback& playback, const std::optional<host::Loudness>& loudness,
                        const GstTagList* upstream);
void register_tags();

// The snapshot kept for queries, after the player changed. Called with the stream's lock.
void update_snapshot(GstZumbelDec* self, Stream& s);

}  // namespace quavix::gst
