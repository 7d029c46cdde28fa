// SPDX-License-Identifier: MIT
#include "tools/render/output_names.h"

#include <cctype>
#include <cstdio>

namespace quavix::render {
namespace {

// Works out output formats and file names purely from the text of paths; no file is opened or
// looked up. One direction reads a format from an extension, the other builds a name from a
// module's path, a subsong number and a format. The stem name leans on the first direction:
// whether the path's extension tells a format decides where the channel goes. Extensions are
// lowercased before they are compared, so case never matters.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_module_extension(std::string_view ext) { return ext == "ahx" || ext == "thx" || ext == "hvl"; }

}  // namespace

// Only the last path component is searched, so a dot in a directory name ("out.wav/song") tells
// nothing. A name that merely starts with its only dot (".wav") has no extension either.
std::optional<OutputKind> output_kind(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string ext = lower(name.substr(dot + 1));
  if (ext == "wav") return OutputKind::Wav;
  if (ext == "flac") return OutputKind::Flac;
  if (ext == "raw" || ext == "pcm") return OutputKind::Raw;
  return std::nullopt;
}

const char* extension_of(OutputKind kind) {
  switch (kind) {
    case OutputKind::Flac: return "flac";
    case OutputKind::Raw: return "raw";
    case OutputKind::Wav: break;
  }
  return "wav";
}

int subsong_digits(int highest_subsong) {
  int digits = 2;
  // Two digits cover 0 to 99; each further power of ten adds one: 99 gives 2, 100 gives 3, 1000
  // gives 4.
  for (int limit = 100; highest_subsong >= limit; limit *= 10) ++digits;
  return digits;
}

std::string default_output_path(std::string_view module, int subsong, OutputKind kind, int digits) {
  const size_t slash = module.find_last_of('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = module.find_last_of('.');
  std::string path(module);
  // The dot must lie after the first character of the file name: "a.ahx/song" and ".ahx" keep
  // their whole text and get the new extension appended.
  if (dot != std::string_view::npos && dot > name_start && is_module_extension(lower(module.substr(dot + 1))))
    path.resize(dot);
  if (subsong > 0) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-sub%0*d", digits, subsong);
    path += suffix;
  }
  return path + "." + extension_of(kind);
}

std::string stem_output_path(std::string_view path, int channel) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-ch%02d", channel);
  if (!output_kind(path)) return std::string(path) + suffix;
  // A known format means the last dot of the whole path lies inside the file name, so this search
  // cannot hit a directory's dot.
  const size_t dot = path.find_last_of('.');
  return std::string(path.substr(0, dot)) + suffix + std::string(path.substr(dot));
}

}  // namespace quavix::render
