// The planar visibility of the surface operator against a brute-force line
// of sight written here: every sight line cut at each crossing of the lines
// through the cell centres, the bilinear terrain of each piece searched for
// its steepest rise, no piece left out. Random, ridged, pitted, planar and
// terraced terrains (the last three full of exact ties), NoData holes, and
// every observer setting the tools hand over; grids wide enough that a
// sight line crosses many blocks of every size the operator skips over.
#include "platform/host/rasterops/surface/visibility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using quor::raster::ComputeVisibility;
using quor::raster::Observer;
using quor::raster::OpError;
using quor::raster::Progress;
using quor::raster::RunOptions;
using quor::raster::SightSettings;
using quor::raster::WholeBand;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kNoData = -9999;

// cols x rows cells of cw x ch metres from the north-west corner (0, 0);
// z(c, r) gives a cell's height, kNoData for none.
WholeBand Dem(int cols, int rows, double cw, double ch, const std::function<double(int, int)>& z) {
  WholeBand b;
  b.grid.cols = cols, b.grid.rows = rows;
  b.grid.geotransform = {0, cw, 0, 0, 0, -ch};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double v = z(c, r);
      b.values.push_back(v == kNoData ? 0 : v);
      b.valid.push_back(v != kNoData);
    }
  return b;
}

// What the operator is to compute, cell by cell, by brute force.
class BruteForce {
 public:
  BruteForce(const WholeBand& dem, const SightSettings& s)
      : d_(dem), s_(s), bend_(s.curvature ? (1 - s.refractivity) / 12740000.0 : 0.0) {}

  struct Cell {
    bool held = false;    // within the observer's ring and sector
    double needed = kInf;  // height above its ground the target needs
    bool seen = false;
    bool tie = false;  // at the millimetre the operator grants: either answer holds
  };

  Cell Judge(const Observer& o, int c, int r) const {
    const auto& gt = d_.grid.geotransform;
    const double u = o.x / gt[1] - 0.5, v = o.y / gt[5] - 0.5;
    const double cw = gt[1], ch = -gt[5];
    const double eye = (o.spot ? *o.spot : Renormalised(u, v)) * s_.zFactor + o.offsetA;
    const double east = (c - u) * cw, north = (v - r) * ch, length = std::hypot(east, north);
    const double ground = Z(c, r) - bend_ * length * length, target = ground + o.offsetB - eye;
    Cell cell;
    const double spatial = std::hypot(length, target);
    const double inner = o.radius1 < 0 ? length : spatial, outer = o.radius2 < 0 ? length : spatial;
    if (inner < std::abs(o.radius1) || outer > std::abs(o.radius2)) return cell;
    double az = std::atan2(east, north) / kDeg;
    if (az < 0) az += 360;
    const bool inSector = o.azimuth1 <= o.azimuth2 ? az >= o.azimuth1 && az <= o.azimuth2
                                                   : az >= o.azimuth1 || az <= o.azimuth2;
    if (length > 0 && !inSector) return cell;
    cell.held = true;
    const double rise = length > 0 ? Rise(u, v, eye, c, r, length) : -kInf;
    cell.needed = std::max(0.0, eye + rise - ground);
    const double angle = std::atan2(target, length) / kDeg;
    const bool inAngles = length == 0 || (angle <= std::max(o.vert1, o.vert2) && angle >= std::min(o.vert1, o.vert2));
    cell.seen = inAngles && target >= rise - 1e-3;
    cell.tie = std::abs(target - (rise - 1e-3)) < 1e-6;
    return cell;
  }

 private:
  double Z(int c, int r) const { return d_.values[static_cast<size_t>(r) * d_.grid.cols + c] * s_.zFactor; }
  bool Valid(int c, int r) const {
    return c >= 0 && r >= 0 && c < d_.grid.cols && r < d_.grid.rows && d_.valid[static_cast<size_t>(r) * d_.grid.cols + c];
  }
  // The eye's ground: bilinear over the valid centres around it.
  double Renormalised(double u, double v) const {
    const int c0 = static_cast<int>(std::floor(u)), r0 = static_cast<int>(std::floor(v));
    double sum = 0, weight = 0;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        if (Valid(c0 + i, r0 + j)) {
          const double w = (i ? u - c0 : 1 - (u - c0)) * (j ? v - r0 : 1 - (v - r0));
          sum += w * d_.values[static_cast<size_t>(r0 + j) * d_.grid.cols + c0 + i];
          weight += w;
        }
    return weight > 0 ? sum / weight : std::nan("");
  }

  // The largest (terrain - eye) / t over the sight line, t from 0 at the
  // eye to 1 at the target; +inf when the eye is under its own ground.
  double Rise(double u, double v, double eye, int c, int r, double length) const {
    const double du = c - u, dv = r - v;
    std::vector<double> cuts = {0, 1};
    for (int k = -1; k <= d_.grid.cols; ++k)
      if (du != 0) cuts.push_back((k - u) / du);
    for (int k = -1; k <= d_.grid.rows; ++k)
      if (dv != 0) cuts.push_back((k - v) / dv);
    std::erase_if(cuts, [](double t) { return !(t >= 0 && t <= 1); });
    std::sort(cuts.begin(), cuts.end());
    double best = -kInf;
    for (size_t n = 0; n + 1 < cuts.size(); ++n) {
      const double ta = cuts[n], tb = cuts[n + 1];
      if (tb - ta < 1e-12) continue;
      const int i = static_cast<int>(std::floor(u + 0.5 * (ta + tb) * du));
      const int j = static_cast<int>(std::floor(v + 0.5 * (ta + tb) * dv));
      // Terrain is only where all four centres of the square are.
      if (!Valid(i, j) || !Valid(i + 1, j) || !Valid(i, j + 1) || !Valid(i + 1, j + 1)) continue;
      auto height = [&](double t) {
        const double x = u + t * du - i, y = v + t * dv - j;
        return (1 - x) * (1 - y) * Z(i, j) + x * (1 - y) * Z(i + 1, j) + (1 - x) * y * Z(i, j + 1) + x * y * Z(i + 1, j + 1) -
               bend_ * t * t * length * length - eye;
      };
      auto rise = [&](double t) { return height(t) / t; };
      if (ta == 0 && height(0) > 1e-3) return kInf;
      best = std::max({best, rise(tb), ta > 0 ? rise(ta) : -kInf});
      // An eye within a millimetre above its ground: the grazing start of
      // the line counts for nothing.
      if (ta == 0 && height(0) > 0) continue;
      // Along one square the rise has at most one turning point: a
      // golden-section search finds a peak inside.
      double a = ta > 0 ? ta : tb * 1e-6, b = tb;
      const double g = (std::sqrt(5.0) - 1) / 2;
      double x1 = b - g * (b - a), x2 = a + g * (b - a), r1 = rise(x1), r2 = rise(x2);
      for (int step = 0; step < 30; ++step)
        if (r1 < r2) a = x1, x1 = x2, r1 = r2, x2 = a + g * (b - a), r2 = rise(x2);
        else b = x2, x2 = x1, r2 = r1, x1 = b - g * (b - a), r1 = rise(x1);
      best = std::max(best, rise(0.5 * (a + b)));
    }
    return best;
  }

  const WholeBand& d_;
  const SightSettings& s_;
  double bend_;
};

struct Terrain {
  const char* name;
  std::function<double(int, int)> z;
};

double Noise(int c, int r, unsigned seed) {
  std::mt19937 g(seed * 1000003u + static_cast<unsigned>(r) * 7919u + static_cast<unsigned>(c));
  return std::uniform_real_distribution<double>(0, 1)(g);
}

const Terrain kTerrains[] = {
    {"random", [](int c, int r) { return 40 * Noise(c, r, 1); }},
    {"random with holes", [](int c, int r) { return Noise(c, r, 2) < 0.06 ? kNoData : 25 * Noise(c, r, 3); }},
    {"ridge", [](int c, int r) { return std::max(0.0, 60 - 6 * std::abs(c - 0.4 * r - 40)) + 3 * Noise(c, r, 4); }},
    {"pit", [](int c, int r) { return std::min(50.0, 0.02 * (std::pow(c - 55, 2) + std::pow(r - 30, 2))); }},
    {"plane", [](int c, int r) { return 0.5 * c - 0.25 * r; }},
    {"flat", [](int, int) { return 100.0; }},
    {"terraces", [](int c, int r) { return std::floor((c + 2 * r) / 9.0) * 3.0; }},
    {"hills", [](int c, int r) { return 30 * std::sin(c / 9.0) * std::cos(r / 7.0) + 0.2 * c; }},
};

struct Setting {
  const char* name;
  std::function<void(Observer&)> set;
};

// Every setting of an observer that the tools read from the observer
// fields, one at a time and a few together.
const Setting kSettings[] = {
    {"defaults", [](Observer&) {}},
    {"eye just above the ground", [](Observer& o) { o.offsetA = 0.02; }},
    {"raised eye and target", [](Observer& o) { o.offsetA = 25, o.offsetB = 4; }},
    {"spot height above", [](Observer& o) { o.spot = 90; }},
    {"spot height under the ground", [](Observer& o) { o.spot = -50, o.offsetA = 0; }},
    {"ring in space", [](Observer& o) { o.radius1 = 200, o.radius2 = 700; }},
    {"ring on the map", [](Observer& o) { o.radius1 = -150, o.radius2 = -600; }},
    {"sector", [](Observer& o) { o.azimuth1 = 80, o.azimuth2 = 200; }},
    {"sector over north", [](Observer& o) { o.azimuth1 = 300, o.azimuth2 = 45; }},
    {"vertical angles", [](Observer& o) { o.vert1 = 2, o.vert2 = -3; }},
    {"vertical angles swapped", [](Observer& o) { o.vert1 = -8, o.vert2 = 1; }},
};

struct GridRun {
  const char* name;
  int cols, rows;
  double cw, ch;
  SightSettings s;
  std::vector<std::pair<double, double>> eyes;  // in cells from the north-west corner
};

SightSettings With(double zFactor, bool curvature = false, double refractivity = 0.13, bool bits = false) {
  SightSettings s;
  s.zFactor = zFactor, s.curvature = curvature, s.refractivity = refractivity, s.observerBits = bits;
  return s;
}

// Grids, cell sizes, eyes (off the centres, on a block corner, on the edge
// of the grid) and the settings that act on the whole run.
const GridRun kRuns[] = {
    {"square cells", 110, 70, 10, 10, With(1), {{23.3, 18.7}}},
    {"eye on a block corner", 110, 70, 10, 10, With(1), {{64.5, 8.5}}},
    {"eye on the edge", 110, 70, 10, 10, With(1), {{0.0, 41.2}}},
    {"oblong cells, z factor", 90, 80, 30, 20, With(2.5), {{61.7, 52.1}}},
    {"negative z factor", 90, 80, 10, 10, With(-1), {{40.4, 33.3}}},
    {"curved earth", 100, 60, 400, 400, With(1, true, 0.13), {{50.2, 30.6}}},
    {"curved earth bent up", 100, 60, 400, 400, With(1, true, 1.6), {{20.2, 10.6}}},
    {"several eyes counted", 100, 60, 10, 10, With(1), {{12.5, 12.5}, {80.2, 40.9}, {50.1, 5.3}}},
    {"several eyes as bits", 100, 60, 10, 10, With(1, false, 0.13, true), {{12.5, 12.5}, {80.2, 40.9}, {50.1, 5.3}}},
    // Lines in every direction leave the squares near the eye.
    {"eye amid a wide grid", 170, 170, 10, 10, With(1), {{84.3, 86.7}}},
};

// Runs the operator twice, asked for the above-ground level and not (then
// a sight line only learns whether its target is hidden): both against the
// brute force, and the two visibilities the same cell for cell, ties too.
void Compare(const WholeBand& dem, const SightSettings& s, const std::vector<Observer>& eyes) {
  RunOptions options;
  Progress progress(options);
  SightSettings seenOnly = s;
  seenOnly.aboveGround = false;
  const auto got = ComputeVisibility(dem, eyes, s, 3, progress);
  const auto fast = ComputeVisibility(dem, eyes, seenOnly, 3, progress);
  EXPECT_TRUE(fast.aboveGround.empty());
  ASSERT_EQ(fast.visible.size(), got.visible.size());
  const BruteForce truth(dem, s);
  int wrongSeen = 0, wrongLevel = 0, wrongFast = 0, seenCells = 0, hidden = 0;
  for (int r = 0; r < dem.grid.rows; ++r)
    for (int c = 0; c < dem.grid.cols; ++c) {
      const size_t k = static_cast<size_t>(r) * dem.grid.cols + c;
      const bool sameFast = fast.visible[k] == got.visible[k] || (std::isnan(fast.visible[k]) && std::isnan(got.visible[k]));
      if (!sameFast && ++wrongFast <= 5)
        ADD_FAILURE() << c << "," << r << ": seen " << fast.visible[k] << " without the level, " << got.visible[k]
                      << " with it";
      if (!dem.valid[k]) {
        EXPECT_TRUE(std::isnan(got.visible[k]));
        continue;
      }
      uint32_t seen = 0;
      bool tie = false;
      double needed = kInf;
      for (size_t n = 0; n < eyes.size(); ++n) {
        const auto cell = truth.Judge(eyes[n], c, r);
        if (!cell.held) continue;
        needed = std::min(needed, cell.needed);
        tie |= cell.tie;
        if (cell.seen) seen += s.observerBits ? 1u << n : 1u;
      }
      seenCells += seen != 0;
      hidden += seen == 0;
      if (!tie && got.visible[k] != seen && ++wrongSeen <= 5)
        ADD_FAILURE() << c << "," << r << ": seen " << got.visible[k] << ", brute force " << seen << ", needed "
                      << needed << ", level " << got.aboveGround[k];
      const bool sameLevel = std::isfinite(needed) ? std::abs(got.aboveGround[k] - needed) <= 1e-4
                                                   : std::isnan(got.aboveGround[k]);
      if (!sameLevel && ++wrongLevel <= 5)
        ADD_FAILURE() << c << "," << r << ": level " << got.aboveGround[k] << ", brute force " << needed;
    }
  EXPECT_EQ(wrongSeen, 0) << seenCells << " seen, " << hidden << " not";
  EXPECT_EQ(wrongLevel, 0);
  EXPECT_EQ(wrongFast, 0);
}

Observer Eye(const GridRun& run, std::pair<double, double> at) {
  Observer o;
  o.x = at.first * run.cw, o.y = -at.second * run.ch;
  return o;
}

TEST(VisibilitySightLines, EveryTerrainAndObserverSettingMatchesTheBruteForce) {
  const GridRun& run = kRuns[0];
  for (const Terrain& t : kTerrains) {
    const WholeBand dem = Dem(run.cols, run.rows, run.cw, run.ch, t.z);
    for (const Setting& setting : kSettings) {
      SCOPED_TRACE(std::string(t.name) + ", " + setting.name);
      Observer o = Eye(run, run.eyes[0]);
      setting.set(o);
      Compare(dem, run.s, {o});
    }
  }
}

TEST(VisibilitySightLines, EveryGridEyePlaceAndRunSettingMatchesTheBruteForce) {
  for (const GridRun& run : kRuns)
    for (const char* terrain : {"random with holes", "ridge", "terraces", "hills"}) {
      SCOPED_TRACE(std::string(run.name) + ", " + terrain);
      const Terrain& t = *std::find_if(std::begin(kTerrains), std::end(kTerrains),
                                       [&](const Terrain& x) { return std::string(x.name) == terrain; });
      const WholeBand dem = Dem(run.cols, run.rows, run.cw, run.ch, t.z);
      std::vector<Observer> eyes;
      for (const auto& at : run.eyes) eyes.push_back(Eye(run, at));
      Compare(dem, run.s, eyes);
    }
}

// A strip longer than the largest block: sight lines cross blocks of every
// size, most of them skipped, a few looked into. A standing strip, its eye
// well inside, has lines leave the squares near the eye along the rows
// and both ways.
TEST(VisibilitySightLines, ALongStripMatchesTheBruteForce) {
  const GridRun strips[] = {{"strip", 1100, 9, 10, 10, With(1), {{3.4, 4.2}}},
                            {"standing strip", 7, 420, 10, 10, With(1), {{3.3, 150.6}}}};
  for (const GridRun& strip : strips)
    for (const Terrain& t : kTerrains) {
      if (std::string(t.name) == "pit" || std::string(t.name) == "flat") continue;  // nothing new over a long way
      SCOPED_TRACE(std::string(strip.name) + ", " + t.name);
      const WholeBand dem = Dem(strip.cols, strip.rows, strip.cw, strip.ch, t.z);
      Compare(dem, strip.s, {Eye(strip, strip.eyes[0])});
    }
}

TEST(VisibilitySightLines, ACancelledRunStops) {
  const WholeBand dem = Dem(200, 200, 10, 10, [](int c, int r) { return 40 * Noise(c, r, 5); });
  RunOptions options;
  int asked = 0;
  options.cancelled = [&] { return ++asked > 3; };
  Progress progress(options);
  Observer o;
  o.x = 1000, o.y = -1000;
  try {
    ComputeVisibility(dem, {o}, SightSettings{}, 2, progress);
    ADD_FAILURE() << "the run went on";
  } catch (const OpError& e) {
    EXPECT_EQ(e.hr(), E_ABORT);
  }
}

}  // namespace
