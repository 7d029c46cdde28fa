// SPDX-License-Identifier: MIT
#include "tools/play/playlist.h"

#include <algorithm>
#include <cctype>

#include "tools/common/text.h"
#include "tools/demo-tune/demo_module.h"
#include "tools/play/module_file.h"

namespace quavix::play {
namespace {

// Playlists inside playlists are followed this deep; a playlist that lists itself stops there.
constexpr int kDeepestPlaylist = 8;

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which a plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value 0 to 15 of a hex digit in either case, or -1 for any other character, which
// percent_decoded() tests for before it combines two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so decoded text is not decoded again: "a%20b" becomes "a b" and "%2541"
// becomes "%41". A percent sign without two hex digits after it is kept as written, as in "100%".
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "scheme:" at the start of an entry (two letters at least, so that "C:" stays a name).
bool has_scheme(std::string_view entry) {
  const size_t colon = entry.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  // A slash or a space before the colon fails this test, so "my dir/a:b.mod" stays a path.
  return std::all_of(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Keeps the final slash: "lists/a.m3u" gives "lists/". A name without a slash gives an empty
// string, which entry_path() takes as "leave relative entries as they are".
std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Appends to `out` depth first, so the sources of a nested playlist land exactly where that
// playlist was listed and the playing order is kept.
void expand(const std::string& name, int depth, const std::shared_ptr<const std::vector<uint8_t>>& stdin_bytes,
            Playlist& out) {
  if (name == "-") {
    out.sources.push_back(Source::standard_input(stdin_bytes));
    return;
  }
  // Depth counts from 0 for a name on the command line. A playlist that lists only itself is read
  // at depths 0 to 7; at depth 8 its name is added as an ordinary file, which ends the recursion.
  if (!is_playlist_name(name) || depth >= kDeepestPlaylist) {
    out.sources.push_back(Source::file(name));
    return;
  }
  const zumbel::host::ModuleFile file = read_regular_file(name);
  // An unreadable playlist adds an error line but no source, and the names after it are still
  // expanded.
  if (!file.error.empty()) {
    out.errors.push_back(cli::printable(name) + ": " + file.error);
    return;
  }
  const std::string directory = directory_of(name);
  for (const std::string& entry : m3u_entries(std::string_view(reinterpret_cast<const char*>(file.bytes.data()),
                                                               file.bytes.size()))) {
    if (std::optional<std::string> path = entry_path(entry, directory)) {
      expand(*path, depth + 1, stdin_bytes, out);
    } else {
      // A refused entry keeps its place in the list. Its error is set here, and read_source()
      // returns that error instead of opening the path.
      Source refused = Source::file(entry);
      refused.error = "not a local file";
      out.sources.push_back(std::move(refused));
    }
  }
}

}  // namespace

Source Source::file(std::string path) {
  Source s;
  s.kind = Kind::file;
  // The label has to be made before `path` is moved from below. An empty name is shown as a pair
  // of quotes so that messages still have something to point at.
  s.label = path.empty() ? "''" : cli::printable(path);
  s.path = std::move(path);
  return s;
}

Source Source::standard_input(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  Source s;
  s.kind = Kind::bytes;
  s.label = "(standard input)";
  s.bytes = std::move(bytes);
  return s;
}

Source Source::demo() {
  Source s;
  s.kind = Kind::demo;
  s.label = std::string("(built-in demo ") + demo::kDemoModuleName + ")";
  return s;
}

bool is_playlist_name(std::string_view path) {
  const std::string name = lower(path);
  return name.ends_with(".m3u") || name.ends_with(".m3u8");
}

std::vector<std::string> m3u_entries(std::string_view text) {
  // The byte-order mark has to go first, or it would become part of the first entry or hide the
  // '#' of a leading #EXTM3U line.
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  std::vector<std::string> entries;
  while (!text.empty()) {
    // Without a final newline `end` is npos: substr then takes all that is left and `text` becomes
    // empty, so the last line still counts and the loop ends.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Tested after trimming, so an indented '#' line is a comment too and a line of blanks is
    // empty.
    if (!line.empty() && line.front() != '#') entries.emplace_back(line);
  }
  return entries;
}

std::optional<std::string> entry_path(std::string_view entry, std::string_view directory) {
  if (has_scheme(entry)) {
    if (lower(entry.substr(0, 5)) != "file:") return std::nullopt;
    std::string_view rest = entry.substr(5);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const size_t slash = rest.find('/');
      const std::string_view host = rest.substr(0, slash);
      if (slash == std::string_view::npos || !(host.empty() || lower(host) == "localhost")) return std::nullopt;
      rest.remove_prefix(slash);
    }
    return percent_decoded(rest);
  }
  // Plain paths are not percent-decoded: a file really named "a%20b.mod" is found under that name.
  if (entry.starts_with('/') || directory.empty()) return std::string(entry);
  std::string path(directory);
  if (!path.ends_with('/')) path += '/';
  return path + std::string(entry);
}

Playlist expand_playlist(const std::vector<std::string>& names,
                         const std::shared_ptr<const std::vector<uint8_t>>& stdin_bytes) {
  Playlist out;
  for (const std::string& name : names) expand(name, 0, stdin_bytes, out);
  return out;
}

}  // namespace quavix::play
