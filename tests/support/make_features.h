#include "platform/host/data/drivers.h"
#pragma once
// A small shapefile of points (or one multipoint of them all) written with
// GDAL, for tools whose input is features.
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace gpzu::test {

// An integer field ID numbers the features from 1. multipoint: the points
// go into one multipoint feature. Empty when the file cannot be written.
inline std::string MakePointFeatures(const std::filesystem::path& folder, const std::string& name,
                                     const std::vector<std::pair<double, double>>& points, int epsg,
                                     bool multipoint = false) {
  GDALAllRegister();
  const std::string path = (folder / (name + ".shp")).string();
  GDALDatasetH ds = GDALCreate(quor::data::VectorDriverForPath(path), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!ds) return "";
  OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(sr, epsg);
  OSRSetAxisMappingStrategy(sr, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, name.c_str(), sr, multipoint ? wkbMultiPoint : wkbPoint, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("ID", OFTInteger);
  OGR_L_CreateField(layer, field, TRUE);
  OGR_Fld_Destroy(field);
  bool ok = layer != nullptr;
  auto write = [&](OGRGeometryH g, int id) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger(f, 0, id);
    OGR_F_SetGeometryDirectly(f, g);
    ok = ok && OGR_L_CreateFeature(layer, f) == OGRERR_NONE;
    OGR_F_Destroy(f);
  };
  if (multipoint) {
    OGRGeometryH all = OGR_G_CreateGeometry(wkbMultiPoint);
    for (const auto& [x, y] : points) {
      OGRGeometryH p = OGR_G_CreateGeometry(wkbPoint);
      OGR_G_SetPoint_2D(p, 0, x, y);
      OGR_G_AddGeometryDirectly(all, p);
    }
    write(all, 1);
  } else {
    int id = 1;
    for (const auto& [x, y] : points) {
      OGRGeometryH p = OGR_G_CreateGeometry(wkbPoint);
      OGR_G_SetPoint_2D(p, 0, x, y);
      write(p, id++);
    }
  }
  OSRDestroySpatialReference(sr);
  GDALClose(ds);
  return ok ? path : "";
}

}  // namespace gpzu::test
