#pragma once
// Moves a sparse raster into an output block by block over the area its
// tiles occupy. Writers start every block from a reset (all invalid) block
// and copy into it; merges read the output's block first and combine the
// group's values into what earlier groups left. Only the blocks the cursor
// visits are written; the rest of the output is untouched.
//
// Every call returns S_OK when every block was written, else the first
// failure: of describing the output, of a typed copy or merge (an
// unhandled pixel type is an error), of a read or a write. Blocks written
// before a failure stay written. A raster of the wrong kind for the call
// gives E_NOINTERFACE.
#include "GPZUFunctions/viewshed/tally/BlockSink.h"
#include "GPZUFunctions/viewshed/tally/SparseRaster.h"

namespace Zu {

// The routine template behind every writer and merge.
enum class BlockStart { Reset, ReadBack };
using TypedBlockRoutine = HRESULT (*)(PixelBlockView& dst, const PixelBlockView& src, const float& scale);

template <class IdxT>
HRESULT WriteSparseRasterBlocks(ISparseRaster& raster, IBlockSink& output, TypedBlockRoutine routine,
                                BlockStart start, const float& scale);

// Writers (one observer group, after the run).
template <class IdxT> HRESULT WriteResultRaster(ISparseRaster& counts, IBlockSink& first);
template <class IdxT> HRESULT WriteResultRasterScaled(ISparseRaster& counts, IBlockSink& first, const float& scale);
template <class IdxT> HRESULT WriteSecondResultRaster(ISparseRaster& agl, IBlockSink& second);
template <class IdxT> HRESULT WriteSecondResultRasterThreePlane(ISparseRaster& agl, IBlockSink& second);

// Merges (several observer groups, after each group).
template <class IdxT, class V> HRESULT MergeAglRaster(ISparseRaster& agl, IBlockSink& second);
template <class IdxT> HRESULT MergeCountRaster(ISparseRaster& counts, IBlockSink& first);
template <class IdxT> HRESULT MergeCountRasterScaled(ISparseRaster& counts, IBlockSink& first, const float& scale);
template <class IdxT> HRESULT MergeObserverRaster(ISparseRaster& bits, IBlockSink& first);

}  // namespace Zu
