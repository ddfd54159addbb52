/*
 * Expands the table's value column into the array that DefaultValueId indexes.
 */
#include "GPZUFunctions/framework/DefaultValues.h"

namespace GPZUFunc {

const Variant kDefaultValues[kDefaultValueCount] = {
#define GPZU_DEFAULT_VALUE(name, value) value,
    GPZU_DEFAULT_VALUES(GPZU_DEFAULT_VALUE)
#undef GPZU_DEFAULT_VALUE
};

}  // namespace GPZUFunc
