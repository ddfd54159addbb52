/*
 * Registers a host class that can be created and queried like any other, but whose own methods all
 * answer E_NOTIMPL, Process with an error text as well.
 */
#include "platform/host/rasterops/image_service/image_service.h"

#include "platform/basalt/create.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"

#include <new>

namespace {

class ImageServiceHostObj final : public quor::data::ComObject<IImageServiceHost> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Process(IUnknown*, IUnknown*, int32_t, IUnknown** result) override {
    if (result) *result = nullptr;
    return quor::data::Fail(E_NOTIMPL, "The image service is not available on this platform.");
  }
};

const quor::HostClassRegistrar kRegistered(CLSID_ImageServiceHost, [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* service = new (std::nothrow) ImageServiceHostObj();
  if (!service) return E_OUTOFMEMORY;
  // This reference is held across QueryInterface and given back by the Release below, so that on
  // success only the one QueryInterface added passes to the caller.
  service->AddRef();
  const HRESULT hr = service->QueryInterface(riid, ppv);
  service->Release();
  return hr;
});

}  // namespace
