#pragma once
// Loads libGPZUFunctions.so the way a host loads an in-process server and
// reaches it only through its exported entry points.
#include "platform/com/ptr.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gpzu {

// One class the module serves, as the host learns of it from the registry.
struct ModuleClass {
  std::wstring class_name;  // e.g. L"GPZUSlope"
  std::wstring tool_name;   // e.g. L"Slope": the class name without the GPZU or GP prefix
  CLSID clsid{};
  std::wstring category;    // component category text, empty when none
};

class Module {
 public:
  // Finds the module beside the gpzu executable, or at $GPZU_MODULE.
  // On failure returns null and says why in *error (naming the path).
  static std::unique_ptr<Module> Load(std::string* error);
  ~Module();

  HRESULT GetClassObject(REFCLSID clsid, IClassFactory** factory) const;
  HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** out) const;
  HRESULT RegisterServer() const;
  HRESULT UnregisterServer() const;

  // Every class the registry names as served by this module file, ordered
  // by class name (the registry keeps no order). When it names none yet,
  // the module is registered first, as a host's installer would.
  std::vector<ModuleClass> Classes(std::string* error) const;
  // A class by tool name or class name, compared without regard to case.
  std::optional<ModuleClass> FindClass(const std::wstring& name, std::string* error) const;

  // The module file as it was found; real_path() resolved, as the module
  // registers itself.
  const std::string& path() const { return path_; }
  const std::string& real_path() const { return real_path_; }

 private:
  Module() = default;
  void* handle_ = nullptr;
  std::string path_;
  std::string real_path_;
  HRESULT (*get_class_object_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*register_)() = nullptr;
  HRESULT (*unregister_)() = nullptr;
  HRESULT (*can_unload_now_)() = nullptr;
};

// "0x80040201" and, for the codes the module answers, its name.
std::string DescribeHresult(HRESULT hr);

}  // namespace gpzu
