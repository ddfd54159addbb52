#pragma once
// Small COM classes over Unknown for the object base and factory tests.
#include "GPZUFunctions/runtime/unknown.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace gpzu_test {

struct IWidget : IUnknown {
  QUOR_IID("{6B2F0C1E-3D4A-4E5B-8C7D-9E0F1A2B3C4D}");
  virtual int Value() = 0;

 protected:
  ~IWidget() = default;
};

inline constexpr CLSID kWidgetClsid = quor::MakeGuid("{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");

// Counts allocations and frees of the classes that derive from it, and can
// make the next allocation fail.
struct MemoryCounted {
  [[gnu::noinline]] static void* operator new(size_t n) {
    if (failNext.exchange(false)) throw std::bad_alloc();
    void* p = std::malloc(n);
    if (!p) throw std::bad_alloc();
    ++news;
    return p;
  }
  [[gnu::noinline]] static void operator delete(void* p) noexcept {
    ++deletes;
    std::free(p);
  }
  static void Reset() {
    news = 0;
    deletes = 0;
  }
  static inline std::atomic<int> news{0}, deletes{0};
  static inline std::atomic<bool> failNext{false};
};

// An aggregatable class with one interface of its own.
class Widget : public Unknown, public IWidget, public MemoryCounted {
 public:
  explicit Widget(IUnknown* outer) : Unknown(outer) {}
  ~Widget() override { ++destroyed; }

  GPZU_DELEGATING_IUNKNOWN()

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == uuidof<IWidget>()) {
      *ppv = static_cast<IWidget*>(this);
      static_cast<IWidget*>(this)->AddRef();
      return S_OK;
    }
    return Unknown::InternalQueryInterface(riid, ppv);
  }
  const wchar_t* GetClassName() const override { return L"Widget"; }
  HRESULT GetCLSID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = kWidgetClsid;
    return S_OK;
  }
  void FinalRelease() override { ++finalReleases; }
  int Value() override { return 7; }

  static inline std::atomic<int> destroyed{0}, finalReleases{0};
};

// Keeps every base operation: no class ID of its own, no error info.
class PlainObject : public Unknown {
 public:
  explicit PlainObject(IUnknown* outer) : Unknown(outer) {}
};

// Answers ISupportErrorInfo, as the weighted-function classes do.
class ErrorSourceObject : public Unknown {
 public:
  explicit ErrorSourceObject(IUnknown* outer) : Unknown(outer) {}
  const wchar_t* ErrorSource() const override { return L"TestLib.ErrorSourceObject"; }
  const wchar_t* ErrorHelpFile() const override { return L"test.hlp"; }
};

// Whose class ID cannot be had.
class NoClassIdObject : public Unknown {
 public:
  explicit NoClassIdObject(IUnknown* outer) : Unknown(outer) {}
  HRESULT GetCLSID(CLSID*) override { return E_UNEXPECTED; }
};

// Its constructor takes no outer unknown (as the math tools' do).
class SelfControlled : public Unknown, public IWidget, public MemoryCounted {
 public:
  SelfControlled() : Unknown(nullptr) {}
  GPZU_DELEGATING_IUNKNOWN()
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == uuidof<IWidget>()) {
      *ppv = static_cast<IWidget*>(this);
      static_cast<IWidget*>(this)->AddRef();
      return S_OK;
    }
    return Unknown::InternalQueryInterface(riid, ppv);
  }
  int Value() override { return 8; }
};

// Its constructor throws after the Unknown part is built.
template <class E>
class ThrowingWidget : public Unknown, public IWidget, public MemoryCounted {
 public:
  explicit ThrowingWidget(IUnknown* outer) : Unknown(outer) { throw E(); }
  GPZU_DELEGATING_IUNKNOWN()
  int Value() override { return 0; }
};

struct RuntimeFailure : std::runtime_error {
  RuntimeFailure() : std::runtime_error("constructor failed") {}
};
struct NotAnException {};

// Built, then asked whether it was built completely.
class CheckedWidget : public Widget {
 public:
  explicit CheckedWidget(IUnknown* outer) : Widget(outer) {}
  HRESULT CheckCoclassCtorResult() { return result; }
  static inline HRESULT result = S_OK;
};

// An aggregating object: counts what reaches it and holds the inner.
class Outer final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (riid == uuidof<IUnknown>()) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  IUnknown* inner = nullptr;
  std::atomic<int> refs{1}, queries{0};
};

}  // namespace gpzu_test
