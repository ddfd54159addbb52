#pragma once
// The block-evaluation core. Inputs on one grid are read block by block (a
// band of whole rows) as typed cells, doubles and a validity mask; a kernel
// computes the output block as doubles with a validity mask; the core turns
// it into the output type (NoData where invalid, not finite or out of range)
// and writes it. Blocks run in parallel, each worker with its own GDAL
// handles; the output is written under a temporary name in its folder and
// renamed only when every block succeeded.
#include "platform/host/rasterops/types.h"

#include <cstddef>
#include <memory>
#include <span>

class GDALDataset;

namespace quor::raster {

class Progress;

struct InputBlock {
  bool isConstant = false;
  PixelType type = PixelType::F64;  // the raster's cell type; F64 or S32 for a constant
  const void* native = nullptr;     // the cells as stored (nullptr for a constant)
  const double* values = nullptr;   // the cells as doubles
  const uint8_t* valid = nullptr;   // 1 data, 0 NoData
};

struct BlockWindow {
  int32_t row0 = 0;
  int32_t rows = 0;
  int32_t cols = 0;
  int64_t firstCell = 0;  // row0 * cols: the index of the block's first cell
  size_t Count() const { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }
};

struct OutputBlock {
  double* values;
  uint8_t* valid;  // the kernel sets 1 for data, 0 for NoData
};

using BlockKernel = std::function<void(const BlockWindow&, std::span<const InputBlock>, OutputBlock)>;
// A read-only pass: worker is 0..threads-1, for per-worker accumulators.
using BlockVisitor = std::function<void(int worker, const BlockWindow&, std::span<const InputBlock>)>;

// What the caller knows of a raster input before any block is read.
struct InputInfo {
  PixelType type = PixelType::F64;
  std::optional<double> noData;
  bool masked = false;  // a mask band (not derived from NoData) marks invalid cells too
  std::string name;     // file name without folder and extension
  int32_t blockRows = 1;  // rows of one stored block (a tile or a strip)
  int32_t blockCols = 1;  // and its columns
};

// The grid of the raster inputs, checked to be one grid, or options.grid when
// there is no raster input. Throws OpError with a clear message otherwise.
Grid ResolveGrid(std::span<const Operand> inputs, const RunOptions& options);
InputInfo DescribeInput(const Operand& input);
// Number of worker threads a pass over the grid with this many inputs will
// use: the range of the worker index a BlockVisitor sees.
int WorkerCount(const Grid& grid, const RunOptions& options, size_t inputs);

struct EvaluateSpec {
  std::vector<Operand> inputs;
  PixelType outType = PixelType::F32;
  std::optional<double> outNoData;  // default: DefaultNoData(outType)
  OutputTarget output;
  BlockKernel kernel;
  // Runs on the open output after the last block, before it is closed
  // (attribute tables).
  std::function<void(GDALDataset&)> finish;
  // When set, the kernel reports the pass's steps here and the core only
  // asks it whether to stop; else the core reports a step per block.
  Progress* progress = nullptr;
};

void EvaluateBlocks(const EvaluateSpec& spec, const RunOptions& options, PassProgress pass = {});
void ScanBlocks(std::span<const Operand> inputs, const BlockVisitor& visitor, const RunOptions& options,
                PassProgress pass = {});

// Opens a raster read-only; throws OpError naming the file when it cannot.
std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> OpenRaster(const std::string& path);

}  // namespace quor::raster
