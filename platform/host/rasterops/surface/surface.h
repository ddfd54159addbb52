#pragma once
// The surface operations on a 3 x 3 window of the elevation raster: slope,
// aspect, hill shade (with cast shadows when asked) and curvature. Cell by
// cell rules: docs/raster-operators.md, "Surface operator".
#include "platform/host/rasterops/local_ops.h"

#include <optional>

namespace quor::raster {

// measurement: 1 degrees, 2 percent rise.
OpResult SurfaceSlope(const Operand& surface, int32_t measurement, double zFactor, const OutputTarget& out,
                      const RunOptions& options);
OpResult SurfaceAspect(const Operand& surface, const OutputTarget& out, const RunOptions& options);
// azimuth clockwise from north, altitude above the horizon, both in degrees.
OpResult SurfaceHillShade(const Operand& surface, double azimuth, double altitude, bool shadows, double zFactor,
                          const OutputTarget& out, const RunOptions& options);
// Where the curvature rasters go: the total always, the profile and the
// plan curvature each when given.
struct CurvatureTargets {
  OutputTarget total;
  std::optional<OutputTarget> profile, plan;
};
void SurfaceCurvature(const Operand& surface, double zFactor, const CurvatureTargets& out, const RunOptions& options);

// Cut/fill: the change from before to after, times the z factor, grouped
// into regions of edge-sharing cells that all lost, all gained or all kept
// their height. The output holds each cell's region (1.. in scan order)
// and a table of the regions: Value, Count, VOLUME (the height lost times
// the cell area, summed: negative for a net gain) and AREA.
void SurfaceCutFill(const Operand& before, const Operand& after, double zFactor, const OutputTarget& out,
                    const RunOptions& options);

}  // namespace quor::raster
