#include "apps/gpzu/commands.h"
#include "apps/gpzu/internal_classes.h"
#include "apps/gpzu/module_loader.h"

#include "platform/com/text.h"
#include "platform/host/gp/nearest_names.h"
#include "platform/host/gp/runner.h"

#include <cstdio>

namespace gpzu {

// Loads the module and creates the named tool as the host would; prints a
// one-line error naming the tool and the choices when there is none.
quor::ComPtr<IGPFunction> CreateTool(const char* command, const std::string& name,
                                     std::unique_ptr<Module>* module, int* exit_code) {
  std::string error;
  *module = Module::Load(&error);
  if (!*module) {
    std::fprintf(stderr, "gpzu %s: %s\n", command, error.c_str());
    *exit_code = kExitToolFailed;
    return nullptr;
  }
  auto wide = quor::Utf8ToWide(name);
  auto found = wide ? (*module)->FindClass(*wide, &error) : std::nullopt;
  if (!found) {
    std::vector<std::wstring> names;
    error.clear();
    for (const auto& c : (*module)->Classes(&error))
      if (!c.tool_name.empty() && !FindInternalClass(quor::ToUtf8Lossy(c.class_name))) names.push_back(c.tool_name);
    if (names.empty() && !error.empty()) {
      // No class could be read at all: say why, as `gpzu list` does.
      std::fprintf(stderr, "gpzu %s: %s\n", command, error.c_str());
      *exit_code = kExitToolFailed;
      return nullptr;
    }
    // The few names it may have meant; the whole list is `gpzu list`'s.
    auto near = quor::host::NearestNames(wide ? *wide : std::wstring(), names);
    const std::string hint = near.empty() ? "'gpzu list' shows the tools"
                                          : "did you mean: " + quor::ToUtf8Lossy(quor::host::ListOfNames(near));
    std::fprintf(stderr, "gpzu %s: unknown tool '%s' (%s)\n", command, name.c_str(), hint.c_str());
    *exit_code = kExitUsage;
    return nullptr;
  }
  if (const InternalClass* internal = FindInternalClass(quor::ToUtf8Lossy(found->class_name))) {
    std::fprintf(stderr, "gpzu %s: '%s' is no tool but an internal class of the module: %s ('gpzu list' shows the tools)\n",
                 command, name.c_str(), internal->what);
    *exit_code = kExitUsage;
    return nullptr;
  }
  quor::ComPtr<IGPFunction> tool;
  HRESULT hr = (*module)->CreateInstance(found->clsid, uuidof<IGPFunction>(), tool.put_void());
  if (FAILED(hr) || !tool) {
    std::fprintf(stderr, "gpzu %s: the tool '%s' cannot be created (%s)\n", command, name.c_str(),
                 DescribeHresult(hr).c_str());
    *exit_code = kExitToolFailed;
    return nullptr;
  }
  return tool;
}

int CmdDescribe(const Args& args) {
  const bool help = args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
  if (args.size() != 1 || help) {
    std::fprintf(help ? stdout : stderr, "usage: gpzu describe TOOL\n");
    return help ? kExitOk : kExitUsage;
  }
  std::unique_ptr<Module> module;
  int code = kExitOk;
  auto tool = CreateTool("describe", args[0], &module, &code);
  if (!tool) return code;
  return quor::host::ToolRunner(tool.get()).Describe();
}

}  // namespace gpzu
