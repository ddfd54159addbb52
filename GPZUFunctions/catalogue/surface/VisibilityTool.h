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
  // The observer settings (9 to 17): a number within its range, or a
  // numeric field of the observers (or "Shape.Z") used by no other setting.
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;

 private:
  std::wstring SettingText(IArray* values, int32_t index);
  std::wstring Label(int32_t index) const;
};

namespace GPZUFunc {

// The visibility type code of an analysis type and the curvature flag: 2
// for "OBSERVERS" (any case), else 1; 2 more with curvature correction,
// whatever the analysis type says.
int32_t VisibilityTypeOf(std::wstring_view analysisType, bool curvature);

}  // namespace GPZUFunc
