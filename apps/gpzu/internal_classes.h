#pragma once
// The module's classes that are no tool a user runs: raster functions and
// their argument objects, the workers of distributed zonal statistics, the
// image-service adapter and the local-function environment object. The
// host reaches them through other objects; `gpzu list` shows them apart
// from the tools and `gpzu run` refuses them. The conformance suite takes
// the same list for the classes it cannot run.
#include <string_view>

namespace gpzu {

struct InternalClass {
  const char* name;  // the class name, as the registry names it
  const char* what;  // what it is, for a user
};

inline constexpr InternalClass kInternalClasses[] = {
    {"LocalFunctionRasterEnv",
     "the local-function environment object, giving the host the analysis environment of a local function's "
     "inputs; the host asks it, no tool of the module does"},
    {"PixelhostGPAdapter",
     "the image-service adapter, handing two objects of its caller to the host's image-service processing "
     "service, which this platform does not offer"},
    {"WeightedOverlayFunction",
     "the weighted overlay raster function, computing blocks on request for a raster that names it (the "
     "WeightedOverlay tool computes its output itself)"},
    {"WeightedOverlayFunctionArguments",
     "the argument object a WeightedOverlayFunction is bound with (rasters, influences, fields, remaps, scale)"},
    {"WeightedSumFunction",
     "the weighted sum raster function, computing blocks on request (the WeightedSum tool computes its output "
     "itself)"},
    {"WeightedSumFunctionArguments",
     "the argument object a WeightedSumFunction is bound with (rasters, fields, weights)"},
    {"ZSWorker1",
     "the worker of one job of distributed zonal statistics, run by `gpzu worker` when ZonalStatistics splits a "
     "value raster of more than 25,000,000 cells"},
    {"ZSWorker2",
     "the worker that writes a zonal statistics raster from a saved partial result"},
};

// The entry of an internal class by its class name (compared without regard
// to case, as the host finds classes); null for a tool.
inline const InternalClass* FindInternalClass(std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& c : kInternalClasses) {
    std::string_view n = c.name;
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i) same = lower(n[i]) == lower(name[i]);
    if (same) return &c;
  }
  return nullptr;
}

}  // namespace gpzu
