// The shared library's entry points: the exports a host calls, and the
// process attach and detach that the loader's constructor and exit hooks
// stand in for. Only the functions below leave the library (exports.map).
#include "GPZUFunctions/module/class_table.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/win/module.h"

#define GPZU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Comes up after the module's own static state (class_table.cpp) and, being
// registered after it, goes down before it: the order of an entry point
// that runs between static initialisation and exit processing.
struct ProcessAttachment {
  HINSTANCE module;
  ProcessAttachment() : module(quor::ModuleFromAddress(reinterpret_cast<const void*>(&Anchor))) {
    gpzu::module::DllMain(module, DLL_PROCESS_ATTACH, nullptr);
  }
  ~ProcessAttachment() { gpzu::module::DllMain(module, DLL_PROCESS_DETACH, nullptr); }
  static void Anchor() {}
};

[[gnu::init_priority(1200)]] ProcessAttachment g_attachment;

}  // namespace

GPZU_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
  return gpzu::module::DllMain(instance, reason, reserved);
}

GPZU_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return gpzu::module::GetClassObject(rclsid, riid, ppv);
}

GPZU_EXPORT HRESULT DllCanUnloadNow() { return gpzu::module::CanUnloadNow(); }

// Registration is done by the two below; these only succeed.
GPZU_EXPORT HRESULT DllRegisterServer() { return S_OK; }
GPZU_EXPORT HRESULT DllUnregisterServer() { return S_OK; }

GPZU_EXPORT HRESULT quorDllRegisterServer() { return gpzu::module::RegisterServer(); }
GPZU_EXPORT HRESULT quorDllUnregisterServer() { return gpzu::module::UnregisterServer(); }
