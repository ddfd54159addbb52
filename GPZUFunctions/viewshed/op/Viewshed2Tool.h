#pragma once
// The geodesic viewshed tool: its twenty parameters and the checks that
// decide from their values. The run itself is not wired yet, so the class
// is not in the class table.
#include "GPZUFunctions/framework/GPZUFuncBase.h"


class GPZUViewshed2 final : public GPZUFuncBase {
 public:
  explicit GPZUViewshed2(IUnknown* outer);
  ~GPZUViewshed2() override;
  const wchar_t* GetClassName() const override { return L"GPZUViewshed2"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
  // Keeps the note of the output rasters' datastore check for the end of
  // the run.
  HRESULT ValidateExistence(int32_t index, IGPValue* value, IArray* inputs, IArray* values, IGPMessages* messages,
                            int32_t update, IGPEnvironmentManager* env) override;
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;
  HRESULT IsOutputInteger(void* extra, IArray* values, VARIANT_BOOL* integer) override;
  HRESULT SetOutDETableProps(int32_t index, IArray* values) override;

 private:
  void BuildDefaults();
  HRESULT CheckInputRasterSpatialReference(IGPValue* value, IGPMessages* messages);
  HRESULT CheckObserverField(IArray* values, const BString& name, IGPMessages* messages);
  void UpdateElevationFields(IArray* values, IGPValue* features);
  // The parameter's label as the dialog shows it.
  BString Label(IArray* values, int32_t index);
  HRESULT CheckParameterPair(IArray* values, int32_t first, int32_t second, bool nonNegative, IGPMessages* messages);
  bool KeywordIs(IArray* values, int32_t index, const wchar_t* keyword);
  void SetEnabled(IArray* values, int32_t index, bool enabled);

  quor::ComPtr<IGPFieldDomain> fieldDomainA_;
  quor::ComPtr<IGPFieldDomain> fieldDomainB_;
  quor::ComPtr<IGPFieldDomain> fieldDomainC_;
  BString outputNote_;
  BString aglNote_;
};
