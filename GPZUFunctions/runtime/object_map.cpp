/*
 * Tears down a table row, releasing its factory reference before clearing the pointers.
 */
#include "GPZUFunctions/runtime/object_map.h"

ObjectMapEntry::~ObjectMapEntry() {
  if (pFactory) pFactory->Release();
  pFactory = nullptr;
  pszClassName = nullptr;
  for (auto& c : pImplCategories) c = nullptr;
  pclsid = nullptr;
  pErrorLookup = nullptr;
}
