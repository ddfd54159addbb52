#include "GPZUFunctions/catalogue/surface/SurfaceTool.h"

#include "platform/gridwork/geoutil.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/object.h"

using quor::ComPtr;
using quor::host::As;

ComPtr<IDataElement> GPZUSurfaceTool::OptionalOutput(int32_t index) {
  ComPtr<IDataElement> output;
  if (GetDERasterDataset(index, output.put()) != S_OK || !output) return {};
  BString path;
  output->get_CatalogPath(path.put());
  if (path.view().empty()) return {};
  return output;
}

ComPtr<IGeoDataset> GPZUSurfaceTool::BandRaster(IGeoDataset* result, LONG index) {
  LONG count = 0;
  if (auto bands = As<IRasterBandCollection>(result)) bands->get_Count(&count);
  if (count <= 1) return index == 0 ? ComPtr<IGeoDataset>(result) : ComPtr<IGeoDataset>();
  ComPtr<IGeoDataset> band;
  if (FAILED(GEOUTIL_GetNthBandAsGDS(result, index, band.put(), false))) return {};
  return band;
}
