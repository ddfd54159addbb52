#pragma once
// The host's property set: named values, the names compared without regard
// to case. The cost tools hand their source characteristics to the distance
// operator in one.
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

inline constexpr CLSID CLSID_PropertySet = quor::MakeGuid("{588E5A11-D09B-11D1-AA7C-00C04FA33A15}");

struct IPropertySet : IUnknown {
  QUOR_IID("{F0BA6ABC-8E9F-11D0-B4AB-0000F8037368}");
  virtual HRESULT get_Count(LONG* count) = 0;                   // 3
  // S_FALSE with an empty value when the name is not there.
  virtual HRESULT GetProperty(BSTR name, VARIANT* value) = 0;   // 4
  virtual HRESULT GetName(LONG index, BSTR* name) = 0;          // 5
  virtual HRESULT RemoveProperty(BSTR name) = 0;                // 6
  // Stores a copy of the value, replacing one of the same name.
  virtual HRESULT SetProperty(BSTR name, VARIANT value) = 0;    // 7

 protected:
  ~IPropertySet() = default;
};

namespace quor::raster {
bool RegisterPropertySet();
}  // namespace quor::raster
