// SPDX-License-Identifier: MIT
//
// The command line's files as a playlist: M3U playlists (.m3u, .m3u8) are replaced by the
// files they list, "-" is the module read from standard input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/play/source.h"

namespace quavix::play {

// True for a name ending in .m3u or .m3u8 (any case).
bool is_playlist_name(std::string_view path);

// The entries of an M3U playlist as written: one per line, without blank lines, comments and
// #EXT lines, a byte-order mark or line ends.
std::vector<std::string> m3u_entries(std::string_view text);

// The file an entry names: a path relative to the playlist's directory (`directory`, with or
// without a final slash) is taken from there, a file: URL is decoded; none for other URLs.
std::optional<std::string> entry_path(std::string_view entry, std::string_view directory);

struct Playlist {
  std::vector<Source> sources;
  std::vector<std::string> errors;  // playlists that could not be read, one line each
};

// The sources `names` stand for, playlists expanded (those inside playlists too, a few levels
// deep). `stdin_bytes` is the module "-" stands for.
Playlist expand_playlist(const std::vector<std::string>& names,
                         const std::shared_ptr<const std::vector<uint8_t>>& stdin_bytes);

}  // namespace quavix::play
