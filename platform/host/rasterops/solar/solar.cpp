/*
 * Computes sun positions, sky weights, horizon angles and surface normals, and turns them into
 * radiation per band and into sky-grid pictures. MakeSchedule, MakeSky and HorizonSearch do the
 * work that many locations can share; Angles and a normal are then worked out per location, and
 * Radiate joins them all. Horizon arrays are indexed by calculation direction, clockwise from
 * north, and are read through DirectionOf and HorizonAt. The array's length must therefore equal
 * the direction count the sky samples were made with. ForRows spreads independent rows over
 * threads.
 */
#include "platform/host/rasterops/solar/solar.h"

#include "platform/host/rasterops/types.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

namespace quor::raster::solar {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2.0;
constexpr double kTwoPi = 2.0 * kPi;

bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int32_t DaysIn(int32_t y) { return IsLeap(y) ? 366 : 365; }

// One sampled day of the period. The sun is computed for this day alone, and its hours are
// multiplied by days to cover the whole interval.
struct DayGroup {
  int32_t day;     // 1...
  double days;     // the days it stands for
  int32_t band;
};

}  // namespace

// Swings between -23.45 and 23.45 degrees: day 172 gives sin(2 pi * 456 / 365), nearly 1, so about
// 23.45 degrees.
double Declination(int32_t day) { return 23.45 * kPi / 180.0 * std::sin(kTwoPi * (284.0 + day) / 365.0); }

void SunPosition(double latitude, double declination, double hour, double* zenith, double* azimuth) {
  // The hour angle: 15 degrees per hour, zero at solar noon and negative before it. The minus in
  // the next line therefore puts the morning sun in the east.
  const double w = (hour - 12.0) * 15.0 * kPi / 180.0;
  const double east = -std::cos(declination) * std::sin(w);
  const double north = std::sin(declination) * std::cos(latitude) - std::cos(declination) * std::cos(w) * std::sin(latitude);
  const double up = std::sin(declination) * std::sin(latitude) + std::cos(declination) * std::cos(w) * std::cos(latitude);
  *zenith = std::acos(std::clamp(up, -1.0, 1.0));
  // atan2 takes east first, so the angle runs clockwise from north; negative results move up a
  // full turn into 0 to 2 pi.
  double a = std::atan2(east, north);
  if (a < 0) a += kTwoPi;
  *azimuth = a;
}

Schedule MakeSchedule(const SolarPeriod& p, double latitudeDegrees, int32_t dayInterval, double hourInterval,
                      bool each) {
  // Below a second the steps of a day overflow their count and no sun
  // position is left: nothing would be computed.
  constexpr double kSecond = 1.0 / 3600.0;
  // Written as a negated comparison so that NaN is refused too.
  if (!(hourInterval >= kSecond) || !std::isfinite(hourInterval))
    throw OpError(E_INVALIDARG, "The hour interval must be a finite number of hours from 0.000278 (one second) up.");
  // Below 1 the interval loop would never advance.
  if (dayInterval < 1) throw OpError(E_INVALIDARG, "The day interval must be at least 1.");
  const int32_t yearDays = DaysIn(p.year);
  std::vector<DayGroup> groups;
  int32_t bands = 1;
  bool crossing = false;
  // Intervals of dayInterval days from `first` over `span` days, each
  // sampled at its middle day.
  auto intervals = [&](int32_t first, int32_t span, int32_t band0, bool bandEach) {
    int32_t i = 0;
    for (int32_t start = 0; start < span; start += dayInterval, ++i) {
      const int32_t len = std::min(dayInterval, span - start);
      // The middle is rounded down: 14 days from day 350 are sampled at 350 + 6 = 356. Days past
      // the end of the year wrap in the next line, so in a 365-day year day 370 becomes day 5.
      const int32_t mid = first + start + (len - 1) / 2;
      groups.push_back({(mid - 1) % yearDays + 1, static_cast<double>(len), bandEach ? band0 + i : band0});
    }
    return i;
  };
  const bool withinDay = p.kind == 2;
  switch (p.kind) {
    case 1:
      // The summer solstice, the equinox (spring and autumn alike), the winter solstice.
      groups = {{172, 1.0, 0}, {80, 1.0, 1}, {355, 1.0, 2}};
      bands = 3;
      break;
    case 2:
      groups = {{p.first, 1.0, 0}};
      break;
    case 3: {
      // A last day before the first runs over New Year: 350 to 20 in a 365-day year spans 365 -
      // 350 + 1 + 20 = 36 days. With a 14-day interval that makes three groups of 14, 14 and 8
      // days.
      const int32_t span = p.last >= p.first ? p.last - p.first + 1 : yearDays - p.first + 1 + p.last;
      const int32_t n = intervals(p.first, span, 0, each);
      if (each) bands = n;
      // The sun retraces its tracks after a solstice inside the period.
      for (int32_t d = 1; d < span - 1 && !crossing; ++d) {
        const int32_t day = (p.first + d - 1) % yearDays + 1;
        crossing = day == 172 || day == 356;
      }
      break;
    }
    default: {
      static constexpr int32_t kMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      int32_t first = 1;
      for (int32_t m = 0; m < 12; ++m) {
        const int32_t len = kMonth[m] + (m == 1 && IsLeap(p.year) ? 1 : 0);
        // Intervals restart with each month, so none straddles two months and every group can
        // belong to one month's band.
        intervals(first, len, each ? m : 0, false);
        first += len;
      }
      if (each) bands = 12;
      crossing = true;
      break;
    }
  }

  const double lat = latitudeDegrees * kPi / 180.0;
  // Only a within-day period has its own hours; the others run from 0 to 24 and leave the night to
  // the zenith test below. The small subtraction in the step count keeps a quotient rounded just
  // above a whole number from adding an empty step. An end not after the start gives no steps.
  const double h0 = withinDay ? p.startHour : 0.0, h1 = withinDay ? p.endHour : 24.0;
  // An interval longer than the period is one step of it, however long.
  const int32_t hours =
      h1 > h0 ? std::max(1, static_cast<int32_t>(std::ceil((h1 - h0) / hourInterval - 1e-9))) : 0;
  if (withinDay && each) bands = hours;
  Schedule s;
  s.bands = bands;
  s.latitude = lat;
  // With crossing tracks each sampled day gets its own map band, numbered by its group; otherwise
  // all days share band 0.
  s.sunMapBands = crossing ? static_cast<int32_t>(groups.size()) : 1;
  int32_t sector = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    const double decl = Declination(groups[g].day);
    for (int32_t k = 0; k < hours; ++k) {
      // Sectors are counted for night steps too, and the band list grows with them. This keeps
      // sunMapBandOfSector[sector - 1] right although steps below the horizontal are dropped
      // later.
      ++sector;
      s.sunMapBandOfSector.push_back(crossing ? static_cast<int32_t>(g) : 0);
      // The last step is cut at the end of the window: 8 to 17.5 by 1 hour gives ten steps, the
      // last from 17 to 17.5 with its middle at 17.25 and a width of 0.5.
      const double a = h0 + k * hourInterval, b = std::min(h1, a + hourInterval);
      SunStep step;
      step.hour = (a + b) / 2.0;
      step.width = b - a;
      // The width covers one day, the hours the whole group: half an hour in a 14-day group stands
      // for 7 hours.
      step.hours = (b - a) * groups[g].days;
      step.declination = decl;
      step.band = withinDay && each ? k : groups[g].band;
      step.sector = sector;
      SunPosition(lat, decl, step.hour, &step.zenith, &step.azimuth);
      // The strict test keeps the cosine of the zenith above zero, which Radiate relies on when it
      // divides by it.
      if (step.zenith < kHalfPi) s.steps.push_back(step);
    }
  }
  return s;
}

// Samples the sky more finely than its sectors, so that a horizon can cut through a sector. Over
// the whole sky the weights of either model add up to 1.
std::vector<SkySample> MakeSky(const Model& m) {
  if (m.zenithDivisions < 1 || m.azimuthDivisions < 1)
    throw OpError(E_INVALIDARG, "The zenith and azimuth divisions must be at least 1.");
  constexpr int32_t kSubRings = 4;
  // At least two samples per sector, and at least as many around the circle as there are
  // calculation directions: 32 directions over 8 divisions give 4 per sector, so 32 around and,
  // with 8 zenith divisions, 32 rings.
  const int32_t subAzimuths = std::max(2, (m.directions + m.azimuthDivisions - 1) / m.azimuthDivisions);
  const int32_t rings = m.zenithDivisions * kSubRings;
  const int32_t azimuths = m.azimuthDivisions * subAzimuths;
  std::vector<SkySample> sky;
  sky.reserve(static_cast<size_t>(rings) * azimuths);
  for (int32_t r = 0; r < rings; ++r) {
    // Rings have equal zenith angles, not equal areas; the ring weight below makes up for that by
    // integrating between the two edges.
    const double ta = kHalfPi * r / rings, tb = kHalfPi * (r + 1) / rings;
    // The share of the sky's radiance weighted by solid angle in this ring.
    const double ring = m.diffuseModel == 2
                            ? (2 * std::cos(ta) + std::cos(2 * ta) - 2 * std::cos(tb) - std::cos(2 * tb)) / 4.0
                            : std::cos(ta) - std::cos(tb);
    const double tc = (ta + tb) / 2.0;
    for (int32_t a = 0; a < azimuths; ++a) {
      const double az = kTwoPi * (a + 0.5) / azimuths;
      SkySample x;
      x.e = std::sin(tc) * std::sin(az);
      x.n = std::sin(tc) * std::cos(az);
      x.u = std::cos(tc);
      x.weight = ring / azimuths;
      x.elevation = kHalfPi - tc;
      DirectionOf(az, m.directions, &x.dir0, &x.frac);
      sky.push_back(x);
    }
  }
  return sky;
}

// Splits an azimuth into the direction at or before it and the share of the next one. With 32
// directions, 100 degrees is 8.89 spacings: dir0 is 8 and frac 0.89. The direction count must be
// at least 1.
void DirectionOf(double azimuth, int32_t directions, int32_t* dir0, double* frac) {
  double u = azimuth / kTwoPi * directions;
  u = std::fmod(u, static_cast<double>(directions));
  // fmod keeps the sign of its input. Adding the count to a tiny negative value can round to the
  // count itself, which the later modulo turns into direction 0.
  if (u < 0) u += directions;
  const double f = std::floor(u);
  *dir0 = static_cast<int32_t>(f) % directions;
  *frac = u - f;
}

double HorizonAt(const std::vector<double>& h, int32_t dir0, double frac) {
  const size_t n = h.size();
  // The modulo closes the circle: after the last direction comes north again.
  return h[dir0] * (1.0 - frac) + h[(dir0 + 1) % n] * frac;
}

std::vector<double> HorizonAngles(const Terrain& t, double col, double row, double z0, int32_t directions) {
  std::vector<double> h;
  HorizonSearch(t, directions).Angles(col, row, z0, &h);
  return h;
}

// Prepares what does not depend on the location. Cell sizes must be above zero, or the step loop
// would not reach its end.
HorizonSearch::HorizonSearch(const Terrain& t, int32_t directions)
    : steps_(static_cast<size_t>(std::max(directions, 0))),
      cols_(t.cols),
      rows_(t.rows),
      stride_(t.cols + 2),
      zFactor_(t.zFactor),
      highest_(-std::numeric_limits<double>::infinity()) {
  const double base = std::min(t.cellX, t.cellY);
  for (int32_t k = 0; k < directions; ++k) {
    const double a = kTwoPi * k / directions;
    const double se = std::sin(a), cn = std::cos(a);
    double s = 0.0;
    // Cell by cell near the location, then in strides that double every
    // 32 steps: far terrain must rise more to matter. The steps stop where
    // they leave the surface from wherever they start on it.
    for (int32_t i = 0;; ++i) {
      // The first 32 steps are one base long, the next 32 two, so s is 32 bases after the first
      // group and 96 after the second. The cap of 12 holds the stride at 4096 and keeps the shift
      // in range.
      s += base * static_cast<double>(1 << std::min(i / 32, 12));
      // Offsets are in cells while s stays in ground units, so non-square cells keep true
      // directions. dy counts northwards and is subtracted from the row in Angles.
      const Step st{se * s / t.cellX, cn * s / t.cellY, s};
      if (std::abs(st.dx) > t.cols + 1.0 || std::abs(st.dy) > t.rows + 1.0) break;
      steps_[k].push_back(st);
    }
  }
  // The border of NaN lets Angles read all four neighbours at the edge without bounds tests. With
  // 10 columns the stride is 12 and cell (0, 0) sits at index 13.
  padded_.assign(static_cast<size_t>(stride_) * (t.rows + 2), std::nan(""));
  for (int32_t r = 0; r < t.rows; ++r)
    for (int32_t c = 0; c < t.cols; ++c)
      if (t.Valid(c, r)) {
        const double z = t.Z(c, r);
        padded_[static_cast<size_t>(r + 1) * stride_ + c + 1] = z;
        highest_ = std::max(highest_, z);
      }
  // Bilinear heights can pass the highest cell by a rounding.
  highest_ += std::abs(highest_) * 1e-12;
}

// Walks each ray outwards and keeps the steepest rise as a tangent, taking the arctangent once at
// the end. Starting at 0 means lower ground never gives a negative horizon. The location must lie
// on the surface. It changes no member, so threads may share one search if each has its own
// output.
void HorizonSearch::Angles(double col, double row, double z0, std::vector<double>* horizon) const {
  horizon->assign(steps_.size(), 0.0);
  // No later sample can pass maxTan beyond this distance: even the highest
  // cell there rises less (with a margin well above the rounding).
  const double rise = (highest_ - z0) * zFactor_;
  for (size_t k = 0; k < steps_.size(); ++k) {
    double maxTan = 0.0;
    // The distance beyond which a ray need not be followed. If nothing rises above z0 it is 0 and
    // the ray ends at its first step; without a positive z factor the bound does not hold and is
    // left infinite.
    double reach = zFactor_ > 0 ? (rise > 0 ? std::numeric_limits<double>::infinity() : 0.0)
                                : std::numeric_limits<double>::infinity();
    for (const Step& st : steps_[k]) {
      if (st.s > reach) break;
      const double x = col + st.dx, y = row - st.dy;
      // A straight ray that has left the rectangle cannot come back, so the walk ends here.
      if (x < -0.5 || y < -0.5 || x > cols_ - 0.5 || y > rows_ - 0.5) break;
      // The surface on the ray itself, between the four cells around it;
      // the nearest cell alone where one of them has no value.
      const auto c0 = static_cast<int32_t>(std::floor(x)), r0 = static_cast<int32_t>(std::floor(y));
      const double fx = x - c0, fy = y - r0;
      const double* p = padded_.data() + static_cast<size_t>(r0 + 1) * stride_ + (c0 + 1);
      const double z00 = p[0], z10 = p[1], z01 = p[stride_], z11 = p[stride_ + 1];
      double z;
      // One sum tests all four corners, since NaN carries through the addition.
      if (!std::isnan(z00 + z10 + z01 + z11)) {
        z = (z00 * (1 - fx) + z10 * fx) * (1 - fy) + (z01 * (1 - fx) + z11 * fx) * fy;
      } else {
        const auto ci = static_cast<int32_t>(std::lround(x)), ri = static_cast<int32_t>(std::lround(y));
        z = padded_[static_cast<size_t>(ri + 1) * stride_ + (ci + 1)];
        // A gap hides nothing by itself; the ray goes on to the terrain behind it.
        if (std::isnan(z)) continue;
      }
      const double tan = (z - z0) * zFactor_ / st.s;
      if (tan > maxTan) {
        maxTan = tan;
        // A steeper horizon shortens the search: with the top 100 above z0 and a tangent of 0.5
        // found, nothing beyond 200 can exceed it.
        if (zFactor_ > 0) reach = rise / maxTan * (1.0 + 1e-9);
      }
    }
    (*horizon)[k] = std::atan(maxTan);
  }
}

// The cell itself must have a value, as its height is read without a test. It also stands in for
// neighbours that are missing or off the grid, which flattens the slope there.
void NormalAt(const Terrain& t, int32_t c, int32_t r, double n[3]) {
  const double z0 = t.Z(c, r);
  auto z = [&](int32_t dc, int32_t dr) { return t.Valid(c + dc, r + dr) ? t.Z(c + dc, r + dr) : z0; };
  // p is the rise towards the east and q towards the north; the weights 1, 2, 1 over two cell
  // widths give the 8. Ground rising one unit per unit eastwards has p = 1 and the normal (-0.71,
  // 0, 0.71), leaning west.
  const double p = ((z(1, -1) + 2 * z(1, 0) + z(1, 1)) - (z(-1, -1) + 2 * z(-1, 0) + z(-1, 1))) / (8 * t.cellX) * t.zFactor;
  const double q = ((z(-1, -1) + 2 * z(0, -1) + z(1, -1)) - (z(-1, 1) + 2 * z(0, 1) + z(1, 1))) / (8 * t.cellY) * t.zFactor;
  const double len = std::sqrt(p * p + q * q + 1.0);
  n[0] = -p / len;
  n[1] = -q / len;
  n[2] = 1.0 / len;
}

// A slope of 45 degrees with aspect 90 gives (0.71, 0, 0.71), leaning east; at slope 0 the aspect
// drops out.
void NormalOf(double slopeDegrees, double aspectDegrees, double n[3]) {
  const double s = slopeDegrees * kPi / 180.0, a = aspectDegrees * kPi / 180.0;
  n[0] = std::sin(s) * std::sin(a);
  n[1] = std::sin(s) * std::cos(a);
  n[2] = std::cos(s);
}

// The sky must come from the same direction count as the horizon, since its dir0 values index it
// directly. The output vectors are reset here, so one Radiation can be reused.
void Radiate(const Schedule& s, const std::vector<SkySample>& sky, const Model& m, const double n[3],
             double elevationMetres, const std::vector<double>& horizon, Radiation* out) {
  const size_t bands = static_cast<size_t>(s.bands);
  out->global.assign(bands, 0.0);
  out->direct.assign(bands, 0.0);
  out->diffuse.assign(bands, 0.0);
  out->duration.assign(bands, 0.0);
  // Thinner air above high ground shortens the beam's path: about 0.89 at 1000 metres.
  const double pressure = std::exp(-0.000118 * elevationMetres - 1.638e-9 * elevationMetres * elevationMetres);
  // The diffuse proportion must stay below 1; 0.3 gives 0.3 / 0.7, about 0.43 of the beam.
  const double share = m.diffuseProportion / (1.0 - m.diffuseProportion);
  // Normal and horizon stay the same over the schedule, so one factor serves every band. Flat open
  // ground under the uniform sky gets about 0.5.
  double skyFactor = 0.0;
  for (const SkySample& x : sky) {
    const double ci = n[0] * x.e + n[1] * x.n + n[2] * x.u;
    if (ci > 0.0 && x.elevation > HorizonAt(horizon, x.dir0, x.frac)) skyFactor += x.weight * ci;
  }
  const int32_t directions = static_cast<int32_t>(horizon.size());
  std::vector<double> diffuseFlux(bands, 0.0);
  for (const SunStep& st : s.steps) {
    const double cz = std::cos(st.zenith);
    // The exponent is the air mass: at zenith 60 degrees and sea level it is 2, so a
    // transmittivity of 0.5 leaves a quarter of the constant, about 342.
    const double beam = kSolarConstant * std::pow(m.transmittivity, pressure / cz);
    // Added before the two tests below: a step whose beam is turned away or hidden still lights
    // the sky.
    diffuseFlux[st.band] += beam * share * st.hours;
    const double sz = std::sin(st.zenith);
    const double ci = n[0] * sz * std::sin(st.azimuth) + n[1] * sz * std::cos(st.azimuth) + n[2] * cz;
    if (ci <= 0.0) continue;
    int32_t d0 = 0;
    double f = 0;
    DirectionOf(st.azimuth, directions, &d0, &f);
    // A sun exactly on the horizon line counts as hidden; such steps add neither direct radiation
    // nor duration.
    if (kHalfPi - st.zenith <= HorizonAt(horizon, d0, f)) continue;
    out->direct[st.band] += beam * st.hours * ci;
    out->duration[st.band] += st.hours;
  }
  for (size_t b = 0; b < bands; ++b) {
    out->diffuse[b] = diffuseFlux[b] * skyFactor;
    out->global[b] = out->direct[b] + out->diffuse[b];
  }
}

// The distance from the centre is proportional to the zenith angle: half way out is 45 degrees.
// Outside the circle the outputs are left untouched.
bool SkyCellDirection(int32_t c, int32_t r, int32_t size, double* zenith, double* azimuth) {
  const double half = size / 2.0;
  const double x = (c + 0.5 - half) / half, y = (half - (r + 0.5)) / half;
  const double rho = std::hypot(x, y);
  if (rho > 1.0) return false;
  *zenith = rho * kHalfPi;
  double a = std::atan2(x, y);
  if (a < 0) a += kTwoPi;
  *azimuth = a;
  return true;
}

// Gives 1 for open sky and 0 for sky behind the horizon, with the same strict test as Radiate.
std::vector<double> ViewshedGraphic(const std::vector<double>& horizon, int32_t size) {
  std::vector<double> g(static_cast<size_t>(size) * size, std::nan(""));
  const int32_t directions = static_cast<int32_t>(horizon.size());
  for (int32_t r = 0; r < size; ++r)
    for (int32_t c = 0; c < size; ++c) {
      double z = 0, a = 0;
      if (!SkyCellDirection(c, r, size, &z, &a)) continue;
      int32_t d0 = 0;
      double f = 0;
      DirectionOf(a, directions, &d0, &f);
      g[static_cast<size_t>(r) * size + c] = kHalfPi - z > HorizonAt(horizon, d0, f) ? 1.0 : 0.0;
    }
  return g;
}

// Cells hold the sector number of the sun step crossing them, 0 for sky without a track in this
// band. Where steps share a cell the later one wins.
std::vector<double> SunMapGraphic(const Schedule& s, int32_t size, int32_t band) {
  std::vector<double> g(static_cast<size_t>(size) * size, std::nan(""));
  for (int32_t r = 0; r < size; ++r)
    for (int32_t c = 0; c < size; ++c) {
      double z = 0, a = 0;
      if (SkyCellDirection(c, r, size, &z, &a)) g[static_cast<size_t>(r) * size + c] = 0.0;
    }
  // Each step's track drawn over its hours of one day, finely enough to
  // leave no gap between cells.
  const int32_t samples = std::max(8, size / 4);
  const double half = size / 2.0;
  for (const SunStep& st : s.steps) {
    if (s.sunMapBandOfSector[st.sector - 1] != band) continue;
    for (int32_t k = 0; k < samples; ++k) {
      // Spreads the samples over the width, not over hours, which also holds the days of the
      // group.
      const double hour = st.hour - st.width / 2.0 + st.width * (k + 0.5) / samples;
      double z = 0, a = 0;
      SunPosition(s.latitude, st.declination, hour, &z, &a);
      // A step is kept by its middle, so its ends can lie below the horizontal.
      if (z >= kHalfPi) continue;
      const double rho = z / kHalfPi;
      const auto c = static_cast<int32_t>(std::floor(half + rho * std::sin(a) * half));
      const auto r = static_cast<int32_t>(std::floor(half - rho * std::cos(a) * half));
      if (c >= 0 && r >= 0 && c < size && r < size) g[static_cast<size_t>(r) * size + c] = st.sector;
    }
  }
  return g;
}

std::vector<double> SkyMapGraphic(const Model& m, int32_t size) {
  std::vector<double> g(static_cast<size_t>(size) * size, std::nan(""));
  for (int32_t r = 0; r < size; ++r)
    for (int32_t c = 0; c < size; ++c) {
      double z = 0, a = 0;
      if (!SkyCellDirection(c, r, size, &z, &a)) continue;
      // The centre of a cell can fall on the outer edge of the last ring or sector; the minimum
      // keeps it from opening one more.
      const auto ring = std::min(m.zenithDivisions - 1, static_cast<int32_t>(z / kHalfPi * m.zenithDivisions));
      const auto sector = std::min(m.azimuthDivisions - 1, static_cast<int32_t>(a / kTwoPi * m.azimuthDivisions));
      // Numbers run ring by ring from the zenith, starting at 1: with 8 by 8 divisions, ring 2 and
      // sector 3 give 2 * 8 + 3 + 1 = 20.
      g[static_cast<size_t>(r) * size + c] = ring * m.azimuthDivisions + sector + 1;
    }
  return g;
}

// Rows are handed out one at a time from a shared counter, so slow rows do not hold up the rest
// and their order is not fixed. body must cope with running for different rows at once and must
// not throw, as an exception leaving a thread ends the program.
void ForRows(int32_t rows, int threads, const std::function<void(int32_t)>& body,
             const std::function<bool()>& cancelled) {
  int n = threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  n = std::max(1, std::min(n, rows));
  std::atomic<int32_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    for (int32_t r; !stop && (r = next++) < rows;) body(r);
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread is one of the n.
  for (int i = 1; i < n; ++i) pool.emplace_back(work);
  // The calling thread asks after cancelling; the workers only read the flag.
  for (int32_t r; !stop && (r = next++) < rows;) {
    body(r);
    if (cancelled && cancelled()) stop = true;
  }
  // The workers use this function's locals, so all must have ended before it returns or throws.
  // Rows already begun are finished even after a cancel.
  for (auto& t : pool) t.join();
  if (stop) throw OpError(E_ABORT, "The operation was cancelled.");
}

}  // namespace quor::raster::solar
