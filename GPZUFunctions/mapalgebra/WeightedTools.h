#pragma once
// Weighted overlay and weighted sum: tools over the tool base that read a
// table value, prepare its rasters and reduce them block by block, one task
// per worker of the module's pool, into a new raster dataset.
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/mapalgebra/WeightedInputs.h"

inline constexpr CLSID CLSID_GPWeightedOverlay = gpzu::clsid::GPWeightedOverlay;
inline constexpr CLSID CLSID_GPWeightedSum = gpzu::clsid::GPWeightedSum;

class GPWeightedOverlay final : public GPZUFuncBase {
 public:
  explicit GPWeightedOverlay(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPWeightedOverlay"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;

  // S_OK with the table; an empty value is refused (E_INVALIDARG, reported).
  HRESULT GetWeightedOverlayTable(IArray* values, IGPWeightedOverlayTable** table);
  HRESULT ValidateWeightedOverlayTable(int32_t index, IGPValue* value, IGPMessages* messages);
};

class GPWeightedSum final : public GPZUFuncBase {
 public:
  explicit GPWeightedSum(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPWeightedSum"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;

  // Checks the table and writes the defaults of empty fields and weights
  // back into it.
  HRESULT ValidateWeightedSumTable(int32_t index, IArray* values, IGPMessages* messages);
  // The field an empty field cell takes: "Value" as the raster's table
  // spells it, else its first field when accepted, else "VALUE".
  static std::wstring DefaultField(IGPValue* raster);
  // The coded-value domain of the fields a row of this raster may name
  // (each field name as code and as name); an empty field text becomes
  // the default field. S_FALSE (an empty domain) when the raster does not
  // open.
  static HRESULT BuildFieldDomain(IGPValue* raster, std::wstring* fieldText, IGPDomain** domain);
  // A numeric field (types 0 to 3) other than "RASTER".
  static bool IsWeightedSumField(IField* field);
};

// The NoData value of a weighted sum output: the lowest finite float.
Variant WeightedSumNoData();
