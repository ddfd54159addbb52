/*
 * Lists the module's classes as a table of tools followed by a table of internal classes, and
 * tries to create each class to fill the CREATE column. The class list is read once; the two
 * groups are vectors of pointers into it, so it must stay alive and unchanged until the last row
 * is printed. Column widths are measured over both groups before the first row goes out.
 */
#include "apps/gpzu/commands.h"
#include "apps/gpzu/internal_classes.h"
#include "apps/gpzu/module_loader.h"

#include "platform/com/text.h"

#include <algorithm>
#include <cstdio>

namespace gpzu {

namespace {

// Whether the host could make an object of the class, and if not, why.
std::string Creatable(const Module& m, const ModuleClass& c, bool* ok) {
  IUnknown* object = nullptr;
  HRESULT hr = m.CreateInstance(c.clsid, uuidof<IUnknown>(), reinterpret_cast<void**>(&object));
  *ok = SUCCEEDED(hr) && object;
  // A successful call hands over one reference. Only the outcome is wanted, so it is given back at
  // once.
  if (object) object->Release();
  return *ok ? "yes" : "no (" + DescribeHresult(hr) + ")";
}

}  // namespace

int CmdList(const Args& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "gpzu list: takes no arguments\n");
    return kExitUsage;
  }
  std::string error;
  auto module = Module::Load(&error);
  if (!module) {
    std::fprintf(stderr, "gpzu list: %s\n", error.c_str());
    return kExitToolFailed;
  }
  auto classes = module->Classes(&error);
  // Only an empty list ends the command. When some classes were read, the listing goes on with
  // those.
  if (classes.empty()) {
    std::fprintf(stderr, "gpzu list: %s\n",
                 error.empty() ? "the module registered no classes" : error.c_str());
    return kExitToolFailed;
  }

  // Tools first, then the classes the host reaches only through others.
  std::vector<const ModuleClass*> tools, internal;
  for (const auto& c : classes) {
    // A class gets into internal only when its name converts and FindInternalClass knows it, which
    // is why the lookup in the second table is dereferenced without a check. A name that does not
    // convert counts as a tool.
    auto name = quor::WideToUtf8(c.class_name);
    (name && FindInternalClass(*name) ? internal : tools).push_back(&c);
  }
  // The starting widths are the lengths of the headings: CLASS 5, TOOL 4, CATEGORY 8.
  size_t wClass = 5, wTool = 4, wCat = 8;
  for (const auto& c : classes) {
    wClass = std::max(wClass, c.class_name.size());
    wTool = std::max(wTool, c.tool_name.size());
    wCat = std::max(wCat, std::max<size_t>(c.category.size(), 1));
  }
  std::printf("%-*s  %-*s  %-*s  %s\n", int(wClass), "CLASS", int(wTool), "TOOL", int(wCat), "CATEGORY", "CREATE");
  size_t creatable = 0;
  for (const ModuleClass* c : tools) {
    bool ok = false;
    std::string create = Creatable(*module, *c, &ok);
    if (ok) ++creatable;
    std::printf("%-*s  %-*s  %-*s  %s\n", int(wClass), quor::ToUtf8Lossy(c->class_name).c_str(), int(wTool),
                quor::ToUtf8Lossy(c->tool_name).c_str(), int(wCat),
                c->category.empty() ? "-" : quor::ToUtf8Lossy(c->category).c_str(), create.c_str());
  }
  if (!internal.empty()) {
    std::printf("\nInternal classes (no tool of their own; the host reaches them through other objects):\n");
    std::printf("%-*s  %-6s  %s\n", int(wClass), "CLASS", "CREATE", "WHAT");
    for (const ModuleClass* c : internal) {
      bool ok = false;
      std::string create = Creatable(*module, *c, &ok);
      if (ok) ++creatable;
      const std::string name = quor::ToUtf8Lossy(c->class_name);
      std::printf("%-*s  %-6s  %s\n", int(wClass), name.c_str(), create.c_str(), FindInternalClass(name)->what);
    }
  }
  // The count spans both groups, and a class that cannot be created does not change the exit code.
  std::printf("%zu tools and %zu internal classes in %s, %zu can be created\n", tools.size(), internal.size(),
              module->real_path().c_str(), creatable);
  return kExitOk;
}

}  // namespace gpzu
