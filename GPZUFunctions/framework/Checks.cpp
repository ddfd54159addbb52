// Whether a parameter's value may stand: emptiness, data type, and the
// ranges of the path tools' factors.
#include "GPZUFunctions/framework/GPZUFuncBase.h"

#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/function_base.h"

using quor::ComPtr;
using quor::host::As;

namespace {

// On a missing value or a failed IsEmpty this returns false and leaves *empty as the caller set
// it. The callers start it at true, so an unreadable value is handled like an empty one.
bool ReadEmpty(IGPValue* v, bool* empty) {
  VARIANT_BOOL e = VARIANT_TRUE;
  if (!v || FAILED(v->IsEmpty(&e))) return false;
  *empty = e != VARIANT_FALSE;
  return true;
}

// The value takes the contents of another (the record's default value).
void TakeContents(IGPValue* target, IGPValue* source) {
  if (!target || !source) return;
  auto clone = As<IClone>(target);
  auto from = As<IClone>(source);
  // Assign fills the existing object, so whoever holds the target sees the new contents. If either
  // side cannot clone, or Assign fails, the contents go across as a variant instead, and an empty
  // or unreadable source then leaves the target as it was.
  if (clone && from && SUCCEEDED(clone->Assign(from.get()))) return;
  bool empty = true;
  if (!ReadEmpty(source, &empty) || empty) return;
  if (auto access = As<IGPValueAccess>(target)) access->SetAsVariant(quor::host::ValueVariant(source));
}

}  // namespace

// The result steers ValidateParameterValue: S_OK lets it go on to the type and range checks, while
// S_FALSE, an empty value of a type 1 record, ends it with the good message already added.
HRESULT GPZUFuncBase::CheckEmptyParameter(int32_t index, IGPValue* value, IGPMessages* messages) {
  if (!records_ || index < 0 || index >= recordCount_) return E_FAIL;
  GPZUFunc::ParamRecord& R = records_[index];
  if (R.type == 2) return S_OK;
  IGPValue* V = value;
  if (!V) {
    if (R.type == 0) return ReportEmptyParameter(index, messages);
    // From here V may be the record's own value, while value stays null; the steps below that
    // write to the caller's object test value for that reason.
    V = R.value;
  }
  bool empty = true;
  if (ReadEmpty(V, &empty) && !empty) return S_OK;
  if (R.domainCLSID && *R.domainCLSID == GPZUFunc::CLSID_CodedValueDomain) {
    // An empty keyword takes the record's default.
    Variant X;
    if (R.defaultValue) X = *R.defaultValue;
    if (auto access = As<IGPValueAccess>(V); access && !X.IsEmpty()) {
      int32_t kind = 0;
      access->get_Kind(&kind);
      if (kind == quorGPValueBoolean)
        access->SetAsVariant(Variant::FromVariantBool(static_cast<VARIANT_BOOL>(X.AsInt32(0))));
      else if (kind == quorGPValueString)
        access->SetAsVariant(Variant(X.AsString()));
    }
    // S_OK comes back even when no default could be written. ValidateParameterValue reads the
    // emptiness again and reports a keyword that is still empty.
    return S_OK;
  }
  if (R.type == 1) {
    if (collecting() && collectedValues())
      collectedValues()->Add(V);
    else if (value)
      TakeContents(value, R.value);
    AddGoodErrorCode(messages);
    return S_FALSE;
  }
  if (R.dataTypeCLSID &&
      (*R.dataTypeCLSID == GPZUFunc::CLSID_MayStayEmptyType || *R.dataTypeCLSID == GPZUFunc::CLSID_RemapType))
    return S_OK;
  return ReportEmptyParameter(index, messages);
}

// A value passes when its data type answers the record's interface id, when that id is one of the
// two kinds let through below, or when the record has no data type to ask. Otherwise ValidateValue
// decides, and any result but S_OK, S_FALSE included, is reported.
HRESULT GPZUFuncBase::CheckParameterType(int32_t index, IGPValue* value, IGPMessages* messages) {
  if (!records_ || index < 0 || index >= recordCount_) return E_FAIL;
  GPZUFunc::ParamRecord& R = records_[index];
  if (!value || R.type == 2) return S_OK;
  ComPtr<IGPDataType> T;
  value->get_DataType(T.put());
  if (T && R.dataTypeIID) {
    ComPtr<IUnknown> kind;
    if (SUCCEEDED(T->QueryInterface(*R.dataTypeIID, kind.put_void())) && kind) return S_OK;
  }
  if (R.dataTypeIID && (*R.dataTypeIID == GPZUFunc::IID_RemapKind || *R.dataTypeIID == GPZUFunc::IID_TableViewKind))
    return S_OK;
  if (!R.dataType) return S_OK;
  ComPtr<IGPMessage> result;
  if (R.dataType->ValidateValue(value, result.put()) != S_OK) return ReportBadParameterType(index, value, messages);
  return S_OK;
}

HRESULT GPZUFuncBase::ValidateParameterValue(int32_t index, IArray* values, IGPMessages* messages) {
  if (!values || !messages) return E_POINTER;
  if (!records_ || index < 0 || index >= recordCount_) return E_FAIL;
  GPZUFunc::ParamRecord& R = records_[index];
  ComPtr<IGPValue> V;
  UnpackGPValue(values, index, nullptr, V.put());
  auto H = As<IGPHorizontalFactorValue>(V.get());
  auto W = As<IGPVerticalFactorValue>(V.get());
  // This comes before the emptiness check, so at positions 5 and 7 a missing value is a type
  // error, whatever the record's type says about empty values.
  if ((index == 5 && !H) || (index == 7 && !W)) return ReportBadParameterType(index, V.get(), messages);
  HRESULT hr = CheckEmptyParameter(index, V.get(), messages);
  if (hr != S_OK) {
    // CheckEmptyParameter may have written a default into the value, so it goes back into the
    // array before leaving, on S_FALSE as on an error.
    GPFunctionBase::PackGPValue(V.get(), values, index);
    return hr;
  }
  bool empty = true;
  if (!ReadEmpty(V.get(), &empty) || empty) return ReportEmptyParameter(index, messages);
  hr = CheckParameterType(index, V.get(), messages);
  // S_FALSE would pass a SUCCEEDED test, so it is turned into a real failure.
  if (hr == S_FALSE) return E_FAIL;
  if (hr != S_OK) return hr;

  auto report = [&](int32_t code) {
    return AddError(E_FAIL, code, GetParameterErrorString(code, &R).c_str(), messages);
  };
  if (H) {
    int32_t kind = 0;
    double n[3] = {0.0, 0.0, 0.0};
    auto k = As<IHorizontalFactorKind>(V.get());
    if (k) k->get_Kind(&kind);
    if (k && kind >= 1 && kind <= 4) {
      // Kinds 1 and 2 have two numbers, 3 and 4 have three. Only the first two are range checked:
      // 1, 45 passes, 1, 200 gives 10373 and -1, 45 gives 10467.
      k->GetNumbers(kind <= 2 ? 2 : 3, n);
      if (n[1] < 0.0 || n[1] > 181.0) return report(10373);
      if (n[0] < 0.0) return report(10467);
    }
  } else if (W) {
    int32_t kind = 0;
    auto k = As<IVerticalFactorKind>(V.get());
    if (k) k->get_Kind(&kind);
    // Numbers read per kind; the first is the zero factor where there is one.
    int32_t count = 0;
    bool zero = false;
    switch (kind) {
      case 1: count = 3, zero = true; break;
      case 2: case 3: case 5: case 6: count = 4, zero = true; break;
      case 7: case 8: count = 3; break;
      case 9: case 10: count = 4; break;
      default: break;
    }
    if (k && count > 0) {
      double n[4] = {0.0, 0.0, 0.0, 0.0};
      k->GetNumbers(count, n);
      // A leading zero factor moves the two limits up one place. Kind 1 with 1, -30, 30 gives low
      // -30 and high 30 from n[1] and n[2]; kind 7 finds them in n[0] and n[1]. Low must lie in
      // -90 to 0 and high in 0 to 90, both ends included.
      double z = zero ? n[0] : 0.0;
      double low = zero ? n[1] : n[0];
      double high = zero ? n[2] : n[1];
      if (low < -90.0 || low > 0.0) return report(10205);
      if (high < 0.0 || high > 90.0) return report(10203);
      if (zero && z < 0.0) return report(10467);
    }
  }
  if (collecting() && collectedValues()) collectedValues()->Add(V.get());
  AddGoodErrorCode(messages);
  return S_OK;
}
