/*
 * Turns a particle track and a set of release settings into concentrations in two stages. ShapeOf
 * checks the settings and reduces the track to one centre, one flow direction, a mean velocity and
 * two dispersion coefficients. PuffCells evaluates the Gaussian at each cell centre from that
 * shape and the aquifer rasters. It does not check the shape again, so it relies on the positive
 * times and coefficients that ShapeOf enforces.
 */
#include "platform/host/rasterops/groundwater/porous_puff.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The test is !(v > 0) and not v <= 0 so that NaN fails as well.
void Above0(double v, const char* what) {
  if (!(v > 0) || !std::isfinite(v)) throw OpError(E_INVALIDARG, std::string("The ") + what + " must be above 0.");
}

}  // namespace

PuffShape ShapeOf(const std::vector<TrackPoint>& track, const PuffSettings& s) {
  if (track.size() < 2) throw OpError(E_INVALIDARG, "The track holds fewer than two points.");
  if (!std::isfinite(s.mass)) throw OpError(E_INVALIDARG, "The mass must be a number.");
  Above0(s.retardation, "retardation factor");
  Above0(s.dispersivityRatio, "dispersivity ratio");
  if (!(s.decay >= 0) || !std::isfinite(s.decay)) throw OpError(E_INVALIDARG, "The decay coefficient must not be negative.");
  PuffShape p;
  p.time = s.dispersionTime.value_or(track.back().time - track.front().time);
  Above0(p.time, "dispersion time");
  p.retardedTime = p.time / s.retardation;
  const double end = track.front().time + p.retardedTime;
  // The relative tolerance lets a time equal to the track's end through when adding the start back
  // has rounded it slightly upwards.
  if (end > track.back().time * (1 + 1e-12))
    throw OpError(E_INVALIDARG, "The dispersion time over the retardation factor (" + std::to_string(p.retardedTime) +
                                    ") reaches past the end of the track (" +
                                    std::to_string(track.back().time - track.front().time) + ").");
  // The centre: along the segment that holds the retarded time.
  size_t k = 1;
  while (k + 1 < track.size() && track[k].time < end) ++k;
  // With vertex times 0, 10 and 20 and an end of 15, the loop stops at k = 2 and f is 0.5. The
  // division needs increasing times.
  const TrackPoint &a = track[k - 1], &b = track[k];
  const double f = std::clamp((end - a.time) / (b.time - a.time), 0.0, 1.0);
  p.x = a.x + f * (b.x - a.x);
  p.y = a.y + f * (b.y - a.y);
  const double travelled = a.length + f * (b.length - a.length) - track.front().length;
  // Passing east before north makes the angle run clockwise from north: a segment due west gives
  // -90, stored as 270.
  double dir = std::atan2(b.x - a.x, b.y - a.y) * 180.0 / std::numbers::pi;
  p.direction = dir < 0 ? dir + 360.0 : dir;
  p.velocity = travelled / p.retardedTime;
  // A track without length up to the centre stops here, before its zero velocity could become a
  // divisor through the dispersion coefficients.
  Above0(p.velocity, "mean velocity of the track");
  const double aL = s.longitudinalDispersivity.value_or(travelled / 10.0);
  Above0(aL, "longitudinal dispersivity");
  p.longitudinal = aL * p.velocity;
  p.transverse = aL / s.dispersivityRatio * p.velocity;
  return p;
}

std::vector<double> PuffCells(const PuffShape& p, double mass, double decay, const WholeBand& porosity,
                              const WholeBand& thickness) {
  const Grid& g = porosity.grid;
  if (thickness.grid.cols != g.cols || thickness.grid.rows != g.rows)
    throw OpError(E_INVALIDARG, "The porosity and thickness rasters do not share one grid.");
  const double a = p.direction * std::numbers::pi / 180.0;
  const double ex = std::sin(a), ey = std::cos(a);  // along the flow
  const double t = p.retardedTime;
  // R t' = t: the dissolved share of the mass, 1 / R, spread over DL t'.
  const double spread = 4 * std::numbers::pi * p.time * std::sqrt(p.longitudinal * p.transverse);
  const double released = mass * std::exp(-decay * p.time);
  std::vector<double> out(porosity.Cells(), kNaN);
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t c = 0; c < g.cols; ++c) {
      const size_t i = porosity.At(c, r);
      const double n = porosity.values[i], b = thickness.values[i];
      if (!porosity.valid[i] || !thickness.valid[i] || !(n > 0) || !(b > 0)) continue;
      const double x = g.geotransform[0] + (c + 0.5) * g.geotransform[1] + (r + 0.5) * g.geotransform[2];
      const double y = g.geotransform[3] + (c + 0.5) * g.geotransform[4] + (r + 0.5) * g.geotransform[5];
      const double dx = x - p.x, dy = y - p.y;
      // Rotates the offset into flow axes. For flow due east ex is 1 and ey about 0, so s is dx
      // and u is -dy; the sign of u is lost in the square.
      const double s = dx * ex + dy * ey, u = dx * ey - dy * ex;
      out[i] = released / (n * b * spread) *
               std::exp(-(s * s / (4 * p.longitudinal * t) + u * u / (4 * p.transverse * t)));
    }
  return out;
}

}  // namespace quor::raster
