#include "GPZUFunctions/viewshed/gridindex/HashedRowCollection.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using gridtest::MakePoint;
using P16 = ZuGP::DatumPoint<uint16_t>;
using T32 = ZuGP::TaggedDatumPoint<int32_t>;

struct Case {
  int rows, capacity, threads, perThread, batch;
};

// Thread t's point i: a row and column spread by a fixed mixing, the value
// naming the thread and the point.
int RowOf(int t, int i, int rows) { return static_cast<int>((static_cast<unsigned>(t) * 7919u + static_cast<unsigned>(i) * 104729u) % static_cast<unsigned>(rows)); }
int ColumnOf(int t, int i) { return (t * 3 + i * 5) % 11; }
float ValueOf(int t, int i) { return static_cast<float>(t * 100000 + i); }

// (column, value) of every point of each row: what went in, sorted.
using Rows = std::vector<std::vector<std::pair<int, float>>>;

template <class Point>
void CheckConcurrentLoad(const Case& c) {
  using Store = Zu::HashedRowCollection<typename Point::Index, Point>;
  Store store(static_cast<typename Point::Index>(c.rows), static_cast<uint32_t>(c.capacity), Point::kTagged);
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t)
    threads.emplace_back([&, t] {
      std::vector<Point> batch;
      for (int i = 0; i < c.perThread; ++i) {
        batch.push_back(MakePoint<Point>(ColumnOf(t, i), RowOf(t, i, c.rows), ValueOf(t, i)));
        if (static_cast<int>(batch.size()) == c.batch || i + 1 == c.perThread) {
          store.InsertBatch(batch.data(), batch.size());
          batch.clear();
        }
      }
    });
  for (auto& th : threads) th.join();
  store.FinishWriting();

  Rows want(static_cast<size_t>(c.rows));
  for (int t = 0; t < c.threads; ++t)
    for (int i = 0; i < c.perThread; ++i)
      want[static_cast<size_t>(RowOf(t, i, c.rows))].push_back({ColumnOf(t, i), ValueOf(t, i)});
  for (auto& r : want) std::sort(r.begin(), r.end());

  EXPECT_EQ(store.PointsInserted(), static_cast<uint32_t>(c.threads * c.perThread));
  // Many snapshots, laid end to end in the order of their entries.
  const auto& idx = store.SnapshotIndex();
  EXPECT_GT(idx.size(), static_cast<size_t>(c.threads * c.perThread / c.capacity / 2));
  for (size_t k = 1; k < idx.size(); ++k) EXPECT_LT(idx[k - 1].offset, idx[k].offset);
  ASSERT_FALSE(idx.empty());
  EXPECT_EQ(idx.back().offset, store.File().Size());

  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    Rows got(static_cast<size_t>(c.rows));
    auto cursor = backward ? store.ReverseBeginCursor() : store.BeginCursor();
    for (int n = 0; n < c.rows; ++n) {
      const int r = cursor->row();
      for (const Point& p : cursor->GetRowData()->points) {
        EXPECT_EQ(static_cast<int>(p.key.row), r);
        got[static_cast<size_t>(r)].push_back({static_cast<int>(p.key.column), p.datum.value});
      }
      std::sort(got[static_cast<size_t>(r)].begin(), got[static_cast<size_t>(r)].end());
      backward ? cursor->StepBackward() : cursor->StepForward();
    }
    EXPECT_EQ(got, want);
  }
}

// Stripes insert at once into a store far too small for them: the many
// snapshots they cause read back as exactly the points a serial count of
// them gives, row by row, walked either way.
TEST(ConcurrentInsert, SmallCapacityReadsBackEveryPoint) {
  const Case cases[] = {
      {16, 50, 8, 3000, 7},      // snapshots while batches are half in
      {5, 1, 4, 400, 1},         // a snapshot for nearly every point
      {64, 300, 12, 4000, 512},  // loader-sized batches
      {3, 40, 15, 2000, 33},     // every thread in the same few rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rows " << c.rows << " capacity " << c.capacity << " threads " << c.threads
                                      << " batch " << c.batch);
    CheckConcurrentLoad<P16>(c);
    CheckConcurrentLoad<T32>(c);
  }
}

// A snapshot the file cannot take, while threads insert: every thread
// returns, those that needed room report the write failure, and finishing
// reports it too.
TEST(ConcurrentInsert, FailedSnapshotWriteIsReportedToTheInserters) {
  using Store = Zu::HashedRowCollection<uint16_t, P16>;
  Store store(8, 64, false);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 16 * 1024;  // a few snapshots of 64 points fit, then none
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  constexpr int kThreads = 6;
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < 3000; i += 10) {
          std::vector<P16> batch;
          for (int k = i; k < i + 10; ++k) batch.push_back(MakePoint<P16>(ColumnOf(t, k), RowOf(t, k, 8), ValueOf(t, k)));
          store.InsertBatch(batch.data(), batch.size());
        }
      } catch (const std::runtime_error& e) {
        errors[static_cast<size_t>(t)] = e.what();
      }
    });
  for (auto& th : threads) th.join();
  std::string finish;
  try {
    store.FinishWriting();
  } catch (const std::runtime_error& e) {
    finish = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  const std::string want = "write failure: " + store.FilePath();
  EXPECT_EQ(finish, want);
  int failed = 0;
  for (const std::string& e : errors)
    if (!e.empty()) {
      EXPECT_EQ(e, want);
      ++failed;
    }
  EXPECT_GT(failed, 0);
  EXPECT_FALSE(store.Finished());
}

}  // namespace
