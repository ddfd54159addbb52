// Class factories: creation with and without an outer unknown, the classes
// that take none, construction failures turned into result codes, and the
// factory's own interface.
#include "GPZUFunctions/runtime/class_factory.h"
#include "platform/com/ptr.h"
#include "tests/module/test_classes.h"

#include <gtest/gtest.h>

using namespace gpzu_test;
using gpzu::module::ObjectCount;

namespace {

// Attach takes over the reference that new gives the factory and adds none of its own, so the
// factory starts with a count of 1. The interface test at the end relies on this when it expects 2
// after one query.
template <class T, FactoryKind K = FactoryKind::kStd>
quor::ComPtr<IClassFactory> MakeFactory() {
  return quor::ComPtr<IClassFactory>::Attach(new ClassFactory<T, K>());
}

TEST(ClassFactory, WithAnOuterUnknownOnlyIUnknownMayBeAskedFor) {
  auto f = MakeFactory<Widget>();
  Outer outer;
  // Counting starts once the factory exists, so zero news below means the refusal came before any
  // memory was requested.
  MemoryCounted::Reset();
  const int32_t before = ObjectCount();
  for (const IID& iid : {uuidof<IClassFactory>(), uuidof<IWidget>()}) {
    // A recognisable non-null value shows whether the call writes to the out pointer. This refusal
    // leaves it alone, whereas a failed interface query sets it to null.
    void* p = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(f->CreateInstance(&outer, iid, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, reinterpret_cast<void*>(0x1234));
  }
  EXPECT_EQ(MemoryCounted::news, 0);
  EXPECT_EQ(ObjectCount(), before);
}

TEST(ClassFactory, AggregatedObjectHandsOutItsInnerUnknownAndDelegatesToTheOuter) {
  auto f = MakeFactory<Widget>();
  Outer outer;
  const int32_t before = ObjectCount();
  IUnknown* inner = nullptr;
  ASSERT_EQ(f->CreateInstance(&outer, uuidof<IUnknown>(), reinterpret_cast<void**>(&inner)), S_OK);
  // The outer has to know its inner unknown before the widget's interfaces are used, because their
  // calls go to the outer from here on.
  outer.inner = inner;
  EXPECT_EQ(ObjectCount(), before + 1);
  EXPECT_EQ(outer.refs, 1);  // the factory took no reference on the outer

  // The inner unknown answers for the object; its interfaces count on the outer.
  IWidget* w = nullptr;
  ASSERT_EQ(inner->QueryInterface(uuidof<IWidget>(), reinterpret_cast<void**>(&w)), S_OK);
  // The IWidget reference is counted on the outer, 1 to 2, while the widget's own count stays at
  // 1, the reference held through inner.
  EXPECT_EQ(outer.refs, 2);
  auto* widget = static_cast<Widget*>(w);
  EXPECT_EQ(widget->RefCount(), 1);
  EXPECT_EQ(widget->ControllingUnknown(), &outer);
  IUnknown* identity = nullptr;
  // COM identity: asking any interface of an aggregate for IUnknown must give the outer, never the
  // inner unknown. The outer's count is now 3, and the two releases below bring it back to 1.
  ASSERT_EQ(w->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, &outer);
  EXPECT_EQ(outer.queries, 1);
  identity->Release();
  w->Release();
  EXPECT_EQ(outer.refs, 1);

  // Only the inner unknown works on the widget's own count, so this release takes it from 1 to 0
  // and destroys the object. The outer is untouched by it.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(ObjectCount(), before);
}

TEST(ClassFactory, WithoutAnOuterTheCallerHoldsTheOnlyReference) {
  auto f = MakeFactory<Widget>();
  const int32_t before = ObjectCount();
  // The counter is static and keeps its value between tests, so the check below compares with this
  // starting value and not with zero.
  const int destroyed = Widget::destroyed;
  IWidget* w = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, uuidof<IWidget>(), reinterpret_cast<void**>(&w)), S_OK);
  // A count of 1 shows that creation leaves no extra reference behind: the one Release below must
  // be enough to destroy the widget.
  EXPECT_EQ(static_cast<Widget*>(w)->RefCount(), 1);
  EXPECT_EQ(w->Value(), 7);
  EXPECT_EQ(w->Release(), 0u);
  EXPECT_EQ(Widget::destroyed, destroyed + 1);
  EXPECT_EQ(ObjectCount(), before);

  EXPECT_EQ(f->CreateInstance(nullptr, uuidof<IWidget>(), nullptr), E_POINTER);
}

TEST(ClassFactory, AnInterfaceTheClassLacksDestroysTheNewObject) {
  auto f = MakeFactory<Widget>();
  const int32_t before = ObjectCount();
  MemoryCounted::Reset();
  void* p = reinterpret_cast<void*>(1);
  // The widget can only be asked for the interface once it exists, so the order is allocate,
  // construct, query, destroy. One new and one delete prove that the object was really made and
  // then given back.
  EXPECT_EQ(f->CreateInstance(nullptr, uuidof<IClassFactory>(), &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(MemoryCounted::news, 1);
  EXPECT_EQ(MemoryCounted::deletes, 1);
  EXPECT_EQ(ObjectCount(), before);
}

TEST(ClassFactory, ConstructionFailuresBecomeResultCodesWithMemoryFreed) {
  struct Case {
    const char* what;
    quor::ComPtr<IClassFactory> factory;
    // Makes the allocation itself fail, so the constructor is not reached. The other rows allocate
    // successfully and throw from the constructor.
    bool failAllocation;
    HRESULT hr;
    int frees;  // a failed allocation has nothing to free
  } cases[] = {
      {"allocation fails", MakeFactory<Widget>(), true, E_OUTOFMEMORY, 0},
      {"constructor runs out of memory", MakeFactory<ThrowingWidget<std::bad_alloc>>(), false, E_OUTOFMEMORY, 1},
      {"constructor throws a runtime error", MakeFactory<ThrowingWidget<RuntimeFailure>>(), false, E_FAIL, 1},
      {"constructor throws a non-exception", MakeFactory<ThrowingWidget<NotAnException>>(), false, E_FAIL, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool aggregated : {false, true}) {
      SCOPED_TRACE(aggregated ? "aggregated" : "alone");
      Outer outer;
      MemoryCounted::Reset();
      // Set again on each pass, so the plain and the aggregated creation both meet the failure.
      MemoryCounted::failNext = c.failAllocation;
      const int32_t before = ObjectCount();
      void* p = reinterpret_cast<void*>(1);
      // The aggregated pass must ask for IUnknown. With any other interface the call would end in
      // CLASS_E_NOAGGREGATION before it reached the failure under test.
      EXPECT_EQ(c.factory->CreateInstance(aggregated ? &outer : nullptr,
                                          aggregated ? uuidof<IUnknown>() : uuidof<IWidget>(), &p),
                c.hr);
      EXPECT_EQ(MemoryCounted::deletes, c.frees);
      // A failed allocation is not counted as a new, so both counters are 0 in the first case.
      // With a throwing constructor both are 1.
      EXPECT_EQ(MemoryCounted::news, c.frees);
      EXPECT_EQ(ObjectCount(), before);
      // A failure halfway through creation must not leave a reference on the outer.
      EXPECT_EQ(outer.refs, 1);
    }
  }
}

TEST(ClassFactory, AClassWithoutOuterParameterAnswersForItselfEvenWhenAggregated) {
  auto f = MakeFactory<SelfControlled, FactoryKind::kNoOuter>();
  Outer outer;
  const int32_t before = ObjectCount();
  IUnknown* unk = nullptr;
  ASSERT_EQ(f->CreateInstance(&outer, uuidof<IUnknown>(), reinterpret_cast<void**>(&unk)), S_OK);
  IWidget* w = nullptr;
  ASSERT_EQ(unk->QueryInterface(uuidof<IWidget>(), reinterpret_cast<void**>(&w)), S_OK);
  EXPECT_EQ(w->Value(), 8);
  IUnknown* identity = nullptr;
  ASSERT_EQ(w->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&identity)), S_OK);
  // The object is its own identity although an outer was passed: the query returns the same
  // pointer that creation gave, and the outer sees neither a reference nor a query.
  EXPECT_EQ(identity, unk);
  EXPECT_EQ(outer.refs, 1);
  EXPECT_EQ(outer.queries, 0);
  identity->Release();
  w->Release();
  // Creation and the two queries gave three references. Two are already released, so this is the
  // last.
  EXPECT_EQ(unk->Release(), 0u);
  EXPECT_EQ(ObjectCount(), before);
}

TEST(ClassFactory, AFailedConstructorCheckDestroysTheObjectAndIsReturned) {
  auto f = MakeFactory<CheckedWidget, FactoryKind::kCheckCtor>();
  for (bool aggregated : {false, true}) {
    SCOPED_TRACE(aggregated ? "aggregated" : "alone");
    Outer outer;
    IUnknown* o = aggregated ? &outer : nullptr;
    const int32_t before = ObjectCount();
    // The result is static and outlives each pass, so it is set before every creation. The pass
    // before leaves S_FALSE here.
    CheckedWidget::result = E_UNEXPECTED;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->CreateInstance(o, uuidof<IUnknown>(), &p), E_UNEXPECTED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ObjectCount(), before);

    CheckedWidget::result = S_FALSE;  // success codes pass
    // S_FALSE counts as success, but it is not handed on: the caller gets S_OK.
    ASSERT_EQ(f->CreateInstance(o, uuidof<IUnknown>(), &p), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), 0u);
    EXPECT_EQ(ObjectCount(), before);
  }
}

TEST(ClassFactory, AnswersItsOwnInterfacesAndLockServerBalances) {
  auto f = MakeFactory<Widget>();
  auto* base = static_cast<ClassFactoryBase*>(f.get());
  for (const IID& iid : {uuidof<IUnknown>(), uuidof<IClassFactory>()}) {
    void* p = nullptr;
    ASSERT_EQ(f->QueryInterface(iid, &p), S_OK);
    EXPECT_EQ(p, static_cast<IClassFactory*>(f.get()));
    // One reference from MakeFactory and one from the query. The Release below returns the count
    // to 1 so that the second interface starts from the same state.
    EXPECT_EQ(base->RefCount(), 2);
    f->Release();
  }
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->QueryInterface(uuidof<IClassID>(), &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);

  // LockServer uses the same counter as live objects, so each TRUE needs a matching FALSE or the
  // count stays raised.
  const int32_t before = ObjectCount();
  EXPECT_EQ(f->LockServer(TRUE), S_OK);
  EXPECT_EQ(ObjectCount(), before + 1);
  EXPECT_EQ(f->LockServer(FALSE), S_OK);
  EXPECT_EQ(ObjectCount(), before);
}

TEST(ClassFactory, AClassNotYetBuiltIsNotAvailable) {
  auto f = MakeFactory<NotYetBuilt, FactoryKind::kNoOuter>();
  Outer outer;
  // The casts give both elements one type, which the braced list needs. The answer must be the
  // same with and without an outer.
  for (IUnknown* o : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(&outer)}) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->CreateInstance(o, uuidof<IUnknown>(), &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
  }
}

}  // namespace
