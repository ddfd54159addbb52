// The source characteristics of the cost tools: a constant or a field of
// the source data, with a composite data type and domain of the two.
#include "GPZUFunctions/framework/GPZUFuncBase.h"

#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <cwchar>

using quor::ComPtr;
using quor::host::As;

namespace {

// Ties a parameter name to the code that the type, domain and validation methods below branch on.
struct SourceCharacteristic {
  const wchar_t* name;
  int32_t code;
};

constexpr SourceCharacteristic kSourceCharacteristics[] = {
    {L"source_cost_multiplier", 1}, {L"source_start_cost", 2}, {L"source_resistance_rate", 3},
    {L"source_capacity", 4},        {L"source_direction", 5},
};

// Field types a numeric characteristic may come from, in this order.
constexpr int32_t kNumericFieldTypes[] = {6, 0, 1, 2, 3};
// The only field type offered for code 5; the other codes take the numeric list above.
constexpr int32_t kTextFieldType = 4;

template <class T>
ComPtr<T> Make(REFCLSID clsid) {
  // A class that cannot be created gives null, and the callers then leave that member out of the
  // composite and still return S_OK.
  ComPtr<T> out;
  if (FAILED(quor::host::CreateByClass(clsid, &out))) return nullptr;
  return out;
}

// The number of a number value; false for a value that holds none.
bool NumberOf(IGPValue* v, double* out) {
  auto access = As<IGPValueAccess>(v);
  if (!access) return false;
  int32_t kind = 0;
  access->get_Kind(&kind);
  // Only the double and long kinds count as numbers. Text, such as a field name, gives false, so
  // the range checks of ValidateSourceCharacteristic pass over it.
  if (kind != quorGPValueDouble && kind != quorGPValueLong) return false;
  return SUCCEEDED(quor::host::ValueVariant(v).ToDouble(out));
}

bool TextOf(IGPValue* v, String* out) {
  auto access = As<IGPValueAccess>(v);
  int32_t kind = 0;
  if (!access || FAILED(access->get_Kind(&kind)) || kind != quorGPValueString) return false;
  *out = quor::host::ValueText(v);
  return true;
}

}  // namespace

int32_t GPZUFuncBase::GetSourceCharacteristicCode(const wchar_t* name) {
  // The comparison is case sensitive. A null or unknown name falls through to 1, the code of
  // source_cost_multiplier, so it gets a numeric type and the check for a number above 0.
  for (const auto& s : kSourceCharacteristics)
    if (name && std::wcscmp(name, s.name) == 0) return s.code;
  return 1;
}

HRESULT GPZUFuncBase::SetSourceCharacteristicDataType(const wchar_t* name, IGPDataType* type) {
  // A type that is not a composite is left alone, and that is no error. A composite gets the
  // constant's type first, then the field type.
  auto composite = As<IGPCompositeDataType2>(type);
  if (!composite) return S_OK;
  int32_t code = GetSourceCharacteristicCode(name);
  auto constant = Make<IGPDataType>(code == 5 ? quor::host::CLSID_GPStringType : quor::host::CLSID_GPDoubleType);
  if (constant) composite->AddDataType(constant.get());
  if (auto field = Make<IGPDataType>(quor::host::CLSID_FieldType)) composite->AddDataType(field.get());
  return S_OK;
}

HRESULT GPZUFuncBase::SetSourceCharacteristicDomain(const wchar_t* name, IGPDomain* domain) {
  auto composite = As<IGPCompositeDomain2>(domain);
  if (!composite) return S_OK;
  int32_t code = GetSourceCharacteristicCode(name);
  auto field = Make<IGPDomain>(quor::host::CLSID_GPFieldDomain);
  // The field domain is filled in the branches and added once, after the constant's domain, so
  // both codes paths end with the same order of members.
  auto fieldTypes = As<IGPFieldDomain>(field.get());
  if (code == 5) {
    if (auto coded = Make<IGPCodedValueDomain>(quor::host::CLSID_GPCodedValueDomain)) {
      coded->AddCodesFromList(BString(L"TO_SOURCE,FROM_SOURCE"), BString(L"TO_SOURCE,FROM_SOURCE"), nullptr);
      composite->AddDomain(As<IGPDomain>(coded.get()).get());
    }
    if (fieldTypes) fieldTypes->AddType(kTextFieldType);
  } else {
    // Codes 1 and 4 get no lower bound here; ValidateSourceCharacteristic is where a constant of 0
    // or less is refused for them.
    if (auto numeric = Make<IGPDomain>(quor::host::CLSID_GPNumericDomain)) {
      // The start cost and the resistance rate admit their lower bound 0.
      if (code == 2 || code == 3)
        if (auto n = As<IGPNumericDomain>(numeric.get())) n->SetLowerBound(0.0, VARIANT_TRUE);
      composite->AddDomain(numeric.get());
    }
    if (fieldTypes)
      for (int32_t t : kNumericFieldTypes) fieldTypes->AddType(t);
  }
  if (field) composite->AddDomain(field.get());
  return S_OK;
}

HRESULT GPZUFuncBase::ValidateSourceCharacteristic(int32_t index, const wchar_t* name, IGPValue* value,
                                                   IGPMessages* messages) {
  int32_t code = GetSourceCharacteristicCode(name);
  int32_t message = 0;
  const wchar_t* argument = nullptr;
  double number = 0.0;
  String text;
  // Zero is the dividing case: a multiplier or capacity of 0 gives 10481, while a start cost or
  // resistance rate of 0 passes and -1 gives 10480. A value that holds no number passes both
  // tests.
  if ((code == 1 || code == 4) && NumberOf(value, &number) && number <= 0.0) {
    message = 10481;
    argument = L"0.0";
  } else if ((code == 2 || code == 3) && NumberOf(value, &number) && number < 0.0) {
    message = 10480;
    argument = L"0.0";
  } else if (code == 5 && TextOf(value, &text) && text.CompareNoCase(L"FROM_SOURCE") != 0 &&
             text.CompareNoCase(L"TO_SOURCE") != 0) {
    // For code 5 a value of the string kind has to be one of the two keywords, in upper or lower
    // case; a value of another kind is not judged here.
    message = 10509;
  }
  if (message == 0) return S_OK;
  std::wstring t = argument ? quor::host::HostMessage(message, {argument}) : quor::host::HostMessage(message);
  auto m = quor::host::MakeMessage(quorGPMessageTypeError, message, t.c_str());
  int32_t count = 0;
  if (messages) messages->get_Count(&count);
  // The error takes the slot of its parameter when the array reaches that far, else it goes at the
  // end. With 3 messages, index 1 replaces the second and index 5 is appended. If the count cannot
  // be read it stays 0, which also appends.
  if (messages && index >= 0 && index < count)
    messages->Replace(index, m.get());
  else if (messages)
    messages->Add(m.get());
  return E_FAIL;
}
