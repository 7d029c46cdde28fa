// SPDX-License-Identifier: MIT
// Writes the seed corpus of both fuzz targets with the module builder:
//   fuzz_make_corpus <corpus dir>      (writes <dir>/parse/* and <dir>/render/*)
// Seeds are small well-formed modules of both formats and every version, shrunken feature
// modules that use every command, full-size modules (the largest legal ones among them, so the
// mutator starts from many positions, long instrument lists, 16 channels and all 256 tracks),
// and damaged variants (wrong counts, truncations at section boundaries, missing names). The
// output is committed; rerun it when the builder grows.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/render_input.h"
#include "tests/robustness/feature_modules.h"
#include "tests/support/module_builder.h"

namespace {

namespace fs = std::filesystem;
namespace build = quavix::build;

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

// A random feature module cut down to a few tracks, positions and instruments, so that
// mutating it stays fast.
build::Module shrunk(build::Format format, int channels, uint64_t seed) {
  build::Module m = quavix::robust::random_module(format, channels, seed);
  m.rows_per_track = std::min<uint8_t>(m.rows_per_track, 16);
  for (auto it = m.tracks.begin(); it != m.tracks.end();) {
    if (it->first > 3) {
      it = m.tracks.erase(it);
    } else {
      it->second.resize(m.rows_per_track);
      for (build::Row& row : it->second) {
        if (row.instrument > 4) row.instrument = static_cast<uint8_t>(1 + row.instrument % 4);
        if (row.fx == 0xB) row.fx_param %= 4;
        if (row.fx_b == 0xB) row.fx_b_param %= 4;
      }
      ++it;
    }
  }
  m.highest_track = -1;
  m.positions.resize(std::min<size_t>(m.positions.size(), 4));
  for (build::Position& p : m.positions)
    for (uint8_t& t : p.track) t %= 4;
  m.restart = 0;
  m.subsongs = {1};
  m.instruments.resize(4);
  for (build::Instrument& in : m.instruments) {
    in.name = "x";
    if (in.plist.size() > 6) in.plist.resize(6);
    for (build::PlistEntry& e : in.plist)
      for (int k = 0; k < 2; ++k)
        if (e.fx[k] == 5) e.fx_param[k] %= 7;
  }
  return m;
}

// Tracks 0..`tracks` - 1 of 64 rows and `instruments` instruments with 255-entry lists, taken
// from further random modules of the same format (so they use every command), 127-character
// names, and `positions` positions that walk through the tracks with some transposes.
build::Module full_size(build::Format format, int channels, int positions, int tracks, int instruments,
                        uint64_t seed) {
  build::Module m = quavix::robust::random_module(format, channels, seed);
  m.rows_per_track = 64;
  std::vector<build::Row> rows;
  std::vector<build::Instrument> pool;
  for (uint64_t k = 1; rows.size() < size_t(tracks) * 64 || pool.size() < size_t(instruments); ++k) {
    const build::Module more = quavix::robust::random_module(format, channels, seed * 1000 + k);
    for (const auto& [number, track] : more.tracks) rows.insert(rows.end(), track.begin(), track.end());
    pool.insert(pool.end(), more.instruments.begin(), more.instruments.end());
  }
  m.tracks.clear();
  for (int t = 0; t < tracks; ++t) m.tracks[t].assign(rows.begin() + t * 64, rows.begin() + (t + 1) * 64);
  m.highest_track = -1;
  m.instruments.assign(pool.begin(), pool.begin() + instruments);
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    build::Instrument& in = m.instruments[i];
    in.name = std::string(127, static_cast<char>('a' + i % 26));
    const size_t own = in.plist.size();
    while (in.plist.size() < 255) in.plist.push_back(in.plist[in.plist.size() % own]);
  }
  m.title = std::string(127, 'T');
  m.positions.clear();
  for (int p = 0; p < positions; ++p) {
    build::Position pos;
    for (int c = 0; c < m.channels; ++c) {
      pos.track.push_back(static_cast<uint8_t>((p * 37 + c * 101 + p / 7) % tracks));
      pos.transpose.push_back(static_cast<int8_t>((p + c) % 5 == 0 ? p % 25 - 12 : 0));
    }
    m.positions.push_back(pos);
  }
  m.restart = static_cast<uint16_t>(positions - 1);
  m.subsongs.clear();
  for (int s = 0; s < 255; ++s) m.subsongs.push_back(static_cast<uint16_t>(s * 4 % positions));
  // The name offset has 16 bits: a name block that starts past 64 KiB cannot be pointed at.
  // It is written all the same, and the offset points as far as it reaches, into the tracks
  // or instruments, where the name walk then reads whatever it finds.
  build::Layout layout;
  m.raw.name_block_offset = 0xFFFF;
  build::build(m, &layout);
  if (layout.names_start <= 0xFFFF) m.raw.name_block_offset.reset();
  return m;
}

// Every count at its largest: 1000 positions, tracks 0..255 of 64 rows each stored in full,
// 64 instruments with 255-entry lists, 255 subsongs, and for HVL 16 channels: 124,364 bytes
// for AHX and 197,454 for HVL. A name block behind them (title and 64 names of 127 characters,
// 8,320 bytes; longer names are cut) brings them to 132,684 and 205,774 bytes.
build::Module largest(build::Format format) {
  build::Module m = full_size(format, 16, 1000, 256, 64, format == build::Format::AHX ? 7 : 8);
  m.compress_empty_rows = false;
  return m;
}

build::Module minimal(build::Format format, uint8_t version) {
  build::Module m;
  m.format = format;
  m.version = version;
  m.title = "seed";
  m.tracks[1] = {{.note = 25, .instrument = 1}, {}, {.note = 30, .instrument = 1, .fx = 0xC, .fx_param = 0x20}};
  m.positions = {{.track = {1, 0, 1, 0}}, {.track = {0, 1, 0, 1}, .transpose = {0, 12, 0, -12}}};
  m.instruments = {{.name = "lead", .plist = {{.note = 1, .waveform = 2}, {.waveform = 1, .fx = {4, 0}, .fx_param = {0x11, 0}}}}};
  return m;
}

void add(std::vector<Seed>& seeds, std::string name, const build::Module& m) {
  seeds.push_back({std::move(name), build::build(m)});
}

std::vector<Seed> module_seeds() {
  std::vector<Seed> seeds;
  for (uint8_t v = 0; v <= 2; ++v) add(seeds, "ahx-v" + std::to_string(v), minimal(build::Format::AHX, v));
  for (uint8_t v = 0; v <= 1; ++v) add(seeds, "hvl-v" + std::to_string(v), minimal(build::Format::HVL, v));
  for (uint64_t s = 1; s <= 4; ++s) {
    add(seeds, "ahx-features-" + std::to_string(s), shrunk(build::Format::AHX, 4, s));
    add(seeds, "hvl-features-" + std::to_string(s), shrunk(build::Format::HVL, s % 2 ? 16 : 6, 100 + s));
  }

  // Damage: header counts that disagree with the content, and structural oddities.
  struct Damage {
    const char* name;
    void (*apply)(build::Module&);
  };
  static const Damage damages[] = {
      {"positions-0", [](build::Module& m) { m.raw.position_count = 0; }},
      {"positions-over", [](build::Module& m) { m.raw.position_count = 4095; }},
      {"channels-17", [](build::Module& m) { m.raw.channel_field = 13; }},
      {"channels-67", [](build::Module& m) { m.raw.channel_field = 63; }},
      {"rows-0", [](build::Module& m) { m.raw.rows_per_track = 0; }},
      {"rows-255", [](build::Module& m) { m.raw.rows_per_track = 255; }},
      {"tracks-over", [](build::Module& m) { m.raw.highest_track = 255; }},
      {"instruments-over", [](build::Module& m) { m.raw.instrument_count = 255; }},
      {"subsongs-over", [](build::Module& m) { m.raw.subsong_count = 255; }},
      {"names-offset-end", [](build::Module& m) { m.raw.name_block_offset = 0xFFFF; }},
      {"no-names", [](build::Module& m) { m.raw.write_name_block = false; }},
      {"unterminated-name", [](build::Module& m) { m.raw.terminate_last_name = false; }},
      {"unread-bits", [](build::Module& m) { m.raw.fill_unread_bits = true; }},
      {"plist-length-over", [](build::Module& m) { m.instruments[0].raw_plist_length = 255; }},
      {"restart-over", [](build::Module& m) { m.restart = 1000; }},
      {"speed-x4", [](build::Module& m) { m.speed_multiplier = 4; }},
      {"subsong-past-end", [](build::Module& m) { m.subsongs = {0, 1, 500}; }},
      {"omit-track0", [](build::Module& m) { m.omit_track0 = true; }},
  };
  for (build::Format format : {build::Format::AHX, build::Format::HVL}) {
    const std::string prefix = format == build::Format::AHX ? "ahx-" : "hvl-";
    for (const Damage& d : damages) {
      build::Module m = minimal(format, format == build::Format::AHX ? 2 : 1);
      if (format == build::Format::AHX && std::string(d.name).starts_with("channels-")) continue;
      d.apply(m);
      add(seeds, prefix + d.name, m);
    }
    // Truncated at every section boundary of a small module.
    build::Layout layout;
    const std::vector<uint8_t> whole = build::build(minimal(format, 1), &layout);
    for (size_t cut : layout.boundaries())
      if (cut > 0 && cut < whole.size())
        seeds.push_back({prefix + "cut-" + std::to_string(cut), {whole.begin(), whole.begin() + cut}});
  }
  seeds.push_back({"signature-thx3", {'T', 'H', 'X', 3}});
  seeds.push_back({"signature-hvl2", {'H', 'V', 'L', 2}});
  // Full size: the largest legal modules, and modules large in one direction each.
  add(seeds, "ahx-largest", largest(build::Format::AHX));
  add(seeds, "hvl-largest", largest(build::Format::HVL));
  add(seeds, "hvl-1000-positions", full_size(build::Format::HVL, 16, 1000, 8, 4, 11));
  add(seeds, "ahx-1000-positions", full_size(build::Format::AHX, 4, 1000, 8, 4, 12));
  add(seeds, "hvl-long-lists", full_size(build::Format::HVL, 4, 8, 8, 64, 13));
  add(seeds, "ahx-long-lists", full_size(build::Format::AHX, 4, 8, 8, 64, 14));
  add(seeds, "hvl-256-tracks", full_size(build::Format::HVL, 16, 64, 256, 8, 15));
  return seeds;
}

void write(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  build::write_file((dir / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_corpus <corpus dir>\n");
    return 2;
  }
  const fs::path root = argv[1];
  fs::create_directories(root / "parse");
  fs::create_directories(root / "render");
  // Render headers: frame count (high 4 bits) and rate choice (index into render_rates), and
  // the separation.
  constexpr uint8_t headers[][2] = {{0x4D, 2}, {0xF4, 4}, {0x7A, 0}, {0x27, 0xFF}, {0x3E, 9}};
  const std::vector<Seed> seeds = module_seeds();
  size_t k = 0;
  for (const Seed& s : seeds) {
    write(root / "parse", s.name, s.bytes);
    // Every well-formed seed and a few damaged ones go to the render target.
    std::vector<uint8_t> prefixed = {headers[k % 5][0], headers[k % 5][1]};
    prefixed.insert(prefixed.end(), s.bytes.begin(), s.bytes.end());
    write(root / "render", s.name, prefixed);
    ++k;
  }
  std::printf("%zu seeds per target in %s\n", seeds.size(), root.string().c_str());
  return 0;
}
