#pragma once
// The module's resources as the platform's resource loader takes them when
// the module is loaded: the string table (ids 3001-3536: parameter labels,
// categories, progress and error texts) and the typed binary resources.
#include <span>

#include "platform/win/resource_types.h"

namespace gpzu {

// Sorted by id, each id once. Built from strings.txt.
std::span<const quor::StringResource> StringTable();

// Sorted by type, then id: the GPU programs (type 412), when the build has
// the device compiler.
std::span<const quor::BinaryResource> BinaryResources();

}  // namespace gpzu
