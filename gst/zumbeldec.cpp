// SPDX-License-Identifier: MIT
#include "gst/zumbeldec.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstnonstreamaudiodecoder.h>

#include <string>

#include "gst/playback.h"
#include "gst/typefind.h"

GST_DEBUG_CATEGORY_STATIC(zumbeldec_debug);
#define GST_CAT_DEFAULT zumbeldec_debug

namespace {

namespace qg = quavix::gst;

// How many channels the module mixes; registered by the plugin (GStreamer has no such tag).
constexpr const char* kChannelsTag = "module-channels";

struct GstZumbelDec {
  GstNonstreamAudioDecoder parent;
  qg::Playback* playback;
  gint separation;
  guint64 bytes_in;  // of the stream being loaded; guarded by the object lock
  gint renegotiate;  // downstream asked to reconfigure (atomic)
  gint duration_changed;  // by a new rate, to be announced (atomic)
};

struct GstZumbelDecClass {
  GstNonstreamAudioDecoderClass parent_class;
};

enum { PROP_0, PROP_STEREO_SEPARATION };

GstZumbelDec* zumbel(GstNonstreamAudioDecoder* dec) { return reinterpret_cast<GstZumbelDec*>(dec); }

// GST_ELEMENT_ERROR posts a message; the base class holds its mutex around every virtual
// method, and an application reacting to the message must not deadlock on it.
void post_decode_error(GstNonstreamAudioDecoder* dec, const std::string& text, bool locked) {
  if (locked) GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(dec);
  GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("%s", text.c_str()), (nullptr));
  if (locked) GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(dec);
}

GstClockTime to_time(int64_t samples, uint32_t rate) {
  return samples < 0 ? GST_CLOCK_TIME_NONE : qg::samples_to_ns(samples, rate);
}

#define SRC_CAPS                                                                          \
  "audio/x-raw, format = (string) " GST_AUDIO_NE(S16) ", layout = (string) interleaved, " \
  "rate = (int) [ 8000, 192000 ], channels = (int) 2"

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-ahx; audio/x-hvl"));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(SRC_CAPS));

// The rate downstream asks for: from what its caps allow, the one nearest 48000 Hz.
uint32_t downstream_rate(GstNonstreamAudioDecoder* dec) {
  GstPad* src = GST_NONSTREAM_AUDIO_DECODER_SRC_PAD(dec);
  GstCaps* ours = gst_pad_get_pad_template_caps(src);
  GstCaps* allowed = gst_pad_peer_query_caps(src, ours);
  gst_caps_unref(ours);
  gint rate = qg::kPreferredRate;
  if (allowed && !gst_caps_is_empty(allowed)) {
    allowed = gst_caps_truncate(allowed);
    allowed = gst_caps_make_writable(allowed);
    GstStructure* s = gst_caps_get_structure(allowed, 0);
    gst_structure_fixate_field_nearest_int(s, "rate", qg::kPreferredRate);
    if (!gst_structure_get_int(s, "rate", &rate)) rate = qg::kPreferredRate;
  }
  if (allowed) gst_caps_unref(allowed);
  if (rate < static_cast<gint>(qg::kLowestRate) || rate > static_cast<gint>(qg::kHighestRate)) rate = qg::kPreferredRate;
  return static_cast<uint32_t>(rate);
}

// Everything reaches the element before loading; more than any module can be is refused as
// it arrives, instead of being gathered in memory.
GstPadProbeReturn count_input(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
  auto* self = static_cast<GstZumbelDec*>(user_data);
  gsize size = 0;
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    size = gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    size = gst_buffer_list_calculate_size(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  }
  GST_OBJECT_LOCK(self);
  const bool was_too_large = self->bytes_in > qg::host::kLargestModule;
  self->bytes_in += size;
  const bool too_large = self->bytes_in > qg::host::kLargestModule;
  GST_OBJECT_UNLOCK(self);
  if (!too_large) return GST_PAD_PROBE_OK;
  if (!was_too_large) post_decode_error(&self->parent, "Too large to be a module (more than 16 MiB).", false);
  GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
  return GST_PAD_PROBE_HANDLED;
}

GstPadProbeReturn reset_count(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
  auto* self = static_cast<GstZumbelDec*>(user_data);
  const GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START || GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
    GST_OBJECT_LOCK(self);
    self->bytes_in = 0;
    GST_OBJECT_UNLOCK(self);
  }
  return GST_PAD_PROBE_OK;
}

// The base class answers reconfigure requests with the format it has; a new rate needs the song
// parsed again, which the next decode call does.
GstPadProbeReturn note_reconfigure(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_RECONFIGURE) {
    g_atomic_int_set(&static_cast<GstZumbelDec*>(user_data)->renegotiate, 1);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

G_DEFINE_TYPE(GstZumbelDec, gst_zumbel_dec, GST_TYPE_NONSTREAM_AUDIO_DECODER)

namespace {

gboolean load_from_buffer(GstNonstreamAudioDecoder* dec, GstBuffer* source, guint initial_subsong,
                          GstNonstreamAudioSubsongMode, GstClockTime* initial_position,
                          GstNonstreamAudioOutputMode* initial_output_mode, gint* initial_num_loops) {
  GstZumbelDec* self = zumbel(dec);
  qg::Playback& playback = *self->playback;
  GstMapInfo map;
  if (!gst_buffer_map(source, &map, GST_MAP_READ)) {
    post_decode_error(dec, "Cannot read the module's data.", true);
    return FALSE;
  }
  if (map.size > qg::host::kLargestModule) {
    gst_buffer_unmap(source, &map);
    post_decode_error(dec, "Too large to be a module (more than 16 MiB).", true);
    return FALSE;
  }
  const uint32_t rate = downstream_rate(dec);
  playback.select(static_cast<int>(initial_subsong));
  playback.set_plays(qg::plays_for_loops(*initial_num_loops));
  playback.set_output_mode(*initial_output_mode == GST_NONSTREAM_AUDIO_OUTPUT_MODE_LOOPING ? qg::OutputMode::looping
                                                                                          : qg::OutputMode::steady);
  const std::string message = playback.load({map.data, map.size}, rate, self->separation);
  gst_buffer_unmap(source, &map);
  if (!message.empty()) {
    post_decode_error(dec, message, true);
    return FALSE;
  }
  GST_INFO_OBJECT(dec, "loaded %s at %u Hz, %d subsong(s), %u samples per call", qg::codec_name(playback.facts()).c_str(),
                  rate, playback.subsong_count(), playback.samples_per_call());
  if (GST_CLOCK_TIME_IS_VALID(*initial_position) && *initial_position > 0) {
    *initial_position = qg::samples_to_ns(playback.seek(qg::ns_to_samples(*initial_position, rate)), rate);
  } else {
    *initial_position = 0;
  }
  return gst_nonstream_audio_decoder_set_output_format_simple(dec, rate, GST_AUDIO_FORMAT_S16, 2);
}

GstTagList* get_main_tags(GstNonstreamAudioDecoder* dec) {
  const qg::Playback& playback = *zumbel(dec)->playback;
  if (!playback.loaded()) return nullptr;
  const qg::host::Facts& facts = playback.facts();
  GstTagList* tags = gst_tag_list_new_empty();
  const std::string title = qg::subsong_title(facts, 0);
  if (!title.empty()) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, title.c_str(), nullptr);
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, qg::codec_name(facts).c_str(), nullptr);
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, kChannelsTag, static_cast<guint>(facts.channels), nullptr);
  const std::string comment = qg::instrument_comment(facts);
  if (!comment.empty()) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_COMMENT, comment.c_str(), nullptr);
  return tags;
}

gboolean set_current_subsong(GstNonstreamAudioDecoder* dec, guint subsong, GstClockTime* initial_position) {
  if (!zumbel(dec)->playback->select(static_cast<int>(subsong))) return FALSE;
  *initial_position = 0;
  return TRUE;
}

guint get_current_subsong(GstNonstreamAudioDecoder* dec) { return static_cast<guint>(zumbel(dec)->playback->subsong()); }

guint get_num_subsongs(GstNonstreamAudioDecoder* dec) {
  const qg::Playback& playback = *zumbel(dec)->playback;
  return playback.loaded() ? static_cast<guint>(playback.subsong_count()) : 1;
}

GstClockTime get_subsong_duration(GstNonstreamAudioDecoder* dec, guint subsong) {
  const qg::Playback& playback = *zumbel(dec)->playback;
  if (!playback.loaded()) return GST_CLOCK_TIME_NONE;
  return to_time(playback.duration(static_cast<int>(subsong)), playback.rate());
}

// A subsong is a track of the module (the main song is track 1). Its title is the module's,
// with the subsong named after it for the others; chapter lists show these.
// The base class sends the main tags only together with a subsong's, so there is always a list.
GstTagList* get_subsong_tags(GstNonstreamAudioDecoder* dec, guint subsong) {
  const qg::Playback& playback = *zumbel(dec)->playback;
  const auto count = static_cast<guint>(playback.subsong_count());
  if (!playback.loaded() || count < 2 || subsong >= count) return gst_tag_list_new_empty();
  GstTagList* tags = gst_tag_list_new(GST_TAG_TRACK_NUMBER, subsong + 1, GST_TAG_TRACK_COUNT, count, nullptr);
  const std::string title = qg::subsong_title(playback.facts(), static_cast<int>(subsong));
  if (!title.empty()) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, title.c_str(), nullptr);
  return tags;
}

gboolean set_subsong_mode(GstNonstreamAudioDecoder* dec, GstNonstreamAudioSubsongMode mode,
                          GstClockTime* initial_position) {
  // One subsong at a time: the one chosen, by default the main song.
  *initial_position = GST_CLOCK_TIME_NONE;
  if (mode == GST_NONSTREAM_AUDIO_SUBSONG_MODE_ALL) {
    GST_WARNING_OBJECT(dec, "playing all subsongs in a row is not supported; playing the current one");
    return FALSE;
  }
  return TRUE;
}

gboolean set_num_loops(GstNonstreamAudioDecoder* dec, gint num_loops) {
  zumbel(dec)->playback->set_plays(qg::plays_for_loops(num_loops));
  return TRUE;
}

gint get_num_loops(GstNonstreamAudioDecoder* dec) { return qg::loops_for_plays(zumbel(dec)->playback->plays()); }

guint get_supported_output_modes(GstNonstreamAudioDecoder*) {
  return (1u << GST_NONSTREAM_AUDIO_OUTPUT_MODE_LOOPING) | (1u << GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY);
}

gboolean set_output_mode(GstNonstreamAudioDecoder* dec, GstNonstreamAudioOutputMode mode, GstClockTime* current_position) {
  qg::Playback& playback = *zumbel(dec)->playback;
  playback.set_output_mode(mode == GST_NONSTREAM_AUDIO_OUTPUT_MODE_LOOPING ? qg::OutputMode::looping
                                                                           : qg::OutputMode::steady);
  *current_position = playback.loaded() ? qg::samples_to_ns(playback.position(), playback.rate()) : 0;
  return TRUE;
}

gboolean seek(GstNonstreamAudioDecoder* dec, GstClockTime* new_position) {
  qg::Playback& playback = *zumbel(dec)->playback;
  if (!playback.loaded()) return FALSE;
  const uint32_t rate = playback.rate();
  const int64_t target = GST_CLOCK_TIME_IS_VALID(*new_position) ? qg::ns_to_samples(*new_position, rate) : 0;
  const int64_t landed = playback.seek(target);
  GST_DEBUG_OBJECT(dec, "seek to %" GST_TIME_FORMAT ": sample %" G_GINT64_FORMAT, GST_TIME_ARGS(*new_position), landed);
  *new_position = qg::samples_to_ns(landed, rate);
  return TRUE;
}

GstClockTime tell(GstNonstreamAudioDecoder* dec) {
  const qg::Playback& playback = *zumbel(dec)->playback;
  if (!playback.loaded()) return GST_CLOCK_TIME_NONE;
  return qg::samples_to_ns(playback.position(), playback.rate());
}

// Downstream may only be linked once the module is loaded (decodebin links after the element
// announces raw audio) and then ask for another rate: the song is parsed again at that rate and
// goes on from the same time.
gboolean negotiate(GstNonstreamAudioDecoder* dec) {
  qg::Playback& playback = *zumbel(dec)->playback;
  const uint32_t rate = downstream_rate(dec);
  GST_DEBUG_OBJECT(dec, "negotiating: downstream rate %u, playing at %u", rate, playback.rate());
  const uint32_t before = playback.rate();
  if (playback.loaded() && rate != before) {
    if (!playback.change_rate(rate)) return FALSE;
    gst_audio_info_set_format(&dec->output_audio_info, GST_AUDIO_FORMAT_S16, static_cast<gint>(rate), 2, nullptr);
    // The base class counts output in samples; its counts go on at the new rate.
    dec->cur_pos_in_samples = static_cast<guint64>(playback.position());
    dec->num_decoded_samples = static_cast<guint64>(
        qg::ns_to_samples(qg::samples_to_ns(static_cast<int64_t>(dec->num_decoded_samples), before), rate));
    // A song with a speed multiplier of 3 or 4 has calls of a slightly different length at
    // another rate: its duration follows.
    const GstClockTime duration = to_time(playback.duration(playback.subsong()), rate);
    if (duration != dec->subsong_duration) {
      dec->subsong_duration = duration;
      g_atomic_int_set(&zumbel(dec)->duration_changed, 1);
    }
  }
  return GST_NONSTREAM_AUDIO_DECODER_CLASS(gst_zumbel_dec_parent_class)->negotiate(dec);
}

gboolean decode(GstNonstreamAudioDecoder* dec, GstBuffer** buffer, guint* num_samples) {
  qg::Playback& playback = *zumbel(dec)->playback;
  if (!playback.loaded()) return FALSE;
  if (g_atomic_int_compare_and_exchange(&zumbel(dec)->renegotiate, 1, 0) && !negotiate(dec)) return FALSE;
  if (g_atomic_int_compare_and_exchange(&zumbel(dec)->duration_changed, 1, 0)) {
    GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(dec);
    gst_element_post_message(GST_ELEMENT(dec), gst_message_new_duration_changed(GST_OBJECT(dec)));
    GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(dec);
  }
  constexpr gsize kBytesPerSample = 2 * sizeof(int16_t);
  GstBuffer* out = gst_nonstream_audio_decoder_allocate_output_buffer(dec, playback.samples_per_call() * kBytesPerSample);
  if (!out) return FALSE;
  GstMapInfo map;
  if (!gst_buffer_map(out, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(out);
    return FALSE;
  }
  const qg::Playback::Block block = playback.render(reinterpret_cast<int16_t*>(map.data));
  gst_buffer_unmap(out, &map);
  if (block.samples == 0) {
    gst_buffer_unref(out);
    // The base class sends EOS holding its lock, and a paused sink holds EOS back until it
    // plays again: an application asking for the position meanwhile would wait for the lock
    // in the thread that must resume it. Sent from here without the lock, it never waits;
    // the base class's own EOS that follows is refused at once by the pad.
    GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(dec);
    gst_pad_push_event(GST_NONSTREAM_AUDIO_DECODER_SRC_PAD(dec), gst_event_new_eos());
    GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(dec);
    return FALSE;
  }
  if (block.looped) gst_nonstream_audio_decoder_handle_loop(dec, qg::samples_to_ns(block.position, playback.rate()));
  gst_buffer_set_size(out, static_cast<gssize>(block.samples * kBytesPerSample));
  *buffer = out;
  *num_samples = static_cast<guint>(block.samples);
  return TRUE;
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstZumbelDec* self = reinterpret_cast<GstZumbelDec*>(object);
  switch (id) {
    case PROP_STEREO_SEPARATION:
      GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
      self->separation = g_value_get_int(value);
      GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZumbelDec* self = reinterpret_cast<GstZumbelDec*>(object);
  switch (id) {
    case PROP_STEREO_SEPARATION:
      GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
      g_value_set_int(value, self->separation);
      GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void finalize(GObject* object) {
  GstZumbelDec* self = reinterpret_cast<GstZumbelDec*>(object);
  delete self->playback;
  self->playback = nullptr;
  G_OBJECT_CLASS(gst_zumbel_dec_parent_class)->finalize(object);
}

constexpr const char* kDescription =
    "Decodes AHX and HVL chiptune modules to 16-bit stereo at the rate downstream asks for "
    "(8000..192000 Hz, 48000 preferred), exact to the sample, also after seeking. "
    "A play lasts until the song wraps past its last position or a command stops it; "
    "num-loops n plays it n + 1 times (-1: forever), going on from where the song restarts. "
    "output-mode steady: the position and duration run through all plays (no duration when "
    "looping forever); looping: the duration is one play, and the position moves back at each "
    "repeat. A first play longer than 20 minutes is cut there and not repeated; a number of plays "
    "lasts at most a day. "
    "Subsong 0 is the main song, 1..n the module's subsongs.";

}  // namespace

static void gst_zumbel_dec_class_init(GstZumbelDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstNonstreamAudioDecoderClass* dec_class = GST_NONSTREAM_AUDIO_DECODER_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(zumbeldec_debug, "zumbeldec", 0, "AHX and HVL module decoder");

  object_class->finalize = finalize;
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  g_object_class_install_property(
      object_class, PROP_STEREO_SEPARATION,
      g_param_spec_int("stereo-separation", "Stereo separation",
                       "Stereo separation of AHX modules, from 0 (mono) to 4 (hard left and right); "
                       "HVL modules carry their own. Takes effect when a module is loaded",
                       0, 4, qg::kDefaultSeparation,
                       static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "AHX and HVL module decoder", "Codec/Decoder/Audio",
                                        kDescription, "The quavix developers");

  dec_class->loads_from_sinkpad = TRUE;
  dec_class->load_from_buffer = load_from_buffer;
  dec_class->get_main_tags = get_main_tags;
  dec_class->set_current_subsong = set_current_subsong;
  dec_class->get_current_subsong = get_current_subsong;
  dec_class->get_num_subsongs = get_num_subsongs;
  dec_class->get_subsong_duration = get_subsong_duration;
  dec_class->get_subsong_tags = get_subsong_tags;
  dec_class->set_subsong_mode = set_subsong_mode;
  dec_class->set_num_loops = set_num_loops;
  dec_class->get_num_loops = get_num_loops;
  dec_class->get_supported_output_modes = get_supported_output_modes;
  dec_class->set_output_mode = set_output_mode;
  dec_class->seek = seek;
  dec_class->tell = tell;
  dec_class->decode = decode;
  dec_class->negotiate = negotiate;
}

static void gst_zumbel_dec_init(GstZumbelDec* self) {
  self->playback = new qg::Playback();
  self->separation = qg::kDefaultSeparation;
  self->bytes_in = 0;
  GstPad* sink = GST_NONSTREAM_AUDIO_DECODER_SINK_PAD(self);
  gst_pad_add_probe(sink, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    count_input, self, nullptr);
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, reset_count, self, nullptr);
  self->renegotiate = 0;
  self->duration_changed = 0;
  gst_pad_add_probe(GST_NONSTREAM_AUDIO_DECODER_SRC_PAD(self), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, note_reconfigure,
                    self, nullptr);
}

namespace {

void find_module(GstTypeFind* find, gpointer user_data) {
  const auto wanted = static_cast<qg::Signature>(GPOINTER_TO_INT(user_data));
  const guint8* head = gst_type_find_peek(find, 0, 4);
  if (qg::recognise(head, head ? 4 : 0) != wanted) return;
  gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_MAXIMUM,
                                     wanted == qg::Signature::ahx ? "audio/x-ahx" : "audio/x-hvl");
}

}  // namespace

gboolean gst_zumbel_register(GstPlugin* plugin) {
  if (!gst_tag_exists(kChannelsTag)) {
    gst_tag_register_static(kChannelsTag, GST_TAG_FLAG_META, G_TYPE_UINT, "module channels",
                            "number of channels the module mixes", gst_tag_merge_use_first);
  }
  GstCaps* ahx = gst_caps_new_empty_simple("audio/x-ahx");
  GstCaps* hvl = gst_caps_new_empty_simple("audio/x-hvl");
  const gboolean ok =
      gst_type_find_register(plugin, "audio/x-ahx", GST_RANK_PRIMARY, find_module, "ahx,thx", ahx,
                             GINT_TO_POINTER(static_cast<int>(qg::Signature::ahx)), nullptr) &&
      gst_type_find_register(plugin, "audio/x-hvl", GST_RANK_PRIMARY, find_module, "hvl", hvl,
                             GINT_TO_POINTER(static_cast<int>(qg::Signature::hvl)), nullptr) &&
      gst_element_register(plugin, "zumbeldec", GST_RANK_PRIMARY, GST_TYPE_ZUMBEL_DEC);
  gst_caps_unref(ahx);
  gst_caps_unref(hvl);
  return ok;
}
