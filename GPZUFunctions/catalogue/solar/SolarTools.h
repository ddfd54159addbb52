#pragma once
// The solar radiation tools: area radiation (rasters), points radiation
// (feature classes) and the graphics (viewshed of the sky, sun map, sky
// map). Each fills the topography and solar settings objects and calls the
// solar radiation operator once with the paths of its outputs by place.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

#include <array>
#include <cstdint>

namespace SolarRadiation {

int32_t IsLeapYear(int32_t year);
// The object of the time configuration at `index` of the parameter array
// for the solar settings: null for an empty value (S_OK), E_FAIL for a
// value of another type.
HRESULT ConvertTimeConfiguration(int32_t index, IArray* parameters, IUnknown** out);
// The same from the value itself.
HRESULT ConvertTimeConfigurationValue(IUnknown* value, IUnknown** out);
// Whether the sun map of days first to last of the year is one raster
// rather than a stack: the sun's tracks do not cross a solstice.
bool SunMapIsOneRaster(int32_t year, int32_t first, int32_t last);

}  // namespace SolarRadiation

namespace GPZUFunc {

enum class SolarKind { Area, Points, Graphics };

// Where a tool keeps each parameter (-1: it has none).
struct SolarLayout {
  SolarKind kind;
  int32_t points, heightOffset, latitude, skySize, time, dayInterval, hourInterval, each, zFactor, slopeAspect,
      directions, zenith, azimuth, diffuseModel, proportion, transmittivity;
  std::array<int32_t, 7> outputs;  // by operator place: global, direct, diffuse, duration, sunmap, skymap, viewshed
};

}  // namespace GPZUFunc

class GPZUSolarTool : public GPZUCatalogueTool {
 public:
  GPZUSolarTool(const GPZUFunc::CatalogueRow& row, const GPZUFunc::SolarLayout& layout, IUnknown* outer);

 protected:
  HRESULT Run() override;

 private:
  const GPZUFunc::SolarLayout& layout_;
};

class GPZUAreaSolarRadiation final : public GPZUSolarTool {
 public:
  explicit GPZUAreaSolarRadiation(IUnknown* outer);
  HRESULT IsOutputStack(int32_t index, IArray* values, VARIANT_BOOL* stack) override;
};

class GPZUPointsSolarRadiation final : public GPZUSolarTool {
 public:
  explicit GPZUPointsSolarRadiation(IUnknown* outer);
};

class GPZUSolarRadiationGraphics final : public GPZUSolarTool {
 public:
  explicit GPZUSolarRadiationGraphics(IUnknown* outer);
  HRESULT IsOutputStack(int32_t index, IArray* values, VARIANT_BOOL* stack) override;
};
