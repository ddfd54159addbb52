#include "apps/gpzu/commands.h"

namespace gpzu {

int CmdRegister(const Args&) { return kExitUsage; }
int CmdUnregister(const Args&) { return kExitUsage; }

}  // namespace gpzu
