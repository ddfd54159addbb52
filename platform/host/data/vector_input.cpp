/*
 * Turns the text a user gives for a feature or table input into an open OGR dataset and one layer
 * of it. OpenVectorInput splits the text into file and layer, checks that the file exists, opens
 * it with GDAL's own error output silenced, and lets ChooseLayer settle the layer. The layer
 * pointer belongs to the dataset, so it is good only while the VectorInput keeps that dataset
 * open. Failures leave their text through Fail and an empty result.
 */
#include "platform/host/data/vector_input.h"

#include "platform/host/data/error.h"

#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

namespace quor::data {

bool PathExists(const std::string& path, bool* isFolder) {
  if (isFolder) *isFolder = false;
  if (path.empty()) return false;
  VSIStatBufL st;
  if (VSIStatL(path.c_str(), &st) != 0) return false;
  if (isFolder) *isFolder = VSI_ISDIR(st.st_mode);
  return true;
}

// The whole text is tried as a path first, so anything that exists under the full name wins over
// the file-and-layer reading. Otherwise the last slash splits it: "data/sites.gpkg/towers" gives
// "data/sites.gpkg" and "towers" when the first part is a file.
LayerPath SplitLayerPath(const std::string& text) {
  if (PathExists(text)) return {text, ""};
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return {text, ""};
  const std::string file = text.substr(0, slash);
  bool folder = false;
  if (PathExists(file, &folder) && !folder) return {file, text.substr(slash + 1)};
  return {text, ""};
}

std::string LayerNamesOf(GDALDataset* ds) {
  std::string names;
  for (int i = 0; ds && i < ds->GetLayerCount(); ++i) names += (i ? ", " : "") + std::string(ds->GetLayer(i)->GetName());
  return names;
}

// A null dataset counts as one with no layers. A given name must match even when there is just one
// layer; an empty name is accepted only when there is no choice to make.
HRESULT ChooseLayer(GDALDataset* ds, const std::string& what, const std::string& layer, OGRLayer** out) {
  *out = nullptr;
  const int count = ds ? ds->GetLayerCount() : 0;
  if (!layer.empty()) {
    *out = ds ? ds->GetLayerByName(layer.c_str()) : nullptr;
    if (*out) return S_OK;
    return Fail(QUOR_E_FILE_NOT_FOUND, "'" + what + "' has no layer '" + layer + "'" +
                                           (count ? "; its layers are " + LayerNamesOf(ds) : std::string()));
  }
  if (count == 1) {
    *out = ds->GetLayer(0);
    return S_OK;
  }
  if (count == 0) return Fail(QUOR_E_BAD_FORMAT, "'" + what + "' holds no layer");
  return Fail(QUOR_E_FILE_NOT_FOUND, "'" + what + "' holds " + std::to_string(count) + " layers (" + LayerNamesOf(ds) +
                                         "): name one as '" + what + "/<layer>'");
}

// Defined here because the header only forward-declares GDALDataset.
void VectorInput::Close::operator()(GDALDataset* ds) const { GDALClose(ds); }

VectorInput::VectorInput() = default;
VectorInput::~VectorInput() = default;
VectorInput::VectorInput(VectorInput&&) noexcept = default;
VectorInput& VectorInput::operator=(VectorInput&&) noexcept = default;

std::string VectorInput::layerName() const { return layer_ ? layer_->GetName() : std::string(); }

HRESULT OpenVectorInput(const std::string& text, bool update, VectorInput* out) {
  if (!out) return E_POINTER;
  *out = VectorInput();
  if (text.empty()) return Fail(E_INVALIDARG, "No features are named");
  if (text.rfind("memory/", 0) == 0)
    return Fail(E_NOTIMPL, "The features '" + text + "' are held in memory and cannot be read as a file here");
  const LayerPath where = SplitLayerPath(text);
  if (!PathExists(where.file)) return Fail(QUOR_E_FILE_NOT_FOUND, "The features '" + text + "' do not exist");
  GDALAllRegister();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  out->ds_.reset(GDALDataset::Open(where.file.c_str(), GDAL_OF_VECTOR | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY),
                                   nullptr, nullptr, nullptr));
  if (!out->ds_)
    return Fail(QUOR_E_BAD_FORMAT, "The features '" + text + "' cannot be opened: " +
                                       GdalErrorText(update ? "OGR cannot open them for update" : "not a format OGR reads"));
  HRESULT hr = ChooseLayer(out->ds_.get(), where.file, where.layer, &out->layer_);
  if (FAILED(hr)) {
    // ChooseLayer has left the layer pointer null, so dropping the dataset returns the result to
    // its empty state.
    out->ds_.reset();
    return hr;
  }
  out->file_ = where.file;
  return S_OK;
}

}  // namespace quor::data
