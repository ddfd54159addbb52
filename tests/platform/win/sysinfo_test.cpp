/*
 * Checks the processor and memory figures reported by GetSystemInfo and GlobalMemoryStatusEx. The
 * first tests run against the live machine, so they compare with what the system itself reports,
 * or check relations that hold on any host. The MemoryTree tests instead write small proc and
 * cgroup files into a scratch folder and hand its roots to ReadMemoryStatus, which makes exact
 * figures possible. SetUp lays down the basic meminfo, and a test then adds or replaces files
 * before each read.
 */
#include "platform/win/sysinfo.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
// A 64-bit constant, so products such as 8192 * MiB are computed without a 32-bit overflow.
constexpr DWORDLONG MiB = DWORDLONG{1} << 20;

TEST(SysInfo, ProcessorsFollowTheThreadsAffinity) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // The expected count is the set of processors this thread may run on, which can be smaller than
  // the number in the machine.
  EXPECT_EQ(si.dwNumberOfProcessors, DWORD(CPU_COUNT(&set)));
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
  int highestCpu = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) highestCpu = cpu;
  }
  // The mask has one bit for each of processors 0 to 63. With a higher processor in the set it
  // cannot show them all, so its bit count is compared only when everything fits.
  if (highestCpu < 64) {
    EXPECT_EQ(std::popcount(static_cast<uint64_t>(si.dwActiveProcessorMask)), int(si.dwNumberOfProcessors));
  }
  EXPECT_EQ(si.dwPageSize, DWORD(sysconf(_SC_PAGESIZE)));

  // A thread pinned to one processor sees one.
  int firstCpu = 0;
  while (!CPU_ISSET(firstCpu, &set)) ++firstCpu;
  // Stays 0 if the thread fails to set its affinity and returns early, so the check after the join
  // then fails.
  DWORD pinned = 0;
  DWORD_PTR pinnedMask = 0;
  // Done in a thread of its own so that the pinning ends with it and does not narrow the affinity
  // of the thread that runs the other tests.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(firstCpu, &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) return;
    SYSTEM_INFO mine;
    GetSystemInfo(&mine);
    pinned = mine.dwNumberOfProcessors;
    pinnedMask = mine.dwActiveProcessorMask;
  }).join();
  EXPECT_EQ(pinned, 1u);
  // The mask keeps the processor's real number rather than counting from 0: pinned to processor 2
  // it is 4.
  if (firstCpu < 64) {
    EXPECT_EQ(pinnedMask, DWORD_PTR{1} << firstCpu);
  }
}

TEST(SysInfo, GlobalMemoryStatusExChecksTheLength) {
  MEMORYSTATUSEX status{};
  // The caller states the structure's size in dwLength before the call. A wrong size is refused,
  // and the zeroed total shows that it was not filled in.
  status.dwLength = 32;
  SetLastError(0);
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(status.ullTotalPhys, 0u);

  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
  // Free memory changes while the test runs, so only relations are checked, within the figures of
  // one call.
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  // The virtual figures carry the physical budget.
  EXPECT_EQ(status.ullAvailVirtual, status.ullAvailPhys);
  EXPECT_EQ(status.ullTotalVirtual, status.ullTotalPhys);
  EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);
  EXPECT_EQ(status.ullAvailExtendedVirtual, 0u);
}

TEST(SysInfo, EnvironmentLimitLowersTheLiveFigures) {
  const char* old = std::getenv("GPZU_MEMORY_LIMIT_MB");
  // Copied before setenv, which may invalidate the pointer from getenv. Whether the variable
  // existed is kept apart from its text, so that an unset variable ends up unset again and not
  // empty.
  const std::string saved = old ? old : "";
  setenv("GPZU_MEMORY_LIMIT_MB", "48", 1);
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  if (old) {
    setenv("GPZU_MEMORY_LIMIT_MB", saved.c_str(), 1);
  } else {
    unsetenv("GPZU_MEMORY_LIMIT_MB");
  }
  // The total equals the limit exactly, 48 * 1048576 bytes, which presumes a host that offers at
  // least that much. The available figure can only be bounded.
  EXPECT_EQ(status.ullTotalPhys, 48 * MiB);
  EXPECT_LE(status.ullAvailVirtual, 48 * MiB);
}

// A fake /proc and /sys/fs/cgroup in a temporary folder.
class MemoryTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    root_ = scratch_.path();
    src_.procRoot = (root_ / "proc").string();
    src_.cgroupRoot = (root_ / "cgroup").string();
    fs::create_directories(root_ / "proc" / "self");
    fs::create_directories(root_ / "cgroup");
    // In MiB this is 8192 total, 4096 available, 1024 swap and 512 free swap. MemFree is far below
    // MemAvailable, so a reader that used the wrong line would give a visibly different figure.
    Meminfo("MemTotal:       8388608 kB\nMemFree:   1000 kB\nMemAvailable:   4194304 kB\n"
            "SwapTotal: 1048576 kB\nSwapFree: 524288 kB\n");
  }

  // Creates missing folders and replaces an existing file, so a test can change one level and read
  // again. The stream is a temporary: it is closed at the end of the statement, before any read.
  void Write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  void Meminfo(const std::string& text) { Write("proc/meminfo", text); }
  void SelfCgroup(const std::string& text) { Write("proc/self/cgroup", text); }
  // Writes one version 2 group level; dir starts with a slash, and max is a byte count or the word
  // "max" for no limit. The inactive_file line sits between two others, so it has to be found by
  // its key.
  void V2Level(const std::string& dir, const std::string& max, DWORDLONG current, DWORDLONG inactive) {
    Write("cgroup" + dir + "/memory.max", max + "\n");
    Write("cgroup" + dir + "/memory.current", std::to_string(current) + "\n");
    Write("cgroup" + dir + "/memory.stat", "anon 1\ninactive_file " + std::to_string(inactive) + "\nactive_file 9\n");
  }

  // Uses EXPECT because an ASSERT cannot return from a function with a result. After a failed read
  // the test goes on with this structure.
  MEMORYSTATUSEX Read() {
    MEMORYSTATUSEX s{};
    EXPECT_TRUE(quor::ReadMemoryStatus(src_, &s));
    return s;
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-meminfo"};
  fs::path root_;
  quor::MemorySources src_;
};

TEST_F(MemoryTree, MeminfoAloneWithoutAGroup) {
  MEMORYSTATUSEX s = Read();
  EXPECT_EQ(s.ullTotalPhys, 8192 * MiB);
  EXPECT_EQ(s.ullAvailPhys, 4096 * MiB);
  // 4096 of 8192 MiB are in use.
  EXPECT_EQ(s.dwMemoryLoad, 50u);
  // The page file figures are memory plus swap, both for the total and for what is available.
  EXPECT_EQ(s.ullTotalPageFile, (8192 + 1024) * MiB);
  EXPECT_EQ(s.ullAvailPageFile, (4096 + 512) * MiB);
  EXPECT_EQ(s.ullAvailVirtual, s.ullAvailPhys);
}

TEST_F(MemoryTree, CgroupV2TightestLevelWins) {
  // This file is found in a version 2 hierarchy; the version 1 test below writes none.
  Write("cgroup/cgroup.controllers", "cpu memory\n");
  SelfCgroup("0::/outer/inner\n");
  // inner: 1 GiB limit, 300 MiB used of which 100 MiB droppable cache.
  V2Level("/outer/inner", std::to_string(1024 * MiB), 300 * MiB, 100 * MiB);
  V2Level("/outer", "max", 300 * MiB, 0);
  MEMORYSTATUSEX s = Read();
  EXPECT_EQ(s.ullTotalPhys, 1024 * MiB);
  // Droppable cache does not count as used: 1024 - (300 - 100) = 824, which is below the machine's
  // 4096.
  EXPECT_EQ(s.ullAvailPhys, 824 * MiB);

  // A tighter parent limits the child.
  V2Level("/outer", std::to_string(512 * MiB), 100 * MiB, 0);
  s = Read();
  EXPECT_EQ(s.ullTotalPhys, 512 * MiB);
  // 512 - 100 = 412 at the parent is less than the child's 824, so the parent decides both
  // figures.
  EXPECT_EQ(s.ullAvailPhys, 412 * MiB);

  // A group over its limit has nothing left.
  V2Level("/outer/inner", std::to_string(200 * MiB), 300 * MiB, 0);
  // 300 MiB used against a limit of 200 must stop at 0; an unsigned subtraction would wrap to a
  // huge value instead.
  EXPECT_EQ(Read().ullAvailPhys, 0u);
}

TEST_F(MemoryTree, CgroupV1AndUnsetLimits) {
  // The memory controller shares its line with cpu, and the devices line and the 0:: line have to
  // be passed over to find it.
  SelfCgroup("5:devices:/\n4:cpu,memory:/job\n0::/\n");
  Write("cgroup/memory/job/memory.limit_in_bytes", std::to_string(2048 * MiB));
  Write("cgroup/memory/job/memory.usage_in_bytes", std::to_string(1536 * MiB));
  // The cache figure comes from total_inactive_file, not from the shorter key before it: 2048 -
  // (1536 - 512) = 1024. The text has no final newline, so the last line must be read without one.
  Write("cgroup/memory/job/memory.stat", "inactive_file 7\ntotal_inactive_file " + std::to_string(512 * MiB));
  Write("cgroup/memory/memory.limit_in_bytes", "9223372036854771712");  // unset
  Write("cgroup/memory/memory.usage_in_bytes", std::to_string(6000 * MiB));
  MEMORYSTATUSEX s = Read();
  EXPECT_EQ(s.ullTotalPhys, 2048 * MiB);
  EXPECT_EQ(s.ullAvailPhys, 1024 * MiB);

  // The group's own path may not exist in this mount namespace: the
  // mount's root stands for it.
  SelfCgroup("4:memory:/elsewhere\n");
  // The root now has a limit below the machine's 8192 MiB. The job group's files are still there,
  // but the process is no longer listed in that group.
  Write("cgroup/memory/memory.limit_in_bytes", std::to_string(3072 * MiB));
  s = Read();
  EXPECT_EQ(s.ullTotalPhys, 3072 * MiB);
  EXPECT_EQ(s.ullAvailPhys, 0u);  // 6000 MiB used of 3072
}

TEST_F(MemoryTree, LimitSettingAndOddInput) {
  struct Case {
    const char* limit;
    DWORDLONG total, avail;
  };
  // "100" lowers both figures. "6000" lowers the total only, since the 4096 available are already
  // below it. Zero, a negative number, text and a number with a suffix all leave the machine's
  // figures as they are.
  const Case cases[] = {
      {"100", 100 * MiB, 100 * MiB}, {"6000", 6000 * MiB, 4096 * MiB}, {"0", 8192 * MiB, 4096 * MiB},
      {"-5", 8192 * MiB, 4096 * MiB}, {"abc", 8192 * MiB, 4096 * MiB}, {"12MB", 8192 * MiB, 4096 * MiB},
  };
  for (const Case& c : cases) {
    src_.limitMb = c.limit;
    MEMORYSTATUSEX s = Read();
    EXPECT_EQ(s.ullTotalPhys, c.total) << c.limit;
    EXPECT_EQ(s.ullAvailPhys, c.avail) << c.limit;
  }

  src_.limitMb.clear();
  Meminfo("MemTotal: 1024 kB\nMemFree: 256 kB\n");  // an old kernel: no MemAvailable
  // MemFree stands in for the absent MemAvailable: 256 kB is 262144 bytes.
  EXPECT_EQ(Read().ullAvailPhys, 256u * 1024);

  fs::remove(root_ / "proc" / "meminfo");
  MEMORYSTATUSEX s{};
  // Called directly because Read() expects success; without meminfo the whole read has to report
  // failure.
  EXPECT_FALSE(quor::ReadMemoryStatus(src_, &s));
}

}  // namespace
