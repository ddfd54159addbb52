#pragma once
// Object creation by class ID. One process-wide table maps host class IDs to
// creation functions; host libraries fill it at load (RegisterHostClass or a
// static HostClassRegistrar), a test can put a fake in place of a class for
// a scope (ScopedClassOverride). The module's own classes are not in it:
// they are reached through the module's DllGetClassObject.
#include "platform/com/unknown.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace quor {

// Creates the object and answers riid into *ppv, as IClassFactory's
// CreateInstance does (CLASS_E_NOAGGREGATION when it takes no outer object).
using HostClassCreator = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;

// Adds the class, or replaces its creator. False for an empty creator.
bool RegisterHostClass(REFCLSID clsid, HostClassCreator creator);
void UnregisterHostClass(REFCLSID clsid);
bool IsHostClassRegistered(REFCLSID clsid);

// For a static initializer: `static quor::HostClassRegistrar r(CLSID_X, &Create);`
struct HostClassRegistrar {
  HostClassRegistrar(REFCLSID clsid, HostClassCreator creator) { RegisterHostClass(clsid, std::move(creator)); }
};

// While it lives, BsCreateInstance of the class ID calls this creator
// instead of the registered one (the class need not be registered). Nested
// overrides of one class stack; the newest wins.
class ScopedClassOverride {
 public:
  ScopedClassOverride(REFCLSID clsid, HostClassCreator creator);
  ~ScopedClassOverride();
  ScopedClassOverride(const ScopedClassOverride&) = delete;
  ScopedClassOverride& operator=(const ScopedClassOverride&) = delete;

 private:
  CLSID clsid_;
  uint64_t token_;
};

}  // namespace quor

// S_OK with the object's riid interface in *ppv; REGDB_E_CLASSNOTREG for a
// class ID without creator, or a context with no in-process server
// (host classes are all in-process); E_POINTER for a null ppv. *ppv is null
// on failure. The creator runs without any lock held, so it may create
// objects itself.
HRESULT BsCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);

// Host objects are running from creation here; E_INVALIDARG for null.
HRESULT OleRun(IUnknown* pUnknown);
