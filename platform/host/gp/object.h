#pragma once
// The host's own COM objects: reference counting and QueryInterface over a
// list of interfaces, so each host class only writes its methods.
#include "platform/basalt/create.h"
#include "platform/com/bstr.h"
#include "platform/com/ptr.h"
#include "platform/host/data/spatial_reference.h"

#include <atomic>
#include <new>
#include <tuple>
#include <type_traits>
#include <string_view>
#include <utility>

namespace quor::host {

template <class Derived, class... Interfaces>
class Object : public Interfaces... {
 public:
  using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!static_cast<Derived*>(this)->Offers(riid)) return E_NOINTERFACE;
    if (riid == uuidof<IUnknown>()) {
      *ppv = static_cast<IUnknown*>(static_cast<FirstInterface*>(this));
    } else if (!(Find<Interfaces>(riid, ppv) || ...)) {
      if (!static_cast<Derived*>(this)->QueryExtra(riid, ppv)) return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete static_cast<Derived*>(this);
    return n;
  }

  // Makes an object with one reference owned by the result.
  template <class... A>
  static ComPtr<Derived> Make(A&&... args) {
    return ComPtr<Derived>::Attach(new Derived(std::forward<A>(args)...));
  }

  // A creator for RegisterHostClass.
  static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Derived* d = new (std::nothrow) Derived();
    if (!d) return E_OUTOFMEMORY;
    HRESULT hr = d->QueryInterface(riid, ppv);
    d->Release();
    return hr;
  }

  // For interfaces that derive from one of the listed ones.
  bool QueryExtra(REFIID, void**) { return false; }
  // An object whose interfaces depend on its state declines the others here.
  bool Offers(REFIID) const { return true; }

 protected:
  Object() = default;
  virtual ~Object() = default;

 private:
  template <class I>
  bool Find(REFIID riid, void** ppv) {
    if (riid != uuidof<I>()) return false;
    *ppv = static_cast<I*>(this);
    return true;
  }
  std::atomic<ULONG> refs_{1};
};

// Hands out a flag.
inline HRESULT OutBool(VARIANT_BOOL* out, bool value) {
  if (!out) return E_POINTER;
  *out = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Hands out an interface pointer (null or not) with a new reference.
template <class I, class P>
HRESULT OutRef(I** out, const P& p) {
  if (!out) return E_POINTER;
  *out = ComPtr<I>(p).Detach();
  return S_OK;
}

// IClone for objects that are equal only to themselves; the class writes
// Clone, this answers the comparisons. List it in place of IClone.
struct IdentityClone : IClone {
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    return OutBool(equal, other == static_cast<IClone*>(this));
  }
  HRESULT Assign(IClone*) override { return E_NOTIMPL; }
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) override {
    return OutBool(same, other == static_cast<IClone*>(this));
  }

 protected:
  ~IdentityClone() = default;
};

// Hands out a copy of the text as a new BSTR.
inline HRESULT OutText(BSTR* out, std::wstring_view text) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Hands out how many items a list holds.
template <class List>
HRESULT OutCount(int32_t* count, const List& items) {
  if (!count) return E_POINTER;
  *count = static_cast<int32_t>(items.size());
  return S_OK;
}

// Hands out an item of a list of interface pointers with a new reference;
// null and E_INVALIDARG for an index outside the list.
template <class I, class List>
HRESULT OutItem(I** out, const List& items, int32_t index) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index < 0 || index >= static_cast<int32_t>(items.size())) return E_INVALIDARG;
  *out = ComPtr<I>(items[static_cast<size_t>(index)]).Detach();
  return S_OK;
}

// Queries an object for an interface; null when it does not offer it.
template <class T>
ComPtr<T> As(IUnknown* unk) {
  ComPtr<T> r;
  if (unk) unk->QueryInterface(uuidof<T>(), r.put_void());
  return r;
}

// BsCreateInstance + OleRun + query, as the module creates host objects.
template <class T>
HRESULT CreateByClass(REFCLSID clsid, ComPtr<T>* out) {
  ComPtr<IUnknown> unk;
  HRESULT hr = BsCreateInstance(clsid, nullptr, 23, uuidof<IUnknown>(), unk.put_void());
  if (FAILED(hr)) return hr;
  OleRun(unk.get());
  return unk->QueryInterface(uuidof<T>(), out->put_void());
}

}  // namespace quor::host
