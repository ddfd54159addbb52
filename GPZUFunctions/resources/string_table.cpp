// StringTable() is generated from strings.txt (string_table_data.cpp in the
// build folder); the binary resources are listed here.
#include "GPZUFunctions/resources/string_table.h"

namespace gpzu {

std::span<const quor::BinaryResource> BinaryResources() { return {}; }

}  // namespace gpzu
