// SPDX-License-Identifier: MIT
//
// zumbeldec: decodes AHX and HVL modules with libzumbel. It gathers a module to its end, then
// plays it from a task of its own, seeking exactly.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_ZUMBEL_DEC (gst_zumbel_dec_get_type())
GType gst_zumbel_dec_get_type(void);


G_END_DECLS
