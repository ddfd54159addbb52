#pragma once
// Bands of cells held whole in memory, written as one raster.
#include "platform/host/rasterops/types.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quor::raster {

// Writes the bands (NaN: no value, written as noData) as one raster of
// `type` at the target: through a temporary beside it, every write and the
// close watched so a full disk fails naming the folder, linked into place
// by the host's one replacement rule once whole. Statistics and pyramids
// as the target asks.
void WriteBandStack(const OutputTarget& target, int32_t cols, int32_t rows, const std::array<double, 6>& geotransform,
                    const std::string& wkt, PixelType type, double noData,
                    const std::vector<std::vector<double>>& bands);

}  // namespace quor::raster
