/*
 * Runs the zonal tools: it describes the parameters of each, then reads zones and values, calls a
 * host operator and connects the resulting raster or table to the output parameter. Constructors
 * pass a catalogue row to the tool base and narrow the domains of the parameter records, which the
 * code addresses by position. Each Run reads its inputs before it makes the operator, and sets
 * thread count or cell size, where it uses them, between making the operator and calling it. Zones
 * taken from features or from a field other than VALUE are first written to a temporary raster,
 * which lives until the tool object is destroyed.
 */
#include "GPZUFunctions/catalogue/zonal/ZonalTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/com/text.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/tessel/zonal_engine.h"
#include "platform/tessel/zonal_op.h"
#include "platform/toolwright/constants.h"

#include <cwctype>
#include <filesystem>

using GPZUFunc::ParamRecord;
using GPZUFunc::kDefaultValues;
using quor::ComPtr;
using quor::host::As;

namespace {

constexpr IID kFieldKind = quor::MakeGuid("{A60642F3-A6CC-472C-AAED-1BD5C0248E1F}");
constexpr CLSID kRasterFieldDomain = quor::MakeGuid("{4B6CA858-5716-4AC3-A2EE-70EE2D29C1BD}");
constexpr CLSID kTableType = quor::MakeGuid("{D19DD6FC-2460-42C0-9197-5D2E840AC485}");
constexpr IID kTableKind = quor::MakeGuid("{694B287C-7297-4B99-BB59-C2DFAF48F6A0}");

constexpr ParamRecord ZoneRecord() { return GPZUFunc::RasterOrConstantRecord(L"in_zone_data", 3162); }
constexpr ParamRecord ZoneFieldRecord() {
  return {L"zone_field", 3346, nullptr, 0, 0, VARIANT_TRUE, &GPZUFunc::CLSID_FieldType, &kFieldKind,
          &kRasterFieldDomain, &uuidof<IGPFieldDomain2>(), nullptr, nullptr, nullptr, nullptr, 0x1, 0.0, 0};
}
constexpr ParamRecord ValueRecord() { return GPZUFunc::RasterOrConstantRecord(L"in_value_raster", 3159); }
constexpr ParamRecord OutTableRecord() {
  return {L"out_table", 3247, nullptr, 1, 0, VARIANT_TRUE, &kTableType, &kTableKind, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}

// Positions matter in these arrays: the constructors set domains by index and Run reads its
// parameters by index. Here statistics_type is 4 and ignore_nodata is 5, so moving a record means
// changing StatisticsIndex(), the constructor and Run together.
const ParamRecord kStatisticsRecords[] = {
    ZoneRecord(),
    ZoneFieldRecord(),
    ValueRecord(),
    GPZUFunc::OutRasterRecord(0.0),
    GPZUFunc::KeywordRecord(L"statistics_type", 3303, &kDefaultValues[GPZUFunc::dvMean], 0x4),
    GPZUFunc::BooleanRecord(L"ignore_nodata", 3071, &kDefaultValues[GPZUFunc::dvTrue]),
};

// The last two records stand the other way round from kStatisticsRecords: ignore_nodata is 4 and
// statistics_type is 5. StatisticsIndex() tells the two layouts apart by combined_.
const ParamRecord kTableRecords[] = {
    ZoneRecord(),
    ZoneFieldRecord(),
    ValueRecord(),
    OutTableRecord(),
    GPZUFunc::BooleanRecord(L"ignore_nodata", 3071, &kDefaultValues[GPZUFunc::dvTrue]),
    GPZUFunc::KeywordRecord(L"statistics_type", 3303, &kDefaultValues[GPZUFunc::dvAll], 0x4),
};

// Works on its own copy of the record, so one builder can serve several parameters under different
// names. A negative kind keeps the type the builder gave; 0 or more replaces it.
constexpr ParamRecord Rename(ParamRecord r, const wchar_t* name, uint32_t label, int32_t kind = -1) {
  r.name = name;
  r.labelId = label;
  if (kind >= 0) r.type = kind;
  return r;
}
constexpr ParamRecord CellSize(const wchar_t* name, uint32_t label) {
  return Rename(GPZUFunc::CellSizeRecord(), name, label);
}
constexpr ParamRecord GraphRecord() {
  return {L"out_graph", 3007, nullptr, 1, 1, VARIANT_TRUE, &GPZUFunc::CLSID_StringType, &GPZUFunc::kKeywordKind,
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}

const ParamRecord kFillRecords[] = {
    Rename(ZoneRecord(), L"in_zone_raster", 3163),
    Rename(ValueRecord(), L"in_weight_raster", 3160),
    GPZUFunc::OutRasterRecord(0.0),
};
// A field record has to follow its data record directly, because ReadZones(index) takes the field
// from index + 1: zones use 0 and 1, classes 2 and 3.
const ParamRecord kTabulateRecords[] = {
    ZoneRecord(),
    ZoneFieldRecord(),
    Rename(ZoneRecord(), L"in_class_data", 3080),
    Rename(ZoneFieldRecord(), L"class_field", 3035),
    OutTableRecord(),
    CellSize(L"processing_cell_size", 3269),
};
const ParamRecord kGeometryTableRecords[] = {
    ZoneRecord(),
    ZoneFieldRecord(),
    OutTableRecord(),
    CellSize(L"processing_cell_size", 3269),
};
const ParamRecord kGeometryRecords[] = {
    ZoneRecord(),
    ZoneFieldRecord(),
    GPZUFunc::OutRasterRecord(0.0),
    GPZUFunc::KeywordRecord(L"geometry_type", 3068, &kDefaultValues[GPZUFunc::dvArea]),
    CellSize(L"cell_size", 3004),
};
const ParamRecord kHistogramRecords[] = {
    ZoneRecord(), ZoneFieldRecord(), ValueRecord(), OutTableRecord(), GraphRecord(),
};

// Each of these rows defines the constant that a constructor below hands to its base, such as
// kZonalFillRow for ZonalFill.
GPZU_CATALOGUE_ROW(ZonalFill, "{4A93B335-CB72-4604-9C1D-EE9DF9F7D58B}", 1, kFillRecords, Library);
GPZU_CATALOGUE_ROW(TabulateArea, "{9CA8619F-9BFE-40AE-B0FF-D6E27284ED33}", 1, kTabulateRecords, Library);
GPZU_CATALOGUE_ROW(ZonalGeometryAsTable, "{87D9EF17-9FFD-42BE-AF48-BA8C53279E90}", 1, kGeometryTableRecords, Library);
GPZU_CATALOGUE_ROW(ZonalGeometry, "{5CC7FA3A-0D0D-4601-9782-F365909C571B}", 1, kGeometryRecords, Converter);
GPZU_CATALOGUE_ROW(ZonalHistogram, "{6FA8E290-4CB3-4900-BED7-FAA2A5A033D2}", 1, kHistogramRecords, Library);
GPZU_CATALOGUE_ROW(ZonalStatistics, "{7A5B3706-E0A3-4E09-97DF-FCEA05EDA35C}", 1, kStatisticsRecords, Library);
// Its tool name's constant is not named after the class, so the row is
// written out; the count still comes from the array.
constexpr GPZUFunc::CatalogueRow kZonalStatisticsAsTableRow{L"GPZUZonalStatisticsAsTable",
                                                            quor::MakeGuid("{EC276F4F-3423-4107-B8CB-3E20CF23D9F5}"),
                                                            GPZUFuncCons::c_ZStatsTable,
                                                            1,
                                                            kTableRecords,
                                                            static_cast<int32_t>(std::size(kTableRecords)),
                                                            GPZUFunc::CreatedCheck::Library};

// True when the cells themselves are the zones, so that no attribute table has to be read. An
// empty field counts as VALUE and case is ignored: "" and "Value" give true, while "VALUES" fails
// on its length, 6 against 5.
bool IsValueField(const BString& field) {
  const std::wstring_view f = field.view();
  if (f.empty()) return true;
  static constexpr std::wstring_view kValue = L"VALUE";
  // Equal lengths also keep kValue[i] within bounds in the loop below.
  if (f.size() != kValue.size()) return false;
  for (size_t i = 0; i < f.size(); ++i)
    if (static_cast<wchar_t>(std::towupper(static_cast<wint_t>(f[i]))) != kValue[i]) return false;
  return true;
}

}  // namespace

// The choice rests on combinedAllowed alone. With it the list has 14 words, without it 10: the
// four extra ones are ALL, MIN_MAX, MEAN_STD and MIN_MAX_MEAN. Both are string literals, so the
// pointer stays valid and the caller must not free it.
const wchar_t* ZonalStatisticsKeywords(bool, bool combinedAllowed) {
  return combinedAllowed
             ? L"ALL,MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY,MIN_MAX,MEAN_STD,MIN_MAX_MEAN"
             : L"MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY";
}

GPZUZonalStatisticsTool::GPZUZonalStatisticsTool(const GPZUFunc::CatalogueRow& row, bool combined, IUnknown* outer)
    : GPZUZonalTool(row, outer), combined_(combined) {
  // Both statistics tables hold six records and agree on the first three, so one set of domains
  // serves both tools. With another count the indexes below could not be relied on, and the
  // domains are left as they are.
  if (recordCount() != 6) return;
  SetGeoDataDomain(&records()[0], VARIANT_TRUE, VARIANT_TRUE);
  SetNoFloatFieldDomain(&records()[1], VARIANT_FALSE);
  SetRasterDomain(&records()[2], VARIANT_FALSE, VARIANT_FALSE);
}

// A record whose domain holds no coded values yields null here, which FillCodes ignores.
void GPZUZonalStatisticsTool::FillStatistics(int32_t record, bool integerValues) {
  FillCodes(As<IGPCodedValueDomain>(records()[record].domain).get(), integerValues);
}

void GPZUZonalStatisticsTool::FillCodes(IGPCodedValueDomain* coded, bool integerValues) {
  if (!coded) return;
  // Emptying first lets the list be refilled on every update without doubling its entries.
  coded->Empty();
  String list(ZonalStatisticsKeywords(integerValues, combined_));
  String word;
  // PopKeyword takes the words off the front of list until none is left, which is why the literal
  // is first copied into a String. Each word serves as both the code and its displayed name.
  while (PopKeyword(list, word)) {
    BString w(word.c_str());
    coded->AddStringCode(w, w);
  }
}

// Refills the keyword domain of the statistics parameter from the value it depends on; other
// parameters go to the base. The value may be a field, judged by its field type, or a data
// element, judged by the cell type of the raster at its catalogue path. A missing value, an empty
// path or an unreadable raster leaves integer at true, so a list is still offered.
void GPZUZonalStatisticsTool::UpdateDependentParameter(int32_t index, IArray* values) {
  if (!values) return;
  if (index != StatisticsIndex()) {
    GPZUFuncBase::UpdateDependentParameter(index, values);
    return;
  }
  ComPtr<IGPValue> depend;
  bool integer = true;
  if (GetSingleDependValue(index, values, depend.put()) && depend) {
    if (auto field = As<IField>(depend.get())) {
      int32_t type = 0;
      field->get_Type(&type);
      integer = type != quorFieldTypeSingle && type != quorFieldTypeDouble;
    } else {
      // The raster's own cell type: the host's raster domain admits every
      // raster, integer or not.
      BString path;
      if (auto de = As<IDataElement>(depend.get())) de->get_CatalogPath(path.put());
      const auto utf8 = quor::WideToUtf8(path.view());
      // DescribeInput reports an unreadable raster by throwing. Catching it here keeps a bad path
      // from ending the parameter update.
      try {
        if (utf8 && !utf8->empty())
          integer = !quor::raster::IsFloat(quor::raster::DescribeInput(quor::raster::Operand::Raster(*utf8)).type);
      } catch (const quor::raster::OpError&) {
        // Not a raster this platform reads: the full list, as without a value.
      }
    }
  }
  ComPtr<IUnknown> element;
  if (FAILED(values->get_Element(index, element.put())) || !element) return;
  auto param = As<IGPParameter>(element.get());
  if (!param) return;
  ComPtr<IGPDomain> domain;
  param->get_Domain(domain.put());
  if (As<IGPCodedValueDomain>(domain.get())) {
    FillCodes(As<IGPCodedValueDomain>(domain.get()).get(), integer);
  }
  // The domain was changed through its own interface; handing it back makes the parameter hold the
  // refilled one.
  if (auto edit = As<IGPParameterEdit>(element.get())) edit->put_Domain(domain.get());
}

GPZUZonalTool::GPZUZonalTool(const GPZUFunc::CatalogueRow& row, IUnknown* outer) : GPZUCatalogueTool(row, outer) {
  // Registration has to come before Run, where MakeOperator asks for the operator by its class
  // identifier. Doing it in this constructor covers the tools derived from it.
  Zu::RegisterZonalOpClasses();
}

GPZUZonalTool::~GPZUZonalTool() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing, which matters
  // in a destructor. A file that was named but is already gone does no harm, and the loop goes on
  // to the next path.
  for (const std::string& path : temporary_) std::filesystem::remove(path, ec);
}

// Serves both as a reader and as the test of raster against features. A missing value, a path that
// is empty or cannot be converted, and a failed open all give null, which ReadZones takes to mean
// "try it as a raster".
ComPtr<IFeatureClass> GPZUZonalTool::FeatureInput(int32_t index) {
  // The tool base opens rasters only; features are opened here.
  ComPtr<IFeatureClass> features;
  ComPtr<IUnknown> value;
  GetParamValueUnknown(index, value.put());
  BString path;
  if (auto de = As<IDataElement>(value.get())) de->get_CatalogPath(path.put());
  const auto utf8 = quor::WideToUtf8(path.view());
  if (utf8 && !utf8->empty() && FAILED(quor::data::OpenFeatureClass(*utf8, features.put()))) features = nullptr;
  return features;
}

// Can throw, so ReadZones calls it inside its try blocks, where the error becomes a tool message.
std::string GPZUZonalTool::TemporaryZones() {
  std::string path;
  if (FAILED(quor::data::MakeTempName(quor::data::TempDirectory(), "zones-", ".tif", &path)))
    throw quor::raster::OpError(E_FAIL, "Cannot name a temporary zone raster: " + quor::data::LastErrorMessage());
  // The path is noted before anything is written to it, so the file is also removed when the step
  // that fills it fails halfway.
  temporary_.push_back(path);
  return path;
}

// Three ways lead to a zone raster. A raster with the VALUE field is returned as opened; a raster
// with another field is rewritten with that field's zones; features are rasterized onto the grid
// of gridSource. The last two write a temporary file and open it as the result, so callers get a
// raster whatever the input was.
HRESULT GPZUZonalTool::ReadZones(int32_t index, IGeoDataset* gridSource, ComPtr<IGeoDataset>* zones) {
  ComPtr<IFeatureClass> features = FeatureInput(index);
  BString field;
  GetBSTR(index + 1, field.put());
  if (!features) {
    HRESULT hr = S_OK;
    *zones = InputRaster(index, &hr);
    // This return covers both outcomes: the failure code, or success with the input raster itself
    // as the zones.
    if (FAILED(hr) || IsValueField(field)) return hr;
    // Another field of the attribute table: each cell's zone is its row's.
    try {
      const std::string path = TemporaryZones();
      Zu::ZonesFromTableField(quor::raster::Operand::Raster(quor::data::PathOf(zones->get())),
                              quor::WideToUtf8(field.view()).value_or(""), path);
      // The input raster had to stay open until here because its path feeds the call above. Now
      // zones drops it and takes the temporary raster instead.
      zones->reset();
      return quor::raster::OpenOutput(path, zones->put());
    } catch (const quor::raster::OpError& e) {
      // The exception stops here and becomes the HRESULT that AddError returns, so callers need
      // only test for failure.
      return AddError(e.hr(), 0, quor::Utf8ToWide(e.what()).value_or(L"Cannot read the zone field.").c_str(),
                      messageSink());
    }
  }
  if (!gridSource)
    return AddError(E_INVALIDARG, 0, L"Zones given as features need a raster input whose grid they take.",
                    messageSink());
  // Features become zones on the grid of the raster input, by their field.
  try {
    // gridSource is the only operand and the options are the defaults, so the zones are laid out
    // on that raster's grid. They can then be matched with it cell by cell.
    const auto grid = quor::raster::ResolveGrid(
        std::vector<quor::raster::Operand>{quor::raster::Operand::Raster(quor::data::PathOf(gridSource))},
        quor::raster::RunOptions{});
    const std::string path = TemporaryZones();
    Zu::RasterizeZones(quor::data::PathOf(features.get()), quor::WideToUtf8(field.view()).value_or(""), grid, path);
    return quor::raster::OpenOutput(path, zones->put());
  } catch (const quor::raster::OpError& e) {
    return AddError(e.hr(), 0, quor::Utf8ToWide(e.what()).value_or(L"Cannot rasterize the zone features.").c_str(),
                    messageSink());
  }
}

// Values come first because feature zones need their grid. In the other order there would be no
// gridSource, and ReadZones would refuse features.
HRESULT GPZUZonalStatisticsTool::ReadZonesAndValues(ComPtr<IGeoDataset>* zones, ComPtr<IGeoDataset>* values) {
  HRESULT hr = S_OK;
  *values = InputRaster(2, &hr);
  if (FAILED(hr)) return hr;
  return ReadZones(0, values->get(), zones);
}

GPZUZonalStatistics::GPZUZonalStatistics(IUnknown* outer)
    : GPZUZonalStatisticsTool(kZonalStatisticsRow, false, outer) {}

// Tries the distributed run first and falls back to the operator in this process. A value raster
// of 5,000 by 5,000 cells has exactly 25,000,000, which is not above the limit, so
// ExecuteDistributed answers S_FALSE and the local call below does the work.
HRESULT GPZUZonalStatistics::Run() {
  ComPtr<IGeoDataset> zones, values;
  HRESULT hr = ReadZonesAndValues(&zones, &values);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(3);
  const int32_t statistic = StatisticCode(4);
  const VARIANT_BOOL ignore = BoolOr(5, VARIANT_TRUE);

  ComPtr<IZonalOp> op;
  hr = MakeOperator(CLSID_RasterZonalOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  HandThreadCount(op.get());
  hr = ExecuteDistributed(op.get(), zones.get(), values.get(), output.get(), statistic, ignore);
  // S_FALSE is a success code, so a FAILED test would not tell "not distributed" from "done". Any
  // other answer is final: a distributed run that fails is not repeated locally, and one that
  // succeeds has already connected its output.
  if (hr != S_FALSE) return hr;
  ComPtr<IGeoDataset> result;
  hr = op->ZonalStatistics(zones.get(), values.get(), statistic, ignore, result.put());
  return Connect(hr, result, output.get());
}

GPZUZonalStatisticsAsTable::GPZUZonalStatisticsAsTable(IUnknown* outer)
    : GPZUZonalStatisticsTool(kZonalStatisticsAsTableRow, true, outer) {
  // The base's constructor filled the list before this class existed.
  if (recordCount() == 6) FillStatistics(5, true);
}

// 3303 is the label of the statistics_type record, so this override answers for that parameter
// with the combined list and leaves other labels to the base.
void GPZUZonalStatisticsAsTable::GetKeywordList(uint32_t labelId, BString& text) {
  if (labelId == 3303) {
    text = BString(ZonalStatisticsKeywords(true, true));
    return;
  }
  GPZUFuncBase::GetKeywordList(labelId, text);
}

// Follows the raster tool's steps with two differences: parameters 4 and 5 are swapped, and the
// statistic goes to the operator as its keyword text, not as a number, so combined words such as
// MIN_MAX pass through unchanged.
HRESULT GPZUZonalStatisticsAsTable::Run() {
  ComPtr<IGeoDataset> zones, values;
  HRESULT hr = ReadZonesAndValues(&zones, &values);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(3);
  const VARIANT_BOOL ignore = BoolOr(4, VARIANT_TRUE);
  BString keyword;
  GetBSTR(5, keyword.put());

  ComPtr<IZonalTableOp> op;
  hr = MakeOperator(CLSID_RasterZonalOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  HandThreadCount(op.get());
  ComPtr<ITable> table;
  hr = op->ZonalStatisticsAsTable(zones.get(), values.get(), ignore, keyword.get(), table.put());
  if (FAILED(hr)) return hr;
  return ConnectOutTableToDETable(table.get(), output.get());
}

// ---- zonal fill, tabulate area, zonal geometry, zonal histogram

GPZUZonalFill::GPZUZonalFill(IUnknown* outer) : GPZUCatalogueTool(kZonalFillRow, outer) {
  // This class does not derive from GPZUZonalTool, so it registers the operator classes itself. It
  // has no zone field either, and Run opens both inputs directly as rasters.
  Zu::RegisterZonalOpClasses();
  if (recordCount() != 3) return;
  SetGeoDataDomain(&records()[0], VARIANT_TRUE, VARIANT_FALSE);
  SetRasterDomain(&records()[1], VARIANT_FALSE, VARIANT_FALSE);
}

HRESULT GPZUZonalFill::Run() {
  HRESULT hr = S_OK;
  auto zones = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto weights = InputRaster(1, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  ComPtr<IZonalOp> op;
  hr = MakeOperator(CLSID_RasterZonalOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  hr = op->ZonalFill(zones.get(), weights.get(), result.put());
  return Connect(hr, result, output.get());
}

// Call this after MakeOperator and before the operation, since it changes the environment of an
// existing operator. When there is no usable size or no environment it returns silently, and the
// operator keeps the settings it has.
void GPZUZonalCellSizeTool::HandCellSize(IUnknown* op, int32_t index) {
  double size = 0.0;
  // Writing the test as !(size > 0.0) turns away NaN along with zero and negative sizes. Comparing
  // with S_OK also rejects success codes such as S_FALSE.
  if (GetAnalysisCellSize(index, &size) != S_OK || !(size > 0.0)) return;
  auto analysis = As<IRasterAnalysisPrivate>(op);
  ComPtr<IRasterAnalysisEnvironment> env;
  if (!analysis || FAILED(analysis->get_Environment(env.put())) || !env) return;
  VARIANT v;
  VariantInit(&v);
  // A VT_R8 variant holds its number inline and owns nothing, so it needs no VariantClear
  // afterwards.
  v.vt = VT_R8;
  v.dblVal = size;
  env->SetCellSize(3, &v);
}

GPZUTabulateArea::GPZUTabulateArea(IUnknown* outer) : GPZUZonalCellSizeTool(kTabulateAreaRow, outer) {
  if (recordCount() != 6) return;
  SetGeoDataDomain(&records()[0], VARIANT_TRUE, VARIANT_TRUE);
  SetNoFloatFieldDomain(&records()[1], VARIANT_FALSE);
  SetGeoDataDomain(&records()[2], VARIANT_TRUE, VARIANT_TRUE);
  SetNoFloatFieldDomain(&records()[3], VARIANT_FALSE);
  SetRasterDomain2(&records()[5], VARIANT_FALSE, VARIANT_TRUE);
}

// The side that is a raster must be read first, as it lends its grid to the other. Feature
// classes: zones are read without a grid, then classes on the zones' grid. Otherwise classes are
// read first and zones follow. If both sides are features, the first ReadZones has no gridSource
// and returns its error, so at least one raster is required.
HRESULT GPZUTabulateArea::Run() {
  ComPtr<IGeoDataset> zones, classes;
  // Features on either side take the grid of the other, a raster.
  HRESULT hr = S_OK;
  if (FeatureInput(2)) {
    if (FAILED(hr = ReadZones(0, nullptr, &zones))) return hr;
    if (FAILED(hr = ReadZones(2, zones.get(), &classes))) return hr;
  } else {
    if (FAILED(hr = ReadZones(2, nullptr, &classes))) return hr;
    if (FAILED(hr = ReadZones(0, classes.get(), &zones))) return hr;
  }
  auto output = OutputElement(4);
  ComPtr<IZonalOp> op;
  hr = MakeOperator(CLSID_RasterZonalOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  // The cell size reaches only the operator. Features have been rasterized by now, on the other
  // input's grid and not at this size.
  HandCellSize(op.get(), 5);
  ComPtr<ITable> table;
  hr = op->TabulateArea(zones.get(), classes.get(), table.put());
  if (FAILED(hr)) return hr;
  return ConnectOutTableToDETable(table.get(), output.get());
}

GPZUZonalGeometryAsTable::GPZUZonalGeometryAsTable(IUnknown* outer)
    : GPZUZonalCellSizeTool(kZonalGeometryAsTableRow, outer) {
  if (recordCount() != 4) return;
  SetGeoDataDomain(&records()[0], VARIANT_TRUE, VARIANT_TRUE);
  SetNumericFieldDomain(&records()[1]);
  SetRasterDomain2(&records()[3], VARIANT_FALSE, VARIANT_TRUE);
}

HRESULT GPZUZonalGeometryAsTable::Run() {
  ComPtr<IGeoDataset> zones;
  // This tool has no second raster to lend a grid, so gridSource is null and ReadZones answers
  // feature zones with E_INVALIDARG. Raster zones do not need it.
  HRESULT hr = ReadZones(0, nullptr, &zones);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  ComPtr<IZonalOp> op;
  hr = MakeOperator(CLSID_RasterZonalOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  HandCellSize(op.get(), 3);
  ComPtr<ITable> table;
  hr = op->ZonalGeometryAsTable(zones.get(), table.put());
  if (FAILED(hr)) return hr;
  return ConnectOutTableToDETable(table.get(), output.get());
}

GPZUZonalGeometry::GPZUZonalGeometry(IUnknown* outer) : GPZUZonalCellSizeTool(kZonalGeometryRow, outer) {
  if (recordCount() != 5) return;
  SetGeoDataDomain(&records()[0], VARIANT_TRUE, VARIANT_TRUE);
  SetNumericFieldDomain(&records()[1]);
  SetRasterDomain2(&records()[4], VARIANT_FALSE, VARIANT_TRUE);
}

// Differs from the table tool in its geometry_type keyword, which shifts the cell size to index 4
// and selects the single measure written to the output raster.
HRESULT GPZUZonalGeometry::Run() {
  ComPtr<IGeoDataset> zones;
  HRESULT hr = ReadZones(0, nullptr, &zones);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  BString keyword;
  GetBSTR(3, keyword.put());
  // Stays 1 when the helper does not write a code for the keyword, so the operator still gets a
  // defined value.
  int32_t geometry = 1;
  helper()->ZonalGeometryType(keyword.get(), &geometry);
  ComPtr<IZonalOp> op;
  hr = MakeOperator(CLSID_RasterZonalOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  HandCellSize(op.get(), 4);
  ComPtr<IGeoDataset> result;
  hr = op->ZonalGeometry(zones.get(), geometry, result.put());
  return Connect(hr, result, output.get());
}

GPZUZonalHistogram::GPZUZonalHistogram(IUnknown* outer) : GPZUZonalCellSizeTool(kZonalHistogramRow, outer) {
  if (recordCount() != 5) return;
  SetGeoDataDomain(&records()[0], VARIANT_TRUE, VARIANT_TRUE);
  SetNoFloatFieldDomain(&records()[1], VARIANT_FALSE);
  SetRasterDomain(&records()[2], VARIANT_FALSE, VARIANT_FALSE);
}

// Reads the value raster before the zones, as the statistics tools do, so that feature zones can
// take its grid. The histogram has an operator class and interface of its own, apart from the one
// the other tools share.
HRESULT GPZUZonalHistogram::Run() {
  ComPtr<IGeoDataset> zones;
  HRESULT hr = S_OK;
  auto values = InputRaster(2, &hr);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = ReadZones(0, values.get(), &zones))) return hr;
  auto output = OutputElement(3);
  BString graph;
  GetBSTR(4, graph.put());
  // No graph maker exists here: asking for one is refused before any work.
  if (!graph.IsEmpty())
    return AddError(E_NOTIMPL, 0, L"The zonal histogram graph is not available on this platform; leave out_graph empty.",
                    messageSink());
  ComPtr<IZonalHistogramOp> op;
  hr = MakeOperator(CLSID_RasterZonalHistogramOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  ComPtr<ITable> table;
  // The operator hands back a label along with the table. It is received here because the call has
  // a place for it, and it is released on return; only the table goes to the output.
  BString label;
  hr = op->ZonalHistogram(zones.get(), values.get(), nullptr, label.put(), table.put());
  if (FAILED(hr)) return hr;
  return ConnectOutTableToDETable(table.get(), output.get());
}
