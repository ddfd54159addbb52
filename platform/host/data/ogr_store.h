#pragma once
// Internal: what the workspaces ask of the feature layer code.
#include "platform/host/data/feature.h"

#include <string>

namespace quor::data {

// In a folder workspace (folder empty: the memory workspace). name may carry
// its extension (".shp", ".dbf"); without one a feature class is "<name>.shp"
// and a table "<name>.dbf".
HRESULT OpenLayerInFolder(const std::string& folder, const std::string& name, bool featureClass, REFIID riid,
                          void** out);
HRESULT CreateLayerInFolder(const std::string& folder, const std::string& name, IFields* fields, bool featureClass,
                            const std::string& shapeField, REFIID riid, void** out);

// The factory objects of the three workspace kinds.
HRESULT CreateFolderWorkspaceFactory(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateGeoPackageWorkspaceFactory(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMemoryWorkspaceFactory(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateClassIdentity(REFCLSID clsid, IClassIdentity** out);

// Checks a table, feature class or field name before OGR sees it.
HRESULT CheckObjectName(const std::string& name, const char* what);

}  // namespace quor::data
