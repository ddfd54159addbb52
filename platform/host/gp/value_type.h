#pragma once
// The data type of one kind of the host's own values (remap, expression,
// fuzzy and transformation functions, weighted tables). The types differ
// only in what ValueTypeFacts says: names, class ID, how a value is made
// from text and which values they take. Kind is the interface the tool
// base's type check asks the data type for.
#include "platform/basalt/create.h"
#include "platform/com/ptr.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/interfaces.h"
#include "platform/host/gp/object.h"

#include <string>

namespace quor::host {

// IGPValue over its data type and a text, empty when the text is. List it
// in place of IGPValue; the class sets type_ when it is made and writes
// SetAsText (and Empty over this one where it keeps more than the text).
struct TextValue : IGPValue {
  HRESULT get_DataType(IGPDataType** type) override { return OutRef(type, type_); }
  HRESULT Empty() override {
    text_.clear();
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override { return OutBool(empty, text_.empty()); }
  HRESULT GetAsText(BSTR* text) override { return OutText(text, text_); }

 protected:
  ~TextValue() = default;

  // SetAsText for a value whose text is checked: a blank text empties the
  // value; another is kept when check (given the text) succeeds, and the
  // value stays as it was when check fails.
  template <class Check>
  HRESULT SetCheckedText(BSTR text, Check check) {
    std::wstring t = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    if (t.find_first_not_of(L" \t") == std::wstring::npos) return Empty();
    HRESULT hr = check(static_cast<const std::wstring&>(t));
    if (FAILED(hr)) return hr;
    text_ = std::move(t);
    return S_OK;
  }

  ComPtr<IGPDataType> type_;
  std::wstring text_;
};

// IClone for values equal by their text: Assign takes the other value's
// text. Derived is the value class (it answers IGPValue). List it in place
// of IClone; the class writes Clone.
template <class Derived>
struct TextClone : IClone {
  HRESULT Assign(IClone* source) override {
    auto other = ComPtr<IClone>(source).As<IGPValue>();
    if (!other) return E_INVALIDARG;
    BString t;
    other->GetAsText(t.put());
    return static_cast<Derived*>(this)->SetAsText(t.get());
  }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    if (!equal) return E_POINTER;
    BString a, b;
    static_cast<Derived*>(this)->GetAsText(a.put());
    if (auto v = ComPtr<IClone>(other).As<IGPValue>()) v->GetAsText(b.put());
    *equal = a.view() == b.view() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) override {
    return OutBool(same, other == static_cast<IClone*>(this));
  }

 protected:
  ~TextClone() = default;
};

struct ValueTypeFacts {
  CLSID clsid;
  const wchar_t* name;
  const wchar_t* displayName;
  // A value of the type from text; type is the data type the value answers.
  // value is not null and holds null on entry.
  HRESULT (*createValue)(IGPDataType* type, BSTR text, IGPValue** value);
  // Whether the value is one of the type's; mismatch is the error message
  // ValidateValue hands out when it is not.
  bool (*fits)(IGPValue* value);
  const wchar_t* mismatch;
};

// What most types' createValue does: a new value given the text.
template <class V>
HRESULT ValueFromText(ComPtr<V> v, BSTR text, IGPValue** value) {
  HRESULT hr = v->SetAsText(text);
  if (FAILED(hr)) return hr;
  *value = static_cast<IGPValue*>(v.Detach());
  return S_OK;
}

template <class Kind>
class ValueDataType final : public Object<ValueDataType<Kind>, IGPDataType, IdentityClone, Kind> {
 public:
  explicit ValueDataType(const ValueTypeFacts* facts) : facts_(facts) {}

  HRESULT get_Name(BSTR* name) override { return OutText(name, facts_->name); }
  HRESULT get_DisplayName(BSTR* name) override { return OutText(name, facts_->displayName); }
  HRESULT CreateValue(BSTR text, IGPValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    return facts_->createValue(static_cast<IGPDataType*>(this), text, value);
  }
  HRESULT ValidateDataType(IGPDataType* other, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!other) return E_POINTER;
    CLSID c{};
    return SUCCEEDED(other->GetClassID(&c)) && c == facts_->clsid ? S_OK : S_FALSE;
  }
  HRESULT ValidateValue(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!value) return E_POINTER;
    const bool fits = facts_->fits(value);
    if (message)
      *message = fits ? MakeMessage(quorGPMessageTypeInformative, 0, L"").Detach()
                      : MakeMessage(quorGPMessageTypeError, 0, facts_->mismatch).Detach();
    return fits ? S_OK : S_FALSE;
  }
  HRESULT get_ValueKind(int32_t* kind) override {
    if (!kind) return E_POINTER;
    *kind = 0;  // a kind of its own, none of the plain ones
    return S_OK;
  }
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = facts_->clsid;
    return S_OK;
  }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    *copy = static_cast<IClone*>(ValueDataType::Make(facts_).Detach());
    return S_OK;
  }

 private:
  const ValueTypeFacts* facts_;
};

// facts must outlive every type made from them (a static table).
template <class Kind>
ComPtr<IGPDataType> MakeValueDataType(const ValueTypeFacts& facts) {
  return ComPtr<IGPDataType>(static_cast<IGPDataType*>(ValueDataType<Kind>::Make(&facts).get()));
}

// Makes the type creatable by its class ID through BsCreateInstance.
template <class Kind>
bool RegisterValueDataType(const ValueTypeFacts& facts) {
  const ValueTypeFacts* f = &facts;
  return RegisterHostClass(facts.clsid, [f](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return ValueDataType<Kind>::Make(f)->QueryInterface(riid, ppv);
  });
}

}  // namespace quor::host
