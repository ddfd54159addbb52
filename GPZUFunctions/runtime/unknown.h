#pragma once
// The COM object base under every class of the module: reference count,
// controlling unknown for aggregation, the object's share of the module
// object count, class name and class ID, and two tear-offs (IClassID and
// ISupportErrorInfo).
//
// The non-delegating IUnknown of an object is spelled InternalQueryInterface
// / InternalAddRef / InternalRelease here, so that a derived class can also
// implement the delegating QueryInterface / AddRef / Release of the
// interfaces it adds after the Unknown part without the two colliding.
// Derived classes override InternalQueryInterface, answer their own
// interfaces and pass every other ID to Unknown::InternalQueryInterface; the
// interfaces they add route their IUnknown methods to ControllingUnknown()
// (GPZU_DELEGATING_IUNKNOWN below does that).
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

#include <atomic>
#include <cstdint>

// The in-house class-ID interface.
struct IClassID : IUnknown {
  QUOR_IID("{9F9650F1-5F49-4041-BA0F-D10BAFF1D7BC}");
  virtual HRESULT GetCLSID(CLSID* clsid) = 0;
  virtual HRESULT GetProgID(BSTR* progid) = 0;

 protected:
  ~IClassID() = default;
};

struct ISupportErrorInfo : IUnknown {
  QUOR_IID("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// The primary table of every object: the non-delegating unknown.
struct IQUORInternalUnknown {
  virtual HRESULT InternalQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG InternalAddRef() = 0;
  virtual ULONG InternalRelease() = 0;

 protected:
  ~IQUORInternalUnknown() = default;
};

// A non-null ErrorSource makes the object answer ISupportErrorInfo.
struct UnknownErrorBase {
  virtual const wchar_t* ErrorSource() const { return nullptr; }
  virtual const wchar_t* ErrorHelpFile() const { return nullptr; }

 protected:
  ~UnknownErrorBase() = default;
};

class Unknown : public IQUORInternalUnknown, public UnknownErrorBase {
 public:
  // outer: the aggregating object's unknown, or null. A class whose
  // constructor takes no outer unknown passes null.
  explicit Unknown(IUnknown* outer);
  Unknown(const Unknown&) = delete;
  Unknown& operator=(const Unknown&) = delete;

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
  ULONG InternalAddRef() override;
  ULONG InternalRelease() override;
  virtual const wchar_t* GetClassName() const;
  virtual ~Unknown();
  // Writes nothing and succeeds; classes override it to copy their class ID
  // (E_POINTER for a null pointer).
  virtual HRESULT GetCLSID(CLSID* clsid);
  // Runs once, when the count reaches 0, before the destructors.
  virtual void FinalRelease();

  // The object's own IUnknown, whose methods are the non-delegating ones:
  // what a factory hands out under aggregation and what a query for
  // IUnknown answers.
  IUnknown* NonDelegatingUnknown() { return &inner_; }
  // The outer object when aggregated, else NonDelegatingUnknown().
  IUnknown* ControllingUnknown() const { return controlling_; }
  // For tests and diagnostics.
  LONG RefCount() const { return refs_.load(); }

 private:
  // IUnknown face of the non-delegating methods.
  struct Inner final : IUnknown {
    explicit Inner(Unknown* o) : owner(o) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner->InternalQueryInterface(riid, ppv); }
    ULONG AddRef() override { return owner->InternalAddRef(); }
    ULONG Release() override { return owner->InternalRelease(); }
    Unknown* owner;
  };

  Inner inner_;
  IUnknown* controlling_;
  std::atomic<LONG> refs_{1};
};

// The tear-off for IClassID: holds one reference on the object.
class ClassIDImpl final : public IClassID {
 public:
  explicit ClassIDImpl(Unknown* object) : object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return object_->InternalQueryInterface(riid, ppv); }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override;
  HRESULT GetCLSID(CLSID* clsid) override { return object_->GetCLSID(clsid); }
  HRESULT GetProgID(BSTR* progid) override;

 private:
  ~ClassIDImpl() = default;
  Unknown* object_;
  std::atomic<LONG> refs_{1};
};

// The tear-off for ISupportErrorInfo: every interface supports error info.
class ErrorInfoImpl final : public ISupportErrorInfo {
 public:
  explicit ErrorInfoImpl(Unknown* object) : object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return object_->InternalQueryInterface(riid, ppv); }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override;
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  ~ErrorInfoImpl() = default;
  Unknown* object_;
  std::atomic<LONG> refs_{1};
};

// In a class that derives from Unknown and adds interfaces: the delegating
// IUnknown methods of those interfaces.
#define GPZU_DELEGATING_IUNKNOWN()                                                                       \
  HRESULT QueryInterface(REFIID riid, void** ppv) override {                                          \
    return ControllingUnknown()->QueryInterface(riid, ppv);                                             \
  }                                                                                                     \
  ULONG AddRef() override { return ControllingUnknown()->AddRef(); }                                    \
  ULONG Release() override { return ControllingUnknown()->Release(); }
