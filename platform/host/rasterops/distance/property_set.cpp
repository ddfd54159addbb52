/*
 * Keeps named values in a vector, in the order they were first set, and serves them through a COM
 * object. Setting, reading and removing by name share one case-blind comparison and a linear
 * search, while GetName goes by position. RegisterPropertySet makes the class creatable by its
 * CLSID.
 */
#include "platform/host/rasterops/distance/property_set.h"

#include "platform/host/data/object.h"
#include "platform/host/rasterops/op_base.h"

#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace quor::raster {

namespace {

bool SameName(const std::wstring& a, BSTR b) {
  // A null BSTR counts as an empty name.
  const size_t n = b ? SysStringLen(b) : 0;
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

class PropertySetObj final : public data::ComObject<IPropertySet> {
 public:
  ~PropertySetObj() override {
    for (auto& [name, value] : entries_) VariantClear(&value);
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(entries_.size());
    return S_OK;
  }
  HRESULT GetProperty(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    auto* e = Find(name);
    return e ? VariantCopy(value, &e->second) : S_FALSE;
  }
  HRESULT GetName(LONG index, BSTR* name) override {
    if (!name) return E_POINTER;
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return E_INVALIDARG;
    *name = SysAllocString(entries_[index].first.c_str());
    return S_OK;
  }
  HRESULT RemoveProperty(BSTR name) override {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (SameName(it->first, name)) {
        VariantClear(&it->second);
        // Later entries move down one, so indexes passed to GetName shift: after removing index 1,
        // the old index 2 answers to 1.
        entries_.erase(it);
        return S_OK;
      }
    return S_FALSE;
  }
  HRESULT SetProperty(BSTR name, VARIANT value) override {
    if (!name || SysStringLen(name) == 0) return E_INVALIDARG;
    VARIANT copy;
    VariantInit(&copy);
    // Copied before the set is touched, so a failed copy leaves any old value in place.
    HRESULT hr = VariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    if (auto* e = Find(name)) {
      VariantClear(&e->second);
      // The entry takes over the copy's contents, so copy must not be cleared here.
      e->second = copy;
    } else {
      entries_.emplace_back(std::wstring(name, SysStringLen(name)), copy);
    }
    return S_OK;
  }

 private:
  // The pointer holds only until entries_ next grows or erases.
  std::pair<std::wstring, VARIANT>* Find(BSTR name) {
    for (auto& e : entries_)
      if (SameName(e.first, name)) return &e;
    return nullptr;
  }
  std::vector<std::pair<std::wstring, VARIANT>> entries_;
};

}  // namespace

bool RegisterPropertySet() {
  static const bool done = RegisterHostClass(CLSID_PropertySet, ops::Creator<PropertySetObj>());
  return done;
}

}  // namespace quor::raster
