#pragma once
// The output side of the sparse-raster writers: an output raster seen as a
// grid of cells that takes, and for the merges gives back, pixel blocks at
// a (column, row) of its own grid. Blocks may reach past the output's
// edges; cells outside the output are dropped on writing and read as
// invalid.
#include "GPZUFunctions/viewshed/tally/PixelBuffer.h"
#include "platform/basalt/wks.h"

#include <cstdint>

namespace Zu {

struct OutputDescription {
  int32_t pixelType = PT_UNKNOWN;
  int32_t planes = 1;
  int32_t columns = 0;
  int32_t rows = 0;
  WKSEnvelope extent;
  // The output's default pixel-block size: rows, then columns.
  int32_t blockRows = 0;
  int32_t blockColumns = 0;
  // The output's block grid, to which the first block row is aligned.
  int32_t alignColumns = 1;
  int32_t alignRows = 1;
};

class IBlockSink {
 public:
  virtual ~IBlockSink() = default;
  virtual HRESULT Describe(OutputDescription* out) = 0;
  // Fills the block with the output's values and validity at (column, row).
  virtual HRESULT ReadBlock(int64_t column, int64_t row, PixelBuffer& block) = 0;
  // Every cell of the block's area takes the block's value and validity.
  virtual HRESULT WriteBlock(int64_t column, int64_t row, const PixelBuffer& block) = 0;
};

}  // namespace Zu
