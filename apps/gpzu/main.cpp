// gpzu: the command-line host. It loads libGPZUFunctions.so, reaches it only
// through its exported entry points, and runs its tools.
#include "apps/gpzu/commands.h"

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string_view>

namespace {

struct Command {
  const char* name;
  const char* usage;
  int (*run)(const gpzu::Args&);
};

const Command kCommands[] = {
    {"list", "list                          tools and classes, with whether each can be created", gpzu::CmdList},
    {"describe", "describe TOOL                 the tool's parameters", gpzu::CmdDescribe},
    {"run", "run [-q] TOOL name=value ... [--env name=value ...] [--overwrite]", gpzu::CmdRun},
    {"demo", "demo                          runs tools on built-in generated terrain", gpzu::CmdDemo},
    {"register", "register                      registers the module's classes", gpzu::CmdRegister},
    {"unregister", "unregister                    removes the module's registration", gpzu::CmdUnregister},
    {"worker", "worker JOB_FILE RESULT_FILE   runs one job of the distributed job service", gpzu::CmdWorker},
};

void usage(FILE* to) {
  std::fprintf(to, "usage: gpzu COMMAND [ARGS]\n\n");
  for (const auto& c : kCommands) std::fprintf(to, "  gpzu %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
  // Raster reads allocate and free a buffer per tile on every worker: the
  // allocator keeps what is freed for the next tile instead of handing it
  // back to the system and taking page faults to get it again.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  if (argc < 2) {
    usage(stderr);
    return gpzu::kExitUsage;
  }
  std::string_view cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    usage(stdout);
    return gpzu::kExitOk;
  }
  for (const auto& c : kCommands)
    if (cmd == c.name) return c.run(gpzu::Args(argv + 2, argv + argc));
  std::fprintf(stderr, "gpzu: unknown command '%s' (choices: list, describe, run, demo, register, unregister, worker)\n",
               argv[1]);
  return gpzu::kExitUsage;
}
