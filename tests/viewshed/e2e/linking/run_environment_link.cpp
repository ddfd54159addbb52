// The run environment reaches the raster preparer by class ID; a program
// that uses no other part of the raster operators' library must still
// find it registered. No test framework here: its own references to the
// standard library can be what keeps a shared library in a program.
#include "GPZUFunctions/viewshed/op/RunEnvironment.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/raster.h"
#include "tests/support/shared_data.h"

#include <cstdio>

int main() {
  using quor::ComPtr;
  ComPtr<IRasterDataset> dataset;
  ComPtr<IGeoDataset> dem;
  ComPtr<IRasterAnalysisEnvironment> toolEnv, run;
  if (FAILED(quor::data::OpenRasterDataset(gpzu::test::CopyOfSharedData("jacksboro_dem.tif"), false, dataset.put())) ||
      FAILED(dataset->QueryInterface(uuidof<IGeoDataset>(), dem.put_void())) ||
      FAILED(quor::data::CreateAnalysisEnvironment(toolEnv.put()))) {
    std::fprintf(stderr, "cannot open the DEM\n");
    return 2;
  }
  ComPtr<ISpatialReference> requested;
  // E_NOINTERFACE ("The raster preparer is not available") when the
  // operators' library was left out of the program.
  const HRESULT hr = GPZUViewshed::DeriveRunEnvironment(toolEnv.get(), dem.get(), requested.put(), run.put());
  if (hr != S_OK || !run) {
    std::fprintf(stderr, "the run environment failed: %08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  return 0;
}
