#pragma once
// The groundwater tools over the host's groundwater operator: Darcy flow
// (the volume balance residual, and the flow's direction and magnitude on
// request), Darcy velocity, particle tracking through a velocity field and
// the porous puff of a mass released on a particle's track.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

// Darcy flow and Darcy velocity read the same four aquifer rasters.
class GPZUDarcyTool : public GPZUCatalogueTool {
 public:
  GPZUDarcyTool(const GPZUFunc::CatalogueRow& row, IUnknown* outer);

 protected:
  // The four aquifer rasters (head, porosity, thickness, transmissivity).
  HRESULT ReadAquifer(quor::ComPtr<IGeoDataset> (&rasters)[4]);
  // Item by item of the operator's result to the outputs given, in order.
  HRESULT ConnectItems(IUnknown* result, std::initializer_list<IDataElement*> outputs);
};

class GPZUDarcyFlow final : public GPZUDarcyTool {
 public:
  explicit GPZUDarcyFlow(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUDarcyVelocity final : public GPZUDarcyTool {
 public:
  explicit GPZUDarcyVelocity(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUParticleTrack final : public GPZUCatalogueTool {
 public:
  explicit GPZUParticleTrack(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUPorousPuff final : public GPZUCatalogueTool {
 public:
  explicit GPZUPorousPuff(IUnknown* outer);

 protected:
  HRESULT Run() override;
};
