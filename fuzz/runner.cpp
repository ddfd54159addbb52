// The tool runner's name=value arguments, one a line, bound to the
// parameters of a tool of the module's class table, picked by the first
// byte; a name that is a number stands for the parameter at that place.
// Nothing is validated or run. A refused argument has a reason; a taken
// one leaves the parameter a value of its data type whose printed text
// reads back the same.
#include "fuzz_text.h"
#include "GPZUFunctions/module/class_table.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/runner.h"
#include "platform/win/module.h"

#include <cstdio>
#include <cwctype>
#include <vector>

namespace {

void Anchor() {}

// One object of every class of the table that is a tool.
std::vector<quor::ComPtr<IGPFunction>> Tools() {
  gpzu::module::DllMain(quor::ModuleFromAddress(reinterpret_cast<const void*>(&Anchor)), DLL_PROCESS_ATTACH, nullptr);
  std::vector<quor::ComPtr<IGPFunction>> tools;
  for (const auto& e : gpzu::module::ObjectMap()) {
    if (!e.pFactory) continue;
    quor::ComPtr<IGPFunction> tool;
    if (SUCCEEDED(e.pFactory->CreateInstance(nullptr, uuidof<IGPFunction>(), tool.put_void())) && tool)
      tools.push_back(tool);
  }
  if (tools.empty()) std::abort();
  return tools;
}

std::vector<std::wstring> Names(IArray* params) {
  std::vector<std::wstring> names;
  int32_t n = 0;
  params->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    quor::ComPtr<IUnknown> unk;
    params->get_Element(i, unk.put());
    auto p = quor::host::As<IGPParameter>(unk.get());
    BSTR b = nullptr;
    if (p) p->get_Name(&b);
    names.emplace_back(b ? b : L"");
    SysFreeString(b);
  }
  return names;
}

IGPParameter* Named(IArray* params, const std::vector<std::wstring>& names, const std::wstring& name,
                    quor::ComPtr<IGPParameter>* out) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = std::towlower(names[i][k]) == std::towlower(name[k]);
    if (!same) continue;
    quor::ComPtr<IUnknown> unk;
    params->get_Element(static_cast<int32_t>(i), unk.put());
    *out = quor::host::As<IGPParameter>(unk.get());
    return out->get();
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  static const std::vector<quor::ComPtr<IGPFunction>> tools = Tools();
  if (size == 0) return 0;
  IGPFunction* tool = tools[data[0] % tools.size()].get();
  const std::wstring text = gpzu::fuzz::Wide(data + 1, size - 1);
  quor::host::ToolRunner runner(tool, sink, sink);
  auto params = runner.Parameters();
  if (!params) return 0;
  const std::vector<std::wstring> names = Names(params.get());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find(L'=');
    if (eq == std::wstring::npos || eq == 0) continue;
    std::wstring name = line.substr(0, eq);
    if (!names.empty() && name.find_first_not_of(L"0123456789") == std::wstring::npos && name.size() < 6)
      name = names[std::stoul(name) % names.size()];
    const std::wstring value = line.substr(eq + 1);
    std::wstring error;
    if (!runner.SetValue(params.get(), name, value, &error)) {
      gpzu::fuzz::Check(!error.empty(), "a refused argument without a reason", line);
      continue;
    }
    quor::ComPtr<IGPParameter> param;
    if (!Named(params.get(), names, name, &param)) continue;
    quor::ComPtr<IGPDataType> type;
    quor::ComPtr<IGPValue> set;
    param->get_DataType(type.put());
    param->get_Value(set.put());
    gpzu::fuzz::Check(set != nullptr, "a taken argument that leaves no value", line);
    // Kept as text where the type does not read it; else it reprints.
    if (type) gpzu::fuzz::CheckReprints(type.get(), gpzu::fuzz::TextOf(set.get()), "a taken argument does not reprint");
  }
  return 0;
}
