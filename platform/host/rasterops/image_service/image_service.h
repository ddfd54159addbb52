#pragma once
// The host's image-service processing service as the image-service adapter
// calls it: one method that takes the caller's two objects and answers a
// result whose status tells failure (2) from success. Image services are
// remote servers that this platform does not reach: the service answers
// every call E_NOTIMPL with "The image service is not available on this
// platform." as the last error.
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

#include <cstdint>

inline constexpr CLSID CLSID_ImageServiceHost = quor::MakeGuid("{5374EC4C-1AA2-4829-A811-DE624ECEC23F}");

// The result of one call; its status 2 marks a failure.
struct IImageServiceResult : IUnknown {
  QUOR_IID("{B3E0C5A2-6F1D-4C87-9A43-2D8E51F7C604}");
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT get_Status(int32_t* status) = 0;  // 12

 protected:
  ~IImageServiceResult() = default;
};

struct IImageServiceHost : IUnknown {
  QUOR_IID("{CDAD9319-2080-4C89-91C6-B679AE671975}");
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  // The caller's two objects, a flag word (0), the result.
  virtual HRESULT Process(IUnknown* first, IUnknown* second, int32_t flags, IUnknown** result) = 0;  // 6

 protected:
  ~IImageServiceHost() = default;
};
