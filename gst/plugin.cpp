// SPDX-License-Identifier: MIT
//
// The zumbel GStreamer plugin: typefinders for AHX and HVL modules and the zumbeldec element.
#include <gst/gst.h>

#include "gst/zumbeldec.h"

#ifndef QUAVIX_VERSION
#error "QUAVIX_VERSION must be defined by the build"
#endif
#define PACKAGE "quavix"

namespace {

gboolean plugin_init(GstPlugin* plugin) { return gst_zumbel_register(plugin); }

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zumbel, "AHX and HVL chiptune modules through libzumbel",
                  plugin_init, QUAVIX_VERSION, "MIT/X11", "quavix", "quavix")
