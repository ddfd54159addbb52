// The fuzzy membership and the rescale transformation-function values from
// their text ("GAUSSIAN 10 0.5", "LINEAR 0 100 # 5 NODATA"): each line is
// given to both. A value that parses names a function of its list, holds
// finite given numbers, and prints a text that reads back to the same text.
#include "fuzz_text.h"
#include "platform/com/variant.h"
#include "platform/host/gp/fuzzy_values.h"
#include "platform/host/gp/object.h"

#include <cmath>

namespace {

void CheckMembership(IGPDataType* type, const std::wstring& line) {
  auto value = quor::host::MakeValue(type, line.c_str());
  // A refused text is a valid outcome; the properties below hold only for what parses.
  if (!value) return;
  gpzu::fuzz::CheckReprints(type, line, "a printed membership function does not read back the same");
  auto fn = quor::host::As<IGPFuzzyFunction>(value.get());
  gpzu::fuzz::Check(fn != nullptr, "a membership value that is no fuzzy function", line);
  int32_t code = 0;
  fn->get_FunctionType(&code);
  const bool empty = gpzu::fuzz::IsEmptyValue(value.get());
  // An empty value has to report code 0 and a set one a code from 1 to 7, so a set value that
  // reports 0 fails as well.
  gpzu::fuzz::Check(empty ? code == 0 : code >= 1 && code <= 7, "a membership function outside its list", line);
}

void CheckTransformation(IGPDataType* type, const std::wstring& line) {
  auto value = quor::host::MakeValue(type, line.c_str());
  if (!value) return;
  gpzu::fuzz::CheckReprints(type, line, "a printed transformation function does not read back the same");
  auto fn = quor::host::As<IGPTransformationFunction>(value.get());
  gpzu::fuzz::Check(fn != nullptr, "a transformation value that is no transformation function", line);
  const bool empty = gpzu::fuzz::IsEmptyValue(value.get());
  int32_t code = 0;
  double lower = 0, upper = 0, p[3] = {};
  VARIANT below, above;
  fn->GetFunction(&code, &lower, &below, &upper, &above, &p[0], &p[1], &p[2], nullptr);
  // A set flag means the part was not given and follows its default. The last flag, f4, is only
  // received and takes part in no check.
  VARIANT_BOOL followsLower = 0, followsBelow = 0, followsUpper = 0, followsAbove = 0, f1 = 0, f2 = 0, f3 = 0, f4 = 0;
  fn->GetFollowsDefault(&followsLower, &followsBelow, &followsUpper, &followsAbove, &f1, &f2, &f3, &f4);
  if (!empty) {
    gpzu::fuzz::Check(code >= 1 && code <= 13, "a transformation function outside its list", line);
    // A threshold that follows its default may hold any number, even NaN; one given in the text
    // has to be finite.
    gpzu::fuzz::Check((followsLower || std::isfinite(lower)) && (followsUpper || std::isfinite(upper)),
                      "a given threshold that is no number", line);
    // Reads as an implication: a replacement given below needs a given lower threshold, and one
    // given above a given upper one. followsLower set with followsBelow clear therefore fails.
    gpzu::fuzz::Check((followsBelow || !followsLower) && (followsAbove || !followsUpper),
                      "a replacement without its threshold", line);
    // f1 to f3 belong to p[0] to p[2] in order; only parameters that were given have to be finite.
    for (int i = 0; i < 3; ++i)
      gpzu::fuzz::Check((i == 0 ? f1 : i == 1 ? f2 : f3) || std::isfinite(p[i]), "a given parameter that is no number",
                        line);
  }
  // The caller owns what GetFunction put into the two variants; without clearing them, a string in
  // one would leak on each line.
  VariantClear(&below);
  VariantClear(&above);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The two data types are made on the first input and kept, as only the text changes between
  // runs.
  static const auto membership = quor::host::MakeFuzzyDataType(quor::host::CLSID_GPFuzzyFunctionType);
  static const auto transformation = quor::host::MakeFuzzyDataType(quor::host::CLSID_GPTransformationFunctionType);
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  gpzu::fuzz::ForEachLine(text, [&](const std::wstring& line) {
    // Both checks get the same line and parse it on their own, so a line refused by one type still
    // tests the other.
    CheckMembership(membership.get(), line);
    CheckTransformation(transformation.get(), line);
  });
  return 0;
}
