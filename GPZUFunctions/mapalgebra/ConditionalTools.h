#pragma once
// Con, SetNull and Pick: cell values chosen by a condition through the
// host's conditional operator. Con and SetNull test the conditional raster
// with the given where clause, else with their built-in one.
#include "GPZUFunctions/framework/GPZUFuncBase.h"

class GPZUCon final : public GPZUFuncBase {
 public:
  explicit GPZUCon(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUCon"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

class GPZUSetNull final : public GPZUFuncBase {
 public:
  explicit GPZUSetNull(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUSetNull"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

class GPZUPick final : public GPZUFuncBase {
 public:
  explicit GPZUPick(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUPick"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};
