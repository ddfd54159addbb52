#include "platform/host/rasterops/surface/surface.h"

#include "platform/host/rasterops/whole_band.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegree = std::numbers::pi / 180.0;

// The 3 x 3 window around a cell, z already scaled: z[0] north-west, z[4]
// the cell, z[8] south-east. False on the raster's edge or next to NoData,
// where no window is whole.
struct Window {
  double z[9];
  double dx, dy;  // cell width and height in map units, both positive
};

class SurfaceBand {
 public:
  SurfaceBand(const Operand& surface, double zFactor, const RunOptions& options)
      : band_(ReadWhole(surface, options)), zFactor_(zFactor) {
    if (!std::isfinite(zFactor)) throw OpError(E_INVALIDARG, "The z factor must be a finite number.");
    dx_ = std::abs(band_.grid.geotransform[1]);
    dy_ = std::abs(band_.grid.geotransform[5]);
  }
  const WholeBand& band() const { return band_; }
  double zFactor() const { return zFactor_; }

  bool At(int32_t c, int32_t r, Window& w) const {
    const Grid& g = band_.grid;
    if (c < 1 || r < 1 || c >= g.cols - 1 || r >= g.rows - 1) return false;
    for (int32_t j = -1, k = 0; j <= 1; ++j)
      for (int32_t i = -1; i <= 1; ++i, ++k) {
        const size_t at = band_.At(c + i, r + j);
        if (!band_.valid[at]) return false;
        w.z[k] = band_.values[at] * zFactor_;
      }
    w.dx = dx_;
    w.dy = dy_;
    return true;
  }

 private:
  WholeBand band_;
  double zFactor_;
  double dx_ = 1.0, dy_ = 1.0;
};

// Horn's weighted differences: the rise to the east and to the north.
struct Gradient {
  double east, north;
};
Gradient Horn(const Window& w) {
  const double* z = w.z;
  return {((z[2] + 2 * z[5] + z[8]) - (z[0] + 2 * z[3] + z[6])) / (8 * w.dx),
          ((z[0] + 2 * z[1] + z[2]) - (z[6] + 2 * z[7] + z[8])) / (8 * w.dy)};
}

template <class F>
OpResult WriteSurface(const SurfaceBand& s, PixelType type, const OutputTarget& out, const RunOptions& options,
                      F value) {
  const OutType t{type, std::nullopt};
  WriteCells(s.band().grid, t, out, options, {1, 2}, [&](int32_t c, int32_t r, Gathered&) {
    Window w;
    return s.At(c, r, w) ? value(w, c, r) : kNaN;
  });
  return ResultOf(t);
}

}  // namespace

OpResult SurfaceSlope(const Operand& surface, int32_t measurement, double zFactor, const OutputTarget& out,
                      const RunOptions& options) {
  if (measurement != 1 && measurement != 2)
    throw OpError(E_INVALIDARG, "The slope measurement " + std::to_string(measurement) + " is not known.");
  const SurfaceBand s(surface, zFactor, options);
  return WriteSurface(s, PixelType::F32, out, options, [&](const Window& w, int32_t, int32_t) {
    const Gradient g = Horn(w);
    const double rise = std::hypot(g.east, g.north);
    return measurement == 1 ? std::atan(rise) / kDegree : rise * 100.0;
  });
}

OpResult SurfaceAspect(const Operand& surface, const OutputTarget& out, const RunOptions& options) {
  const SurfaceBand s(surface, 1.0, options);
  return WriteSurface(s, PixelType::F32, out, options, [&](const Window& w, int32_t, int32_t) {
    const Gradient g = Horn(w);
    if (g.east == 0.0 && g.north == 0.0) return -1.0;  // flat: no direction
    // Downslope points against the gradient; compass degrees clockwise from north.
    double a = std::atan2(-g.east, -g.north) / kDegree;
    if (a < 0.0) a += 360.0;
    return a;
  });
}

OpResult SurfaceHillShade(const Operand& surface, double azimuth, double altitude, bool shadows, double zFactor,
                          const OutputTarget& out, const RunOptions& options) {
  if (!std::isfinite(azimuth) || !std::isfinite(altitude) || altitude < 0.0 || altitude > 90.0)
    throw OpError(E_INVALIDARG, "The altitude must lie from 0 to 90 degrees.");
  const SurfaceBand s(surface, zFactor, options);
  const double az = azimuth * kDegree, alt = altitude * kDegree;
  // The direction towards the light.
  const double lx = std::sin(az) * std::cos(alt), ly = std::cos(az) * std::cos(alt), lz = std::sin(alt);
  const WholeBand& b = s.band();
  const double dx = std::abs(b.grid.geotransform[1]), dy = std::abs(b.grid.geotransform[5]);
  const double rise = std::tan(alt);
  // Shadowed: some cell on the way to the light stands above the ray.
  auto inShadow = [&](int32_t c, int32_t r) {
    if (altitude >= 90.0) return false;
    const double z0 = b.values[b.At(c, r)] * s.zFactor();
    const double ex = std::sin(az), ny = std::cos(az);
    // One cell's step along the larger of the two directions.
    const double step = 1.0 / std::max(std::abs(ex), std::abs(ny));
    for (int k = 1;; ++k) {
      const double fx = c + ex * step * k, fy = r - ny * step * k;
      const auto cc = static_cast<int32_t>(std::lround(fx)), rr = static_cast<int32_t>(std::lround(fy));
      if (cc < 0 || rr < 0 || cc >= b.grid.cols || rr >= b.grid.rows) return false;
      const size_t at = b.At(cc, rr);
      if (!b.valid[at]) continue;
      const double dist = std::hypot((fx - c) * dx, (fy - r) * dy);
      if (b.values[at] * s.zFactor() > z0 + dist * rise) return true;
    }
  };
  return WriteSurface(s, PixelType::U8, out, options, [&](const Window& w, int32_t c, int32_t r) {
    const Gradient g = Horn(w);
    // The unit normal (-east, -north, 1) against the light.
    const double lit = (-g.east * lx - g.north * ly + lz) / std::sqrt(1.0 + g.east * g.east + g.north * g.north);
    if (lit <= 0.0) return 0.0;
    if (shadows && inShadow(c, r)) return 0.0;
    return std::round(255.0 * lit);
  });
}

OpResult SurfaceCurvature(const Operand& surface, double zFactor, const OutputTarget& out,
                          const RunOptions& options) {
  const SurfaceBand s(surface, zFactor, options);
  return WriteSurface(s, PixelType::F32, out, options, [&](const Window& w, int32_t, int32_t) {
    const double* z = w.z;
    // Half the second differences across the cell; a square cell's side.
    const double d = ((z[3] + z[5]) / 2 - z[4]) / (w.dx * w.dx);
    const double e = ((z[1] + z[7]) / 2 - z[4]) / (w.dy * w.dy);
    // Hundredths of a z unit per map unit squared, convex upwards positive.
    return -2.0 * (d + e) * 100.0;
  });
}

}  // namespace quor::raster
