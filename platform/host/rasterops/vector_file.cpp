/*
 * Picks a GDAL vector driver by file extension and creates an empty dataset that is deleted again
 * unless Keep succeeds. The constructor does all the checks, so an object that exists has an open
 * dataset until Keep closes it.
 */
#include "platform/host/rasterops/vector_file.h"

#include "platform/host/data/workspace.h"
#include "platform/host/rasterops/engine.h"

#include <gdal_priv.h>

#include <cctype>
#include <filesystem>

namespace quor::raster {

const char* VectorDriverOf(const std::string& path) {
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

NewVectorFile::NewVectorFile(const std::string& name, std::string defaultLayer, std::string what)
    : path_(name), layer_(std::move(defaultLayer)), what_(std::move(what)) {
  std::string lower = name;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The search runs on the lowercase copy, but the pieces are cut from name, so their case
  // survives: "Out.GPKG/Roads" gives the file "Out.GPKG" and the layer "Roads".
  if (auto at = lower.rfind(".gpkg/"); at != std::string::npos) {
    path_ = name.substr(0, at + 5);
    layer_ = name.substr(at + 6);
  }
  const char* driver = VectorDriverOf(path_);
  if (!driver) throw OpError(E_INVALIDARG, "The " + what_ + " " + path_ + " must be a .shp, .gpkg or .geojson file.");
  // Throwing from the constructor means the destructor does not run, so the existing file is not
  // deleted.
  if (std::filesystem::exists(path_)) throw OpError(E_INVALIDARG, "The " + what_ + " " + path_ + " exists already.");
  GDALAllRegister();
  GDALDriver* d = GetGDALDriverManager()->GetDriverByName(driver);
  ds_.reset(d ? d->Create(path_.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
  if (!ds_) throw OpError(E_FAIL, "The " + what_ + " " + path_ + " cannot be created: " + CPLGetLastErrorMsg());
}

void NewVectorFile::Close::operator()(GDALDataset* d) const { GDALClose(d); }

NewVectorFile::~NewVectorFile() {
  // The dataset is closed first, so that it neither holds the files open nor writes to them after
  // the deletion.
  ds_.reset();
  if (!kept_) data::DeleteDatasetFiles(path_);
}

void NewVectorFile::Keep() {
  CPLErrorReset();
  // Closing flushes pending writes, so late failures show up only in GDAL's error state, which is
  // reset beforehand to keep an older error from counting.
  ds_.reset();
  if (CPLGetLastErrorType() >= CE_Failure)
    throw OpError(E_FAIL, "The " + what_ + " " + path_ + " cannot be written: " + CPLGetLastErrorMsg());
  kept_ = true;
}

}  // namespace quor::raster
