/*
 * Turns four aquifer bands into a water balance and a seepage velocity for each cell. A first pass
 * marks the usable cells; the second derives signed flows through the four walls of each and
 * combines them into the outputs. NaN marks a wall without flow as well as an output without data.
 */
#include "platform/host/rasterops/groundwater/darcy.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

DarcyCells DarcyOf(const AquiferCells& a) {
  const WholeBand& h = *a.head;
  const Grid& g = h.grid;
  for (const WholeBand* b : {a.porosity, a.thickness, a.transmissivity})
    if (b->grid.cols != g.cols || b->grid.rows != g.rows)
      throw OpError(E_INVALIDARG, "The head, porosity, thickness and transmissivity rasters do not share one grid.");
  const double dx = std::abs(g.geotransform[1]), dy = std::abs(g.geotransform[5]);
  // Both sizes are divisors below; the negated test also rejects NaN.
  if (!(dx > 0) || !(dy > 0)) throw OpError(E_INVALIDARG, "The head raster has no cell size.");
  const size_t cells = h.Cells();
  // A cell takes part when every input has data there and T, b, n are above 0.
  std::vector<uint8_t> wet(cells);
  for (size_t i = 0; i < cells; ++i)
    wet[i] = h.valid[i] && a.porosity->valid[i] && a.thickness->valid[i] && a.transmissivity->valid[i] &&
             a.porosity->values[i] > 0 && a.thickness->values[i] > 0 && a.transmissivity->values[i] > 0 &&
             std::isfinite(h.values[i]);
  const auto& T = a.transmissivity->values;
  // The flow from cell i to cell j across their wall; NaN without one.
  auto flow = [&](size_t i, size_t j, double distance, double wall) {
    // Cell i is not tested because the loop has already skipped it if unusable. With both T above
    // 0 the sum below cannot be 0.
    if (!wet[j]) return kNaN;
    // T of 2 and 6 gives 2 * 2 * 6 / 8 = 3.
    const double tf = 2 * T[i] * T[j] / (T[i] + T[j]);
    return tf * (h.values[i] - h.values[j]) / distance * wall;
  };
  DarcyCells out{std::vector<double>(cells, kNaN), std::vector<double>(cells, kNaN), std::vector<double>(cells, kNaN)};
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t c = 0; c < g.cols; ++c) {
      const size_t i = h.At(c, r);
      if (!wet[i]) continue;
      // Flows toward the east and the north through each wall (rows run south).
      const double east = c + 1 < g.cols ? flow(i, h.At(c + 1, r), dx, dy) : kNaN;
      // flow counts outward from cell i, so west and south are negated to point east and north.
      const double west = c > 0 ? -flow(i, h.At(c - 1, r), dx, dy) : kNaN;
      const double north = r > 0 ? flow(i, h.At(c, r - 1), dy, dx) : kNaN;
      const double south = r + 1 < g.rows ? -flow(i, h.At(c, r + 1), dy, dx) : kNaN;
      // One missing wall turns the sum into NaN, and the residual keeps its initial NaN.
      if (!std::isnan(east + west + north + south)) out.residual[i] = east - west + north - south;
      auto mean = [](double p, double q) {
        // With both walls missing the component is 0, not NoData.
        if (std::isnan(p)) return std::isnan(q) ? 0.0 : q;
        return std::isnan(q) ? p : (p + q) / 2;
      };
      const double area = a.thickness->values[i] * a.porosity->values[i];
      const double vx = mean(west, east) / (dy * area), vy = mean(south, north) / (dx * area);
      out.magnitude[i] = std::hypot(vx, vy);
      // Passing vx first measures the angle clockwise from north: vx = -1, vy = 0 gives -90, then
      // 270.
      double azimuth = std::atan2(vx, vy) * 180.0 / std::numbers::pi;
      if (azimuth < 0) azimuth += 360.0;
      out.direction[i] = azimuth;
    }
  return out;
}

}  // namespace quor::raster
