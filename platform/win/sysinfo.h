#pragma once
// System information and memory status under their Win32 names.
//
// The processor count is the number of processors this thread may run on
// (its affinity mask), not the number the machine has: a process pinned to
// 4 of 64 processors sizes its work for 4.
//
// Memory: the module sizes what it keeps in memory from the available
// virtual address space. Here that space is in the order of 2^47 bytes and
// says nothing about what can be used, so both the physical and the
// virtual figures report the same budget: the smaller of what the memory
// cgroup still allows (v2 memory.max - memory.current, v1 limit_in_bytes -
// usage_in_bytes, reclaimable file cache counted as free, the tightest
// level from the process's own group up to the root) and MemAvailable of
// /proc/meminfo. The environment variable GPZU_MEMORY_LIMIT_MB (a positive
// whole number of MiB) lowers the total and the available figures further,
// so tests can reach the paths for little memory.
#include "platform/win/types.h"

#include <optional>
#include <string>

using DWORDLONG = uint64_t;

struct SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

// dwNumberOfProcessors: processors in the calling thread's affinity mask
// (at least 1); dwActiveProcessorMask: the first 64 of them as bits.
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);

// The extended record: 64 bytes, figures in bytes.
struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;  // percent of the total in use, 0..100
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;  // total plus swap
  DWORDLONG ullAvailPageFile;  // available plus free swap
  DWORDLONG ullTotalVirtual;   // = ullTotalPhys (see above)
  DWORDLONG ullAvailVirtual;   // = ullAvailPhys (see above)
  DWORDLONG ullAvailExtendedVirtual;  // always 0
};
static_assert(sizeof(MEMORYSTATUSEX) == 64);
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;

// The caller sets dwLength to sizeof(MEMORYSTATUSEX); otherwise FALSE with
// ERROR_INVALID_PARAMETER and the record untouched.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);

namespace quor {

// Where the memory figures are read from; the defaults are the live system.
struct MemorySources {
  std::string procRoot = "/proc";          // meminfo and self/cgroup below it
  std::string cgroupRoot = "/sys/fs/cgroup";
  std::string limitMb;                     // GPZU_MEMORY_LIMIT_MB's text; empty: none
};

// Fills every figure of the record but dwLength; false when not even the
// machine's total could be read.
bool ReadMemoryStatus(const MemorySources& sources, MEMORYSTATUSEX* status);

// GPZU_MEMORY_LIMIT_MB's text as the limit in bytes; nullopt when it is no
// positive whole number of MiB (such a value lowers nothing).
std::optional<DWORDLONG> MemoryLimitBytes(const std::string& text);

}  // namespace quor
