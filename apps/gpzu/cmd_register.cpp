/*
 * Registers or unregisters the module's classes; both commands share one routine that differs only
 * in the export it calls and the line it prints. The module is loaded first, and its HRESULT alone
 * decides the exit code.
 */
#include "apps/gpzu/commands.h"
#include "apps/gpzu/module_loader.h"

#include "platform/win/registry.h"

#include <cstdio>

namespace gpzu {

namespace {

// Runs one of the module's registration exports and says how it went.
int RunRegistration(const char* command, const Args& args, bool registering) {
  if (!args.empty()) {
    std::fprintf(stderr, "gpzu %s: takes no arguments\n", command);
    return kExitUsage;
  }
  std::string error;
  auto module = Module::Load(&error);
  if (!module) {
    std::fprintf(stderr, "gpzu %s: %s\n", command, error.c_str());
    return kExitToolFailed;
  }
  HRESULT hr = registering ? module->RegisterServer() : module->UnregisterServer();
  if (FAILED(hr)) {
    // The registry's own text follows the HRESULT when there is one; when it is empty, the colon
    // is dropped too.
    std::string why = quor::RegistryLastError();
    std::fprintf(stderr, "gpzu %s: failed (%s)%s%s\n", command, DescribeHresult(hr).c_str(), why.empty() ? "" : ": ",
                 why.c_str());
    return kExitToolFailed;
  }
  if (registering) {
    // The classes are read here just for the count in the message; the registration is already
    // done.
    auto classes = module->Classes(&error);
    std::printf("registered %zu classes of %s in %s\n", classes.size(), module->real_path().c_str(),
                quor::RegistryPath().c_str());
  } else {
    std::printf("unregistered the classes of %s from %s\n", module->real_path().c_str(),
                quor::RegistryPath().c_str());
  }
  return kExitOk;
}

}  // namespace

int CmdRegister(const Args& args) { return RunRegistration("register", args, true); }
int CmdUnregister(const Args& args) { return RunRegistration("unregister", args, false); }

}  // namespace gpzu
