#pragma once
// The surface operations on a 3 x 3 window of the elevation raster: slope,
// aspect, hill shade (with cast shadows when asked) and curvature. Cell by
// cell rules: docs/raster-operators.md, "Surface operator".
#include "platform/host/rasterops/local_ops.h"

namespace quor::raster {

// measurement: 1 degrees, 2 percent rise.
OpResult SurfaceSlope(const Operand& surface, int32_t measurement, double zFactor, const OutputTarget& out,
                      const RunOptions& options);
OpResult SurfaceAspect(const Operand& surface, const OutputTarget& out, const RunOptions& options);
// azimuth clockwise from north, altitude above the horizon, both in degrees.
OpResult SurfaceHillShade(const Operand& surface, double azimuth, double altitude, bool shadows, double zFactor,
                          const OutputTarget& out, const RunOptions& options);
// Total curvature (one band).
OpResult SurfaceCurvature(const Operand& surface, double zFactor, const OutputTarget& out, const RunOptions& options);

}  // namespace quor::raster
