#include "GPZUFunctions/catalogue/generalization/GeneralizationTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/toolwright/constants.h"

using GPZUFunc::ParamRecord;
using GPZUFunc::kDefaultValues;
using quor::ComPtr;

namespace {

const ParamRecord kAggregateRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(1.4e-05),
    GPZUFunc::LongRecord(L"cell_factor", 3033, 0, true),
    GPZUFunc::KeywordRecord(L"aggregation_type", 3022, &kDefaultValues[GPZUFunc::dvSum]),
    GPZUFunc::BooleanRecord(L"extent_handling", 3059, &kDefaultValues[GPZUFunc::dvTrue]),
    GPZUFunc::BooleanRecord(L"ignore_nodata", 3071, &kDefaultValues[GPZUFunc::dvTrue]),
};

GPZU_CATALOGUE_ROW(Aggregate, "{5FFBC591-FDA8-4958-B72E-4EA05F0F6F29}", 1, kAggregateRecords, Converter);

const ParamRecord kZoneEditRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(0.0),
    GPZUFunc::LongRecord(L"number_cells", 3183, 0, true),
    GPZUFunc::ListRecord(L"zone_values", 3347),
};
const ParamRecord kNibbleRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::RasterOrConstantRecord(L"in_mask_raster", 3110),
    GPZUFunc::OutRasterRecord(0.0),
    GPZUFunc::BooleanRecord(L"nibble_values", 3181, &kDefaultValues[GPZUFunc::dvTrue]),
};
const ParamRecord kMajorityRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(0.0),
    GPZUFunc::KeywordRecord(L"number_neighbors", 3187, &kDefaultValues[GPZUFunc::dvFour]),
    GPZUFunc::KeywordRecord(L"majority_definition", 3108, &kDefaultValues[GPZUFunc::dvMajority]),
};
const ParamRecord kRegionGroupRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(0.1005),
    GPZUFunc::KeywordRecord(L"number_neighbors", 3187, &kDefaultValues[GPZUFunc::dvFour]),
    GPZUFunc::KeywordRecord(L"zone_connectivity", 3345, &kDefaultValues[GPZUFunc::dvWithin]),
    GPZUFunc::BooleanRecord(L"add_link", 3021, &kDefaultValues[GPZUFunc::dvTrue]),
    GPZUFunc::LongRecord(L"excluded_value", 3057, 1, false),
};
constexpr ParamRecord DependsOnInput(ParamRecord r) {
  r.dependencies = 0x1;
  return r;
}
const ParamRecord kThinRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(0.0),
    GPZUFunc::KeywordRecord(L"background_value", 3029, &kDefaultValues[GPZUFunc::dvZero]),
    GPZUFunc::BooleanRecord(L"filter", 3063, &kDefaultValues[GPZUFunc::dvFalse]),
    GPZUFunc::KeywordRecord(L"corners", 3043, &kDefaultValues[GPZUFunc::dvRound]),
    DependsOnInput(GPZUFunc::DoubleRecord(L"maximum_thickness", 3173, 1, true)),
};
const ParamRecord kBoundaryCleanRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(0.0),
    GPZUFunc::KeywordRecord(L"sort_type", 3296, &kDefaultValues[GPZUFunc::dvNoSort]),
    GPZUFunc::BooleanRecord(L"number_of_runs", 3188, &kDefaultValues[GPZUFunc::dvTrue]),
};

#define ROW(Name, Guid, Records) GPZU_CATALOGUE_ROW(Name, Guid, 1, Records, Converter);
ROW(Expand, "{CE7B6B57-3F79-47D6-995E-8CAFBB2F28DC}", kZoneEditRecords)
ROW(Shrink, "{F6C92F96-57BC-4FE9-B48C-7FC9CBC32987}", kZoneEditRecords)
ROW(Nibble, "{E4D28359-EA6E-4127-A19C-62AED91849DD}", kNibbleRecords)
ROW(MajorityFilter, "{4A310468-8EBB-44B3-9142-6384716218BA}", kMajorityRecords)
ROW(RegionGroup, "{463D71E2-A543-4D3C-91B6-413273932C4E}", kRegionGroupRecords)
ROW(Thin, "{A448E08C-80C7-4815-8AA1-FAA82B157B33}", kThinRecords)
ROW(BoundaryClean, "{7FF480A2-ED62-4957-9720-8CCFF71603BF}", kBoundaryCleanRecords)
#undef ROW

// Every zone tool takes a raster (its first domain flag set), no constant.
void ZoneInputs(GPZUCatalogueTool& tool, std::initializer_list<int> indexes) {
  for (int i : indexes) {
    if (i >= tool.recordCount()) return;
    tool.SetRasterDomain(&tool.records()[i], VARIANT_TRUE, VARIANT_FALSE);
    GPZUFunc::AdmitRasterOrConstant(&tool.records()[i], false);
  }
}

VARIANT_BOOL KeywordFlag(GPZUCatalogueTool& tool, int32_t index, HRESULT (*test)(const wchar_t*, VARIANT_BOOL*)) {
  BString keyword;
  tool.GetBSTR(index, keyword.put());
  VARIANT_BOOL flag = VARIANT_FALSE;
  test(keyword.get() ? keyword.get() : L"", &flag);
  return flag;
}

// The zone tools differ only in their reads and the method they call.
template <class Call>
HRESULT RunZoneEdit(GPZUCatalogueTool& tool, IDataElement* output, Call call) {
  ComPtr<IGeneralizeOp> op;
  HRESULT hr = GPZUFunc::MakeOperator(tool, CLSID_RasterGeneralizeOp, output, &op);
  if (FAILED(hr)) return hr;
  return call(op.get());
}

}  // namespace

GPZUAggregate::GPZUAggregate(IUnknown* outer) : GPZUCatalogueTool(kAggregateRow, outer) {
  if (recordCount() != 6) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  SetNumericDomain(&records()[2], VARIANT_FALSE, 0.0, VARIANT_FALSE);
}

HRESULT GPZUAggregate::Run() {
  // Every read is taken as it comes: the operator judges what it is given.
  auto input = InputRaster(0, nullptr);
  auto output = OutputElement(1);
  int32_t factor = 0;
  GetLong(2, &factor);
  const int32_t aggregation = StatisticCode(3);
  const VARIANT_BOOL expand = BoolOr(4, VARIANT_TRUE);
  const VARIANT_BOOL ignore = BoolOr(5, VARIANT_TRUE);

  ComPtr<IGeneralizeOp> op;
  HRESULT hr = MakeOperator(CLSID_RasterGeneralizeOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  hr = op->Aggregate(input.get(), factor, aggregation, expand, ignore, result.put());
  return Connect(hr, result, output.get());
}

// ---- the zone-editing tools

GPZUZoneCellsTool::GPZUZoneCellsTool(const GPZUFunc::CatalogueRow& row, bool shrink, IUnknown* outer)
    : GPZUCatalogueTool(row, outer), shrink_(shrink) {
  ZoneInputs(*this, {0});
  if (recordCount() == 4) SetNumericDomain(&records()[2], VARIANT_FALSE, 0.0, VARIANT_FALSE);
}

GPZUExpand::GPZUExpand(IUnknown* outer) : GPZUZoneCellsTool(kExpandRow, false, outer) {}
GPZUShrink::GPZUShrink(IUnknown* outer) : GPZUZoneCellsTool(kShrinkRow, true, outer) {}

HRESULT GPZUZoneCellsTool::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  int32_t cells = 0;
  GetLong(2, &cells);
  Variant zones;
  GetVariant(3, &zones);
  return RunZoneEdit(*this, output.get(), [&](IGeneralizeOp* op) {
    ComPtr<IGeoDataset> result;
    hr = shrink_ ? op->Shrink(input.get(), cells, &zones, result.put())
                 : op->Expand(input.get(), cells, &zones, result.put());
    return Connect(hr, result, output.get());
  });
}

GPZUNibble::GPZUNibble(IUnknown* outer) : GPZUCatalogueTool(kNibbleRow, outer) { ZoneInputs(*this, {0, 1}); }

HRESULT GPZUNibble::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto mask = InputRaster(1, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  const VARIANT_BOOL all = BoolOr(3, VARIANT_TRUE);
  return RunZoneEdit(*this, output.get(), [&](IGeneralizeOp* op) {
    ComPtr<IGeoDataset> result;
    return Connect(op->Nibble(input.get(), mask.get(), all, result.put()), result, output.get());
  });
}

GPZUMajorityFilter::GPZUMajorityFilter(IUnknown* outer) : GPZUCatalogueTool(kMajorityFilterRow, outer) {
  ZoneInputs(*this, {0});
}

HRESULT GPZUMajorityFilter::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  const VARIANT_BOOL eight = KeywordFlag(*this, 2, IsEightNeighborsKeyword);
  const VARIANT_BOOL half = KeywordFlag(*this, 3, IsHalfKeyword);
  return RunZoneEdit(*this, output.get(), [&](IGeneralizeOp* op) {
    ComPtr<IGeoDataset> result;
    return Connect(op->MajorityFilter(input.get(), eight, half, result.put()), result, output.get());
  });
}

GPZURegionGroup::GPZURegionGroup(IUnknown* outer) : GPZUCatalogueTool(kRegionGroupRow, outer) {
  ZoneInputs(*this, {0});
}

HRESULT GPZURegionGroup::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  const VARIANT_BOOL eight = KeywordFlag(*this, 2, IsEightNeighborsKeyword);
  const VARIANT_BOOL within = KeywordFlag(*this, 3, IsWithinKeyword);
  const VARIANT_BOOL link = BoolOr(4, VARIANT_TRUE);
  Variant excluded;
  GetVariant(5, &excluded);
  return RunZoneEdit(*this, output.get(), [&](IGeneralizeOp* op) {
    ComPtr<IGeoDataset> result;
    return Connect(op->RegionGroup(input.get(), eight, within, link, &excluded, result.put()), result, output.get());
  });
}

GPZUThin::GPZUThin(IUnknown* outer) : GPZUCatalogueTool(kThinRow, outer) {
  ZoneInputs(*this, {0});
  // A thickness is not negative: 0 is its lower, inclusive bound.
  if (recordCount() == 6) SetNumericDomain(&records()[5], VARIANT_FALSE, 0.0, VARIANT_TRUE);
}

HRESULT GPZUThin::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  const VARIANT_BOOL zero = KeywordFlag(*this, 2, IsZeroBackgroundKeyword);
  const VARIANT_BOOL filter = BoolOr(3, VARIANT_FALSE);
  const VARIANT_BOOL round = KeywordFlag(*this, 4, IsRoundKeyword);
  Variant thickness;
  GetVariant(5, &thickness);
  const VARIANT_BOOL noData = zero == VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
  return RunZoneEdit(*this, output.get(), [&](IGeneralizeOp* op) {
    ComPtr<IGeoDataset> result;
    return Connect(op->Thin(input.get(), noData, filter, round, &thickness, result.put()), result, output.get());
  });
}

GPZUBoundaryClean::GPZUBoundaryClean(IUnknown* outer) : GPZUCatalogueTool(kBoundaryCleanRow, outer) {
  ZoneInputs(*this, {0});
}

HRESULT GPZUBoundaryClean::Run() {
  HRESULT hr = S_OK;
  auto input = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(1);
  int32_t sort = 1;
  GetSortTypeParam(&sort);
  const VARIANT_BOOL twoWay = BoolOr(3, VARIANT_TRUE);
  return RunZoneEdit(*this, output.get(), [&](IGeneralizeOp* op) {
    ComPtr<IGeoDataset> result;
    return Connect(op->BoundaryClean(input.get(), sort, twoWay, result.put()), result, output.get());
  });
}
