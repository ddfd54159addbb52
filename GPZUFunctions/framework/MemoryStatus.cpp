/*
 * Queries system memory through a cleared record whose length Windows needs beforehand.
 */
#include "GPZUFunctions/framework/MemoryStatus.h"

#include <cstring>

BOOL GetMemoryStatus(MEMORYSTATUSEX* status) {
  if (!status) return 0;
  std::memset(status, 0, sizeof *status);
  status->dwLength = sizeof *status;
  return GlobalMemoryStatusEx(status);
}
