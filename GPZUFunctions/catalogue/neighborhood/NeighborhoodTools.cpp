#include "GPZUFunctions/catalogue/neighborhood/NeighborhoodTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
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

const ParamRecord kStatisticsRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(1.34e-05),
    GPZUFunc::NeighborhoodRecord(3179, 0x1),
    GPZUFunc::KeywordRecord(L"statistics_type", 3303, &kDefaultValues[GPZUFunc::dvMean], 0x1),
    GPZUFunc::BooleanRecord(L"ignore_nodata", 3071, &kDefaultValues[GPZUFunc::dvTrue]),
};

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

constexpr GPZUFunc::CatalogueRow kFocalStatisticsRow{L"GPZUFocalStatistics",
                                                     quor::MakeGuid("{676B1F2F-2819-4C8C-8045-41DDBF914B36}"),
                                                     GPZUFuncCons::c_FocalStatistics,
                                                     1,
                                                     kStatisticsRecords,
                                                     5,
                                                     GPZUFunc::CreatedCheck::Library};
constexpr GPZUFunc::CatalogueRow kBlockStatisticsRow{L"GPZUBlockStatistics",
                                                     quor::MakeGuid("{6D3CFB7A-259C-4767-A170-2B597C6B4F04}"),
                                                     GPZUFuncCons::c_BlockStatistics,
                                                     1,
                                                     kStatisticsRecords,
                                                     5,
                                                     GPZUFunc::CreatedCheck::Library};
constexpr GPZUFunc::CatalogueRow kFilterRow{L"GPZUFilter",
                                            quor::MakeGuid("{23C46C17-A3A9-4092-BBEA-27DDCDC0DDAF}"),
                                            GPZUFuncCons::c_Filter,
                                            1,
                                            kFilterRecords,
                                            4,
                                            GPZUFunc::CreatedCheck::Converter};
constexpr GPZUFunc::CatalogueRow kFocalFlowRow{L"GPZUFocalFlow",
                                               quor::MakeGuid("{1A37BFFB-F890-4308-80FE-67C17D2371F8}"),
                                               GPZUFuncCons::c_FocalFlow,
                                               1,
                                               kFocalFlowRecords,
                                               3,
                                               GPZUFunc::CreatedCheck::Library};

}  // namespace

// ---- focal and block statistics

GPZUNeighborhoodStatisticsTool::GPZUNeighborhoodStatisticsTool(const GPZUFunc::CatalogueRow& row, Method method,
                                                               IUnknown* outer)
    : GPZUCatalogueTool(row, outer), method_(method) {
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
  const int32_t statistic = StatisticCode(3);
  const VARIANT_BOOL ignore = BoolOr(4, VARIANT_TRUE);
  return RunOnRasters<INeighborhoodOp>(CLSID_RasterNeighborhoodOp, {0}, 1, [&](INeighborhoodOp* op, const auto& in, IGeoDataset** r) {
    return method_ == Method::Focal ? op->FocalStatistics(in[0].get(), statistic, neighborhood.get(), ignore, r)
                                    : op->BlockStatistics(in[0].get(), statistic, neighborhood.get(), ignore, r);
  });
}

GPZUFocalStatistics::GPZUFocalStatistics(IUnknown* outer)
    : GPZUNeighborhoodStatisticsTool(kFocalStatisticsRow, Method::Focal, outer) {}

GPZUBlockStatistics::GPZUBlockStatistics(IUnknown* outer)
    : GPZUNeighborhoodStatisticsTool(kBlockStatisticsRow, Method::Block, outer) {}

// ---- filter

GPZUFilter::GPZUFilter(IUnknown* outer) : GPZUCatalogueTool(kFilterRow, outer) {
  if (recordCount() != 4) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
}

HRESULT GPZUFilter::Run() {
  BString keyword;
  GetBSTR(2, keyword.put());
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
  Variant threshold;
  GetVariant(2, &threshold);
  return RunOnRasters<INeighborhoodOp>(CLSID_RasterNeighborhoodOp, {0}, 1, [&](INeighborhoodOp* op, const auto& in, IGeoDataset** r) {
    return op->FocalFlow(in[0].get(), &threshold, r);
  });
}
