#include "tests/support/module_builder.h"
using namespace quavix::build;
int main() {
  Module m; m.title = "placeholder"; m.channels = 8;
  m.tracks[1] = {{.note = 25, .instrument = 1}};
  m.positions = {{.track = {1, 0, 0, 0, 0, 0, 0, 0}}, {.track = {1}}};
  m.instruments = {{.name = "lead", .plist = {{.note = 1, .waveform = 2}}}};
  write_file("demo/lanternfish.hvl", build(m));
}
