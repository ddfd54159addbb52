#pragma once
// IUnknown and the way interfaces carry their identifiers here: every
// interface struct declares `static constexpr IID iid`, and `uuidof<T>()`
// reads it, so a query names the interface type rather than a loose GUID.
#include "platform/com/guid.h"

struct IUnknown {
  static constexpr IID iid = quor::MakeGuid("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  static constexpr IID iid = quor::MakeGuid("{00000001-0000-0000-C000-000000000046}");
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

template <class T>
constexpr const IID& uuidof() {
  return T::iid;
}

// Gives an interface struct its IID. Usage:
//   struct IFoo : IUnknown { QUOR_IID("{...}"); virtual HRESULT Bar() = 0; };
#define QUOR_IID(Guid) static constexpr IID iid = quor::MakeGuid(Guid)

// Typed query: hr = QueryInterfaceOf<IFoo>(unk, &foo)
template <class T>
HRESULT QueryInterfaceOf(IUnknown* unk, T** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!unk) return E_POINTER;
  return unk->QueryInterface(uuidof<T>(), reinterpret_cast<void**>(out));
}
