#pragma once
// The perimeter pass on a device (or the emulator): the CPU pass's two
// walks over the same row windows (cpu/PerimeterPass.h), with the lines in
// the pool of one GPU perimeter task and the kernels of PerimeterKernels.h
// building, ordering, testing and compacting them. Each batch goes up as
// the window image in the traces' layout and comes back with its tag
// blocks, which go into the window's rows before the window writes them
// back to the row store.
//
// Steps, per window position: upload -> construction of the batch's lines
// and reordering -> test -> read back, write back -> compaction when a
// tenth of the lines ended -> commit, advance -> progress and cancel.
// When a batch's lines do not all find room in the pool the walk goes on
// testing only until its lines are done, then rewinds to that batch and
// builds it again (lines it built twice leave the same tags twice, which
// the nearest-line rule keeps once). A walk past the group's rows ends
// when no line is left.
//
// Failures: SightLineAlloc when a batch does not fit an empty pool;
// std::length_error for a line with more steps than the cell indexes
// count (as the CPU pass); PerimeterConstructionError from the
// perimeters; platform exceptions pass. A cancel (asked at every progress
// tick and every step of a walk that only tests after an overflow) ends
// the pass with result.cancelled.
#include "GPZUFunctions/viewshed/cpu/PerimeterPass.h"
#include "GPZUFunctions/viewshed/gpu/GpuKernel.h"
#include "GPZUFunctions/viewshed/gpu/GpuSightLinePass.h"

#include <cstdint>
#include <vector>

namespace ZuGP {

template <class IdxT>
class ConstructPerimeterSightLinesTaskGPU final : public Zu::GPU::IMarshaller {
 public:
  using Point = TaggedDatumPoint<IdxT>;
  using Index = OrientedGridIndex<IdxT, Point>;

  // Builds the perimeters of the group's points (PerimeterConstructionError),
  // the kernels and the device state; SightLineAlloc when the budget
  // holds no line.
  ConstructPerimeterSightLinesTaskGPU(Sight::PassObserverGroup& group, Index& index, uint64_t budget, bool agl,
                                      Zu::GPU::ProgramPtr program, double cellWidth, double cellHeight);
  ConstructPerimeterSightLinesTaskGPU(const ConstructPerimeterSightLinesTaskGPU&) = delete;
  ConstructPerimeterSightLinesTaskGPU& operator=(const ConstructPerimeterSightLinesTaskGPU&) = delete;

  Zu::GPU::BufferPtr Marshal(Zu::GPU::ContextPtr context) override;
  void Unmarshal(Zu::GPU::ContextPtr, Zu::GPU::BufferPtr) override {}

  uint32_t ReadLiveCount() { return Read(layout().count); }
  void ClearLiveCount() { Write(layout().count, 0); }
  uint32_t Capacity() const { return capacity_; }

  // Uploads the window image of the batch.
  void StageWindow(const Sight::WindowView<Point>& view);
  // The lines of the batch's observer points; false when some found no
  // room in the pool. Throws std::length_error for a line with too many
  // steps.
  bool ConstructSightLines(bool descending);
  void HashSightLines();
  // Compacts when more than a tenth of the lines ended; true when it did.
  bool CompressIfNeeded();
  void TestRowWindow(bool descending);
  // The tags of the image into the window's points.
  void ReadWindowBack(const Sight::WindowView<Point>& view);

  int32_t maxPerimeterVertexCount = 0;

 private:
  static const PerimeterTaskLayout& layout() { return GpuLayoutsOf<IdxT>().perimeterTask; }
  static uint32_t RecordBytes() { return GpuLayoutsOf<IdxT>().perimeterSightLineSize; }
  uint32_t PoolOffset() const { return (layout().size + 7u) & ~7u; }
  uint32_t Read(uint32_t offset);
  void Write(uint32_t offset, uint32_t value);
  Zu::GPU::BufferPtr StageObservers();

  Sight::PassObserverGroup& group_;
  Index& index_;
  Zu::GPU::ProgramPtr program_;
  Zu::GPU::ContextPtr context_;
  Zu::GPU::BufferPtr state_, observers_, window_;
  uint64_t budget_;
  uint32_t localLimit_ = 0, capacity_ = 0;
  bool agl_;
  GpuKernel init_, forward_, reverse_;
  GpuKernel hash_[3];
  GpuKernel testForward_, testReverse_, begin_, compress1_, compress2_, end_;
  std::vector<unsigned char> image_;
  uint32_t pointsAt_ = 0, sidesAt_ = 0, pointCount_ = 0;
  uint32_t entries_[12] = {};  // each slot's record offset in the observer buffer
};

}  // namespace ZuGP

namespace ZuGP::Sight {

// What a GPU perimeter pass reports beyond PassResult (for tests).
struct GpuPerimeterReport {
  uint32_t capacity = 0;
  int32_t overflows = 0;  // batches rewound after the pool had no room
  int32_t drains = 0;     // walks that only tested until their lines were done
  int32_t compressions = 0;
  int32_t earlyEnds = 0;  // walks that ended past the group's rows with no line left
};

// The pass of one batch of at most 12 (Visibility) or 8 (Agl) observer
// points; in.budgetBytes 0: 35 % of the device's memory.
template <class IdxT, PerimeterFlavour kFlavour>
PassResult ConstructPerimeterSightLinesGPU(const GpuPassInputs& in, const SightLinePassSettings& s,
                                           int32_t batchRows, PassObserverGroup& observers,
                                           OrientedGridIndex<IdxT, TaggedDatumPoint<IdxT>>& index,
                                           GpuPerimeterReport* report = nullptr);

// 35 % of the device's memory, held below 2^32.
uint64_t GpuPerimeterBudget(uint64_t deviceBytes);

}  // namespace ZuGP::Sight
