#pragma once
// The classes of region location that the module's class table names.
#include "GPZUFunctions/regions/LocateRegionsTool.h"
