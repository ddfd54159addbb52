/*
 * Picks the unsigned cell type for count rasters from an output pixel type, and holds the
 * instantiations that the header's extern declarations rely on.
 */
#include "GPZUFunctions/viewshed/tally/SparseRaster.h"

#include <stdexcept>

namespace Zu {

template <class IdxT>
std::shared_ptr<ISparseRaster> s_MakeSparseRaster(int32_t pixelType, const WKSEnvelope& extent,
                                                  CellPos<int32_t> size) {
  switch (pixelType) {
    // Outputs narrower than a byte still tally in whole bytes, so a count wraps only past 255 (255
    // + 1 gives 0).
    case PT_U1: case PT_U2: case PT_U4: case PT_UCHAR: case PT_CHAR:
      return std::make_shared<SparseRaster<uint8_t, IdxT>>(extent, size);
    // Signed codes share the unsigned raster, whose GetPixelType then differs from the requested
    // code.
    case PT_USHORT: case PT_SHORT:
      return std::make_shared<SparseRaster<uint16_t, IdxT>>(extent, size);
    case PT_ULONG: case PT_LONG:
      return std::make_shared<SparseRaster<uint32_t, IdxT>>(extent, size);
    default:
      throw std::invalid_argument("no count raster for this pixel type");
  }
}

template std::shared_ptr<ISparseRaster> s_MakeSparseRaster<uint16_t>(int32_t, const WKSEnvelope&, CellPos<int32_t>);
template std::shared_ptr<ISparseRaster> s_MakeSparseRaster<int32_t>(int32_t, const WKSEnvelope&, CellPos<int32_t>);

// Keep this list matched to the header's: a pair declared extern there but absent here fails to
// link.
template class SparseRaster<uint8_t, uint16_t>;
template class SparseRaster<uint16_t, uint16_t>;
template class SparseRaster<uint32_t, uint16_t>;
template class SparseRaster<float, uint16_t>;
template class SparseRaster<AglInterval, uint16_t>;
template class SparseRaster<uint8_t, int32_t>;
template class SparseRaster<uint16_t, int32_t>;
template class SparseRaster<uint32_t, int32_t>;
template class SparseRaster<float, int32_t>;
template class SparseRaster<AglInterval, int32_t>;

}  // namespace Zu
