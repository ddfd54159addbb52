#pragma once
// Feature and table inputs as a user names them: any path OGR opens (a
// Shapefile, a GeoPackage, GeoJSON, a path inside a GDAL virtual file
// system such as "/vsizip/pts.zip/pts.shp"), or "<file>/<layer>" for one
// layer of a file of several. A file of one layer opens by its path; a file
// of several must be given a layer name.
#include "platform/com/types.h"

#include <memory>
#include <string>
#include <vector>

class GDALDataset;
class OGRLayer;

namespace quor::data {

// Whether something is at path as GDAL sees it (VSIStatL, so /vsi paths
// count); isFolder, when given, says whether it is a folder.
bool PathExists(const std::string& path, bool* isFolder = nullptr);

// The file and the layer a text names: "sites.gpkg/towers" is the layer
// towers of sites.gpkg when sites.gpkg is a file; any other text is a file
// (or folder) with no layer name.
struct LayerPath {
  std::string file;
  std::string layer;  // empty: the file's only layer
};
LayerPath SplitLayerPath(const std::string& text);

// The layer names of an open dataset, for messages ("a, b").
std::string LayerNamesOf(GDALDataset* ds);
// The layer of ds a name asks for (empty: the only one), or a failure naming
// what, the layer and the layers there are.
HRESULT ChooseLayer(GDALDataset* ds, const std::string& what, const std::string& layer, OGRLayer** out);

// One feature or table input opened through OGR for an engine that reads
// (or, with update, changes) the layer itself.
class VectorInput {
 public:
  VectorInput();
  ~VectorInput();
  VectorInput(VectorInput&&) noexcept;
  VectorInput& operator=(VectorInput&&) noexcept;

  GDALDataset* dataset() const { return ds_.get(); }
  OGRLayer* layer() const { return layer_; }
  // The file OGR opened and the name of the layer in it.
  const std::string& file() const { return file_; }
  std::string layerName() const;

 private:
  friend HRESULT OpenVectorInput(const std::string&, bool, VectorInput*);
  struct Close {
    void operator()(GDALDataset* ds) const;
  };
  std::unique_ptr<GDALDataset, Close> ds_;
  OGRLayer* layer_ = nullptr;
  std::string file_;
};

// Opens text (see above); on failure the error (LastErrorMessage) names the
// text: "... does not exist", "... cannot be opened: <GDAL's reason>",
// "... has no layer 'x'; its layers are a, b", or, for a file of several
// layers named without one, "... holds 2 layers (a, b): name one as
// '<file>/<layer>'". Features held in memory ("memory/x") are refused.
HRESULT OpenVectorInput(const std::string& text, bool update, VectorInput* out);

}  // namespace quor::data
