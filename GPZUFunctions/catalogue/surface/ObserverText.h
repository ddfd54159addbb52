#pragma once
// How the visibility tool tells an observer parameter's number from a field
// name: a number is digits with an optional sign and point, or that with an
// exponent of one or two digits ("1e+05", "1.5E-07", "2g+1").
#include <string_view>

namespace GPZUFunc {

// True when text ends in marker (a two-character exponent marker such as
// "e+") followed by one or two digits, the part before it a plain number.
bool HasExponentSuffix(std::string_view text, std::string_view marker);

// True for a number as above. "", "-", "." and any other text without a
// digit are not numbers: they would give the converter nothing to read.
bool IsNumberText(std::string_view text);

}  // namespace GPZUFunc
