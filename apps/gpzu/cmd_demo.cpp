#include "apps/gpzu/commands.h"

#include <cstdio>

namespace gpzu {

int CmdDemo(const Args&) {
  std::printf("gpzu demo: nothing to run yet\n");
  return kExitOk;
}

}  // namespace gpzu
