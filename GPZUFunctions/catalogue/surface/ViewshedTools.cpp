/*
 * Runs the viewshed and observer points tools, which share one parameter layout and one Run and
 * differ in the observers they accept and the visibility type they ask for. Run reads the
 * parameters, finds the observers through ObserversInput, and lets CheckObservers refuse
 * unsuitable ones before any operator is created. The operator's result then holds the visibility
 * raster in band 0 and, if present, the above ground level in band 1. The two helper functions
 * take the tool as an argument and are declared in the header, so other tools can call them too.
 */
#include "GPZUFunctions/catalogue/surface/ViewshedTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/services.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/toolwright/constants.h"

using GPZUFunc::kDefaultValues;
using GPZUFunc::ParamRecord;
using quor::ComPtr;
using quor::host::As;

namespace {

using GPZUFunc::Named;
using GPZUFunc::Placed;
using GPZUFunc::WithDefault;

// Both tables come from this one list so that the indexes in Run fit either tool; only the name
// and label of the observers differ. Run goes by array index, not by position: out_agl_raster is
// at position 4.2 but is index 6. Read as one bit per record index, the dependency mask 0x13 names
// records 0, 1 and 4: the surface, the observers and the curvature correction.
#define GPZU_SIGHT_RECORDS(observersName, observersLabel)                                                        \
  {                                                                                                               \
    Placed(GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129), 1.0),                                                \
        Placed(GPZUFunc::RasterOrConstantRecord(observersName, observersLabel), 2.0),                                 \
        Placed(GPZUFunc::OutRasterRecord(0.0), 3.1),                                                                  \
        GPZUFunc::ZFactorRecord(5.0),                                                                             \
        Placed(GPZUFunc::BooleanRecord(L"curvature_correction", 3045, &kDefaultValues[GPZUFunc::dvFalse]), 6.0, 0x3), \
        Placed(WithDefault(GPZUFunc::DoubleRecord(L"refractivity_coefficient", 3280, 1, true),                        \
                       &kDefaultValues[GPZUFunc::dvDouble0_13]),                                                  \
           7.0, 0x13),                                                                                            \
        Placed(Named(GPZUFunc::OutRasterRecord(0.0), L"out_agl_raster", 3233, 1), 4.2),                               \
  }

const ParamRecord kViewshedRecords[] = GPZU_SIGHT_RECORDS(L"in_observer_features", 3112);
const ParamRecord kObserverPointsRecords[] = GPZU_SIGHT_RECORDS(L"in_observer_point_features", 3113);
#undef GPZU_SIGHT_RECORDS

GPZU_CATALOGUE_ROW(Viewshed, "{84C20EA4-8024-4EBE-86D4-98EFD7086586}", 1, kViewshedRecords, None);
GPZU_CATALOGUE_ROW(ObserverPoints, "{248FABCA-A4C2-4A63-B74A-357CD259AEAF}", 1, kObserverPointsRecords, None);

constexpr int32_t kMsgCurvedEarthNeedsProjection = 10425;
constexpr int32_t kMsgMultipointObservers = 10428;

}  // namespace

// Works from the cheapest refusal to the most involved: first the observers' shape, then, only
// with curvature correction, the coordinate systems. The output system is looked at before the
// surface's own, which counts only when the output system is neither projected nor geographic.
HRESULT GPZUFunc::CheckObservers(GPZUCatalogueTool& tool, IUnknown* surface, IUnknown* observers, bool curvature) {
  auto fail = [&](int32_t code) {
    // The message needs both the service and the sink; without them the caller still gets E_FAIL,
    // but no text is added.
    if (tool.messageService() && tool.messageSink())
      tool.messageService()->AddMessage(quorGPMessageTypeError, code, tool.messageSink());
    return E_FAIL;
  };
  ComPtr<IFeatureClass> features;
  GEOUTIL_GetFeatureClass(observers, features.put(), 0);
  // The starting value is one that passes, so observers that yield no feature class, such as a
  // raster, skip the multipoint refusal.
  int32_t shape = 1;
  if (features) features->get_ShapeType(&shape);
  if (shape == 2) return fail(kMsgMultipointObservers);
  if (!curvature) return S_OK;

  ComPtr<ISpatialReference> output;
  if (auto env = tool.analysisEnvironment()) env->get_OutSpatialReference(output.put());
  // A projected output system settles the matter, even when the surface itself is geographic.
  if (As<IProjectedCoordinateSystem>(output.get())) return S_OK;
  ComPtr<ISpatialReference> input;
  if (auto g = As<IGeoDataset>(surface)) g->get_SpatialReference(input.put());
  if (As<IGeographicCoordinateSystem>(output.get())) return fail(kMsgCurvedEarthNeedsProjection);
  // Only a surface known to be geographic is refused; one with a projected system, or with none to
  // read, goes through.
  if (!As<IGeographicCoordinateSystem>(input.get())) return S_OK;
  // A geographic input with no output system, or an unknown one, stays geographic.
  return fail(kMsgCurvedEarthNeedsProjection);
}

// The observers: features (the usual case) or a raster of them.
HRESULT GPZUFunc::ObserversInput(GPZUCatalogueTool& tool, int32_t index, IUnknown** out) {
  ComPtr<IUnknown> value;
  tool.GetParamValueUnknown(index, value.put());
  if (auto element = As<IDataElement>(value.get())) {
    BString path;
    element->get_CatalogPath(path.put());
    auto utf8 = quor::WideToUtf8(path.view());
    ComPtr<IFeatureClass> features;
    // If the text conversion, the path or the opening fails, control falls through to the raster
    // route below instead of returning an error.
    if (utf8 && !utf8->empty() && SUCCEEDED(quor::data::OpenFeatureClass(*utf8, features.put())) && features) {
      *out = ComPtr<IUnknown>(features.get()).Detach();
      return S_OK;
    }
  }
  // The error for observers that are neither features nor a raster comes from this call.
  return tool.GetGeoDataset(index, out);
}

GPZUSightTool::GPZUSightTool(const GPZUFunc::CatalogueRow& row, bool frequency, IUnknown* outer)
    : GPZUSurfaceTool(row, outer), frequency_(frequency) {
  // The row is passed in by the derived class, so its length is checked before records 0 and 1 are
  // touched.
  if (recordCount() != 7) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  if (frequency) SetPointLineFeatureDomain(&records()[1]);
  else SetPointFeatureDomain(&records()[1]);
}

HRESULT GPZUSightTool::Run() {
  HRESULT hr = S_OK;
  auto surface = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> observers;
  hr = GPZUFunc::ObserversInput(*this, 1, observers.put());
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  Variant zFactor, refractivity;
  GetVariant(3, &zFactor);
  const VARIANT_BOOL curvature = BoolOr(4, VARIANT_FALSE);
  GetVariant(5, &refractivity);
  auto aboveGround = OptionalOutput(6);

  // The checks need the surface and observers already opened, and they come first so that a
  // refused run creates no operator.
  hr = GPZUFunc::CheckObservers(*this, surface.get(), observers.get(), curvature == VARIANT_TRUE);
  if (FAILED(hr)) return hr;

  ComPtr<ISurfaceOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterSurfaceOp, &op);
  if (FAILED(hr)) return hr;
  SendOutputNamesToOp(op.get(), output.get(), aboveGround.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  // The base is 1 for counting and 2 for recording observers, and curvature adds 2: a viewshed
  // gives 1 or 3, observer points 2 or 4.
  const LONG type = (frequency_ ? 1 : 2) + (curvature == VARIANT_TRUE ? 2 : 0);
  ComPtr<IGeoDataset> result;
  // The temporary made by As lives until the end of this statement, so the raw pointer taken from
  // it stays valid throughout the call.
  hr = op->Visibility(surface.get(), As<IGeoDataset>(observers.get()).get(), type, &zFactor, &refractivity,
                      result.put());
  if (FAILED(hr)) return hr;

  // Band 1, when there is one, is the above ground level.
  auto visible = GPZUFunc::WrittenRaster(BandRaster(result.get(), 0));
  // With a one-band result BandRaster gives null for index 1, WrittenRaster passes the null on,
  // and the second Connect is skipped.
  auto level = GPZUFunc::WrittenRaster(BandRaster(result.get(), 1));
  hr = Connect(S_OK, visible, output.get());
  if (SUCCEEDED(hr) && level) hr = Connect(S_OK, level, aboveGround.get());
  return hr;
}

// The true here selects counting, and with it the domain set by SetPointLineFeatureDomain.
GPZUViewshedTool::GPZUViewshedTool(IUnknown* outer) : GPZUSightTool(kViewshedRow, true, outer) {}

// The false selects recording which observers see a cell, and the domain set by
// SetPointFeatureDomain.
GPZUObserverPoints::GPZUObserverPoints(IUnknown* outer) : GPZUSightTool(kObserverPointsRow, false, outer) {}
