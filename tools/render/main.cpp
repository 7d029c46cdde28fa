// SPDX-License-Identifier: MIT
//
// quavix-render: renders AHX and HVL modules to WAV, FLAC or raw PCM through libzumbel.
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "player/host.h"
#include "player/interface.h"
#include "tools/demo-tune/demo_module.h"
#include "tools/render/commands.h"
#include "tools/render/console.h"
#include "tools/render/options.h"

#ifndef QUAVIX_VERSION
#define QUAVIX_VERSION "unknown"
#endif

namespace quavix::render {
namespace {

// --help and --version fail like any other output that cannot be written.
int print(const std::string& text) {
  if (std::string error = write_stdout(text); !error.empty()) {
    Console(false).say(error);
    return kExitFailure;
  }
  return 0;
}

int run(const Options& options) {
  if (options.help) return print(help_text());
  if (options.version) {
    return print("quavix-render " QUAVIX_VERSION " (libzumbel interface " + std::to_string(hvl_quavix_abi_version()) +
                 ")\n");
  }
  zumbel::host::ensure_initialised();
  const std::vector<Input> inputs =
      inputs_of(options, std::span(demo::kDemoModule, demo::kDemoModuleSize), demo::kDemoModuleName);
  if (options.info) return print_info(options, inputs);
  return render_run(options, inputs, "quavix-render " QUAVIX_VERSION);
}

}  // namespace
}  // namespace quavix::render

int main(int argc, char** argv) {
  using namespace quavix::render;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.error.empty()) {
    Console(false).say(parsed.error + " (see --help)");
    return kExitUsage;
  }
  return run(parsed.options);
}
