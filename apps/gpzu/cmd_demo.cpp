#include "apps/gpzu/commands.h"
#include "apps/gpzu/module_loader.h"

#include "platform/host/gp/runner.h"
#include "platform/win/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace gpzu {

namespace {

// One step of the demo chain: a tool and its parameters; "@name" stands
// for the file name in the demo's folder.
struct DemoStep {
  const wchar_t* tool;
  const char* output;
  std::vector<std::string> words;
  const char* what;
};

// Terrain made from seeded random values on a 200 x 200 grid of 30 m
// cells, then arithmetic, a condition and a cell statistic over it.
const DemoStep kSteps[] = {
    {L"CreateRandomRaster", "noise.tif", {"seed_value=7", "cell_size=30", "extent=0 0 6000 6000"},
     "seeded random values in [0, 1)"},
    {L"Times", "relief.tif", {"in_raster_or_constant1=@noise.tif", "in_raster_or_constant2=400"},
     "relief: noise x 400"},
    {L"Plus", "terrain.tif", {"in_raster_or_constant1=@relief.tif", "in_raster_or_constant2=200"},
     "terrain: relief + 200 (200 to 600)"},
    {L"Con", "high.tif",
     {"in_conditional_raster=@terrain.tif", "where_clause=Value > 450", "in_true_raster_or_constant=1",
      "in_false_raster_or_constant=0"},
     "1 where the terrain lies above 450, else 0"},
    {L"CellStatistics", "highest.tif",
     {"in_rasters_or_constants=@terrain.tif;@relief.tif;350", "statistics_type=MAXIMUM"},
     "the highest of terrain, relief and 350"},
};

std::string Expand(const std::string& word, const std::string& dir) {
  std::string out;
  for (char c : word) out += c == '@' ? dir + "/" : std::string(1, c);
  return out;
}

std::string DemoFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/gpzu-demo-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

}  // namespace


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

  const std::string dir = DemoFolder();
  if (dir.empty()) {
    std::fprintf(stderr, "gpzu demo: cannot make a folder for the results\n");
    return kExitToolFailed;
  }
  std::printf("running a chain of map algebra tools on generated terrain in %s\n", dir.c_str());
  for (const DemoStep& step : kSteps) {
    auto found = module->FindClass(step.tool, &error);
    quor::ComPtr<IGPFunction> tool;
    if (found) module->CreateInstance(found->clsid, uuidof<IGPFunction>(), tool.put_void());
    std::string name(step.tool, step.tool + std::wcslen(step.tool));
    if (!tool) {
      std::fprintf(stderr, "gpzu demo: %s is not available\n", name.c_str());
      return kExitToolFailed;
    }
    Args words;
    for (const auto& w : step.words) words.push_back(Expand(w, dir));
    words.push_back("out_raster=" + dir + "/" + step.output);
    std::printf("%s -> %s/%s (%s)\n", name.c_str(), dir.c_str(), step.output, step.what);
    std::fflush(stdout);
    int result = quor::host::ToolRunner(tool.get()).Run(words);
    if (result != kExitOk) {
      std::fprintf(stderr, "gpzu demo: %s failed\n", name.c_str());
      return result;
    }
  }
  std::printf("results written to %s\n", dir.c_str());
  return kExitOk;
}

}  // namespace gpzu
