#pragma once
// The class ID of every class of the module, taken from the class table,
// so a class answers exactly the ID it is registered and found under.
#include "platform/com/guid.h"

namespace gpzu::clsid {

#define GPZU_CLASS(name, guid, category, kind, type) inline constexpr CLSID name = quor::MakeGuid(guid);
#include "GPZUFunctions/module/class_table.def"
#undef GPZU_CLASS

}  // namespace gpzu::clsid
