// SPDX-License-Identifier: MIT
//
// The tags the element sends before the first buffer of a song: what the module says of itself.
// A subsong is another song of the same module, not a track of an album: no track number. The
// ReplayGain tags are those of the song as it plays by default (one play, every channel), the
// figures quavix-render --info gives at the same rate.
#include <string>

#include "gst/element.h"

namespace quavix::gst {
namespace {

// GStreamer has no tags for these; registered by the plugin.
constexpr const char* kChannelsTag = "module-channels";
constexpr const char* kInstrumentsTag = "module-instruments";
// The ReplayGain reference (-18 LUFS) in the sound-pressure terms GStreamer's tag uses: 89 dB,
// what rgvolume assumes and rganalysis writes.
constexpr double kReferenceLevelDb = 89.0;

}  // namespace

void register_tags() {
  if (!gst_tag_exists(kChannelsTag)) {
    gst_tag_register_static(kChannelsTag, GST_TAG_FLAG_META, G_TYPE_UINT, "module channels",
                            "number of channels the module mixes", gst_tag_merge_use_first);
  }
  // Module authors write messages and credits across the instrument names; they are kept apart
  // from the comment, which players show as the song's description.
  if (!gst_tag_exists(kInstrumentsTag)) {
    gst_tag_register_static(kInstrumentsTag, GST_TAG_FLAG_META, G_TYPE_STRING, "module instruments",
                            "names of the module's instruments, one a line", gst_tag_merge_use_first);
  }
}

GstTagList* stream_tags(const Playback& playback, const std::optional<host::Loudness>& loudness,
                        const GstTagList* upstream) {
  const host::Facts& facts = playback.facts();
  GstTagList* tags = upstream ? gst_tag_list_copy(upstream) : gst_tag_list_new_empty();
  const auto replace = [&](const char* tag, auto value) {
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, tag, value, nullptr);
  };
  const std::string title = subsong_title(facts, playback.subsong());
  if (!title.empty()) replace(GST_TAG_TITLE, title.c_str());
  const std::string container = std::string(host::format_name(facts.format)) + " module";
  replace(GST_TAG_CONTAINER_FORMAT, container.c_str());
  replace(GST_TAG_AUDIO_CODEC, codec_name(facts).c_str());
  replace(kChannelsTag, static_cast<guint>(facts.channels));
  const std::string instruments = instrument_names(facts);
  if (!instruments.empty()) replace(kInstrumentsTag, instruments.c_str());
  if (loudness) {
    replace(GST_TAG_TRACK_GAIN, loudness->replaygain_track_gain_db);
    replace(GST_TAG_TRACK_PEAK, loudness->replaygain_track_peak);
    replace(GST_TAG_REFERENCE_LEVEL, kReferenceLevelDb);
  }
  return tags;
}

}  // namespace quavix::gst
