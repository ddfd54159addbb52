/*
 * Computes weighted overlay and weighted sum one raster block at a time. BeginBlock clears the
 * output's validity and hands the block to the tasks of its own type; ComputeRows then builds a
 * validity mask, adds each input's cells times its weight into an accumulator of doubles and
 * writes the sums to the task's rows; EndBlock merges the masks into the output and fills in
 * NoData. The row kernels index cells and mask bits over the whole block, but the accumulator from
 * the task's first row. A task can serve block after block, as long as TakeBlock comes before each
 * ComputeRows.
 */
#include "GPZUFunctions/mapalgebra/WeightedTasks.h"

#include <cmath>
#include <limits>
#include <new>
#include <type_traits>

namespace {

// Cell c has its bit in byte c / 8, at entry c % 8 of the bit table: cell 19 is byte 2, entry 3.
// Cells are numbered through the whole block, with no padding between rows.
inline bool BitSet(const uint8_t* bits, size_t c) { return (bits[c >> 3] & Zu::s_Bit[c & 7]) != 0; }
inline void ClearBit(uint8_t* bits, size_t c) { bits[c >> 3] &= static_cast<uint8_t>(~Zu::s_Bit[c & 7]); }

// Rows [first, first + count) of a block of width w, as cell numbers.
struct CellRange {
  size_t begin, end;
};
CellRange RowCells(uint32_t firstRow, uint32_t rowCount, IPixelBlock* block) {
  LONG w = 0, h = 0;
  block->get_Width(&w);
  block->get_Height(&h);
  const size_t width = static_cast<size_t>(std::max<LONG>(w, 0));
  const size_t height = static_cast<size_t>(std::max<LONG>(h, 0));
  // Rows past the block are cut off. With width 10, height 4, first row 2 and a count of 3, last
  // is 4 and first is 2, which gives cells 20 up to 40. A first row beyond the height gives an
  // empty range.
  const size_t last = std::min<size_t>(static_cast<size_t>(firstRow) + rowCount, height);
  const size_t first = std::min<size_t>(firstRow, last);
  return {first * width, last * width};
}

rstPixelType BandType(IPixelBlock* block) {
  rstPixelType t = PT_UNKNOWN;
  if (FAILED(block->get_PixelType(0, &t))) return PT_UNKNOWN;
  return t;
}

bool SameSize(IPixelBlock* block, uint32_t width, uint32_t height) {
  LONG w = 0, h = 0;
  if (!block) return false;
  block->get_Width(&w);
  block->get_Height(&h);
  // The signs are tested before the casts, since a negative size would turn into a large unsigned
  // one.
  return w >= 0 && h >= 0 && static_cast<uint32_t>(w) == width && static_cast<uint32_t>(h) == height;
}

// The accumulator of rows x width doubles, zeroed; null when the size does
// not fit in 32 bits of bytes or the memory is not there.
std::unique_ptr<double[]> NewAccumulator(uint32_t rows, uint32_t width) {
  // The product is formed in 64 bits. 536,870,911 doubles take 4,294,967,288 bytes and pass; one
  // more makes 4,294,967,296 and is refused.
  const uint64_t n = uint64_t{rows} * width;
  if (n * sizeof(double) > std::numeric_limits<uint32_t>::max()) return nullptr;
  // An empty range still allocates one element, so null means failure alone and a task without
  // rows carries on.
  std::unique_ptr<double[]> a(new (std::nothrow) double[n == 0 ? 1 : n]);
  if (!a) return nullptr;
  for (uint64_t i = 0; i < n; ++i) a[i] = 0.0;
  return a;
}

// Equality with the exclusion value in the cell type's terms.
template <class T>
inline bool IsExcluded(T v, int32_t exclusion) {
  // For floating cells the exclusion value is converted to the cell type, and a NaN cell never
  // equals it. For integer cells the cell is converted to int32_t instead.
  if constexpr (std::is_same_v<T, float>)
    return v == static_cast<float>(exclusion);
  else if constexpr (std::is_same_v<T, double>)
    return v == static_cast<double>(exclusion);
  else if constexpr (std::is_same_v<T, uint32_t>)
    return static_cast<int32_t>(v) == exclusion;
  else
    return static_cast<int32_t>(v) == exclusion;
}

void SetOutputAllInvalid(IPixelBlock* output) {
  BitMask out(output);
  out.SetAll(false);
}

void MaskNoData(IPixelBlock* output, const VARIANT& noData) {
  if (!output) return;
  quor::ComPtr<IPixelBlock3> b3 = quor::ComPtr<IPixelBlock>(output).As<IPixelBlock3>();
  if (b3) Mask(noData, b3.get());
}

}  // namespace

// Half is added in the direction of the sign and the fraction cut off: 2.5 becomes 3, -2.5 becomes
// -3 and 2.4 becomes 2. NaN stays NaN, which the integer writer tests for.
double RoundHalfAway(double x) { return std::trunc(x >= 0 ? x + 0.5 : x - 0.5); }

float ToFloatNearest(double x) {
  // Beyond the float midpoint above its largest value the nearest float is
  // the infinity of the sign.
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  // The bound itself counts as overflow, because a tie between the largest float and 2^128 rounds
  // to even, here to infinity. NaN and infinities are not finite and go straight to the cast,
  // which keeps them.
  if (std::isfinite(x) && std::fabs(x) >= kOverflow)
    return std::signbit(x) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

// Adds one input to the running sums. With weights 0.6 and 0.4, cells 3 and 5 leave 1.8 and then
// 3.8 in the accumulator, which the writer rounds to 4. A cell equal to the exclusion value adds
// nothing and loses its bit in notExcludedBits; its validity stays, so it is written as the
// exclusion value and not as NoData.
void AccumulateWeightedOverlayRows(uint32_t firstRow, uint32_t rowCount, IPixelBlock* input, const uint8_t* bits,
                                   double* accumulator, double weight, int32_t exclusionValue,
                                   uint8_t* notExcludedBits) {
  if (!input || !bits || !accumulator || !notExcludedBits) return;
  void* data = quor::data::PixelData(input, 0);
  if (!data) return;
  const CellRange r = RowCells(firstRow, rowCount, input);
  quor::data::DispatchPixelType(BandType(input), [&](auto tag) {
    using T = decltype(tag);
    const T* cells = static_cast<const T*>(data);
    double* acc = accumulator;
    for (size_t c = r.begin; c < r.end; ++c, ++acc) {
      // acc advances for skipped cells too, which keeps it at element c - r.begin.
      if (!BitSet(bits, c)) continue;
      const T v = cells[c];
      if (IsExcluded(v, exclusionValue)) {
        ClearBit(notExcludedBits, c);
        continue;
      }
      *acc += static_cast<double>(v) * weight;
    }
  });
}

void WriteWeightedOverlayRows(uint32_t firstRow, uint32_t rowCount, IPixelBlock* output, uint8_t* bits,
                              const double* accumulator, int32_t exclusionValue, const uint8_t* notExcludedBits) {
  if (!output || !bits || !accumulator || !notExcludedBits) return;
  void* data = quor::data::PixelData(output, 0);
  if (!data) return;
  const rstPixelType type = BandType(output);
  const CellRange r = RowCells(firstRow, rowCount, output);
  const double lo = quor::data::PixelTypeMin(type), hi = quor::data::PixelTypeMax(type);
  quor::data::DispatchPixelType(type, [&](auto tag) {
    using T = decltype(tag);
    T* cells = static_cast<T*>(data);
    const T excluded = static_cast<T>(exclusionValue);
    const double* acc = accumulator;
    for (size_t c = r.begin; c < r.end; ++c, ++acc) {
      if (!BitSet(bits, c)) continue;
      // Exclusion is decided before the sum is looked at, since the other inputs may have left a
      // partial sum in this cell.
      if (!BitSet(notExcludedBits, c)) {
        cells[c] = excluded;
        continue;
      }
      const double x = RoundHalfAway(*acc);
      if constexpr (std::is_integral_v<T>) {
        // A sum the output type cannot hold is clamped, never wrapped; one
        // that is no number has no value at all.
        if (std::isnan(x)) {
          // NaN has to be caught before the clamp: both comparisons are false for it, so it would
          // reach the integer cast, whose result is then undefined. With the bit cleared, EndBlock
          // does not mark the cell valid on this task's account.
          ClearBit(bits, c);
          continue;
        }
        // The clamp works on the double, ahead of the cast. With limits of 0 and 255, a sum of 300
        // is stored as 255 and -4 as 0.
        cells[c] = static_cast<T>(x < lo ? lo : (x > hi ? hi : x));
      } else if constexpr (std::is_same_v<T, float>) {
        cells[c] = ToFloatNearest(x);
      } else {
        cells[c] = x;
      }
    }
  });
}

void AccumulateWeightedSumRows(uint32_t firstRow, uint32_t rowCount, IPixelBlock* input, const uint8_t* bits,
                               double* accumulator, double weight) {
  if (!input || !bits || !accumulator) return;
  void* data = quor::data::PixelData(input, 0);
  if (!data) return;
  const CellRange r = RowCells(firstRow, rowCount, input);
  quor::data::DispatchPixelType(BandType(input), [&](auto tag) {
    using T = decltype(tag);
    const T* cells = static_cast<const T*>(data);
    double* acc = accumulator;
    for (size_t c = r.begin; c < r.end; ++c, ++acc)
      if (BitSet(bits, c)) *acc = static_cast<double>(cells[c]) * weight + *acc;
  });
}

void WriteWeightedSumRows(uint32_t firstRow, uint32_t rowCount, IPixelBlock* output, const uint8_t* bits,
                          const double* accumulator) {
  // A block of another pixel type is left untouched, because the data is taken as float below
  // without a dispatch on the type.
  if (!output || !bits || !accumulator || BandType(output) != PT_FLOAT) return;
  float* cells = static_cast<float*>(quor::data::PixelData(output, 0));
  if (!cells) return;
  const CellRange r = RowCells(firstRow, rowCount, output);
  const double* acc = accumulator;
  for (size_t c = r.begin; c < r.end; ++c, ++acc)
    if (BitSet(bits, c)) cells[c] = ToFloatNearest(*acc);
}

// ---- PBWOTask

template <class Task>
void WeightedTaskBase<Task>::InitShared(uint32_t taskIndex, uint32_t taskCount, rstPixelType pixelType,
                                        const VARIANT& noData, const std::vector<double>& weights,
                                        const std::vector<SharedFilter>& filters) {
  PBTaskWithPBResult::Init(taskIndex, taskCount, pixelType, noData);
  // Each task copies the weights and the filter pointers, but the pointers lead to the same filter
  // objects, which the tasks of a run therefore share.
  weights_ = weights;
  filters_ = filters;
}

template <class Task>
void WeightedTaskBase<Task>::TakeBlock(const std::vector<IPixelBlock*>& inputs, IPixelBlock* output,
                                       IPixelBlock* mask) {
  SetNextBlock(output, mask);
  // Only the pointers are copied, without a reference, so the caller must keep the input blocks
  // alive until the tasks have run.
  inputs_ = inputs;
}

template <class Task>
HRESULT WeightedTaskBase<Task>::BeginBlock(int32_t taskCount, Zu::IPBReduceTask** tasks, void*,
                                           const std::vector<IPixelBlock*>& inputs, IPixelBlock* output,
                                           IPixelBlock* mask) {
  SetOutputAllInvalid(output);
  for (int32_t i = 0; tasks && i < taskCount; ++i)
    if (auto* t = dynamic_cast<Task*>(tasks[i])) t->TakeBlock(inputs, output, mask);
  return S_OK;
}

template <class Task>
HRESULT WeightedTaskBase<Task>::EndBlock(int32_t taskCount, Zu::IPBReduceTask** tasks) {
  // This works on the closing task's own output block and NoData value, so that task must be one
  // that was given the current block.
  BitMask out(m_outputBlock.get());
  for (int32_t i = 0; tasks && i < taskCount; ++i)
    if (auto* t = dynamic_cast<Task*>(tasks[i])) out.Union(t->validMask());
  // NoData goes in after the union, when the block's validity is final.
  MaskNoData(m_outputBlock.get(), m_noData);
  return S_OK;
}

// The members are defined in this source and not in the header, so both instantiations are spelled
// out for code that includes only the header.
template class WeightedTaskBase<PBWOTask>;
template class WeightedTaskBase<PBWSTask>;

void PBWOTask::Init(uint32_t taskIndex, uint32_t taskCount, int32_t exclusionValue, const VARIANT& noData,
                    rstPixelType pixelType, const std::vector<double>& weights,
                    const std::vector<SharedFilter>& filters) {
  InitShared(taskIndex, taskCount, pixelType, noData, weights, filters);
  exclusionValue_ = exclusionValue;
}

HRESULT PBWOTask::ComputeRows() {
  accumulator_.reset();
  const uint32_t w = m_blockWidth, h = m_blockHeight;
  if (!m_outputBlock) return E_UNEXPECTED;
  if (!validMask_.Resize(w, h, true) || !notExcludedMask_.Resize(w, h, true)) return E_OUTOFMEMORY;
  // The row range is asked for after the resize, because it is handed the mask's bits, and before
  // the accumulator, whose size depends on rowCount_.
  Zu::PBTaskWithPBResult::s_TaskRowRange(h, w, m_taskIndex, m_taskCount, &firstRow_, &rowCount_, validMask_.Bits());
  accumulator_ = NewAccumulator(rowCount_, w);
  if (!accumulator_) return E_OUTOFMEMORY;
  // Every input must match the block; anything else would be read past.
  for (IPixelBlock* in : inputs_)
    if (!SameSize(in, w, h)) return E_INVALIDARG;
  if (m_maskBlock && !SameSize(m_maskBlock.get(), w, h)) return E_INVALIDARG;

  // Each filter works on a copy of its input's validity. All masks are joined in this loop and the
  // sums taken in a second one, so a cell missing from the last input neither adds to a sum nor
  // counts as excluded: NoData wins over exclusion.
  for (size_t i = 0; i < inputs_.size(); ++i) {
    BitMask own;
    BitMask view(inputs_[i]);
    if (!own.Resize(w, h)) return E_OUTOFMEMORY;
    if (!own.Copy(view)) return E_INVALIDARG;
    if (i < filters_.size() && filters_[i]) {
      // Unremapped values are no values of the evaluation scale: a filter
      // that fails fails the block.
      HRESULT hr = filters_[i]->FilterRowRange(firstRow_, rowCount_, inputs_[i], own.Bits());
      if (FAILED(hr)) return hr;
    }
    validMask_.Intersect(own);
  }
  if (m_maskBlock) validMask_.IntersectBlock(m_maskBlock.get());
  // An input without a weight counts with 0.0, yet its validity and its excluded cells still take
  // part.
  for (size_t i = 0; i < inputs_.size(); ++i)
    AccumulateWeightedOverlayRows(firstRow_, rowCount_, inputs_[i], validMask_.Bits(), accumulator_.get(),
                                  i < weights_.size() ? weights_[i] : 0.0, exclusionValue_,
                                  notExcludedMask_.Bits());
  WriteWeightedOverlayRows(firstRow_, rowCount_, m_outputBlock.get(), validMask_.Bits(), accumulator_.get(),
                           exclusionValue_, notExcludedMask_.Bits());
  return S_OK;
}

// ---- PBWSTask

void PBWSTask::Init(uint32_t taskIndex, uint32_t taskCount, const VARIANT& noData, rstPixelType pixelType,
                    const std::vector<double>& weights, const std::vector<SharedFilter>& filters) {
  InitShared(taskIndex, taskCount, pixelType, noData, weights, filters);
}

HRESULT PBWSTask::ComputeRows() {
  accumulator_.reset();
  const uint32_t w = m_blockWidth, h = m_blockHeight;
  if (!m_outputBlock) return E_UNEXPECTED;
  if (!mask_.Resize(w, h, true)) return E_OUTOFMEMORY;
  for (IPixelBlock* in : inputs_) {
    if (!SameSize(in, w, h)) return E_INVALIDARG;
    if (!mask_.IntersectBlock(in)) return E_INVALIDARG;
  }
  if (m_maskBlock) {
    if (!SameSize(m_maskBlock.get(), w, h)) return E_INVALIDARG;
    mask_.IntersectBlock(m_maskBlock.get());
  }
  Zu::PBTaskWithPBResult::s_TaskRowRange(h, w, m_taskIndex, m_taskCount, &firstRow_, &rowCount_, mask_.Bits());
  accumulator_ = NewAccumulator(rowCount_, w);
  if (!accumulator_) return E_OUTOFMEMORY;
  // Filtering and summing share one pass here. A filter may clear a cell after earlier inputs were
  // added to it; the writer goes by the final mask, so that partial sum is not stored.
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (i < filters_.size() && filters_[i]) {
      // Raw cell values are not the field's values: a failed filter fails
      // the block rather than summing them.
      HRESULT hr = filters_[i]->FilterRowRange(firstRow_, rowCount_, inputs_[i], mask_.Bits());
      if (FAILED(hr)) return hr;
    }
    AccumulateWeightedSumRows(firstRow_, rowCount_, inputs_[i], mask_.Bits(), accumulator_.get(),
                              i < weights_.size() ? weights_[i] : 0.0);
  }
  WriteWeightedSumRows(firstRow_, rowCount_, m_outputBlock.get(), mask_.Bits(), accumulator_.get());
  return S_OK;
}
