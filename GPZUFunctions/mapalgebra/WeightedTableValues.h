#pragma once
// The weighted table values are the host's; these names stay for callers
// of the earlier ones.
#include "GPZUFunctions/mapalgebra/WeightedInputs.h"
#include "platform/host/gp/weighted_values.h"

inline void RegisterWeightedTableTypes() { quor::host::RegisterWeightedValueClasses(); }

using quor::host::CreateWeightedOverlayTable;
using quor::host::CreateWeightedSumTable;
