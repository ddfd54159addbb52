#include "GPZUFunctions/viewshed/op/Viewshed2Outputs.h"

#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/framework/OutputPaths.h"
#include "GPZUFunctions/framework/ThreadPool.h"
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/viewshed/op/CollectObservers.h"
#include "GPZUFunctions/viewshed/op/RegionTable.h"
#include "GPZUFunctions/viewshed/op/RunEnvironment.h"
#include "GPZUFunctions/viewshed/op/RunFailures.h"
#include "GPZUFunctions/viewshed/op/SubdivideObservers.h"
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/linear_unit.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/random_generator.h"
#include "platform/host/gp/services.h"
#include "platform/host/gp/table_description.h"
#include "platform/toolwright/constants.h"
#include "platform/toolwright/function_base.h"

#include <cstdio>
#include <filesystem>
#include <random>


using quor::ComPtr;
using quor::host::As;

namespace GPZUViewshed {

// Where an output is made: at its own path, or under a temporary name in
// the default folder when it is saved into another coordinate system
// afterwards.
HRESULT OutputPath(IDataElement* element, bool inPlace, const wchar_t* prefix, std::string* path) {
  if (inPlace) {
    // A hidden name beside the final one, renamed into place at the end:
    // a killed run leaves no output under the final name, and what a
    // killed run left under such a name is cleared now.
    const std::filesystem::path final = GPZUFunc::Utf8PathOf(element);
    if (final.empty()) return quor::data::Fail(E_INVALIDARG, "The output has no path");
    const std::string folder = final.parent_path().empty() ? std::string(".") : final.parent_path().string();
    const std::string prefix = "." + final.stem().string() + ".tmp-";
    quor::data::RemoveOrphanedTemporaries(folder, prefix, false);
    std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    *path = (final.parent_path() / (quor::data::OwnedTempPrefix(prefix) + suffix + final.extension().string())).string();
    quor::data::NoteTemporaryOf(final.string(), *path);
    return S_OK;
  }
  BString folder, temp;
  HRESULT hr = GEOUTIL_GetDefaultFileSystemWorkspacePath(folder.put());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = GEOUTIL_CreateTempName(folder, BString(prefix), temp.put(), 13))) return hr;
  auto utf8 = quor::WideToUtf8(temp.view());
  if (!utf8) return E_INVALIDARG;
  *path = *utf8;
  return S_OK;
}

// A dataset on the run's grid at the path.
HRESULT CreateOutput(const std::string& path, IRasterAnalysisEnvironment* env, LONG bands, rstPixelType type,
                     double noData, ComPtr<IRasterDataset>* out) {
  const std::filesystem::path p(path);
  ComPtr<IWorkspace> ws;
  HRESULT hr = quor::data::OpenFolderWorkspace(p.parent_path().empty() ? "." : p.parent_path().string(), ws.put());
  if (FAILED(hr)) return hr;
  auto name = quor::Utf8ToWide(p.filename().string());
  if (!name) return E_INVALIDARG;
  return GEOUTIL_CreateRasterDataset(ws.get(), BString(name->c_str()), bands, type, Variant(noData), 0, 0, env,
                                     out->put(), false, false);
}

// Moves an output made under its temporary name to its final one, side
// files with it, under the host's rule for putting outputs in place.
HRESULT CommitOutput(const std::string& temp, const std::string& final) {
  // A raster whose close failed (a full disk) is gone: say why.
  if (HRESULT hr = quor::data::ClosedWhole(temp); FAILED(hr)) return hr;
  // Whole now: its pyramids go in before it is put in place.
  if (HRESULT hr = quor::data::BuildOutputPyramids(temp, final); FAILED(hr)) return hr;
  quor::data::PendingOutput pending;
  if (HRESULT hr = pending.Adopt(temp, final, quor::host::RunOverwrite() > 0); FAILED(hr)) return hr;
  return pending.Commit();
}

// The raster of a dataset made for the run, on the run's grid.
HRESULT RasterOnGrid(IRasterDataset* dataset, IRasterAnalysisEnvironment* env, ComPtr<IRaster>* raster) {
  HRESULT hr = E_NOINTERFACE;
  if (auto full = As<IRasterDataset3>(dataset)) hr = full->get_Raster(raster->put());
  if (FAILED(hr)) hr = dataset->CreateDefaultRaster(raster->put());
  if (FAILED(hr)) return hr;
  return GEOUTIL_MatchRasterPropsToSettings(raster->get(), env, false);
}

}  // namespace GPZUViewshed
