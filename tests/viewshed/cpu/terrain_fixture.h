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

// The brute-force line of sight: the same samples (steps 1 to n - 2 of the
// planar way), terrain from the points of the two nearest columns and rows
// by inverse chord distance, but the line met in double precision by its
// own construction: the point of the segment target -> observer on the ray
// through the terrain point, from cross products.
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

template <class IdxT, class PointT>
Sight ReferenceSight(const Terrain<IdxT, PointT>& t, const CellTable<IdxT, PointT>& table, const PointT& p,
                     const PassObserver& o) {
  const ZuGP::ObserverPointRecord& rec = o.records[0];
  const ZuGP::GridFrame& f = t.index->Frame();
  const EarthModel& m = t.earth;
  const Vec3 obs{rec.position.X, rec.position.Y, rec.position.Z};
  Vec3 S;
  orbis_curv_to_cart(1.0, m.e2, p.datum.latitude, p.datum.longitude, 0.0, &S.x, &S.y, &S.z);
  const Vec3 radial{rec.radial.X, rec.radial.Y, rec.radial.Z};
  const double angle = std::atan2(Norm(Cross(S / Norm(S), radial)), Dot(S / Norm(S), radial));
  const double tn = std::tan(angle);
  Vec3 target;
  orbis_curv_to_cart(1.0, m.e2, p.datum.latitude, p.datum.longitude,
                     (tn * tn * m.halfRefraction * m.a + p.datum.value + o.surfaceOffset) / m.a, &target.x, &target.y,
                     &target.z);
  Sight out;
  const int64_t n = static_cast<int64_t>(angle * f.cellsPerRadian + 0.5);
  if (n <= 2) return out;
  const double radius = f.cellAngle * std::sqrt(2.0);
  for (int64_t j = 1; j <= n - 2; ++j) {
    const double x = p.datum.column + j * (static_cast<double>(rec.column) - p.datum.column) / n;
    const double y = p.datum.row + j * (static_cast<double>(rec.row) - p.datum.row) / n;
    const double u = x * f.cellSize + f.left, v = f.top - y * f.cellSize;
    const Vec3 G = Vec3{f.origin.X, f.origin.Y, f.origin.Z} + u * Vec3{f.xAxis.X, f.xAxis.Y, f.xAxis.Z} +
                   v * Vec3{f.yAxis.X, f.yAxis.Y, f.yAxis.Z};
    const Vec3 foot = G * std::sqrt(1.0 / (G.x * G.x + G.y * G.y + m.a2OverB2 * G.z * G.z));
    const Vec3 normal = UnitVectorOrFallback(Vec3{foot.x, foot.y, m.a2OverB2 * foot.z});
    const int64_t c0 = static_cast<int64_t>(std::floor(x)), r0 = static_cast<int64_t>(std::floor(y));
    const int64_t cA = (x - c0 < 0.5 && c0 > 0) ? c0 - 1 : c0;
    const int64_t rA = (y - r0 < 0.5 && table.rows.count(r0 - 1)) ? r0 - 1 : r0;
    double ws = 0, hs = 0;
    bool exact = false;
    for (int64_t qr = rA; qr <= rA + 1 && !exact; ++qr) {
      for (int64_t qc = cA; qc <= cA + 1 && !exact; ++qc) {
        auto it = table.cells.find({qc, qr});
        if (it == table.cells.end()) continue;
        for (const auto* q : it->second) {
          const Vec3 qg = Vec3{f.origin.X, f.origin.Y, f.origin.Z} + FromFloats(q->datum.ground);
          const double d = Norm(qg - foot);
          if (d > radius) continue;
          if (d < radius * 0.01) {
            ws = 1, hs = q->datum.value, exact = true;
            break;
          }
          ws += 1 / d, hs += q->datum.value / d;
        }
      }
    }
    if (ws == 0) continue;
    const double theta = angle - j * f.cellAngle;
    const Vec3 terrain = foot + ((hs / ws + theta * theta * m.halfRefraction * m.a) / m.a) * normal;
    const Vec3 d = obs - target;
    const Vec3 dt = Cross(d, terrain);
    const double s = -Dot(Cross(target, terrain), dt) / Dot(dt, dt);
    const Vec3 q = target + s * d;
    const double margin = (Norm(q) - Norm(terrain)) * m.a;
    out.margin = std::min(out.margin, margin);
    if (margin < 0) out.visible = false;
  }
  return out;
}

}  // namespace sighttest
