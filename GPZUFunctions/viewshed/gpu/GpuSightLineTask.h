#pragma once
// The GPU sight-line task of one observer group: every sight line of the
// group in a device pool, and the batch operations the row loop calls
// (construction per batch row, reordering by column, random numbers, the
// test of the window, compaction and the pull of the visible cells into
// the output raster). Device counters are read and written 4 bytes at the
// offsets the device program reported; each read waits for the launches
// before it.
//
// Buffers: the state buffer (task record, then the pool), the results
// buffer (cell ids, then values), the generator states and the random
// numbers (vertical error only), and the trace image of the current window
// (SightLineKernels.h), whose address the record carries.
#include "GPZUFunctions/viewshed/cpu/PassSettings.h"
#include "GPZUFunctions/viewshed/cpu/RowWindow.h"
#include "GPZUFunctions/viewshed/gpu/DeviceLayout.h"
#include "GPZUFunctions/viewshed/gpu/GpuKernel.h"
#include "GPZUFunctions/viewshed/gpu/GpuRng.h"
#include "GPZUFunctions/viewshed/gpu/SightLineKernels.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "GPZUFunctions/viewshed/tally/SparseRaster.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <memory>
#include <vector>

namespace ZuGP {

struct GpuTaskInputs {
  Zu::GPU::ProgramPtr program;
  uint64_t budgetBytes = 0;      // the state buffer; below 2^32
  uint32_t valueBytes = 1;       // one result value on the host side
  double verticalError = 0.0;    // units of a
  Zu::GPU::BufferPtr observers;  // the group's observer-point records
  uint32_t observerPoints = 0;
  uint32_t randomSeed = 1;
};

template <class IdxT, bool kAgl>
class GpuSightLineTask final : public Zu::GPU::IMarshaller {
 public:
  using Index = OrientedGridIndex<IdxT, DatumPoint<IdxT>>;
  using Point = DatumPoint<IdxT>;

  // Builds the kernels and sets up the device state. Platform exceptions
  // pass; SightLineAlloc when the budget cannot hold one line.
  GpuSightLineTask(const GpuTaskInputs& in, Index* index);
  ~GpuSightLineTask();
  GpuSightLineTask(const GpuSightLineTask&) = delete;
  GpuSightLineTask& operator=(const GpuSightLineTask&) = delete;

  Zu::GPU::BufferPtr Marshal(Zu::GPU::ContextPtr context) override;
  void Unmarshal(Zu::GPU::ContextPtr, Zu::GPU::BufferPtr) override {}

  uint32_t Capacity() const { return capacity_; }
  uint32_t ResultCapacity() const { return resultCapacity_; }
  uint32_t WorkScale() const { return workScale_; }
  uint32_t LiveCount() { return Read(layout().liveCount); }
  uint32_t TriggerCount() { return Read(layout().triggerCount); }
  void ClearLiveCount() { Write(layout().liveCount, 0); }
  const Zu::GPU::ContextPtr& Context() const { return context_; }

  // Stages the window's rows as the traces read them.
  void StageTraceWindow(const Sight::WindowView<Point>& view);
  void Compress();
  // One launch per batch row with points. Throws SightLinePassError when a
  // line has more steps than IdxT counts.
  void ConstructRows(bool descending, const Sight::WindowView<Point>& view, const Zu::GPU::BufferPtr& window);
  void HashSightLines();
  void GenerateRandomNumbers();
  void Test(bool descending, const Zu::GPU::BufferPtr& window);
  // Reads the results into the raster (batches of its cell update) and
  // clears the count; false when there were none.
  template <class V, class Apply>
  bool Pull(Apply&& apply);

  // The results of the last pull.
  uint32_t LastPulled() const { return lastPulled_; }

  uint32_t Read(uint32_t offset);
  void Write(uint32_t offset, uint32_t value);

 private:
  static const TaskRecordLayout& layout() {
    return kAgl ? GpuLayoutsOf<IdxT>().aglTask : GpuLayoutsOf<IdxT>().task;
  }
  static uint32_t RecordBytes() {
    return kAgl ? GpuLayoutsOf<IdxT>().aglSightLineSize : GpuLayoutsOf<IdxT>().sightLine.size;
  }
  static constexpr uint32_t kIdBytes = 2 * sizeof(IdxT);
  uint32_t PoolOffset() const { return (layout().size + 7u) & ~7u; }

  GpuKernel init_, random_, forward_, reverse_;
  GpuKernel hash_[3];
  GpuKernel testForward_, testReverse_;
  std::shared_ptr<GpuKernel> testForwardVU_, testReverseVU_;
  GpuKernel begin_, compress1_, compress2_, end_;
  double verticalError_;
  uint64_t budget_;
  uint32_t workScale_, localLimit_, valueBytes_;
  uint32_t capacity_ = 0, resultCapacity_ = 0, randomCount_ = 0, generatorCount_ = 0;
  uint32_t observerPoints_, randomSeed_;
  Index* index_;
  Zu::GPU::ContextPtr context_;
  Zu::GPU::ProgramPtr program_;
  Zu::GPU::BufferPtr state_, observers_, results_, generators_, randoms_, trace_;
  std::vector<unsigned char> traceImage_;
  uint32_t lastPulled_ = 0;
};

// Results come back as cell ids, then values: the observer's value byte
// for visibility, the height or interval above ground level.
template <class IdxT, bool kAgl>
template <class V, class Apply>
bool GpuSightLineTask<IdxT, kAgl>::Pull(Apply&& apply) {
  const TaskRecordLayout& l = layout();
  const uint32_t n = std::min(Read(l.resultCount), resultCapacity_);
  lastPulled_ = n;
  if (n == 0) return false;
  using Device = std::conditional_t<kAgl, V, uint8_t>;
  std::vector<Zu::CellPos<IdxT>> cells(n);
  std::vector<Device> stored(n);
  static_assert(sizeof(Zu::CellPos<IdxT>) == kIdBytes);
  context_->ReadBuffer(results_, 0, uint64_t{n} * kIdBytes, cells.data());
  context_->ReadBuffer(results_, uint64_t{resultCapacity_} * kIdBytes, uint64_t{n} * sizeof(Device), stored.data());
  std::vector<V> values(stored.begin(), stored.end());
  // The raster takes its updates in batches of 10, each under its lock.
  for (uint32_t k = 0; k < n; k += 10) apply(std::min<uint32_t>(10, n - k), cells.data() + k, values.data() + k);
  Write(l.resultCount, 0);
  return true;
}

}  // namespace ZuGP
