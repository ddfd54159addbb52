#include "GPZUFunctions/catalogue/generalization/GeneralizationTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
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

constexpr GPZUFunc::CatalogueRow kAggregateRow{L"GPZUAggregate",
                                               quor::MakeGuid("{5FFBC591-FDA8-4958-B72E-4EA05F0F6F29}"),
                                               GPZUFuncCons::c_Aggregate,
                                               1,
                                               kAggregateRecords,
                                               6,
                                               GPZUFunc::CreatedCheck::Converter};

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
