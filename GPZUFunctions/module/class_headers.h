#pragma once
// The declarations of the classes the class table names. Each subsystem
// that serves classes declares them in its own module_classes.h.
#if __has_include("GPZUFunctions/framework/module_classes.h")
#include "GPZUFunctions/framework/module_classes.h"
#endif
#if __has_include("GPZUFunctions/mapalgebra/module_classes.h")
#include "GPZUFunctions/mapalgebra/module_classes.h"
#endif
#if __has_include("GPZUFunctions/viewshed/module_classes.h")
#include "GPZUFunctions/viewshed/module_classes.h"
#endif
#if __has_include("GPZUFunctions/classification/module_classes.h")
#include "GPZUFunctions/classification/module_classes.h"
#endif
#if __has_include("GPZUFunctions/regions/module_classes.h")
#include "GPZUFunctions/regions/module_classes.h"
#endif
#if __has_include("GPZUFunctions/catalogue/module_classes.h")
#include "GPZUFunctions/catalogue/module_classes.h"
#endif
