#pragma once
// The domain of an output raster: the path must name a raster format the
// host writes.
#include "platform/com/unknown.h"
#include "platform/host/gp/interfaces.h"

inline constexpr CLSID CLSID_GPRasterOutputDomain = quor::MakeGuid("{BFFBE9EB-497B-4A2D-A174-86F04AEAD774}");

// -1: the output's format (by its extension, GeoTIFF without one) must be
// one the host can create; 0: any path is admitted.
struct IGPRasterOutputFormat : IUnknown {
  QUOR_IID("{5E78CE61-0B9F-43E8-84E3-C3F0C9DCE34F}");
  virtual HRESULT put_CheckFormat(VARIANT_BOOL check) = 0;
  virtual HRESULT get_CheckFormat(VARIANT_BOOL* check) = 0;

 protected:
  ~IGPRasterOutputFormat() = default;
};

// The number of bands the output will hold (1 by default); every format
// the host writes holds one band, so the check is the format's alone.
struct IGPRasterOutputBands : IUnknown {
  QUOR_IID("{D16B27A6-7B7D-446F-873B-B92D4040F499}");
  virtual HRESULT put_BandCount(int32_t count) = 0;
  virtual HRESULT get_BandCount(int32_t* count) = 0;

 protected:
  ~IGPRasterOutputBands() = default;
};
