// Keyword lists and linear units: the module's keyword parsers on any list
// and word; a linear unit that parses prints a text that parses the same.
#include "fuzz_text.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "platform/com/bstr.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/linear_unit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  // The first line is a list, the second a keyword.
  const size_t nl = text.find(L'\n');
  const std::wstring list = text.substr(0, nl);
  const std::wstring word = nl == std::wstring::npos ? std::wstring() : text.substr(nl + 1);
  int32_t codes[64];
  for (int32_t i = 0; i < 64; ++i) codes[i] = i + 1;
  String rest(list.c_str()), w;
  int32_t words = 0;
  while (words < 64 && PopKeyword(rest, w)) ++words;
  if (words < 64) {
    int32_t code = 0;
    GPZUFunc::ParseKeywordCode(word.c_str(), list.c_str(), codes, &code);
    gpzu::fuzz::Check(code >= 1 && code <= 64, "a code outside the list", text);
  }
  VARIANT_BOOL b;
  IsWithinKeyword(word.c_str(), &b);
  IsHalfKeyword(word.c_str(), &b);

  static const auto unit = quor::host::MakeDataType(quor::host::CLSID_LinearUnitType);
  gpzu::fuzz::CheckReprints(unit.get(), text, "a printed linear unit does not read back the same");
  return 0;
}
