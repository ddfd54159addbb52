#include "apps/gpzu/commands.h"

#include <cstdio>

namespace gpzu {

int CmdRun(const Args&) {
  std::fprintf(stderr, "gpzu run: not available yet\n");
  return kExitUsage;
}

}  // namespace gpzu
