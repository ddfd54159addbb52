#pragma once
// The visibility tool over the host's surface operator: how many observers,
// or which, see each cell, with the nine observer settings (a field of the
// observers, "Shape.Z" or one number) shaping each view.
#include "GPZUFunctions/catalogue/surface/SurfaceTool.h"

class GPZUVisibility final : public GPZUSurfaceTool {
 public:
  explicit GPZUVisibility(IUnknown* outer);

 protected:
  HRESULT Run() override;
  // The observer settings (9 to 17) take their checks here; the others
  // the tool base's.
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;

 private:
  // One observer setting: its choices are the observers' numeric fields
  // (and "Shape.Z"); empty, it takes the field of its conventional name;
  // a number must lie within its range, a field be one of the choices and
  // used by no other setting. One message, in the setting's place.
  HRESULT ValidateObserverFields(int32_t index, IArray* values, IGPMessages* messages);
  // True while the setting is disabled or the observers are not given.
  bool IsCheckSkipped(int32_t index, IArray* values);
  // After the visibility raster is connected: the layer that shows it (by
  // its file name) is handed to the host's display to be drawn again.
  void RefreshShownOutput(IDataElement* output);
  std::wstring SettingText(IArray* values, int32_t index);
  std::wstring Label(int32_t index) const;
};

namespace GPZUFunc {

// The visibility type code of an analysis type and the curvature flag: 2
// for "OBSERVERS" (any case), else 1; 2 more with curvature correction,
// whatever the analysis type says.
int32_t VisibilityTypeOf(std::wstring_view analysisType, bool curvature);

}  // namespace GPZUFunc
