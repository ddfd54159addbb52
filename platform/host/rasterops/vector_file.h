/*
 * Creates a vector dataset in the format its file extension names and ties the files to the life
 * of an object. The constructor settles path and layer name, refuses an existing file and creates
 * the dataset; callers add layers through get() and finish with Keep(). If an exception ends the
 * run before that, the destructor removes the partial output.
 */
#pragma once
// A new polyline output file of the operators (Shapefile, GeoPackage or
// GeoJSON by its extension), removed again unless the run keeps it.
#include "platform/host/data/workspace.h"
#include "platform/host/rasterops/types.h"

#include <gdal_priv.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace quor::raster {

// Compares the end of the path without regard to case, so "ROADS.SHP" matches; the suffixes passed
// in must be lowercase. Null means that no driver fits, and the caller has to test for it.
inline const char* VectorDriverOf(const std::string& path) {
  auto ends = [&](const char* e) {
    const std::string x(e);
    if (path.size() < x.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(path[path.size() - x.size() + i])) != x[i]) return false;
    return true;
  };
  if (ends(".shp")) return "ESRI Shapefile";
  if (ends(".gpkg")) return "GPKG";
  if (ends(".geojson")) return "GeoJSON";
  return nullptr;
}

// The output file, removed unless the run completes. "<file>.gpkg/<layer>"
// names a layer of a new GeoPackage; layer: the layer's name otherwise.
class NewVectorFile {
 public:
  NewVectorFile(const std::string& name, std::string layer) : path_(name), layer_(std::move(layer)) {
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (auto at = lower.rfind(".gpkg/"); at != std::string::npos) {
      // The 5 keeps ".gpkg" in the path and the 6 also skips the slash: in "out.gpkg/roads" the
      // match is at 3, giving characters 0 to 7 as the file and the rest from 9 as the layer.
      path_ = name.substr(0, at + 5);
      layer_ = name.substr(at + 6);
    }
    const std::string& path = path_;
    const char* driver = VectorDriverOf(path);
    if (!driver)
      throw OpError(E_INVALIDARG, "The polyline output " + path + " must be a .shp, .gpkg or .geojson file.");
    if (std::filesystem::exists(path)) throw OpError(E_INVALIDARG, "The polyline output " + path + " exists already.");
    GDALAllRegister();
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(driver);
    // No size, bands or pixel type: the dataset is vector only and has no layer yet. A missing
    // driver ends in the same error as a failed creation.
    ds_.reset(d ? d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
    if (!ds_) throw OpError(E_FAIL, "The polyline output " + path + " cannot be created: " + CPLGetLastErrorMsg());
  }
  ~NewVectorFile() {
    ds_.reset();
    if (!kept_) data::DeleteDatasetFiles(path_);
  }
  GDALDataset* get() { return ds_.get(); }
  const std::string& layer() const { return layer_; }
  // Must come after the last write, since get() returns null from here on. If closing reports a
  // failure, kept_ stays false and the destructor still deletes the files.
  void Keep() {
    CPLErrorReset();
    ds_.reset();
    if (CPLGetLastErrorType() >= CE_Failure)
      throw OpError(E_FAIL, "The polyline output " + path_ + " cannot be written: " + CPLGetLastErrorMsg());
    kept_ = true;
  }

 private:
  // GDAL datasets are released through GDALClose, so the unique_ptr needs its own deleter.
  struct Close {
    void operator()(GDALDataset* d) const { GDALClose(d); }
  };
  std::string path_;
  std::string layer_;
  std::unique_ptr<GDALDataset, Close> ds_;
  bool kept_ = false;
};


}  // namespace quor::raster
