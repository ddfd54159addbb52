/*
 * Carries a run's settings from the tool to the prepared environment and mask, and writes a result
 * in a chosen coordinate system. ApplyRunSettings has to come before DeriveRunEnvironment, because
 * the extent it stores has no spatial reference until the latter supplies one.
 * DeriveRunEnvironment makes the DEM's reference the working one and returns the requested
 * reference separately, in the form SaveInCoordinateSystem takes. PrepareRunMask works on the
 * derived environment, whose mask may be an object already opened or just a path.
 */
#include "GPZUFunctions/viewshed/op/RunEnvironment.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/toolwright/function_base.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

using quor::ComPtr;
using quor::host::As;

namespace GPZUViewshed {

namespace {

HRESULT Utf8Of(const String& text, std::string* out) {
  auto utf8 = quor::WideToUtf8(text.str());
  if (!utf8) return quor::data::Fail(E_INVALIDARG, "A setting is not valid text");
  *out = *utf8;
  return S_OK;
}

// The dataset a raster path names: a raster dataset, else a feature class
// (for the mask).
HRESULT OpenDataset(const std::string& path, bool featuresToo, ComPtr<IUnknown>* out) {
  ComPtr<IRasterDataset> raster;
  HRESULT hr = quor::data::OpenRasterDataset(path, false, raster.put());
  if (SUCCEEDED(hr)) {
    *out = As<IUnknown>(raster.get());
    return S_OK;
  }
  if (!featuresToo) return hr;
  ComPtr<IFeatureClass> fc;
  // When neither kind opens, the raster's error is returned, not the feature class's.
  if (FAILED(quor::data::OpenFeatureClass(path, fc.put()))) return hr;
  *out = As<IUnknown>(fc.get());
  return S_OK;
}

// The creation result is not passed on; a failure shows as a null pointer, which both callers turn
// into E_NOINTERFACE.
ComPtr<IRasterPreparer2> MakePreparer() {
  // Reached by class ID only: without this call a linker dropping unused
  // libraries would drop the preparer's registration too.
  quor::raster::RegisterRasterOpClasses();
  ComPtr<IRasterPreparer2> preparer;
  BsCreateInstance(CLSID_RasterPreparer, nullptr, 0x17, uuidof<IRasterPreparer2>(), preparer.put_void());
  return preparer;
}

}  // namespace

// Settings that are absent or empty leave the matching value of env as it was, and null settings
// change nothing. A failure part way keeps what was already applied, for example the extent when
// the snap raster cannot be opened.
HRESULT ApplyRunSettings(IGPEnvironmentManager* settings, IRasterAnalysisEnvironment* env) {
  if (!env) return E_POINTER;
  if (!settings) return S_OK;
  WKSEnvelope aoi;
  if (GPFunctionBase::GetAOI(settings, nullptr, &aoi)) {
    // In no reference yet: the run gives it the requested one.
    ComPtr<IEnvelope> box;
    HRESULT hr = quor::data::CreateEnvelope(quor::data::Box{aoi.XMin, aoi.YMin, aoi.XMax, aoi.YMax, false}, nullptr,
                                            box.put());
    if (FAILED(hr)) return hr;
    Variant extent(static_cast<IUnknown*>(box.get()));
    Variant none;
    if (FAILED(hr = env->SetExtent(quorRasterEnvValue, &extent, &none))) return hr;
  }
  std::string path;
  HRESULT hr = Utf8Of(GPFunctionBase::GetOutputSnapRaster(settings), &path);
  if (FAILED(hr)) return hr;
  if (!path.empty()) {
    ComPtr<IUnknown> snap;
    if (FAILED(hr = OpenDataset(path, false, &snap)) || FAILED(hr = env->putref_SnapRaster(snap.get()))) return hr;
  }
  std::string definition;
  if (FAILED(hr = Utf8Of(GPFunctionBase::GetOutputSpatialRef(settings), &definition))) return hr;
  if (!definition.empty()) {
    ComPtr<ISpatialReference> sr;
    if (FAILED(hr = quor::data::CreateSpatialReference(definition, sr.put()))) return hr;
    if (FAILED(hr = env->putref_OutSpatialReference(sr.get()))) return hr;
  }
  return S_OK;
}

// Besides building the run environment this changes toolEnv: its output reference becomes the
// DEM's, and its extent and grid raster may be filled in. A second call on the same toolEnv would
// therefore report the DEM's reference as the requested one.
HRESULT DeriveRunEnvironment(IRasterAnalysisEnvironment* toolEnv, IGeoDataset* dem, ISpatialReference** requested,
                             IRasterAnalysisEnvironment** run) {
  if (!toolEnv || !dem || !requested || !run) return E_POINTER;
  *requested = nullptr;
  *run = nullptr;
  // Read before putref_OutSpatialReference below replaces it; null when no output reference was
  // set.
  ComPtr<ISpatialReference> wanted;
  toolEnv->get_OutSpatialReference(wanted.put());

  LONG kind = quorRasterEnvMinOf;
  ComPtr<IEnvelope> extent;
  toolEnv->GetExtent(&kind, extent.put());
  // Only an extent given as explicit coordinates is completed, and only if it has no reference
  // yet; one that has its own keeps it.
  if (extent && kind == quorRasterEnvValue && wanted) {
    ComPtr<ISpatialReference> own;
    extent->get_SpatialReference(own.put());
    if (!own) {
      extent->putref_SpatialReference(wanted.get());
      Variant value(static_cast<IUnknown*>(extent.get()));
      Variant missing;
      // A VT_ERROR variant is the COM automation way to pass an optional argument as left out.
      missing.vt = VT_ERROR;
      missing.scode = static_cast<SCODE>(0x80020004);
      toolEnv->SetExtent(quorRasterEnvValue, &value, &missing);
    }
  }
  ComPtr<ISpatialReference> demReference;
  dem->get_SpatialReference(demReference.put());
  toolEnv->putref_OutSpatialReference(demReference.get());
  if (auto priv = As<IRasterAnalysisPrivate>(toolEnv)) {
    ComPtr<IUnknown> grid;
    priv->get_GridRaster(grid.put());
    // A grid raster that is already set wins; the DEM is only the fallback.
    if (!grid) priv->putref_GridRaster(dem);
  }

  auto preparer = MakePreparer();
  if (!preparer) return quor::data::Fail(E_NOINTERFACE, "The raster preparer is not available");
  auto inputs = quor::host::MakeArray();
  inputs->Add(dem);
  ComPtr<IArray> prepared;
  HRESULT hr = preparer->PrepareInputs(toolEnv, inputs.get(), prepared.put(), run, VARIANT_TRUE, nullptr, 0,
                                       VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE);
  if (FAILED(hr)) return hr;
  // The requested reference is handed over only past this point, so after a failure *requested
  // stays null and the local pointer releases its reference.
  if (!*run) return E_FAIL;
  *requested = wanted.Detach();
  return S_OK;
}

// S_OK with a null *mask means that no mask is set, so callers have to test the pointer as well as
// the result.
HRESULT PrepareRunMask(IRasterAnalysisEnvironment* run, IRaster** mask) {
  if (!run || !mask) return E_POINTER;
  *mask = nullptr;
  ComPtr<IUnknown> source;
  run->get_Mask(source.put());
  if (!source) {
    // The setting as given: a path not opened yet.
    ComPtr<IUnknown> value;
    if (auto priv = As<IRasterAnalysisPrivate>(run)) priv->get_MaskValue(value.put());
    if (!value) return S_OK;
    BString text;
    // A data element gives its catalog path; other values are taken by their text.
    if (auto de = As<IDataElement>(value.get())) de->get_CatalogPath(text.put());
    else if (auto v = As<IGPValue>(value.get())) v->GetAsText(text.put());
    std::string path;
    HRESULT hr = Utf8Of(String(text.c_str()), &path);
    if (FAILED(hr)) return hr;
    if (path.empty()) return S_OK;
    // Feature classes are accepted here, unlike for the snap raster, because a mask may be made of
    // polygons or other features.
    if (FAILED(hr = OpenDataset(path, true, &source))) return hr;
  }
  auto preparer = MakePreparer();
  if (!preparer) return quor::data::Fail(E_NOINTERFACE, "The raster preparer is not available");
  return preparer->PrepareMask(run, source.get(), mask, 0, VARIANT_FALSE);
}

// Failures up to the grid match return without adding a message; those of reserving, writing or
// committing the file also add error 229 with the output path.
HRESULT SaveInCoordinateSystem(IGPUtilities* utilities, IGPEnvironmentManager* settings, IDataElement* output,
                               IRasterDataset* dataset, ISpatialReference* sr, IGPMessages* messages) {
  if (!output || !dataset || !sr) return E_POINTER;
  ComPtr<IRaster> raster;
  HRESULT hr = dataset->CreateDefaultRaster(raster.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRasterAnalysisEnvironment> env;
  if (FAILED(hr = quor::data::CreateAnalysisEnvironment(env.put()))) return hr;
  env->putref_OutSpatialReference(sr);
  // The environment holds nothing but the output reference, so the rest of the grid has to be
  // worked out from this one raster.
  quor::data::AnalysisGrid grid;
  if (FAILED(hr = quor::data::ResolveAnalysisGrid(env.get(), {raster.get()}, &grid))) return hr;
  // Nearest neighbour copies cell values without blending them. For cells that hold observer bits
  // this is essential: averaging 1 and 3 would give 2, a different set of observers.
  if (FAILED(hr = quor::data::MatchRasterToGrid(raster.get(), grid, RSP_NearestNeighbor))) return hr;
  BString catalogPath;
  output->get_CatalogPath(catalogPath.put());
  const auto finalPath = quor::WideToUtf8(catalogPath.view());
  namespace fs = std::filesystem;
  std::error_code ec;
  // A catalog path that cannot be converted becomes an empty path and so takes the
  // SaveRasterAsRasterDataset branch below.
  const fs::path final = finalPath ? fs::path(*finalPath) : fs::path();
  // A file of its own (not a table of a container) is written under a
  // temporary name beside it and linked into place whole: a failed save
  // then leaves neither a partial output nor a damaged earlier one, and a
  // later run clears what a killed one left.
  if (final.empty() || !final.has_filename() || !fs::is_directory(final.parent_path().empty() ? "." : final.parent_path(), ec))
    return GPFunctionBase::SaveRasterAsRasterDataset(utilities, settings, output, raster.get(), nullptr, sr, nullptr,
                                                     nullptr, 0, messages, nullptr);
  quor::data::PendingOutput pending;
  hr = pending.Reserve(final.string(), quor::host::RunOverwrite() != 0, true);
  if (SUCCEEDED(hr)) {
    // The writer stages the copy beside the temporary, under a name of the
    // temporary's: those of killed runs go too.
    const std::string folder = final.parent_path().empty() ? std::string(".") : final.parent_path().string();
    // For an output view.tif the prefix is "..view.tmp-", searched in the output's own folder.
    quor::data::RemoveOrphanedTemporaries(folder, ".." + final.stem().string() + ".tmp-", false);
    ComPtr<IRasterDataset> saved;
    hr = quor::data::SaveRaster(raster.get(), pending.Path(), "", saved.put());
  }  // closed here: side files are written on closing
  // Commit is reached only after a complete save, so a failed write never replaces an existing
  // output.
  if (SUCCEEDED(hr)) hr = pending.Commit();
  if (FAILED(hr)) {
    if (messages)
      messages->AddError(229, BString(quor::host::HostMessage(229, {std::wstring(catalogPath.view())}).c_str()));
    return hr;
  }
  return S_OK;
}

}  // namespace GPZUViewshed
