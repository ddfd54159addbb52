#pragma once
// Raster values at points: the value of the cell that holds a point, or
// the bilinear blend of the four cell centres around it, and the point
// features written again with those values.
#include "platform/host/rasterops/raster_table.h"

#include <memory>
#include <optional>
#include <string>

class GDALDataset;
class GDALRasterBand;
class OGRSpatialReference;

namespace quor::raster {

class BandSampler {
 public:
  // Throws OpError naming the file when it cannot be read. Named after the
  // file, or after file and band ("stack_2") for one slice of many.
  BandSampler(const std::string& path, int band, bool nameTheBand = false);
  ~BandSampler();
  BandSampler(const BandSampler&) = delete;
  BandSampler& operator=(const BandSampler&) = delete;

  // x, y in the raster's coordinates. None outside the raster or on NoData.
  std::optional<double> Nearest(double x, double y) const;
  // Bilinear between the centres around the point (weights (1 - fx)(1 - fy)
  // and so on); centres outside the raster or on NoData are left out and
  // the others' weights scaled to sum to one. None when the cell that holds
  // the point has none.
  std::optional<double> Bilinear(double x, double y) const;
  // Cubic convolution (Keys, a = -0.5) over the 4 x 4 centres around the
  // point; where any of them is missing, the bilinear value.
  std::optional<double> Cubic(double x, double y) const;
  bool IntegerCells() const { return integer_; }
  int BandCount() const;
  // The raster's reference; null when it has none.
  const OGRSpatialReference* Reference() const;
  const std::string& Name() const { return name_; }

 private:
  std::optional<double> Cell(int64_t row, int64_t col) const;
  void Locate(double x, double y, double* px, double* py) const;
  // The centre up and left of the point (row, col) and the point's offset
  // from it in cells; false when the cell that holds the point has no data.
  bool Around(double x, double y, int64_t* row, int64_t* col, double* fx, double* fy) const;

  struct Close {
    void operator()(GDALDataset* d) const;
  };
  std::unique_ptr<GDALDataset, Close> ds_;
  GDALRasterBand* band_ = nullptr;
  double inverse_[6] = {};
  int cols_ = 0, rows_ = 0;
  bool hasNoData_ = false, integer_ = false;
  double noData_ = 0;
  std::string name_;
};

struct PointValuesSpec {
  std::string pointsPath;  // the point features, as the feature opener takes them
  std::string output;      // a new .shp, .gpkg (or .gpkg/layer) or .geojson
  std::string valueField = "CellValue";
  bool bilinear = false;
  // Fields of the raster's attribute table to append (nearest value's row);
  // empty for the value alone.
  const RasterTable* attributes = nullptr;
};

// Every input feature with its fields and the value at its point (null
// where there is none). Multipoints are refused. Throws OpError; a failed
// run leaves no output.
void WriteValuesToPoints(const BandSampler& raster, const PointValuesSpec& spec);

}  // namespace quor::raster

namespace quor::raster {

struct AddedField {
  std::string name;
  const BandSampler* raster = nullptr;
};

// Adds a field per entry, holding the raster's value at each point (null
// where there is none), to the point features themselves. Integer cells
// read by nearest give integer fields, any other a real field. The user's
// features are never removed before the new ones are in place: a
// GeoPackage layer gains its fields and values in one transaction; a
// shapefile is written whole beside itself, the old files are set aside,
// the new ones moved into their names and the old ones removed only then
// (put back if a move fails). Any other format must offer transactions.
// Throws OpError; on failure the input is as it was.
void AddValuesToPoints(const std::string& pointsPath, const std::vector<AddedField>& fields, bool bilinear);

// Resampling of the sample table: 0 nearest, 1 bilinear, 2 cubic.
struct SampleSpec {
  std::string output;  // a new .dbf, .csv or .gpkg/<table>
  int resampling = 0;
  std::string idField;  // of the point features; empty: their feature ids
};

// One row per location (each point of a point feature class, or each cell
// with data of a location raster): its id, X and Y, then the value of every
// raster there (null where none), one column per raster named after it.
// Locations in another coordinate system are projected onto each raster's.
void WriteSampleTable(const std::string& locationsPath, bool locationsAreRaster,
                      const std::vector<const BandSampler*>& rasters, const SampleSpec& spec);

}  // namespace quor::raster
