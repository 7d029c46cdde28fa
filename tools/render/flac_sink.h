// SPDX-License-Identifier: MIT
//
// FLAC through libFLAC. A file gets a seek table and padding, and its header is completed at
// the end (checksum, seek points); a stream, which cannot be gone back over, has its header
// complete up front (the exact length, no checksum) and nothing else.
#pragma once

#include <memory>

#include "tools/render/audio_sink.h"
#include "tools/render/temp_file.h"

namespace quavix::render {

// A stream to `fd` when `file` is null; otherwise `file`, which the sink then owns.
OpenedSink open_flac_sink(int fd, std::unique_ptr<TempFile> file, const SinkFormat& format);

}  // namespace quavix::render
