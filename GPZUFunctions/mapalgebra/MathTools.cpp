/*
 * Builds and runs the map algebra tools that need their own code: IsNull, the three combinatorial
 * tools, InList and Test. The constructors set up the parameter records, and the order of those
 * records gives the indexes by which the Execute methods read their inputs and output. Each
 * Execute here starts the run, fetches inputs and output, creates the raster math operator,
 * prepares it, calls one operation and connects the result to the output element. Every exit from
 * these methods, failed or not, goes through FinishExecute with the current status. IsNull has no
 * Execute of its own and runs through the one it inherits.
 */
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/mapalgebra/MathTools.h"

#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/op_interfaces.h"

using quor::ComPtr;
using quor::host::As;
using quor::host::CreateByClass;
using GPZUFunc::ParamRecord;

namespace {

constexpr CLSID CLSID_GPZUCombinatorialAnd = gpzu::clsid::GPZUCombinatorialAnd;
constexpr CLSID CLSID_GPZUCombinatorialOr = gpzu::clsid::GPZUCombinatorialOr;
constexpr CLSID CLSID_GPZUCombinatorialXOr = gpzu::clsid::GPZUCombinatorialXOr;
constexpr CLSID CLSID_GPZUInList = gpzu::clsid::GPZUInList;
constexpr CLSID CLSID_GPZUTest = gpzu::clsid::GPZUTest;

const ParamRecord kIsNullRecords[] = {GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
                                      GPZUFunc::OutRasterRecord(0.1)};

// The order fixes the parameter indexes: 0 is the tested value, 1 the list, 2 the output. Execute
// reads by these numbers, so a reordered record needs the same change there and in the
// constructor.
const ParamRecord kInListRecords[] = {GPZUFunc::RasterOrConstantRecord(L"in_raster_or_constant", 3135),
                                      GPZUFunc::ListRecord(L"in_raster_or_constants", 3141),
                                      GPZUFunc::OutRasterRecord(0.2)};

const ParamRecord kTestRecords[] = {GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
                                    GPZUFunc::WhereClauseRecord(L"where_clause", 3335, 0, 0.0, 1),
                                    GPZUFunc::OutRasterRecord(0.1)};

// The dataset of the element's path, open for update, for what only a
// writable dataset offers.
ComPtr<IRasterDatasetEdit> WritableDataset(IUnknown* result, IDataElement* output) {
  // A result that already offers the edit interface is used as it is, and the path is only opened
  // when it does not. Null comes back when there is no output element, the path does not convert
  // to UTF-8 or the dataset does not open.
  if (auto edit = As<IRasterDatasetEdit>(result)) return edit;
  if (!output) return nullptr;
  BString path;
  output->get_CatalogPath(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  ComPtr<IRasterDataset> rds;
  if (!utf8 || FAILED(quor::data::OpenRasterDataset(*utf8, true, rds.put()))) return nullptr;
  return As<IRasterDatasetEdit>(rds.get());
}

}  // namespace

namespace GPZUFunc {

HRESULT CopyClassID(const CLSID& id, CLSID* out) {
  // Only the target pointer is checked; the GetCLSID methods pass their argument straight on and
  // rely on this for a null pointer.
  if (!out) return E_POINTER;
  *out = id;
  return S_OK;
}

// The tool base's reader, for callers of the free form.
HRESULT GetGeoDatasetAndWhereClause(GPRasterFuncBase& tool, int32_t index, int32_t clauseIndex, IGeoDataset** out) {
  auto* base = dynamic_cast<GPZUFuncBase*>(&tool);
  if (!base) {
    // Clears the caller's pointer, so that a tool of another base leaves no stale dataset behind.
    // With a null out pointer the answer is E_POINTER instead of E_NOINTERFACE.
    if (out) *out = nullptr;
    return out ? E_NOINTERFACE : E_POINTER;
  }
  return base->GetGeoDatasetAndWhereClause(index, clauseIndex, out);
}

}  // namespace GPZUFunc

// ---- IsNull

GPZUIsNull::GPZUIsNull(IUnknown* outer) : GPZUMathBase(outer) {
  Create(BString(GPZUFuncCons::c_IsNull), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(2, kIsNullRecords);
  // The records are indexed only once the count shows that they were set; otherwise the domain
  // setup is skipped.
  if (recordCount() == 2) {
    SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
    GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  }
  // 31 is also the operation code in the IsNull row of kMathTools. The constructor does not read
  // that row, so the two must be kept equal by hand.
  SetOperation(31, 0);
}

HRESULT GPZUIsNull::GetCLSID(CLSID* clsid) {
  return GPZUFunc::CopyClassID(GPZUFunc::kMathTools[static_cast<size_t>(GPZUFunc::MathTool::GPZUIsNull)].clsid, clsid);
}

// ---- combinatorial tools

GPZUCombinatorialBase::GPZUCombinatorialBase(const wchar_t* toolName, const wchar_t* operatorWord, Operation operation,
                                             IUnknown* outer)
    : GPZUMathBase(GPZUMathBase_Named{}, toolName, operatorWord, outer, 0.1), operation_(operation) {}

HRESULT GPZUCombinatorialBase::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                       IGPMessages* messages) {
  // The tracker of this run: the one the host hands over.
  HRESULT hr = StartExecute(values, tracker, env, messages);
  // A failed start still passes through FinishExecute, like each later failure, so no return may
  // skip it.
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IUnknown> a, b;
  hr = GetGeoDataset(0, a.put());
  if (FAILED(hr)) return FinishExecute(hr);
  hr = GetGeoDataset(1, b.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IDataElement> output;
  GetDERasterDataset(2, output.put());

  ComPtr<ILogicalOp> op;
  hr = CreateByClass(CLSID_RasterMathOp, &op);
  if (FAILED(hr)) return FinishExecute(hr);
  // The operator gets the output names and the run's settings before it is asked for a result, so
  // both calls stay ahead of the switch.
  SendOutputNamesToOp(op.get(), output.get());
  PrepareExecute(op.get());

  auto first = As<IGeoDataset>(a.get());
  auto second = As<IGeoDataset>(b.get());
  ComPtr<IGeoDataset> result;
  // The derived constructors pass just these three values. A new Operation without a case here
  // would keep the success status of CreateByClass and go on with a null result.
  switch (operation_) {
    case Operation::And: hr = op->CombinatorialAnd(first.get(), second.get(), result.put()); break;
    case Operation::Or: hr = op->CombinatorialOr(first.get(), second.get(), result.put()); break;
    case Operation::XOr: hr = op->CombinatorialXOr(first.get(), second.get(), result.put()); break;
  }
  if (FAILED(hr)) return FinishExecute(hr);

  // An output that could not be saved has no statistics to compute.
  hr = ConnectOutRasterToDERasterDataset(ComPtr<IUnknown>(result.get()).Detach(), output.get());
  // The connect call was given a reference of its own, made by the temporary ComPtr, so result is
  // still held here and can be asked for its edit interface below.
  if (FAILED(hr)) return FinishExecute(hr);

  // The saved output; the operator's result is read-only.
  auto edit = WritableDataset(As<IRasterDataset>(result.get()).get(), output.get());
  // Drops this method's reference to the operator's result before the statistics are computed;
  // edit holds its own reference to the dataset it needs.
  result = nullptr;
  // The status of the statistics step is the status of the tool, so a failure here fails the run
  // although the output has been connected.
  return FinishExecute(GEOUTIL_ComputeStats(edit.get(), 0, analysisEnvironment()));
}

GPZUCombinatorialAnd::GPZUCombinatorialAnd(IUnknown* outer)
    : GPZUCombinatorialBase(GPZUFuncCons::c_CombinatorialAnd, L" CAND ", Operation::And, outer) {}
HRESULT GPZUCombinatorialAnd::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZUCombinatorialAnd, clsid); }

GPZUCombinatorialOr::GPZUCombinatorialOr(IUnknown* outer)
    : GPZUCombinatorialBase(GPZUFuncCons::c_CombinatorialOr, L" COR ", Operation::Or, outer) {}
HRESULT GPZUCombinatorialOr::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZUCombinatorialOr, clsid); }

GPZUCombinatorialXOr::GPZUCombinatorialXOr(IUnknown* outer)
    : GPZUCombinatorialBase(GPZUFuncCons::c_CombinatorialXOr, L" CXOR ", Operation::XOr, outer) {}
HRESULT GPZUCombinatorialXOr::GetCLSID(CLSID* clsid) {
  return GPZUFunc::CopyClassID(CLSID_GPZUCombinatorialXOr, clsid);
}

// ---- InList

GPZUInList::GPZUInList() : GPZUMathBase(GPZUFuncCons::c_InList, 82, -1, 0.0, 1) {
  // The base constructor has already taken the tool name and code 82; this call then sets the
  // three records of this tool. The count must match the array, as the function receives only a
  // pointer or array and this number.
  GPZUFuncBase::SetParamRecords(3, kInListRecords);
  if (recordCount() == 3) {
    SetRasterPlusFomulatedDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
    // Passes true, where IsNull and Test pass false for their first input, since this tool also
    // works on a constant.
    GPZUFunc::AdmitRasterOrConstant(&records()[0], true);
    SetMultiRasterDomain(&records()[1]);
    GPZUFunc::AdmitListOf(&records()[1], true);
  }
}

HRESULT GPZUInList::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZUInList, clsid); }

HRESULT GPZUInList::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                            IGPMessages* messages) {
  // This method makes its own start instead of calling StartExecute: null check, dialog startup,
  // then validation of the values. The inputs are read only after validation has succeeded.
  if (!values) return FinishExecute(E_POINTER);
  HRESULT hr = DialogStartup(tracker, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  hr = ValidateFromExecute(values, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IUnknown> input, list;
  hr = GetRasterOrConstantInput(0, input.put());
  if (FAILED(hr)) return FinishExecute(hr);
  // Both inputs are fetched as IUnknown because either may be something other than a raster; the
  // list is asked for its array interface only at the operator call.
  hr = GetRasterOrConstantInput(1, list.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IDataElement> output;
  GetDERasterDataset(2, output.put());

  ComPtr<IListOp> op;
  hr = CreateByClass(CLSID_RasterMathOp, &op);
  if (FAILED(hr)) return FinishExecute(hr);
  SendOutputNamesToOp(op.get(), output.get());
  PrepareExecute(op.get());
  GPZUFunc::SetOperatorThreadCount(*this, op.get());

  ComPtr<IGeoDataset> result;
  hr = op->InList(input.get(), As<IArray>(list.get()).get(), result.put());
  // Detach hands the only local reference to the connect call, so result is null afterwards. When
  // the operator fails, the step is skipped and its error reaches FinishExecute unchanged.
  if (SUCCEEDED(hr)) hr = ConnectOutRasterToDERasterDataset(result.Detach(), output.get());
  return FinishExecute(hr);
}

// ---- Test

GPZUTest::GPZUTest(IUnknown* outer) : GPZUFuncBase(outer) {
  // The base here is GPZUFuncBase, not the math base, so the tool names itself through Create and
  // has no operation code to set.
  Create(BString(GPZUFuncCons::c_Test), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(3, kTestRecords);
  if (recordCount() == 3) {
    SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
    GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  }
}

GPZUTest::~GPZUTest() = default;

HRESULT GPZUTest::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZUTest, clsid); }

HRESULT GPZUTest::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IGeoDataset> input;
  // Parameters 0 and 1 are read together into one dataset. The operator's Test takes no clause
  // argument, so the where clause has to reach it through this dataset.
  hr = GetGeoDatasetAndWhereClause(0, 1, input.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IDataElement> output;
  GetDERasterDataset(2, output.put());

  ComPtr<ILogicalOp> op;
  hr = CreateByClass(CLSID_RasterMathOp, &op);
  if (FAILED(hr)) return FinishExecute(hr);
  SendOutputNamesToOp(op.get(), output.get());
  PrepareExecute(op.get());
  GPZUFunc::SetOperatorThreadCount(*this, op.get());

  ComPtr<IGeoDataset> result;
  hr = op->Test(input.get(), result.put());
  if (SUCCEEDED(hr)) hr = ConnectOutRasterToDERasterDataset(result.Detach(), output.get());
  return FinishExecute(hr);
}
