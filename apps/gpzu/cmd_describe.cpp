#include "apps/gpzu/commands.h"

#include <cstdio>

namespace gpzu {

int CmdDescribe(const Args&) {
  std::fprintf(stderr, "gpzu describe: not available yet\n");
  return kExitUsage;
}

}  // namespace gpzu
