#pragma once
// The classes of the viewshed tools that the module's class table names.
#include "GPZUFunctions/viewshed/op/Viewshed2Tool.h"
