#pragma once
// One run's progress and cancel for every loop of the raster engine: the
// share of the run a pass or a phase covers, its fraction done published
// only when it has risen by a step, and a cancel query cheap enough for an
// inner loop. Without hooks in RunOptions the host's run is told and asked.
#include "platform/host/rasterops/types.h"

#include <atomic>
#include <cstdint>

namespace quor::raster {

// The host's run display: BeginHostProgress shows a 0..100 range and
// forgets the last position; PublishHostProgress moves it forward only.
// Safe from any thread.
// EndHostProgress shows 100 and hides it.
void BeginHostProgress();
void PublishHostProgress(double fraction);
void EndHostProgress();
// Whether the host's run is to stop.
bool HostCancelled();

class Progress {
 public:
  // The span [first, last] of the run's 0..1 that this one reports in.
  Progress(const RunOptions& options, double first, double last);
  explicit Progress(const RunOptions& options, PassProgress pass = {});
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The part [first, last] of this span, for a phase of it.
  Progress Part(double first, double last) const;

  // The fraction 0..1 of this span done. Any thread.
  void Report(double fraction);
  // Counting steps: so many make the span, Advance adds done ones. Any thread.
  void SetSteps(int64_t steps);
  void Advance(int64_t steps = 1);
  // One step of an inner loop: throws OpError E_ABORT once Poll() says
  // stop, else counts the step.
  void Step();

  // Asks now whether the run is to stop (a call of options.cancelled or the
  // host's tracker); once stopped it stays so. For loops of coarse steps.
  bool Cancelled();
  // The same, for inner loops: asks again only after a few milliseconds,
  // else answers from one relaxed atomic read and a coarse clock.
  bool Poll();
  // OpError E_ABORT once Cancelled() or Poll() has answered true.
  void ThrowIfCancelled();
  void ThrowIfPolledCancelled();

  // A GDALProgressFunc reporting here, with this object as its data:
  // FALSE (stop) once the run is cancelled.
  static int Gdal(double fraction, const char* message, void* progress);

 private:
  const RunOptions& options_;
  double first_, last_;
  std::atomic<int32_t> published_{-1};  // steps of a thousandth of the run
  std::atomic<int64_t> steps_{0}, done_{0};
  std::atomic<int64_t> due_{0};  // coarse clock, ms, of the next Poll that asks
  std::atomic<bool> stopped_{false};
};

}  // namespace quor::raster
