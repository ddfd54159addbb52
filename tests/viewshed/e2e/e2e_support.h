#pragma once
// What the end-to-end viewshed tests share: observer features made in the
// test, the tool driven through the command-line runner, output rasters
// read back, and an independent line of sight along the geodesic.
#include "GPZUFunctions/viewshed/op/Viewshed2Tool.h"
#include "platform/host/data/drivers.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/runner.h"
#include "tests/support/module_strings.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"
// After the host's headers: GDAL's define TRUE and FALSE.
#include "tests/support/exact_sight.h"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace vse2e {

using XY = std::pair<double, double>;

// One layer of observer features: points, or one polyline through all the
// coordinates. Each feature has an integer field ID = 1, 2, ...
inline void AddObserverLayer(GDALDatasetH ds, const std::string& name, int epsg, const std::vector<XY>& coords,
                             bool line = false) {
  OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(sr, epsg);
  OSRSetAxisMappingStrategy(sr, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, name.c_str(), sr, line ? wkbLineString : wkbPoint, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("ID", OFTInteger);
  OGR_L_CreateField(layer, field, TRUE);
  OGR_Fld_Destroy(field);
  auto add = [&](OGRGeometryH g, int id) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger(f, 0, id);
    OGR_F_SetGeometryDirectly(f, g);
    if (OGR_L_CreateFeature(layer, f) != OGRERR_NONE) std::fprintf(stderr, "cannot write an observer\n");
    OGR_F_Destroy(f);
  };
  if (line) {
    OGRGeometryH g = OGR_G_CreateGeometry(wkbLineString);
    for (const auto& [x, y] : coords) OGR_G_AddPoint_2D(g, x, y);
    add(g, 1);
  } else {
    int id = 1;
    for (const auto& [x, y] : coords) {
      OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
      OGR_G_SetPoint_2D(g, 0, x, y);
      add(g, id++);
    }
  }
  OSRDestroySpatialReference(sr);
}

// Observer features in a shapefile of their own.
inline std::string MakeObservers(const gpzu::test::ScratchFolder& folder, const std::string& name, int epsg,
                                 const std::vector<XY>& coords, bool line = false) {
  GDALAllRegister();
  const std::string path = folder / (name + ".shp");
  GDALDatasetH ds = GDALCreate(quor::data::VectorDriverForPath(path), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  AddObserverLayer(ds, name, epsg, coords, line);
  GDALClose(ds);
  return path;
}

// A GeoPackage of point layers, each given by its name and coordinates.
inline std::string MakeGeoPackage(const gpzu::test::ScratchFolder& folder, const std::string& file, int epsg,
                                  const std::vector<std::pair<std::string, std::vector<XY>>>& layers) {
  GDALAllRegister();
  const std::string path = folder / (file + ".gpkg");
  GDALDatasetH ds = GDALCreate(quor::data::VectorDriverForPath(path), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  for (const auto& [name, coords] : layers) AddObserverLayer(ds, name, epsg, coords);
  GDALClose(ds);
  return path;
}

// One band of a raster with its grid; cells outside or NoData are invalid.
struct Grid : gpzu::test::Grid {
  double x0 = 0, y0 = 0, dx = 0, dy = 0;

  bool Inside(int c, int r) const { return c >= 0 && r >= 0 && c < cols && r < rows; }
  size_t Index(int c, int r) const { return static_cast<size_t>(r) * cols + c; }
  double X(int c) const { return x0 + (c + 0.5) * dx; }
  double Y(int r) const { return y0 - (r + 0.5) * dy; }
  int Column(double x) const { return static_cast<int>(std::floor((x - x0) / dx)); }
  int Row(double y) const { return static_cast<int>(std::floor((y0 - y) / dy)); }
  // The cell under a point, or NaN outside the grid or on NoData.
  double At(double x, double y) const {
    const int c = Column(x), r = Row(y);
    if (!Inside(c, r) || !valid[Index(c, r)]) return std::nan("");
    return cells[Index(c, r)];
  }
  // A valid cell that counts as seen (FREQUENCY count or OBSERVERS bits).
  bool Seen(double x, double y) const {
    const double v = At(x, y);
    return v == v && v > 0;
  }
};

inline Grid ReadGrid(const std::string& path, int band = 1) {
  Grid g;
  static_cast<gpzu::test::Grid&>(g) = gpzu::test::ReadGrid(path, band);
  g.x0 = g.gt[0];
  g.y0 = g.gt[3];
  g.dx = g.gt[1];
  g.dy = -g.gt[5];
  // Cells that do not read leave an empty grid.
  if (g.cells.empty()) g.cols = g.rows = 0;
  // NoData as stored (float outputs keep the lowest float).
  const float noDataF = static_cast<float>(g.noData);
  g.valid.clear();
  for (double v : g.cells) g.valid.push_back(!(g.hasNoData && (v == g.noData || static_cast<float>(v) == noDataF)));
  return g;
}

// The tool run through the host's command-line runner; errors, then
// messages and progress, land in *text.
inline int RunViewshed2(const std::vector<std::string>& args, std::string* text) {
  const gpzu::test::RunResult r = gpzu::test::RunTool(gpzu::test::MakeTool<GPZUViewshed2>().get(), args);
  text->append(r.err);
  text->append(r.out);
  return r.exit;
}

// One run of the tool and its output read back.
struct ToolRun {
  int rc = -1;
  std::string text;
  Grid out;
};

// One run; extra words after the DEM, the observers and out_raster.
inline ToolRun RunTool(const std::string& dem, const std::string& observers, const std::string& out,
                       const std::vector<std::string>& words) {
  std::vector<std::string> args = {"in_raster=" + dem, "in_observer_features=" + observers, "out_raster=" + out};
  args.insert(args.end(), words.begin(), words.end());
  ToolRun r;
  r.rc = RunViewshed2(args, &r.text);
  if (r.rc == 0 && std::filesystem::exists(out)) r.out = ReadGrid(out);
  return r;
}

// An independent line of sight over a DEM: the observer and the target
// are placed on the WGS 84 ellipsoid, the geodesic between them is sampled
// every third of a cell, the terrain under each sample is interpolated
// bilinearly between cell centres, and a sample blocks when it stands
// above the straight chord from the observer to the target along its own
// vertical. Refraction raises a sample whose central angle from the
// observer is theta by theta^2 (k / 2) a, and the target by
// tan(theta)^2 (k / 2) a, as the tool applies it; curvature is the
// ellipsoid's own. Heights in metres.
class GeodesicSight {
 public:
  // dem: the DEM read back; its system geographic (degrees) or projected.
  explicit GeodesicSight(const Grid& dem)
      : dem_(dem),
        geodesic_(GeographicLib::Constants::WGS84_a(), GeographicLib::Constants::WGS84_f()),
        earth_(GeographicLib::Constants::WGS84_a(), GeographicLib::Constants::WGS84_f()) {
    demSr_.importFromWkt(dem.wkt.c_str());
    demSr_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    projected_ = demSr_.IsProjected();
    if (projected_) {
      wgs84_.importFromEPSG(4326);
      wgs84_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      toGeo_.reset(OGRCreateCoordinateTransformation(&demSr_, &wgs84_));
      toMap_.reset(OGRCreateCoordinateTransformation(&wgs84_, &demSr_));
    }
    cellMetres_ = projected_ ? dem.dx : dem.dy * 111000.0;
  }

  double CellMetres() const { return cellMetres_; }

  // Longitude and latitude (degrees) of a point of the DEM's system.
  XY ToGeographic(double x, double y) const {
    if (projected_) toGeo_->Transform(1, &x, &y);
    return {x, y};
  }
  XY ToMap(double lon, double lat) const {
    if (projected_) toMap_->Transform(1, &lon, &lat);
    return {lon, lat};
  }

  // The observer's height: the terrain under it, as the sight lines see
  // it, plus the offset.
  double ObserverHeight(double x, double y, double offset) const { return Terrain(x, y) + offset; }

  // Terrain height (metres) at a point of the DEM's system, bilinear
  // between the centres of valid cells; NaN where none is near.
  double Terrain(double x, double y) const { return gpzu::test::BilinearBetweenCentres(dem_, x, y); }

  // How far the terrain rises above the sight line at its worst sample
  // (metres; negative: the line clears every sample by that much). The
  // first `near` cells from the observer and the last `far` cells before
  // the target are left out. NaN when no sample is left (a target a few
  // cells away): nothing was judged.
  double Clearance(XY observer, double observerHeight, XY target, double surfaceOffset, double k,
                   double near = 1.0, double far = 1.0) const {
    const XY o = ToGeographic(observer.first, observer.second);
    const XY t = ToGeographic(target.first, target.second);
    const double tz = dem_.At(target.first, target.second);
    double s12 = 0, azi1 = 0, azi2 = 0;
    geodesic_.Inverse(o.second, o.first, t.second, t.first, s12, azi1, azi2);
    const double a = GeographicLib::Constants::WGS84_a();
    const Vec O = Ecef(o.second, o.first, observerHeight);
    const Vec O0 = Ecef(o.second, o.first, 0.0);
    const Vec T0 = Ecef(t.second, t.first, 0.0);
    const double thetaT = Angle(O0, T0);
    const Vec T = Ecef(t.second, t.first, tz + surfaceOffset + std::tan(thetaT) * std::tan(thetaT) * k / 2 * a);
    const int n = std::max(2, static_cast<int>(std::ceil(s12 / (cellMetres_ / 3))));
    double worst = -1e300;
    for (int i = 1; i < n; ++i) {
      const double s = s12 * i / n;
      if (s < near * cellMetres_ || s > s12 - far * cellMetres_) continue;
      double lat = 0, lon = 0;
      geodesic_.Direct(o.second, o.first, azi1, s, lat, lon);
      const XY m = ToMap(lon, lat);
      const double z = Terrain(m.first, m.second);
      if (z != z) continue;
      const Vec G = Ecef(lat, lon, 0.0);
      const Vec up = Sub(Ecef(lat, lon, 1.0), G);
      const double theta = Angle(O0, G);
      const double h = z + theta * theta * k / 2 * a;
      // The sight line's height over G along G's vertical: the closest
      // points of the chord and the vertical.
      const Vec d1 = Sub(T, O), w0 = Sub(O, G);
      const double aa = Dot(d1, d1), b = Dot(d1, up), c = Dot(up, up), d = Dot(d1, w0), e = Dot(up, w0);
      const double line = (aa * e - b * d) / (aa * c - b * b);
      worst = std::max(worst, h - line);
    }
    return worst == -1e300 ? std::nan("") : worst;
  }

 private:
  using Vec = std::array<double, 3>;
  static Vec Sub(const Vec& p, const Vec& q) { return {p[0] - q[0], p[1] - q[1], p[2] - q[2]}; }
  static double Dot(const Vec& p, const Vec& q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; }
  static double Angle(const Vec& p, const Vec& q) {
    return std::acos(std::clamp(Dot(p, q) / std::sqrt(Dot(p, p) * Dot(q, q)), -1.0, 1.0));
  }
  Vec Ecef(double lat, double lon, double h) const {
    Vec v;
    earth_.Forward(lat, lon, h, v[0], v[1], v[2]);
    return v;
  }

  const Grid& dem_;
  GeographicLib::Geodesic geodesic_;
  GeographicLib::Geocentric earth_;
  OGRSpatialReference demSr_, wgs84_;
  bool projected_ = false;
  std::unique_ptr<OGRCoordinateTransformation> toGeo_, toMap_;
  double cellMetres_ = 0;
};

// Geodesic distance in metres between two points of the DEM's system.
inline double Distance(const GeodesicSight& sight, XY p, XY q) {
  const XY a = sight.ToGeographic(p.first, p.second), b = sight.ToGeographic(q.first, q.second);
  double s = 0;
  GeographicLib::Geodesic::WGS84().Inverse(a.second, a.first, b.second, b.first, s);
  return s;
}

}  // namespace vse2e
