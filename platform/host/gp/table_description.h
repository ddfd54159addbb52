#pragma once
// The description of an output table before a run: the raster-band element
// whose attribute table a tool will write, with the table's name and fields.
#include "platform/host/gp/host.h"

struct IFields;

struct IDETable : IUnknown {
  QUOR_IID("{D7FCBB04-8E59-4FFB-9EE5-EC670AA892E0}");
  virtual HRESULT put_Name(BSTR name) = 0;  // 4th method
  virtual HRESULT get_Name(BSTR* name) = 0;
  // A new element has an empty collection.
  virtual HRESULT get_Fields(IFields** fields) = 0;
  virtual HRESULT putref_Fields(IFields* fields) = 0;

 protected:
  ~IDETable() = default;
};

namespace quor::host {

inline constexpr CLSID CLSID_DERasterBand = MakeGuid("{37C63B33-C7D6-4311-91D5-9E98A2A0E39A}");

// An element's fields: a new empty collection the first time they are
// asked for, the same one afterwards.
HRESULT HandOutFields(ComPtr<IFields>& held, IFields** out);

}  // namespace quor::host
