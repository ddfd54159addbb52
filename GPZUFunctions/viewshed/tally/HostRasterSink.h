#pragma once
// The writers' output over a host raster: blocks are moved through one
// host pixel block of the raster's own type and planes (one per band),
// read with IRaster::Read and written with IRasterEdit::Write. When the
// dataset is open for writing, valid cells that hold the band's NoData
// value are marked invalid before a write, so the block carries exactly
// the cells that hold data.
//
// Every host call is checked: an interface the output does not offer, a
// property it cannot give or a block it cannot make is the call's error,
// never a silent success.
#include "GPZUFunctions/viewshed/tally/BlockSink.h"
#include "GPZUFunctions/viewshed/tally/SparseRasterWriter.h"
#include "platform/com/ptr.h"
#include "platform/host/data/raster.h"

#include <vector>

namespace Zu {

class HostRasterSink final : public IBlockSink {
 public:
  // The dataset may be null (no NoData masking); the raster must be given.
  HostRasterSink(IRasterDataset* dataset, IRaster* raster);

  // Pixel type, band count, size and extent of the raster; block size from
  // the host's default pixel-block size (width as columns, height as rows);
  // the block grid from the raster's native blocks.
  HRESULT Describe(OutputDescription* out) override;
  HRESULT ReadBlock(int64_t column, int64_t row, PixelBuffer& block) override;
  HRESULT WriteBlock(int64_t column, int64_t row, const PixelBuffer& block) override;

 private:
  HRESULT Prepare();
  HRESULT HostBlockFor(const PixelBuffer& block);
  HRESULT PlaneStorage(int32_t plane, size_t valueBytes, size_t maskBytes, void** values, uint8_t** mask);
  HRESULT MoveTo(int64_t column, int64_t row);

  quor::ComPtr<IRasterDataset> dataset_;
  quor::ComPtr<IRaster> raster_;
  quor::ComPtr<IRasterProps> props_;
  quor::ComPtr<IRasterEdit> edit_;
  quor::ComPtr<IPixelBlock3> block_;
  quor::ComPtr<IPnt> topLeft_;
  bool prepared_ = false;
  rstPixelType pixelType_ = PT_UNKNOWN;
  int32_t planes_ = 0;
  // One value per band when the dataset is open for writing and has one.
  std::vector<double> noData_;
};

// The writers and merges straight onto a host output (dataset may be null).
template <class IdxT>
HRESULT WriteResultRaster(ISparseRaster& counts, IRasterDataset* dataset, IRaster* raster) {
  if (!raster) return E_POINTER;
  HostRasterSink sink(dataset, raster);
  return WriteResultRaster<IdxT>(counts, sink);
}
template <class IdxT>
HRESULT WriteResultRasterScaled(ISparseRaster& counts, IRasterDataset* dataset, IRaster* raster, const float& scale) {
  if (!raster) return E_POINTER;
  HostRasterSink sink(dataset, raster);
  return WriteResultRasterScaled<IdxT>(counts, sink, scale);
}
template <class IdxT>
HRESULT WriteSecondResultRaster(ISparseRaster& agl, IRasterDataset* dataset, IRaster* raster) {
  if (!raster) return E_POINTER;
  HostRasterSink sink(dataset, raster);
  return WriteSecondResultRaster<IdxT>(agl, sink);
}
template <class IdxT>
HRESULT WriteSecondResultRasterThreePlane(ISparseRaster& agl, IRasterDataset* dataset, IRaster* raster) {
  if (!raster) return E_POINTER;
  HostRasterSink sink(dataset, raster);
  return WriteSecondResultRasterThreePlane<IdxT>(agl, sink);
}
template <class IdxT, class V>
HRESULT MergeAglRaster(ISparseRaster& agl, IRasterDataset* dataset, IRaster* raster) {
  if (!raster) return E_POINTER;
  HostRasterSink sink(dataset, raster);
  return MergeAglRaster<IdxT, V>(agl, sink);
}
template <class IdxT>
HRESULT MergeCountRaster(ISparseRaster& counts, IRasterDataset* dataset, IRaster* raster) {
  if (!raster) return E_POINTER;
  HostRasterSink sink(dataset, raster);
  return MergeCountRaster<IdxT>(counts, sink);
}
template <class IdxT>
HRESULT MergeCountRasterScaled(ISparseRaster& counts, IRasterDataset* dataset, IRaster* raster, const float& scale) {
  if (!raster) return E_POINTER;
  HostRasterSink sink(dataset, raster);
  return MergeCountRasterScaled<IdxT>(counts, sink, scale);
}
template <class IdxT>
HRESULT MergeObserverRaster(ISparseRaster& bits, IRasterDataset* dataset, IRaster* raster) {
  if (!raster) return E_POINTER;
  HostRasterSink sink(dataset, raster);
  return MergeObserverRaster<IdxT>(bits, sink);
}

}  // namespace Zu
