#pragma once
// Planar kernel densities to expected counts: every nonzero cell times the
// cell's area in area units.
#include "platform/com/unknown.h"

struct IGeoDataset;
struct IGPMessages;

namespace GPZUFunc {

// areaScale: the side in map units of one area unit. The result raster is
// rewritten in place, block by block; a block the host refuses at one row
// fails the call.
HRESULT KernelDensityPlanarPostProcess(IGeoDataset* result, IGPMessages* messages, double areaScale);

}  // namespace GPZUFunc
