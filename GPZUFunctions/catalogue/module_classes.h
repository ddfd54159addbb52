#pragma once
// The catalogue classes that the module's class table names.
#include "GPZUFunctions/catalogue/density/DensityTools.h"
#include "GPZUFunctions/catalogue/generalization/GeneralizationTools.h"
#include "GPZUFunctions/catalogue/hydrology/HydrologyTools.h"
#include "GPZUFunctions/catalogue/neighborhood/NeighborhoodTools.h"
#include "GPZUFunctions/catalogue/zonal/ZonalTools.h"
#include "GPZUFunctions/catalogue/surface/ContourTools.h"
#include "GPZUFunctions/catalogue/surface/SurfaceTools.h"
#include "GPZUFunctions/catalogue/surface/ViewshedTools.h"
#include "GPZUFunctions/catalogue/distance/DistanceTools.h"
#include "GPZUFunctions/catalogue/interpolation/InterpolationTools.h"
#include "GPZUFunctions/catalogue/extraction/ExtractionTools.h"
#include "GPZUFunctions/catalogue/surface/VisibilityTool.h"
