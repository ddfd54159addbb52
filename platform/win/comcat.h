#pragma once
// The component categories manager's registration interface. The manager
// itself (CLSID_StdComponentCategoriesMgr) is a host class of Basalt,
// created with BsCreateInstance (platform/basalt/catmgr.cpp).
//
// Registry layout it writes, all under HKEY_CLASSES_ROOT:
//   Component Categories\{CATID}          value "409" (the locale in hex): description
//   CLSID\{G}\Implemented Categories\{CATID}
//   CLSID\{G}\Required Categories\{CATID}
#include "platform/com/unknown.h"

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];
};

constexpr CLSID CLSID_StdComponentCategoriesMgr = quor::MakeGuid("{0002E005-0000-0000-C000-000000000046}");

struct ICatRegister : IUnknown {
  QUOR_IID("{0002E012-0000-0000-C000-000000000046}");
  virtual HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) = 0;
  virtual HRESULT UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) = 0;
  virtual HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
  virtual HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
  virtual HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;

 protected:
  ~ICatRegister() = default;
};
