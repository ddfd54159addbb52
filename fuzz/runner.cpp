// The tool runner's name=value arguments, one a line, bound to the
// parameters of a tool; nothing is validated or run.
#include "fuzz_text.h"
#include "GPZUFunctions/mapalgebra/ConditionalTools.h"
#include "GPZUFunctions/mapalgebra/ReclassTools.h"
#include "platform/host/gp/runner.h"

#include <cstdio>
#include <vector>

namespace {

template <typename T>
quor::ComPtr<IGPFunction> Make() {
  T* tool = new T(nullptr);
  quor::ComPtr<IGPFunction> fn;
  tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
  tool->InternalRelease();
  return fn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  for (const auto& tool : {Make<GPZUReclassify>(), Make<GPZUCon>()}) {
    quor::host::ToolRunner runner(tool.get(), sink, sink);
    auto params = runner.Parameters();
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(L'\n', start);
      if (end == std::wstring::npos) end = text.size();
      const std::wstring line = text.substr(start, end - start);
      start = end + 1;
      const size_t eq = line.find(L'=');
      if (eq == std::wstring::npos || eq == 0) continue;
      std::wstring error;
      if (!runner.SetValue(params.get(), line.substr(0, eq), line.substr(eq + 1), &error))
        gpzu::fuzz::Check(!error.empty(), "a refused argument without a reason", line);
    }
  }
  return 0;
}
