/*
 * Reports processor and memory figures in the Win32 structures, taken from Linux interfaces. The
 * memory path starts from /proc/meminfo, lowers total and available to the limits of the process's
 * cgroups and then to an optional configured limit, and Finish derives the remaining fields. The
 * limits act on one Figures value through Cap, which can lower the numbers but not raise them, so
 * their order does not matter. When meminfo gives no total, GlobalMemoryStatusEx falls back on
 * sysinfo and applies the configured limit alone. GetSystemInfo is independent of all this.
 */
#include "platform/win/sysinfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <limits>
#include <optional>
#include <sched.h>
#include <sstream>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr DWORDLONG kUnlimited = std::numeric_limits<DWORDLONG>::max();

// Processors in the calling thread's affinity mask; 0 when it cannot be read.
DWORD AffinityProcessors(DWORD_PTR* firstMask) {
  for (int n = 1024; n <= (1 << 16); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (!set) return 0;
    size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      // The count covers the whole set but the mask has room for the first 64: with processors 0
      // to 95 allowed, count is 96 while mask shows those numbered below 64.
      DWORD count = static_cast<DWORD>(CPU_COUNT_S(size, set));
      DWORD_PTR mask = 0;
      for (int cpu = 0; cpu < 64 && cpu < n; ++cpu) {
        if (CPU_ISSET_S(cpu, size, set)) mask |= DWORD_PTR{1} << cpu;
      }
      CPU_FREE(set);
      *firstMask = mask;
      return count;
    }
    CPU_FREE(set);
    if (errno != EINVAL) return 0;  // EINVAL: the kernel's mask is larger
  }
  return 0;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A whole non-negative decimal number at the start of the text (after
// blanks); nullopt for anything else, "max" among them.
std::optional<DWORDLONG> ParseCount(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  // The digit test also turns away a minus sign, which strtoull would accept and wrap to a huge
  // number.
  if (i == std::string::npos || text[i] < '0' || text[i] > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str() + i, &end, 10);
  if (errno == ERANGE) return kUnlimited;
  return static_cast<DWORDLONG>(v);
}

std::optional<DWORDLONG> ReadCount(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return std::nullopt;
  return ParseCount(*text);
}

// The value of "key value" in a file of such lines (memory.stat, meminfo).
std::optional<DWORDLONG> FindKey(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Matching from the start of the line keeps inactive_file from finding total_inactive_file,
    // and the separator test below rejects longer names that begin with the key. In "MemTotal:
    // 2048 kB" the text after the colon parses to 2048.
    if (line.compare(0, key.size(), key) != 0 || line.size() == key.size()) continue;
    char next = line[key.size()];
    if (next != ' ' && next != '\t' && next != ':') continue;
    return ParseCount(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

struct Figures {
  DWORDLONG total = kUnlimited;
  DWORDLONG avail = kUnlimited;
  void Cap(DWORDLONG limit, DWORDLONG used) {
    total = std::min(total, limit);
    // With a limit of 8 and 3 used, at most 5 are available; use above the limit gives 0, where
    // the unsigned subtraction would wrap.
    avail = std::min(avail, limit > used ? limit - used : 0);
  }
};

// Each level from dir up to base, the tightest winning.
template <class ReadLevel>
void WalkUp(const fs::path& base, const std::string& own, Figures* f, ReadLevel readLevel) {
  std::error_code ec;
  // The leading slash has to go, since joining an absolute path would replace base. For /a/b the
  // levels read are base/a/b, base/a and base, because a parent's limit binds its children too.
  fs::path dir = own == "/" || own.empty() ? base : base / fs::path(own).relative_path();
  if (!fs::is_directory(dir, ec)) dir = base;  // group path of another namespace
  if (!fs::is_directory(dir, ec)) return;
  for (;;) {
    readLevel(dir, f);
    if (dir == base || !dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
}

// Memory in use by a group, without the file cache it can drop.
DWORDLONG UsedWithoutCache(DWORDLONG usage, const fs::path& dir, const char* inactiveKey) {
  DWORDLONG inactive = 0;
  if (auto stat = ReadFile((dir / "memory.stat").string())) inactive = FindKey(*stat, inactiveKey).value_or(0);
  // The two files are read at different moments, so inactive can exceed usage.
  return usage > inactive ? usage - inactive : 0;
}

void ReadCgroupV2(const fs::path& dir, Figures* f) {
  auto limit = ReadCount((dir / "memory.max").string());  // "max": none
  auto usage = ReadCount((dir / "memory.current").string());
  // A level without a numeric limit leaves f as it was, and the walk goes on to its parent.
  if (!limit || !usage) return;
  f->Cap(*limit, UsedWithoutCache(*usage, dir, "inactive_file"));
}

void ReadCgroupV1(const fs::path& dir, Figures* f) {
  auto limit = ReadCount((dir / "memory.limit_in_bytes").string());
  auto usage = ReadCount((dir / "memory.usage_in_bytes").string());
  // An unset limit reads as the largest page-aligned 63-bit number.
  if (!limit || !usage || *limit >= (DWORDLONG{1} << 60)) return;
  f->Cap(*limit, UsedWithoutCache(*usage, dir, "total_inactive_file"));
}

void ReadCgroups(const quor::MemorySources& src, Figures* f) {
  auto self = ReadFile(src.procRoot + "/self/cgroup");
  if (!self) return;
  const fs::path root(src.cgroupRoot);
  std::istringstream lines(*self);
  std::string line;
  while (std::getline(lines, line)) {
    // id:controllers:path
    size_t c1 = line.find(':');
    // Without a first colon, c1 + 1 would wrap to 0 and search from the start. For
    // 5:cpu,memory:/app the parts are "5", "cpu,memory" and "/app".
    size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    std::string id = line.substr(0, c1);
    std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
    std::string path = line.substr(c2 + 1);
    if (id == "0" && controllers.empty()) {
      std::error_code ec;
      // Version 2 may be mounted at the root or, beside version 1, under unified; the file
      // cgroup.controllers tells its mounts apart.
      for (const fs::path& base : {root, root / "unified"}) {
        if (fs::exists(base / "cgroup.controllers", ec)) WalkUp(base, path, f, ReadCgroupV2);
      }
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ',')) {
      if (name == "memory") WalkUp(root / "memory", path, f, ReadCgroupV1);
    }
  }
}

// A positive whole number of MiB, in bytes; nullopt for anything else.
std::optional<DWORDLONG> ParseLimitMb(const std::string& text) {
  // ParseCount stops at the first non-digit, so without this test 512MB would pass as 512.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  auto mb = ParseCount(text);
  if (!mb || *mb == 0) return std::nullopt;
  // 2^44 MiB are 2^64 bytes, one more than fits, and the shift would lose the top bits. Smaller
  // values are exact: 512 becomes 536870912.
  if (*mb >= (DWORDLONG{1} << 44)) return kUnlimited;
  return *mb << 20;
}

void Finish(const Figures& f, DWORDLONG swapTotal, DWORDLONG swapFree, MEMORYSTATUSEX* s) {
  const DWORDLONG total = f.total;
  const DWORDLONG avail = std::min(f.avail, total);
  s->ullTotalPhys = total;
  s->ullAvailPhys = avail;
  // A total of 16 GiB with 4 GiB available gives 75; fractions are cut off.
  s->dwMemoryLoad =
      total == 0 ? 0 : static_cast<DWORD>(static_cast<long double>(total - avail) * 100.0L / total);
  s->ullTotalPageFile = total + swapTotal;
  s->ullAvailPageFile = avail + swapFree;
  s->ullTotalVirtual = total;
  s->ullAvailVirtual = avail;
  s->ullAvailExtendedVirtual = 0;
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
#if defined(__x86_64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = 8664;
#elif defined(__aarch64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  info->dwProcessorType = 586;
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwAllocationGranularity = info->dwPageSize;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(info->dwPageSize));
  // With 4096-byte pages and 64-bit pointers this is 0x7FFFFFFFEFFF, the last byte below the top
  // page.
  info->lpMaximumApplicationAddress =
      reinterpret_cast<LPVOID>((uintptr_t{1} << (sizeof(void*) == 8 ? 47 : 31)) - info->dwPageSize - 1);

  DWORD_PTR mask = 0;
  DWORD count = AffinityProcessors(&mask);
  if (count == 0) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<DWORD>(online) : 1;
    // Eight processors give 0xFF. From 64 on the mask is all ones, since shifting a 64-bit value
    // by 64 is undefined.
    mask = count >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << count) - 1;
  }
  info->dwNumberOfProcessors = count;
  info->dwActiveProcessorMask = mask;
}

namespace quor {

bool ReadMemoryStatus(const MemorySources& src, MEMORYSTATUSEX* status) {
  auto meminfo = ReadFile(src.procRoot + "/meminfo");
  // status is untouched when this function returns false, so the caller can still fill it from
  // another source.
  if (!meminfo) return false;
  auto total = FindKey(*meminfo, "MemTotal");
  if (!total) return false;
  auto avail = FindKey(*meminfo, "MemAvailable");
  if (!avail) avail = FindKey(*meminfo, "MemFree");  // kernels before 3.14
  Figures f;
  f.total = *total * 1024;
  f.avail = avail.value_or(0) * 1024;
  ReadCgroups(src, &f);
  // How much of this limit is in use is not known, so 0 is passed: with 8 GiB available and a
  // limit of 2048, total and available both become 2 GiB.
  if (auto limit = ParseLimitMb(src.limitMb)) f.Cap(*limit, 0);
  Finish(f, FindKey(*meminfo, "SwapTotal").value_or(0) * 1024, FindKey(*meminfo, "SwapFree").value_or(0) * 1024,
         status);
  return true;
}

std::optional<DWORDLONG> MemoryLimitBytes(const std::string& text) { return ParseLimitMb(text); }

}  // namespace quor

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer) {
  if (!buffer || buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  quor::MemorySources src;
  if (const char* limit = std::getenv("GPZU_MEMORY_LIMIT_MB")) src.limitMb = limit;
  if (quor::ReadMemoryStatus(src, buffer)) return TRUE;

  // No /proc: the kernel's own figures, without the cgroup.
  struct sysinfo si {};
  if (sysinfo(&si) != 0) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  // A mem_unit of 0 is taken to mean that the figures are in bytes already.
  const DWORDLONG unit = si.mem_unit ? si.mem_unit : 1;
  Figures f;
  f.total = DWORDLONG{si.totalram} * unit;
  f.avail = (DWORDLONG{si.freeram} + si.bufferram) * unit;
  if (auto limit = ParseLimitMb(src.limitMb)) f.Cap(*limit, 0);
  Finish(f, DWORDLONG{si.totalswap} * unit, DWORDLONG{si.freeswap} * unit, buffer);
  return TRUE;
}
