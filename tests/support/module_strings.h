#pragma once
// Test programs that link the module's libraries statically attach the
// module once, as the loader would, so labels and messages come from its
// string table. Including this header is enough: the environment below is
// one per program.
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/win/module.h"

#include <gtest/gtest.h>

#include <mutex>

namespace gpzu::test {

inline void AttachModuleStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const int anchor = 0;
    gpzu::module::DllMain(quor::ModuleFromAddress(&anchor), DLL_PROCESS_ATTACH, nullptr);
  });
}

struct ModuleStringsEnvironment : ::testing::Environment {
  void SetUp() override { AttachModuleStrings(); }
};

inline ::testing::Environment* const kModuleStringsEnvironment =
    ::testing::AddGlobalTestEnvironment(new ModuleStringsEnvironment);

}  // namespace gpzu::test
