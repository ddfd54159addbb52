#pragma once
// Class lookup over a class table: the lazily built index (double-checked
// under the module lock), DllGetClassObject and DllCanUnloadNow. The module
// has one instance over its own table (class_table.h); tests build their
// own over small tables.
#include "GPZUFunctions/runtime/clsid_hash.h"
#include "GPZUFunctions/runtime/object_map.h"
#include "platform/basalt/lock.h"

#include <atomic>
#include <cstdint>
#include <vector>

class ClassLookup {
 public:
  // The table, the lock and the terminated flag must outlive every call;
  // the flag is set from outside when the module starts to unload.
  ClassLookup(const ObjectMapEntry* table, BsCriticalSection& lock, const std::atomic<bool>& terminated);
  ~ClassLookup();
  ClassLookup(const ClassLookup&) = delete;
  ClassLookup& operator=(const ClassLookup&) = delete;

  // Counts the rows, builds the index when there are more than five (else
  // lookups scan the table) and collects the rows flagged for unload
  // notification. Runs once; does nothing after termination.
  void InitModule();

  // CLASS_E_CLASSNOTAVAILABLE for a class ID that no class row carries and
  // after termination; else what the row's factory answers for riid. The out
  // pointer is not written when the class is not found.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  // Notifies the flagged rows' factories; always S_FALSE.
  HRESULT CanUnloadNow();

  // Exit routines.
  void FreeIndex();
  void FreeUnloadList();

  bool Initialised() const { return initialised_.load(std::memory_order_acquire) != 0; }
  bool UsesHash() const { return useHash_; }
  const ClsidHash* Index() const { return index_; }
  uint32_t IndexBuilds() const { return indexBuilds_; }

 private:
  const ObjectMapEntry* table_;
  BsCriticalSection& lock_;
  const std::atomic<bool>& terminated_;
  std::atomic<int32_t> initialised_{0};
  bool useHash_ = true;
  ClsidHash* index_ = nullptr;
  std::vector<const ObjectMapEntry*> unloadList_;
  uint32_t indexBuilds_ = 0;
};
