/*
 * Holds the module handle, the resource handle and the object count as process-wide atomics behind
 * small accessors. Process attach publishes both handles before it registers strings and
 * resources, and detach reads them back to undo that work. Thread reasons fall through and change
 * nothing.
 */
#include "GPZUFunctions/runtime/module_state.h"

#include "platform/basalt/locale.h"
#include "platform/win/module.h"

#if GPZU_HAVE_RESOURCES
#include "GPZUFunctions/resources/string_table.h"
#endif

#include <atomic>

namespace gpzu::module {

namespace {

// Plain atomics, constant-initialised: readable from any exit routine.
constinit std::atomic<HINSTANCE> g_module{nullptr};
constinit std::atomic<HINSTANCE> g_resources{nullptr};
constinit std::atomic<int32_t> g_objects{0};

}  // namespace

HINSTANCE ModuleHandle() { return g_module.load(std::memory_order_acquire); }
HINSTANCE ResourceModuleHandle() { return g_resources.load(std::memory_order_acquire); }

void IncrementObjectCount() { g_objects.fetch_add(1); }
void DecrementObjectCount() { g_objects.fetch_sub(1); }
// A snapshot: another thread may change the count before the caller acts on it.
int32_t ObjectCount() { return g_objects.load(); }

BOOL DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    g_module.store(instance, std::memory_order_release);
    HINSTANCE localized = QUORLocale::LoadLocalizedRes(instance);
    // Falling back to the module's own handle leaves a non-null handle after attach, and detach
    // compares the two to tell the cases apart.
    g_resources.store(localized ? localized : instance, std::memory_order_release);
#if GPZU_HAVE_RESOURCES
    auto strings = gpzu::StringTable();
    auto binaries = gpzu::BinaryResources();
    quor::RegisterModuleStrings(instance, strings.data(), strings.size());
    quor::RegisterModuleResources(instance, binaries.data(), binaries.size());
#endif
  } else if (reason == DLL_PROCESS_DETACH) {
    HINSTANCE module = g_module.load();
#if GPZU_HAVE_RESOURCES
    if (module) {
      quor::UnregisterModuleStrings(module);
      quor::UnregisterModuleResources(module);
    }
#endif
    HINSTANCE resources = g_resources.load();
    // Equal handles mean the module serves its own resources, so there is no separate library to
    // free.
    if (resources && resources != module) FreeLibrary(resources);
  }
  return TRUE;
}

}  // namespace gpzu::module
