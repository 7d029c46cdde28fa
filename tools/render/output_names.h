// SPDX-License-Identifier: MIT
//
// The formats quavix-render writes and the names its outputs get.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quavix::render {

enum class OutputKind { Wav, Flac, Raw };

// The output kind a file name asks for by its extension, or none.
std::optional<OutputKind> output_kind(std::string_view path);
const char* extension_of(OutputKind kind);  // "wav", "flac", "raw"

// Digits in a subsong's number in file names: enough for the module's highest subsong, at
// least two, so that names sort in the order of the numbers.
int subsong_digits(int highest_subsong);

// Where a render of `module` goes by default: the module's name with a module extension
// (.ahx, .thx, .hvl, any case) replaced, or with the new extension appended otherwise
// ("AHX.tune" -> "AHX.tune.wav"); a subsong above 0 adds "-sub" and its number in `digits`
// digits ("song-sub02.wav", "song-sub002.wav").
std::string default_output_path(std::string_view module, int subsong = 0, OutputKind kind = OutputKind::Wav,
                                int digits = 2);

// Where the stem of channel `channel` (from 1) of the output `path` goes: beside it, "-ch" and
// the channel in two digits before its format's extension ("song-sub02.wav" ->
// "song-sub02-ch03.wav"), or after a name whose extension tells no format ("mix.out" ->
// "mix.out-ch03").
std::string stem_output_path(std::string_view path, int channel);

}  // namespace quavix::render
