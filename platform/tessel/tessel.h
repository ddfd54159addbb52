#pragma once
// Tessel: the parallel pixel-block reduction of the raster-operator engine.
// A reduce task computes its share of the rows of each output block; the
// reducer reads the input and mask blocks of every output block, opens the
// block on one task for all, runs every task on a worker of its own, closes
// the block and writes it. RasterTableFilter turns a block's values into the
// values of a field of the raster's attribute table, optionally remapped.
#include "platform/basalt/variant.h"
#include "platform/com/ptr.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/tessel/bits.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zu {

struct IPBReduceTask {
  // On one task, for all: every task takes the output and mask blocks and
  // the input blocks of the block about to be computed.
  virtual HRESULT BeginBlock(int32_t taskCount, IPBReduceTask** tasks, void* reserved,
                             const std::vector<IPixelBlock*>& inputs, IPixelBlock* output, IPixelBlock* mask) = 0;
  // On the task's own worker: its share of the rows.
  virtual HRESULT Run(void* reserved1, void* reserved2) = 0;
  // On one task, after every task has run.
  virtual HRESULT EndBlock(int32_t taskCount, IPBReduceTask** tasks) = 0;
  virtual ~IPBReduceTask() = default;
};

// What a task keeps of its run and of the current block.
class PBTaskWithPBResult {
 public:
  // Whether the task computes whole blocks (index 0 of 1).
  bool TakesWholeBlocks() const { return m_taskIndex == 0 && m_taskCount == 1; }
  void Init(uint32_t taskIndex, uint32_t taskCount, rstPixelType pixelType, const VARIANT& noData);
  // The block to compute next (mask may be null); its size comes from it.
  void SetNextBlock(IPixelBlock* output, IPixelBlock* mask);

  // Task taskIndex of taskCount gets rows [first, first + count) of a block
  // of blockHeight rows: contiguous, disjoint shares that together cover
  // the block. The bits of every cell outside those rows are cleared in
  // maskBits (blockHeight x blockWidth bits) when it is not null.
  static void s_TaskRowRange(uint32_t blockHeight, uint32_t blockWidth, uint32_t taskIndex, uint32_t taskCount,
                             uint32_t* firstRow, uint32_t* rowCount, uint8_t* maskBits);

 protected:
  uint32_t m_taskIndex = 0;
  uint32_t m_taskCount = 1;
  rstPixelType m_pixelType = PT_FLOAT;
  Variant m_noData;
  quor::ComPtr<IPixelBlock> m_outputBlock;
  quor::ComPtr<IPixelBlock> m_maskBlock;
  uint32_t m_blockHeight = 0;
  uint32_t m_blockWidth = 0;
};

// Runs job(0) ... job(count - 1) at once, each on a worker of its own, and
// answers the first failure (S_OK when none failed).
using ParallelRunner = std::function<HRESULT(int32_t count, const std::function<HRESULT(int32_t)>& job)>;

struct ReduceOptions {
  // Where the workers run; empty: a thread of its own each.
  ParallelRunner runner;
  // Asked once before each block is computed, one call at a time; true ends
  // the run with E_ABORT.
  std::function<bool()> beforeBlock;
  // Asked between the pieces of the output's statistics pass; true ends
  // the run with E_ABORT.
  std::function<bool()> cancelled;
};

// Reduces the inputs (all on the output's grid) block by block into the
// output raster, with as many workers as tasks. blockSize: x columns and y
// rows. statisticsAction: 0 none, otherwise the output dataset's exact
// statistics and default histogram are computed at the end, on as many
// workers as tasks. The first failure of a task, a read
// or a write ends the run with its code.
//
// Tasks given as index 0 of 1 each take whole blocks: every worker reads
// the input and mask blocks of the next block free, opens, computes and
// closes it on its own task and writes it, while the others do the same
// with other blocks. Otherwise the tasks share each block by rows: it is
// read, opened on task 0 for all, computed by every task at once, closed
// and written in turn.
HRESULT ParallelReduceRasters(const std::vector<IRaster*>& inputs, IRaster* output, IRaster* mask,
                              IRasterDataset* outputDataset, int32_t statisticsAction, IPnt* blockSize,
                              const std::vector<IPBReduceTask*>& tasks, const ReduceOptions& options = {});

}  // namespace Zu

// A remap the filter applies to field values: S_OK with the new value (or
// toNoData set) when the key has an entry, S_FALSE when it has none.
struct IRemapLookup : IUnknown {
  QUOR_IID("{5E3C8A41-7B2D-4F61-9C0A-1D84E6B2F7A3}");
  virtual HRESULT LookupNumber(double key, LONG* value, VARIANT_BOOL* toNoData) = 0;
  virtual HRESULT LookupText(BSTR key, LONG* value, VARIANT_BOOL* toNoData) = 0;

 protected:
  ~IRemapLookup() = default;
};

// Cell value -> the field of the attribute table row whose Value is the
// cell's -> the remap (when given). Cells without a row, without a value
// in the field, or without a mapping become invalid. Shared by the tasks
// of a run: FilterRowRange only reads the filter, so tasks may call it at
// once on disjoint rows.
class RasterTableFilter {
 public:
  // field: the field object, or a field named "VALUE" for the cell values.
  HRESULT Bind(IRaster* raster, IField* field);
  HRESULT BindByName(IRaster* raster, const std::wstring& fieldName);
  // remap: IRemapLookup, or a number remap (IRemap with INumberRemap).
  HRESULT SetRemap(IUnknown* remap, VARIANT_BOOL apply);
  // Further objects of the raster's source; kept, not needed here.
  HRESULT SetSourceObjects(IUnknown* second, IUnknown* first);
  // Reads the attribute table; needed before filtering.
  HRESULT InitFilter();
  // Range of the field's values over the table's rows.
  HRESULT GetValueRange(int32_t reserved, double* minimum, double* maximum, VARIANT_BOOL* integer, void*, void*,
                        void*);
  // Remaps rows [firstRow, firstRow + rowCount) of band 0 of the block in
  // place, in its pixel type; clears the bits (s_Bit order) of cells that
  // get no value.
  HRESULT FilterRowRange(uint32_t firstRow, uint32_t rowCount, IPixelBlock* block, uint8_t* maskBits) const;

 private:
  std::optional<double> MapValue(double cell) const;

  quor::ComPtr<IRaster> raster_;
  std::wstring field_;
  bool cellValues_ = false;  // the field is the cell value itself
  quor::ComPtr<IRemapLookup> lookup_;
  struct Range {
    double low, high;
    std::optional<double> to;
  };
  std::vector<Range> ranges_;  // a number remap, lowest first
  bool useRemap_ = false;
  bool initialised_ = false;
  bool textField_ = false;
  std::unordered_map<double, std::optional<double>> numbers_;    // Value -> field number
  std::unordered_map<double, std::wstring> texts_;                // Value -> field text
  quor::ComPtr<IUnknown> first_, second_;
};
