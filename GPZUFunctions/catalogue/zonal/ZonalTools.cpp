#include "GPZUFunctions/catalogue/zonal/ZonalTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/tessel/zonal_op.h"
#include "platform/toolwright/constants.h"

#include <cwctype>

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

const ParamRecord kStatisticsRecords[] = {
    ZoneRecord(),
    ZoneFieldRecord(),
    ValueRecord(),
    GPZUFunc::OutRasterRecord(0.0),
    GPZUFunc::KeywordRecord(L"statistics_type", 3303, &kDefaultValues[GPZUFunc::dvMean]),
    GPZUFunc::BooleanRecord(L"ignore_nodata", 3071, &kDefaultValues[GPZUFunc::dvTrue]),
};

const ParamRecord kTableRecords[] = {
    ZoneRecord(),
    ZoneFieldRecord(),
    ValueRecord(),
    OutTableRecord(),
    GPZUFunc::BooleanRecord(L"ignore_nodata", 3071, &kDefaultValues[GPZUFunc::dvTrue]),
    GPZUFunc::KeywordRecord(L"statistics_type", 3303, &kDefaultValues[GPZUFunc::dvAll]),
};

constexpr GPZUFunc::CatalogueRow kStatisticsRow{L"GPZUZonalStatistics",
                                                quor::MakeGuid("{7A5B3706-E0A3-4E09-97DF-FCEA05EDA35C}"),
                                                GPZUFuncCons::c_ZonalStatistics,
                                                1,
                                                kStatisticsRecords,
                                                6,
                                                GPZUFunc::CreatedCheck::Library};
constexpr GPZUFunc::CatalogueRow kTableRow{L"GPZUZonalStatisticsAsTable",
                                           quor::MakeGuid("{EC276F4F-3423-4107-B8CB-3E20CF23D9F5}"),
                                           GPZUFuncCons::c_ZStatsTable,
                                           1,
                                           kTableRecords,
                                           6,
                                           GPZUFunc::CreatedCheck::Library};

bool IsValueField(const BString& field) {
  const std::wstring_view f = field.view();
  if (f.empty()) return true;
  static constexpr std::wstring_view kValue = L"VALUE";
  if (f.size() != kValue.size()) return false;
  for (size_t i = 0; i < f.size(); ++i)
    if (static_cast<wchar_t>(std::towupper(static_cast<wint_t>(f[i]))) != kValue[i]) return false;
  return true;
}

}  // namespace

const wchar_t* ZonalStatisticsKeywords(bool integerValues, bool combinedAllowed) {
  if (integerValues)
    return combinedAllowed
               ? L"ALL,MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY,MIN_MAX,MEAN_STD,MIN_MAX_MEAN"
               : L"MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY";
  return combinedAllowed ? L"ALL,MEAN,MAXIMUM,MINIMUM,RANGE,STD,SUM,MIN_MAX,MEAN_STD,MIN_MAX_MEAN"
                         : L"MEAN,MAXIMUM,MINIMUM,RANGE,STD,SUM";
}

GPZUZonalStatisticsTool::GPZUZonalStatisticsTool(const GPZUFunc::CatalogueRow& row, bool combined, IUnknown* outer)
    : GPZUCatalogueTool(row, outer), combined_(combined) {
  Zu::RegisterZonalOpClasses();
  if (recordCount() != 6) return;
  SetGeoDataDomain(&records()[0], VARIANT_TRUE, VARIANT_TRUE);
  SetNoFloatFieldDomain(&records()[1], VARIANT_FALSE);
  SetRasterDomain(&records()[2], VARIANT_FALSE, VARIANT_FALSE);
}

void GPZUZonalStatisticsTool::FillStatistics(int32_t record, bool integerValues) {
  auto coded = As<IGPCodedValueDomain>(records()[record].domain);
  if (!coded) return;
  coded->Empty();
  String list(ZonalStatisticsKeywords(integerValues, combined_));
  String word;
  while (PopKeyword(list, word)) {
    BString w(word.c_str());
    coded->AddStringCode(w, w);
  }
}

HRESULT GPZUZonalStatisticsTool::ReadZonesAndValues(ComPtr<IGeoDataset>* zones, ComPtr<IGeoDataset>* values) {
  HRESULT hr = S_OK;
  *zones = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  BString field;
  GetBSTR(1, field.put());
  // Zones come from the cells themselves; another field of the attribute
  // table is not read yet, so it is refused rather than ignored.
  if (!IsValueField(field))
    return AddError(E_INVALIDARG, 0,
                    (L"Zone field " + std::wstring(field.view()) + L" is not available: zones are read from VALUE.")
                        .c_str(),
                    messageSink());
  *values = InputRaster(2, &hr);
  return hr;
}

GPZUZonalStatistics::GPZUZonalStatistics(IUnknown* outer) : GPZUZonalStatisticsTool(kStatisticsRow, false, outer) {}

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
  ComPtr<IGeoDataset> result;
  hr = op->ZonalStatistics(zones.get(), values.get(), statistic, ignore, result.put());
  return Connect(hr, result, output.get());
}

GPZUZonalStatisticsAsTable::GPZUZonalStatisticsAsTable(IUnknown* outer)
    : GPZUZonalStatisticsTool(kTableRow, true, outer) {
  // The base's constructor filled the list before this class existed.
  if (recordCount() == 6) FillStatistics(5, true);
}

void GPZUZonalStatisticsAsTable::GetKeywordList(uint32_t labelId, BString& text) {
  if (labelId == 3303) {
    text = BString(ZonalStatisticsKeywords(true, true));
    return;
  }
  GPZUFuncBase::GetKeywordList(labelId, text);
}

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
