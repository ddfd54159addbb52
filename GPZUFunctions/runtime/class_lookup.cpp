/*
 * Finds the factory for a class id in the module's class table. The first request sets up either a
 * hash index or a plain scan, plus the list of rows that want unload notices; later requests read
 * these without the lock. Setup that runs out of memory leaves the flag unset, so the next call
 * tries again.
 */
#include "GPZUFunctions/runtime/class_lookup.h"

#include "platform/com/ptr.h"

#include <new>

namespace {
constexpr uint32_t kScanLimit = 5;  // tables this small are scanned
constexpr double kLoadFactor = 2.0;
}  // namespace

ClassLookup::ClassLookup(const ObjectMapEntry* table, BsCriticalSection& lock, const std::atomic<bool>& terminated)
    : table_(table), lock_(lock), terminated_(terminated) {}

ClassLookup::~ClassLookup() {
  FreeIndex();
  FreeUnloadList();
}

void ClassLookup::InitModule() {
  if (terminated_.load()) return;
  BsAutoLock hold(lock_);
  // Checked again under the lock, since another thread may have finished while this one waited.
  if (initialised_.load(std::memory_order_relaxed)) return;
  unloadList_.clear();  // a run cut short by a failed allocation starts over

  uint32_t rows = 0, flagged = 0;
  // A row with a null class id ends the table.
  for (const ObjectMapEntry* e = table_; e->pclsid; ++e) {
    ++rows;
    if (e->unloadNotify) ++flagged;
  }
  unloadList_.reserve(flagged);

  if (rows > kScanLimit) {
    // Five rows are scanned, six get an index. The new index is allocated before the old one is
    // deleted, so a failed allocation leaves index_ valid.
    auto* index = new ClsidHash(rows, kLoadFactor);
    delete index_;
    index_ = index;
    ++indexBuilds_;
  } else {
    useHash_ = false;
  }
  for (const ObjectMapEntry* e = table_; e->pclsid; ++e) {
    if (e->unloadNotify) unloadList_.push_back(e);
    // Category-only rows stay out of the index, just as the scan passes over them.
    if (useHash_ && !e->categoryOnly) index_->Insert(e);
  }
  // Release order: a thread that sees the flag without the lock also sees
  // the finished index and list.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  initialised_.store(1, std::memory_order_release);
}

HRESULT ClassLookup::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!initialised_.load(std::memory_order_acquire)) {
    try {
      InitModule();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  if (terminated_.load()) return CLASS_E_CLASSNOTAVAILABLE;
  if (!ppv) return E_POINTER;
  // InitModule returns without setting the flag if termination began first.
  if (!initialised_.load(std::memory_order_acquire)) return CLASS_E_CLASSNOTAVAILABLE;

  const ObjectMapEntry* row = nullptr;
  if (useHash_) {
    if (index_) row = index_->Find(clsid);
  } else {
    for (const ObjectMapEntry* e = table_; e->pclsid; ++e)
      if (!e->categoryOnly && *e->pclsid == clsid) {
        row = e;
        break;
      }
  }
  if (!row || !row->pFactory) return CLASS_E_CLASSNOTAVAILABLE;
  return row->pFactory->QueryInterface(riid, ppv);
}

HRESULT ClassLookup::CanUnloadNow() {
  if (terminated_.load()) return S_FALSE;
  if (!initialised_.load(std::memory_order_acquire)) {
    try {
      InitModule();
    } catch (const std::bad_alloc&) {
      return S_FALSE;
    }
  }
  // Factories that offer the notice interface are told of the query, but the answer is S_FALSE on
  // every path, so COM keeps the module loaded.
  for (const ObjectMapEntry* e : unloadList_) {
    if (!e->pFactory) continue;
    quor::ComPtr<IFactoryUnloadNotify> notify;
    if (SUCCEEDED(e->pFactory->QueryInterface(uuidof<IFactoryUnloadNotify>(), notify.put_void())) && notify)
      notify->NotifyUnloadQuery();
  }
  return S_FALSE;
}

void ClassLookup::FreeIndex() {
  delete index_;
  index_ = nullptr;
}

void ClassLookup::FreeUnloadList() {
  unloadList_.clear();
  unloadList_.shrink_to_fit();
}
