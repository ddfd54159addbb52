/*
 * Builds a fixed set of rasters, Shapefiles and GeoPackages from formulas and literal positions,
 * so the cells and features do not vary between runs. MakeInputs drives it: WriteRaster fills a
 * GeoTIFF from a function of column, row and band, WriteShapefile turns well-known texts and rows
 * of numbers into features, and CopyToPackage reads those Shapefiles back to make the GeoPackages,
 * so they must be closed before the copies start. Positions are given in cells and turned into map
 * coordinates through InputGrid, which keeps features and rasters aligned. A dataset that cannot
 * be created ends the work with std::runtime_error.
 */
#include "tests/gpzu/conformance/inputs.h"
#include "platform/host/data/drivers.h"

#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogrsf_frmts.h>

#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace gpzu::conformance {

namespace {

namespace fs = std::filesystem;
using G = InputGrid;

// Closing is what completes a GDAL file on disk, so a Dataset must go out of scope before another
// step opens the same path.
struct CloseDataset {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, CloseDataset>;

// The traditional order puts x first whatever axis order the authority defines, matching the
// well-known texts built here.
OGRSpatialReference GridReference() {
  OGRSpatialReference sr;
  sr.SetFromUserInput(G::kSrs);
  sr.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return sr;
}

// x, y of the centre of cell (c, r).
double CellX(double c) { return G::kLeft + (c + 0.5) * G::kCell; }
// Rows count down from the top edge, so y falls as r grows: row 0 gives 4001440 - 15 = 4001425.
double CellY(double r) { return G::kTop - (r + 0.5) * G::kCell; }

// Calls value(c, r, b) with all three counted from 0. The results are held as doubles, and
// RasterIO converts them to the band's type, so value must stay within that type's range.
template <class F>
void WriteRaster(const fs::path& path, GDALDataType type, int bands, F value) {
  GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  Dataset ds(tiff ? tiff->Create(path.c_str(), G::kCols, G::kRows, bands, type, nullptr) : nullptr);
  if (!ds) throw std::runtime_error("cannot write " + path.string());
  // The origin is the outer corner of the top left cell, not its centre; the negative last term
  // makes rows run southward.
  std::array<double, 6> gt{G::kLeft, G::kCell, 0, G::kTop, 0, -G::kCell};
  ds->SetGeoTransform(gt.data());
  OGRSpatialReference sr = GridReference();
  ds->SetSpatialRef(&sr);
  std::vector<double> cells(static_cast<size_t>(G::kCols) * G::kRows);
  for (int b = 0; b < bands; ++b) {
    for (int r = 0; r < G::kRows; ++r)
      for (int c = 0; c < G::kCols; ++c) cells[static_cast<size_t>(r) * G::kCols + c] = value(c, r, b);
    // GDAL numbers bands from 1, hence b + 1. The buffer is row by row without gaps, which the two
    // zero spacings stand for.
    if (ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, G::kCols, G::kRows, cells.data(), G::kCols, G::kRows,
                                           GDT_Float64, 0, 0) != CE_None)
      throw std::runtime_error("cannot write " + path.string());
  }
}

struct FieldSpec {
  // A Shapefile's attribute table holds names of at most 10 characters; "Classvalue" just fits.
  const char* name;
  OGRFieldType type;
};

// A Shapefile of the geometries (well-known texts) with a row of field
// values per geometry.
void WriteShapefile(const fs::path& path, OGRwkbGeometryType type, const std::vector<FieldSpec>& fields,
                    const std::vector<std::string>& wkts, const std::vector<std::vector<double>>& rows) {
  GDALDriver* shp = quor::data::VectorDriverFor("shp");
  Dataset ds(shp ? shp->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
  if (!ds) throw std::runtime_error("cannot write " + path.string());
  OGRSpatialReference sr = GridReference();
  OGRLayer* layer = ds->CreateLayer(path.stem().c_str(), &sr, type, nullptr);
  if (!layer) throw std::runtime_error("cannot write " + path.string());
  for (const FieldSpec& f : fields) {
    OGRFieldDefn defn(f.name, f.type);
    if (layer->CreateField(&defn) != OGRERR_NONE) throw std::runtime_error("cannot write " + path.string());
  }
  // rows[i] and rows[i][f] are indexed without a check: callers pass one row per geometry and one
  // value per field, in field order.
  for (size_t i = 0; i < wkts.size(); ++i) {
    OGRFeature feature(layer->GetLayerDefn());
    OGRGeometry* g = nullptr;
    if (OGRGeometryFactory::createFromWkt(wkts[i].c_str(), &sr, &g) != OGRERR_NONE)
      throw std::runtime_error("bad geometry " + wkts[i]);
    // The feature takes ownership of g and frees it at the end of the iteration, so it must not be
    // destroyed here.
    feature.SetGeometryDirectly(g);
    for (size_t f = 0; f < fields.size(); ++f)
      if (fields[f].type == OFTInteger)
        feature.SetField(static_cast<int>(f), static_cast<int>(rows[i][f]));
      else
        feature.SetField(static_cast<int>(f), rows[i][f]);
    if (layer->CreateFeature(&feature) != OGRERR_NONE) throw std::runtime_error("cannot write " + path.string());
  }
}

// ogr2ogr's library form: the layer of source into a GeoPackage, as layer
// name, appended to the package when it exists.
void CopyToPackage(const fs::path& source, const fs::path& package, const std::string& name) {
  // Read once, before GDAL touches the path, because it decides both the -update word and which
  // form of the call below is used.
  const bool exists = fs::exists(package);
  std::vector<std::string> words = {"-f", "GPKG", "-nln", name};
  if (exists) words.push_back("-update");
  // These pointers lead into the strings of words, so words must not change from here until the
  // options are parsed.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv.data(), nullptr);
  Dataset src(GDALDataset::Open(source.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!options || !src) throw std::runtime_error("cannot read " + source.string());
  GDALDatasetH handle = src.get();
  int usageError = 0;
  // An existing package goes in as an open handle with no name, a new one as a name with no
  // handle. Either way the handle returned is the one to close.
  GDALDatasetH out = exists ? GDALVectorTranslate(nullptr, GDALOpenEx(package.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE,
                                                                      nullptr, nullptr, nullptr),
                                                  1, &handle, options, &usageError)
                            : GDALVectorTranslate(package.c_str(), nullptr, 1, &handle, options, &usageError);
  GDALVectorTranslateOptionsFree(options);
  if (!out || usageError) throw std::runtime_error("cannot write " + package.string());
  GDALClose(out);
}

// Arguments are cell edges, without the half cell CellX adds. Square(2, 2, 12, 20) spans x 500060
// to 500360 and y 4001380 down to 4000840. The first corner is repeated to close the ring.
std::string Square(double c0, double r0, double c1, double r1) {
  auto p = [](double c, double r) { return std::to_string(G::kLeft + c * G::kCell) + " " +
                                           std::to_string(G::kTop - r * G::kCell); };
  return "POLYGON ((" + p(c0, r0) + ", " + p(c1, r0) + ", " + p(c1, r1) + ", " + p(c0, r1) + ", " + p(c0, r0) + "))";
}

}  // namespace

void MakeInputs(const fs::path& dir) {
  // Must come first: the driver lookups below find nothing until the drivers are registered.
  GDALAllRegister();
  WriteRaster(dir / "dem.tif", GDT_Float32, 1, [](int c, int r, int) {
    return 200.0 + 40.0 * std::sin(c / 8.0) * std::cos(r / 6.0) + 0.8 * r + 0.3 * c;
  });
  WriteRaster(dir / "dem2.tif", GDT_Float32, 1, [](int c, int r, int) { return 100.0 + (c * 7 + r * 13) % 50; });
  // Integer division makes the blocks: cell (50, 30) gives 1 + 3 + 4 * 1 = 8.
  WriteRaster(dir / "zones.tif", GDT_Int32, 1, [](int c, int r, int) { return 1 + c / 16 + 4 * (r / 24); });
  WriteRaster(dir / "image.tif", GDT_Byte, 3, [](int c, int r, int b) {
    const int k = c / 16;  // four classes in columns
    // The values run from 40 to at most 40 + 150 + 20 + 8 = 218, so they fit a Byte without
    // clamping.
    return 40.0 + 50.0 * k + 10.0 * b + (c * 31 + r * 17 + b * 7) % 9;
  });

  std::vector<std::string> points;
  std::vector<std::vector<double>> pointRows;
  for (int i = 0; i < 12; ++i) {
    // Zone and class repeat the formulas of zones.tif and image.tif, so they agree with the cell
    // under the point. For i = 9, c = 20 and r = 38, giving zone 1 + 1 + 4 = 6 and class 2.
    const int c = 4 + (i % 4) * 16, r = 6 + (i / 4) * 16;
    points.push_back("POINT (" + std::to_string(CellX(c)) + " " + std::to_string(CellY(r)) + ")");
    pointRows.push_back({double(i + 1), 10.0 + 3.5 * i, double(1 + c / 16 + 4 * (r / 24)), double(1 + c / 16),
                         2.0 + (i % 3)});
  }
  WriteShapefile(dir / "pts.shp", wkbPoint,
                 {{"id", OFTInteger}, {"value", OFTReal}, {"zone", OFTInteger}, {"Classvalue", OFTInteger},
                  {"height", OFTReal}},
                 points, pointRows);
  // Each polygon lies inside one block of zones.tif and carries its number: columns 34 to 46 and
  // rows 26 to 44 are in zone 1 + 2 + 4 = 7.
  WriteShapefile(dir / "polys.shp", wkbPolygon, {{"id", OFTInteger}, {"zone", OFTInteger}, {"Classvalue", OFTInteger}},
                 {Square(2, 2, 12, 20), Square(18, 4, 30, 22), Square(34, 26, 46, 44), Square(50, 28, 62, 46)},
                 {{1, 1, 1}, {2, 2, 2}, {3, 7, 3}, {4, 8, 4}});
  auto line = [](std::initializer_list<std::pair<double, double>> cells) {
    std::string wkt = "LINESTRING (";
    bool first = true;
    for (auto [c, r] : cells) {
      wkt += (first ? "" : ", ") + std::to_string(CellX(c)) + " " + std::to_string(CellY(r));
      first = false;
    }
    return wkt + ")";
  };
  WriteShapefile(dir / "lines.shp", wkbLineString, {{"id", OFTInteger}, {"value", OFTReal}},
                 {line({{3, 3}, {20, 10}, {40, 8}}), line({{5, 40}, {30, 30}, {60, 44}}), line({{32, 2}, {33, 45}})},
                 {{1, 5}, {2, 7.5}, {3, 9}});
  // For layers.gpkg the first pass creates the package and the next two add their layers to it.
  for (const char* name : {"pts", "polys", "lines"}) {
    CopyToPackage(dir / (std::string(name) + ".shp"), dir / (std::string(name) + ".gpkg"), name);
    CopyToPackage(dir / (std::string(name) + ".shp"), dir / "layers.gpkg", name);
  }
}

}  // namespace gpzu::conformance
