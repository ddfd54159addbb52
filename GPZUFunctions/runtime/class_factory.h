#pragma once
// One class factory per class of the module. The class-table initializer
// creates them (count 1, held by the table row) and DllGetClassObject hands
// them out. A factory turns construction failures into result codes:
// std::bad_alloc from the allocation or the constructor gives E_OUTOFMEMORY,
// any other exception E_FAIL; the object's memory is freed either way.
#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/runtime/unknown.h"
#include "platform/com/result_error.h"

#include <atomic>
#include <new>

// How a class's constructor is called.
enum class FactoryKind {
  kStd,        // T(IUnknown* outer): the outer becomes the controlling unknown
  kNoOuter,    // T(): the object is its own controlling unknown even when aggregated
  kCheckCtor,  // T(IUnknown* outer), then T::CheckCoclassCtorResult() must succeed
};

// Stands in the class table for a class that is not written yet: its factory
// answers CLASS_E_CLASSNOTAVAILABLE.
struct NotYetBuilt;

// QueryInterface, AddRef, Release and LockServer, shared by every factory.
class ClassFactoryBase : public IClassFactory {
 public:
  ClassFactoryBase() = default;
  ClassFactoryBase(const ClassFactoryBase&) = delete;
  ClassFactoryBase& operator=(const ClassFactoryBase&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT LockServer(BOOL lock) override;
  LONG RefCount() const { return refs_.load(); }

 protected:
  virtual ~ClassFactoryBase() = default;

 private:
  std::atomic<LONG> refs_{1};
};

template <class T, FactoryKind Kind = FactoryKind::kStd>
class ClassFactory final : public ClassFactoryBase {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (outer && riid != uuidof<IUnknown>()) return CLASS_E_NOAGGREGATION;
    T* object = nullptr;
    HRESULT hr = Construct(outer, object);
    if (FAILED(hr)) return hr;
    if constexpr (Kind == FactoryKind::kCheckCtor) {
      hr = object->CheckCoclassCtorResult();
      if (FAILED(hr)) {
        delete object;
        *ppv = nullptr;
        return hr;
      }
    }
    Unknown* base = object;
    if (outer) {
      // The caller owns the constructor's reference to the inner unknown.
      *ppv = base->NonDelegatingUnknown();
      return S_OK;
    }
    // Not aggregated: the controlling unknown is the object itself, so this
    // is the query every interface of the object passes on.
    IUnknown* self = base->NonDelegatingUnknown();
    hr = self->QueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) {
      self->Release();
    } else {
      delete object;
    }
    return hr;
  }

 private:
  static HRESULT Construct(IUnknown* outer, T*& object) {
    try {
      if constexpr (Kind == FactoryKind::kNoOuter)
        object = new T();
      else
        object = new T(outer);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const quor::ResultError& e) {
      return e.code();
    } catch (...) {
      return E_FAIL;
    }
    return S_OK;
  }
};

template <FactoryKind Kind>
class ClassFactory<NotYetBuilt, Kind> final : public ClassFactoryBase {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
};
