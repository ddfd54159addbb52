/*
 * Describes five surface tools as parameter tables and runs each through the host's surface
 * operator. A constructor hands its row to the base class and sets the domains of its inputs; Run
 * then reads the parameters by their index in the table, calls one operator method and has the
 * raster connected to the output. Four of the tools leave creating and preparing the operator to
 * OnSurface, while curvature, with up to three outputs, goes through those steps itself. The
 * tables and the indexes in the constructors and Run methods must change together.
 */
#include "GPZUFunctions/catalogue/surface/SurfaceTools.h"


#include "platform/host/gp/object.h"
#include "platform/host/gp/tool_values.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/toolwright/constants.h"

using GPZUFunc::kDefaultValues;
using GPZUFunc::ParamRecord;
using quor::ComPtr;
using quor::host::As;

namespace {

using GPZUFunc::Named;
using GPZUFunc::WithDefault;
using GPZUFunc::ZFactorRecord;

const ParamRecord kAspectRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(0.2),
};
const ParamRecord kSlopeRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(0.2),
    GPZUFunc::KeywordRecord(L"output_measurement", 3259, &kDefaultValues[GPZUFunc::dvDegree]),
    ZFactorRecord(),
};
// The two outputs of type 1 are those Run reads with OptionalOutput, at indexes 3 and 4. They come
// after the z factor, so the z factor is index 2 here but index 3 in the slope table.
const ParamRecord kCurvatureRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    Named(GPZUFunc::OutRasterRecord(0.2), L"out_curvature_raster", 3205, 0),
    ZFactorRecord(),
    Named(GPZUFunc::OutRasterRecord(0.0), L"out_profile_curve_raster", 3231, 1),
    Named(GPZUFunc::OutRasterRecord(0.0), L"out_plan_curve_raster", 3226, 1),
};
const ParamRecord kHillShadeRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(0.1),
    WithDefault(GPZUFunc::DoubleRecord(L"azimuth", 3028, 1, true), &kDefaultValues[GPZUFunc::dvDouble315]),
    WithDefault(GPZUFunc::DoubleRecord(L"altitude", 3023, 1, true), &kDefaultValues[GPZUFunc::dvDouble45]),
    GPZUFunc::BooleanRecord(L"model_shadows", 3177, &kDefaultValues[GPZUFunc::dvFalse]),
    ZFactorRecord(),
};
const ParamRecord kCutFillRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_before_surface", 3079),
    GPZUFunc::RasterOrConstantRecord(L"in_after_surface", 3074),
    GPZUFunc::OutRasterRecord(0.1),
    ZFactorRecord(),
};

GPZU_CATALOGUE_ROW(Aspect, "{42638A63-8BB4-4136-91EA-B4DD427E7DB1}", 1, kAspectRecords, None);
GPZU_CATALOGUE_ROW(Slope, "{B94550C9-4EF8-4B81-B180-9F70921E3EFD}", 1, kSlopeRecords, None);
GPZU_CATALOGUE_ROW(Curvature, "{E7750EF0-99A0-43DE-859F-46F5A0FDEBD8}", 1, kCurvatureRecords, None);
GPZU_CATALOGUE_ROW(HillShade, "{EDFE2239-CA86-4E0F-A06B-D2CE169D30E8}", 1, kHillShadeRecords, None);
GPZU_CATALOGUE_ROW(CutFill, "{47E51ADC-7DD9-410B-B3F9-B2F21032F9EF}", 1, kCutFillRecords, None);

}  // namespace

// ---- aspect

GPZUAspect::GPZUAspect(IUnknown* outer) : GPZUSurfaceTool(kAspectRow, outer) {
  // The index below is valid only for a table of the expected length; with another count the input
  // is left without its domain.
  if (recordCount() != 2) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
}

HRESULT GPZUAspect::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  // The lambda holds references to this function's locals, so it must be called before Run returns
  // and must not be kept.
  return OnSurface(output.get(), [&](ISurfaceOp* op, IGeoDataset** result) { return op->Aspect(input.get(), result); });
}

// ---- slope

GPZUSlope::GPZUSlope(IUnknown* outer) : GPZUSurfaceTool(kSlopeRow, outer) {
  if (recordCount() != 4) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
}

HRESULT GPZUSlope::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  BString keyword;
  GetBSTR(2, keyword.put());
  // The converter's code goes on unchanged, whatever the keyword.
  int32_t measurement = 0;
  // The call's result is not looked at: if it writes nothing, measurement stays 0 and that is what
  // the operator gets.
  helper()->SlopeMeasurement(keyword.get(), &measurement);
  Variant zFactor;
  GetVariant(3, &zFactor);

  return OnSurface(output.get(), [&](ISurfaceOp* op, IGeoDataset** result) {
    return op->Slope(input.get(), measurement, &zFactor, result);
  });
}

// ---- curvature

GPZUCurvature::GPZUCurvature(IUnknown* outer) : GPZUSurfaceTool(kCurvatureRow, outer) {
  if (recordCount() != 5) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
}

HRESULT GPZUCurvature::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  Variant zFactor;
  GetVariant(2, &zFactor);
  auto profileOut = OptionalOutput(3);
  auto planOut = OptionalOutput(4);
  // Whether an optional output names a path decides both what the operator is asked to compute and
  // which bands are looked for afterwards.
  const VARIANT_BOOL profile = profileOut ? VARIANT_TRUE : VARIANT_FALSE;
  const VARIANT_BOOL plan = planOut ? VARIANT_TRUE : VARIANT_FALSE;

  // OnSurface takes a single output, so the operator is created here, where it can be told of all
  // three.
  ComPtr<ISurfaceOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterSurfaceOp, &op);
  if (FAILED(hr)) return hr;
  // The output names go to the operator before it is prepared, and both steps come before the
  // Curvature call that produces the rasters.
  SendOutputNamesToOp(op.get(), output.get(), profileOut.get(), planOut.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  hr = op->Curvature(input.get(), profile, plan, &zFactor, result.put());
  if (FAILED(hr)) return hr;

  // Band 0 the curvature; profile then plan, each only when wanted, each
  // the file the operator wrote.
  auto band = [&](LONG index) { return GPZUFunc::WrittenRaster(BandRaster(result.get(), index)); };
  ComPtr<IGeoDataset> total = band(0);
  ComPtr<IGeoDataset> profileRaster = profile ? band(1) : ComPtr<IGeoDataset>();
  // The plan band moves up when no profile was asked for: with both wanted the bands are 0, 1 and
  // 2 and plan is 2, with plan alone they are 0 and 1 and plan is 1.
  ComPtr<IGeoDataset> planRaster = plan ? band(profile ? 2 : 1) : ComPtr<IGeoDataset>();
  hr = Connect(S_OK, total, output.get());
  // The outputs are connected in turn, and the first failure stops the rest and is returned; those
  // connected before it are not undone here.
  if (SUCCEEDED(hr) && profile) hr = Connect(S_OK, profileRaster, profileOut.get());
  if (SUCCEEDED(hr) && plan) hr = Connect(S_OK, planRaster, planOut.get());
  return hr;
}

// ---- hill shade

GPZUHillShade::GPZUHillShade(IUnknown* outer) : GPZUSurfaceTool(kHillShadeRow, outer) {
  if (recordCount() != 6) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  // An azimuth above 360 or an altitude above 90 names no light source.
  SetNumericDomain(&records()[2], VARIANT_TRUE, 360.0, VARIANT_TRUE);
  // Index 2 is the azimuth and index 3 the altitude in kHillShadeRecords.
  SetNumericDomain(&records()[3], VARIANT_TRUE, 90.0, VARIANT_TRUE);
}

HRESULT GPZUHillShade::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  // These match the defaults named in the table, dvDouble315 and dvDouble45, and stay in force if
  // GetDouble does not write a value.
  double azimuth = 315.0;
  double altitude = 45.0;
  GetDouble(2, &azimuth);
  GetDouble(3, &altitude);
  const VARIANT_BOOL shadows = BoolOr(4, VARIANT_FALSE);
  Variant zFactor;
  GetVariant(5, &zFactor);

  return OnSurface(output.get(), [&](ISurfaceOp* op, IGeoDataset** result) {
    return op->HillShade(input.get(), azimuth, altitude, shadows, &zFactor, result);
  });
}

// ---- cut fill

GPZUCutFill::GPZUCutFill(IUnknown* outer) : GPZUSurfaceTool(kCutFillRow, outer) {
  if (recordCount() != 4) return;
  // Both surfaces get the same domain, set through SetSurfaceDomain rather than the
  // SetRasterDomain of the other tools.
  SetSurfaceDomain(&records()[0]);
  SetSurfaceDomain(&records()[1]);
}

HRESULT GPZUCutFill::Run() {
  HRESULT hr = S_OK;
  auto before = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  // The second surface moves every later index up by one: the output is 2 and the z factor 3.
  auto after = InputRaster(1, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  Variant zFactor;
  GetVariant(3, &zFactor);

  return OnSurface(output.get(), [&](ISurfaceOp* op, IGeoDataset** result) {
    // Argument order matters: the before surface comes first, as in the table.
    return op->CutFill(before.get(), after.get(), &zFactor, result);
  });
}
