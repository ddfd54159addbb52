/*
 * Shares one atomic reference count and interface lookup among the factories, and counts server
 * locks as module objects.
 */
#include "GPZUFunctions/runtime/class_factory.h"

HRESULT ClassFactoryBase::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == uuidof<IUnknown>() || riid == uuidof<IClassFactory>()) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ClassFactoryBase::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG ClassFactoryBase::Release() {
  // The count is kept in a local because refs_ is gone once the object deletes itself.
  LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT ClassFactoryBase::LockServer(BOOL lock) {
  if (lock)
    gpzu::module::IncrementObjectCount();
  else
    gpzu::module::DecrementObjectCount();
  return S_OK;
}
