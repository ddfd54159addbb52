#include "apps/gpzu/commands.h"
#include "apps/gpzu/module_loader.h"

#include "platform/host/gp/runner.h"

#include <algorithm>
#include <cstdio>

namespace gpzu {

quor::ComPtr<IGPFunction> CreateTool(const char* command, const std::string& name,
                                     std::unique_ptr<Module>* module, int* exit_code);

int CmdRun(const Args& given) {
  // -q may come before the tool's name too.
  Args args = given;
  if (!args.empty() && args[0] == "-q") std::rotate(args.begin(), args.begin() + 1, args.end());
  if (args.empty() || args[0] == "-q") {
    std::fprintf(stderr, "usage: gpzu run [-q] TOOL name=value ... [--env name=value ...] [--overwrite]\n");
    return kExitUsage;
  }
  std::unique_ptr<Module> module;
  int code = kExitOk;
  auto tool = CreateTool("run", args[0], &module, &code);
  if (!tool) return code;
  int result = quor::host::ToolRunner(tool.get()).Run(Args(args.begin() + 1, args.end()));
  // The tool goes before the module that holds its code.
  tool = nullptr;
  return result;
}

}  // namespace gpzu
