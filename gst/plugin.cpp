// SPDX-License-Identifier: MIT
//
// The zumbel GStreamer plugin: typefinders for AHX and HVL modules and the zumbeldec element.
#include <gst/gst.h>

#include "gst/element.h"
#include "gst/typefind.h"
#include "gst/zumbeldec.h"

#ifndef QUAVIX_VERSION
#error "QUAVIX_VERSION must be defined by the build"
#endif
#define PACKAGE "quavix"

namespace {

namespace qg = quavix::gst;

// Sure (MAXIMUM) only when the library loads the whole file; the signature alone is LIKELY
// (a cut-short or damaged module still reaches the decoder, which says what is wrong).
void find_module(GstTypeFind* find, gpointer user_data) {
  const auto wanted = static_cast<qg::Signature>(GPOINTER_TO_INT(user_data));
  const guint8* head = gst_type_find_peek(find, 0, 4);
  if (qg::recognise(head, head ? 4 : 0) != wanted) return;
  GstTypeFindProbability probability = GST_TYPE_FIND_LIKELY;
  const guint64 length = gst_type_find_get_length(find);
  if (length > 4 && length <= qg::host::kLargestModule) {
    const guint8* whole = gst_type_find_peek(find, 0, static_cast<guint>(length));
    if (qg::loads(whole, length)) probability = GST_TYPE_FIND_MAXIMUM;
  }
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
