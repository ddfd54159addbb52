#include "apps/gpzu/commands.h"
#include "apps/gpzu/module_loader.h"

#include "platform/win/registry.h"

#include <cstdio>

namespace gpzu {

int CmdDemo(const Args&) {
  std::string error;
  auto module = Module::Load(&error);
  if (!module) {
    std::fprintf(stderr, "gpzu demo: %s\n", error.c_str());
    return kExitToolFailed;
  }
  std::printf("loaded %s\n", module->real_path().c_str());
  HRESULT hr = module->RegisterServer();
  if (FAILED(hr)) {
    std::string why = quor::RegistryLastError();
    std::fprintf(stderr, "gpzu demo: registration failed (%s)%s%s\n", DescribeHresult(hr).c_str(),
                 why.empty() ? "" : ": ", why.c_str());
    return kExitToolFailed;
  }
  auto classes = module->Classes(&error);
  size_t creatable = 0;
  for (const auto& c : classes) {
    IUnknown* object = nullptr;
    if (SUCCEEDED(module->CreateInstance(c.clsid, uuidof<IUnknown>(), reinterpret_cast<void**>(&object))) && object) {
      ++creatable;
      object->Release();
    }
  }
  std::printf("registered in %s\n", quor::RegistryPath().c_str());
  std::printf("%zu classes, %zu can be created\n", classes.size(), creatable);
  return kExitOk;
}

}  // namespace gpzu
