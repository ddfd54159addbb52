#pragma once
// Small generated DEMs placed on the WGS84 ellipsoid as a grid index of
// their own (one point per DEM cell, cell loading factor 1), observers on
// them, and a brute-force line-of-sight reference to compare passes with.
#include "GPZUFunctions/framework/SpatialReferenceFacts.h"
#include "GPZUFunctions/viewshed/cpu/AllSightLinesPass.h"
#include "platform/host/data/spatial_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <vector>

namespace sighttest {

using namespace ZuGP::Sight;

inline EarthModel Wgs84(double refraction) {
  quor::ComPtr<ISpatialReference> sr;
  EXPECT_EQ(quor::data::CreateSpatialReferenceFromEpsg(4326, sr.put()), S_OK);
  SpatialReferenceFacts facts;
  EXPECT_EQ(GetSpatialReferenceFacts(sr.get(), &facts), S_OK);
  EarthModel m;
  InitEarthModel(m, facts, 1.0);
  m.SetRefraction(refraction);
  return m;
}

// A w x h DEM of `cellDeg`-degree cells whose top-left corner is (lon0,
// latTop); height(c, r) in metres, NaN for no data.
struct Dem {
  int32_t w = 40, h = 40;
  double lon0 = 20.0, latTop = 10.0, cellDeg = 0.001;
  std::function<double(int32_t, int32_t)> height = [](int32_t, int32_t) { return 0.0; };
  double Lon(double c) const { return lon0 + (c + 0.5) * cellDeg; }
  double Lat(double r) const { return latTop - (r + 0.5) * cellDeg; }
};

template <class IdxT, class PointT = ZuGP::DatumPoint<IdxT>>
struct Terrain {
  using Point = PointT;
  using Index = ZuGP::OrientedGridIndex<IdxT, Point>;
  Dem dem;
  EarthModel earth;
  std::shared_ptr<Index> index;
  std::vector<Point> points;  // every point of the index, for the reference

  explicit Terrain(const Dem& d, double refraction = 0.0) : dem(d), earth(Wgs84(refraction)) {
    const double f = earth.angularFactor;
    auto cart = [&](double lon, double lat) {
      WKSPointZ g;
      orbis_curv_to_cart(1.0, earth.e2, lat * f, lon * f, 0.0, &g.X, &g.Y, &g.Z);
      return g;
    };
    const double x0 = d.lon0, x1 = d.lon0 + d.w * d.cellDeg, y0 = d.latTop - d.h * d.cellDeg, y1 = d.latTop;
    std::vector<WKSPointZ> corners = {cart(x0, y0), cart(x1, y0), cart(x1, y1), cart(x0, y1)};
    const WKSPointZ c = cart((x0 + x1) / 2, (y0 + y1) / 2), n = cart((x0 + x1) / 2, y1);
    const double cell = d.cellDeg * f * earth.a;
    WKSEnvelope e;
    e.XMin = x0, e.XMax = x1, e.YMin = y0, e.YMax = y1;
    index = std::make_shared<Index>(Point::kTagged, nullptr, e, 4, corners.data(), earth, (n - c).Unit(), cell, 1.0);
    index->CreateRowCollection();
    const ZuGP::GridFrame& fr = index->Frame();
    for (int32_t r = 0; r < d.h; ++r) {
      for (int32_t col = 0; col < d.w; ++col) {
        const double z = d.height(col, r);
        if (z != z) continue;
        Point p{};
        p.datum.longitude = d.Lon(col) * f;
        p.datum.latitude = d.Lat(r) * f;
        WKSPointZ g;
        orbis_curv_to_cart(1.0, earth.e2, p.datum.latitude, p.datum.longitude, 0.0, &g.X, &g.Y, &g.Z);
        fr.Place(g, &p.datum.column, &p.datum.row);
        const WKSPointZ rel = g - fr.origin;
        p.datum.ground[0] = static_cast<float>(rel.X);
        p.datum.ground[1] = static_cast<float>(rel.Y);
        p.datum.ground[2] = static_cast<float>(rel.Z);
        p.datum.value = static_cast<float>(z);
        p.datum.demColumn = static_cast<IdxT>(col);
        p.datum.demRow = static_cast<IdxT>(r);
        if (!fr.Inside(p.datum.column, p.datum.row)) continue;
        p.key.column = static_cast<IdxT>(p.datum.column);
        p.key.row = static_cast<IdxT>(p.datum.row);
        index->RowCollection()->Insert(p);
        points.push_back(p);
      }
    }
    index->FinishLoad();
  }

  // An observer on DEM cell (c, r), `above` metres over its terrain.
  PassObserver ObserverAt(int32_t c, int32_t r, double above, uint8_t value = 1) const {
    PassObserver o;
    o.records = ZuGP::BuildObserverRecords(*index, {WKSPointZ{dem.Lon(c), dem.Lat(r), dem.height(c, r) + above}},
                                           nullptr);
    o.value = value;
    return o;
  }
};

// Pass settings on a pool of four workers of the tests' own, with `tasks`
// column tasks and 10 progress ticks.
inline SightLinePassSettings TestSettings(int32_t tasks) {
  static ThreadPool pool(4);
  SightLinePassSettings s;
  s.taskCount = tasks;
  s.pool = &pool;
  s.progressTicks = 10;
  return s;
}

// A pass's raster as one value a DEM cell (V{} where it holds none),
// with which cells it holds.
template <class V, class IdxT>
std::vector<V> Cells(const Zu::SparseRaster<V, IdxT>& r, const Dem& d, std::vector<uint8_t>* present = nullptr) {
  std::vector<V> out(static_cast<size_t>(d.w * d.h), V{});
  if (present) present->assign(out.size(), 0);
  for (int32_t row = 0; row < d.h; ++row)
    for (int32_t c = 0; c < d.w; ++c) {
      V v{};
      const bool has = r.GetCell(c, row, &v);
      if (has) out[static_cast<size_t>(row * d.w + c)] = v;
      if (present) (*present)[static_cast<size_t>(row * d.w + c)] = has;
    }
  return out;
}

// An empty output raster over the DEM.
template <class V, class IdxT>
Zu::SparseRaster<V, IdxT> RasterFor(const Dem& d) {
  WKSEnvelope e;
  e.XMin = d.lon0, e.XMax = d.lon0 + d.w * d.cellDeg, e.YMin = d.latTop - d.h * d.cellDeg, e.YMax = d.latTop;
  return Zu::SparseRaster<V, IdxT>(e, {d.w, d.h});
}

// The exact line of sight: the straight earth-centred chord from the
// target (its DEM height plus the surface offset) to the observer point,
// against the terrain bilinear between the DEM's cell centres, at samples
// a tenth of a cell apart; refraction raises the chord at a point s along
// it by k s (L - s) / (2 a). Nothing of the pass's own sampling is used.
struct Sight {
  bool visible = true;
  double margin = 1e300;  // smallest line - terrain height over the samples, metres
};

// Points by grid cell, for the reference's neighbourhoods.
template <class IdxT, class PointT = ZuGP::DatumPoint<IdxT>>
struct CellTable {
  std::map<std::pair<int64_t, int64_t>, std::vector<const PointT*>> cells;
  std::set<int64_t> rows;
  explicit CellTable(const Terrain<IdxT, PointT>& t) {
    for (const auto& q : t.points) {
      cells[{q.key.column, q.key.row}].push_back(&q);
      rows.insert(q.key.row);
    }
  }
};

// Geodetic latitude and longitude (radians) and height (units of a) of
// an earth-centred point on the ellipsoid of semi-major axis 1.
inline void ToGeodetic(const Vec3& q, double e2, double* lat, double* lon, double* h) {
  const double p = std::hypot(q.x, q.y);
  *lon = std::atan2(q.y, q.x);
  double phi = std::atan2(q.z, p * (1 - e2)), height = 0;
  for (int i = 0; i < 8; ++i) {
    const double n = 1 / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
    height = p / std::cos(phi) - n;
    phi = std::atan2(q.z, p * (1 - e2 * n / (n + height)));
  }
  *lat = phi;
  *h = height;
}

// The DEM bilinear between cell centres at a longitude and latitude
// (degrees); NaN where a cell that weighs has no data or lies outside.
inline double BilinearTerrain(const Dem& d, double lon, double lat) {
  const double c = (lon - d.lon0) / d.cellDeg - 0.5, r = (d.latTop - lat) / d.cellDeg - 0.5;
  const double c0 = std::floor(c), r0 = std::floor(r), fx = c - c0, fy = r - r0;
  double z = 0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      if (w == 0) continue;
      const int64_t cc = static_cast<int64_t>(c0) + i, rr = static_cast<int64_t>(r0) + j;
      if (cc < 0 || rr < 0 || cc >= d.w || rr >= d.h) return std::nan("");
      z += w * d.height(static_cast<int32_t>(cc), static_cast<int32_t>(rr));
    }
  return z;
}

template <class IdxT, class PointT>
Sight ReferenceSight(const Terrain<IdxT, PointT>& t, const CellTable<IdxT, PointT>&, const PointT& p,
                     const PassObserver& o) {
  const ZuGP::ObserverPointRecord& rec = o.records[0];
  const EarthModel& m = t.earth;
  const Vec3 obs{rec.position.X, rec.position.Y, rec.position.Z};
  Vec3 target;
  orbis_curv_to_cart(1.0, m.e2, p.datum.latitude, p.datum.longitude, (p.datum.value + o.surfaceOffset) / m.a,
                     &target.x, &target.y, &target.z);
  Sight out;
  const Vec3 d = obs - target;
  const double length = Norm(d);
  const double cell = t.dem.cellDeg * m.angularFactor;
  const int64_t n = static_cast<int64_t>(std::ceil(length / (cell / 10)));
  const double toDegrees = 1 / m.angularFactor;
  for (int64_t j = 1; j < n; ++j) {
    const double f = static_cast<double>(j) / n;
    double lat = 0, lon = 0, h = 0;
    ToGeodetic(target + f * d, m.e2, &lat, &lon, &h);
    const double z = BilinearTerrain(t.dem, lon * toDegrees, lat * toDegrees);
    if (z != z) continue;
    const double s = f * length;
    const double margin = (h + m.halfRefraction * s * (length - s)) * m.a - z;
    out.margin = std::min(out.margin, margin);
    if (margin < 0) out.visible = false;
  }
  return out;
}

}  // namespace sighttest
