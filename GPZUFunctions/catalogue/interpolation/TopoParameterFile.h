#pragma once
// The parameter file a topo-to-raster run writes beside its outputs when the
// user names one: the run's inputs and settings as the run kept them, in
// the format that the interpolation operator reads back
// (platform/host/rasterops/interpolation/topo_parameter_file.h).
#include "platform/com/types.h"
#include "platform/host/rasterops/interpolation/topo_parameter_file.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace GPZUFunc {

// One row of the input feature table as the value table holds it.
struct TopoFeatureRow {
  std::wstring dataset, type, field;
};

// The run settings as Execute keeps them: a minimum z at the largest
// double and a maximum z at the lowest double were not given.
struct TopoRunSettings {
  std::vector<TopoFeatureRow> rows;
  bool extentValid = false;
  std::array<double, 4> extent{};  // xmin, ymin, xmax, ymax
  int32_t margin = 20, enforcement = 1, iterations = 40;
  bool contour = true;
  // Stream, sink, residual, stream and cliff error, contour error, derived
  // cliff and raster code outputs: a text when the output was made.
  std::array<std::wstring, quor::raster::kTopoOutputs> outputs;
  std::wstring diagnostics;
  double cellSize = 0.0, minimumZ = 0.0, maximumZ = 0.0, roughnessPenalty = 0.0, profilePenalty = 0.0,
         discreteErrorFactor = 1.0, verticalStandardError = 0.0, tolerance1 = 0.0, tolerance2 = 0.0;
};

// What the file holds for the settings; false (why says which) when a text
// cannot be converted to the file's multibyte text. A minimum z not below
// the maximum leaves the ZLIMITS line out and says so in warning.
bool TopoParametersOf(const TopoRunSettings& s, quor::raster::TopoParameters* out, std::string* why,
                      std::string* warning);

// Writes the file at path (created or emptied). E_FAIL with why when it
// cannot be written whole.
HRESULT WriteTopoParameterFile(const TopoRunSettings& s, const std::wstring& path, std::string* why,
                               std::string* warning);

}  // namespace GPZUFunc
