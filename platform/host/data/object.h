#pragma once
// Reference counting and QueryInterface for the data-access objects. An
// object lists the interfaces it answers; an interface that extends another
// names it as `using Base = ...;` so a query for the base finds it too.
#include "platform/com/unknown.h"

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace quor::data {

namespace detail {
template <class I, class = void>
struct BaseOf {
  using type = void;
};
template <class I>
struct BaseOf<I, std::void_t<typename I::Base>> {
  using type = typename I::Base;
};

template <class I>
constexpr bool Answers(REFIID riid) {
  if (riid == I::iid) return true;
  using B = typename BaseOf<I>::type;
  if constexpr (!std::is_void_v<B>) return Answers<B>(riid);
  return false;
}
}  // namespace detail

template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IUnknown::iid) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (Declines(riid) || !Find<First, Rest...>(riid, ppv)) {
      return QueryOther(riid, ppv);
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  // For interfaces answered conditionally (on a writable dataset only, say).
  // Must AddRef what it hands out.
  virtual HRESULT QueryOther(REFIID, void**) { return E_NOINTERFACE; }
  // For listed interfaces that this object does not answer after all (a
  // spatial reference answers only the kind it is).
  virtual bool Declines(REFIID) { return false; }

 private:
  template <class I, class... More>
  bool Find(REFIID riid, void** ppv) {
    if (detail::Answers<I>(riid)) {
      *ppv = static_cast<I*>(this);
      return true;
    }
    if constexpr (sizeof...(More) > 0) return Find<More...>(riid, ppv);
    return false;
  }
  std::atomic<ULONG> refs_{0};
};

// Makes an object and hands out one reference as the wanted interface.
template <class T, class I, class... Args>
HRESULT MakeObject(I** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* p = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!p) return E_OUTOFMEMORY;
  p->AddRef();
  *out = static_cast<I*>(p);
  return S_OK;
}

template <class T, class... Args>
T* NewObject(Args&&... args) {
  T* p = new T(std::forward<Args>(args)...);
  p->AddRef();
  return p;
}

}  // namespace quor::data
