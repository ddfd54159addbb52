#pragma once
// The block tasks of weighted overlay and weighted sum. One task computes
// its share of the rows of each output block; the reducer (or a raster
// function, with a single task) opens the block on one task for all, runs
// every task and closes the block on one task, which unions the tasks'
// validity into the output block and writes NoData into invalid cells.
#include "platform/pixmere/bitmask.h"
#include "platform/tessel/tessel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using SharedFilter = std::shared_ptr<RasterTableFilter>;

// What both tasks share: the inputs of the open block, the weights and
// filters of the run, the accumulator of the task's rows, the cancel
// check, and the opening and closing of a block on one task for all.
template <class Task>
class WeightedTaskBase : public Zu::IPBReduceTask, public Zu::PBTaskWithPBResult {
 public:
  HRESULT BeginBlock(int32_t taskCount, Zu::IPBReduceTask** tasks, void* reserved,
                     const std::vector<IPixelBlock*>& inputs, IPixelBlock* output, IPixelBlock* mask) override;
  HRESULT Run(void*, void*) override { return static_cast<Task*>(this)->ComputeRows(); }
  // Unions the tasks' validity into the output block and writes NoData
  // into its invalid cells.
  HRESULT EndBlock(int32_t taskCount, Zu::IPBReduceTask** tasks) override;

  // What BeginBlock gives each task of the list.
  void TakeBlock(const std::vector<IPixelBlock*>& inputs, IPixelBlock* output, IPixelBlock* mask);

 protected:
  void InitShared(uint32_t taskIndex, uint32_t taskCount, rstPixelType pixelType, const VARIANT& noData,
                  const std::vector<double>& weights, const std::vector<SharedFilter>& filters);

  std::vector<IPixelBlock*> inputs_;
  std::vector<double> weights_;
  std::vector<SharedFilter> filters_;
  std::unique_ptr<double[]> accumulator_;
  uint32_t firstRow_ = 0, rowCount_ = 0;
};

class PBWOTask final : public WeightedTaskBase<PBWOTask> {
 public:
  void Init(uint32_t taskIndex, uint32_t taskCount, int32_t exclusionValue, const VARIANT& noData,
            rstPixelType pixelType, const std::vector<double>& weights, const std::vector<SharedFilter>& filters);

  // S_OK; E_OUTOFMEMORY when the accumulator cannot be had; a filter's
  // failure (the block must then not be used); E_ABORT when cancelled.
  HRESULT ComputeRows();

  int32_t exclusionValue() const { return exclusionValue_; }
  const BitMask& validMask() const { return validMask_; }
  BitMask& notExcludedMask() { return notExcludedMask_; }

 private:
  BitMask validMask_;
  BitMask notExcludedMask_;
  int32_t exclusionValue_ = 0;
};

class PBWSTask final : public WeightedTaskBase<PBWSTask> {
 public:
  void Init(uint32_t taskIndex, uint32_t taskCount, const VARIANT& noData, rstPixelType pixelType,
            const std::vector<double>& weights, const std::vector<SharedFilter>& filters);

  // S_OK; E_OUTOFMEMORY when the accumulator cannot be had; a filter's
  // failure (the block must then not be used); E_ABORT when cancelled.
  HRESULT ComputeRows();

  const BitMask& mask() const { return mask_; }
  // The cells of the task's rows that are valid in every input.
  const BitMask& validMask() const { return mask_; }

 private:
  BitMask mask_;
};

// Row kernels, one leaf per pixel type (exposed for the tests and the
// benchmark). bits: the validity of the whole block; accumulator: one
// element per cell of rows [firstRow, firstRow + rowCount).
void AccumulateWeightedOverlayRows(uint32_t firstRow, uint32_t rowCount, IPixelBlock* input, const uint8_t* bits,
                                   double* accumulator, double weight, int32_t exclusionValue,
                                   uint8_t* notExcludedBits);
// Clears the bit of a cell whose sum is not a number in an integer output.
void WriteWeightedOverlayRows(uint32_t firstRow, uint32_t rowCount, IPixelBlock* output, uint8_t* bits,
                              const double* accumulator, int32_t exclusionValue, const uint8_t* notExcludedBits);
void AccumulateWeightedSumRows(uint32_t firstRow, uint32_t rowCount, IPixelBlock* input, const uint8_t* bits,
                               double* accumulator, double weight);
void WriteWeightedSumRows(uint32_t firstRow, uint32_t rowCount, IPixelBlock* output, const uint8_t* bits,
                          const double* accumulator);

// The sum rounded half away from zero, as the kernels store it.
double RoundHalfAway(double x);
// A double as the nearest float, infinity beyond the float range.
float ToFloatNearest(double x);
