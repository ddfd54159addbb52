#pragma once
// The density tools over the host's density operator: point density (a
// count in a neighbourhood), line density (length within a radius) and
// kernel density (a quartic kernel over points or lines).
#include "GPZUFunctions/catalogue/CatalogueTool.h"

struct IDataElement;
struct IFeatureClass;
struct IGeoDataset;
struct IRaster;
struct IRasterAnalysisEnvironment;
struct ISpatialReference;
namespace quor::raster {
struct DensityGrid;
}

// Point and line density share their reads; the fifth record is the
// neighbourhood of one and the search radius of the other.
class GPZUFeatureDensityTool : public GPZUCatalogueTool {
 protected:
  using GPZUCatalogueTool::GPZUCatalogueTool;
  // The input features with the population field of record 1, as the
  // operator reads them.
  quor::ComPtr<IGeoDataset> FeaturesWithField(HRESULT* hr);
  // The features, the output and the search radius of record 4.
  HRESULT ReadRadiusRun(quor::ComPtr<IGeoDataset>* input, quor::ComPtr<IDataElement>* output, Variant* radius);
  // The domains of the population field, cell size and area units.
  void SetSharedDomains();
  // The side of one area unit in map units of the output reference.
  Variant AreaScale(IGeoDataset* features);
};

class GPZUPointDensity final : public GPZUFeatureDensityTool {
 public:
  explicit GPZUPointDensity(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZULineDensity final : public GPZUFeatureDensityTool {
 public:
  explicit GPZULineDensity(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUKernelDensity final : public GPZUFeatureDensityTool {
 public:
  explicit GPZUKernelDensity(IUnknown* outer);

 protected:
  HRESULT Run() override;
  // The geodesic radius must fit the sphere, and the geodesic method needs
  // points and a known coordinate system; the area units follow the output
  // values and the method.
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;

 private:
  // The input features while validating; null when they do not open.
  quor::ComPtr<IFeatureClass> InputFeatureClass(IArray* values);
  // The output reference, else the input's.
  quor::ComPtr<ISpatialReference> ValidationSpatialReference(IArray* values);
  // The rule-of-thumb radius of the features, in the output reference's
  // units; a thirtieth of the extent's shorter side when no feature serves.
  double DefaultRadiusPlanar(IGeoDataset* features);
  // Host message 10450: the default radius and its unit.
  void ReportDefaultRadius(double radius, IGeoDataset* features);
  // Method GEODESIC: the quartic kernel on the mean sphere of the output
  // reference, written to the output's path. radius: empty for the
  // default; in the output reference's linear unit, metres when geographic.
  HRESULT ComputeGeodesicKernelDensity(IGeoDataset* input, bool expectedCounts, IDataElement* output,
                                       Variant radius, quor::ComPtr<IGeoDataset>* result);
  // The environment's mask (a raster) on the output grid; null without one.
  static HRESULT GeodesicMask(IRasterAnalysisEnvironment* env, const quor::raster::DensityGrid& g,
                              ISpatialReference* sr, quor::ComPtr<IRaster>* mask);
};
