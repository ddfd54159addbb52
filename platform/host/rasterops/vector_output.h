#pragma once
// A new vector file that an operator writes: removed unless the run
// completes. "<file>.gpkg/<layer>" names a layer of a new GeoPackage; the
// driver follows the extension (.shp, .gpkg, .geojson; .dbf and .csv for a
// table alone).
#include "platform/host/data/drivers.h"
#include "platform/host/data/error.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/services.h"
#include "platform/host/rasterops/types.h"

#include <gdal_priv.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

namespace quor::raster {

// The driver of an operator's vector output by the path's extension: the
// kinds an operator writes (.shp, .gpkg, .geojson; .dbf and .csv for a
// table alone), null for any other.
inline GDALDriver* VectorDriverOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* kind : {".shp", ".gpkg", ".geojson", ".dbf", ".csv"})
    if (ext == kind) return data::VectorDriverFor(ext.substr(1));
  return nullptr;
}

class NewVectorFile {
 public:
  // what names the output in messages ("The <what> output ..."); layer is
  // the layer's name when the path gives none.
  NewVectorFile(const std::string& name, const std::string& what, const std::string& layer)
      : path_(name), what_(what), layer_(layer) {
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (auto at = lower.rfind(".gpkg/"); at != std::string::npos) {
      path_ = name.substr(0, at + 5);
      layer_ = name.substr(at + 6);
    }
    GDALDriver* d = VectorDriverOf(path_);
    if (!d)
      throw OpError(E_INVALIDARG, "The " + what_ + " output " + path_ + " must be a .shp, .gpkg or .geojson file.");
    made_ = path_;
    namespace fs = std::filesystem;
    if (fs::exists(path_)) {
      // Overwriting replaces a file of its own (a package may hold other
      // layers), and only once the new one is whole.
      std::error_code ec;
      const bool package = d == data::VectorDriverFor("gpkg");
      if (package && host::RunOverwrite() > 0)
        throw OpError(E_INVALIDARG, "The " + what_ + " output " + path_ +
                                        " exists already; a GeoPackage is not replaced, as it may hold other layers.");
      if (host::RunOverwrite() <= 0 || !fs::is_regular_file(fs::symlink_status(path_, ec)))
        throw OpError(E_INVALIDARG, "The " + what_ + " output " + path_ + " exists already.");
      const fs::path p(path_);
      const std::string dir = p.has_parent_path() ? p.parent_path().string() : std::string(".");
      const std::string prefix = "." + p.stem().string() + ".tmp-";
      data::RemoveOrphanedTemporaries(dir, prefix, false);
      std::string temp;
      if (FAILED(data::MakeTempName(dir, data::OwnedTempPrefix(prefix), p.extension().string(), &temp)))
        throw OpError(E_FAIL, "The " + what_ + " output " + path_ + " cannot be created: " + data::LastErrorMessage());
      made_ = temp;
    }
    ds_.reset(d->Create(made_.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds_)
      throw OpError(E_FAIL, "The " + what_ + " output " + path_ + " cannot be created: " + CPLGetLastErrorMsg());
  }
  ~NewVectorFile() {
    ds_.reset();
    if (!kept_) data::DeleteDatasetFiles(made_);
  }
  NewVectorFile(const NewVectorFile&) = delete;
  NewVectorFile& operator=(const NewVectorFile&) = delete;

  GDALDataset* get() { return ds_.get(); }
  const std::string& layer() const { return layer_; }
  // Closes the file; a failure to write it throws and it is removed.
  void Keep() {
    CPLErrorReset();
    ds_.reset();
    if (CPLGetLastErrorType() >= CE_Failure)
      throw OpError(E_FAIL, "The " + what_ + " output " + path_ + " cannot be written: " + CPLGetLastErrorMsg());
    if (made_ != path_ && (FAILED(data::DeleteDatasetFiles(path_)) || FAILED(data::RenameDatasetFiles(made_, path_))))
      throw OpError(E_FAIL, "The " + what_ + " output " + path_ + " cannot be replaced: " + data::LastErrorMessage());
    kept_ = true;
  }

 private:
  struct Close {
    void operator()(GDALDataset* d) const { GDALClose(d); }
  };
  std::string path_, what_, layer_;
  std::string made_;  // path_, or the temporary that replaces it when whole
  std::unique_ptr<GDALDataset, Close> ds_;
  bool kept_ = false;
};

}  // namespace quor::raster
