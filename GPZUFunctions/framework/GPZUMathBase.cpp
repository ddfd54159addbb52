/*
 * Runs one cell operation over one or two inputs, each of them a raster or a constant, and
 * connects the result to an output raster. The two constructors that name a tool install its
 * parameter records; Execute later reads values by the same positions: operands first, output
 * last. The operand selector links the two phases, since InstallRecords and Execute both take any
 * nonzero value as two operands, so it must be set before the records are installed and not change
 * afterwards. The GPZUFunc helpers prepare records so that a parameter, or each member of a list,
 * may be a number as well as a raster.
 */
#include "GPZUFunctions/framework/GPZUMathBase.h"

#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/win/sysinfo.h"

#include <string>

using quor::ComPtr;
using quor::host::As;
using quor::host::CreateByClass;

namespace {

using GPZUFunc::ParamRecord;

// The 0.0 of the output entry is a placeholder: InstallRecords copies the table and writes the
// tool's own number into the last entry, so the output has to stay last in both tables.
const ParamRecord kOneOperand[] = {GPZUFunc::RasterOrConstantRecord(L"in_raster_or_constant", 3135),
                                   GPZUFunc::OutRasterRecord(0.0)};
const ParamRecord kTwoOperands[] = {GPZUFunc::RasterOrConstantRecord(L"in_raster_or_constant1", 3136),
                                    GPZUFunc::RasterOrConstantRecord(L"in_raster_or_constant2", 3137),
                                    GPZUFunc::OutRasterRecord(0.0)};

// ---- the list domain

// Admits a list when the member domain admits each of its values and every
// raster it names exists; the whole list is never a raster itself.
class ListMemberDomain final : public quor::host::Object<ListMemberDomain, IGPDomain> {
 public:
  explicit ListMemberDomain(IGPDomain* member) : member_(member) {}

  // Answers S_OK for an admitted value and S_FALSE for a refused one. The first refused member
  // ends the loop and its message is the one handed back. Empty members are skipped, so a list
  // holding nothing else is admitted. A value that is not a list is checked as a single member.
  HRESULT MemberOf(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!value) return E_POINTER;
    auto multi = As<IGPMultiValue>(value);
    if (!multi) return Check(value, message);
    int32_t n = 0;
    multi->get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IGPValue> item;
      multi->get_Value(i, item.put());
      if (GPZUFunc::IsEmptyValue(item.get())) continue;
      HRESULT hr = Check(item.get(), message);
      // A refusal is S_FALSE, which FAILED would let through, so the comparison is with S_OK.
      if (hr != S_OK) return hr;
      // The message of an admitted member is released here; the next Check stores its own pointer
      // over it, and the reference would be lost.
      if (message && *message) {
        (*message)->Release();
        *message = nullptr;
      }
    }
    return Verdict(true, L"", message);
  }
  HRESULT get_Description(BSTR* text) override {
    if (member_) return member_->get_Description(text);
    if (!text) return E_POINTER;
    *text = SysAllocString(L"");
    return S_OK;
  }

 private:
  // Hands the caller a message it must release, informative and without text on success, an error
  // with the reason otherwise. A null message pointer asks for the verdict alone.
  static HRESULT Verdict(bool ok, const std::wstring& why, IGPMessage** message) {
    if (message)
      *message = quor::host::MakeMessage(ok ? quorGPMessageTypeInformative : quorGPMessageTypeError, 0,
                                         ok ? L"" : why.c_str())
                     .Detach();
    return ok ? S_OK : S_FALSE;
  }
  HRESULT Check(IGPValue* item, IGPMessage** message) {
    // Existence is tested before the member domain is asked, so a missing raster is reported by
    // its path. Numbers are not data elements and go straight to the domain. Because exists starts
    // as false, an element that cannot answer counts as missing.
    if (auto de = As<IDataElement>(item)) {
      VARIANT_BOOL exists = VARIANT_FALSE;
      de->get_Exists(&exists);
      if (!exists) {
        BString path;
        de->get_CatalogPath(path.put());
        return Verdict(false, quor::host::HostMessage(110, {std::wstring(path.view())}), message);
      }
    }
    if (!member_) return Verdict(true, L"", message);
    return member_->MemberOf(item, message);
  }

  ComPtr<IGPDomain> member_;
};

// The composite type of a raster or a constant: numbers first, since a
// raster takes any text as its path.
void AddMembers(IGPCompositeDataType* composite, bool constants) {
  if (constants) {
    composite->AddDataType(quor::host::MakeDataType(quor::host::CLSID_GPLongType).get());
    composite->AddDataType(quor::host::MakeDataType(quor::host::CLSID_GPDoubleType).get());
  }
  composite->AddDataType(quor::host::MakeDataType(quor::host::CLSID_GPRasterLayerType).get());
}

ComPtr<IGPDataType> RasterOrConstantType(bool constants) {
  auto type = quor::host::MakeDataType(GPZUFunc::CLSID_CompositeInputType);
  if (auto composite = As<IGPCompositeDataType>(type.get())) AddMembers(composite.get(), constants);
  return type;
}

// Widens a composite domain in place. A domain of another kind stays as it was, and no error is
// reported.
void AdmitNumbers(IGPDomain* domain) {
  auto composite = As<IGPCompositeDomain>(domain);
  ComPtr<IGPDomain> numbers;
  if (composite && SUCCEEDED(CreateByClass(GPZUFunc::CLSID_NumericDomain, &numbers))) composite->AddDomain(numbers.get());
}

// Drops the field's old reference and takes over the one held by object; a null object clears the
// field. The argument is complete before the release, so it may be built from the field's old
// content, as AdmitListOf does with the domain.
template <class T>
void Replace(T*& field, ComPtr<T> object) {
  if (field) field->Release();
  field = object.Detach();
}

}  // namespace

namespace GPZUFunc {

HRESULT AdmitRasterOrConstant(ParamRecord* record, bool constants) {
  if (!record) return E_POINTER;
  if (auto composite = As<IGPCompositeDataType>(record->dataType)) {
    int32_t count = 0;
    composite->get_Count(&count);
    // Members are added only to a type that has none, so a second call does not list them twice.
    if (count == 0) AddMembers(composite.get(), constants);
  }
  if (constants) AdmitNumbers(record->domain);
  return S_OK;
}

HRESULT AdmitListOf(ParamRecord* record, bool constants) {
  if (!record) return E_POINTER;
  auto member = RasterOrConstantType(constants);
  if (auto multi = As<IGPMultiValueType>(record->dataType)) multi->put_MemberDataType(member.get());
  // Numbers have to be admitted before the next step wraps the domain: ListMemberDomain is not a
  // composite, so afterwards AdmitNumbers would find nothing to extend.
  if (constants) AdmitNumbers(record->domain);
  Replace(record->domain, ComPtr<IGPDomain>(static_cast<IGPDomain*>(ListMemberDomain::Make(record->domain).get())));
  // The list's empty default value is made of the new member type.
  if (record->dataType) Replace(record->value, quor::host::MakeValue(record->dataType, L""));
  return S_OK;
}

HRESULT SetOperatorThreadCount(GPRasterFuncBase& tool, IUnknown* op) {
  auto analysis = As<IRasterAnalysisPrivate>(op);
  if (!analysis) return E_NOINTERFACE;
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  int32_t threads = static_cast<int32_t>(info.dwNumberOfProcessors);
  // ApplyPPF works on the local count, so the operator receives the adjusted number, not the raw
  // processor count.
  tool.ApplyPPF(threads);
  return analysis->put_ThreadCount(threads);
}

}  // namespace GPZUFunc

// ---- GPZUMathBase

GPZUMathBase::GPZUMathBase(const wchar_t* toolName, int32_t operationCode, int16_t binaryFlag, double outputNumber,
                           int32_t createCode)
    : GPZUFuncBase(nullptr), operandSelector_(binaryFlag), operationCode_(operationCode) {
  Create(BString(toolName), kGPZUToolGuid, createCode, nullptr);
  InstallRecords(outputNumber);
}

GPZUMathBase::GPZUMathBase(GPZUMathBase_Named, const wchar_t* toolName, const wchar_t* operatorWord, IUnknown* outer,
                           double outputNumber)
    : GPZUFuncBase(outer) {
  Create(BString(toolName), kGPZUToolGuid, 1, nullptr);
  // Set before InstallRecords, which would otherwise see the default 0 and install a single
  // operand. The operation code stays 0 here.
  operandSelector_ = -1;
  InstallRecords(outputNumber);
  operatorWord_ = BString(operatorWord);
}

GPZUMathBase::GPZUMathBase(IUnknown* outer) : GPZUFuncBase(outer) {}

GPZUMathBase::~GPZUMathBase() = default;

// Fills in a local copy because the tables are constant and shared by all tools. With two operands
// count is 3 and the output number goes to copy[2]; with one, count is 2 and it goes to copy[1].
void GPZUMathBase::InstallRecords(double outputNumber) {
  const bool binary = operandSelector_ != 0;
  ParamRecord copy[3];
  const int32_t count = binary ? 3 : 2;
  for (int32_t i = 0; i < count; ++i) copy[i] = binary ? kTwoOperands[i] : kOneOperand[i];
  copy[count - 1].position = outputNumber;
  GPZUFuncBase::SetParamRecords(count, copy);
  // The bound i + 1 < count leaves out the output record, and recordCount() keeps the loop within
  // what was really installed. The domain call comes first because AdmitRasterOrConstant adds the
  // numeric domain to the record's domain.
  for (int32_t i = 0; i + 1 < count && i < recordCount(); ++i) {
    SetRasterPlusFomulatedDomain(&records()[i], VARIANT_FALSE, VARIANT_FALSE);
    GPZUFunc::AdmitRasterOrConstant(&records()[i], true);
  }
}

// Each way out passes through FinishExecute, even the null check made before DialogStartup, and
// returns what it answers.
HRESULT GPZUMathBase::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                              IGPMessages* messages) {
  if (!values) return FinishExecute(E_POINTER);
  HRESULT hr = DialogStartup(tracker, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  hr = ValidateFromExecute(values, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  const bool binary = operandSelector_ != 0;
  ComPtr<IUnknown> first, second;
  hr = GetRasterOrConstantInput(0, first.put());
  if (FAILED(hr)) return FinishExecute(hr);
  if (binary) {
    hr = GetRasterOrConstantInput(1, second.put());
    if (FAILED(hr)) return FinishExecute(hr);
  }
  ComPtr<IDataElement> output;
  // The output follows the operands, so its index is 2 for two inputs and 1 for one, matching
  // InstallRecords.
  GetDERasterDataset(binary ? 2 : 1, output.put());

  ComPtr<IMathOp> op;
  hr = CreateByClass(CLSID_RasterMathOp, &op);
  if (FAILED(hr)) return FinishExecute(hr);
  PrepareExecute(op.get());
  SendOutputNamesToOp(op.get(), output.get());
  // The answer is ignored: an operator that takes no thread count still runs.
  GPZUFunc::SetOperatorThreadCount(*this, op.get());

  ComPtr<IGeoDataset> result;
  hr = binary ? op->Binary(operationCode_, first.get(), second.get(), result.put())
              : op->Unary(operationCode_, first.get(), result.put());
  if (SUCCEEDED(hr)) hr = ConnectOutRasterToDERasterDataset(result.Detach(), output.get());
  return FinishExecute(hr);
}
