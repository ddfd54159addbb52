/*
 * Runs nine local raster tools through one class, with the differences kept in a table row, a set
 * of parameter records and a few switches. The constructor picks the records for its tool and sets
 * the domains that say which inputs are admitted. Execute validates, reads the inputs in the way
 * the tool needs, creates the host's local operator, calls the matching operation and connects the
 * result to the output parameter. The parameter positions used in Execute, the record arrays and
 * the output index of the row have to agree with each other.
 */
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/mapalgebra/LocalTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/GPZUMathBase.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "GPZUFunctions/mapalgebra/MathTools.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/toolwright/constants.h"

#include <span>

using quor::ComPtr;
using quor::host::As;
using quor::host::CreateByClass;
using GPZUFunc::LocalTool;
using GPZUFunc::ParamRecord;

namespace GPZUFunc {

// Indexed by the LocalTool value, so the rows must stay in the order of the enumerators. The last
// number is the position of the output record: 1 where a list alone comes before it, 2 where a
// single input and a list do.
const LocalToolRow kLocalTools[] = {
    {L"GPZUCellStatistics", GPZUFuncCons::c_CellStatistics, gpzu::clsid::GPZUCellStatistics, 1},
    {L"GPZUPopularity", GPZUFuncCons::c_Popularity, gpzu::clsid::GPZUPopularity, 2},
    {L"GPZURank", GPZUFuncCons::c_Rank, gpzu::clsid::GPZURank, 2},
    {L"GPZUHighestPosition", GPZUFuncCons::c_HighestPosition, gpzu::clsid::GPZUHighestPosition,
     1},
    {L"GPZULowestPosition", GPZUFuncCons::c_LowestPosition, gpzu::clsid::GPZULowestPosition, 1},
    {L"GPZUCombine", GPZUFuncCons::c_Combine, gpzu::clsid::GPZUCombine, 1},
    {L"GPZUEqualToFrequency", GPZUFuncCons::c_EqualToFrequency,
     gpzu::clsid::GPZUEqualToFrequency, 2},
    {L"GPZUGreaterThanFrequency", GPZUFuncCons::c_GreaterThanFrequency,
     gpzu::clsid::GPZUGreaterThanFrequency, 2},
    {L"GPZULessThanFrequency", GPZUFuncCons::c_LessThanFrequency,
     gpzu::clsid::GPZULessThanFrequency, 2},
};

// The tool base's reader, for callers of the free form.
HRESULT GetMultiRaster(GPRasterFuncBase& tool, int32_t index, IUnknown** out) {
  // The reader belongs to GPZUFuncBase, which a GPRasterFuncBase need not be, so the cast is
  // checked at run time. On a failed cast the out pointer is cleared before E_NOINTERFACE; a null
  // out gives E_POINTER instead.
  auto* base = dynamic_cast<GPZUFuncBase*>(&tool);
  if (!base) {
    if (out) *out = nullptr;
    return out ? E_NOINTERFACE : E_POINTER;
  }
  return base->GetMultiRaster(index, out);
}

}  // namespace GPZUFunc

namespace {

using GPZUFunc::kDefaultValues;

// Execute reads the statistic at position 2 and the NoData switch at position 3, after the output
// at 1.
const ParamRecord kCellStatisticsRecords[] = {
    GPZUFunc::ListRecord(L"in_rasters_or_constants", 3140),
    GPZUFunc::OutRasterRecord(1.3e-05),
    GPZUFunc::KeywordRecord(L"statistics_type", 3261, &kDefaultValues[GPZUFunc::dvMean], 1),
    GPZUFunc::BooleanRecord(L"ignore_nodata", 3071, &kDefaultValues[GPZUFunc::dvTrue]),
};
const ParamRecord kPopularityRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_popularity_raster_or_constant", 3121),
    GPZUFunc::ListRecord(L"in_rasters", 3139),
    GPZUFunc::OutRasterRecord(0.01),
};
const ParamRecord kRankRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_rank_raster_or_constant", 3128),
    GPZUFunc::ListRecord(L"in_rasters", 3139),
    GPZUFunc::OutRasterRecord(0.01),
};
// Shared by the highest and lowest position tools, which differ only in the operation called.
const ParamRecord kPositionRecords[] = {
    GPZUFunc::ListRecord(L"in_rasters_or_constants", 3140),
    GPZUFunc::OutRasterRecord(0.1),
};
const ParamRecord kCombineRecords[] = {
    GPZUFunc::ListRecord(L"in_rasters", 3139),
    GPZUFunc::OutRasterRecord(0.1),
};
// Shared by the three frequency tools, which come here through the default branch of RecordsOf.
const ParamRecord kFrequencyRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_value_raster", 3159),
    GPZUFunc::ListRecord(L"in_rasters", 3139),
    GPZUFunc::OutRasterRecord(0.1),
};

// A tool added to the enumeration without a case of its own gets the frequency records, and the
// default branches of the constructor and of Execute treat it the same way until the operation
// switch.
std::span<const ParamRecord> RecordsOf(LocalTool tool) {
  switch (tool) {
    case LocalTool::CellStatistics: return kCellStatisticsRecords;
    case LocalTool::Popularity: return kPopularityRecords;
    case LocalTool::Rank: return kRankRecords;
    case LocalTool::HighestPosition:
    case LocalTool::LowestPosition: return kPositionRecords;
    case LocalTool::Combine: return kCombineRecords;
    default: return kFrequencyRecords;
  }
}

}  // namespace

// tool_ is set in the initializer list because row() looks up the table with it, and the name
// given to Create comes from that row.
GPZULocalToolBase::GPZULocalToolBase(LocalTool tool, IUnknown* outer) : GPZUFuncBase(outer), tool_(tool) {
  Create(BString(row().toolName), kGPZUToolGuid, 1, nullptr);
  auto records = RecordsOf(tool);
  GPZUFuncBase::SetParamRecords(static_cast<int32_t>(records.size()), records.data());
  // Without the full set of records the indexed access below could run past the end, so the
  // domains are left unset.
  if (recordCount() != static_cast<int32_t>(records.size())) return;
  ParamRecord* r = this->records();
  switch (tool) {
    case LocalTool::CellStatistics:
      // The only list here read with its constants.
      SetMultiRasterDomain(&r[0]);
      GPZUFunc::AdmitListOf(&r[0], true);
      break;
    case LocalTool::Popularity:
    case LocalTool::Rank:
      // The single input of these two tools may be a constant, while their list admits rasters
      // only.
      SetRasterPlusFomulatedDomain(&r[0], VARIANT_FALSE, VARIANT_FALSE);
      GPZUFunc::AdmitRasterOrConstant(&r[0], true);
      SetMultiRasterDomain(&r[1]);
      GPZUFunc::AdmitListOf(&r[1], false);
      break;
    case LocalTool::HighestPosition:
    case LocalTool::LowestPosition:
    case LocalTool::Combine:
      SetMultiRasterDomain(&r[0]);
      GPZUFunc::AdmitListOf(&r[0], false);
      break;
    default:
      // The frequency tools compare against a value raster, so here a constant is refused for the
      // single input as well.
      SetRasterDomain(&r[0], VARIANT_FALSE, VARIANT_FALSE);
      GPZUFunc::AdmitRasterOrConstant(&r[0], false);
      SetMultiRasterDomain(&r[1]);
      GPZUFunc::AdmitListOf(&r[1], false);
      break;
  }
}

const wchar_t* GPZULocalToolBase::GetClassName() const { return row().className; }

HRESULT GPZULocalToolBase::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(row().clsid, clsid); }

HRESULT GPZULocalToolBase::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                   IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  // The inputs: first the single one of the tools that take it, then the list.
  ComPtr<IUnknown> first, list;
  // These presets stand if the two readers below write nothing, as their results are not looked
  // at.
  int32_t statistic = 3;
  VARIANT_BOOL ignoreNoData = VARIANT_TRUE;
  switch (tool_) {
    case LocalTool::CellStatistics:
      hr = GetRasterOrConstantInput(0, list.put());
      if (FAILED(hr)) return FinishExecute(hr);
      GetStatisticsTypeParam(2, &statistic);
      GetBool(3, &ignoreNoData);
      break;
    case LocalTool::Popularity:
    case LocalTool::Rank:
      hr = GetRasterOrConstantInput(0, first.put());
      if (FAILED(hr)) return FinishExecute(hr);
      hr = GetMultiRaster(1, list.put());
      if (FAILED(hr)) return FinishExecute(hr);
      break;
    case LocalTool::HighestPosition:
    case LocalTool::LowestPosition:
    case LocalTool::Combine:
      hr = GetMultiRaster(0, list.put());
      if (FAILED(hr)) return FinishExecute(hr);
      break;
    default:
      // Read as a dataset, unlike the popularity and rank input, because the frequency operations
      // take an IGeoDataset.
      hr = GetGeoDataset(0, first.put());
      if (FAILED(hr)) return FinishExecute(hr);
      hr = GetMultiRaster(1, list.put());
      if (FAILED(hr)) return FinishExecute(hr);
      break;
  }
  ComPtr<IDataElement> output;
  GetDERasterDataset(row().outputIndex, output.put());

  // Both branches create the same class and differ in the interface asked for. A missing interface
  // thus fails at creation, before the operation switch would call through a null pointer.
  const bool statistics = tool_ == LocalTool::CellStatistics || tool_ == LocalTool::Popularity ||
                          tool_ == LocalTool::Rank;
  ComPtr<IUnknown> op;
  if (statistics) {
    ComPtr<ILocalStatisticsOp> s;
    hr = CreateByClass(CLSID_RasterLocalOp, &s);
    op = s;
  } else {
    ComPtr<ILocalOp> l;
    hr = CreateByClass(CLSID_RasterLocalOp, &l);
    op = l;
  }
  if (FAILED(hr)) return FinishExecute(hr);
  SendOutputNamesToOp(op.get(), output.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return FinishExecute(hr);
  // Combine keeps the operator's own thread count.
  if (tool_ != LocalTool::Combine) GPZUFunc::SetOperatorThreadCount(*this, op.get());

  ComPtr<IGeoDataset> result;
  // One of these two may be null; each case below uses the interface its tool was created with.
  // value is likewise null for the tools without a single input, and only the frequency cases read
  // it.
  auto stats = As<ILocalStatisticsOp>(op.get());
  auto local = As<ILocalOp>(op.get());
  auto value = As<IGeoDataset>(first.get());
  switch (tool_) {
    case LocalTool::CellStatistics:
      hr = stats->CellStatistics(As<IArray>(list.get()).get(), statistic, ignoreNoData, result.put());
      break;
    case LocalTool::Popularity: hr = stats->Popularity(first.get(), list.get(), result.put()); break;
    case LocalTool::Rank: hr = stats->Rank(first.get(), list.get(), result.put()); break;
    case LocalTool::EqualToFrequency: hr = local->EqualToFrequency(value.get(), list.get(), result.put()); break;
    case LocalTool::GreaterThanFrequency:
      hr = local->GreaterThanFrequency(value.get(), list.get(), result.put());
      break;
    case LocalTool::LessThanFrequency: hr = local->LessThanFrequency(value.get(), list.get(), result.put()); break;
    case LocalTool::LowestPosition: hr = local->LowestPosition(list.get(), result.put()); break;
    case LocalTool::HighestPosition: hr = local->HighestPosition(list.get(), result.put()); break;
    case LocalTool::Combine: hr = local->Combine(list.get(), result.put()); break;
    default: hr = E_UNEXPECTED; break;
  }
  // Detach gives up this function's reference along with the result, so result is empty
  // afterwards.
  if (SUCCEEDED(hr)) hr = ConnectOutRasterToDERasterDataset(result.Detach(), output.get());
  return FinishExecute(hr);
}
