/*
 * Describes the raster extraction and sampling tools by static parameter tables and runs them
 * through the host's extraction operator. Constructors and Run bodies address parameters by their
 * position in these tables, so moving a record means changing the indexes in the code that reads
 * it. The mask and shape tools first turn record 1 into a dataset or geometry, then hand a lambda
 * to RunOnOperator, which opens the input, makes the operator and connects the result. The tools
 * that write points or tables drive the operator themselves, because they deliver no raster. The
 * multi-value tool shares its row parsing and field planning between validation and the run.
 */
#include "GPZUFunctions/catalogue/extraction/ExtractionTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "platform/basalt/wks.h"
#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/shape.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/message_catalogue.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/extraction/circular_arc.h"
#include "platform/toolwright/constants.h"

#include <cmath>
#include <vector>

using GPZUFunc::ParamRecord;
using GPZUFunc::kDefaultValues;
using quor::ComPtr;
using quor::host::As;

namespace {

constexpr ParamRecord InRaster() { return GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129); }
constexpr ParamRecord DependsOnInput(ParamRecord r) {
  // Assigns the mask instead of adding to it, so dependencies already present in the record passed
  // in are replaced.
  r.dependencies = 0x1;
  return r;
}
constexpr ParamRecord OutRaster() { return DependsOnInput(GPZUFunc::OutRasterRecord(0.0)); }
constexpr ParamRecord Area() {
  return GPZUFunc::KeywordRecord(L"extraction_area", 3060, &kDefaultValues[GPZUFunc::dvInside]);
}
// A list of points: a multivalue whose member type the constructor sets.
constexpr ParamRecord PointList(const wchar_t* name, uint32_t label) {
  return {name, label, nullptr, 0, 0, VARIANT_TRUE, &GPZUFunc::CLSID_MultiValueType, &uuidof<IGPMultiValueType>(),
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}
constexpr ParamRecord PointRecord(const wchar_t* name, uint32_t label) {
  return {name, label, nullptr, 0, 0, VARIANT_TRUE, &quor::host::CLSID_GPPointType, nullptr,
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x1, 0.0, 0};
}
constexpr ParamRecord RectangleRecord() {
  return {L"rectangle", 3279, nullptr, 0, 0, VARIANT_TRUE, &quor::host::CLSID_GPExtentType, nullptr,
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x1, 0.0, 0};
}

const ParamRecord kAttributesRecords[] = {
    InRaster(), GPZUFunc::WhereClauseRecord(L"where_clause", 3335, 0, 0.0, 0x1), OutRaster()};
const ParamRecord kMaskRecords[] = {InRaster(), GPZUFunc::RasterOrConstantRecord(L"in_mask_data", 3109), OutRaster()};
const ParamRecord kPointsRecords[] = {InRaster(), PointList(L"points", 3117), OutRaster(), Area()};
const ParamRecord kPolygonRecords[] = {InRaster(), PointList(L"polygon", 3118), OutRaster(), Area()};
const ParamRecord kRectangleRecords[] = {InRaster(), RectangleRecord(), OutRaster(), Area()};
// The radius takes a place of its own, so the output is record 3 and the area record 4 here, one
// later than in the points, polygon and rectangle tables. Run passes 3 and 4 to match.
const ParamRecord kCircleRecords[] = {InRaster(), PointRecord(L"center_point", 3034),
                                      DependsOnInput(GPZUFunc::DoubleRecord(L"radius", 3126, 0, false)), OutRaster(),
                                      Area()};

constexpr IID kFeaturesKind = quor::MakeGuid("{4CE720E4-8F20-4F20-97E8-88F73539C4DC}");
constexpr ParamRecord PointFeatures() {
  return {L"in_point_features", 3116, nullptr, 0, 0, VARIANT_TRUE, &GPZUFunc::CLSID_CompositeInputType,
          &kFeaturesKind, &GPZUFunc::CLSID_GeoDataDomain, &uuidof<IGPCompositeDomain>(), nullptr, nullptr, nullptr,
          nullptr, 0, 0.0, 0};
}
constexpr ParamRecord OutPointFeatures() {
  return {L"out_point_features", 3003, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DEFeatureClassType, nullptr,
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}
const ParamRecord kValuesToPointsRecords[] = {
    PointFeatures(),
    InRaster(),
    OutPointFeatures(),
    GPZUFunc::BooleanRecord(L"interpolate_values", 3001, &kDefaultValues[GPZUFunc::dvFalse]),
    GPZUFunc::BooleanRecord(L"add_attributes", 3002, &kDefaultValues[GPZUFunc::dvFalse]),
};

// Run reads records 0, 1 and 2 and leaves record 3 alone: the new fields go into the features of
// record 0 in place.
const ParamRecord kMultiValuesRecords[] = {
    PointFeatures(),
    {L"in_rasters", 3139, nullptr, 0, 0, VARIANT_TRUE, &GPZUFunc::CLSID_MultiValueType, &uuidof<IGPMultiValueType>(),
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0},
    GPZUFunc::BooleanRecord(L"bilinear_interpolate_values", 3006, &kDefaultValues[GPZUFunc::dvFalse]),
    {L"out_point_features", 3003, nullptr, 1, 2, VARIANT_TRUE, &quor::host::CLSID_DEFeatureClassType, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0},
};

constexpr IID kFieldKind = quor::MakeGuid("{A60642F3-A6CC-472C-AAED-1BD5C0248E1F}");
constexpr IID kTableKind = quor::MakeGuid("{694B287C-7297-4B99-BB59-C2DFAF48F6A0}");
const ParamRecord kSampleRecords[] = {
    GPZUFunc::ListRecord(L"in_rasters", 3139),
    GPZUFunc::RasterOrConstantRecord(L"in_location_data", 3106),
    {L"out_table", 3247, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DETableType,
     &kTableKind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     0, 0.0, 0},
    GPZUFunc::KeywordRecord(L"resampling_type", 3285, &kDefaultValues[GPZUFunc::dvNearest]),
    {L"unique_id_field", 3092, nullptr, 0, 1, VARIANT_TRUE, &GPZUFunc::CLSID_FieldType, &kFieldKind, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, 0x2, 0.0, 0},
    DependsOnInput(GPZUFunc::BooleanRecord(L"process_as_multidimensional", 3094, &kDefaultValues[GPZUFunc::dvFalse])),
};

// A row yields the constant that the tool's constructor hands to its base: ROW(ExtractByMask, ...)
// gives kExtractByMaskRow. The sample row is written out by hand below and takes its record count
// from the array itself.
#define ROW(Name, Guid, Records) GPZU_CATALOGUE_ROW(Name, Guid, 0, Records, Converter);
ROW(ExtractByAttributes, "{AA8A2C0F-64A8-4593-B180-87387E22ED1A}", kAttributesRecords)
ROW(ExtractByMask, "{FC8CE53C-78FF-485D-93F5-3B4F095D7BC2}", kMaskRecords)
ROW(ExtractByPoints, "{26DA5DE2-2450-4D90-9964-7B3789C74E1C}", kPointsRecords)
ROW(ExtractByPolygon, "{2D28BA59-89CF-412F-B1BF-FBF666600712}", kPolygonRecords)
ROW(ExtractByRectangle, "{CB4CA894-CC08-4CF1-9C7D-C175B872855B}", kRectangleRecords)
ROW(ExtractByCircle, "{C35F5DED-11C7-49A5-9FEE-109B30698060}", kCircleRecords)
ROW(ExtractValuesToPoints, "{D06B2034-A990-410B-8E10-C111D9AEDAD0}", kValuesToPointsRecords)
ROW(ExtractMultiValuesToPoints, "{03EEC5D4-223C-47A9-8B54-640A07534207}", kMultiValuesRecords)
constexpr GPZUFunc::CatalogueRow kSampleRow{L"GPZUSample", quor::MakeGuid("{EE6239F5-D0C1-484C-92C9-754A0BD4B8C1}"),
                                            GPZUFuncCons::c_Sample, 0, kSampleRecords,
                                            static_cast<int32_t>(std::size(kSampleRecords)),
                                            GPZUFunc::CreatedCheck::Converter};
#undef ROW

// Paired by position with the keyword list in GPZUSample::Run: NEAREST is 0, BILINEAR 1, CUBIC 2.
// Change both together.
constexpr int32_t kResamplingCodes[] = {0, 1, 2};

// Members of point type for the points and polygon lists.
void MembersArePoints(ParamRecord* record) {
  // The callers are constructors and cannot return a failure, so a point type that cannot be
  // created leaves the record without a member type.
  ComPtr<IGPDataType> point;
  if (FAILED(quor::host::CreateByClass(quor::host::CLSID_GPPointType, &point))) return;
  if (auto multi = As<IGPMultiValueType>(record->dataType)) multi->put_MemberDataType(point.get());
}

// The points of a list parameter, in order; a member that is no point
// is refused with its place.
HRESULT PointsOf(IUnknown* value, std::vector<quor::data::ShapePoint>* points, std::wstring* why) {
  auto multi = As<IGPMultiValue>(value);
  // The comma operator stores the reason first and then yields the code as the return value; the
  // refusals below use the same form.
  if (!multi) return *why = L"No list of points is given.", E_INVALIDARG;
  int32_t n = 0;
  multi->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IGPValue> member;
    multi->get_Value(i, member.put());
    auto p = As<IGPPointValue>(member.get());
    WKSPoint xy{};
    // The tests run left to right, so GetPoint is not called on a missing interface. The
    // finiteness tests turn away NaN and infinity. Places are counted from one for the reader: the
    // member at i = 0 is reported as point 1. Points read before the bad one stay in the vector,
    // so a caller must not use it after a failure.
    if (!p || FAILED(p->GetPoint(&xy)) || !std::isfinite(xy.X) || !std::isfinite(xy.Y))
      return *why = L"Point " + std::to_wstring(i + 1) + L" of the list is not a pair of numbers.", E_INVALIDARG;
    points->push_back({xy.X, xy.Y, 0.0});
  }
  // Success therefore guarantees at least one point, which the polygon tool relies on when it
  // calls front() and back() without a test.
  if (points->empty()) return *why = L"No points are given.", E_INVALIDARG;
  return S_OK;
}

}  // namespace

// The point features of a parameter and their path.
static HRESULT OpenPointFeatures(GPZUCatalogueTool& tool, int32_t index, std::string* path, ComPtr<IFeatureClass>* points) {
  // The path is filled in even when the open fails. An empty path is refused before an open is
  // tried.
  ComPtr<IUnknown> value;
  tool.GetParamValueUnknown(index, value.put());
  *path = GPZUFunc::Utf8PathOf(value.get());
  return path->empty() ? E_INVALIDARG : quor::data::OpenFeatureClass(*path, points->put());
}

// ---- the shared frame

GPZUExtractionTool::GPZUExtractionTool(const GPZUFunc::CatalogueRow& row, IUnknown* outer)
    : GPZUCatalogueTool(row, outer) {
  // Records are touched only after their count is checked; the derived constructors do the same
  // before they set up record 1.
  if (recordCount() < 1) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
}

// Starts from inside, so that answer stands if IsInsideKeyword writes nothing. A null keyword is
// passed on as empty text, never as a null pointer.
VARIANT_BOOL GPZUExtractionTool::InsideFlag(int32_t index) {
  BString keyword;
  GetBSTR(index, keyword.put());
  VARIANT_BOOL inside = VARIANT_TRUE;
  IsInsideKeyword(keyword.get() ? keyword.get() : L"", &inside);
  return inside;
}

// The lambda receives the operator, the opened input and an empty result to fill. Input and
// operator failures return early, but the lambda's own code is not tested here: it goes to Connect
// together with the result, so a lambda should simply return what the operator returned.
template <class Call>
HRESULT GPZUExtractionTool::RunOnOperator(int32_t outputIndex, Call call) {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  // The output's index varies by tool, which is why the caller passes it, while the input is
  // record 0 in all the tables that use this frame.
  auto output = OutputElement(outputIndex);
  ComPtr<IExtractionOp> op;
  hr = MakeOperator(CLSID_RasterExtractionOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  hr = call(op.get(), input.get(), result);
  return Connect(hr, result, output.get());
}

// Within this class and its descendants the name PointList means this method, which hides the
// record helper of the same name in the unnamed namespace. It turns the reason from PointsOf into
// a message, so callers just pass the code on.
HRESULT GPZUExtractionTool::PointList(int32_t index, std::vector<quor::data::ShapePoint>* points) {
  ComPtr<IUnknown> value;
  GetParamValueUnknown(index, value.put());
  std::wstring why;
  return FAILED(PointsOf(value.get(), points, &why)) ? Refused(why) : S_OK;
}

// Returns the failure code whether or not a message sink exists, so a check can end with "return
// Refused(...)" and still stop the run when nobody is listening.
HRESULT GPZUExtractionTool::Refused(const std::wstring& why) {
  if (auto sink = messageSink()) sink->AddError(10462, BString(why.c_str()));
  return E_INVALIDARG;
}

// ---- by attributes

GPZUExtractByAttributes::GPZUExtractByAttributes(IUnknown* outer)
    : GPZUExtractionTool(kExtractByAttributesRow, outer) {}

HRESULT GPZUExtractByAttributes::Run() {
  // The clause travels with the raster to the operator, whose own grammar
  // judges it; it never reaches a database.
  ComPtr<IGeoDataset> input;
  // Reads records 0 and 1 in one call, which is why this tool does not go through RunOnOperator:
  // that frame would open the raster without its clause.
  HRESULT hr = GetGeoDatasetAndWhereClause(0, 1, input.put());
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  ComPtr<IExtractionOp> op;
  hr = MakeOperator(CLSID_RasterExtractionOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  return Connect(op->ExtractByAttributes(input.get(), result.put()), result, output.get());
}

// ---- by mask

GPZUExtractByMask::GPZUExtractByMask(IUnknown* outer) : GPZUExtractionTool(kExtractByMaskRow, outer) {
  if (recordCount() == 3) SetGeoDataDomain(&records()[1], VARIANT_TRUE, VARIANT_TRUE);
}

HRESULT GPZUExtractByMask::Run() {
  // The mask: a feature class, else a raster.
  ComPtr<IUnknown> value;
  GetParamValueUnknown(1, value.put());
  ComPtr<IGeoDataset> mask;
  const std::string path = GPZUFunc::Utf8PathOf(value.get());
  ComPtr<IFeatureClass> features;
  // A failed open is not an error at this point; it only means that the value is not a feature
  // class, and the raster branch decides. Both the code and the pointer are tested before the
  // features are used.
  if (!path.empty() && SUCCEEDED(quor::data::OpenFeatureClass(path, features.put())) && features) {
    mask = As<IGeoDataset>(features.get());
  } else {
    HRESULT hr = S_OK;
    // If the value is no raster either, this failure ends the run before an operator is made.
    mask = InputRaster(1, &hr);
    if (FAILED(hr)) return hr;
  }
  // The lambda captures by reference. That holds because RunOnOperator calls it before returning,
  // while mask is still alive; it must not be stored for later.
  return RunOnOperator(2, [&](IExtractionOp* op, IGeoDataset* input, ComPtr<IGeoDataset>& result) {
    return op->ExtractByMask(input, mask.get(), result.put());
  });
}

// ---- by points and by polygon

GPZUExtractByPoints::GPZUExtractByPoints(IUnknown* outer) : GPZUExtractionTool(kExtractByPointsRow, outer) {
  if (recordCount() == 4) MembersArePoints(&records()[1]);
}

HRESULT GPZUExtractByPoints::Run() {
  std::vector<quor::data::ShapePoint> points;
  if (HRESULT hr = PointList(1, &points); FAILED(hr)) return hr;
  std::vector<quor::data::ShapePart> parts;
  // Each point becomes a part of its own: three points give three parts of one vertex, not one
  // part of three.
  for (const auto& p : points) parts.push_back({p});
  ComPtr<IGeometry> multipoint;
  // The parts are moved into the call, so the vector must not be read afterwards. Like the other
  // shapes built from typed coordinates here, the multipoint is created without a reference.
  HRESULT hr = quor::data::CreateShape(quorGeometryMultipoint, std::move(parts), false, nullptr, multipoint.put());
  if (FAILED(hr)) return hr;
  const VARIANT_BOOL inside = InsideFlag(3);
  return RunOnOperator(2, [&](IExtractionOp* op, IGeoDataset* input, ComPtr<IGeoDataset>& result) {
    return op->ExtractByPoints(input, multipoint.get(), inside, result.put());
  });
}

GPZUExtractByPolygon::GPZUExtractByPolygon(IUnknown* outer) : GPZUExtractionTool(kExtractByPolygonRow, outer) {
  if (recordCount() == 4) MembersArePoints(&records()[1]);
}

HRESULT GPZUExtractByPolygon::Run() {
  std::vector<quor::data::ShapePoint> ring;
  if (HRESULT hr = PointList(1, &ring); FAILED(hr)) return hr;
  // The vertices in order; the ring is closed here when it is not.
  if (ring.front().x != ring.back().x || ring.front().y != ring.back().y) ring.push_back(ring.front());
  // Counted after closing, so the limit is four vertices. A, B, C becomes A, B, C, A and passes;
  // A, B becomes A, B, A with three and is refused. A list given already closed as A, B, C, A is
  // not extended and passes too. The closing test compares exactly, so a last vertex that differs
  // from the first by rounding gets a closing vertex added.
  if (ring.size() < 4) return Refused(L"A polygon needs at least three points.");
  ComPtr<IGeometry> polygon;
  HRESULT hr = quor::data::CreateShape(quorGeometryPolygon, {ring}, false, nullptr, polygon.put());
  if (FAILED(hr)) return hr;
  const VARIANT_BOOL inside = InsideFlag(3);
  return RunOnOperator(2, [&](IExtractionOp* op, IGeoDataset* input, ComPtr<IGeoDataset>& result) {
    return op->ExtractByPolygon(input, polygon.get(), inside, result.put());
  });
}

// ---- by rectangle and by circle

GPZUExtractByRectangle::GPZUExtractByRectangle(IUnknown* outer)
    : GPZUExtractionTool(kExtractByRectangleRow, outer) {}

HRESULT GPZUExtractByRectangle::Run() {
  ComPtr<IUnknown> value;
  GetParamValueUnknown(1, value.put());
  auto extent = As<IGPEnvelopeValue>(value.get());
  WKSEnvelope e{};
  if (!extent || FAILED(extent->GetEnvelope(&e)))
    return Refused(L"The rectangle is not an extent (xmin ymin xmax ymax).");
  // Written as a negated "<=" so that NaN, for which every comparison is false, is refused as
  // well. Equal minimum and maximum pass. Testing the differences catches infinite corners and
  // also finite ones whose span overflows: -1e308 to 1e308 would be 2e308, beyond the range of a
  // double.
  if (!(e.XMin <= e.XMax && e.YMin <= e.YMax) || !std::isfinite(e.XMax - e.XMin) || !std::isfinite(e.YMax - e.YMin))
    return Refused(L"The rectangle's minimum lies beyond its maximum.");
  // Entered without a reference, it is taken in the input's coordinates,
  // which the analysis grid shares unless the environment sets another;
  // the environment's extent already bounds the grid the operator writes.
  ComPtr<IEnvelope> rectangle;
  HRESULT hr =
      quor::data::CreateEnvelope(quor::data::Box{e.XMin, e.YMin, e.XMax, e.YMax, false}, nullptr, rectangle.put());
  if (FAILED(hr)) return hr;
  const VARIANT_BOOL inside = InsideFlag(3);
  return RunOnOperator(2, [&](IExtractionOp* op, IGeoDataset* input, ComPtr<IGeoDataset>& result) {
    return op->ExtractByRectangle(input, rectangle.get(), inside, result.put());
  });
}

GPZUExtractByCircle::GPZUExtractByCircle(IUnknown* outer) : GPZUExtractionTool(kExtractByCircleRow, outer) {}

HRESULT GPZUExtractByCircle::Run() {
  ComPtr<IUnknown> value;
  GetParamValueUnknown(1, value.put());
  auto centre = As<IGPPointValue>(value.get());
  WKSPoint xy{};
  if (!centre || FAILED(centre->GetPoint(&xy))) return Refused(L"The centre point is not a pair of numbers.");
  // Starts at zero, a value the check below refuses, so a radius that could not be read ends the
  // run instead of reaching the arc.
  double radius = 0;
  GetDouble(2, &radius);
  // The negated comparison also refuses NaN, which "radius <= 0" would let through.
  if (!(radius > 0) || !std::isfinite(radius)) return Refused(L"The radius must be a number greater than zero.");
  ComPtr<IPoint> point;
  HRESULT hr = quor::data::CreatePoint(xy.X, xy.Y, nullptr, point.put());
  if (FAILED(hr)) return hr;
  // The sweep is computed as 8 * atan(1). Since atan(1) is a quarter of pi, this gives 2 * pi,
  // about 6.2832 radians, starting at angle 0.
  ComPtr<ICircularArc> circle;
  hr = quor::host::CreateByClass(CLSID_CircularArc, &circle);
  if (FAILED(hr)) return hr;
  // Always a full turn.
  hr = circle->PutCoordsByAngle(point.get(), 0.0, 8.0 * std::atan(1.0), radius);
  if (FAILED(hr)) return hr;
  const VARIANT_BOOL inside = InsideFlag(4);
  // Output index 3, not 2, because the radius record comes before the output.
  return RunOnOperator(3, [&](IExtractionOp* op, IGeoDataset* input, ComPtr<IGeoDataset>& result) {
    return op->ExtractByCircle(input, circle.get(), inside, result.put());
  });
}

// ---- values to points

GPZUExtractValuesToPoints::GPZUExtractValuesToPoints(IUnknown* outer)
    : GPZUCatalogueTool(kExtractValuesToPointsRow, outer) {
  if (recordCount() != 5) return;
  SetPointFeatureDomain(&records()[0]);
  SetRasterDomain(&records()[1], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[1], false);
}

HRESULT GPZUExtractValuesToPoints::Run() {
  std::string pointsPath;
  ComPtr<IFeatureClass> points;
  HRESULT hr = OpenPointFeatures(*this, 0, &pointsPath, &points);
  if (FAILED(hr)) return hr;
  auto raster = InputRaster(1, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  // Both switches count as off when their parameter gives no value.
  const VARIANT_BOOL interpolate = BoolOr(3, VARIANT_FALSE);
  const VARIANT_BOOL all = BoolOr(4, VARIANT_FALSE);
  ComPtr<IExtractionPointsOp> op;
  hr = MakeOperator(CLSID_RasterExtractionOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  // The operator writes the feature class at the output's path; a failed
  // run leaves none behind.
  ComPtr<IGeoDataset> result;
  // The temporary interface pointer made from the points lives until the end of the full
  // expression, so the raw pointer taken from it stays valid during the call. The returned dataset
  // is not connected to the output element.
  return op->ExtractValuesToPoints(As<IGeoDataset>(points.get()).get(), raster.get(), interpolate, all, result.put());
}

// ---- multi values to points

struct GPZUExtractMultiValuesToPoints::Row {
  std::wstring text;    // the row as given
  std::wstring raster;  // its raster's path
  std::wstring field;   // the given field name, or empty
  // Opened by ReadInputRastersTable and kept, so that Run can pass the dataset or one of its bands
  // to the operator without opening the path again.
  ComPtr<IRasterDataset> dataset;
  // Stays 1 when the dataset offers no band collection.
  int32_t bands = 1;
  // Stays PT_FLOAT when the raster offers no properties to read.
  rstPixelType type = PT_FLOAT;
};

namespace {

constexpr int32_t kCannotOpenRaster = 1268, kMultipoints = 10428;

// "raster [field]": the raster's path (quoted when it holds blanks) and
// the rest, trimmed, as the field name.
void SplitRow(const std::wstring& text, std::wstring* raster, std::wstring* field) {
  // For example, 'my dem' hgt gives the raster my dem and the field hgt: the closing quote is at
  // index 7, the path is the six characters between the quotes, and the rest from index 8 is
  // trimmed. Without the quotes the path would end at the first blank, giving my and the field dem
  // hgt.
  std::wstring t = text;
  auto trim = [](std::wstring& w) {
    // Text made up of blanks finds no first character and becomes empty; substr with npos as its
    // start would throw.
    const size_t a = w.find_first_not_of(L" \t"), b = w.find_last_not_of(L" \t");
    w = a == std::wstring::npos ? std::wstring() : w.substr(a, b - a + 1);
  };
  trim(t);
  size_t end = 0;
  if (!t.empty() && (t[0] == L'"' || t[0] == L'\'')) {
    // The closing mark must be the same character as the opening one, so a path in double quotes
    // may contain an apostrophe. With no closing mark, all the remaining text is the path.
    const size_t close = t.find(t[0], 1);
    *raster = t.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    // Setting the end to the text's size leaves an empty field name, since substr accepts a start
    // equal to the size.
    end = close == std::wstring::npos ? t.size() : close + 1;
  } else {
    // With no blank in the text the search returns npos, the largest size_t, and the minimum
    // brings it back to the text's size: the whole text is the raster and the field is empty.
    end = std::min(t.find_first_of(L" \t"), t.size());
    *raster = t.substr(0, end);
  }
  *field = t.substr(end);
  trim(*field);
}

// The member texts of the table parameter.
std::vector<ComPtr<IGPValue>> Members(IUnknown* value) {
  std::vector<ComPtr<IGPValue>> out;
  auto multi = As<IGPMultiValue>(value);
  int32_t n = 0;
  if (multi) multi->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IGPValue> member;
    multi->get_Value(i, member.put());
    // Null members are dropped, so positions in the result can differ from those in the parameter.
    // ReadInputRastersTable and ValidateSpecial both take their rows from this function, which
    // keeps rows[r] and members[r] in step.
    if (member) out.push_back(member);
  }
  return out;
}

std::wstring TextOf(IGPValue* v) {
  BString text;
  // A null value or one without text gives an empty string, so callers need no test of their own.
  if (v) v->GetAsText(text.put());
  return text.get() ? std::wstring(text.get()) : std::wstring();
}

bool IsShapefile(const std::string& path) {
  // The length is tested first because size() - 4 is unsigned and would wrap round for a shorter
  // path.
  return path.size() >= 4 && (path.compare(path.size() - 4, 4, ".shp") == 0 || path.compare(path.size() - 4, 4, ".SHP") == 0);
}

}  // namespace

GPZUExtractMultiValuesToPoints::GPZUExtractMultiValuesToPoints(IUnknown* outer)
    : GPZUCatalogueTool(kExtractMultiValuesToPointsRow, outer) {
  if (recordCount() != 4) return;
  SetPointFeatureDomain(&records()[0]);
  // A table row is plain text, "raster [field]", so the members are declared as strings and split
  // later by SplitRow.
  ComPtr<IGPDataType> text;
  if (SUCCEEDED(quor::host::CreateByClass(quor::host::CLSID_GPStringType, &text)))
    if (auto multi = As<IGPMultiValueType>(records()[1].dataType)) multi->put_MemberDataType(text.get());
}

// Stops at the first raster that cannot be opened and reports it with the row's text as given.
// Rows read before it stay in the vector, so callers must discard the vector on failure; on
// success it holds at least one row.
HRESULT GPZUExtractMultiValuesToPoints::ReadInputRastersTable(IUnknown* table, IGPMessages* messages,
                                                              std::vector<Row>* rows) {
  for (const auto& member : Members(table)) {
    Row row;
    row.text = TextOf(member.get());
    SplitRow(row.text, &row.raster, &row.field);
    const auto utf8 = quor::WideToUtf8(row.raster);
    ComPtr<IRaster> raster;
    // A path that is empty or cannot be converted follows the same failure route as a raster that
    // will not open, so it gets the same message.
    HRESULT hr = utf8 && !utf8->empty() ? quor::data::OpenRasterDataset(*utf8, false, row.dataset.put()) : E_INVALIDARG;
    // The default raster serves as a check that the dataset can be read and as the source of the
    // pixel type; it is released at the end of the turn, while the dataset is kept in the row.
    if (SUCCEEDED(hr)) hr = row.dataset->CreateDefaultRaster(raster.put());
    if (FAILED(hr) || !raster) {
      const std::wstring texts[] = {L"Input rasters", row.text};
      return AddError(E_FAIL, kCannotOpenRaster, quor::FormatHostMessage(kCannotOpenRaster, texts).c_str(),
                      messages);
    }
    LONG bands = 1;
    if (auto collection = As<IRasterBandCollection>(row.dataset.get())) collection->get_Count(&bands);
    row.bands = static_cast<int32_t>(bands);
    if (auto props = As<IRasterProps>(raster.get())) props->get_PixelType(&row.type);
    rows->push_back(std::move(row));
  }
  if (rows->empty()) return AddError(E_INVALIDARG, 0, L"No rasters are given in Input rasters.", messages);
  return S_OK;
}

// Yields one output field per raster band, in row order, with names checked against those the
// points already have. It returns S_OK on every path, and its callers do not test the result.
HRESULT GPZUExtractMultiValuesToPoints::PlanFields(const std::string& points, const std::vector<Row>& rows,
                                                   std::vector<GPZUExtraction::OutputField>* fields) {
  // A points value that cannot be opened is no error here: its new fields
  // are checked alone, and its kind is told by its extension.
  std::vector<std::wstring> existing;
  ComPtr<IFeatureClass> fc;
  if (!points.empty() && SUCCEEDED(quor::data::OpenFeatureClass(points, fc.put())) && fc) {
    ComPtr<IFields> list;
    if (auto table = As<ITable>(fc.get())) table->get_Fields(list.put());
    LONG n = 0;
    if (list) list->get_FieldCount(&n);
    for (LONG i = 0; i < n; ++i) {
      ComPtr<IField> f;
      list->get_Field(i, f.put());
      BString name;
      if (f) f->get_Name(name.put());
      if (name.get()) existing.emplace_back(name.get());
    }
  }
  std::vector<GPZUExtraction::RasterRow> plain;
  // Cleared first because planning can happen more than once on the same tool; otherwise the
  // counts of an earlier call would pile up in front of the new ones.
  bandCounts_.clear();
  for (const Row& r : rows) {
    plain.push_back({r.raster, r.field, r.bands, r.type});
    bandCounts_.push_back(r.bands);
  }
  // Decided from the path's text, not from the opened class, so the answer is available even when
  // the open failed.
  const bool shapefile = IsShapefile(points);
  *fields = GPZUExtraction::MakeOutputFieldNames(plain, shapefile);
  // Works on the names made just above, so the order matters; callers see the names as this check
  // leaves them.
  GPZUExtraction::CheckFieldNames(*fields, existing, shapefile);
  return S_OK;
}

HRESULT GPZUExtractMultiValuesToPoints::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  // Only the raster table gets special validation. S_FALSE tells the caller that nothing was
  // checked for another index.
  if (index != 1) return S_FALSE;
  if (!values || !messages) return E_POINTER;
  ComPtr<IGPValue> value;
  VARIANT_BOOL given = VARIANT_FALSE;
  UnpackGPValue(values, 1, &given, value.put());
  if (!value || given == VARIANT_FALSE || Members(value.get()).empty()) return ReportEmptyParameter(1, messages);
  std::vector<Row> rows;
  // The message was already added while reading the table, so only the failure code is passed on
  // here.
  if (FAILED(ReadInputRastersTable(value.get(), messages, &rows))) return E_FAIL;
  ComPtr<IGPValue> points;
  // The points may still be missing at this stage, so no "given" flag is asked for; PlanFields
  // copes with an empty path.
  UnpackGPValue(values, 0, nullptr, points.put());
  std::vector<GPZUExtraction::OutputField> fields;
  PlanFields(GPZUFunc::Utf8PathOf(points.get()), rows, &fields);
  // Each row shows the name its values go under: the checked name, or for
  // a multiband raster the part after its first band's prefix.
  const auto members = Members(value.get());
  // f is the index of a row's first field, and a row owns as many fields as it has bands. Rows of
  // 1, 3 and 1 bands therefore start at fields 0, 1 and 4. The minimum step of one keeps f moving
  // even if a raster reports no bands.
  for (size_t r = 0, f = 0; r < rows.size() && r < members.size(); f += static_cast<size_t>(std::max(1, rows[r].bands)), ++r) {
    if (f >= fields.size()) break;
    std::wstring name = fields[f].name;
    // Cuts at the first underscore only: b1_hgt_m becomes hgt_m. A name without an underscore is
    // kept whole.
    if (rows[r].bands > 1)
      if (const size_t bar = name.find(L'_'); bar != std::wstring::npos) name = name.substr(bar + 1);
    // A path with a blank must be quoted, or SplitRow would end it at that blank when the row is
    // read again.
    const std::wstring quoted = rows[r].raster.find(L' ') != std::wstring::npos ? L"'" + rows[r].raster + L"'" : rows[r].raster;
    // The rewritten row keeps the "raster field" form, so a later read finds the planned name as
    // if the user had typed it.
    members[r]->SetAsText(BString((quoted + L" " + name).c_str()));
  }
  AddGoodErrorCode(messages);
  return S_OK;
}

HRESULT GPZUExtractMultiValuesToPoints::Run() {
  std::string pointsPath;
  ComPtr<IFeatureClass> points;
  HRESULT hr = OpenPointFeatures(*this, 0, &pointsPath, &points);
  if (FAILED(hr)) return hr;
  int32_t shape = 0;
  points->get_ShapeType(&shape);
  // Refused before the table is read, so no raster is opened for points that cannot be used. The
  // message is given by its number alone, without a text.
  if (shape == quorGeometryMultipoint) return AddError(E_FAIL, kMultipoints, nullptr, messageSink());
  const VARIANT_BOOL bilinear = BoolOr(2, VARIANT_FALSE);

  ComPtr<IUnknown> table;
  GetParamValueUnknown(1, table.put());
  std::vector<Row> rows;
  hr = ReadInputRastersTable(table.get(), messageSink(), &rows);
  if (FAILED(hr)) return hr;
  std::vector<GPZUExtraction::OutputField> fields;
  // The names are planned afresh from the current table and do not rely on an earlier validation.
  PlanFields(pointsPath, rows, &fields);
  // One raster (its band for a multiband raster) and one name per field.
  auto rasters = quor::host::MakeArray(), names = quor::host::MakeArray();
  ComPtr<IGPDataType> text;
  hr = quor::host::CreateByClass(quor::host::CLSID_GPStringType, &text);
  if (FAILED(hr)) return hr;
  // The two arrays must stay parallel: the name at a position belongs to the raster or band at the
  // same position. A raster of three bands adds three entries to both.
  for (const auto& f : fields) {
    const Row& row = rows[f.row];
    ComPtr<IUnknown> source(row.dataset.get());
    if (row.bands > 1) {
      ComPtr<IRasterBand> band;
      if (auto collection = As<IRasterBandCollection>(row.dataset.get())) collection->Item(f.band, band.put());
      // Ends the run before the operator is called, so a band that cannot be fetched leaves the
      // points unchanged.
      if (!band) return E_FAIL;
      source = ComPtr<IUnknown>(band.get());
    }
    rasters->Add(source.get());
    names->Add(quor::host::MakeValue(text.get(), f.name.c_str()).get());
  }
  ComPtr<IExtractionSampleOp> op;
  // Created directly because there is no output element to give to MakeOperator; the message sink
  // and the preparation are therefore set up by the two calls that follow, before the operator
  // runs.
  hr = quor::host::CreateByClass(CLSID_RasterExtractionOp, &op);
  if (FAILED(hr)) return hr;
  // No output names: only the message sink.
  SendOutputNamesToOp(op.get(), nullptr);
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  // The operator adds the fields to the points in place, never removing
  // them before the new ones are there; the result is the points.
  ComPtr<IUnknown> result;
  hr = op->ExtractMultiValuesToPoints(points.get(), nullptr, nullptr, rasters.get(), names.get(), bilinear,
                                      result.put());
  if (FAILED(hr)) return hr;
  // A call that reports success but returns no dataset counts as a failure.
  return result ? S_OK : E_FAIL;
}

// ---- sample

GPZUSample::GPZUSample(IUnknown* outer) : GPZUCatalogueTool(kSampleRow, outer) {
  // The indexes below assume the full table of six records; with a different count the domains are
  // left unset.
  if (recordCount() != 6) return;
  SetMultiRasterDomain(&records()[0]);
  GPZUFunc::AdmitListOf(&records()[0], false);
  SetGeoDataDomain(&records()[1], VARIANT_TRUE, VARIANT_TRUE);
}

HRESULT GPZUSample::Run() {
  ComPtr<IUnknown> rasters;
  HRESULT hr = GetMultiRaster(0, rasters.put());
  if (FAILED(hr)) return hr;
  // The locations: point features, else a raster.
  ComPtr<IUnknown> value;
  GetParamValueUnknown(1, value.put());
  const std::string path = GPZUFunc::Utf8PathOf(value.get());
  ComPtr<IFeatureClass> features;
  ComPtr<IGeoDataset> locations;
  // Same choice as for the mask tool: a value that does not open as a feature class is tried as a
  // raster, and only that second failure is reported.
  if (!path.empty() && SUCCEEDED(quor::data::OpenFeatureClass(path, features.put())) && features) {
    locations = As<IGeoDataset>(features.get());
  } else {
    locations = InputRaster(1, &hr);
    if (FAILED(hr)) return hr;
  }
  auto output = OutputElement(2);
  BString keyword;
  GetBSTR(3, keyword.put());
  int32_t resampling = 0;
  // A missing or empty keyword is read as NEAREST. The preset value of 0 is the code for NEAREST
  // too, so both ways of having no choice agree.
  GPZUFunc::ParseKeywordCode(keyword.get() && *keyword.get() ? keyword.get() : L"NEAREST", L"NEAREST,BILINEAR,CUBIC",
                             kResamplingCodes, &resampling);
  BString idField;
  GetBSTR(4, idField.put());
  ComPtr<IGPDataType> text;
  quor::host::CreateByClass(quor::host::CLSID_GPStringType, &text);
  // Stays null unless a field name was given and the string type could be created; the operator
  // then receives a null identifier.
  auto id = idField.get() && *idField.get() && text ? quor::host::MakeValue(text.get(), idField.get()) : nullptr;
  const VARIANT_BOOL multidimensional = BoolOr(5, VARIANT_FALSE);

  ComPtr<IExtractionSampleOp> op;
  hr = MakeOperator(CLSID_RasterExtractionOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  // No input here is of the kinds that take a thread count.
  ComPtr<ITable> table;
  hr = op->Sample(locations.get(), rasters.get(), resampling, id.get(), multidimensional,
                  table.put());
  if (FAILED(hr)) return hr;
  // The result is a table, not a raster, so it is attached to the output by its own method and not
  // by Connect. The operator's code is tested first, so a failed run attaches nothing.
  return ConnectOutTableToDETable(table.get(), output.get());
}
