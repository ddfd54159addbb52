#pragma once
// What both tool bases answer for the parts of the host's tool interface
// that a tool leaves to them: the tool's name, no dialog, help or renderer
// of their own, always available, and metadata named after the tool.
// Interface is IGPFunction or one that extends it.
#include "platform/basalt/string.h"
#include "platform/com/bstr.h"
#include "platform/host/gp/interfaces.h"

#include <string>

template <class Interface>
class GPFunctionDefaults : public Interface {
 public:
  HRESULT get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = toolName_.Copy();
    return S_OK;
  }
  HRESULT get_DialogCLSID(IUID** clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = nullptr;
    return S_FALSE;
  }
  HRESULT get_HelpFile(BSTR* file) override {
    if (!file) return E_POINTER;
    *file = nullptr;
    return S_OK;
  }
  HRESULT get_HelpContext(int32_t* context) override {
    if (!context) return E_POINTER;
    *context = 0;
    return S_OK;
  }
  HRESULT get_MetadataFile(BSTR* file) override {
    if (!file) return E_POINTER;
    *file = SysAllocString((std::wstring(toolName_.c_str()) + L".xml").c_str());
    return S_OK;
  }
  HRESULT IsAvailable(VARIANT_BOOL* available) override {
    if (!available) return E_POINTER;
    *available = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT GetRenderer(IGPParameter*, IUnknown** renderer) override {
    if (!renderer) return E_POINTER;
    *renderer = nullptr;
    return S_FALSE;
  }

 protected:
  GPFunctionDefaults() = default;
  explicit GPFunctionDefaults(const BString& toolName) : toolName_(toolName) {}
  ~GPFunctionDefaults() = default;

  BString toolName_;
};
