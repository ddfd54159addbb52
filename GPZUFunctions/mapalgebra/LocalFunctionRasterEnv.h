#pragma once
// The raster analysis environment of a local function over a list of
// inputs, as the tool base's validation leaves it for those inputs and the
// host's settings.
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/framework/GPZUFuncBase.h"

struct ILocalFunctionRasterEnv : IUnknown {
  QUOR_IID("{433835C5-87A1-4F6A-872F-2E853B9C76CB}");
  // values: the input values (IGPValue items). The environment comes back
  // with a reference for the caller.
  virtual HRESULT GetAnalysisEnvironment(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages,
                                         IRasterAnalysisEnvironment** out) = 0;

 protected:
  ~ILocalFunctionRasterEnv() = default;
};

inline constexpr CLSID CLSID_LocalFunctionRasterEnv = gpzu::clsid::LocalFunctionRasterEnv;

class LocalFunctionRasterEnv final : public GPZUFuncBase, public ILocalFunctionRasterEnv {
 public:
  explicit LocalFunctionRasterEnv(IUnknown* outer);
  ~LocalFunctionRasterEnv() override;

  GPZU_DELEGATING_IUNKNOWN()

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
  const wchar_t* GetClassName() const override { return L"LocalFunctionRasterEnv"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  // Runs nothing.
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;

  HRESULT GetAnalysisEnvironment(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages,
                                 IRasterAnalysisEnvironment** out) override;
};
