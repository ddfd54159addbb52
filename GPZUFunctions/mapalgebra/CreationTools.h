#pragma once
// The raster creation tools: a constant, normal or random raster on the
// output cell size and extent, through the host's raster-making operator.
#include "GPZUFunctions/framework/GPZUFuncBase.h"

class GPZUCreateConstantRaster final : public GPZUFuncBase {
 public:
  explicit GPZUCreateConstantRaster(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUCreateConstantRaster"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

class GPZUCreateNormalRaster final : public GPZUFuncBase {
 public:
  explicit GPZUCreateNormalRaster(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUCreateNormalRaster"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

class GPZUCreateRandomRaster final : public GPZUFuncBase {
 public:
  // The seed's range: the whole numbers a signed 32-bit seed holds, less
  // its lowest (the range is symmetric).
  static constexpr double kSeedLow = -2147483647.0;
  static constexpr double kSeedHigh = 2147483647.0;

  explicit GPZUCreateRandomRaster(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUCreateRandomRaster"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};
