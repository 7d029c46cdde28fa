// SPDX-License-Identifier: MIT
//
// The zumbel GStreamer plugin: typefinders for AHX and HVL modules and the zumbeldec element.
#include <gst/gst.h>

#include <span>

#include "gst/element.h"
#include "gst/typefind.h"
#include "gst/zumbeldec.h"

#ifndef QUAVIX_VERSION
#error "QUAVIX_VERSION must be defined by the build"
#endif
#define PACKAGE "quavix"

namespace {

namespace qg = quavix::gst;

// How much of a stream of unknown length is looked at for a whole module: more than any module
// written so far holds, little enough to peek at in memory.
constexpr size_t kLookedAt = size_t{1} << 20;

// The bytes at hand from the start: all of a file of known length (up to what a module may be),
// of a stream of unknown length as much as is there, up to kLookedAt.
std::span<const guint8> bytes_at_hand(GstTypeFind* find) {
  const guint64 length = gst_type_find_get_length(find);
  if (length > qg::host::kLargestModule) return {};
  if (length > 0) {
    const guint8* all = gst_type_find_peek(find, 0, static_cast<guint>(length));
    return all ? std::span<const guint8>(all, length) : std::span<const guint8>();
  }
  size_t low = 4, high = kLookedAt;  // a peek of `low` bytes succeeds
  while (low < high) {
    const size_t middle = low + (high - low + 1) / 2;
    if (gst_type_find_peek(find, 0, static_cast<guint>(middle))) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return {gst_type_find_peek(find, 0, static_cast<guint>(low)), low};
}

// Sure (MAXIMUM) only when the library loads what is at hand; the signature alone is LIKELY
// (a cut-short or damaged module still reaches the decoder, which says what is wrong).
void find_module(GstTypeFind* find, gpointer user_data) {
  const auto wanted = static_cast<qg::Signature>(GPOINTER_TO_INT(user_data));
  const guint8* head = gst_type_find_peek(find, 0, 4);
  if (qg::recognise(head, head ? 4 : 0) != wanted) return;
  const std::span<const guint8> bytes = bytes_at_hand(find);
  const GstTypeFindProbability probability =
      qg::loads(bytes.data(), bytes.size()) ? GST_TYPE_FIND_MAXIMUM : GST_TYPE_FIND_LIKELY;
  gst_type_find_suggest_empty_simple(find, probability, wanted == qg::Signature::ahx ? "audio/x-ahx" : "audio/x-hvl");
}

gboolean plugin_init(GstPlugin* plugin) {
  qg::register_tags();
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

}  // namespace

// GStreamer's words for a plugin without a home page.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zumbel, "AHX and HVL chiptune modules through libzumbel",
                  plugin_init, QUAVIX_VERSION, "MIT/X11", "quavix", "Unknown package origin")
