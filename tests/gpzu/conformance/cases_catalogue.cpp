// The catalogue's tools: interpolation, density, distance, extraction,
// generalization, groundwater, hydrology, multivariate, neighborhood, solar,
// surface and zonal.
#include "tests/gpzu/conformance/cases.h"

namespace gpzu::conformance {

std::vector<ToolCase> CatalogueCases() {
  return {};
}

}  // namespace gpzu::conformance
