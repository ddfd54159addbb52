#pragma once
// The observers of a run from the host's objects: the per-observer
// parameters against the observer feature class, the observers read from
// its features in the analysis raster's coordinate system, and the DEM
// cells the observers without an elevation are interpolated from.
#include "GPZUFunctions/viewshed/op/ObserverGroups.h"

#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"

#include <memory>

namespace GPZUViewshed {

// values: the nine host parameter values in ParameterSlot order (each may
// be null); the flags are the two 16-bit booleans (-1 true).
ObserverParameters ConvertViewshedParameterUnits(IFeatureClass* observers, IRaster* analysisRaster,
                                                 IUnknown* const values[kParameterSlots], int16_t innerRadiusIs3D,
                                                 int16_t outerRadiusIs3D);

// Every feature that meets the raster's extent (clipped to it when it
// crosses it), newest first. A failing cursor ends the collection.
std::unique_ptr<ObserverGroups> CollectObservers(IFeatureClass* observers, IRaster* analysisRaster,
                                                 ObserverParameters& parameters);

// Cells of the raster, valid only where the mask (when given) has a value.
DemCells MakeDemCells(IRaster* raster, IRaster* mask);

}  // namespace GPZUViewshed
