/*
 * Writes small point layers and class rasters through GDAL, and reads point layers and tables back
 * into plain structs that a test can compare. A VectorPlace addresses a layer for the writer and
 * both readers, which branch on whether its layer name is empty. Writers and readers share no
 * state but the files on disk: a dataset is closed when its function returns, so a tool can open
 * the result next. A reader answers a missing file or layer with an empty result, not an error.
 */
#include "platform/host/data/drivers.h"
#pragma once
// Small vector and raster fixtures for the accuracy tools, written and read
// with GDAL itself so the tools' own readers and writers are not the
// reference.
#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <string>
#include <vector>

namespace gpzu::test::accuracy {

inline void Register() { GDALAllRegister(); }

// Where a layer goes: "<folder>/name.shp" or "<folder>/w.gpkg/name".
struct VectorPlace {
  // An empty layer means one layer per file: WriteLayer then picks the shapefile driver, and the
  // readers take layer 0.
  std::string file, layer;
  std::string path() const { return layer.empty() ? file : file + "/" + layer; }
};

// Any kind but "gpkg" gives a shapefile. GeoPackage names in one folder share data.gpkg, so they
// must differ from each other.
inline VectorPlace PlaceIn(const std::string& folder, const std::string& kind, const std::string& name) {
  if (kind == "gpkg") return {folder + "/data.gpkg", name};
  return {folder + "/" + name + ".shp", ""};
}

struct Field {
  std::string name;
  OGRFieldType type;
};

struct Feature {
  std::string wkt;               // empty: no shape
  // May be shorter than the field list, which leaves the remaining fields unset, but not longer.
  std::vector<std::string> values;  // in field order; "" is null
};

// A points layer a tool must refuse, and what its message must name.
struct BadPoints {
  // Also names the input layer and, with "_matrix" added, the output, so it must be unique among
  // the cases.
  const char* name;
  std::vector<Field> fields;
  std::vector<Feature> features;
  const char* says;
};

inline void WriteLayer(const VectorPlace& place, OGRwkbGeometryType type, int epsg, const std::vector<Field>& fields,
                       const std::vector<Feature>& features) {
  Register();
  const bool gpkg = !place.layer.empty();
  GDALDriver* driver = quor::data::VectorDriverFor(gpkg ? "gpkg" : "shp");
  // Opening for update comes first so that a second GeoPackage layer joins those already in the
  // file; a new file is created only when that fails.
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(place.file.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
  if (!ds) ds.reset(driver->Create(place.file.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  OGRSpatialReference sr;
  sr.importFromEPSG(epsg);
  // Keeps WKT coordinates as x then y, even where the EPSG definition puts latitude first.
  sr.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer* layer = ds->CreateLayer(gpkg ? place.layer.c_str() : "", &sr, type, nullptr);
  for (const Field& f : fields) {
    OGRFieldDefn d(f.name.c_str(), f.type);
    // dBASE stores numbers as fixed-width text: 3000000000 with six decimals takes 17 of the 24
    // characters.
    if (f.type == OFTReal) d.SetWidth(24), d.SetPrecision(6);
    layer->CreateField(&d);
  }
  for (const Feature& f : features) {
    OGRFeature feature(layer->GetLayerDefn());
    if (!f.wkt.empty()) {
      OGRGeometry* g = nullptr;
      OGRGeometryFactory::createFromWkt(f.wkt.c_str(), nullptr, &g);
      // The feature takes ownership of g, so it is not freed here.
      feature.SetGeometryDirectly(g);
    }
    // OGR converts the text to the field's type, so "1" suits integer and string fields alike.
    for (size_t i = 0; i < f.values.size(); ++i)
      if (!f.values[i].empty()) feature.SetField(static_cast<int>(i), f.values[i].c_str());
    if (layer->CreateFeature(&feature) != OGRERR_NONE) return;
  }
}

struct PointRow {
  double x = 0, y = 0;
  int classified = 0, truth = 0;
};

// The accuracy points of a layer, in row order.
inline std::vector<PointRow> ReadPoints(const VectorPlace& place) {
  Register();
  std::vector<PointRow> out;
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(place.file.c_str(), GDAL_OF_VECTOR));
  if (!ds) return out;
  OGRLayer* layer = place.layer.empty() ? ds->GetLayer(0) : ds->GetLayerByName(place.layer.c_str());
  if (!layer) return out;
  for (auto& f : *layer) {
    // Rows without a shape are skipped, so indexes in the result can differ from row positions.
    // toPoint() casts without converting: the layer must hold points.
    const OGRPoint* p = f->GetGeometryRef() ? f->GetGeometryRef()->toPoint() : nullptr;
    if (!p) continue;
    out.push_back({p->getX(), p->getY(), f->GetFieldAsInteger("Classified"), f->GetFieldAsInteger("GrndTruth")});
  }
  return out;
}

// A table's rows as label and numbers in field order (the label field first).
struct TableRow {
  std::string label;
  // Starts at the second field, so values[i] belongs to fields[i + 1]; a null reads as 0.
  std::vector<double> values;
};
struct TableData {
  std::vector<std::string> fields;
  std::vector<TableRow> rows;
};

inline TableData ReadTable(const VectorPlace& place) {
  Register();
  TableData out;
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(place.file.c_str(), GDAL_OF_VECTOR));
  if (!ds) return out;
  OGRLayer* layer = place.layer.empty() ? ds->GetLayer(0) : ds->GetLayerByName(place.layer.c_str());
  if (!layer) return out;
  OGRFeatureDefn* defn = layer->GetLayerDefn();
  for (int i = 0; i < defn->GetFieldCount(); ++i) out.fields.push_back(defn->GetFieldDefn(i)->GetNameRef());
  for (auto& f : *layer) {
    TableRow r;
    r.label = f->GetFieldAsString(0);
    for (int i = 1; i < defn->GetFieldCount(); ++i) r.values.push_back(f->GetFieldAsDouble(i));
    out.rows.push_back(r);
  }
  return out;
}

// A one-band GeoTIFF, top-left corner (x0, y0), square cells; with an
// optional NoData value and attribute table ("Value", "Classvalue").
inline void WriteClassRaster(const std::string& path, int width, int height, GDALDataType type,
                             const std::vector<double>& cells, double x0, double y0, double cell, int epsg,
                             const double* nodata = nullptr,
                             const std::vector<std::pair<int, int>>& valueToClass = {}) {
  Register();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  std::unique_ptr<GDALDataset> ds(driver->Create(path.c_str(), width, height, 1, type, nullptr));
  // The negative cell height makes rows run downwards: with x0 = 0, y0 = 40 and cell = 10, column
  // 2 of row 1 has its corner at (20, 30).
  double transform[6] = {x0, cell, 0, y0, 0, -cell};
  ds->SetGeoTransform(transform);
  OGRSpatialReference sr;
  sr.importFromEPSG(epsg);
  ds->SetSpatialRef(&sr);
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (nodata) band->SetNoDataValue(*nodata);
  // RasterIO wants a non-const buffer. It reads width * height values, top row first, so cells
  // must hold that many.
  std::vector<double> copy = cells;
  if (band->RasterIO(GF_Write, 0, 0, width, height, copy.data(), width, height, GDT_Float64, 0, 0) != CE_None) return;
  if (!valueToClass.empty()) {
    GDALDefaultRasterAttributeTable rat;
    // The order of creation fixes the column indexes 0 and 1 used below; a pair {3, 30} becomes
    // Value 3, Classvalue 30.
    rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
    rat.CreateColumn("Classvalue", GFT_Integer, GFU_Generic);
    rat.SetRowCount(static_cast<int>(valueToClass.size()));
    for (size_t i = 0; i < valueToClass.size(); ++i) {
      rat.SetValue(static_cast<int>(i), 0, valueToClass[i].first);
      rat.SetValue(static_cast<int>(i), 1, valueToClass[i].second);
    }
    band->SetDefaultRAT(&rat);
  }
}

}  // namespace gpzu::test::accuracy
