// gpzu: the command-line host. It loads libGPZUFunctions.so, reaches it only
// through its exported entry points, and runs its tools.
#include "apps/gpzu/commands.h"

#include "platform/com/text.h"
#include "platform/host/gp/nearest_names.h"

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Command {
  const char* name;
  const char* usage;
  int (*run)(const gpzu::Args&);
};

const Command kCommands[] = {
    {"list", "list                          the tools, then the internal classes, with whether each can be created",
     gpzu::CmdList},
    {"describe", "describe TOOL                 the tool's parameters (also: gpzu run TOOL --help)", gpzu::CmdDescribe},
    {"run", "run [-q] TOOL name=value ... [--env name=value ...] [--overwrite]", gpzu::CmdRun},
    {"demo", "demo                          runs tools on built-in generated terrain", gpzu::CmdDemo},
    {"settings", "settings                      the module's settings, their values and defaults", gpzu::CmdSettings},
    {"setting", "setting NAME [VALUE | --unset] shows, sets or clears one setting", gpzu::CmdSetting},
    {"register", "register                      registers the module's classes", gpzu::CmdRegister},
    {"unregister", "unregister                    removes the module's registration", gpzu::CmdUnregister},
    {"worker", "worker JOB_FILE RESULT_FILE   runs one job of the distributed job service", gpzu::CmdWorker},
};

std::wstring ChoiceList(const std::vector<std::wstring>& names) {
  std::wstring t;
  for (const auto& n : names) t += (t.empty() ? L"" : L", ") + n;
  return t;
}

void usage(FILE* to) {
  std::fprintf(to, "usage: gpzu COMMAND [ARGS]\n\n");
  for (const auto& c : kCommands) std::fprintf(to, "  gpzu %s\n", c.usage);
  std::fprintf(to, "  gpzu --version\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Raster reads allocate and free a buffer per tile on every worker: the
  // allocator keeps what is freed for the next tile instead of handing it
  // back to the system and taking page faults to get it again. A tile's
  // buffer is well under 4 MiB; what a phase frees past 8 MiB at an arena's
  // top goes back, else each phase's high-water mark stays resident under
  // the next. Four arenas for all workers: one per worker left each thread
  // holding what it freed where the next phase's threads could not reuse it
  // (a multi-observer viewshed's peak 30-40 MB higher).
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  mallopt(M_ARENA_MAX, 4);
  if (argc < 2) {
    usage(stderr);
    return gpzu::kExitUsage;
  }
  std::string_view cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    usage(stdout);
    return gpzu::kExitOk;
  }
  if (cmd == "--version" || cmd == "-V" || cmd == "version") {
    std::printf("gpzu %s\n", GPZU_VERSION);
    return gpzu::kExitOk;
  }
  std::vector<std::wstring> names;
  for (const auto& c : kCommands) {
    if (cmd == c.name) return c.run(gpzu::Args(argv + 2, argv + argc));
    names.push_back(quor::FromUtf8Lossy(c.name));
  }
  auto near = quor::host::NearestNames(quor::FromUtf8Lossy(cmd), names);
  std::fprintf(stderr, "gpzu: unknown command '%s' (%s%s); 'gpzu --help' lists the commands\n", argv[1],
               near.empty() ? "choices: " : "did you mean: ",
               quor::ToUtf8Lossy(near.empty() ? ChoiceList(names) : quor::host::ListOfNames(near)).c_str());
  return gpzu::kExitUsage;
}
