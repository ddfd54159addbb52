/*
 * Passes two objects to the host's image-service processor and reduces its answer to an HRESULT;
 * callers reach Adapt through the interface that InternalQueryInterface hands out.
 */
#include "GPZUFunctions/catalogue/adapter/PixelhostGPAdapter.h"

#include "platform/com/ptr.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/image_service/image_service.h"

using quor::ComPtr;

namespace {
// The status of a failed run.
constexpr int32_t kStatusFailed = 2;
}  // namespace

HRESULT PixelhostGPAdapter::InternalQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Only the adapter's own interface is answered here, with a reference added for the caller;
  // other IDs go to the base.
  if (riid == uuidof<IPixelhostGPAdapter>()) {
    *ppv = static_cast<IPixelhostGPAdapter*>(this);
    AddRef();
    return S_OK;
  }
  return Unknown::InternalQueryInterface(riid, ppv);
}

HRESULT PixelhostGPAdapter::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = kClsid;
  return S_OK;
}

HRESULT PixelhostGPAdapter::Adapt(IUnknown* first, IUnknown* second) {
  if (!first || !second) return E_INVALIDARG;
  ComPtr<IImageServiceHost> service;
  HRESULT hr = quor::host::CreateByClass(CLSID_ImageServiceHost, &service);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> result;
  hr = service->Process(first, second, 0, result.put());
  if (FAILED(hr)) return hr;
  auto status = result.As<IImageServiceResult>();
  // The code starts at 0, so a result without IImageServiceResult counts as success; only status 2
  // becomes E_FAIL.
  int32_t code = 0;
  if (status) status->get_Status(&code);
  return code == kStatusFailed ? E_FAIL : S_OK;
}
