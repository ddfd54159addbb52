#include "apps/gpzu/commands.h"

#include <cstdio>

namespace gpzu {

int CmdList(const Args&) {
  std::fprintf(stderr, "gpzu list: not available yet\n");
  return kExitUsage;
}

}  // namespace gpzu
