#pragma once
// Contour lines of a surface into a new feature file (fields "Id" and
// "Contour"), traced by GDAL's contour generator on the surface times the z
// factor. Rules: docs/raster-operators.md, "Surface operator".
#include "platform/host/rasterops/type_rules.h"

#include <string>
#include <vector>

namespace quor::raster {

struct ContourLevels {
  double interval = 0;  // > 0: every base + k interval
  double base = 0;
  std::vector<double> fixed;  // else these levels
};

void SurfaceContours(const Operand& surface, const ContourLevels& levels, double zFactor, const std::string& path,
                     const RunOptions& options);

}  // namespace quor::raster
