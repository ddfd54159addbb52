#pragma once
// A row of a class table. A table is an array of rows ended by a row whose
// fields are all null; lookup walks stop at the first null class-ID pointer,
// registration at the first null class-name pointer.
#include "platform/com/unknown.h"

#include <cstdint>

// Component categories the module's classes implement.
inline constexpr CATID CATID_GPZUTools = quor::MakeGuid("{7479DC37-304A-4078-A72F-D5C89B85822A}");
inline constexpr CATID CATID_GPZUViewshedTools = quor::MakeGuid("{29F0DF2A-0BFD-49BE-90CF-5E74F3AAE8D5}");
inline constexpr CATID CATID_GPZURasterFunctions = quor::MakeGuid("{01D1412F-EB0F-4CFB-B9E5-F248BE838131}");
// Every class is also entered here at registration.
inline constexpr CATID CATID_Programmable = quor::MakeGuid("{40FC6ED5-2438-11CF-A3DB-080036F12502}");

// What DllCanUnloadNow asks of a factory whose row is flagged for it.
struct IFactoryUnloadNotify : IUnknown {
  QUOR_IID("{932AB930-A190-11D1-8467-0000F875B9C6}");
  virtual HRESULT NotifyUnloadQuery() = 0;

 protected:
  ~IFactoryUnloadNotify() = default;
};

struct ObjectMapEntry {
  static constexpr int kMaxCategories = 5;

  const CLSID* pclsid = nullptr;
  const wchar_t* pszClassName = nullptr;  // forms the ProgIDs; a category's description on a category-only row
  IClassFactory* pFactory = nullptr;      // one reference held by the row
  const CATID* pImplCategories[kMaxCategories] = {};
  int32_t unloadNotify = 0;               // non-zero: DllCanUnloadNow notifies the factory
  const CLSID* pErrorLookup = nullptr;    // non-null: registration writes the extended-error key
  int32_t threadingModel = 0;             // 0 "Apartment", 1 "Free", 2 "Both"
  int32_t categoryOnly = 0;               // non-zero: the row registers its first CATID alone

  ObjectMapEntry() = default;
  ObjectMapEntry(const ObjectMapEntry&) = delete;
  ObjectMapEntry& operator=(const ObjectMapEntry&) = delete;
  // Releases the row's factory and clears the row.
  ~ObjectMapEntry();
};
