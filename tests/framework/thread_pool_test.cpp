#include "GPZUFunctions/framework/TaskGroup.h"
#include "GPZUFunctions/framework/ThreadPool.h"

#include "platform/win/sysinfo.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxTasks = 512;

// What the test tasks report back.
struct Probe {
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::array<std::atomic<int>, kMaxTasks> runs{};
};

struct ProbeRecord {
  Probe* probe = nullptr;
  int task = 0;
  int32_t result = 0;
  int sleepMicros = 0;
  // Wait until the batch counts as failed before returning: orders two
  // failures of one batch.
  bool afterFailure = false;
  // Held until the test opens it: orders a task after later posts without
  // guessing how long a loaded machine takes.
  const std::atomic<bool>* gate = nullptr;

  int32_t Run(CancelCellPointer* cancel) {
    const int now = probe->running.fetch_add(1) + 1;
    int seen = probe->maxRunning.load();
    while (now > seen && !probe->maxRunning.compare_exchange_weak(seen, now)) {
    }
    while (gate && !gate->load()) std::this_thread::yield();
    if (sleepMicros > 0) std::this_thread::sleep_for(std::chrono::microseconds(sleepMicros));
    while (afterFailure && cancel->load()->load() == 0) std::this_thread::yield();
    probe->runs[task].fetch_add(1);
    probe->running.fetch_sub(1);
    return result;
  }
};

using ProbeGroup = TaskGroup<ProbeRecord>;

int32_t PostTask(ProbeGroup& g, Probe& p, int task, int32_t result = 0, int sleepMicros = 0,
                 bool afterFailure = false, const std::atomic<bool>* gate = nullptr) {
  return g.Post([&](ProbeRecord& r) noexcept {
    r.probe = &p;
    r.task = task;
    r.result = result;
    r.sleepMicros = sleepMicros;
    r.afterFailure = afterFailure;
    r.gate = gate;
  });
}

// Every unit of the idle semaphore is back once all workers are idle: take
// them all (each within ten seconds, for a loaded machine), find no further
// one, give them back.
int CountIdleUnits(ThreadPool& pool) {
  HANDLE idle = pool.IdleSemaphore();
  int units = 0;
  while (units < pool.StartedCount() && WaitForSingleObject(idle, 10000) == WAIT_OBJECT_0) ++units;
  if (WaitForSingleObject(idle, 20) == WAIT_OBJECT_0) ++units;
  if (units > 0) ReleaseSemaphore(idle, units, nullptr);
  return units;
}

TEST(ThreadPoolSizing, RuleTable) {
  struct Case {
    uint32_t processors;
    std::optional<int32_t> limit;
    uint32_t expected;
  };
  const Case cases[] = {
      {8, std::nullopt, 8},  {24, std::nullopt, 16}, {1, std::nullopt, 1}, {0, std::nullopt, 1},
      {8, 0, 1},             {8, 1, 1},              {8, 4, 4},            {64, 100, 32},
      {8, -1, 8},            {64, -5, 32},           {40, 40, 32},         {32, 32, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadPool::SizeFor(c.processors, c.limit), c.expected)
        << c.processors << " processors, limit " << (c.limit ? std::to_string(*c.limit) : "unset");
  }
}

TEST(ThreadPoolSizing, LimitText) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {
      {"12", 12},         {"  7 threads", 7},          {"abc", 0},           {"", 0},
      {"-3", -3},         {"+5", 5},                   {"0", 0},             {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN}, {nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadPool::ParseThreadLimit(c.text), c.expected) << (c.text ? c.text : "(null)");
  }
  // A text without digits, like 0 and 1, gives one worker.
  EXPECT_EQ(ThreadPool::SizeFor(8, ThreadPool::ParseThreadLimit("many")), 1u);
}

TEST(TaskGroup, MoreTasksThanWorkersRunEachOnceAcrossBatches) {
  ThreadPool pool(3);
  ProbeGroup g(pool);
  ASSERT_EQ(g.ThreadCount(), 3);
  Probe p;
  constexpr int kBatches = 20, kPerBatch = 25;
  for (int batch = 0; batch < kBatches; ++batch) {
    for (int t = 0; t < kPerBatch; ++t) {
      ASSERT_EQ(PostTask(g, p, batch * kPerBatch + t, 0, t % 5 == 0 ? 200 : 0), 0);
    }
    ASSERT_EQ(g.Wait(), 0);
    // The wait returns only after every task of the batch has ended.
    for (int t = 0; t < kPerBatch; ++t) ASSERT_EQ(p.runs[batch * kPerBatch + t].load(), 1);
  }
  EXPECT_LE(p.maxRunning.load(), 3);
  EXPECT_EQ(g.Header().pending.load(), 1);
  EXPECT_EQ(CountIdleUnits(pool), 3);
}

TEST(TaskGroup, FirstErrorWinsAndLaterPostsAreRefused) {
  ThreadPool pool(2);
  ProbeGroup g(pool);
  Probe p;
  // Task 0 fails once task 1 is posted; task 1 fails only after task 0's
  // failure is recorded.
  std::atomic<bool> posted{false};
  ASSERT_EQ(PostTask(g, p, 0, 5, 0, false, &posted), 0);
  const int32_t second = PostTask(g, p, 1, 7, 0, true);
  posted = true;
  ASSERT_EQ(second, 0);
  // Once the failure is seen every post of the batch is refused with it,
  // more of them than there are workers.
  while (g.Header().firstError.load() == 0) std::this_thread::yield();
  for (int t = 2; t < 12; ++t) EXPECT_EQ(PostTask(g, p, t), 5);
  EXPECT_EQ(g.Wait(), 5);
  EXPECT_EQ(p.runs[0].load(), 1);
  EXPECT_EQ(p.runs[1].load(), 1);
  for (int t = 2; t < 12; ++t) EXPECT_EQ(p.runs[t].load(), 0) << t;
  // The refused posts gave their units back.
  EXPECT_EQ(CountIdleUnits(pool), 2);

  // The next batch starts clean.
  EXPECT_EQ(g.Header().firstError.load(), 0);
  EXPECT_EQ(g.Header().ownCancelCell.load(), 0);
  EXPECT_EQ(g.Header().cancelCell.load(), &g.Header().ownCancelCell);
  for (int t = 20; t < 30; ++t) ASSERT_EQ(PostTask(g, p, t), 0);
  EXPECT_EQ(g.Wait(), 0);
  for (int t = 20; t < 30; ++t) EXPECT_EQ(p.runs[t].load(), 1);
}

TEST(TaskGroup, WaitWithoutTasksOrAfterAllEndedDoesNotBlock) {
  ThreadPool pool(2);
  ProbeGroup g(pool);
  EXPECT_EQ(g.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(g.Header().doneEvent, 0), WAIT_TIMEOUT);

  Probe p;
  for (int t = 0; t < 4; ++t) ASSERT_EQ(PostTask(g, p, t), 0);
  while (g.Header().pending.load() != 1) std::this_thread::yield();
  // Every task ended while the owner held its share: the count never
  // reached 0, so the event stays down and the wait passes straight on.
  EXPECT_EQ(WaitForSingleObject(g.Header().doneEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(g.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(g.Header().doneEvent, 0), WAIT_TIMEOUT);
}

TEST(TaskGroup, GroupsOnOnePoolKeepTheirOwnResults) {
  ThreadPool pool(4);
  Probe failing, clean;
  std::atomic<int32_t> failingResult{0}, cleanResult{0};
  std::thread a([&] {
    ProbeGroup g(pool);
    for (int t = 0; t < 200; ++t) PostTask(g, failing, t, t == 50 ? 9 : 0);
    failingResult = g.Wait();
  });
  std::thread b([&] {
    ProbeGroup g(pool);
    for (int t = 0; t < 200; ++t) PostTask(g, clean, t, 0);
    cleanResult = g.Wait();
  });
  a.join();
  b.join();
  EXPECT_EQ(failingResult.load(), 9);
  EXPECT_EQ(cleanResult.load(), 0);
  for (int t = 0; t < 200; ++t) EXPECT_EQ(clean.runs[t].load(), 1) << t;
  EXPECT_LE(clean.maxRunning.load(), 4);
  EXPECT_EQ(CountIdleUnits(pool), 4);
}

TEST(TaskGroup, DestroyedWithTasksOutWaitsForThem) {
  ThreadPool pool(2);
  Probe p;
  {
    ProbeGroup g(pool);
    ASSERT_EQ(PostTask(g, p, 0, 0, 20000), 0);
    ASSERT_EQ(PostTask(g, p, 1, 0, 20000), 0);
  }
  EXPECT_EQ(p.runs[0].load(), 1);
  EXPECT_EQ(p.runs[1].load(), 1);
}

bool NeverStarts(ThreadPool&, ThreadPool::WorkerSlot&) { return false; }

bool StartsTwo(ThreadPool& pool, ThreadPool::WorkerSlot& slot) {
  return slot.index < 2 && ThreadPool::StartWorkerThread(pool, slot);
}

std::atomic<int> g_failedStarts{0};
bool FailsFirstStart(ThreadPool& pool, ThreadPool::WorkerSlot& slot) {
  if (g_failedStarts.fetch_add(1) == 0) return false;
  return ThreadPool::StartWorkerThread(pool, slot);
}

TEST(ThreadPoolStart, NoWorkerMeansNoStartAndRefusedPosts) {
  ThreadPool pool(4, &NeverStarts);
  EXPECT_EQ(pool.Init(), 0);
  EXPECT_FALSE(pool.Running());
  EXPECT_EQ(pool.IdleSemaphore(), nullptr);

  ProbeGroup g(pool);
  Probe p;
  // Refused at once (not a wait for a worker that never comes), and the
  // wait reports it, so a caller that ignores post results still learns.
  EXPECT_EQ(PostTask(g, p, 0), kTaskGroupNoWorkers);
  EXPECT_EQ(PostTask(g, p, 1), kTaskGroupNoWorkers);
  EXPECT_EQ(g.Wait(), kTaskGroupNoWorkers);
  EXPECT_EQ(g.Wait(), 0);
  EXPECT_EQ(p.runs[0].load() + p.runs[1].load(), 0);
}

TEST(ThreadPoolStart, PartialStartRunsWithTheWorkersItGot) {
  ThreadPool pool(6, &StartsTwo);
  ProbeGroup g(pool);
  EXPECT_EQ(g.ThreadCount(), 2);
  Probe p;
  for (int t = 0; t < 30; ++t) ASSERT_EQ(PostTask(g, p, t), 0);
  EXPECT_EQ(g.Wait(), 0);
  for (int t = 0; t < 30; ++t) EXPECT_EQ(p.runs[t].load(), 1);
  EXPECT_LE(p.maxRunning.load(), 2);
}

TEST(ThreadPoolStart, FailedStartIsTriedAgain) {
  g_failedStarts = 0;
  ThreadPool pool(3, &FailsFirstStart);
  EXPECT_EQ(pool.Init(), 0);
  EXPECT_EQ(pool.Init(), 3);
  EXPECT_EQ(pool.Init(), 3);
  EXPECT_TRUE(pool.Running());
}

TEST(ThreadPoolStop, JoinsWorkersAfterTheirTasks) {
  ThreadPool pool(2);
  ProbeGroup g(pool);
  Probe p;
  // Longer than a worker would once have been given before it was killed.
  ASSERT_EQ(PostTask(g, p, 0, 0, 1200 * 1000), 0);
  while (p.running.load() == 0) std::this_thread::yield();
  pool.Stop();
  EXPECT_EQ(p.runs[0].load(), 1);
  EXPECT_FALSE(pool.Running());
  EXPECT_EQ(pool.StartedCount(), 0);
  EXPECT_EQ(g.Wait(), 0);
  pool.Stop();  // a second stop does nothing
}

TEST(ProcessPool, StartsOnceWithItsFixedSize) {
  const int32_t n = static_thread_pool::Init();
  ASSERT_GE(n, 1);
  EXPECT_EQ(static_cast<uint32_t>(n), static_thread_pool::ThreadCount());
  EXPECT_EQ(static_thread_pool::Init(), n);
  // Too late to change the size.
  static_thread_pool::SetThreadLimit(n == 1 ? 2 : 1);
  EXPECT_EQ(static_thread_pool::ThreadCount(), static_cast<uint32_t>(n));
  TaskGroup<ProbeRecord> g;
  EXPECT_EQ(g.ThreadCount(), n);
  Probe p;
  for (int t = 0; t < 100; ++t) ASSERT_EQ(PostTask(g, p, t), 0);
  EXPECT_EQ(g.Wait(), 0);
  for (int t = 0; t < 100; ++t) EXPECT_EQ(p.runs[t].load(), 1);
}

// The process pool starts once per process, so its sizing from the
// environment runs in a fresh process of its own.
class ProcessPoolSize : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  static int32_t Processors() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return static_cast<int32_t>(si.dwNumberOfProcessors);
  }
};

// Exit code 0 when the pool started with `expected` workers; exit() runs
// the pool's stop, which joins them.
[[noreturn]] void ExitWithPoolCheck(int32_t expected) {
  const bool ok = static_thread_pool::Init() == expected && static_thread_pool::ThreadCount() == uint32_t(expected);
  std::exit(ok ? 0 : 1);
}

TEST_F(ProcessPoolSize, FromTheVariableSetBeforeTheStart) {
  const int32_t expected = std::min(Processors(), 3);
  EXPECT_EXIT(
      {
        setenv("GPZU_MAX_THREADS", "3", 1);
        ExitWithPoolCheck(expected);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessPoolSize, SetterTakesThePlaceOfTheVariable) {
  const int32_t expected = std::min(Processors(), 2);
  EXPECT_EXIT(
      {
        setenv("GPZU_MAX_THREADS", "5", 1);
        static_thread_pool::SetThreadLimit(2);
        ExitWithPoolCheck(expected);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessPoolSize, UnsetVariableCapsAtSixteen) {
  const int32_t expected = std::min(Processors(), 16);
  EXPECT_EXIT(
      {
        unsetenv("GPZU_MAX_THREADS");
        ExitWithPoolCheck(expected);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
