#pragma once
// The memory query the module budgets with. Callers read ullAvailVirtual,
// which here is the physical memory the process can still use (see
// platform/win/sysinfo.h), and divide it by the size of what they keep.
#include "platform/win/sysinfo.h"

// Clears the record, sets its length to 64 and fills it. Returns non-zero
// when the query succeeded; 0 leaves the record cleared but for its length.
// A null record returns 0.
BOOL GetMemoryStatus(MEMORYSTATUSEX* status);
