/*
 * Wraps a tool's name, display name and category in a small IGPName object that keeps its own
 * copies of the texts.
 */
#include "platform/toolwright/name.h"

#include "platform/host/gp/object.h"

#include <string>

namespace {

class ToolName : public quor::host::Object<ToolName, IGPName> {
 public:
  // A null text becomes an empty one, because constructing a std::wstring from null is undefined.
  ToolName(const wchar_t* n, const wchar_t* d, const wchar_t* c)
      : name_(n ? n : L""), display_(d ? d : L""), category_(c ? c : L"") {}
  HRESULT get_Name(BSTR* b) override { return Out(b, name_); }
  HRESULT get_DisplayName(BSTR* b) override { return Out(b, display_); }
  HRESULT get_Category(BSTR* b) override { return Out(b, category_); }

 private:
  // The caller owns the returned string and frees it with SysFreeString.
  static HRESULT Out(BSTR* b, const std::wstring& s) {
    if (!b) return E_POINTER;
    *b = SysAllocString(s.c_str());
    return S_OK;
  }
  std::wstring name_, display_, category_;
};

}  // namespace

quor::ComPtr<IGPName> MakeToolName(const wchar_t* name, const wchar_t* displayName, const wchar_t* category) {
  return quor::ComPtr<IGPName>(static_cast<IGPName*>(ToolName::Make(name, displayName, category).get()));
}
