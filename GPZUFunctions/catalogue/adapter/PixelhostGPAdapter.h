#pragma once
// PixelhostGPAdapter: hands two objects of its caller to the host's
// image-service processing service and turns the status it reports into a
// result code. No tool: no parameters, no Execute.
#include "GPZUFunctions/runtime/unknown.h"

struct IPixelhostGPAdapter : IUnknown {
  QUOR_IID("{A67DEC8A-9F59-4E31-9A15-40AC09E2B3FC}");
  // E_INVALIDARG for a null argument; the service's failure as it comes;
  // E_FAIL for a result of status 2; else S_OK.
  virtual HRESULT Adapt(IUnknown* first, IUnknown* second) = 0;  // 3

 protected:
  ~IPixelhostGPAdapter() = default;
};

class PixelhostGPAdapter final : public Unknown, public IPixelhostGPAdapter {
 public:
  static constexpr CLSID kClsid = quor::MakeGuid("{98B49641-9465-4DA1-98A0-7659F3492E5D}");

  explicit PixelhostGPAdapter(IUnknown* outer) : Unknown(outer) {}

  GPZU_DELEGATING_IUNKNOWN()

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
  const wchar_t* GetClassName() const override { return L"PixelhostGPAdapter"; }
  HRESULT GetCLSID(CLSID* clsid) override;

  HRESULT Adapt(IUnknown* first, IUnknown* second) override;
};
