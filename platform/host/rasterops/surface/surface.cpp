#include "platform/host/rasterops/surface/surface.h"

#include "platform/host/rasterops/surface/ellipsoid_cells.h"
#include "platform/host/rasterops/whole_band.h"

#include <gdal_priv.h>
#include <gdal_rat.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <tuple>
#include <utility>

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
  // A geographic surface is measured on its ellipsoid: each row's cells in
  // metres, and z times the z factor (angular units) back in metres by the
  // length of a unit the z factor default takes.
  SurfaceBand(const Operand& surface, double zFactor, const RunOptions& options) : zFactor_(zFactor) {
    if (!std::isfinite(zFactor)) throw OpError(E_INVALIDARG, "The z factor must be a finite number.");
    if (!surface.IsRaster()) throw OpError(E_INVALIDARG, "This operation takes a raster, not a constant.");
    grid_ = ResolveGrid(std::span(&surface, 1), options);
    const Grid& g = grid_;
    // The cells as read, NaN for NoData, in single precision where every
    // value of the input's type is exact in it: half the memory of doubles
    // for the same sums.
    const TypedInput type = DescribeAll(std::span(&surface, 1))[0];
    wide_ = FloatType(std::span(&type, 1)) == PixelType::F64;
    const size_t cells = static_cast<size_t>(g.cols) * static_cast<size_t>(g.rows);
    if (wide_) wideCells_.resize(cells);
    else cells_.resize(cells);
    RunOptions small = options;  // the whole band is kept: small blocks to read it
    if (small.blockRows <= 0) small.blockRows = 64;
    small.threads = std::min(small.threads > 0 ? small.threads : 4, 4);
    ScanBlocks(
        std::span(&surface, 1),
        [&](int, const BlockWindow& w, std::span<const InputBlock> in) {
          const double* v = in[0].values;
          const uint8_t* ok = in[0].valid;
          const size_t n = w.Count(), at = static_cast<size_t>(w.firstCell);
          if (wide_)
            for (size_t i = 0; i < n; ++i) wideCells_[at + i] = ok[i] ? v[i] : kNaN;
          else
            for (size_t i = 0; i < n; ++i) cells_[at + i] = ok[i] ? static_cast<float>(v[i]) : kNaNf;
        },
        small, {0, 2});
    const double dx = std::abs(g.geotransform[1]), dy = std::abs(g.geotransform[5]);
    const std::optional<Ellipsoid> ellipsoid = GeographicEllipsoid(g.wkt);
    if (ellipsoid) zFactor_ *= CentreUnitLength(*ellipsoid, g);
    for (int32_t r = 0; r < g.rows; ++r) {
      if (!ellipsoid) {
        rows_.push_back({dx, dy});
        continue;
      }
      const UnitLengths u = UnitLengthsAt(*ellipsoid, g.geotransform[3] + g.geotransform[5] * (r + 0.5));
      rows_.push_back({dx * u.east, dy * u.north});
    }
  }
  const Grid& grid() const { return grid_; }
  double zFactor() const { return zFactor_; }
  // A cell's width and height in the row, in metres on a geographic surface.
  std::pair<double, double> CellSize(int32_t r) const { return rows_[r]; }
  // A cell's value as read (before the z factor); NaN: NoData.
  double Z(int32_t c, int32_t r) const {
    const size_t i = static_cast<size_t>(r) * grid_.cols + c;
    return wide_ ? wideCells_[i] : cells_[i];
  }
  // body(cells): the cells, of float or of double.
  template <class Body>
  void WithCells(Body body) const {
    if (wide_) body(wideCells_.data());
    else body(cells_.data());
  }

  bool At(int32_t c, int32_t r, Window& w) const {
    const Grid& g = grid_;
    if (c < 1 || r < 1 || c >= g.cols - 1 || r >= g.rows - 1) return false;
    for (int32_t j = -1, k = 0; j <= 1; ++j)
      for (int32_t i = -1; i <= 1; ++i, ++k) {
        const double z = Z(c + i, r + j);
        if (std::isnan(z)) return false;
        w.z[k] = z * zFactor_;
      }
    std::tie(w.dx, w.dy) = rows_[r];
    return true;
  }

 private:
  static constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
  Grid grid_;
  bool wide_ = false;
  std::vector<float> cells_;
  std::vector<double> wideCells_;
  double zFactor_;
  std::vector<std::pair<double, double>> rows_;
};

// Horn's weighted differences: the rise to the east and to the north.
struct Gradient {
  double east, north;
};

// Horn's weighted differences along one row: value(gradient, col) of each
// cell whose window is whole, NaN elsewhere. Straight over the row's three
// lines, with nothing called per cell but value itself.
template <class T, class F>
void HornRow(const T* cells, int32_t cols, int32_t rows, int32_t r, double zf, double dx, double dy, double* out,
             F value) {
  std::fill_n(out, cols, kNaN);
  if (r < 1 || r >= rows - 1 || cols < 3) return;
  const T* a = cells + static_cast<size_t>(r - 1) * cols;
  const T* b = a + cols;
  const T* d = b + cols;
  const double ex = 8 * dx, ny = 8 * dy;
  for (int32_t c = 1; c < cols - 1; ++c) {
    const double z0 = a[c - 1] * zf, z1 = a[c] * zf, z2 = a[c + 1] * zf;
    const double z3 = b[c - 1] * zf, z5 = b[c + 1] * zf;
    const double z6 = d[c - 1] * zf, z7 = d[c] * zf, z8 = d[c + 1] * zf;
    // NaN marks NoData: a window holding one gives no cell.
    const bool whole = !(std::isnan(a[c - 1]) | std::isnan(a[c]) | std::isnan(a[c + 1]) | std::isnan(b[c - 1]) |
                         std::isnan(b[c]) | std::isnan(b[c + 1]) | std::isnan(d[c - 1]) | std::isnan(d[c]) |
                         std::isnan(d[c + 1]));
    if (!whole) continue;
    const Gradient g{((z2 + 2 * z5 + z8) - (z0 + 2 * z3 + z6)) / ex, ((z0 + 2 * z1 + z2) - (z6 + 2 * z7 + z8)) / ny};
    out[c] = value(g, c);
  }
}

// Writes value(gradient, col, row) of every cell with a whole window, a
// row at a time.
template <class F>
OpResult WriteGradient(const SurfaceBand& s, PixelType type, const OutputTarget& out, const RunOptions& options,
                       F value) {
  const OutType t{type, std::nullopt};
  const Grid& g = s.grid();
  s.WithCells([&](const auto* cells) {
    WriteRows(g, t, out, options, {1, 2}, [&](int32_t r, double* row) {
      const auto [dx, dy] = s.CellSize(r);
      HornRow(cells, g.cols, g.rows, r, s.zFactor(), dx, dy, row,
              [&](const Gradient& gradient, int32_t c) { return value(gradient, c, r); });
    });
  });
  return ResultOf(t);
}

}  // namespace

OpResult SurfaceSlope(const Operand& surface, int32_t measurement, double zFactor, const OutputTarget& out,
                      const RunOptions& options) {
  if (measurement != 1 && measurement != 2)
    throw OpError(E_INVALIDARG, "The slope measurement " + std::to_string(measurement) + " is not known.");
  const SurfaceBand s(surface, zFactor, options);
  return WriteGradient(s, PixelType::F32, out, options, [&](const Gradient& g, int32_t, int32_t) {
    const double rise = std::sqrt(g.east * g.east + g.north * g.north);
    return measurement == 1 ? std::atan(rise) / kDegree : rise * 100.0;
  });
}

OpResult SurfaceAspect(const Operand& surface, const OutputTarget& out, const RunOptions& options) {
  const SurfaceBand s(surface, 1.0, options);
  return WriteGradient(s, PixelType::F32, out, options, [&](const Gradient& g, int32_t, int32_t) {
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
  const Grid& grid = s.grid();
  const double rise = std::tan(alt);
  // Shadowed: some cell on the way to the light stands above the ray.
  auto inShadow = [&](int32_t c, int32_t r) {
    if (altitude >= 90.0) return false;
    const double z0 = s.Z(c, r) * s.zFactor();
    // The light's direction in cells, which need not be square (nor are
    // they on a geographic surface), measured by the cell's own row.
    const auto [dx, dy] = s.CellSize(r);
    const double ex = std::sin(az) / dx, ny = std::cos(az) / dy;
    // One cell's step along the larger of the two directions.
    const double step = 1.0 / std::max(std::abs(ex), std::abs(ny));
    for (int k = 1;; ++k) {
      const double fx = c + ex * step * k, fy = r - ny * step * k;
      const auto cc = static_cast<int32_t>(std::lround(fx)), rr = static_cast<int32_t>(std::lround(fy));
      if (cc < 0 || rr < 0 || cc >= grid.cols || rr >= grid.rows) return false;
      const double z = s.Z(cc, rr);
      if (std::isnan(z)) continue;
      const double dist = std::hypot((fx - c) * dx, (fy - r) * dy);
      if (z * s.zFactor() > z0 + dist * rise) return true;
    }
  };
  return WriteGradient(s, PixelType::U8, out, options, [&](const Gradient& g, int32_t c, int32_t r) {
    // The unit normal (-east, -north, 1) against the light.
    const double lit = (-g.east * lx - g.north * ly + lz) / std::sqrt(1.0 + g.east * g.east + g.north * g.north);
    if (lit <= 0.0) return 0.0;
    if (shadows && inShadow(c, r)) return 0.0;
    // 255 is the output's NoData: fully lit ground stays 254.
    return std::min(254.0, std::round(255.0 * lit));
  });
}

namespace {

// The coefficients of the quadratic through the window (Zevenbergen and
// Thorne 1987): D = z_xx / 2, E = z_yy / 2, F = z_xy, G = z_x, H = z_y, x
// east and y north. Exact on a quadratic surface.
struct QuadraticFit {
  double D, E, F, G, H;
};
QuadraticFit FitOf(const Window& w) {
  const double* z = w.z;
  return {((z[3] + z[5]) / 2 - z[4]) / (w.dx * w.dx), ((z[1] + z[7]) / 2 - z[4]) / (w.dy * w.dy),
          (-z[0] + z[2] + z[6] - z[8]) / (4 * w.dx * w.dy), (z[5] - z[3]) / (2 * w.dx), (z[1] - z[7]) / (2 * w.dy)};
}

}  // namespace

void SurfaceCurvature(const Operand& surface, double zFactor, const CurvatureTargets& out,
                      const RunOptions& options) {
  const SurfaceBand s(surface, zFactor, options);
  const int32_t passes = 1 + (out.profile ? 1 : 0) + (out.plan ? 1 : 0);
  int32_t pass = 0;
  // Hundredths of a z unit per map unit squared.
  auto write = [&](const OutputTarget& target, auto value) {
    const OutType t{PixelType::F32, std::nullopt};
    WriteCells(s.grid(), t, target, options, {++pass, passes + 1}, [&](int32_t c, int32_t r, Gathered&) {
      Window w;
      return s.At(c, r, w) ? 100.0 * value(FitOf(w)) : kNaN;
    });
  };
  // Total: convex upwards positive.
  write(out.total, [](const QuadraticFit& q) { return -2.0 * (q.D + q.E); });
  // Along the slope: the second derivative in the gradient's direction,
  // upwardly concave positive; across it: minus the second derivative along
  // the contour, sidewardly convex positive. Flat ground has neither.
  if (out.profile)
    write(*out.profile, [](const QuadraticFit& q) {
      const double g2 = q.G * q.G + q.H * q.H;
      return g2 == 0.0 ? 0.0 : 2.0 * (q.D * q.G * q.G + q.E * q.H * q.H + q.F * q.G * q.H) / g2;
    });
  if (out.plan)
    write(*out.plan, [](const QuadraticFit& q) {
      const double g2 = q.G * q.G + q.H * q.H;
      return g2 == 0.0 ? 0.0 : -2.0 * (q.D * q.H * q.H + q.E * q.G * q.G - q.F * q.G * q.H) / g2;
    });
}

void SurfaceCutFill(const Operand& before, const Operand& after, double zFactor, const OutputTarget& out,
                    const RunOptions& options) {
  if (!std::isfinite(zFactor)) throw OpError(E_INVALIDARG, "The z factor must be a finite number.");
  const std::array<Operand, 2> both{before, after};
  // Both on one grid, or a clear refusal.
  const Grid grid = ResolveGrid(both, options);
  const WholeBand was = ReadWhole(before, options, {0, 3});
  const WholeBand now = ReadWhole(after, options, {1, 3});
  const size_t cells = was.Cells();
  const std::optional<Ellipsoid> ellipsoid = GeographicEllipsoid(grid.wkt);
  // As the other surface methods: the z factor's angular units back in
  // metres, so that the default one gives volumes in z units times m2.
  if (ellipsoid) zFactor *= CentreUnitLength(*ellipsoid, grid);
  std::vector<double> change(cells, kNaN);
  for (size_t i = 0; i < cells; ++i)
    if (was.valid[i] && now.valid[i]) change[i] = (was.values[i] - now.values[i]) * zFactor;
  auto sign = [&](int64_t i) { return change[i] > 0 ? 1 : change[i] < 0 ? -1 : 0; };
  const std::vector<int32_t> region = LabelGroups(
      grid, [&](int64_t i, int64_t reached) { return !std::isnan(change[i]) && sign(i) == sign(reached); }, false);

  // Each row's cell area: in map units squared, or in square metres on the
  // ellipsoid of a geographic grid, where it shrinks towards the poles.
  std::vector<double> rowArea(grid.rows, std::abs(grid.geotransform[1] * grid.geotransform[5]));
  if (ellipsoid)
    for (int32_t r = 0; r < grid.rows; ++r) {
      const UnitLengths u = UnitLengthsAt(*ellipsoid, grid.geotransform[3] + grid.geotransform[5] * (r + 0.5));
      rowArea[r] *= u.east * u.north;
    }
  struct Tally {
    int64_t count = 0;
    double volume = 0.0, area = 0.0;
  };
  std::vector<Tally> tally;
  for (size_t i = 0; i < cells; ++i) {
    if (!region[i]) continue;
    if (static_cast<size_t>(region[i]) > tally.size()) tally.resize(region[i]);
    Tally& t = tally[region[i] - 1];
    const double area = rowArea[i / static_cast<size_t>(grid.cols)];
    ++t.count;
    t.volume += change[i] * area;
    t.area += area;
  }

  EvaluateSpec spec;
  spec.outType = PixelType::S32;
  spec.output = out;
  spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock>, OutputBlock o) {
    for (size_t k = 0; k < w.Count(); ++k) {
      const int32_t id = region[w.firstCell + k];
      o.values[k] = id;
      o.valid[k] = id ? 1 : 0;
    }
  };
  spec.finish = [&](GDALDataset& ds) {
    GDALDefaultRasterAttributeTable rat;
    rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
    rat.CreateColumn("Count", GFT_Real, GFU_PixelCount);
    rat.CreateColumn("VOLUME", GFT_Real, GFU_Generic);
    rat.CreateColumn("AREA", GFT_Real, GFU_Generic);
    rat.SetRowCount(static_cast<int>(tally.size()));
    for (size_t r = 0; r < tally.size(); ++r) {
      const int row = static_cast<int>(r);
      rat.SetValue(row, 0, row + 1);
      rat.SetValue(row, 1, static_cast<double>(tally[r].count));
      rat.SetValue(row, 2, tally[r].volume);
      rat.SetValue(row, 3, tally[r].area);
    }
    if (ds.GetRasterBand(1)->SetDefaultRAT(&rat) != CE_None)
      throw OpError(E_FAIL, "Cannot write the attribute table of '" + out.path + "'.");
  };
  RunOptions o = options;
  o.grid = grid;
  EvaluateBlocks(spec, o, {2, 3});
}

}  // namespace quor::raster
