// The object base: interface answers, the two tear-offs, reference counts
// and the module object count.
#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/runtime/unknown.h"
#include "platform/com/bstr.h"
#include "platform/com/ptr.h"
#include "tests/module/test_classes.h"
#include "tests/module/test_support.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace gpzu_test;
using gpzu::module::ObjectCount;

namespace {

constexpr IID kOtherIid = quor::MakeGuid("{11111111-2222-3333-4444-555555555555}");

TEST(Unknown, AnswersItsInterfacesAndStoresNullForOthers) {
  const int32_t before = ObjectCount();
  auto* w = new Widget(nullptr);
  EXPECT_EQ(ObjectCount(), before + 1);
  EXPECT_EQ(w->ControllingUnknown(), w->NonDelegatingUnknown());

  struct Case {
    const char* what;
    IID iid;
    HRESULT hr;
  } cases[] = {
      {"IUnknown", uuidof<IUnknown>(), S_OK},
      {"own interface", uuidof<IWidget>(), S_OK},
      {"IClassID", uuidof<IClassID>(), S_OK},
      {"ISupportErrorInfo, no error source", uuidof<ISupportErrorInfo>(), E_NOINTERFACE},
      {"IClassFactory", uuidof<IClassFactory>(), E_NOINTERFACE},
      {"unknown", kOtherIid, E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(w->InternalQueryInterface(c.iid, &p), c.hr);
    if (c.hr == S_OK) {
      ASSERT_NE(p, nullptr);
      static_cast<IUnknown*>(p)->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(w->RefCount(), 1);
  }
  EXPECT_EQ(w->InternalQueryInterface(uuidof<IUnknown>(), nullptr), E_POINTER);

  // A query for IUnknown gives the non-delegating unknown, whichever face asks.
  IUnknown* viaBase = nullptr;
  IUnknown* viaInterface = nullptr;
  ASSERT_EQ(w->InternalQueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&viaBase)), S_OK);
  ASSERT_EQ(static_cast<IWidget*>(w)->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&viaInterface)),
            S_OK);
  EXPECT_EQ(viaBase, w->NonDelegatingUnknown());
  EXPECT_EQ(viaInterface, viaBase);
  viaBase->Release();
  viaInterface->Release();

  EXPECT_EQ(w->InternalRelease(), 0u);
  EXPECT_EQ(ObjectCount(), before);
}

TEST(Unknown, EveryClassIdQueryMakesANewTearOffThatHoldsTheObject) {
  const int32_t before = ObjectCount();
  auto* w = new Widget(nullptr);
  IClassID* a = nullptr;
  IClassID* b = nullptr;
  ASSERT_EQ(w->InternalQueryInterface(uuidof<IClassID>(), reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(w->InternalQueryInterface(uuidof<IClassID>(), reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(w->RefCount(), 3);

  CLSID id = GUID_NULL;
  EXPECT_EQ(a->GetCLSID(&id), S_OK);
  EXPECT_EQ(id, kWidgetClsid);

  // Through a tear-off, IUnknown is the object's, never the tear-off.
  IUnknown* unk = nullptr;
  ASSERT_EQ(a->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&unk)), S_OK);
  EXPECT_EQ(unk, w->NonDelegatingUnknown());
  unk->Release();
  IWidget* widget = nullptr;
  ASSERT_EQ(b->QueryInterface(uuidof<IWidget>(), reinterpret_cast<void**>(&widget)), S_OK);
  EXPECT_EQ(widget->Value(), 7);
  widget->Release();

  EXPECT_EQ(a->AddRef(), 2u);
  EXPECT_EQ(a->Release(), 1u);
  EXPECT_EQ(w->RefCount(), 3);  // the tear-off's own count moved, not the object's
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(w->RefCount(), 1);

  // The last reference may be a tear-off's: the object goes with it.
  IClassID* last = nullptr;
  ASSERT_EQ(w->InternalQueryInterface(uuidof<IClassID>(), reinterpret_cast<void**>(&last)), S_OK);
  const int destroyed = Widget::destroyed;
  w->InternalRelease();
  EXPECT_EQ(Widget::destroyed, destroyed);
  last->Release();
  EXPECT_EQ(Widget::destroyed, destroyed + 1);
  EXPECT_EQ(ObjectCount(), before);
}

TEST(Unknown, TheBaseClassIdLeavesTheCallersValueAlone) {
  auto* o = new PlainObject(nullptr);
  EXPECT_EQ(std::wstring(o->GetClassName()), L"Unknown");
  quor::ComPtr<IClassID> tear;
  ASSERT_EQ(o->InternalQueryInterface(uuidof<IClassID>(), tear.put_void()), S_OK);
  o->InternalRelease();  // the tear-off keeps it alive
  CLSID id = kWidgetClsid;
  EXPECT_EQ(tear->GetCLSID(&id), S_OK);
  EXPECT_EQ(id, kWidgetClsid);
}

TEST(Unknown, ErrorInfoIsOfferedOnlyByAnObjectWithAnErrorSource) {
  const int32_t before = ObjectCount();
  auto* o = new ErrorSourceObject(nullptr);
  ISupportErrorInfo* info = nullptr;
  ASSERT_EQ(o->InternalQueryInterface(uuidof<ISupportErrorInfo>(), reinterpret_cast<void**>(&info)), S_OK);
  for (const IID& iid : {uuidof<IUnknown>(), kOtherIid, GUID_NULL}) EXPECT_EQ(info->InterfaceSupportsErrorInfo(iid), S_OK);
  ISupportErrorInfo* second = nullptr;
  ASSERT_EQ(info->QueryInterface(uuidof<ISupportErrorInfo>(), reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_NE(second, info);
  EXPECT_EQ(o->RefCount(), 3);
  second->Release();
  info->Release();
  EXPECT_EQ(o->InternalRelease(), 0u);
  EXPECT_EQ(ObjectCount(), before);
}

TEST(Unknown, ProgIdComesFromTheRegistryForTheObjectsClassId) {
  ScopedRegistry registry;
  auto* w = new Widget(nullptr);
  auto* plain = new PlainObject(nullptr);
  auto* broken = new NoClassIdObject(nullptr);
  quor::ComPtr<IClassID> widget, base, noId;
  ASSERT_EQ(w->InternalQueryInterface(uuidof<IClassID>(), widget.put_void()), S_OK);
  ASSERT_EQ(plain->InternalQueryInterface(uuidof<IClassID>(), base.put_void()), S_OK);
  ASSERT_EQ(broken->InternalQueryInterface(uuidof<IClassID>(), noId.put_void()), S_OK);
  w->InternalRelease();
  plain->InternalRelease();
  broken->InternalRelease();

  BSTR text = nullptr;
  EXPECT_EQ(widget->GetProgID(nullptr), E_POINTER);
  EXPECT_EQ(widget->GetProgID(&text), REGDB_E_CLASSNOTREG);  // nothing registered yet
  EXPECT_EQ(noId->GetProgID(&text), E_FAIL);
  EXPECT_EQ(base->GetProgID(&text), REGDB_E_CLASSNOTREG);

  PutDefault(L"CLSID\\" + quor::FormatGuidW(kWidgetClsid) + L"\\ProgID", L"quorVirelan.Widget.1");
  ASSERT_EQ(widget->GetProgID(&text), S_OK);
  EXPECT_EQ(std::wstring(text), L"quorVirelan.Widget.1");
  SysFreeString(text);
}

TEST(Unknown, TheReleaseThatReachesZeroRunsFinalReleaseOnceThenDestroys) {
  const int32_t before = ObjectCount();
  const int finals = Widget::finalReleases, destroyed = Widget::destroyed;
  auto* w = new Widget(nullptr);
  constexpr int kThreads = 8, kEach = 2000;
  for (int i = 0; i < kThreads * kEach; ++i) w->InternalAddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([w] {
      for (int i = 0; i < kEach; ++i) static_cast<IWidget*>(w)->Release();
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(w->RefCount(), 1);
  EXPECT_EQ(Widget::finalReleases, finals);
  EXPECT_EQ(w->InternalRelease(), 0u);
  EXPECT_EQ(Widget::finalReleases, finals + 1);
  EXPECT_EQ(Widget::destroyed, destroyed + 1);
  EXPECT_EQ(ObjectCount(), before);
}

}  // namespace
