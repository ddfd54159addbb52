#pragma once
// A new feature file that an operator writes: the driver chosen by the
// path's extension (never by what a folder name holds), and the file removed
// with its companions unless the run completes.
#include <memory>
#include <string>

class GDALDataset;

namespace quor::raster {

// "ESRI Shapefile", "GPKG" or "GeoJSON" by the extension, any case; null
// for another.
const char* VectorDriverOf(const std::string& path);

// "<file>.gpkg/<layer>" names a layer of a new GeoPackage; otherwise the
// layer is defaultLayer. what: how messages name the output.
class NewVectorFile {
 public:
  NewVectorFile(const std::string& name, std::string defaultLayer, std::string what);
  ~NewVectorFile();
  NewVectorFile(const NewVectorFile&) = delete;
  NewVectorFile& operator=(const NewVectorFile&) = delete;

  GDALDataset* get() { return ds_.get(); }
  const std::string& layer() const { return layer_; }
  // Closes the file; a write GDAL reports failed at closing fails the run.
  void Keep();

 private:
  struct Close {
    void operator()(GDALDataset* d) const;
  };
  std::string path_;
  std::string layer_;
  std::string what_;
  std::unique_ptr<GDALDataset, Close> ds_;
  bool kept_ = false;
};

}  // namespace quor::raster
