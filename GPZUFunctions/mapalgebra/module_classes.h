#pragma once
// The classes of the map algebra, local, reclassification and overlay tools
// that the module's class table names.
#include "GPZUFunctions/mapalgebra/MapAlgebraTools.h"
#include "GPZUFunctions/mapalgebra/FuzzyTools.h"
#include "GPZUFunctions/mapalgebra/RasterCalculator.h"
#include "GPZUFunctions/mapalgebra/MathTools.h"
#include "GPZUFunctions/mapalgebra/ConditionalTools.h"
#include "GPZUFunctions/mapalgebra/LocalTools.h"
#include "GPZUFunctions/mapalgebra/CreationTools.h"
#include "GPZUFunctions/mapalgebra/LocalFunctionRasterEnv.h"
#include "GPZUFunctions/mapalgebra/ReclassTools.h"
#include "GPZUFunctions/mapalgebra/WeightedTools.h"
#include "GPZUFunctions/mapalgebra/WeightedFunctions.h"
