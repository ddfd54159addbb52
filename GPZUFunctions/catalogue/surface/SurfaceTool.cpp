/*
 * Finds the rasters that the surface tools connect to their outputs. An optional output counts as
 * wanted when its data element has a catalogue path. Once the operator has run, BandRaster takes
 * one band of the result and WrittenRaster swaps it for the file behind it. Failures come back as
 * a null pointer or as the unopened band, not as an error code.
 */
#include "GPZUFunctions/catalogue/surface/SurfaceTool.h"

#include "platform/gridwork/geoutil.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/object.h"
#include "platform/com/text.h"
#include "platform/host/rasterops/preparer.h"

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
  // A result without a band collection leaves count at 0 and is treated like a one-band result, so
  // index 1 gives null.
  if (count <= 1) return index == 0 ? ComPtr<IGeoDataset>(result) : ComPtr<IGeoDataset>();
  ComPtr<IGeoDataset> band;
  if (FAILED(GEOUTIL_GetNthBandAsGDS(result, index, band.put(), false))) return {};
  return band;
}

// A band of the operator's result opened as the written file it is, so that
// connecting it finds the output in place.
ComPtr<IGeoDataset> GPZUFunc::WrittenRaster(const ComPtr<IGeoDataset>& band) {
  auto dataset = As<IRasterDataset>(band.get());
  if (!dataset) return band;
  BString path;
  dataset->get_CompleteName(path.put());
  ComPtr<IGeoDataset> opened;
  auto utf8 = quor::WideToUtf8(path.view());
  if (!utf8 || utf8->empty() || FAILED(quor::raster::OpenOutput(*utf8, opened.put()))) return band;
  return opened;
}
