/*
 * Implements the reference counting and interface lookup that COM objects here share, plus two
 * tear-offs allocated on request. A query for the object's IUnknown returns the inner face, while
 * each successful tear-off query creates a new one that keeps the object alive. When a tear-off's
 * own count reaches 0, it gives that reference back and deletes itself.
 */
#include "GPZUFunctions/runtime/unknown.h"

#include "GPZUFunctions/runtime/module_state.h"
#include "platform/win/registry.h"

#include <new>

// The count starts at 1, so the creator already owns a reference and must release it.
Unknown::Unknown(IUnknown* outer) : inner_(this), controlling_(outer ? outer : &inner_) {
  gpzu::module::IncrementObjectCount();
}

Unknown::~Unknown() { gpzu::module::DecrementObjectCount(); }

HRESULT Unknown::InternalQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == uuidof<IUnknown>()) {
    *ppv = NonDelegatingUnknown();
    InternalAddRef();
    return S_OK;
  }
  if (riid == uuidof<ISupportErrorInfo>() && ErrorSource()) {
    auto* tear = new (std::nothrow) ErrorInfoImpl(this);
    if (!tear) {
      *ppv = nullptr;
      return E_OUTOFMEMORY;
    }
    // This reference belongs to the tear-off; the caller's is the 1 that the tear-off's own count
    // starts with.
    InternalAddRef();
    *ppv = static_cast<ISupportErrorInfo*>(tear);
    return S_OK;
  }
  if (riid == uuidof<IClassID>()) {
    auto* tear = new (std::nothrow) ClassIDImpl(this);
    if (!tear) {
      *ppv = nullptr;
      return E_OUTOFMEMORY;
    }
    InternalAddRef();
    *ppv = static_cast<IClassID*>(tear);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG Unknown::InternalAddRef() { return static_cast<ULONG>(++refs_); }

ULONG Unknown::InternalRelease() {
  LONG n = --refs_;
  // Only the call whose own decrement reached 0 destroys the object.
  if (n == 0) {
    // Runs before delete because derived overrides are no longer reached by virtual calls once the
    // base destructor runs.
    FinalRelease();
    delete this;
  }
  return static_cast<ULONG>(n);
}

const wchar_t* Unknown::GetClassName() const { return L"Unknown"; }

HRESULT Unknown::GetCLSID(CLSID*) { return S_OK; }

void Unknown::FinalRelease() {}

ULONG ClassIDImpl::Release() {
  LONG n = --refs_;
  if (n == 0) {
    // May destroy the object, so object_ is not used after this call.
    object_->InternalRelease();
    delete this;
  }
  return static_cast<ULONG>(n);
}

HRESULT ClassIDImpl::GetProgID(BSTR* progid) {
  if (!progid) return E_POINTER;
  // A class that keeps the base GetCLSID writes nothing: the null class ID
  // then has no ProgID.
  CLSID clsid = GUID_NULL;
  if (FAILED(GetCLSID(&clsid))) return E_FAIL;
  LPOLESTR text = nullptr;
  HRESULT hr = ProgIDFromCLSID(clsid, &text);
  if (FAILED(hr)) return hr;
  *progid = SysAllocString(text);
  CoTaskMemFree(text);
  return *progid ? S_OK : E_OUTOFMEMORY;
}

ULONG ErrorInfoImpl::Release() {
  LONG n = --refs_;
  if (n == 0) {
    object_->InternalRelease();
    delete this;
  }
  return static_cast<ULONG>(n);
}
