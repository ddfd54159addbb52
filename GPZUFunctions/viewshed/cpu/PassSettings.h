#pragma once
// What the sight-line passes take from the geodesic viewshed operator: one
// settings struct, the observers of a group with their settings, the
// allocation budget of the sight-line pools and the pass's exceptions.
// The operator fills these from its own fields (task and lane counts, the
// vertical error and the environment's random seed and type, progress and
// cancel, the mean cell size) and hands them to each pass.
#include "GPZUFunctions/framework/ThreadPool.h"
#include "GPZUFunctions/viewshed/cpu/SightLineRecords.h"
#include "GPZUFunctions/viewshed/gridindex/ObserverRecords.h"
#include "GPZUFunctions/viewshed/gridindex/ValueSet.h"
#include "platform/host/gp/interfaces.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <vector>

namespace ZuGP::Sight {

// Out of room for sight lines, even in empty pools.
class SightLineAlloc : public std::bad_alloc {
 public:
  const char* what() const noexcept override {
    return "Too many sightlines. Possible workarounds: reduce number of observers, increase cell size, reduce "
           "analysis extent using Outer Radius parameter.";
  }
};

// A construction body failed for a reason other than memory, or an output
// update failed (the failure's own text when there is one).
class SightLinePassError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes the sight-line pools of one pass may take; a chunk that would pass
// the limit fails as an allocation failure does. Shared by the tasks of a
// pass, changed atomically.
class PoolBudget {
 public:
  explicit PoolBudget(uint64_t limit) : limit_(limit) {}
  // Takes bytes; false (nothing taken) when the limit would be passed.
  bool Take(uint64_t bytes) {
    uint64_t used = used_.load();
    do {
      if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
  }
  void Give(uint64_t bytes) { used_.fetch_sub(bytes); }
  // Counts bytes already taken outside the limit.
  void Charge(uint64_t bytes) { used_.fetch_add(bytes); }
  uint64_t Used() const { return used_.load(); }
  uint64_t Limit() const { return limit_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// Half the physical memory available now (lowered by GPZU_MEMORY_LIMIT_MB),
// at least one 64 MiB.
uint64_t DefaultPoolBudget();

// Takes a slot of a value set, charging a new chunk to the budget first.
// Throws Zu::BadAllocation when the budget or the allocator refuses.
template <class T>
T* TakeBudgetedSlot(Zu::ValueSet<T>& set, PoolBudget& budget) {
  using Chunk = typename Zu::ValueSet<T>::Chunk;
  using Slot = typename Zu::ValueSet<T>::Slot;
  Chunk* c = set.current();
  if (c && c->freeHead != c->capacity) return set.TakeSlot();
  // The set's chunk choice: reuse only a chunk with more than a tenth free.
  int16_t best = 0;
  for (const Chunk* k : set.chunks()) best = k->freeCount > best ? k->freeCount : best;
  if (best > 0 && static_cast<double>(best) > static_cast<double>(set.capacity()) * 0.1) return set.TakeSlot();
  const uint64_t bytes = Chunk::kHeader + sizeof(Slot) * static_cast<uint64_t>(set.capacity());
  if (!budget.Take(bytes)) throw Zu::BadAllocation();
  try {
    return set.TakeSlot();
  } catch (...) {
    budget.Give(bytes);
    throw;
  }
}

template <class T>
uint64_t ChunkBytes(const Zu::ValueSet<T>& set) {
  return Zu::ValueSet<T>::Chunk::kHeader + sizeof(typename Zu::ValueSet<T>::Slot) * static_cast<uint64_t>(set.capacity());
}

// One observer of a group with the settings the passes read. Unset values
// are quiet NaNs. Radii are in units of a: a central angle, or with the 3D
// flag a straight distance. Angles in radians; the horizontal end may pass
// 2 pi (a sector over north).
struct PassObserver {
  std::vector<ObserverPointRecord> records;
  double surfaceOffset = 0.0;  // metres
  double innerRadius = std::numeric_limits<double>::quiet_NaN();
  double outerRadius = std::numeric_limits<double>::quiet_NaN();
  uint8_t inner3D = 0, outer3D = 0;
  double horizontalStart = std::numeric_limits<double>::quiet_NaN();
  double horizontalEnd = std::numeric_limits<double>::quiet_NaN();
  double verticalUpper = std::numeric_limits<double>::quiet_NaN();
  double verticalLower = std::numeric_limits<double>::quiet_NaN();
  uint8_t value = 1;  // FREQUENCY: 1, or 5 trials with a vertical error; OBSERVERS: the bit number

  // Rows and columns of the records (X column, Y row); computed once.
  const WKSEnvelope& GetEnvelope() const;
  // One view per record, in record order (built by the group).
  std::vector<ObserverPointView> views;
  // One perimeter ring per record (perimeter passes; set by their task).
  std::vector<std::vector<WKSPoint>> perimeters;

 private:
  mutable bool hasEnvelope_ = false;
  mutable WKSEnvelope envelope_;
};

// The observers of one pass, in list order. Call Prepare once the
// observers are in place, before the pass: it numbers the points (their
// tag-block slots), builds their views and computes the envelopes, so the
// workers only read.
struct PassObserverGroup {
  std::deque<PassObserver> observers;
  void Prepare();
  const WKSEnvelope& GetEnvelope() const;
  uint32_t CountObserverPoints() const;

 private:
  mutable bool hasEnvelope_ = false;
  mutable WKSEnvelope envelope_;
};

// What the host offers a pass to report progress and ask for a cancel;
// either may be null.
struct PassProgress {
  IStepProgressor* progressor = nullptr;
  ITrackCancel* cancel = nullptr;

  // One step; false when the cancel tracker says stop.
  bool Step() const {
    if (progressor) progressor->Step();
    if (!cancel) return true;
    VARIANT_BOOL goOn = VARIANT_TRUE;
    cancel->Continue(&goOn);
    return goOn == VARIANT_TRUE;
  }
};

struct SightLinePassSettings {
  int32_t taskCount = 5;   // all-sight-lines tasks (column ranges); below 1: none
  int32_t laneCount = 1;   // perimeter lanes, at least 1
  int32_t progressTicks = 10;  // steps one pass call reports
  double verticalError = 0.0;  // metres; > 0 turns on the random trials
  uint32_t randomSeed = 1;     // the environment generator's seed and type
  int32_t randomType = 1;
  double cellWidth = 0.0, cellHeight = 0.0;  // mean output cell, extent units (perimeters)
  int16_t chunkCapacity = 32767;            // sight-line pool chunk slots
  int16_t perimeterChunkCapacity = 1600;    // slots of a perimeter line set's chunk (16 sets a lane)
  uint64_t poolBudgetBytes = 0;  // 0: DefaultPoolBudget()
  ThreadPool* pool = nullptr;    // null: the module's pool
  PassProgress progress;
};

// What a pass call reports back.
struct PassResult {
  bool cancelled = false;
  int32_t stepsReported = 0;
  int32_t catchUps = 0;  // batches built again after a pool overflow
};

// A pass's progress in ticks: each batch adds `step`, and every tick it
// passes steps the progressor and asks the cancel tracker.
struct PassTicker {
  double step = 0.0, accumulated = 0.0;
  int32_t reported = -1;
  // False when the tracker says stop; result.cancelled is then set.
  bool Advance(const PassProgress& progress, PassResult& result) {
    accumulated += step;
    while (accumulated > static_cast<double>(reported)) {
      ++reported;
      ++result.stepsReported;
      if (!progress.Step()) {
        result.cancelled = true;
        return false;
      }
    }
    return true;
  }
};

}  // namespace ZuGP::Sight
