// The parameter object: definition and current value of one tool parameter,
// with its altered mark and enabled flag.
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

namespace quor::host {

namespace {

template <class T>
HRESULT OutPtr(T** out, const ComPtr<T>& p) {
  // A null member is not an error: the caller gets null and S_OK, and must test the pointer.
  // Otherwise the temporary copy's reference is handed over to the caller.
  if (!out) return E_POINTER;
  *out = ComPtr<T>(p).Detach();
  return S_OK;
}

template <class T>
ComPtr<T> CloneOf(T* p) {
  // When the object has no IClone, or its Clone fails, the same object is returned instead of a
  // copy. A cloned parameter can therefore still share its value or domain with the original.
  ComPtr<IClone> c;
  if (auto cl = As<IClone>(p); cl && SUCCEEDED(cl->Clone(c.put()))) return As<T>(c.get());
  return ComPtr<T>(p);
}

// Plain storage for a parameter: the setters do not affect one another. In particular put_Value
// changes neither the altered nor the validated mark, so the caller has to set those itself.
class ParameterImpl : public Object<ParameterImpl, IGPParameter, IGPParameterEdit, IdentityClone> {
 public:
  // IGPParameter
  HRESULT get_Name(BSTR* name) override { return OutText(name, name_); }
  HRESULT get_DisplayName(BSTR* name) override { return OutText(name, display_); }
  HRESULT get_Direction(int32_t* d) override { return d ? (*d = direction_, S_OK) : E_POINTER; }
  HRESULT get_DataType(IGPDataType** t) override { return OutPtr(t, type_); }
  HRESULT get_ParameterType(int32_t* t) override { return t ? (*t = paramType_, S_OK) : E_POINTER; }
  HRESULT get_Dependencies(IArray** names) override {
    if (!names) return E_POINTER;
    // A new array of string values is built on each call, so changing the returned array does not
    // change the parameter; put_Dependencies or AddDependency does.
    auto a = MakeArray();
    for (auto& d : dependencies_) a->Add(MakeStringValue(d.c_str()).get());
    *names = a.Detach();
    return S_OK;
  }
  HRESULT get_Domain(IGPDomain** d) override { return OutPtr(d, domain_); }
  HRESULT get_Enabled(VARIANT_BOOL* e) override { return e ? (*e = enabled_, S_OK) : E_POINTER; }
  HRESULT get_Value(IGPValue** v) override { return OutPtr(v, value_); }
  HRESULT get_ControlCLSID(IUID** c) override { return OutPtr(c, control_); }
  HRESULT get_DisplayOrder(int32_t* o) override { return o ? (*o = order_, S_OK) : E_POINTER; }
  HRESULT get_Category(BSTR* c) override { return OutText(c, category_); }
  HRESULT get_Altered(VARIANT_BOOL* a) override { return a ? (*a = altered_, S_OK) : E_POINTER; }
  // Any non-zero input is stored as VARIANT_TRUE, which is -1, so a caller passing 1 reads back -1
  // and comparisons with VARIANT_TRUE hold.
  HRESULT put_Altered(VARIANT_BOOL a) override { return altered_ = a ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }
  HRESULT get_HasBeenValidated(VARIANT_BOOL* v) override { return v ? (*v = validated_, S_OK) : E_POINTER; }
  HRESULT put_HasBeenValidated(VARIANT_BOOL v) override {
    return validated_ = v ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
  }

  // IGPParameterEdit
  HRESULT put_Name(BSTR name) override { return name_ = name ? name : L"", S_OK; }
  HRESULT put_DisplayName(BSTR name) override { return display_ = name ? name : L"", S_OK; }
  HRESULT put_Direction(int32_t d) override { return direction_ = d, S_OK; }
  HRESULT put_DataType(IGPDataType* t) override { return type_ = t, S_OK; }
  HRESULT put_ParameterType(int32_t t) override { return paramType_ = t, S_OK; }
  HRESULT put_Dependencies(IArray* names) override {
    // Replaces the whole list, so a null or empty array leaves no dependencies. Elements that are
    // not values are skipped, and the rest are kept as text in their order.
    dependencies_.clear();
    int32_t n = 0;
    if (names) names->get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IUnknown> e;
      names->get_Element(i, e.put());
      if (auto v = As<IGPValue>(e.get())) dependencies_.push_back(ValueText(v.get()).str());
    }
    return S_OK;
  }
  HRESULT put_Domain(IGPDomain* d) override { return domain_ = d, S_OK; }
  HRESULT put_Enabled(VARIANT_BOOL e) override { return enabled_ = e ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }
  HRESULT put_Value(IGPValue* v) override { return value_ = v, S_OK; }
  HRESULT put_ControlCLSID(IUID* c) override { return control_ = c, S_OK; }
  HRESULT put_DisplayOrder(int32_t o) override { return order_ = o, S_OK; }
  HRESULT AddDependency(BSTR name) override {
    // Appends without looking for the name first, so adding it twice lists it twice.
    dependencies_.emplace_back(name ? name : L"");
    return S_OK;
  }
  HRESULT put_Category(BSTR c) override { return category_ = c ? c : L"", S_OK; }

  // IClone: the definition and a copy of the value.
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    // Each field is carried over by hand, so a new member must be added here or clones will
    // silently have its default.
    auto c = Make();
    c->name_ = name_;
    c->display_ = display_;
    c->category_ = category_;
    c->direction_ = direction_;
    c->paramType_ = paramType_;
    c->order_ = order_;
    c->enabled_ = enabled_;
    c->altered_ = altered_;
    c->validated_ = validated_;
    c->type_ = type_;
    // Domain and value can be changed in place, so they are copied where possible; the data type
    // and control ID are shared with the original.
    c->domain_ = domain_ ? CloneOf(domain_.get()) : nullptr;
    c->value_ = value_ ? CloneOf(value_.get()) : nullptr;
    c->control_ = control_;
    c->dependencies_ = dependencies_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

 private:
  std::wstring name_, display_, category_;
  // An order of -1 is what a caller reads until put_DisplayOrder is called.
  int32_t direction_ = 0, paramType_ = 0, order_ = -1;
  VARIANT_BOOL enabled_ = VARIANT_TRUE, altered_ = VARIANT_FALSE, validated_ = VARIANT_FALSE;
  ComPtr<IGPDataType> type_;
  ComPtr<IGPDomain> domain_;
  ComPtr<IGPValue> value_;
  ComPtr<IUID> control_;
  std::vector<std::wstring> dependencies_;
};

const HostClassRegistrar registrar(CLSID_GPParameter, &ParameterImpl::Create);

}  // namespace

}  // namespace quor::host
