// SPDX-License-Identifier: MIT
//
// quavix-defaults: reports and sets the default application for file-name extensions.
#include "core.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace quavix::defaults;
  // The program's own path is not used: the usage texts always name quavix-defaults.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  std::unique_ptr<Platform> platform = make_system_platform();
  int status = Tool(*platform, stdout).run(std::move(args));

  // Result lines that never reached their reader must not pass for a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (status == kExitOk) status = kExitFailed;
  }
  return status;
}
