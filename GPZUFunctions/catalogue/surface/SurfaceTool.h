#pragma once
// What the surface family's tools share: the record edits of their tables,
// the z factor record, optional raster outputs and the run of one surface
// operator method whose raster is connected to the output.
#include "GPZUFunctions/catalogue/CatalogueTool.h"
#include "GPZUFunctions/framework/DefaultValues.h"
#include "platform/host/rasterops/catalogue_ops.h"

namespace GPZUFunc {

constexpr ParamRecord Named(ParamRecord r, const wchar_t* name, uint32_t label, int32_t type) {
  r.name = name;
  r.labelId = label;
  r.type = type;
  return r;
}
constexpr ParamRecord Placed(ParamRecord r, double position, uint32_t dependencies = 0) {
  r.position = position;
  r.dependencies = dependencies;
  return r;
}
// A z factor: a range without bounds, following the input surface.
constexpr ParamRecord ZFactorRecord(double position = 0.0) {
  return Placed(WithDefault(DoubleRecord(L"z_factor", 3342, 1, true), &kDefaultValues[dvDouble1]), position, 0x1);
}

// A band of the surface operator's result opened as its written file, so
// that connecting it finds the output in place.
quor::ComPtr<IGeoDataset> WrittenRaster(const quor::ComPtr<IGeoDataset>& band);

}  // namespace GPZUFunc

class GPZUSurfaceTool : public GPZUCatalogueTool {
 public:
  using GPZUCatalogueTool::GPZUCatalogueTool;

 protected:
  // An optional output's data element; null when the parameter names no path.
  quor::ComPtr<IDataElement> OptionalOutput(int32_t index);
  // Band `index` of a result as a raster of its own; a one-band result is
  // its own band 0.
  static quor::ComPtr<IGeoDataset> BandRaster(IGeoDataset* result, LONG index);
  // The surface operator told its one output, prepared, call(op, out result)
  // made and its raster connected to the output.
  template <class Call>
  HRESULT OnSurface(IDataElement* output, Call call) {
    return RunOperator<ISurfaceOp>(CLSID_RasterSurfaceOp, output, call);
  }
};
