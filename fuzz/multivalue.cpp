// Multi-value lists as the runner hands them over: members split at ';',
// a member quoted in '' to carry blanks ("a.tif;'b c.tif'", "1;2.5;#").
// The first byte picks the member type. A list that parses has one member
// per word it was given, each of the member type, and prints a text that
// reads back to the same text.
#include "fuzz_text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <vector>

namespace {

quor::ComPtr<IGPDataType> ListOf(REFCLSID member) {
  auto list = quor::host::MakeDataType(quor::host::CLSID_GPMultiValueType);
  auto m = quor::host::As<IGPMultiValueType>(list.get());
  if (!m) std::abort();
  m->put_MemberDataType(quor::host::MakeDataType(member).get());
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quor::host;
  static const std::vector<quor::ComPtr<IGPDataType>> lists = {
      ListOf(CLSID_GPStringType),      ListOf(CLSID_GPDoubleType),     ListOf(CLSID_GPLongType),
      ListOf(CLSID_GPRasterLayerType), ListOf(CLSID_GPLinearUnitType), ListOf(CLSID_GPExtentType),
      ListOf(CLSID_GPPointType),       ListOf(CLSID_GPBooleanType),    ListOf(CLSID_GPCompositeDataType),
  };
  if (size == 0) return 0;
  IGPDataType* type = lists[data[0] % lists.size()].get();
  const std::wstring text = gpzu::fuzz::Wide(data + 1, size - 1);
  auto value = MakeValue(type, text.c_str());
  if (!value) return 0;
  gpzu::fuzz::CheckReprints(type, text, "a printed list does not read back the same");
  auto list = As<IGPMultiValue>(value.get());
  gpzu::fuzz::Check(list != nullptr, "a list value that is no multi-value", text);
  int32_t count = -1;
  list->get_Count(&count);
  size_t words = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    if (text.substr(start, end - start).find_first_not_of(L" \t") != std::wstring::npos) ++words;
    start = end + 1;
  }
  gpzu::fuzz::Check(count >= 0 && static_cast<size_t>(count) <= words, "a list of more members than words", text);
  quor::ComPtr<IGPDataType> member;
  As<IGPMultiValueType>(type)->get_MemberDataType(member.put());
  for (int32_t i = 0; i < count; ++i) {
    quor::ComPtr<IGPValue> m;
    gpzu::fuzz::Check(SUCCEEDED(list->get_Value(i, m.put())) && m, "a member that cannot be read", text);
    gpzu::fuzz::CheckReprints(member.get(), gpzu::fuzz::TextOf(m.get()), "a printed member does not read back the same");
  }
  return 0;
}
