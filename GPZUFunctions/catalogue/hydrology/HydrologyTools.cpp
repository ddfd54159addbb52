/*
 * Declares the parameters of the hydrology tools and runs each tool as a call on the raster
 * hydrology operator. A record array lists a tool's parameters, a catalogue row ties that array to
 * a class id, and the constructor hands the row to its base and then restricts the inputs through
 * domains. Run reads parameters by their index in the array, so arrays, constructors and Run
 * methods must change together. Most tools leave creating the operator and delivering the result
 * to RunOnRasters or RunOperator; flow direction and stream to feature take those steps
 * themselves: create, send output names, prepare, call.
 */
#include "GPZUFunctions/catalogue/hydrology/HydrologyTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "platform/com/text.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/data/workspace.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/gp/host.h"
#include "platform/host/rasterops/preparer.h"

#include <filesystem>
#include "platform/toolwright/constants.h"

using GPZUFunc::ParamRecord;
using GPZUFunc::kDefaultValues;
using quor::ComPtr;

namespace {

using GPZUFunc::CatalogueRow;
using GPZUFunc::CreatedCheck;

// Works on a copy and returns it, so calls can nest inside an array initialiser without changing a
// shared record.
constexpr ParamRecord Positioned(ParamRecord r, double position) {
  r.position = position;
  return r;
}
constexpr ParamRecord In(const wchar_t* name, uint32_t label, int32_t kind = 0) {
  return GPZUFunc::RasterOrConstantRecord(name, label, kind);
}
// The kind lands in type, the field that Optional sets to 1: out_drop_raster passes 1 and is
// optional, while an output that keeps the default 0 is required.
constexpr ParamRecord Out(const wchar_t* name, uint32_t label, double position, int32_t kind = 0) {
  ParamRecord r = GPZUFunc::OutRasterRecord(position);
  r.name = name;
  r.labelId = label;
  r.type = kind;
  return r;
}
constexpr ParamRecord Optional(ParamRecord r) {
  r.type = 1;
  return r;
}

// Shared by the sink and basin rows, so a change here alters both tools. Index 0 is the input and
// index 1 the output, the numbers their Run methods pass on.
const ParamRecord kFlowDirectionOnly[] = {
    In(L"in_flow_direction_raster", 3099),
    GPZUFunc::OutRasterRecord(0.1),
};
const ParamRecord kFillRecords[] = {
    In(L"in_surface_raster", 3151),
    Out(L"out_surface_raster", 3246, 0.2),
    GPZUFunc::DoubleRecord(L"z_limit", 3344, 1, true),
};
// The two outputs are not neighbours: the direction raster is index 1 and the optional drop raster
// index 3, with the force_flow flag between them.
const ParamRecord kFlowDirectionRecords[] = {
    In(L"in_surface_raster", 3151),
    Out(L"out_flow_direction_raster", 3217, 0.1),
    GPZUFunc::BooleanRecord(L"force_flow", 3065, &kDefaultValues[GPZUFunc::dvFalse]),
    Out(L"out_drop_raster", 3212, 0.2, 1),
};
const ParamRecord kAccumulationRecords[] = {
    In(L"in_flow_direction_raster", 3099),
    Out(L"out_accumulation_raster", 3194, 4e-05),
    In(L"in_weight_raster", 3160, 1),
    GPZUFunc::KeywordRecord(L"data_type", 3047, &kDefaultValues[GPZUFunc::dvFloat]),
};
// The weight is index 3 here but index 2 in the accumulation records, which is why the two
// constructors give different index lists to RasterDomains.
const ParamRecord kFlowLengthRecords[] = {
    In(L"in_flow_direction_raster", 3099),
    GPZUFunc::OutRasterRecord(0.2),
    GPZUFunc::KeywordRecord(L"direction_measurement", 3050, &kDefaultValues[GPZUFunc::dvDownstream]),
    In(L"in_weight_raster", 3160, 1),
};
const ParamRecord kStreamLinkRecords[] = {
    In(L"in_stream_raster", 3149),
    In(L"in_flow_direction_raster", 3099),
    GPZUFunc::OutRasterRecord(0.1),
};
const ParamRecord kStreamOrderRecords[] = {
    In(L"in_stream_raster", 3149),
    In(L"in_flow_direction_raster", 3099),
    GPZUFunc::OutRasterRecord(0.1),
    GPZUFunc::KeywordRecord(L"order_method", 3192, &kDefaultValues[GPZUFunc::dvStrahler]),
};
// The field whose values features given as pour points burn (their
// object ids when it is left empty).
constexpr ParamRecord PourPointField(uint32_t dependencies, double position) {
  // Bit n of the mask stands for the record at index n: watershed passes 0x2 for its pour points
  // at index 1, snap pour point passes 0x1 for index 0. Moving the pour point record means
  // changing the mask too.
  return Positioned(Optional(GPZUFunc::FieldRecord(L"pour_point_field", 3266, dependencies)), position);
}

// Array order and position differ here: the field is the last record, index 3, yet its position
// 3.0 falls between the pour points at 2.0 and the output at 4.1. Run and the constructor go by
// the index.
const ParamRecord kWatershedRecords[] = {
    Positioned(In(L"in_flow_direction_raster", 3099), 1.0),
    Positioned(In(L"in_pour_point_data", 3124), 2.0),
    GPZUFunc::OutRasterRecord(4.1),
    PourPointField(0x2, 3.0),
};

// Sorted by position the order is pour points 1.0, field 2.0, accumulation 3.0, output 4.1,
// distance 5.0; the matching indexes are 0, 4, 1, 2 and 3.
const ParamRecord kSnapPourPointRecords[] = {
    Positioned(In(L"in_pour_point_data", 3124), 1.0),
    Positioned(In(L"in_accumulation_raster", 3073), 3.0),
    GPZUFunc::OutRasterRecord(4.1),
    Positioned(GPZUFunc::DoubleRecord(L"snap_distance", 3295, 0, true), 5.0),
    PourPointField(0x1, 2.0),
};

// The output record is spelled out value by value because its type is a feature class and not a
// raster. The values are positional, so they must follow the member order of ParamRecord.
const ParamRecord kStreamToFeatureRecords[] = {
    In(L"in_stream_raster", 3149),
    In(L"in_flow_direction_raster", 3099),
    {L"out_polyline_features", 3229, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DEFeatureClassType, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0},
    GPZUFunc::BooleanRecord(L"simplify", 3331, &kDefaultValues[GPZUFunc::dvTrue]),
};

// Each use yields the row constant that the tool's constructor names, such as kFillRow for Fill.
#define ROW(Name, Guid, Records, Check) GPZU_CATALOGUE_ROW(Name, Guid, 1, Records, Check);
// COM clients find a class by its id, so an id has to stay with its tool and must not be given to
// a second one.
ROW(Watershed, "{0614A0D6-6FDD-4A53-B9CC-39ACF19B1D5E}", kWatershedRecords, Library)
ROW(StreamOrder, "{44486BB2-E9D3-4484-95A3-F2CD1616C7F7}", kStreamOrderRecords, Library)
ROW(StreamLink, "{5CD04742-4F5C-46E7-84C2-F46B116ED6A0}", kStreamLinkRecords, Converter)
ROW(Sink, "{8210DBB5-79E8-48E6-B205-08329395E61E}", kFlowDirectionOnly, Converter)
ROW(Basin, "{0D0FEBA5-9F6D-45AB-8695-D2434D414148}", kFlowDirectionOnly, Converter)
ROW(Fill, "{C84C08F3-9593-4E78-B712-C209414FC03F}", kFillRecords, Converter)
ROW(FlowDirection, "{EB3ECF7D-2778-4E8C-A915-99C6F9244C68}", kFlowDirectionRecords, Converter)
ROW(FlowAccumulation, "{CC754B31-FF23-4D37-9833-20C1B6D7656E}", kAccumulationRecords, Converter)
ROW(FlowLength, "{C9E4C250-185C-426A-9692-90BB9C7D5DF1}", kFlowLengthRecords, Converter)
ROW(SnapPourPoint, "{9E1D1B0A-37E9-44E8-91DE-AAA75D743474}", kSnapPourPointRecords, Library)
ROW(StreamToFeature, "{CA285822-8D32-483B-A9D4-CF57460BCE8A}", kStreamToFeatureRecords, Library)
#undef ROW

// Raster inputs only: a hydrology surface is never a constant.
void RasterDomains(GPZUCatalogueTool& tool, std::initializer_list<int> indexes, VARIANT_BOOL first) {
  GPZUFunc::RasterOnlyDomains(tool, indexes, first);
}

}  // namespace

GPZUFill::GPZUFill(IUnknown* outer) : GPZUCatalogueTool(kFillRow, outer) { RasterDomains(*this, {0}, VARIANT_FALSE); }

HRESULT GPZUFill::Run() {
  Variant zLimit;
  // The limit stays a variant, which leaves its interpretation to the operator.
  GetVariant(2, &zLimit);
  // The braces list the record indexes of the rasters to read, and the 1 is the index of the
  // output. Inside the callback in[0] is the first raster of that list, whatever its record index.
  return RunOnRasters<IHydrologyOp>(CLSID_RasterHydrologyOp, {0}, 1, [&](IHydrologyOp* op, const auto& in, IGeoDataset** r) {
    return op->Fill(in[0].get(), &zLimit, r);
  });
}

GPZUFlowDirection::GPZUFlowDirection(IUnknown* outer) : GPZUCatalogueTool(kFlowDirectionRow, outer) {
  RasterDomains(*this, {0}, VARIANT_FALSE);
}

// Drives the operator step by step because RunOnRasters takes one output index and this tool may
// have a second raster to deliver.
HRESULT GPZUFlowDirection::Run() {
  HRESULT hr = S_OK;
  auto surface = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  const VARIANT_BOOL force = BoolOr(2, VARIANT_FALSE);
  auto drop = OutputElement(3);
  BString dropPath;
  if (drop) drop->get_CatalogPath(dropPath.put());
  // An optional output left empty still answers an element: its path tells.
  if (dropPath.view().empty()) drop = nullptr;
  // From here on a null drop means not wanted: this flag, the names sent to the operator and the
  // final step all rely on it, so the path test has to come first.
  const VARIANT_BOOL dropWanted = drop ? VARIANT_TRUE : VARIANT_FALSE;

  ComPtr<IHydrologyOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterHydrologyOp, &op);
  if (FAILED(hr)) return hr;
  // Both names must reach the operator before it runs, since the drop raster is later fetched from
  // its path and not from an argument of the call.
  SendOutputNamesToOp(op.get(), output.get(), drop.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  hr = op->FlowDirection(surface.get(), dropWanted, force, result.put());
  hr = Connect(hr, result, output.get());
  // A failure on the main output ends the run before the drop raster is opened; without a drop
  // raster this is the normal end.
  if (FAILED(hr) || !drop) return hr;
  // The operator wrote the drop band as its second output.
  ComPtr<IGeoDataset> dropResult;
  hr = quor::raster::OpenOutput(quor::WideToUtf8(dropPath.view()).value_or(""), dropResult.put());
  return Connect(hr, dropResult, drop.get());
}

GPZUFlowAccumulation::GPZUFlowAccumulation(IUnknown* outer) : GPZUCatalogueTool(kFlowAccumulationRow, outer) {
  RasterDomains(*this, {0, 2}, VARIANT_FALSE);
}

HRESULT GPZUFlowAccumulation::Run() {
  Variant weight;
  // The weight is optional, so it is left out of the list of rasters to read and goes to the
  // operator as a variant.
  GetVariant(2, &weight);
  VARIANT_BOOL integer = VARIANT_FALSE;
  GetOutDatatypeBool(3, &integer);
  return RunOnRasters<IHydrologyOp>(CLSID_RasterHydrologyOp, {0}, 1, [&](IHydrologyOp* op, const auto& in, IGeoDataset** r) -> HRESULT {
    // Only the integer case asks for IHydrologyOp2. An operator that lacks it still serves the
    // other case and answers E_NOINTERFACE for integer output.
    if (integer == VARIANT_FALSE) return op->FlowAccumulation(in[0].get(), &weight, r);
    auto second = quor::host::As<IHydrologyOp2>(op);
    if (!second) return E_NOINTERFACE;
    return second->FlowAccumulationInteger(in[0].get(), &weight, r);
  });
}

GPZUFlowLength::GPZUFlowLength(IUnknown* outer) : GPZUCatalogueTool(kFlowLengthRow, outer) {
  RasterDomains(*this, {0, 3}, VARIANT_FALSE);
}

HRESULT GPZUFlowLength::Run() {
  BString keyword;
  GetBSTR(2, keyword.put());
  // Starts as downstream, in line with the default keyword of the record, and stays so if the
  // keyword test does not change it.
  VARIANT_BOOL downstream = VARIANT_TRUE;
  IsDownstreamKeyword(keyword.get(), &downstream);
  Variant weight;
  GetVariant(3, &weight);
  return RunOnRasters<IHydrologyOp>(CLSID_RasterHydrologyOp, {0}, 1, [&](IHydrologyOp* op, const auto& in, IGeoDataset** r) {
    return op->FlowLength(in[0].get(), downstream, &weight, r);
  });
}

// Sink and basin pass VARIANT_TRUE for their flow direction raster, as watershed does, while
// accumulation and flow length pass VARIANT_FALSE. The flag therefore cannot be derived from the
// kind of input.
GPZUSink::GPZUSink(IUnknown* outer) : GPZUCatalogueTool(kSinkRow, outer) { RasterDomains(*this, {0}, VARIANT_TRUE); }
GPZUBasin::GPZUBasin(IUnknown* outer) : GPZUCatalogueTool(kBasinRow, outer) {
  RasterDomains(*this, {0}, VARIANT_TRUE);
}



HRESULT GPZUSink::Run() {
  return RunOnRasters<IHydrologyOp>(CLSID_RasterHydrologyOp, {0}, 1, [](IHydrologyOp* op, const auto& in, IGeoDataset** r) {
    return op->Sink(in[0].get(), r);
  });
}

HRESULT GPZUBasin::Run() {
  return RunOnRasters<IHydrologyOp>(CLSID_RasterHydrologyOp, {0}, 1, [](IHydrologyOp* op, const auto& in, IGeoDataset** r) {
    return op->Basin(in[0].get(), r);
  });
}

GPZUStreamTool::GPZUStreamTool(const GPZUFunc::CatalogueRow& row, IUnknown* outer) : GPZUCatalogueTool(row, outer) {
  // Stream to feature sets the first flag on its stream raster too.
  RasterDomains(*this, {0}, row.clsid == kStreamToFeatureRow.clsid ? VARIANT_TRUE : VARIANT_FALSE);
  RasterDomains(*this, {1}, VARIANT_TRUE);
}

// Serves stream to feature; stream link and stream order let RunOnRasters read indexes 0 and 1
// instead. If the stream raster fails, direction is not touched.
HRESULT GPZUStreamTool::ReadStreamInputs(ComPtr<IGeoDataset>* stream, ComPtr<IGeoDataset>* direction) {
  HRESULT hr = S_OK;
  *stream = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  *direction = InputRaster(1, &hr);
  return hr;
}

GPZUStreamLink::GPZUStreamLink(IUnknown* outer) : GPZUStreamTool(kStreamLinkRow, outer) {}

HRESULT GPZUStreamLink::Run() {
  return RunOnRasters<IHydrologyOp>(CLSID_RasterHydrologyOp, {0, 1}, 2, [](IHydrologyOp* op, const auto& in, IGeoDataset** r) {
    return op->StreamLink(in[0].get(), in[1].get(), r);
  });
}

GPZUStreamOrder::GPZUStreamOrder(IUnknown* outer) : GPZUStreamTool(kStreamOrderRow, outer) {}

HRESULT GPZUStreamOrder::Run() {
  BString keyword;
  GetBSTR(3, keyword.put());
  // Method 1 is used when there is no helper to translate the keyword.
  int32_t order = 1;
  if (helper()) helper()->StreamOrderMethod(keyword.get(), &order);
  return RunOnRasters<IHydrologyOp>(CLSID_RasterHydrologyOp, {0, 1}, 2, [&](IHydrologyOp* op, const auto& in, IGeoDataset** r) {
    return op->StreamOrder(in[0].get(), in[1].get(), order, r);
  });
}

GPZUWatershed::GPZUWatershed(IUnknown* outer) : GPZUCatalogueTool(kWatershedRow, outer) {
  RasterDomains(*this, {0}, VARIANT_TRUE);
  GPZUFunc::RasterOrFeatureDomains(*this, {1});
  // The count is checked before index 3 is touched, so the field domain is set only on the full
  // set of four records.
  if (recordCount() == 4) SetNumericFieldDomain(&records()[3]);
}

HRESULT GPZUWatershed::Run() {
  HRESULT hr = S_OK;
  auto direction = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  // The first number is the record of the data, the second that of its field; both must match
  // kWatershedRecords.
  auto pourPoints = InputData(1, 3, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  // Pour points may be features, so the inputs are read beforehand and RunOperator is left with
  // the operator and the output.
  return RunOperator<IHydrologyOp>(CLSID_RasterHydrologyOp, output.get(), [&](IHydrologyOp* op, IGeoDataset** r) {
    SendF2RCallbackParamsToOp(op);
    return op->Watershed(direction.get(), pourPoints.get(), r);
  });
}

GPZUSnapPourPoint::GPZUSnapPourPoint(IUnknown* outer) : GPZUCatalogueTool(kSnapPourPointRow, outer) {
  GPZUFunc::RasterOrFeatureDomains(*this, {0});
  RasterDomains(*this, {1}, VARIANT_FALSE);
  // A distance is not negative: 0 is its lower, inclusive bound.
  if (recordCount() == 5) {
    SetNumericDomain(&records()[3], VARIANT_FALSE, 0.0, VARIANT_TRUE);
    SetNumericFieldDomain(&records()[4]);
  }
}

HRESULT GPZUSnapPourPoint::Run() {
  double distance = 0.0;
  GetDouble(3, &distance);
  HRESULT hr = S_OK;
  // Data and field are indexes 0 and 4 here, against 1 and 3 in watershed.
  auto pourPoints = InputData(0, 4, &hr);
  if (FAILED(hr)) return hr;
  auto accumulation = InputRaster(1, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  return RunOperator<IHydrologyOp>(CLSID_RasterHydrologyOp, output.get(), [&](IHydrologyOp* op, IGeoDataset** r) {
    // Sent inside the callback because the operator is at hand only there, and ahead of the call
    // that is to use the parameters.
    SendF2RCallbackParamsToOp(op);
    return op->SnapPourPoint(pourPoints.get(), accumulation.get(), distance, r);
  });
}

GPZUStreamToFeature::GPZUStreamToFeature(IUnknown* outer) : GPZUStreamTool(kStreamToFeatureRow, outer) {}

HRESULT GPZUStreamToFeature::Run() {
  ComPtr<IGeoDataset> stream, direction;
  HRESULT hr = ReadStreamInputs(&stream, &direction);
  if (FAILED(hr)) return hr;
  auto element = OutputElement(2);
  BString path;
  if (element) element->get_CatalogPath(path.put());
  const VARIANT_BOOL simplify = BoolOr(3, VARIANT_TRUE);
  const std::string output = quor::WideToUtf8(path.view()).value_or("");
  // The operator writes to a path, so a run without one is refused before any operator is created.
  if (output.empty()) return E_INVALIDARG;

  ComPtr<IHydrologyOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterHydrologyOp, &op);
  if (FAILED(hr)) return hr;
  SendOutputNamesToOp(op.get(), element.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  // Has to be sampled before the call: afterwards a feature class left by a failed run could not
  // be told from one that was already there.
  const bool existed = std::filesystem::exists(output);
  ComPtr<IGeoDataset> lines;
  hr = op->StreamToFeature(stream.get(), direction.get(), simplify, lines.put());
  // A failed run leaves no half-written feature class behind (one that was
  // there before is the user's and stays).
  if (FAILED(hr) && !existed) quor::data::RemoveOwnOutput(output);
  return hr;
}
