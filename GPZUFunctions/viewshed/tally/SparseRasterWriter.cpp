#include "GPZUFunctions/viewshed/tally/SparseRasterWriter.h"

#include "GPZUFunctions/viewshed/tally/TypedBlocks.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace Zu {

namespace {

template <HRESULT (*F)(PixelBlockView&, const PixelBlockView&)>
HRESULT Unscaled(PixelBlockView& dst, const PixelBlockView& src, const float&) {
  return F(dst, src);
}

// The index width's block size and grid, as the cursor takes them; a size
// that the width cannot hold is refused rather than cut.
template <class IdxT>
bool ToIndex(int32_t v, IdxT* out) {
  if (v < 1 || static_cast<int64_t>(v) > static_cast<int64_t>(std::numeric_limits<IdxT>::max())) return false;
  *out = static_cast<IdxT>(v);
  return true;
}

template <class IdxT>
HRESULT RunBlocks(ISparseRasterImpl<IdxT>& raster, IBlockSink& output, TypedBlockRoutine routine, BlockStart start,
                  const float& scale) {
  OutputDescription out;
  HRESULT hr = output.Describe(&out);
  if (FAILED(hr)) return hr;

  CellPos<IdxT> blockSize, alignment;
  if (!ToIndex(out.blockColumns, &blockSize.column) || !ToIndex(out.blockRows, &blockSize.row) ||
      !ToIndex(out.alignColumns, &alignment.column) || !ToIndex(out.alignRows, &alignment.row))
    return E_INVALIDARG;

  const WKSPoint outputTopLeft{out.extent.XMin, out.extent.YMax};
  std::shared_ptr<ISparseRasterCursor> cursor = raster.CreateCursor(blockSize, outputTopLeft, alignment);
  const CellPos<int32_t> step = cursor->GetBlockSize();

  // Where the sparse raster's top-left cell lies in the output's grid.
  const WKSEnvelope& sparse = raster.GetExtent();
  const double cellWidth = out.extent.Width() / static_cast<double>(out.columns);
  const double cellHeight = out.extent.Height() / static_cast<double>(out.rows);
  const int64_t columnOffset = detail::TruncateOffset((sparse.XMin - outputTopLeft.X) / cellWidth);
  const int64_t rowOffset = -detail::TruncateOffset((sparse.YMax - outputTopLeft.Y) / cellHeight);

  PixelBuffer destination(out.planes, step.column, step.row, out.pixelType);
  PixelBlockView dstView = destination.Unpack();

  while (cursor->IsValid()) {
    PixelBuffer& source = cursor->GetPixelBlock();
    const CellPos<int64_t> at = cursor->GetPosition();
    const int64_t column = columnOffset + at.column;
    const int64_t row = rowOffset + at.row;
    if (start == BlockStart::Reset) {
      destination.Reset();
    } else {
      hr = output.ReadBlock(column, row, destination);
      if (FAILED(hr)) return hr;
    }
    const PixelBlockView srcView = source.Unpack();
    hr = routine(dstView, srcView, scale);
    if (FAILED(hr)) return hr;
    hr = output.WriteBlock(column, row, destination);
    if (FAILED(hr)) return hr;
    cursor->Next();
  }
  return S_OK;
}

}  // namespace

template <class IdxT>
HRESULT WriteSparseRasterBlocks(ISparseRaster& raster, IBlockSink& output, TypedBlockRoutine routine,
                                BlockStart start, const float& scale) {
  auto* impl = dynamic_cast<ISparseRasterImpl<IdxT>*>(&raster);
  if (!impl) return E_NOINTERFACE;
  // The cursor and the block buffers report by exception; the callers
  // expect a result.
  try {
    return RunBlocks(*impl, output, routine, start, scale);
  } catch (const quor::ResultError& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  }
}

namespace {
constexpr float kNoScale = 1.0f;
}

template <class IdxT>
HRESULT WriteResultRaster(ISparseRaster& counts, IBlockSink& first) {
  return WriteSparseRasterBlocks<IdxT>(counts, first, Unscaled<CopyPixelBlock>, BlockStart::Reset, kNoScale);
}
template <class IdxT>
HRESULT WriteResultRasterScaled(ISparseRaster& counts, IBlockSink& first, const float& scale) {
  return WriteSparseRasterBlocks<IdxT>(counts, first, CopyPixelBlockScaled, BlockStart::Reset, scale);
}
template <class IdxT>
HRESULT WriteSecondResultRaster(ISparseRaster& agl, IBlockSink& second) {
  return WriteSparseRasterBlocks<IdxT>(agl, second, Unscaled<CopyPixelBlockAllTypes>, BlockStart::Reset, kNoScale);
}
template <class IdxT>
HRESULT WriteSecondResultRasterThreePlane(ISparseRaster& agl, IBlockSink& second) {
  return WriteSparseRasterBlocks<IdxT>(agl, second, Unscaled<CopyPixelBlockThreePlane>, BlockStart::Reset,
                                       kNoScale);
}
template <class IdxT, class V>
HRESULT MergeAglRaster(ISparseRaster& agl, IBlockSink& second) {
  static_assert(std::is_same_v<V, float> || std::is_same_v<V, AglInterval>);
  constexpr TypedBlockRoutine routine =
      std::is_same_v<V, float> ? Unscaled<MergePixelBlockMin> : Unscaled<MergePixelBlockInterval>;
  return WriteSparseRasterBlocks<IdxT>(agl, second, routine, BlockStart::ReadBack, kNoScale);
}
template <class IdxT>
HRESULT MergeCountRaster(ISparseRaster& counts, IBlockSink& first) {
  return WriteSparseRasterBlocks<IdxT>(counts, first, Unscaled<MergePixelBlockAdd>, BlockStart::ReadBack, kNoScale);
}
template <class IdxT>
HRESULT MergeCountRasterScaled(ISparseRaster& counts, IBlockSink& first, const float& scale) {
  return WriteSparseRasterBlocks<IdxT>(counts, first, MergePixelBlockScaledAdd, BlockStart::ReadBack, scale);
}
template <class IdxT>
HRESULT MergeObserverRaster(ISparseRaster& bits, IBlockSink& first) {
  return WriteSparseRasterBlocks<IdxT>(bits, first, Unscaled<MergePixelBlockOr>, BlockStart::ReadBack, kNoScale);
}

#define GPZU_TALLY_WRITERS(IdxT)                                                                               \
  template HRESULT WriteSparseRasterBlocks<IdxT>(ISparseRaster&, IBlockSink&, TypedBlockRoutine, BlockStart,  \
                                                 const float&);                                               \
  template HRESULT WriteResultRaster<IdxT>(ISparseRaster&, IBlockSink&);                                      \
  template HRESULT WriteResultRasterScaled<IdxT>(ISparseRaster&, IBlockSink&, const float&);                  \
  template HRESULT WriteSecondResultRaster<IdxT>(ISparseRaster&, IBlockSink&);                                \
  template HRESULT WriteSecondResultRasterThreePlane<IdxT>(ISparseRaster&, IBlockSink&);                      \
  template HRESULT MergeAglRaster<IdxT, float>(ISparseRaster&, IBlockSink&);                                  \
  template HRESULT MergeAglRaster<IdxT, AglInterval>(ISparseRaster&, IBlockSink&);                            \
  template HRESULT MergeCountRaster<IdxT>(ISparseRaster&, IBlockSink&);                                       \
  template HRESULT MergeCountRasterScaled<IdxT>(ISparseRaster&, IBlockSink&, const float&);                   \
  template HRESULT MergeObserverRaster<IdxT>(ISparseRaster&, IBlockSink&);

GPZU_TALLY_WRITERS(uint16_t)
GPZU_TALLY_WRITERS(int32_t)

#undef GPZU_TALLY_WRITERS

}  // namespace Zu
