/*
 * Runs focal, block, point and line statistics, a filter and focal flow through INeighborhoodOp.
 * Each tool pairs a table of parameter records with a row; its constructor narrows the domains of
 * those records, and its Run reads the parameters by position and passes them to one operator
 * call. The order of a table, the indices in the constructor and the indices in Run must therefore
 * change together. A statistics keyword is checked before the operator runs. Line statistics also
 * carries state between calls: UpdateDependentParameter picks a keyword list from the field's
 * type, and Run later looks its keyword up in that list.
 */
#include "GPZUFunctions/catalogue/neighborhood/NeighborhoodTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/tool_values.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/toolwright/constants.h"

using GPZUFunc::ParamRecord;
using GPZUFunc::kDefaultValues;
using quor::ComPtr;
using quor::host::As;

namespace {

using GPZUFunc::WithDefault;

// The position in this table is the parameter index: Run reads the neighbourhood at 2, the keyword
// at 3 and the nodata flag at 4. A record inserted in the middle shifts these, and the
// constructor's indices too.
const ParamRecord kStatisticsRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(1.34e-05),
    GPZUFunc::NeighborhoodRecord(3179, 0x1),
    GPZUFunc::KeywordRecord(L"statistics_type", 3303, &kDefaultValues[GPZUFunc::dvMean], 0x1),
    GPZUFunc::BooleanRecord(L"ignore_nodata", 3071, &kDefaultValues[GPZUFunc::dvTrue]),
};

const ParamRecord kPointStatisticsRecords[] = {
    GPZUFunc::FeaturesRecord(L"in_point_features", 3116),
    GPZUFunc::FieldRecord(L"field", 3061, 0x1),
    GPZUFunc::OutRasterRecord(2.6e-05),
    GPZUFunc::OutputCellSizeRecord(),
    GPZUFunc::NeighborhoodRecord(3180, 0x1),
    GPZUFunc::KeywordRecord(L"statistics_type", 3303, &kDefaultValues[GPZUFunc::dvMean], 0x2),
};

// Parameter 4 is a plain radius here, where the point table has a neighbourhood; the other
// positions match that table.
const ParamRecord kLineStatisticsRecords[] = {
    GPZUFunc::FeaturesRecord(L"in_polyline_features", 3119),
    GPZUFunc::FieldRecord(L"field", 3061, 0x1),
    GPZUFunc::OutRasterRecord(0.0),
    GPZUFunc::OutputCellSizeRecord(),
    [] {
      // The array's elements are const, so the dependency is set on a local copy before the record
      // goes into the table.
      ParamRecord r = GPZUFunc::DoubleRecord(L"search_radius", 3005, 1, true);
      r.dependencies = 0x1;
      return r;
    }(),
    GPZUFunc::KeywordRecord(L"statistics_type", 3303, &kDefaultValues[GPZUFunc::dvMean], 0x2),
};

// The statistics of the raster and point tools.
constexpr const wchar_t* kStatisticsList = L"MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY";

// Line statistics' own lists with the operator's code of each keyword.
struct LineList {
  const wchar_t* keywords;
  // Matched to keywords by position, so both must be edited together. The short list fills five
  // entries; the other four are zero and are not reached, because the lookup stops when the
  // keywords run out.
  int32_t codes[9];
};
constexpr LineList kLongLineList{L"MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,VARIETY,LENGTH",
                                 {3, 1, 2, 4, 5, 6, 7, 10, 11}};
// A keyword keeps its code in both lists though its position differs: RANGE is entry 6 in the long
// list and entry 3 here, and gives 7 from either.
constexpr LineList kShortLineList{L"MEAN,MAXIMUM,MINIMUM,RANGE,LENGTH", {3, 2, 5, 7, 11}};

const ParamRecord kFilterRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(1.3e-05),
    GPZUFunc::KeywordRecord(L"filter_type", 3064, &kDefaultValues[GPZUFunc::dvLow]),
    GPZUFunc::BooleanRecord(L"ignore_nodata", 3071, &kDefaultValues[GPZUFunc::dvTrue]),
};

const ParamRecord kFocalFlowRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_surface_raster", 3151),
    GPZUFunc::OutRasterRecord(0.1),
    WithDefault(GPZUFunc::DoubleRecord(L"threshold_value", 3306, 1, true), &kDefaultValues[GPZUFunc::dvDouble0]),
};

// The name given here forms the constant that the constructor passes on, as in
// kFocalStatisticsRow. Focal and block statistics point at one table, so a change to its records
// reaches both tools.
GPZU_CATALOGUE_ROW(FocalStatistics, "{676B1F2F-2819-4C8C-8045-41DDBF914B36}", 1, kStatisticsRecords, Library);
GPZU_CATALOGUE_ROW(BlockStatistics, "{6D3CFB7A-259C-4767-A170-2B597C6B4F04}", 1, kStatisticsRecords, Library);
GPZU_CATALOGUE_ROW(PointStatistics, "{BAC34418-7CB5-4B16-B0C6-B40F4BFC719B}", 1, kPointStatisticsRecords, Library);
GPZU_CATALOGUE_ROW(LineStatistics, "{02EB8D22-D375-46D6-8A57-5E593B16CE35}", 1, kLineStatisticsRecords, Library);
GPZU_CATALOGUE_ROW(Filter, "{23C46C17-A3A9-4092-BBEA-27DDCDC0DDAF}", 1, kFilterRecords, Converter);
GPZU_CATALOGUE_ROW(FocalFlow, "{1A37BFFB-F890-4308-80FE-67C17D2371F8}", 1, kFocalFlowRecords, Library);

// The comparison is exact, so the caller trims and upper-cases the keyword first. The list is
// copied because PopKeyword takes words off the string it is given.
bool InList(const wchar_t* list, const String& keyword) {
  String rest(list), word;
  while (PopKeyword(rest, word))
    if (word.Compare(keyword) == 0) return true;
  return false;
}

// The list's keywords with blanks after the commas, for messages.
std::wstring Spaced(const wchar_t* list) {
  std::wstring out;
  // "MEAN,STD" becomes "MEAN, STD".
  for (const wchar_t* c = list; *c; ++c) {
    out += *c;
    if (*c == L',') out += L' ';
  }
  return out;
}

// Null covers a missing array, a failed read, an empty element and an element that is no
// IGPParameter, so callers need one test.
ComPtr<IGPParameter> ParameterAt(IArray* values, int32_t index) {
  ComPtr<IUnknown> e;
  if (!values || FAILED(values->get_Element(index, e.put())) || !e) return nullptr;
  return As<IGPParameter>(e.get());
}

}  // namespace

// ---- the statistics keyword

HRESULT GPZUStatisticsKeywordTool::ListedStatistic(int32_t index, const wchar_t* list, int32_t* code) {
  *code = 3;
  BString text;
  GetBSTR(index, text.put());
  // A null string is read as an empty one, which leaves the code at the 3 set above and succeeds.
  String keyword(text.get() ? text.get() : L"");
  keyword.Trim();
  keyword.MakeUpper();
  if (keyword.IsEmpty()) return S_OK;
  // The text is normalised by now: " std " is looked up as "STD". A refusal also leaves the code
  // at 3, so callers must test the result and not the code.
  if (!InList(list, keyword))
    return AddError(E_INVALIDARG, 0,
                    (L"Statistics type " + keyword.str() + L" is not one of " + Spaced(list) + L".").c_str(),
                    messageSink());
  *code = StatisticCode(index);
  return S_OK;
}

// ---- focal and block statistics

GPZUNeighborhoodStatisticsTool::GPZUNeighborhoodStatisticsTool(const GPZUFunc::CatalogueRow& row, Method method,
                                                               IUnknown* outer)
    : GPZUStatisticsKeywordTool(row, outer), method_(method) {
  // The indices below assume five records; with any other count the domains are left as they were
  // built.
  if (recordCount() != 5) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  CopyNeighborhoodDimensions(records()[2].value);
  // Point-like neighbourhood types have no place on a raster.
  if (auto domain = As<IGPNeighborhoodDomain>(records()[2].domain)) {
    domain->RemoveType(8);
    domain->RemoveType(7);
  }
}

HRESULT GPZUNeighborhoodStatisticsTool::Run() {
  auto neighborhood = NeighborhoodObject(2);
  int32_t statistic = 3;
  // The keyword is checked before RunOnRasters, so a refused one ends the run without a call to
  // the operator.
  if (HRESULT hr = ListedStatistic(3, kStatisticsList, &statistic); FAILED(hr)) return hr;
  const VARIANT_BOOL ignore = BoolOr(4, VARIANT_TRUE);
  return RunOnRasters<INeighborhoodOp>(CLSID_RasterNeighborhoodOp, {0}, 1, [&](INeighborhoodOp* op, const auto& in, IGeoDataset** r) {
    // Both methods take the same arguments; method_, fixed by the derived constructor, is the one
    // difference between the two tools.
    return method_ == Method::Focal ? op->FocalStatistics(in[0].get(), statistic, neighborhood.get(), ignore, r)
                                    : op->BlockStatistics(in[0].get(), statistic, neighborhood.get(), ignore, r);
  });
}

GPZUFocalStatistics::GPZUFocalStatistics(IUnknown* outer)
    : GPZUNeighborhoodStatisticsTool(kFocalStatisticsRow, Method::Focal, outer) {}

GPZUBlockStatistics::GPZUBlockStatistics(IUnknown* outer)
    : GPZUNeighborhoodStatisticsTool(kBlockStatisticsRow, Method::Block, outer) {}

// ---- point statistics

GPZUPointStatistics::GPZUPointStatistics(IUnknown* outer) : GPZUStatisticsKeywordTool(kPointStatisticsRow, outer) {
  // Six records are needed for the indices used below, the highest being 4 for the neighbourhood.
  if (recordCount() != 6) return;
  SetPointFeatureDomain(&records()[0]);
  SetZMFieldDomain(&records()[1]);
  SetRasterDomain2(&records()[3], VARIANT_FALSE, VARIANT_TRUE);
  CopyNeighborhoodDimensions(records()[4].value);
  // Irregular and weight kernels have no place among points.
  if (auto domain = As<IGPNeighborhoodDomain>(records()[4].domain))
    for (int32_t type : {5, 6, 8, 7}) domain->RemoveType(type);
}

HRESULT GPZUPointStatistics::Run() {
  HRESULT hr = S_OK;
  // Features and field are read together into one dataset. The operator call below takes no
  // separate field argument, so the choice of field reaches it through this object.
  auto features = GetGeoDatasetAndField(0, 1, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  // The cell size reaches the operator through the analysis environment.
  if (FAILED(hr = UseAnalysisCellSize(3))) return hr;
  auto neighborhood = NeighborhoodObject(4);
  int32_t statistic = 3;
  if (hr = ListedStatistic(5, kStatisticsList, &statistic); FAILED(hr)) return hr;
  return RunOperator<INeighborhoodOp>(CLSID_RasterNeighborhoodOp, output.get(), [&](INeighborhoodOp* op, IGeoDataset** r) {
    return op->PointStatistics(features.get(), statistic, neighborhood.get(), r);
  });
}

// ---- line statistics

GPZULineStatistics::GPZULineStatistics(IUnknown* outer) : GPZUStatisticsKeywordTool(kLineStatisticsRow, outer) {
  if (recordCount() != 6) return;
  SetLineFeatureDomain(&records()[0]);
  SetZMFieldDomain(&records()[1]);
  SetRasterDomain2(&records()[3], VARIANT_FALSE, VARIANT_TRUE);
  // A radius is above 0.
  SetNumericDomain(&records()[4], VARIANT_FALSE, 0.0, VARIANT_FALSE);
  // The records were given their keywords before this class's list could
  // answer: the statistics take the line tool's own.
  FillStatistics(records()[5].domain);
}

bool GPZULineStatistics::FillStatistics(IUnknown* domain) const {
  auto codes = As<IGPCodedValueDomain>(domain);
  if (!codes) return false;
  // Emptied first, so that a switch from the long list to the short one does not leave words such
  // as VARIETY behind.
  codes->Empty();
  String rest(fullList_ ? kLongLineList.keywords : kShortLineList.keywords), word;
  while (PopKeyword(rest, word)) codes->AddStringCode(BString(word.c_str()), BString(word.c_str()));
  return true;
}

void GPZULineStatistics::GetKeywordList(uint32_t labelId, BString& text) {
  // 3303 is the label of this tool's statistics record. The answer is the long list whatever the
  // field; the narrowing happens later, in FillStatistics. A call made while the base class is
  // being constructed does not reach this override.
  if (labelId == 3303) {
    text = BString(kLongLineList.keywords);
    return;
  }
  GPZUStatisticsKeywordTool::GetKeywordList(labelId, text);
}

HRESULT GPZULineStatistics::StatisticCode(const wchar_t* keyword, int32_t* code) const {
  if (!code) return E_POINTER;
  *code = 3;
  // Only case is evened out here, not blanks; Run trims its keyword before the call.
  String wanted(keyword ? keyword : L"");
  wanted.MakeUpper();
  const LineList& list = fullList_ ? kLongLineList : kShortLineList;
  String rest(list.keywords), word;
  // The counter ties word to code: "length" is upper-cased and found at 8 in the long list or at 4
  // in the short one, and either entry holds 11.
  for (int32_t at = 0; PopKeyword(rest, word); ++at)
    if (word.Compare(wanted) == 0) {
      *code = list.codes[at];
      return S_OK;
    }
  return E_FAIL;
}

void GPZULineStatistics::UpdateDependentParameter(int32_t index, IArray* values) {
  auto parameter = ParameterAt(values, index);
  if (!parameter) return;
  // Reset on each update, so a cleared field brings the long list back instead of keeping the
  // choice made for an earlier field.
  fullList_ = true;
  ComPtr<IGPValue> field;
  if (GetSingleDependValue(index, values, field.put()) && field) {
    // The value may itself be a field object, whose type is read directly. If that read leaves the
    // type at -1, SetListFor chooses the long list.
    if (auto f = As<IField>(field.get())) {
      int32_t type = -1;
      f->get_Type(&type);
      SetListFor(type);
    } else {
      // A field given by name: its type in the features.
      ComPtr<IGPValue> features;
      UnpackGPValue(values, 0, nullptr, features.put());
      SetListFor(GPZUFunc::FieldTypeIn(features.get(), quor::host::ValueText(field.get()).str()));
    }
  }
  // The domain is refilled after the list is chosen, since FillStatistics reads fullList_. It is
  // put back on the parameter only when it was a coded-value domain.
  ComPtr<IGPDomain> domain;
  parameter->get_Domain(domain.put());
  if (FillStatistics(domain.get()))
    if (auto edit = As<IGPParameterEdit>(parameter.get())) edit->put_Domain(domain.get());
  UpdateFieldParameter(parameter.get(), values);
}

void GPZULineStatistics::UpdateFieldParameter(IGPParameter* statistics, IArray* values) {
  if (!statistics || !values) return;
  ComPtr<IGPValue> field;
  UnpackGPValue(values, 1, nullptr, field.put());
  const String fieldText = field ? quor::host::ValueText(field.get()) : String();
  // Remembered before the field can be overwritten below. With field WIDTH, choosing LENGTH stores
  // WIDTH and shows NONE; choosing MEAN afterwards finds NONE and puts WIDTH back. NONE itself is
  // not stored, or the earlier choice would be lost.
  if (!fieldText.IsEmpty() && fieldText.CompareNoCase(L"NONE") != 0) lastField_ = fieldText;
  auto fieldParameter = ParameterAt(values, 1);
  auto edit = As<IGPParameterEdit>(fieldParameter.get());
  if (!fieldParameter || !edit || !field) return;
  ComPtr<IGPValue> statistic;
  statistics->get_Value(statistic.put());
  // LENGTH measures the lines alone: the field becomes NONE; any other
  // statistic takes back the field last chosen.
  if (statistic && quor::host::ValueText(statistic.get()).CompareNoCase(L"LENGTH") == 0) {
    field->SetAsText(BString(L"NONE"));
    edit->put_Value(field.get());
  } else if (fieldText.CompareNoCase(L"NONE") == 0) {
    field->SetAsText(BString(lastField_.c_str()));
    edit->put_Value(field.get());
  }
}

HRESULT GPZULineStatistics::Run() {
  HRESULT hr = S_OK;
  auto features = GetGeoDatasetAndField(0, 1, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  if (FAILED(hr = UseAnalysisCellSize(3))) return hr;
  double radius = 0;
  GetDouble(4, &radius);
  BString keyword;
  GetBSTR(5, keyword.put());
  // A null keyword and a blank one both become MEAN, which stands in both lists.
  String word(keyword.get() ? keyword.get() : L"MEAN");
  word.Trim();
  if (word.IsEmpty()) word = String(L"MEAN");
  int32_t statistic = 3;
  // A keyword outside the current list is refused rather than run as MEAN.
  if (FAILED(StatisticCode(word.c_str(), &statistic)))
    return AddError(E_INVALIDARG, 0,
                    (L"Statistics type " + word.str() + L" is not one of " +
                     Spaced(fullList_ ? kLongLineList.keywords : kShortLineList.keywords) + L" for this field.")
                        .c_str(),
                    messageSink());
  // The lookup above used the list left by the last UpdateDependentParameter, or the long one if
  // there was none. After a field of type 2 or 3, VARIETY is refused while LENGTH still passes
  // with code 11.
  return RunOperator<INeighborhoodOp>(CLSID_RasterNeighborhoodOp, output.get(), [&](INeighborhoodOp* op, IGeoDataset** r) {
    return op->LineStatistics(features.get(), statistic, radius, r);
  });
}

// ---- filter

GPZUFilter::GPZUFilter(IUnknown* outer) : GPZUCatalogueTool(kFilterRow, outer) {
  if (recordCount() != 4) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
}

HRESULT GPZUFilter::Run() {
  BString keyword;
  GetBSTR(2, keyword.put());
  // Starting value for the conversion, whose result is not tested; the operator gets 1 if
  // FilterType leaves the variable alone.
  int32_t filter = 1;
  helper()->FilterType(keyword.get(), &filter);
  const VARIANT_BOOL ignore = BoolOr(3, VARIANT_TRUE);
  return RunOnRasters<INeighborhoodOp>(CLSID_RasterNeighborhoodOp, {0}, 1, [&](INeighborhoodOp* op, const auto& in, IGeoDataset** r) {
    return op->Filter(in[0].get(), filter, ignore, r);
  });
}

// ---- focal flow

GPZUFocalFlow::GPZUFocalFlow(IUnknown* outer) : GPZUCatalogueTool(kFocalFlowRow, outer) {
  if (recordCount() != 3) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  // A threshold is not negative: 0 is its lower, inclusive bound.
  SetNumericDomain(&records()[2], VARIANT_FALSE, 0.0, VARIANT_TRUE);
}

HRESULT GPZUFocalFlow::Run() {
  // Handed on as a variant, without conversion to a number here, so the operator receives the
  // parameter's value in the form GetVariant gave it.
  Variant threshold;
  GetVariant(2, &threshold);
  return RunOnRasters<INeighborhoodOp>(CLSID_RasterNeighborhoodOp, {0}, 1, [&](INeighborhoodOp* op, const auto& in, IGeoDataset** r) {
    return op->FocalFlow(in[0].get(), &threshold, r);
  });
}
