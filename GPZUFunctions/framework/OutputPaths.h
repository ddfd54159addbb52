#pragma once
// Where an output named by a relative path goes: the workspace setting,
// else the current folder.
#include "platform/host/gp/interfaces.h"

namespace GPZUFunc {

// Rewrites a relative catalog path of the element as the full path it names
// (in the workspace setting, else the current folder), so that the dataset
// made there is recognised as the output when it is connected. An absolute
// or empty path is left as it is.
void QualifyOutputPath(IDataElement* element, IGPEnvironmentManager* settings);

}  // namespace GPZUFunc
