/*
 * Runs three raster tools that share one pattern: the constructor installs parameter records and
 * their domains, and Execute reads the inputs by record index, makes the conditional operator,
 * calls it and ties its result to the output dataset. The order of a record table is therefore a
 * contract with the indices used in its tool's constructor and Execute. Inputs are read before the
 * operator is made, so an unreadable condition or input ends the run before any operator exists.
 * Each way out of Execute passes its code through FinishExecute, a failed StartExecute included.
 */
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/mapalgebra/ConditionalTools.h"

#include "GPZUFunctions/framework/GPZUMathBase.h"
#include "GPZUFunctions/mapalgebra/MathTools.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/toolwright/constants.h"

using quor::ComPtr;
using quor::host::As;
using quor::host::CreateByClass;
using GPZUFunc::ParamRecord;

namespace {

constexpr CLSID CLSID_GPZUCon = gpzu::clsid::GPZUCon;
constexpr CLSID CLSID_GPZUSetNull = gpzu::clsid::GPZUSetNull;
constexpr CLSID CLSID_GPZUPick = gpzu::clsid::GPZUPick;

// Execute reads these by position: 0 condition, 1 true input, 2 output, 3 false input, 4 where
// clause. Inserting or moving a record means changing those numbers and the constructor's list as
// well.
const ParamRecord kConRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_conditional_raster", 3083, 0, 1.0),
    GPZUFunc::RasterOrConstantRecord(L"in_true_raster_or_constant", 3157, 0, 3.0),
    GPZUFunc::OutRasterRecord(5.01),
    GPZUFunc::RasterOrConstantRecord(L"in_false_raster_or_constant", 3093, 1, 4.0),
    GPZUFunc::WhereClauseRecord(L"where_clause", 3058, 1, 2.0, 1),
};

// With no true input, the false input is at 1 and the where clause at 3, one place earlier than in
// kConRecords; the output stays at 2.
const ParamRecord kSetNullRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_conditional_raster", 3083, 0, 1.0),
    GPZUFunc::RasterOrConstantRecord(L"in_false_raster_or_constant", 3093, 0, 3.0),
    GPZUFunc::OutRasterRecord(4.01),
    GPZUFunc::WhereClauseRecord(L"where_clause", 3058, 1, 2.0, 1),
};

const ParamRecord kPickRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_position_raster", 3123),
    GPZUFunc::ListRecord(L"in_rasters_or_constants", 3140),
    GPZUFunc::OutRasterRecord(0.01),
};

// The condition: the conditional raster (parameter 0) through the given
// clause, else through the built-in one. A built-in clause that cannot be
// applied is E_FAIL; a given one answers its own code.
HRESULT ReadCondition(GPZUFuncBase& tool, int32_t clauseIndex, const wchar_t* builtIn, IGeoDataset** out) {
  BString clause;
  // A clause that cannot be read counts as one that was not given: the reset drops whatever the
  // failed call left, and the built-in clause applies.
  if (FAILED(tool.GetBSTR(clauseIndex, clause.put()))) clause = BString();
  if (clause.IsEmpty()) {
    ComPtr<IUnknown> element;
    tool.GetParamValueUnknown(0, element.put());
    // All failures here become one code, because the user gave no clause that a more exact code
    // could refer to.
    if (!element || FAILED(GPZUFunc::GeoDatasetWithClause(element.get(), builtIn, out))) return E_FAIL;
    return S_OK;
  }
  return GPZUFunc::GetGeoDatasetAndWhereClause(tool, 0, clauseIndex, out);
}

// Creation, output names, PrepareExecute (which may fail the run) and the
// thread count, as the conditional tools take them.
HRESULT MakeConditionalOp(GPZUFuncBase& tool, IDataElement* output, ComPtr<IConditionalOp>* op) {
  // The thread count is set last, since it needs the operator that MakeOperator hands back; on
  // failure op is not touched further.
  HRESULT hr = GPZUFunc::MakeOperator(tool, CLSID_RasterConditionalOp, output, op);
  if (FAILED(hr)) return hr;
  GPZUFunc::SetOperatorThreadCount(tool, op->get());
  return S_OK;
}

}  // namespace

// ---- Con

GPZUCon::GPZUCon(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_Con), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(5, kConRecords);
  // Guards the indexing below: records 0 to 3 are touched only when all five were installed.
  if (recordCount() != 5) return;
  // The output (2) and the where clause (4) are left out, as neither is a raster-or-constant
  // input.
  for (int32_t i : {0, 1, 3}) {
    SetRasterPlusFomulatedDomain(&records()[i], VARIANT_FALSE, VARIANT_FALSE);
    GPZUFunc::AdmitRasterOrConstant(&records()[i], true);
  }
}

HRESULT GPZUCon::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZUCon, clsid); }

HRESULT GPZUCon::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IGeoDataset> condition;
  // A cell of -3 meets this built-in clause, since it is not zero; SetNull's built-in clause would
  // not select it.
  hr = ReadCondition(*this, 4, L"Value <> 0", condition.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IUnknown> trueInput;
  hr = GetRasterOrConstantInput(1, trueInput.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IDataElement> output;
  GetDERasterDataset(2, output.put());
  // The false input travels as a variant, while the true input is an interface pointer; Con on the
  // operator takes them in these two forms.
  Variant falseValue;
  hr = GetConFalseInput(&falseValue);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IConditionalOp> op;
  hr = MakeConditionalOp(*this, output.get(), &op);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IGeoDataset> result;
  hr = op->Con(condition.get(), trueInput.get(), &falseValue, result.put());
  // Detach gives up the local reference, so the smart pointer does not release the raster after it
  // has been passed on. A failed Con skips the step, and its code is what FinishExecute gets.
  if (SUCCEEDED(hr)) hr = ConnectOutRasterToDERasterDataset(result.Detach(), output.get());
  return FinishExecute(hr);
}

// ---- SetNull

GPZUSetNull::GPZUSetNull(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_SetNull), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(4, kSetNullRecords);
  if (recordCount() != 4) return;
  for (int32_t i : {0, 1}) {
    SetRasterPlusFomulatedDomain(&records()[i], VARIANT_FALSE, VARIANT_FALSE);
    GPZUFunc::AdmitRasterOrConstant(&records()[i], true);
  }
}

HRESULT GPZUSetNull::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZUSetNull, clsid); }

HRESULT GPZUSetNull::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                             IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IGeoDataset> condition;
  // The built-in clause tests for more than zero, not for any non-zero value: cells of 0 and -3 do
  // not meet it, a cell of 2 does.
  hr = ReadCondition(*this, 3, L"Value > 0", condition.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IUnknown> falseInput;
  hr = GetRasterOrConstantInput(1, falseInput.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IDataElement> output;
  GetDERasterDataset(2, output.put());

  ComPtr<IConditionalOp> op;
  hr = MakeConditionalOp(*this, output.get(), &op);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IGeoDataset> result;
  hr = op->SetNull(condition.get(), falseInput.get(), result.put());
  if (SUCCEEDED(hr)) hr = ConnectOutRasterToDERasterDataset(result.Detach(), output.get());
  return FinishExecute(hr);
}

// ---- Pick

GPZUPick::GPZUPick(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_Pick), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(3, kPickRecords);
  // Both domains are set by index, so a short record list ends the constructor before either is
  // touched.
  if (recordCount() != 3) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  SetMultiRasterDomain(&records()[1]);
  GPZUFunc::AdmitListOf(&records()[1], true);
}

HRESULT GPZUPick::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZUPick, clsid); }

HRESULT GPZUPick::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IUnknown> element;
  GetParamValueUnknown(0, element.put());
  ComPtr<IGeoDataset> position;
  // The position raster is read with a null clause: this tool has no where-clause parameter and no
  // built-in condition.
  hr = GPZUFunc::GeoDatasetWithClause(element.get(), nullptr, position.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IUnknown> inputs;
  hr = GetRasterOrConstantInput(1, inputs.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IDataElement> output;
  GetDERasterDataset(2, output.put());

  ComPtr<IConditionalOp> op;
  hr = MakeConditionalOp(*this, output.get(), &op);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IGeoDataset> result;
  // The list arrives as a plain IUnknown and is asked for its array interface here. The temporary
  // pointer lives until the whole call has returned, so the raw pointer taken from it stays valid
  // during Pick.
  hr = op->Pick(position.get(), As<IArray>(inputs.get()).get(), result.put());
  if (SUCCEEDED(hr)) hr = ConnectOutRasterToDERasterDataset(result.Detach(), output.get());
  return FinishExecute(hr);
}
