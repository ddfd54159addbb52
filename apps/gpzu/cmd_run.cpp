#include "apps/gpzu/commands.h"
#include "apps/gpzu/module_loader.h"

#include "platform/host/gp/runner.h"
#include "platform/win/debug.h"

#include <algorithm>
#include <cstdio>

namespace gpzu {

quor::ComPtr<IGPFunction> CreateTool(const char* command, const std::string& name,
                                     std::unique_ptr<Module>* module, int* exit_code);

int CmdRun(const Args& given) {
  // -q may come before the tool's name too.
  Args args = given;
  if (!args.empty() && args[0] == "-q") std::rotate(args.begin(), args.begin() + 1, args.end());
  const bool help = !args.empty() && (args[0] == "--help" || args[0] == "-h");
  if (args.empty() || args[0] == "-q" || help) {
    std::fprintf(help ? stdout : stderr,
                 "usage: gpzu run [-q] TOOL name=value ... [--env name=value ...] [--overwrite]\n"
                 "       gpzu run TOOL --help     the tool's parameters\n");
    return help ? kExitOk : kExitUsage;
  }
  OutputDebugMark("run: start");
  std::unique_ptr<Module> module;
  int code = kExitOk;
  auto tool = CreateTool("run", args[0], &module, &code);
  if (!tool) return code;
  OutputDebugMark("run: tool made");
  // As other command-line tools do: --help anywhere describes instead of running.
  if (std::any_of(args.begin() + 1, args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
    int described = quor::host::ToolRunner(tool.get()).Describe();
    tool = nullptr;
    return described;
  }
  int result = quor::host::ToolRunner(tool.get()).Run(Args(args.begin() + 1, args.end()));
  // The tool goes before the module that holds its code.
  tool = nullptr;
  OutputDebugMark("run: end");
  return result;
}

}  // namespace gpzu
