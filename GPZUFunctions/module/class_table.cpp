// The class table and the module-wide state over it, in the order it comes
// up and goes down. Static initializers run by priority, lowest first, and
// their exit routines run in the reverse order:
//
//   1100  the class table: one factory per class (InitObjectMap)
//   1101  the exit routine that sets the terminated flag
//   1102  the module lock
//   1103  the class lookup; its exit routine frees the unload-notification list
//   1104  the exit routine that frees the lookup index
//
// The shared library's entry (dll_entry.cpp) comes up after all of these and
// goes down before them.
#include "GPZUFunctions/module/class_table.h"

#include "GPZUFunctions/runtime/class_factory.h"
#include "GPZUFunctions/module/class_headers.h"
#include "GPZUFunctions/runtime/registration.h"

#include <array>
#include <atomic>
#include <new>

namespace gpzu::module {

namespace {

enum class Category { Tool, Viewshed, RasterFunction, None };

constexpr const CATID* CategoryId(Category c) {
  switch (c) {
    case Category::Tool: return &CATID_GPZUTools;
    case Category::Viewshed: return &CATID_GPZUViewshedTools;
    case Category::RasterFunction: return &CATID_GPZURasterFunctions;
    case Category::None: return nullptr;
  }
  return nullptr;
}

struct ClassRow {
  const wchar_t* name;
  CLSID clsid;
  Category category;
  IClassFactory* (*makeFactory)();
};

template <class T, FactoryKind Kind>
IClassFactory* MakeFactory() {
  return new ClassFactory<T, Kind>();
}

constexpr ClassRow kRows[] = {
#define GPZU_CLASS(Name, Clsid, Cat, Kind, Type) \
  {L"" #Name, quor::MakeGuid(Clsid), Category::Cat, &MakeFactory<Type, FactoryKind::k##Kind>},
#include "GPZUFunctions/module/class_table.def"
#undef GPZU_CLASS
};
static_assert(std::size(kRows) == kClassCount);

// The rows and the terminating row.
struct ObjectMapTable {
  ObjectMapEntry rows[kClassCount + 1];

  // InitObjectMap. An allocation failure here ends the process, as any
  // failing static initializer does.
  ObjectMapTable() {
    for (size_t i = 0; i < kClassCount; ++i) {
      const ClassRow& r = kRows[i];
      rows[i].pclsid = &r.clsid;
      rows[i].pszClassName = r.name;
      rows[i].pFactory = r.makeFactory();
      rows[i].pImplCategories[0] = CategoryId(r.category);
    }
  }
  // Rows are destroyed last to first, each releasing its factory.
};

// Runs a function from an exit routine.
struct AtExit {
  void (*run)();
  ~AtExit() { run(); }
};

constinit std::atomic<bool> g_terminated{false};

// Storage that is never destroyed, so a late call after exit processing
// still finds valid memory (and the terminated flag set).
template <class T>
class NoDestroy {
 public:
  template <class... A>
  explicit NoDestroy(A&&... a) {
    new (storage_) T(static_cast<A&&>(a)...);
  }
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

[[gnu::init_priority(1100)]] ObjectMapTable g_table;
[[gnu::init_priority(1101)]] AtExit g_setTerminated{[] { g_terminated.store(true); }};
[[gnu::init_priority(1102)]] BsCriticalSection g_moduleLock;

struct LookupHolder {
  NoDestroy<ClassLookup> lookup{g_table.rows, g_moduleLock, g_terminated};
  ~LookupHolder() { lookup.get().FreeUnloadList(); }
};
[[gnu::init_priority(1103)]] LookupHolder g_lookup;
[[gnu::init_priority(1104)]] AtExit g_freeIndex{[] { g_lookup.lookup.get().FreeIndex(); }};

}  // namespace

std::span<const ObjectMapEntry> ObjectMap() { return {g_table.rows, kClassCount}; }
ClassLookup& Lookup() { return g_lookup.lookup.get(); }
bool Terminated() { return g_terminated.load(); }

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) { return Lookup().GetClassObject(clsid, riid, ppv); }
HRESULT CanUnloadNow() { return Lookup().CanUnloadNow(); }
HRESULT RegisterServer() { return gpzu::module::RegisterServer(g_table.rows); }
HRESULT UnregisterServer() { return gpzu::module::UnregisterServer(g_table.rows); }

}  // namespace gpzu::module
