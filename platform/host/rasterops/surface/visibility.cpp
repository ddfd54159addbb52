#include "platform/host/rasterops/surface/visibility.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kEarthDiameter = 12740000.0;  // metres, of the curvature correction
constexpr double kTolerance = 1e-3;             // metres: a ray grazing the ground still sees

// Metres per column and per row step of the grid at an observer.
struct Scale {
  double east, north;  // signed: the geotransform's direction
};

Scale ScaleAt(const Grid& g, double latitude, bool geographic) {
  if (!geographic) return {g.geotransform[1], g.geotransform[5]};
  // WGS 84 radii of curvature at the observer's latitude.
  constexpr double a = 6378137.0, e2 = 0.00669437999014;
  const double s = std::sin(latitude * kDegree), w = 1.0 - e2 * s * s;
  const double n = a / std::sqrt(w), m = a * (1.0 - e2) / (w * std::sqrt(w));
  return {g.geotransform[1] * kDegree * n * std::cos(latitude * kDegree), g.geotransform[5] * kDegree * m};
}

// The terrain bilinear between the centres around (u, v) in cell units
// (centres at whole numbers), NoData corners left out; NaN when none is valid.
double GroundAt(const WholeBand& dem, double u, double v) {
  const int32_t c0 = static_cast<int32_t>(std::floor(u)), r0 = static_cast<int32_t>(std::floor(v));
  const double fx = u - c0, fy = v - r0;
  double sum = 0, weight = 0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const int32_t c = c0 + i, r = r0 + j;
      if (c < 0 || r < 0 || c >= dem.grid.cols || r >= dem.grid.rows || !dem.valid[dem.At(c, r)]) continue;
      const double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      sum += w * dem.values[dem.At(c, r)];
      weight += w;
    }
  return weight > 0 ? sum / weight : kNaN;
}

bool WithinAzimuths(double azimuth, double start, double end) {
  if (start <= end) return azimuth >= start && azimuth <= end;
  return azimuth >= start || azimuth <= end;  // the sector crosses north
}

bool WithinRadius(double planar, double spatial, double radius, bool inner) {
  const double d = radius < 0 ? planar : spatial;
  return inner ? d >= std::abs(radius) : d <= std::abs(radius);
}

// One observer placed on the grid.
struct Placed {
  double u, v;   // position in cell units
  double zo;     // eye elevation
  Scale scale;
  const Observer* o;
};

class SightLines {
 public:
  SightLines(const WholeBand& dem, const SightSettings& s) : dem_(dem), s_(s) {
    cols_ = dem.grid.cols, rows_ = dem.grid.rows;
    bend_ = s.curvature ? (1.0 - s.refractivity) / kEarthDiameter : 0.0;
  }

  // The steepest rise from the eye over the terrain towards the centre of
  // cell (c, r), as the largest (z'(t) - zo) / t for t in (0, 1], where t
  // runs from the eye to the target and z' is the terrain lowered by the
  // curvature correction. A target is seen when its own rise reaches it.
  double SteepestRise(const Placed& p, int32_t c, int32_t r, double length) const {
    const double du = c - p.u, dv = r - p.v;
    double best = -kInf;
    // The crossings of the lines through the centres cut the sight line
    // into pieces that each lie in one square of four centres, where the
    // terrain is a quadratic in t.
    auto firstCrossing = [](double from, double d, double& t, double& dt) {
      if (d == 0) {
        t = dt = kInf;
        return;
      }
      const double next = d > 0 ? std::floor(from) + 1 : std::ceil(from) - 1;
      t = (next - from) / d;
      dt = 1.0 / std::abs(d);
    };
    double tu, dtu, tv, dtv;
    firstCrossing(p.u, du, tu, dtu);
    firstCrossing(p.v, dv, tv, dtv);
    double t = 0;
    while (t < 1.0) {
      const double next = std::min({tu, tv, 1.0});
      if (next > t) best = std::max(best, PieceRise(p, du, dv, t, next, length));
      if (tu <= next + 1e-12) tu += dtu;
      if (tv <= next + 1e-12) tv += dtv;
      t = next;
    }
    return best;
  }

  double Bend() const { return bend_; }

 private:
  double PieceRise(const Placed& p, double du, double dv, double ta, double tb, double length) const {
    const double tm = 0.5 * (ta + tb);
    const int32_t i = static_cast<int32_t>(std::floor(p.u + tm * du)), j = static_cast<int32_t>(std::floor(p.v + tm * dv));
    if (i < 0 || j < 0 || i + 1 >= cols_ || j + 1 >= rows_) return -kInf;
    const size_t k00 = dem_.At(i, j), k10 = k00 + 1, k01 = k00 + cols_, k11 = k01 + 1;
    // Unknown terrain hides nothing.
    if (!dem_.valid[k00] || !dem_.valid[k10] || !dem_.valid[k01] || !dem_.valid[k11]) return -kInf;
    const double z = s_.zFactor;
    const double A = dem_.values[k00] * z, B = (dem_.values[k10] - dem_.values[k00]) * z,
                 C = (dem_.values[k01] - dem_.values[k00]) * z,
                 E = (dem_.values[k00] - dem_.values[k10] - dem_.values[k01] + dem_.values[k11]) * z;
    const double ax = p.u - i, ay = p.v - j;
    // q(t) = z'(t) - zo = a0 + a1 t + a2 t^2.
    const double a0 = A + B * ax + C * ay + E * ax * ay - p.zo;
    const double a1 = B * du + C * dv + E * (ax * dv + du * ay);
    const double a2 = E * du * dv - bend_ * length * length;
    auto rise = [&](double t) { return (a0 + a1 * t + a2 * t * t) / t; };
    double best = rise(tb);
    if (ta > 0) {
      best = std::max(best, rise(ta));
    } else if (a0 > kTolerance) {
      return kInf;  // the eye is below the ground at its own point
    }
    // q(t)/t = a0/t + a1 + a2 t is stationary at t = sqrt(a0 / a2).
    if (a2 != 0 && a0 / a2 > 0) {
      const double ts = std::sqrt(a0 / a2);
      if (ts > ta && ts < tb) best = std::max(best, rise(ts));
    }
    return best;
  }

  const WholeBand& dem_;
  const SightSettings& s_;
  int32_t cols_, rows_;
  double bend_;
};

template <class Rows>
void ForRows(int32_t rows, int threads, Rows body) {
  int n = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
  n = std::clamp(n, 1, std::max(1, static_cast<int>(rows)));
  if (n == 1) {
    body(0, rows);
    return;
  }
  std::vector<std::jthread> pool;
  const int32_t chunk = (rows + n - 1) / n;
  for (int32_t r0 = 0; r0 < rows; r0 += chunk) pool.emplace_back([=] { body(r0, std::min(rows, r0 + chunk)); });
}

}  // namespace

SightResult ComputeVisibility(const WholeBand& dem, const std::vector<Observer>& observers, const SightSettings& s,
                              int threads, Progress& progress) {
  if (s.observerBits && observers.size() > kMaxObserverBits)
    throw OpError(E_INVALIDARG, "Observer bits take at most " + std::to_string(kMaxObserverBits) + " observers, not " +
                                    std::to_string(observers.size()) + ".");
  if (!std::isfinite(s.zFactor) || s.zFactor == 0) throw OpError(E_INVALIDARG, "The z factor must be a number other than 0.");
  if (s.curvature && !std::isfinite(s.refractivity))
    throw OpError(E_INVALIDARG, "The refractivity coefficient must be a finite number.");
  const Grid& g = dem.grid;
  const auto& gt = g.geotransform;
  if (gt[2] != 0 || gt[4] != 0) throw OpError(E_INVALIDARG, "Visibility takes a raster without rotation.");
  const size_t cells = dem.Cells();
  std::vector<uint32_t> seen(cells, 0);
  std::vector<double> level(cells, kInf);
  const SightLines lines(dem, s);

  progress.SetSteps(static_cast<int64_t>(observers.size()) * g.rows);
  for (size_t n = 0; n < observers.size(); ++n) {
    progress.ThrowIfCancelled();
    const Observer& o = observers[n];
    Placed p;
    p.o = &o;
    p.u = (o.x - gt[0]) / gt[1] - 0.5;
    p.v = (o.y - gt[3]) / gt[5] - 0.5;
    // An observer off the raster sees nothing.
    if (!(p.u >= -0.5 && p.v >= -0.5 && p.u <= g.cols - 0.5 && p.v <= g.rows - 0.5)) continue;
    const double ground = o.spot ? *o.spot * s.zFactor : GroundAt(dem, p.u, p.v) * s.zFactor;
    if (!std::isfinite(ground)) continue;
    p.zo = ground + o.offsetA;
    p.scale = ScaleAt(g, o.y, s.geographic);
    const uint32_t bit = s.observerBits ? (1u << n) : 0u;
    ForRows(g.rows, threads, [&](int32_t r0, int32_t r1) {
      // A cell traces a whole sight line: cancel is polled every few cells.
      for (int32_t r = r0; r < r1 && !progress.Poll(); ++r, progress.Advance())
        for (int32_t c = 0; c < g.cols && (c % 16 != 0 || !progress.Poll()); ++c) {
          const size_t k = dem.At(c, r);
          if (!dem.valid[k]) continue;
          const double east = (c - p.u) * p.scale.east, north = (r - p.v) * p.scale.north;
          const double length = std::hypot(east, north);
          const double ground = dem.values[k] * s.zFactor - lines.Bend() * length * length;
          const double target = ground + o.offsetB - p.zo;  // the target's rise over the eye
          const double spatial = std::hypot(length, target);
          if (!WithinRadius(length, spatial, o.radius1, true) || !WithinRadius(length, spatial, o.radius2, false))
            continue;
          double azimuth = std::atan2(east, north) / kDegree;
          if (azimuth < 0) azimuth += 360.0;
          if (length > 0 && !WithinAzimuths(azimuth, o.azimuth1, o.azimuth2)) continue;
          const double rise = length > 0 ? lines.SteepestRise(p, c, r, length) : -kInf;
          // The height above its ground a target would need to be seen.
          level[k] = std::min(level[k], std::max(0.0, p.zo + rise - ground));
          const double angle = std::atan2(target, length) / kDegree;
          if (length > 0 && (angle > std::max(o.vert1, o.vert2) || angle < std::min(o.vert1, o.vert2))) continue;
          if (target < rise - kTolerance) continue;
          if (s.observerBits) seen[k] |= bit;
          else ++seen[k];
        }
    });
  }
  progress.ThrowIfCancelled();

  SightResult result;
  result.visible.assign(cells, kNaN);
  result.aboveGround.assign(cells, kNaN);
  for (size_t k = 0; k < cells; ++k) {
    if (!dem.valid[k]) continue;
    if (seen[k] || !s.noDataUnseen) result.visible[k] = seen[k];
    if (std::isfinite(level[k])) result.aboveGround[k] = level[k];
  }
  return result;
}

}  // namespace quor::raster
