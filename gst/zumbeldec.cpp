// SPDX-License-Identifier: MIT
//
// The zumbeldec element: its GObject type, pads, properties and state changes. The work is in
// input.cpp (gathering the module), output.cpp (playing it) and seeking.cpp (seeks, queries).
#include "gst/zumbeldec.h"

#include "gst/element.h"

// Registers an element with one sink and one source pad whose pad callbacks are implemented
// elsewhere, and handles its properties, state changes and lifetime here. Each instance owns one
// Decoder in `d`, created in init and deleted in finalize. Property writes land in `d->settings`;
// a change of song, plays or output mode is also carried into a module that is already loaded. Two
// locks guard the shared state: the stream lock for playback and the object lock for settings and
// snapshot. Where both are needed, the stream lock is taken first, and new code must keep that
// order.
GST_DEBUG_CATEGORY(zumbeldec_debug);
#define GST_CAT_DEFAULT zumbeldec_debug

namespace {

namespace qg = quavix::gst;

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_CURRENT_SUBSONG, PROP_N_SUBSONGS, PROP_NUM_LOOPS, PROP_OUTPUT_MODE, PROP_STEREO_SEPARATION, PROP_REPLAYGAIN };

// A module has at most this many subsongs besides its main song.
constexpr guint kMostSubsong = 255;

// The caps are a string literal, so the rate limits are written out as digits; the assertion below
// stops the build if they drift from the constants. S16 is in the machine's own byte order.
#define SRC_CAPS                                                                          \
  "audio/x-raw, format = (string) " GST_AUDIO_NE(S16) ", layout = (string) interleaved, " \
  "rate = (int) [ 8000, 384000 ], channels = (int) 2"
static_assert(qg::kLowestRate == 8000 && qg::kHighestRate == 384000, "SRC_CAPS gives the rates");

// These are the same media types the typefinders in plugin.cpp suggest, which is what lets
// autoplugging link this element behind them. Change both together.
GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-ahx; audio/x-hvl"));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(SRC_CAPS));

// Registers the enum once, even when several threads ask at the same time. GObject keeps the
// pointer to the value table instead of copying it, so the table must be static and end with the
// zeroed entry.
GType output_mode_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {static_cast<gint>(qg::OutputMode::steady), "The position and duration run through all plays", "steady"},
        {static_cast<gint>(qg::OutputMode::looping), "The duration is one play; the position moves back at each repeat",
         "looping"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_enum_register_static("GstZumbelDecOutputMode", values));
  }
  return type;
}

}  // namespace

G_DEFINE_TYPE(GstZumbelDec, gst_zumbel_dec, GST_TYPE_ELEMENT)

namespace {

GstZumbelDec* zumbel(gpointer object) { return reinterpret_cast<GstZumbelDec*>(object); }

// Tells the application that a duration it has cached is stale, so that it queries again;
// output_query then answers from the snapshot.
void post_duration_changed(GstZumbelDec* self) {
  gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
}

// A song chosen while one plays: refused with a warning when the module has no such song,
// otherwise switched to from its start.
void choose_subsong(GstZumbelDec* self, int subsong) {
  qg::Stream& s = self->d->stream;
  int now = 0, songs = 0;
  bool playing = false;
  {
    std::lock_guard lock(s.lock);
    playing = s.playback.loaded() && (s.stage == qg::Stage::playing || s.stage == qg::Stage::done);
    if (playing) {
      // A switch already asked for but not yet carried out counts as the current song. With song 0
      // sounding and 2 wanted, asking for 2 again does nothing, while asking for 0 switches back.
      now = s.subsong_wanted >= 0 ? s.subsong_wanted : s.playback.subsong();
      songs = s.playback.subsong_count();
    }
    GST_OBJECT_LOCK(self);
    // A refused number is not stored, so the property goes on reporting the song that plays. With
    // 3 songs (0 to 2), asking for 3 while song 1 plays stores 1. With nothing playing there is no
    // count to check against, and the number is kept as given.
    self->d->settings.subsong = playing && subsong >= songs ? now : subsong;
    GST_OBJECT_UNLOCK(self);
  }
  if (!playing || subsong == now) return;  // the next module starts with it
  if (subsong >= songs) {
    GST_ELEMENT_WARNING(self, RESOURCE, NOT_FOUND,
                        ("No subsong %d: the module has %d song(s) (0 is the main song); song %d plays on.", subsong,
                         songs, now),
                        (nullptr));
    return;
  }
  GST_INFO_OBJECT(self, "switching from song %d to song %d", now, subsong);
  // Called with the stream lock released: switch_subsong takes the pad's stream lock first and
  // then this one, so holding it here could deadlock.
  qg::switch_subsong(self, subsong);
}

// Plays or the output mode changed while playing: the audio goes on where it is; the duration
// (and in looping mode the position) follow.
template <typename Change>
void change_plays(GstZumbelDec* self, Change&& change) {
  qg::Stream& s = self->d->stream;
  bool changed = false;
  {
    std::lock_guard lock(s.lock);
    GST_OBJECT_LOCK(self);
    // The change runs under both locks, so it should do no more than write settings.
    change(self->d->settings);
    const qg::Settings now = self->d->settings;
    GST_OBJECT_UNLOCK(self);
    // Without a module the new setting is still stored; there is just no output to adjust.
    if (!s.playback.loaded()) return;
    GST_OBJECT_LOCK(self);
    const GstClockTime before = self->d->snapshot.duration;
    GST_OBJECT_UNLOCK(self);
    s.playback.set_plays(qg::plays_for_loops(now.num_loops));
    // Read after set_plays, so the comparison below sees only a jump caused by the change of
    // output mode.
    const int64_t position_before = s.playback.position();
    s.playback.set_output_mode(now.mode);
    if (s.playback.position() != position_before) s.moved = true;
    qg::update_snapshot(self, s);
    GST_OBJECT_LOCK(self);
    changed = self->d->snapshot.duration != before;
    GST_OBJECT_UNLOCK(self);
    GST_INFO_OBJECT(self, "%d play(s), %s output: the duration is %" GST_TIME_FORMAT, s.playback.plays(),
                    now.mode == qg::OutputMode::looping ? "looping" : "steady",
                    GST_TIME_ARGS(self->d->snapshot.duration));
  }
  // Posted after the stream lock is released, since a bus sync handler runs in this thread and may
  // call back into the element.
  if (changed) post_duration_changed(self);
}

// GObject has already fitted the value to the range in its param spec, so no range checks are
// repeated here. Separation and ReplayGain are only stored, and do not touch the song that is
// playing.
void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstZumbelDec* self = zumbel(object);
  switch (id) {
    case PROP_CURRENT_SUBSONG:
      choose_subsong(self, static_cast<int>(g_value_get_uint(value)));
      break;
    case PROP_NUM_LOOPS: {
      const int loops = g_value_get_int(value);
      change_plays(self, [loops](qg::Settings& settings) { settings.num_loops = loops; });
      break;
    }
    case PROP_OUTPUT_MODE: {
      const auto mode = static_cast<qg::OutputMode>(g_value_get_enum(value));
      change_plays(self, [mode](qg::Settings& settings) { settings.mode = mode; });
      break;
    }
    case PROP_STEREO_SEPARATION:
      GST_OBJECT_LOCK(self);
      self->d->settings.separation = g_value_get_int(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_REPLAYGAIN:
      GST_OBJECT_LOCK(self);
      self->d->settings.replaygain = g_value_get_boolean(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Copies what it needs under the object lock alone, so a reader never waits for the stream lock.
// The current subsong comes from the settings, so before a module is loaded it is the number asked
// for.
void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZumbelDec* self = zumbel(object);
  GST_OBJECT_LOCK(self);
  const qg::Settings settings = self->d->settings;
  const int songs = self->d->snapshot.songs;
  GST_OBJECT_UNLOCK(self);
  switch (id) {
    case PROP_CURRENT_SUBSONG: g_value_set_uint(value, static_cast<guint>(settings.subsong)); break;
    case PROP_N_SUBSONGS: g_value_set_uint(value, static_cast<guint>(songs)); break;
    case PROP_NUM_LOOPS: g_value_set_int(value, settings.num_loops); break;
    case PROP_OUTPUT_MODE: g_value_set_enum(value, static_cast<gint>(settings.mode)); break;
    case PROP_STEREO_SEPARATION: g_value_set_int(value, settings.separation); break;
    case PROP_REPLAYGAIN: g_value_set_boolean(value, settings.replaygain); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  GstZumbelDec* self = zumbel(element);
  qg::Stream& s = self->d->stream;
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    std::lock_guard lock(s.lock);
    // Cleared before chaining up, because the parent class activates the pads on this transition
    // and data may arrive from then on.
    s.stopping = false;
    s.sink_flushing = false;
    qg::reset_all(self);
  } else if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    // A new stream waiting for the output to end gives up, so the pads can stop.
    std::lock_guard lock(s.lock);
    // Must come before chaining up: the parent class deactivates the pads and waits for their
    // streaming threads, which a thread still blocked on `changed` would hold up for good.
    s.stopping = true;
    s.changed.notify_all();
  }
  const GstStateChangeReturn result = GST_ELEMENT_CLASS(gst_zumbel_dec_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    // Ready for anything new: another module, another pipeline.
    std::lock_guard lock(s.lock);
    // Done only after the parent class has deactivated the pads, so that no streaming thread is
    // still using what is reset.
    qg::reset_all(self);
    GST_OBJECT_LOCK(self);
    // Makes n-subsongs read 0 again, as it promises when no module is in.
    self->d->snapshot.songs = 0;
    GST_OBJECT_UNLOCK(self);
  }
  return result;
}

void finalize(GObject* object) {
  GstZumbelDec* self = zumbel(object);
  {
    // The inner scope matters: the mutex lives inside `d`, so the guard must release it before `d`
    // is deleted.
    std::lock_guard lock(self->d->stream.lock);
    qg::reset_all(self);
  }
  delete self->d;
  self->d = nullptr;
  G_OBJECT_CLASS(gst_zumbel_dec_parent_class)->finalize(object);
}

// There is no construct flag, so GObject does not apply the defaults given in the specs; they have
// to agree with the values Settings starts with.
constexpr auto kMutablePlaying =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);

}  // namespace

static void gst_zumbel_dec_class_init(GstZumbelDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(zumbeldec_debug, "zumbeldec", 0, "AHX and HVL module decoder");

  object_class->finalize = finalize;
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  element_class->change_state = change_state;

  g_object_class_install_property(
      object_class, PROP_CURRENT_SUBSONG,
      g_param_spec_uint("current-subsong", "Current subsong",
                        "The song of the module to play: 0 the main song, 1.. its subsongs. Changing it while "
                        "playing starts that song from its beginning; one the module lacks is refused with a warning",
                        0, kMostSubsong, 0, kMutablePlaying));
  // The upper limit is 256: the main song and up to 255 subsongs.
  g_object_class_install_property(
      object_class, PROP_N_SUBSONGS,
      g_param_spec_uint("n-subsongs", "Number of songs",
                        "How many songs the module holds: the main song and its subsongs (0 before a module is in)", 0,
                        kMostSubsong + 1, 0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, PROP_NUM_LOOPS,
      g_param_spec_int("num-loops", "Number of loops",
                       "How many times the song plays again after its first play, going on from where it restarts "
                       "(-1: forever)",
                       -1, G_MAXINT, 0, kMutablePlaying));
  g_object_class_install_property(
      object_class, PROP_OUTPUT_MODE,
      g_param_spec_enum("output-mode", "Output mode", "How the position runs when the song plays again",
                        output_mode_type(), static_cast<gint>(qg::OutputMode::steady), kMutablePlaying));
  g_object_class_install_property(
      object_class, PROP_STEREO_SEPARATION,
      g_param_spec_int("stereo-separation", "Stereo separation",
                       "Stereo separation of AHX modules, from 0 (mono) to 4 (hard left and right); HVL modules "
                       "carry their own. Takes effect when a module is loaded",
                       0, zumbel::host::kMostSeparation, qg::kDefaultSeparation,
                       static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));

  g_object_class_install_property(
      object_class, PROP_REPLAYGAIN,
      g_param_spec_boolean("replaygain", "ReplayGain tags",
                           "Measure each song's loudness (one play, as quavix-render --info does) before its first "
                           "buffer and send its ReplayGain track gain and peak as tags, for rgvolume and players "
                           "that level songs. Costs one more decode of a play when a song starts. Takes effect at "
                           "the next song or subsong",
                           TRUE, kMutablePlaying));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "AHX and HVL module decoder", "Codec/Decoder/Audio",
                                        "Decodes AHX and HVL chiptune modules to 16-bit stereo",
                                        "The quavix developers");
  gst_type_mark_as_plugin_api(output_mode_type(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_zumbel_dec_init(GstZumbelDec* self) {
  // The pad callbacks reach their state through `d`, so it is created and reset before any pad
  // exists.
  self->d = new qg::Decoder();
  qg::reset_all(self);
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(self->sinkpad, qg::input_chain);
  gst_pad_set_event_function(self->sinkpad, qg::input_event);
  // The element takes ownership of the pad here; `sinkpad` and `srcpad` are borrowed pointers,
  // which is why finalize does not unref them.
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_activatemode_function(self->srcpad, qg::output_activate);
  gst_pad_set_event_function(self->srcpad, qg::output_event);
  gst_pad_set_query_function(self->srcpad, qg::output_query);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
}
