// SPDX-License-Identifier: MIT
//
// zumbeldec: decodes AHX and HVL modules with libzumbel, on GStreamer's base class for formats
// that are loaded whole and then rendered.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_ZUMBEL_DEC (gst_zumbel_dec_get_type())
GType gst_zumbel_dec_get_type(void);

// Registers the element and the two typefinders.
gboolean gst_zumbel_register(GstPlugin* plugin);

G_END_DECLS
