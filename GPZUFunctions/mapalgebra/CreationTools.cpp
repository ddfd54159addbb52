/*
 * Makes rasters that have no input raster to copy a grid from. Each Execute passes RunMaker the
 * index of its cell size record and a callable that does the one step that differs between the
 * tools. RunMaker validates the values, copies the cell size and extent into the analysis
 * environment, makes the operator, runs the callable and connects the result to the output. That
 * order matters, because the operator takes its grid from the environment while it is being
 * prepared.
 */
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/mapalgebra/CreationTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/GPZUMathBase.h"
#include "GPZUFunctions/mapalgebra/MathTools.h"
#include "platform/host/data/geometry.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/toolwright/constants.h"

using quor::ComPtr;
using quor::host::As;
using quor::host::CreateByClass;
using GPZUFunc::ParamRecord;

namespace {

constexpr CLSID CLSID_GPZUCreateConstantRaster = gpzu::clsid::GPZUCreateConstantRaster;
constexpr CLSID CLSID_GPZUCreateNormalRaster = gpzu::clsid::GPZUCreateNormalRaster;
constexpr CLSID CLSID_GPZUCreateRandomRaster = gpzu::clsid::GPZUCreateRandomRaster;

constexpr ParamRecord DataTypeRecord() {
  return GPZUFunc::KeywordRecord(L"data_type", 3046, &GPZUFunc::kDefaultValues[GPZUFunc::dvInteger]);
}

// In each of these tables the extent must follow the cell size directly, because RunMaker is given
// only the cell size index and adds one: here 3 and 4, in kNormalRecords 1 and 2, in
// kRandomRecords 2 and 3. The output must stay at 0.
const ParamRecord kConstantRecords[] = {
    GPZUFunc::OutRasterRecord(3e-05),
    GPZUFunc::DoubleRecord(L"constant_value", 3039, 0, false),
    DataTypeRecord(),
    GPZUFunc::CellSizeRecord(),
    GPZUFunc::ExtentRecord(),
};
const ParamRecord kNormalRecords[] = {
    GPZUFunc::OutRasterRecord(0.2),
    GPZUFunc::CellSizeRecord(),
    GPZUFunc::ExtentRecord(),
};
const ParamRecord kRandomRecords[] = {
    GPZUFunc::OutRasterRecord(0.2),
    GPZUFunc::DoubleRecord(L"seed_value", 3291, 1, true),
    GPZUFunc::CellSizeRecord(),
    GPZUFunc::ExtentRecord(),
};

// A cell size is a raster's or a number.
void SetCellSizeDomain(GPRasterFuncBase& tool, ParamRecord* record) {
  tool.SetRasterDomain2(record, VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(record, true);
}

// The output cell size and extent read from the tool's parameters become
// the analysis environment's, which PrepareExecute hands to the operator:
// the operator has no input to take a grid from.
void ApplyOutputGrid(GPZUFuncBase& tool, int32_t cellIndex, int32_t extentIndex) {
  IRasterAnalysisEnvironment* env = tool.analysisEnvironment();
  double cell = 0.0;
  // Only S_OK counts, so a success code such as S_FALSE leaves the environment's own cell size in
  // force. So does a size of zero or less.
  if (tool.GetAnalysisCellSize(cellIndex, &cell) == S_OK && env && cell > 0.0) {
    Variant size(cell);
    env->SetCellSize(quorRasterEnvValue, &size);
  }
  WKSEnvelope extent{};
  // The extent is handled apart from the cell size: either may be absent while the other is still
  // applied. An empty envelope is not passed on.
  if (tool.GetExtent(extentIndex, &extent) == S_OK && env && !extent.IsEmpty()) {
    ComPtr<IEnvelope> envelope;
    quor::data::Box box{extent.XMin, extent.YMin, extent.XMax, extent.YMax, false};
    if (SUCCEEDED(quor::data::CreateEnvelope(box, nullptr, envelope.put()))) {
      Variant value(static_cast<IUnknown*>(envelope.get()));
      // The second argument of SetExtent gets a fresh variant, as there is no further value to
      // give with the envelope.
      Variant none;
      env->SetExtent(quorRasterEnvValue, &value, &none);
    }
  }
}

// The frame every creation tool runs in; call makes the raster.
template <class Call>
HRESULT RunMaker(GPZUFuncBase& tool, IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                 IGPMessages* messages, int32_t cellIndex, Call&& call) {
  // Even the earliest refusals go through FinishExecute, so a caller sees one way of ending
  // whatever step failed.
  if (!values) return tool.FinishExecute(E_POINTER);
  if (!tool.utilities()) return tool.FinishExecute(E_FAIL);
  HRESULT hr = tool.DialogStartup(tracker, messages);
  if (FAILED(hr)) return tool.FinishExecute(hr);
  // The values must be validated before any parameter is read by index below.
  hr = tool.ValidateFromExecute(values, env, messages);
  if (FAILED(hr)) return tool.FinishExecute(hr);
  ComPtr<IDataElement> output;
  tool.GetDERasterDataset(0, output.put());
  // Must stay ahead of MakeOperator: a grid put into the environment after the operator was
  // prepared would not reach it.
  ApplyOutputGrid(tool, cellIndex, cellIndex + 1);

  ComPtr<IRasterMakerOp> op;
  hr = GPZUFunc::MakeOperator(tool, CLSID_RasterMakerOp, output.get(), &op);
  if (FAILED(hr)) return tool.FinishExecute(hr);
  ComPtr<IGeoDataset> result;
  hr = call(op.get(), result.put());
  // The local reference is detached and handed over with the raster; when call failed, nothing is
  // connected and its code is kept.
  if (SUCCEEDED(hr)) hr = tool.ConnectOutRasterToDERasterDataset(result.Detach(), output.get());
  return tool.FinishExecute(hr);
}

}  // namespace

// ---- CreateConstantRaster

GPZUCreateConstantRaster::GPZUCreateConstantRaster(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_CreateConstantRaster), kGPZUToolGuid, 3, nullptr);
  GPZUFuncBase::SetParamRecords(5, kConstantRecords);
  // Index 3 is the cell size in kConstantRecords; the count is tested first so that the index is
  // within the list.
  if (recordCount() == 5) SetCellSizeDomain(*this, &records()[3]);
}

HRESULT GPZUCreateConstantRaster::GetCLSID(CLSID* clsid) {
  return GPZUFunc::CopyClassID(CLSID_GPZUCreateConstantRaster, clsid);
}

HRESULT GPZUCreateConstantRaster::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                          IGPMessages* messages) {
  return RunMaker(*this, values, tracker, env, messages, 3, [this](IRasterMakerOp* op, IGeoDataset** out) {
    // Both values start with what holds if the getters leave them alone: a constant of 0 and an
    // integer raster.
    double constant = 0.0;
    GetDouble(1, &constant);
    VARIANT_BOOL integer = VARIANT_TRUE;
    GetOutDatatypeBool(2, &integer);
    return op->MakeConstant(constant, integer, out);
  });
}

// ---- CreateNormalRaster

GPZUCreateNormalRaster::GPZUCreateNormalRaster(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_CreateNormalRaster), kGPZUToolGuid, 3, nullptr);
  GPZUFuncBase::SetParamRecords(3, kNormalRecords);
  if (recordCount() == 3) SetCellSizeDomain(*this, &records()[1]);
}

HRESULT GPZUCreateNormalRaster::GetCLSID(CLSID* clsid) {
  return GPZUFunc::CopyClassID(CLSID_GPZUCreateNormalRaster, clsid);
}

HRESULT GPZUCreateNormalRaster::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                        IGPMessages* messages) {
  return RunMaker(*this, values, tracker, env, messages, 1,
                  [](IRasterMakerOp* op, IGeoDataset** out) { return op->MakeNormal(out); });
}

// ---- CreateRandomRaster

GPZUCreateRandomRaster::GPZUCreateRandomRaster(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_CreateRandomRaster), kGPZUToolGuid, 3, nullptr);
  GPZUFuncBase::SetParamRecords(4, kRandomRecords);
  if (recordCount() != 4) return;
  SetCellSizeDomain(*this, &records()[2]);
  // The bounds are set only if the record's domain offers the numeric interface; otherwise the
  // domain stays as the record made it.
  if (auto range = As<IGPNumericDomain>(records()[1].domain)) {
    // Old bounds are cleared first, so that only the seed's symmetric range remains.
    range->ClearBounds();
    range->SetLowerBound(kSeedLow, VARIANT_TRUE);
    range->SetUpperBound(kSeedHigh, VARIANT_TRUE);
  }
}

HRESULT GPZUCreateRandomRaster::GetCLSID(CLSID* clsid) {
  return GPZUFunc::CopyClassID(CLSID_GPZUCreateRandomRaster, clsid);
}

HRESULT GPZUCreateRandomRaster::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                        IGPMessages* messages) {
  return RunMaker(*this, values, tracker, env, messages, 2, [this](IRasterMakerOp* op, IGeoDataset** out) {
    // The seed is passed on as a variant and not forced into a number, so a seed that GetVariant
    // leaves unset does not turn into 0.
    Variant seed;
    GetVariant(1, &seed);
    return op->MakeRandom(seed, out);
  });
}
