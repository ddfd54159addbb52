#pragma once
// The catalogue classes that the module's class table names.
#include "GPZUFunctions/catalogue/density/DensityTools.h"
#include "GPZUFunctions/catalogue/generalization/GeneralizationTools.h"
#include "GPZUFunctions/catalogue/neighborhood/NeighborhoodTools.h"
