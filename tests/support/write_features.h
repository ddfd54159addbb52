#pragma once
// A shapefile of features from well-known texts, with one field ("POP"
// unless named; real unless another type is given) holding a value per
// feature, in an EPSG code's reference (0: none).
#include "platform/host/data/drivers.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace gpzu::test {

inline void WriteFeatures(const std::string& path, OGRwkbGeometryType type, int epsg,
                          const std::vector<std::string>& wkts, const std::vector<double>& pop = {},
                          const char* fieldName = "POP", OGRFieldType fieldType = OFTReal) {
  GDALAllRegister();
  GDALDriver* driver = quor::data::VectorDriverFor("shp");
  GDALDataset* ds = driver ? driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
  if (!ds) throw std::runtime_error("cannot create " + path);
  OGRSpatialReference sr;
  if (epsg) sr.importFromEPSG(epsg);
  sr.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer* layer = ds->CreateLayer(std::filesystem::path(path).stem().c_str(), epsg ? &sr : nullptr, type, nullptr);
  OGRFieldDefn field(fieldName, fieldType);
  if (!layer || layer->CreateField(&field) != OGRERR_NONE) throw std::runtime_error("cannot write " + path);
  for (size_t i = 0; i < wkts.size(); ++i) {
    OGRFeature f(layer->GetLayerDefn());
    OGRGeometry* g = nullptr;
    if (OGRGeometryFactory::createFromWkt(wkts[i].c_str(), epsg ? &sr : nullptr, &g) != OGRERR_NONE)
      throw std::runtime_error("bad geometry " + wkts[i]);
    f.SetGeometryDirectly(g);
    f.SetField(0, i < pop.size() ? pop[i] : 1.0);
    if (layer->CreateFeature(&f) != OGRERR_NONE) throw std::runtime_error("cannot write " + path);
  }
  GDALClose(ds);
}

}  // namespace gpzu::test
