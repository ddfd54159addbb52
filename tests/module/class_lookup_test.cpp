// Class lookup: the index's sizing and probing, the scan of small tables,
// lazy initialisation from many threads, termination, and the module's own
// table of 194 classes.
#include "GPZUFunctions/runtime/class_lookup.h"
#include "GPZUFunctions/module/class_table.h"
#include "GPZUFunctions/runtime/clsid_hash.h"
#include "platform/com/ptr.h"
#include "tests/module/test_support.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

using gpzu_test::TestClsid;
using gpzu_test::TestTable;

namespace {

std::vector<TestTable::Row> Rows(std::initializer_list<uint32_t> data1) {
  std::vector<TestTable::Row> rows;
  for (uint32_t d : data1) rows.push_back({TestClsid(d)});
  return rows;
}

TEST(ClsidHash, BucketCountIsThePowerOfTwoAtOrAboveTwiceTheCountAndAtLeast16) {
  struct Case {
    uint32_t count;
    double load;
    uint32_t buckets;
  } cases[] = {
      {6, 2.0, 16},    // x = 12
      {8, 2.0, 16},    // x = 16 exactly
      {9, 2.0, 32},    // x = 18
      {194, 2.0, 512}, // the module's table: x = 388
      {256, 2.0, 512}, // x = 512 exactly
      {20, 0.5, 32},   // a load factor below 1 counts as 1: x = 20
      {3, 2.0, 16},    // never fewer than 16
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " load " << c.load);
    ClsidHash h(c.count, c.load);
    EXPECT_EQ(h.BucketCount(), c.buckets);
    EXPECT_GE(h.LoadFactor(), 1.0);
    for (uint32_t i = 0; i < h.BucketCount(); ++i) EXPECT_EQ(h.Bucket(i), nullptr);
  }
}

TEST(ClsidHash, CollidingEntriesProbeOnAndWrapFromTheLastBucketToTheFirst) {
  // 16 buckets: the low four bits of Data1 choose the start bucket.
  TestTable t(Rows({0x0000000E, 0x1000001E, 0x2000000F, 0x3000001F, 0x40000000, 0x50000010}));
  ClsidHash h(6, 2.0);
  ASSERT_EQ(h.BucketCount(), 16u);
  for (size_t i = 0; i < t.size(); ++i) ASSERT_TRUE(h.Insert(&t[i]));

  // 14 and 15 fill as asked; the next two starting at 14 and 15 wrap to 0
  // and 1; the two that start at 0 then find 2 and 3.
  EXPECT_EQ(h.Bucket(14), &t[0]);
  EXPECT_EQ(h.Bucket(15), &t[1]);
  EXPECT_EQ(h.Bucket(0), &t[2]);
  EXPECT_EQ(h.Bucket(1), &t[3]);
  EXPECT_EQ(h.Bucket(2), &t[4]);
  EXPECT_EQ(h.Bucket(3), &t[5]);
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(h.Find(*t[i].pclsid), &t[i]) << i;

  // Same Data1 as a stored entry, other bytes differ: all 16 bytes count.
  EXPECT_EQ(h.Find(TestClsid(0x0000000E, 0x43)), nullptr);
  // Starts at an occupied bucket, probes through the wrap, stops at bucket 4.
  EXPECT_EQ(h.Find(TestClsid(0x6000000F)), nullptr);
}

TEST(ClsidHash, NineLowBitsShareAStartBucketInTheModulesIndexSize) {
  TestTable t(Rows({0x00000123, 0xABCDE123}));
  ClsidHash h(194, 2.0);
  ASSERT_EQ(h.BucketCount(), 512u);
  h.Insert(&t[0]);
  h.Insert(&t[1]);
  EXPECT_EQ(h.Bucket(0x123), &t[0]);
  EXPECT_EQ(h.Bucket(0x124), &t[1]);
  EXPECT_EQ(h.Find(*t[1].pclsid), &t[1]);
}

struct Lookup {
  explicit Lookup(const TestTable& t) : table(t), lookup(t.get(), lock, terminated) {}
  const TestTable& table;
  BsCriticalSection lock;
  std::atomic<bool> terminated{false};
  ClassLookup lookup;

  // The factory the lookup hands out for the class, or null.
  IClassFactory* Find(REFCLSID clsid, HRESULT* hr = nullptr) {
    IClassFactory* f = nullptr;
    HRESULT r = lookup.GetClassObject(clsid, uuidof<IClassFactory>(), reinterpret_cast<void**>(&f));
    if (hr) *hr = r;
    if (f) f->Release();
    return f;
  }
};

TEST(ClassLookup, FiveRowsAreScannedAndSixBuildAnIndexOf16Buckets) {
  TestTable five(Rows({1, 2, 3, 4, 5}));
  Lookup a(five);
  EXPECT_EQ(a.Find(*five[4].pclsid), five[4].pFactory);
  EXPECT_FALSE(a.lookup.UsesHash());
  EXPECT_EQ(a.lookup.Index(), nullptr);

  TestTable six(Rows({1, 2, 3, 4, 5, 6}));
  Lookup b(six);
  EXPECT_EQ(b.Find(*six[5].pclsid), six[5].pFactory);
  EXPECT_TRUE(b.lookup.UsesHash());
  ASSERT_NE(b.lookup.Index(), nullptr);
  EXPECT_EQ(b.lookup.Index()->BucketCount(), 16u);
}

TEST(ClassLookup, CategoryOnlyRowsAndUnknownIdsAreNotFoundOnEitherPath) {
  for (size_t n : {3u, 8u}) {
    SCOPED_TRACE(testing::Message() << n << " rows");
    std::vector<TestTable::Row> rows;
    for (uint32_t i = 0; i < n; ++i) rows.push_back({TestClsid(0x100 + i)});
    rows[1].categoryOnly = true;
    rows[1].category = &CATID_GPZUTools;
    TestTable t(std::move(rows));
    Lookup l(t);
    HRESULT hr = S_OK;
    EXPECT_EQ(l.Find(*t[1].pclsid, &hr), nullptr);
    EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);

    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(l.lookup.GetClassObject(TestClsid(0xDEAD), uuidof<IClassFactory>(), &untouched),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));

    // A failure of the factory's own query passes through.
    void* p = nullptr;
    EXPECT_EQ(l.lookup.GetClassObject(*t[0].pclsid, uuidof<IClassID>(), &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(ClassLookup, TheTerminatingRowEndsTheWalk) {
  // Rows after a null class ID are never seen, by count or by lookup.
  std::vector<TestTable::Row> rows = Rows({1, 2, 3, 4, 5, 6, 7});
  TestTable t(std::move(rows));
  const_cast<ObjectMapEntry&>(t[3]).pclsid = nullptr;
  Lookup l(t);
  EXPECT_NE(l.Find(*t[2].pclsid), nullptr);
  EXPECT_EQ(l.Find(TestClsid(5)), nullptr);
  EXPECT_FALSE(l.lookup.UsesHash());  // three rows counted
}

TEST(ClassLookup, SixteenThreadsAtOnceBuildTheIndexOnce) {
  std::vector<TestTable::Row> rows;
  for (uint32_t i = 0; i < 40; ++i) rows.push_back({TestClsid(i * 0x10)});  // all share low bits
  TestTable t(std::move(rows));
  Lookup l(t);
  constexpr int kThreads = 16;
  std::latch start(kThreads);
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (size_t r = 0; r < t.size(); ++r)
        if (l.Find(*t[(r + i) % t.size()].pclsid) == t[(r + i) % t.size()].pFactory) ++found;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(found.load(), kThreads * 40);
  EXPECT_EQ(l.lookup.IndexBuilds(), 1u);
  // Every reference handed out was given back; the rows hold theirs.
  for (size_t r = 0; r < t.size(); ++r)
    EXPECT_EQ(static_cast<ClassFactoryBase*>(t[r].pFactory)->RefCount(), 1) << "row " << r;
}

TEST(ClassLookup, AfterTerminationNothingIsFoundAndUnloadIsRefused) {
  TestTable t(Rows({1, 2, 3, 4, 5, 6}));
  Lookup l(t);
  EXPECT_NE(l.Find(*t[0].pclsid), nullptr);
  l.terminated = true;
  HRESULT hr = S_OK;
  EXPECT_EQ(l.Find(*t[0].pclsid, &hr), nullptr);
  EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(l.lookup.CanUnloadNow(), S_FALSE);

  // Terminated before first use: initialisation does nothing.
  Lookup fresh(t);
  fresh.terminated = true;
  EXPECT_EQ(fresh.Find(*t[0].pclsid), nullptr);
  EXPECT_FALSE(fresh.lookup.Initialised());
}

// A factory that answers the unload-notification interface and counts calls.
class NotifyingFactory final : public ClassFactoryBase, public IFactoryUnloadNotify {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == uuidof<IFactoryUnloadNotify>()) {
      *ppv = static_cast<IFactoryUnloadNotify*>(this);
      ClassFactoryBase::AddRef();
      return S_OK;
    }
    return ClassFactoryBase::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ClassFactoryBase::AddRef(); }
  ULONG Release() override { return ClassFactoryBase::Release(); }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT NotifyUnloadQuery() override {
    ++calls;
    return S_OK;
  }
  int calls = 0;
};

TEST(ClassLookup, CanUnloadNowNotifiesFlaggedRowsAndAlwaysRefuses) {
  auto* flagged = new NotifyingFactory;
  auto* unflagged = new NotifyingFactory;
  flagged->AddRef();
  unflagged->AddRef();
  {
    std::vector<TestTable::Row> rows = Rows({1, 2});
    rows[0].factory = flagged;
    rows[0].unloadNotify = true;
    rows[1].factory = unflagged;
    TestTable t(std::move(rows));
    Lookup l(t);
    EXPECT_EQ(l.lookup.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(l.lookup.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(flagged->calls, 2);
    EXPECT_EQ(unflagged->calls, 0);
  }
  // The rows released their references; ours are the last.
  EXPECT_EQ(flagged->Release(), 0u);
  EXPECT_EQ(unflagged->Release(), 0u);
}

TEST(ModuleClassTable, HoldsThe194ClassesWithUniqueIdsNamesAndTheirCategories) {
  auto table = gpzu::module::ObjectMap();
  ASSERT_EQ(table.size(), 194u);
  EXPECT_EQ(table.data()[194].pclsid, nullptr);
  EXPECT_EQ(table.data()[194].pszClassName, nullptr);

  std::set<std::wstring> names;
  std::set<std::wstring> ids;
  int tools = 0, viewshed = 0, functions = 0, none = 0;
  for (const auto& e : table) {
    ASSERT_NE(e.pclsid, nullptr);
    ASSERT_NE(e.pFactory, nullptr);
    names.insert(e.pszClassName);
    ids.insert(quor::FormatGuidW(*e.pclsid));
    const CATID* c = e.pImplCategories[0];
    for (int i = 1; i < ObjectMapEntry::kMaxCategories; ++i) EXPECT_EQ(e.pImplCategories[i], nullptr);
    EXPECT_EQ(e.unloadNotify, 0);
    EXPECT_EQ(e.pErrorLookup, nullptr);
    EXPECT_EQ(e.threadingModel, 0);
    EXPECT_EQ(e.categoryOnly, 0);
    if (!c)
      ++none;
    else if (*c == CATID_GPZUTools)
      ++tools;
    else if (*c == CATID_GPZUViewshedTools)
      ++viewshed;
    else if (*c == CATID_GPZURasterFunctions)
      ++functions;
  }
  EXPECT_EQ(names.size(), 194u);
  EXPECT_EQ(ids.size(), 194u);
  EXPECT_EQ(tools, 160);
  EXPECT_EQ(viewshed, 2);
  EXPECT_EQ(functions, 2);
  EXPECT_EQ(none, 30);

  EXPECT_EQ(std::wstring(table[0].pszClassName), L"GPZUAnd");
  EXPECT_EQ(std::wstring(table[76].pszClassName), L"GPZUSlope");
  EXPECT_EQ(*table[76].pclsid, quor::MakeGuid("{B94550C9-4EF8-4B81-B180-9F70921E3EFD}"));
  EXPECT_EQ(std::wstring(table[193].pszClassName), L"PixelhostGPAdapter");
}

// A class not written yet answers CLASS_E_CLASSNOTAVAILABLE; a written one
// makes an object that names its own class ID.
TEST(ModuleClassTable, EveryClassIsFoundThroughA512BucketIndexAndMakesItsOwnObject) {
  auto table = gpzu::module::ObjectMap();
  for (const auto& e : table) {
    SCOPED_TRACE(quor::ToUtf8Lossy(e.pszClassName));
    quor::ComPtr<IClassFactory> f;
    ASSERT_EQ(gpzu::module::GetClassObject(*e.pclsid, uuidof<IClassFactory>(), f.put_void()), S_OK);
    EXPECT_EQ(f.get(), e.pFactory);
    quor::ComPtr<IUnknown> obj;
    HRESULT hr = f->CreateInstance(nullptr, uuidof<IUnknown>(), obj.put_void());
    if (hr == CLASS_E_CLASSNOTAVAILABLE) {
      EXPECT_FALSE(obj);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    auto id = obj.As<IClassID>();
    ASSERT_TRUE(id);
    CLSID got = GUID_NULL;
    EXPECT_EQ(id->GetCLSID(&got), S_OK);
    EXPECT_EQ(got, *e.pclsid);
  }
  const ClsidHash* index = gpzu::module::Lookup().Index();
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->BucketCount(), 512u);
  EXPECT_EQ(gpzu::module::CanUnloadNow(), S_FALSE);
  EXPECT_FALSE(gpzu::module::Terminated());
}

}  // namespace
