#include "GPZUFunctions/viewshed/cpu/PerimeterBuilder.h"
#include "GPZUFunctions/viewshed/gridindex/SightNumbers.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace ZuGP::Sight {

namespace {

// Threads for one circle's vertices, and the fewest vertices worth one.
constexpr unsigned kMostPerimeterLanes = 16;
constexpr int64_t kVerticesPerLane = 2048;
// Perimeter vertices a cell along the circle and the extent's edge. A
// cell is judged by the lines on either side of it: at one a cell the far
// cells lie up to half a cell from both. 1.4 is the fewest at which the
// judgement still agrees with an exact line of sight as well as at two
// (the lines meet a crest where they cross a row or column of cell
// centres, with the ground there the blend of the two centres, also where
// a step cuts a block's corner, and judge the corners of the block that
// holds each sample); at 1.3 it falls short on coarse degree cells.
constexpr double kPerimeterVerticesPerCell = 1.4;

void Project(ISpatialReference* from, ISpatialReference* to, std::vector<WKSPoint>& pts) {
  if (pts.empty()) return;
  std::vector<double> xs, ys;
  for (const WKSPoint& p : pts) xs.push_back(p.X), ys.push_back(p.Y);
  if (quor::data::ProjectPoints(from, to, pts.size(), xs.data(), ys.data()) != S_OK) throw PerimeterConstructionError();
  for (size_t k = 0; k < pts.size(); ++k) pts[k] = {xs[k], ys[k]};
}

// Degrees of the earth model's geographic system for ProjectPoints.
double Degrees(const EarthModel& m, double v) { return v * m.angularFactor * kDegreesPerRadian; }
double FromDegrees(const EarthModel& m, double v) { return v / kDegreesPerRadian / m.angularFactor; }

}  // namespace

std::vector<WKSPoint> ClipRing(const std::vector<WKSPoint>& ring, const WKSEnvelope& e) {
  std::vector<WKSPoint> pts(ring);
  if (pts.size() > 1 && pts.front().X == pts.back().X && pts.front().Y == pts.back().Y) pts.pop_back();
  // Each edge: inside test and the crossing of a segment with it.
  for (int edge = 0; edge < 4 && !pts.empty(); ++edge) {
    auto inside = [&](const WKSPoint& p) {
      switch (edge) {
        case 0: return p.X >= e.XMin;
        case 1: return p.X <= e.XMax;
        case 2: return p.Y >= e.YMin;
        default: return p.Y <= e.YMax;
      }
    };
    auto cross = [&](const WKSPoint& a, const WKSPoint& b) {
      const bool vertical = edge < 2;
      const double at = edge == 0 ? e.XMin : edge == 1 ? e.XMax : edge == 2 ? e.YMin : e.YMax;
      const double t = vertical ? (at - a.X) / (b.X - a.X) : (at - a.Y) / (b.Y - a.Y);
      WKSPoint p{a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y)};
      (vertical ? p.X : p.Y) = at;
      return p;
    };
    std::vector<WKSPoint> out;
    for (size_t k = 0; k < pts.size(); ++k) {
      const WKSPoint& cur = pts[k];
      const WKSPoint& prev = pts[(k + pts.size() - 1) % pts.size()];
      if (inside(cur)) {
        if (!inside(prev)) out.push_back(cross(prev, cur));
        out.push_back(cur);
      } else if (inside(prev)) {
        out.push_back(cross(prev, cur));
      }
    }
    pts.swap(out);
  }
  if (!pts.empty()) pts.push_back(pts.front());
  return pts;
}

std::vector<WKSPoint> DensifyRing(const std::vector<WKSPoint>& ring, double step) {
  if (ring.size() < 2 || !(step > 0.0)) return ring;
  std::vector<WKSPoint> out;
  for (size_t k = 0; k + 1 < ring.size(); ++k) {
    const WKSPoint& a = ring[k];
    const WKSPoint& b = ring[k + 1];
    const double len = std::hypot(b.X - a.X, b.Y - a.Y);
    const int64_t parts = len > step ? static_cast<int64_t>(std::ceil(len / step)) : 1;
    for (int64_t j = 0; j < parts; ++j) {
      const double t = static_cast<double>(j) / static_cast<double>(parts);
      out.push_back({a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y)});
    }
  }
  out.push_back(ring.back());
  return out;
}

std::vector<WKSPoint> BuildPerimeterPolygon(const PerimeterFrame& f, double x, double y, double radius,
                                            unsigned lanes) {
  const EarthModel& m = *f.earth;
  if (!(radius > 0.0) || !std::isfinite(radius)) throw PerimeterConstructionError();
  // The mean cell edge at the point, from its four neighbours one cell away.
  WKSPoint p[5] = {{x, y}};
  if (f.projected) {
    std::vector<WKSPoint> c = {{Degrees(m, x), Degrees(m, y)}};
    Project(f.projectedGeographic, f.projected, c);
    std::vector<WKSPoint> n = {c[0],
                               {c[0].X, c[0].Y + f.cellHeight},
                               {c[0].X + f.cellWidth, c[0].Y},
                               {c[0].X, c[0].Y - f.cellHeight},
                               {c[0].X - f.cellWidth, c[0].Y}};
    Project(f.projected, f.projectedGeographic, n);
    for (int k = 0; k < 5; ++k) p[k] = {FromDegrees(m, n[static_cast<size_t>(k)].X), FromDegrees(m, n[static_cast<size_t>(k)].Y)};
  } else {
    p[1] = {x, y + f.cellHeight}, p[2] = {x + f.cellWidth, y}, p[3] = {x, y - f.cellHeight}, p[4] = {x - f.cellWidth, y};
  }
  const double edge = MeanCellEdgeLength(m, p) / kPerimeterVerticesPerCell;
  if (!(edge > 0.0)) throw PerimeterConstructionError();

  const GeographicLib::Geodesic geodesic(m.a, m.f);
  const double lat = Degrees(m, y), lon = Degrees(m, x);
  const int64_t count = std::max<int64_t>(16, static_cast<int64_t>(std::ceil(kTwoPi * radius / edge)));
  if (count > 4000000) throw PerimeterConstructionError();
  std::vector<WKSPoint> ring(static_cast<size_t>(count) + 1);
  const auto place = [&](int64_t from, int64_t to) {
    for (int64_t k = from; k < to; ++k) {
      double lat2, lon2;
      geodesic.Direct(lat, lon, 360.0 * static_cast<double>(k) / static_cast<double>(count), radius, lat2, lon2);
      ring[static_cast<size_t>(k)] = {lon2, lat2};
    }
  };
  // A large circle holds up the run on one thread while the others wait.
  if (lanes == 0) lanes = std::clamp(std::thread::hardware_concurrency(), 1u, kMostPerimeterLanes);
  lanes = static_cast<unsigned>(std::clamp<int64_t>(count / kVerticesPerLane, 1, lanes));
  std::vector<std::jthread> helpers;
  const int64_t share = (count + lanes - 1) / lanes;
  try {
    for (unsigned i = 1; i < lanes; ++i) helpers.emplace_back(place, i * share, std::min(count, (i + 1) * share));
  } catch (const std::system_error&) {
    // No more threads: this one places what the missing ones would have.
    for (size_t i = helpers.size() + 1; i < lanes; ++i)
      place(static_cast<int64_t>(i) * share, std::min<int64_t>(count, static_cast<int64_t>(i + 1) * share));
  }
  place(0, std::min(count, share));
  helpers.clear();
  ring.back() = ring.front();
  const double cell = (f.cellWidth + f.cellHeight) * 0.5 / kPerimeterVerticesPerCell;
  if (f.projected) {
    Project(f.projectedGeographic, f.projected, ring);
    ring = DensifyRing(ClipRing(ring, f.extent), cell);
    Project(f.projected, f.projectedGeographic, ring);
    for (WKSPoint& v : ring) v = {FromDegrees(m, v.X), FromDegrees(m, v.Y)};
  } else {
    for (WKSPoint& v : ring) v = {FromDegrees(m, v.X), FromDegrees(m, v.Y)};
    ring = DensifyRing(ClipRing(ring, f.extent), cell);
  }
  return ring;
}

}  // namespace ZuGP::Sight
