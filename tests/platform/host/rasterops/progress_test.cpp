// The raster engine's progress and cancel object: spans and parts of a
// run, rising reports from many threads, a cancel answer that sticks, and
// the bridge GDAL's algorithms call.
#include "platform/host/rasterops/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using quor::raster::OpError;
using quor::raster::Progress;
using quor::raster::RunOptions;

struct Seen {
  std::mutex mu;
  std::vector<double> values;
};

RunOptions Recording(Seen& seen) {
  RunOptions o;
  o.progress = [&seen](double f) {
    std::lock_guard lock(seen.mu);
    seen.values.push_back(f);
  };
  return o;
}

TEST(Progress, StepsAndPartsMapOntoTheirShareOfTheRun) {
  struct Case {
    const char* what;
    double first, last;      // the span
    double partFirst, partLast;  // the part reported in; 0..1: the span itself
    double end;              // what the last report says
  } cases[] = {
      {"whole run", 0, 1, 0, 1, 1.0},
      {"a span", 0.2, 0.6, 0, 1, 0.6},
      {"a part of a span", 0.2, 0.6, 0.5, 0.75, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen;
    const RunOptions o = Recording(seen);
    Progress span(o, c.first, c.last);
    Progress part = span.Part(c.partFirst, c.partLast);
    part.SetSteps(8);
    for (int i = 0; i < 8; ++i) part.Advance();
    ASSERT_EQ(seen.values.size(), 8u);
    EXPECT_NEAR(seen.values.front(), c.first + (c.last - c.first) * (c.partFirst + (c.partLast - c.partFirst) / 8), 1e-12);
    EXPECT_NEAR(seen.values.back(), c.end, 1e-12);
  }
}

TEST(Progress, ReportsFromManyThreadsRiseAndRepeatNothing) {
  Seen seen;
  const RunOptions o = Recording(seen);
  Progress p(o, {1, 2});
  p.SetSteps(4000);
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) p.Advance();
    });
  for (auto& w : workers) w.join();
  // An earlier fraction never reaches the display after a later one.
  EXPECT_TRUE(std::is_sorted(seen.values.begin(), seen.values.end()));
  EXPECT_EQ(std::adjacent_find(seen.values.begin(), seen.values.end()), seen.values.end());
  ASSERT_FALSE(seen.values.empty());
  EXPECT_DOUBLE_EQ(seen.values.back(), 1.0);
  EXPECT_GE(seen.values.front(), 0.5);
}

TEST(Progress, ACancelAnswerSticksAndStopsStepsAndGdal) {
  std::atomic<int> asked{0};
  RunOptions o;
  o.progress = [](double) {};
  o.cancelled = [&] { return ++asked >= 3; };
  Progress p(o);
  EXPECT_EQ(Progress::Gdal(0.5, "", &p), 1);  // asked once: go on
  EXPECT_FALSE(p.Cancelled());
  EXPECT_TRUE(p.Cancelled());
  const int once = asked.load();
  // Stopped: no more questions, and every way of asking says stop.
  EXPECT_TRUE(p.Cancelled());
  EXPECT_TRUE(p.Poll());
  EXPECT_EQ(Progress::Gdal(0.6, "", &p), 0);
  EXPECT_THROW(p.Step(), OpError);
  EXPECT_THROW(p.ThrowIfCancelled(), OpError);
  EXPECT_EQ(asked.load(), once);
}

}  // namespace
