#pragma once
// The all-sight-lines pass on a device (or the emulator): one GPU task for
// the observer group, the rows walked forward and then in reverse with a
// row window that the marshaller uploads for each batch.
//
// Steps, per window position: commit -> advance -> marshal -> room check
// (compact when the pool lacks room; overflow when it still does) ->
// construction and reordering -> random numbers and test -> pull ->
// compaction on the trigger -> progress and cancel. In overflow the loop
// only tests until the pool is empty, drains and rewinds to the batch that
// did not fit. A drain repeats test and pull until a pull finds nothing,
// then gives up the lines still open.
//
// Failures: SightLineAlloc when a batch does not fit an empty pool;
// SightLinePassError for a line with more steps than the cell indexes
// count; platform exceptions pass. A cancel (asked at every progress tick,
// every overflow step and every drain step) ends the pass with
// result.cancelled.
#include "GPZUFunctions/viewshed/cpu/SightLineTasks.h"
#include "GPZUFunctions/viewshed/gpu/GpuSightLineTask.h"
#include "GPZUFunctions/viewshed/gpu/ObserverStaging.h"

namespace ZuGP::Sight {

struct GpuPassInputs {
  Zu::GPU::ProgramPtr program;
  Zu::GPU::BufferPtr observers;  // the group's observer points; null: staged from the pass's group
  // Bytes of the sight-line state; 0: 49 % of the device's memory.
  uint64_t budgetBytes = 0;
};

// What a GPU pass call reports beyond PassResult (for tests).
struct GpuPassReport {
  uint32_t capacity = 0;
  uint32_t resultCapacity = 0;
  int32_t overflows = 0;  // batches rewound after the pool had no room
  int32_t drains = 0;
  int32_t fullResultTests = 0;  // drain tests that found results (another test follows)
  int32_t fullPulls = 0;        // pulls that found the results buffer full
};

template <class IdxT, class V, Analysis kAnalysis>
PassResult ConstructSightLinesGPU(const GpuPassInputs& in, const SightLinePassSettings& s, int32_t batchRows,
                                  const PassObserverGroup& group,
                                  OrientedGridIndex<IdxT, DatumPoint<IdxT>>& index, Zu::SparseRaster<V, IdxT>& raster,
                                  GpuPassReport* report = nullptr);

// An observer's settings as its points' device records keep them (the
// observer offset is in the points' positions already).
inline ObserverSettingsRecord SettingsOf(const PassObserver& o) {
  return ObserverSettingsRecord{0.0,           o.surfaceOffset,  o.innerRadius,   o.outerRadius,
                                o.horizontalStart, o.horizontalEnd, o.verticalUpper, o.verticalLower,
                                o.inner3D,     o.outer3D,        o.value};
}

// The cancel tracker alone, for the steps after an overflow, which tick
// no progress; false (and result.cancelled) when it says stop.
inline bool GoOnAfterOverflow(const SightLinePassSettings& s, PassResult& result) {
  if (!s.progress.cancel) return true;
  VARIANT_BOOL goOn = VARIANT_TRUE;
  s.progress.cancel->Continue(&goOn);
  if (goOn == VARIANT_TRUE) return true;
  result.cancelled = true;
  return false;
}

// The group's observer points as device records (one per point, in list
// order, the observer's limits and value byte with each).
Zu::GPU::BufferPtr StagePassObservers(const Zu::GPU::ContextPtr& context, const PassObserverGroup& group);

// The state budget of a pass: 49 % of the device's memory, in 64 bits,
// held below 2^32.
uint64_t GpuPassBudget(uint64_t deviceBytes);

}  // namespace ZuGP::Sight
