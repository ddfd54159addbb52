/*
 * Runs two contour tools that differ in how the levels are given, by interval and base or as a
 * list of values. Each Run reads its raster, output and levels by record index and hands
 * TraceContours a callback holding the one operator call that differs. TraceContours prepares the
 * operator and cleans up after a failed trace.
 */
#include "GPZUFunctions/catalogue/surface/ContourTools.h"

#include "GPZUFunctions/catalogue/surface/SurfaceTool.h"
#include "platform/com/text.h"
#include "platform/host/data/workspace.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/tool_values.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/toolwright/constants.h"

#include <filesystem>
#include <iterator>

using GPZUFunc::kDefaultValues;
using GPZUFunc::ParamRecord;
using quor::ComPtr;

namespace {

using GPZUFunc::WithDefault;

// Shared by both tables at index 1, the index at which both Run methods fetch the output.
constexpr ParamRecord kOutLines = {L"out_polyline_features", 3229, nullptr, 1, 0, VARIANT_TRUE,
                                   &quor::host::CLSID_DEFeatureClassType, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, 0, 0.1, 0};

// The Run method and the constructor use these indexes directly, so a change of order or number
// has to be made there too. The z factor's 0x1 marks its dependency on record 0, the raster.
const ParamRecord kContourRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    kOutLines,
    GPZUFunc::DoubleRecord(L"contour_interval", 3040, 0, true),
    WithDefault(GPZUFunc::DoubleRecord(L"base_contour", 3031, 1, false), &kDefaultValues[GPZUFunc::dvDouble0]),
    GPZUFunc::Placed(WithDefault(GPZUFunc::DoubleRecord(L"z_factor", 3343, 1, true),
                                 &kDefaultValues[GPZUFunc::dvDouble1]),
                     0.0, 0x1),
};
const ParamRecord kContourListRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    kOutLines,
    GPZUFunc::ListRecord(L"contour_values", 3042),
};

constexpr GPZUFunc::CatalogueRow kContourRow{L"GPZUContour", quor::MakeGuid("{D1329780-B444-4562-9962-EEBE35857CD0}"),
                                             GPZUFuncCons::c_Contour, 1, kContourRecords,
                                             static_cast<int32_t>(std::size(kContourRecords)),
                                             GPZUFunc::CreatedCheck::None};
constexpr GPZUFunc::CatalogueRow kContourListRow{
    L"GPZUContourList", quor::MakeGuid("{B1EC4CFF-B72F-4388-8F4D-045ACC02DAAA}"), GPZUFuncCons::c_ContourList, 1,
    kContourListRecords, static_cast<int32_t>(std::size(kContourListRecords)), GPZUFunc::CreatedCheck::None};

// The operator named its output and prepared; call(op) traces the lines. A
// failed run leaves no half-written feature class (one the user had stays).
template <class Call>
HRESULT TraceContours(GPZUCatalogueTool& tool, IDataElement* output, Call call) {
  // A missing output and one without a path both end here, before an operator is made.
  BString path;
  if (output) output->get_CatalogPath(path.put());
  const std::string out = quor::WideToUtf8(path.view()).value_or("");
  if (out.empty()) return E_INVALIDARG;
  ComPtr<ISurfaceOp> op;
  HRESULT hr = GPZUFunc::MakeOperator(tool, CLSID_RasterSurfaceOp, output, &op);
  if (FAILED(hr)) return hr;
  // Has to be asked before the call, since the operator creates the output itself and afterwards
  // the two cases look alike.
  const bool existed = std::filesystem::exists(out);
  // Only receives the operator's result and is released on return; the lines themselves are
  // already in the output.
  ComPtr<IGeoDataset> lines;
  hr = call(op.get(), lines.put());
  if (FAILED(hr) && !existed) quor::data::RemoveOwnOutput(out);
  return hr;
}

}  // namespace

GPZUContour::GPZUContour(IUnknown* outer) : GPZUCatalogueTool(kContourRow, outer) {
  // The constant matches the size of the table above. With another count the indexes below might
  // not exist, so the domains are skipped.
  if (recordCount() != 5) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  SetNumericDomain(&records()[2], VARIANT_FALSE, 0.0, VARIANT_FALSE);
}

HRESULT GPZUContour::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  double interval = 0.0;
  GetDouble(2, &interval);
  // The base and the z factor are passed on as variants, so the operator gets them in the form the
  // parameters hold.
  Variant base, zFactor;
  GetVariant(3, &base);
  GetVariant(4, &zFactor);
  // Capturing by reference is sound because TraceContours calls the lambda before it returns and
  // doesn't keep it.
  return TraceContours(*this, output.get(), [&](ISurfaceOp* op, IGeoDataset** lines) {
    return op->Contour(input.get(), interval, &base, &zFactor, lines);
  });
}

GPZUContourList::GPZUContourList(IUnknown* outer) : GPZUCatalogueTool(kContourListRow, outer) {
  if (recordCount() != 3) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
}

HRESULT GPZUContourList::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  Variant values;
  // The whole list travels in one variant and is left for the operator to take apart.
  GetVariant(2, &values);
  return TraceContours(*this, output.get(), [&](ISurfaceOp* op, IGeoDataset** lines) {
    return op->ContourList(input.get(), &values, lines);
  });
}
