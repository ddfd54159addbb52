/*
 * Traces a particle through a velocity field and stores the track as text that can be read back.
 * Field turns direction and magnitude into components once, then interpolates them at the points
 * TrackParticle asks for. Each track point carries the time and length so far and the local
 * velocity. The writer and the parser share one layout of six numbers a line, so a change to one
 * needs the same change in the other.
 */
#include "platform/host/rasterops/groundwater/particle_track.h"

#include "platform/host/rasterops/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <locale>
#include <sstream>
#include <string_view>

namespace quor::raster {

namespace {

// Radians in one degree: multiply to get radians, divide to get degrees.
constexpr double kDegree = std::numbers::pi / 180.0;

struct Velocity {
  double vx, vy;
};

// The velocity field on the grid: east and north components per cell.
class Field {
 public:
  Field(const WholeBand& direction, const WholeBand& magnitude) : g_(direction.grid) {
    if (magnitude.grid.cols != g_.cols || magnitude.grid.rows != g_.rows)
      throw OpError(E_INVALIDARG, "The direction and magnitude rasters do not share one grid.");
    // At inverts x and y separately, which holds only when the rotation terms are 0.
    if (g_.geotransform[2] != 0 || g_.geotransform[4] != 0)
      throw OpError(E_INVALIDARG, "The velocity rasters must be north up.");
    const size_t n = direction.Cells();
    vx_.resize(n);
    vy_.resize(n);
    ok_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      ok_[i] = direction.valid[i] && magnitude.valid[i] && std::isfinite(direction.values[i]) &&
               std::isfinite(magnitude.values[i]);
      const double a = direction.values[i] * kDegree, m = magnitude.values[i];
      // Sine goes to east because direction runs clockwise from north: 90 degrees gives (m, 0).
      // Components are interpolated instead of angles, as the mean of 350 and 10 degrees would
      // otherwise point south.
      vx_[i] = m * std::sin(a);
      vy_[i] = m * std::cos(a);
    }
  }

  // The velocity at (x, y); none outside the raster or beside a cell
  // without data.
  std::optional<Velocity> At(double x, double y) const {
    const double fc = (x - g_.geotransform[0]) / g_.geotransform[1];
    const double fr = (y - g_.geotransform[3]) / g_.geotransform[5];
    // Written as a negated test so that NaN coordinates also count as outside, before anything is
    // cast to an integer.
    if (!(fc >= 0 && fr >= 0 && fc <= g_.cols && fr <= g_.rows)) return std::nullopt;
    // Between the centres around the point; at the outer half cells the
    // nearest centres stand for the missing ones.
    const double u = fc - 0.5, v = fr - 0.5;
    const int32_t c0 = static_cast<int32_t>(std::floor(u)), r0 = static_cast<int32_t>(std::floor(v));
    // For fc = 2.25, u is 1.75 and c0 is 1, so column 1 weighs 0.25 and column 2 weighs 0.75. At
    // fc = 0.2, c0 is -1; both columns clamp to 0 and the weights still add up to 1.
    const double tx = u - c0, ty = v - r0;
    Velocity out{0, 0};
    for (int k = 0; k < 4; ++k) {
      // Bit 0 of k picks the column and bit 1 the row.
      const int32_t c = std::clamp(c0 + (k & 1), 0, g_.cols - 1), r = std::clamp(r0 + (k >> 1), 0, g_.rows - 1);
      const double w = ((k & 1) ? tx : 1 - tx) * ((k >> 1) ? ty : 1 - ty);
      const size_t i = static_cast<size_t>(r) * g_.cols + c;
      // Must come before the data test: a point exactly on a cell centre needs only that cell,
      // whatever its neighbours hold.
      if (w == 0) continue;
      if (!ok_[i]) return std::nullopt;
      out.vx += w * vx_[i];
      out.vy += w * vy_[i];
    }
    return out;
  }

  double CellSize() const { return std::min(std::abs(g_.geotransform[1]), std::abs(g_.geotransform[5])); }

 private:
  Grid g_;
  std::vector<double> vx_, vy_;
  std::vector<uint8_t> ok_;
};

double Azimuth(double vx, double vy) {
  double a = std::atan2(vx, vy) / kDegree;
  return a < 0 ? a + 360.0 : a;
}

TrackPoint PointAt(double time, double x, double y, double length, const Velocity& v) {
  return {time, x, y, length, Azimuth(v.vx, v.vy), std::hypot(v.vx, v.vy)};
}

}  // namespace

// Only a bad source point or setting throws. Once under way, still water, the raster's edge or a
// cell without data simply ends the track at the last good point.
std::vector<TrackPoint> TrackParticle(const WholeBand& direction, const WholeBand& magnitude, double x, double y,
                                      const TrackSettings& s, Progress* progress) {
  const Field field(direction, magnitude);
  if (!(s.stepLength > 0) || !std::isfinite(s.stepLength)) throw OpError(E_INVALIDARG, "The step length must be above 0.");
  if (!(s.trackingTime >= 0) || std::isnan(s.trackingTime))
    throw OpError(E_INVALIDARG, "The tracking time must not be negative.");
  auto v = field.At(x, y);
  if (!v) throw OpError(E_INVALIDARG, "The source point lies outside the velocity rasters or on a cell without data.");
  std::vector<TrackPoint> track{PointAt(0, x, y, 0, *v)};
  double time = 0, length = 0;
  const bool timed = s.trackingTime > 0;
  // Cancel and progress once in so many steps: a step is a few lookups.
  constexpr size_t kStepsPerCheck = 4096;
  for (size_t step = 0; step < s.maximumSteps; ++step) {
    if (progress && step % kStepsPerCheck == 0) {
      progress->ThrowIfPolledCancelled();
      progress->Report(timed ? time / s.trackingTime : double(step) / double(s.maximumSteps));
    }
    const double speed = std::hypot(v->vx, v->vy);
    if (!(speed > 0)) break;
    // dt comes from the speed at the start, while the midpoint's speed sets the distance. With
    // step length 10 and speed 2, dt is 5; a midpoint speed of 3 then moves the particle 15.
    double dt = s.stepLength / speed;
    // The last step is cut to end at the tracking time: at time 12 of 15, a dt of 5 becomes 3.
    if (timed && time + dt >= s.trackingTime) dt = s.trackingTime - time;
    if (!(dt > 0)) break;
    // The midpoint's velocity carries the whole step.
    auto mid = field.At(x + v->vx * dt / 2, y + v->vy * dt / 2);
    if (!mid) break;
    const double nx = x + mid->vx * dt, ny = y + mid->vy * dt;
    auto next = field.At(nx, ny);
    if (!next) break;
    length += std::hypot(nx - x, ny - y);
    time += dt;
    x = nx;
    y = ny;
    // Kept for the next step, which starts from this velocity without another lookup.
    v = next;
    track.push_back(PointAt(time, x, y, length, *v));
    if (timed && time >= s.trackingTime) break;
  }
  return track;
}

void WriteTrackFile(const std::string& path, const std::vector<TrackPoint>& track, Progress* progress) {
  std::ofstream out(path, std::ios::trunc);
  if (!out) throw OpError(E_FAIL, "The track file " + path + " cannot be created.");
  // The leading # makes ParseTrackText skip this line.
  out << "# TIME X Y LENGTH DIRECTION VELOCITY\n";
  char line[256];
  size_t written = 0;
  for (const TrackPoint& p : track) {
    if (progress && ++written % 4096 == 0) progress->ThrowIfPolledCancelled();
    // 17 significant digits are enough to identify a double exactly. Six numbers of at most 24
    // characters with their separators take 150, which fits the buffer.
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g %.17g\n", p.time, p.x, p.y, p.length,
                  p.direction, p.velocity);
    out << line;
  }
  // Closing flushes the buffer, so a late write error such as a full disk shows only in the test
  // after it.
  out.close();
  if (!out) throw OpError(E_FAIL, "The track file " + path + " cannot be written.");
}

std::vector<TrackPoint> ParseTrackText(std::string_view text, const std::string& path) {
  std::istringstream in{std::string(text)};
  std::vector<TrackPoint> track;
  std::string line;
  // Blank and comment lines are counted too, so the number in a message is the line's place in the
  // file.
  for (size_t number = 1; std::getline(in, line); ++number) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream words(line);
    // The decimal separator is a point whatever the global locale is.
    words.imbue(std::locale::classic());
    TrackPoint p;
    std::string rest;
    // Reading rest catches a seventh word, and a NaN or infinity in any number makes the sum not
    // finite.
    if (!(words >> p.time >> p.x >> p.y >> p.length >> p.direction >> p.velocity) || (words >> rest) ||
        !std::isfinite(p.time + p.x + p.y + p.length + p.direction + p.velocity))
      throw OpError(E_INVALIDARG, "Line " + std::to_string(number) + " of the track file " + path +
                                      " is not six numbers (time, x, y, length, direction, velocity).");
    // Equal times are refused as well: 5 after 5 throws.
    if (!track.empty() && !(p.time > track.back().time))
      throw OpError(E_INVALIDARG, "The times of the track file " + path + " do not increase at line " +
                                      std::to_string(number) + ".");
    track.push_back(p);
  }
  // A track that ended at its source has one point and is refused here.
  if (track.size() < 2) throw OpError(E_INVALIDARG, "The track file " + path + " holds fewer than two points.");
  return track;
}

std::vector<TrackPoint> ReadTrackFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OpError(E_INVALIDARG, "The track file " + path + " cannot be opened.");
  std::ostringstream text;
  // An empty file leaves text empty, which the parser reports as fewer than two points.
  text << in.rdbuf();
  return ParseTrackText(text.str(), path);
}

}  // namespace quor::raster
