/*
 * Turns progress reported from several threads into a rising series of updates, and cancel queries
 * into an answer that stays true once given. Both go to the caller's hooks, or to the host when
 * there are none. Progress maps a fraction of its span onto the whole run, and RaiseTo lets
 * through only what exceeds the last value sent. One mutex serializes publishing and another the
 * asking, so a progress hook must not report, nor a cancel hook ask, through Progress again.
 */
#include "platform/host/rasterops/progress.h"

#include "platform/host/gp/services.h"

#include <algorithm>
#include <mutex>
#include <time.h>

namespace quor::raster {

namespace {

// The host's tracker and a caller's hooks need not be thread-safe.
std::mutex g_askMutex, g_publishMutex;
// Starting at -1 lets 0 percent count as a rise.
std::atomic<int32_t> g_hostPercent{-1};

// How long Poll answers without asking.
constexpr int64_t kPollMs = 10;

int64_t CoarseMillis() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// Raises cell to value under the publishing lock, so what is published
// rises; false when it held value or more already. The first test spares
// the lock to the many calls that move nothing.
bool RaiseTo(std::atomic<int32_t>& cell, int32_t value, std::unique_lock<std::mutex>* lock) {
  if (value <= cell.load(std::memory_order_relaxed)) return false;
  *lock = std::unique_lock(g_publishMutex);
  // Another thread may have raised the cell during the wait for the lock. On success the caller
  // still holds the lock, so this value is sent before any later one.
  if (value <= cell.load(std::memory_order_relaxed)) return false;
  cell.store(value, std::memory_order_relaxed);
  return true;
}

// With the publishing lock held.
void PublishHostLocked(double fraction) {
  // Cuts off instead of rounding: 0.375 gives 37, and 100 appears only when the run is complete.
  const int32_t percent = static_cast<int32_t>(std::clamp(fraction, 0.0, 1.0) * 100.0);
  if (percent <= g_hostPercent.load(std::memory_order_relaxed)) return;
  g_hostPercent.store(percent, std::memory_order_relaxed);
  host::PublishStepPosition(percent);
}

}  // namespace

void BeginHostProgress() {
  std::lock_guard lock(g_publishMutex);
  g_hostPercent.store(-1, std::memory_order_relaxed);
  host::PublishStepRange(0, 100);
}

void PublishHostProgress(double fraction) {
  std::lock_guard lock(g_publishMutex);
  PublishHostLocked(fraction);
}

void EndHostProgress() {
  PublishHostProgress(1.0);
  host::PublishStepsDone();
}

bool HostCancelled() { return host::PublishContinueQuery(); }

Progress::Progress(const RunOptions& options, double first, double last)
    : options_(options), first_(first), last_(std::max(first, last)) {}

Progress::Progress(const RunOptions& options, PassProgress pass)
    : Progress(options, static_cast<double>(pass.pass) / std::max(pass.passes, 1),
               static_cast<double>(pass.pass + 1) / std::max(pass.passes, 1)) {}

// For a span of 0.5 to 1.0, Part(0, 0.5) covers 0.5 to 0.75. The part has its own counters but
// refers to the same options, which must outlive it.
Progress Progress::Part(double first, double last) const {
  const double span = last_ - first_;
  return Progress(options_, first_ + span * first, first_ + span * last);
}

void Progress::Report(double fraction) {
  const double run = first_ + (last_ - first_) * std::clamp(fraction, 0.0, 1.0);
  std::unique_lock<std::mutex> lock;
  // A quarter of the span 0.5 to 1.0 is 0.625 of the run, so 625. The lock is held until Report
  // returns; PublishHostProgress would lock the same mutex again, hence the Locked variant below.
  if (!RaiseTo(published_, static_cast<int32_t>(run * 1000.0), &lock)) return;
  if (options_.progress) options_.progress(run);
  else PublishHostLocked(run);
}

void Progress::SetSteps(int64_t steps) { steps_.store(steps); }

void Progress::Advance(int64_t steps) {
  const int64_t done = done_.fetch_add(steps, std::memory_order_relaxed) + steps;
  const int64_t total = steps_.load(std::memory_order_relaxed);
  if (total > 0) Report(static_cast<double>(done) / static_cast<double>(total));
}

void Progress::Step() {
  ThrowIfPolledCancelled();
  Advance();
}

bool Progress::Cancelled() {
  if (stopped_.load(std::memory_order_relaxed)) return true;
  bool stop;
  {
    std::lock_guard lock(g_askMutex);
    stop = options_.cancelled ? options_.cancelled() : HostCancelled();
  }
  if (stop) stopped_.store(true);
  return stop;
}

bool Progress::Poll() {
  if (stopped_.load(std::memory_order_relaxed)) return true;
  const int64_t now = CoarseMillis();
  int64_t due = due_.load(std::memory_order_relaxed);
  // One thread asks; the others go on until its answer is in.
  if (now < due || !due_.compare_exchange_strong(due, now + kPollMs, std::memory_order_relaxed)) return false;
  return Cancelled();
}

void Progress::ThrowIfCancelled() {
  if (Cancelled()) throw OpError(E_ABORT, "The operation was cancelled.");
}

void Progress::ThrowIfPolledCancelled() {
  if (Poll()) throw OpError(E_ABORT, "The operation was cancelled.");
}

int Progress::Gdal(double fraction, const char*, void* progress) {
  auto* p = static_cast<Progress*>(progress);
  p->Report(fraction);
  return p->Poll() ? 0 : 1;
}

}  // namespace quor::raster
