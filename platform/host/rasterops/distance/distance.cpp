/*
 * Computes straight-line distance, accumulated travel cost and traced paths over grids whose cells
 * are numbered row * cols + column. EuclideanRows indexes the source rows of each column once and
 * can then solve any row on its own; EuclideanTransform loops over it. CostSpread grows least-cost
 * routes outward from the sources and asks a StepCost for each move, which CostRasterStep or
 * PathStep builds, the latter with factors from the two parsers. TracePaths walks back links of
 * the kind CostSpread makes, from destination cells to a source. NaN marks NoData, and infinity a
 * move that cannot be made.
 */
#include "platform/host/rasterops/distance/distance.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <queue>
#include <sstream>

namespace quor::raster {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Neighbour k (clockwise from east): column and row offsets.
constexpr int kDc[8] = {1, 1, 0, -1, -1, -1, 0, 1};
// Rows run south, so +1 is one row down: k = 1 is (1, 1), south-east. Code elsewhere relies on
// this order: odd k are the diagonals, and (k + 4) % 8 is the opposite direction.
constexpr int kDr[8] = {0, 1, 1, 1, 0, -1, -1, -1};

double DegreesOf(double radians) { return radians * 180.0 / std::numbers::pi; }

// Fifteen digits keep the offending value recognisable in a message; the stream's default of six
// would show 1234567.5 as 1.23457e+06.
std::string CellText(double v) {
  std::ostringstream s;
  s.precision(15);
  s << v;
  return s.str();
}

// A negative cost would make a longer way cheaper; such a raster is refused
// rather than its cells taken silently for barriers.
void RequireCosts(const std::vector<double>& cost, const char* what) {
  // NaN compares false here, so barrier cells pass.
  for (double v : cost)
    if (v < 0)
      throw OpError(E_INVALIDARG, std::string("The ") + what + " holds " + CellText(v) +
                                      ": a cost is a number of 0 or more (NoData for a barrier).");
}

// Compass azimuth of (east, north) in (0, 360].
double Azimuth(double east, double north) {
  // The swapped arguments make atan2 count clockwise from north: due east gives 90, due west -90
  // and so 270. Due north becomes 360, which leaves 0 free to mean "on a source".
  double a = DegreesOf(std::atan2(east, north));
  if (a <= 0) a += 360.0;
  return a;
}

}  // namespace

EuclideanRows::EuclideanRows(const DistanceGrid& g, const std::vector<uint8_t>& isSource,
                             std::optional<double> maxDistance, const std::function<void()>& checkCancel)
    : g_(g), max_(maxDistance) {
  const size_t n = g.Cells();
  if (isSource.size() != n) throw OpError(E_INVALIDARG, "The source cells do not fill the grid.");
  // The negated test refuses NaN as well as negative numbers.
  if (maxDistance && !(*maxDistance >= 0)) throw OpError(E_INVALIDARG, "The maximum distance must not be negative.");
  // Each column's source rows, in order: all the column pass needs, and as
  // small as the sources are few.
  const size_t cols = static_cast<size_t>(g.cols);
  // The counts are stored one place ahead so that the running sum turns them into start offsets.
  // Three columns with 2, 0 and 1 sources give 0, 2, 0, 1 and then 0, 2, 2, 3; the middle column's
  // range [2, 2) is empty.
  columnStart_.assign(cols + 1, 0);
  for (size_t i = 0; i < n; ++i)
    if (isSource[i]) ++columnStart_[i % cols + 1];
  for (size_t c = 0; c < cols; ++c) columnStart_[c + 1] += columnStart_[c];
  sourceRows_.resize(columnStart_[cols]);
  std::vector<size_t> next(columnStart_.begin(), columnStart_.end() - 1);
  // Going north to south leaves each column's rows ascending, which the binary search in Row
  // depends on.
  for (int32_t r = 0; r < g.rows; ++r) {
    const uint8_t* row = isSource.data() + static_cast<size_t>(r) * cols;
    for (size_t c = 0; c < cols; ++c)
      if (row[c]) sourceRows_[next[c]++] = r;
  }
  if (checkCancel) checkCancel();
}

// Reads the shared index and writes only to s and the output rows, so callers running at the same
// time each need a Scratch of their own. r must be a row of the grid; it is not checked.
void EuclideanRows::Row(int32_t r, Scratch& s, double* distance, double* direction, int64_t* nearest) const {
  const DistanceGrid& g = g_;
  // Filled first, because a grid without sources returns early and cells beyond the maximum are
  // skipped below.
  if (distance) std::fill_n(distance, g.cols, kNaN);
  if (direction) std::fill_n(direction, g.cols, kNaN);
  if (nearest) std::fill_n(nearest, g.cols, kNoSource);
  // Pass 1, down each column: the nearest source row (of two as near, the
  // northern) and its squared vertical distance in map units.
  s.near.resize(g.cols);
  s.f.resize(g.cols);
  s.v.resize(g.cols);
  s.z.resize(static_cast<size_t>(g.cols) + 1);
  int32_t* near = s.near.data();
  double* fr = s.f.data();
  for (int32_t q = 0; q < g.cols; ++q) {
    const int32_t* first = sourceRows_.data() + columnStart_[q];
    const int32_t* last = sourceRows_.data() + columnStart_[q + 1];
    near[q] = -1;
    fr[q] = kInf;
    if (first == last) continue;
    const int32_t* below = std::lower_bound(first, last, r);  // the first at or south of r
    const int32_t* above = below != last && *below == r ? below : below != first ? below - 1 : last;
    // The southern source wins only when strictly nearer. With sources in rows 2 and 8, row 5 is 3
    // from both and takes row 2, while row 6 takes row 8.
    if (above != last && (below == last || !(*below - r < r - *above)))
      near[q] = *above;
    else
      near[q] = *below;
    const double d = (r - near[q]) * g.dy;
    fr[q] = d * d;
  }
  // Pass 2, along the row: the lower envelope of the parabolas
  // f(q) + (x - xq)^2 over the columns q that see a source.
  int32_t* v = s.v.data();
  double* z = s.z.data();
  auto x = [&](int32_t q) { return q * g.dx; };
  auto meet = [&](int32_t p, int32_t q) {  // where the parabolas of q (left) and p (right) meet
    // Setting f(p) + (x - xp)^2 equal to f(q) + (x - xq)^2 cancels x^2 and leaves this quotient.
    // With dx = 1, f(0) = 0 and f(2) = 4, it is (8 - 0) / 4 = 2, where both parabolas have the
    // height 4.
    return ((fr[p] + x(p) * x(p)) - (fr[q] + x(q) * x(q))) / (2.0 * (x(p) - x(q)));
  };
  // k is the last parabola on the envelope, -1 while there is none; parabola v[i] is the lowest
  // from z[i] to z[i + 1].
  int32_t k = -1;
  for (int32_t q = 0; q < g.cols; ++q) {
    // A column without a source has an infinite height, which would put infinity or NaN into the
    // meeting points.
    if (fr[q] == kInf) continue;
    if (k < 0) {
      v[0] = q;
      z[0] = -kInf;
      z[1] = kInf;
      k = 0;
      continue;
    }
    double m = meet(q, v[k]);
    // If the new parabola already undercuts the last one where that one's range begins, the last
    // is lowest nowhere and is dropped; the new one is then met with its predecessor.
    while (k > 0 && m <= z[k]) {
      --k;
      m = meet(q, v[k]);
    }
    ++k;
    v[k] = q;
    z[k] = m;
    z[k + 1] = kInf;
  }
  if (k < 0) return;
  // x(c) only grows along the row, so j never has to go back and the scan stays linear. The
  // infinite end of the last range stops it.
  int32_t j = 0;
  for (int32_t c = 0; c < g.cols; ++c) {
    while (z[j + 1] < x(c)) ++j;
    const int32_t q = v[j];
    const double dxm = x(c) - x(q);
    const double d = std::sqrt(dxm * dxm + fr[q]);
    if (max_ && d > *max_) continue;
    const int32_t sr = near[q];
    if (distance) distance[c] = d;
    if (nearest) nearest[c] = static_cast<int64_t>(sr) * g.cols + q;
    // The vector runs from the cell to its source, and r - sr is positive when the source lies
    // north. A source three columns to the west in the same row gives 270.
    if (direction) direction[c] = d == 0 ? 0.0 : Azimuth((q - c) * g.dx, (r - sr) * g.dy);
  }
}

EuclideanCells EuclideanTransform(const DistanceGrid& g, const std::vector<uint8_t>& isSource,
                                  std::optional<double> maxDistance, const std::function<void()>& checkCancel) {
  const EuclideanRows rows(g, isSource, maxDistance, checkCancel);
  const size_t n = g.Cells();
  EuclideanCells out;
  out.distance.resize(n);
  out.direction.resize(n);
  out.nearest.resize(n);
  EuclideanRows::Scratch s;
  for (int32_t r = 0; r < g.rows; ++r) {
    const size_t at = static_cast<size_t>(r) * g.cols;
    rows.Row(r, s, out.distance.data() + at, out.direction.data() + at, out.nearest.data() + at);
    if (checkCancel && (r & 255) == 255) checkCancel();
  }
  return out;
}

// Cells settle in order of rising cost. Negative steps are rejected and resistance never shrinks
// as cost grows, so a settled cell cannot be improved later and is not looked at again.
CostCells CostSpread(const DistanceGrid& g, const std::vector<uint8_t>& isSource, const StepCost& step,
                     const SourceTravel& travel, std::optional<double> maxDistance,
                     const std::function<void()>& checkCancel) {
  const size_t n = g.Cells();
  if (isSource.size() != n) throw OpError(E_INVALIDARG, "The source cells do not fill the grid.");
  if (!(travel.multiplier > 0)) throw OpError(E_INVALIDARG, "The cost multiplier must be above 0.");
  if (!(travel.startCost >= 0)) throw OpError(E_INVALIDARG, "The start cost must not be negative.");
  if (!(travel.resistance >= 0)) throw OpError(E_INVALIDARG, "The resistance rate must not be negative.");
  if (travel.capacity && !(*travel.capacity > 0)) throw OpError(E_INVALIDARG, "The capacity must be above 0.");
  if (maxDistance && !(*maxDistance >= 0)) throw OpError(E_INVALIDARG, "The maximum distance must not be negative.");
  // The tighter bound holds, and a cell exactly at it is still reached: a maximum of 100 with a
  // capacity of 60 gives 60.
  double limit = kInf;
  if (maxDistance) limit = *maxDistance;
  if (travel.capacity) limit = std::min(limit, *travel.capacity);

  CostCells out;
  out.distance.assign(n, kInf);
  out.backLink.assign(n, 255);
  out.source.assign(n, kNoSource);
  std::vector<uint8_t> done(n, 0);
  using Entry = std::pair<double, int64_t>;
  // With std::greater the cheapest entry is on top; equal costs are taken in order of cell index,
  // so the result is repeatable.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  for (size_t i = 0; i < n; ++i) {
    if (!isSource[i] || travel.startCost > limit) continue;
    out.distance[i] = travel.startCost;
    out.backLink[i] = 0;
    out.source[i] = static_cast<int64_t>(i);
    open.emplace(travel.startCost, static_cast<int64_t>(i));
  }
  const double diagonal = std::hypot(g.dx, g.dy);
  size_t settled = 0;
  while (!open.empty()) {
    const auto [d, c] = open.top();
    open.pop();
    // A cheaper way pushes a second entry instead of changing the first, so outdated entries
    // surface here and are skipped.
    if (done[c] || d > out.distance[c]) continue;
    done[c] = 1;
    if (checkCancel && (++settled & 0xFFFFF) == 0) checkCancel();
    const int32_t cc = static_cast<int32_t>(c % g.cols), cr = static_cast<int32_t>(c / g.cols);
    for (int k = 0; k < 8; ++k) {
      const int32_t nc = cc + kDc[k], nr = cr + kDr[k];
      if (nc < 0 || nr < 0 || nc >= g.cols || nr >= g.rows) continue;
      const int64_t j = static_cast<int64_t>(nr) * g.cols + nc;
      if (done[j]) continue;
      const double length = (k & 1) ? diagonal : (k == 0 || k == 4) ? g.dx : g.dy;
      // Towards the sources, the traveller's step runs from j to c.
      const double s = travel.fromSource ? step(c, j, k, length) : step(j, c, (k + 4) % 8, length);
      if (!(s >= 0) || s == kInf) continue;
      double increment = s * travel.multiplier;
      // Only the cost beyond the start cost counts: at a rate of 0.01 and 100 accumulated since
      // the source, the step costs e^1, about 2.72 times as much.
      if (travel.resistance > 0) increment *= std::exp(travel.resistance * (d - travel.startCost));
      const double nd = d + increment;
      // The strict comparison keeps the first way found on equal costs and avoids queueing the
      // cell again.
      if (!(nd < out.distance[j]) || nd > limit) continue;
      out.distance[j] = nd;
      // The link points from j back to c, opposite to the spread, and is shifted by one because 0
      // marks a source: spreading east (k = 0) stores 5, west.
      out.backLink[j] = static_cast<uint8_t>((k + 4) % 8 + 1);
      out.source[j] = out.source[c];
      open.emplace(nd, j);
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (out.distance[i] == kInf) out.distance[i] = kNaN;
  return out;
}

// The returned function refers to cost rather than copying it, so the vector must outlive every
// use of the step. Cells of 2 and 4 at a length of 10 cost 3 * 10 = 30.
StepCost CostRasterStep(const std::vector<double>& cost) {
  RequireCosts(cost, "cost raster");
  return [&cost](int64_t from, int64_t to, int, double length) {
    const double a = cost[from], b = cost[to];
    if (std::isnan(a) || std::isnan(b) || a < 0 || b < 0) return kInf;
    return (a + b) / 2.0 * length;
  };
}

double TravelFactor::At(double angle) const {
  auto within = [&] { return angle >= low && angle <= high; };
  switch (kind) {
    case None: return 1.0;
    case Binary: return within() ? zero : kInf;
    // Ignores low and high. With zero = 0.5 the factor is 0.5 below 45 degrees, 1.5 from 45 to
    // below 90, and no step from there on.
    case Forward: return angle < 45.0 ? zero : angle < 90.0 ? zero + 1.0 : kInf;
    case Linear: {
      if (!within()) return kInf;
      const double v = zero + slope * angle;
      return v > 0 ? v : kInf;
    }
    case InverseLinear: {
      if (!within()) return kInf;
      const double v = zero + slope * angle;
      return v > 0 ? 1.0 / v : kInf;
    }
    case SymLinear: {
      if (!within()) return kInf;
      const double v = zero + slope * std::abs(angle);
      return v > 0 ? v : kInf;
    }
    case SymInverseLinear: {
      if (!within()) return kInf;
      const double v = zero + slope * std::abs(angle);
      return v > 0 ? 1.0 / v : kInf;
    }
    case Cos: {
      if (!within()) return kInf;
      const double v = std::cos(angle * std::numbers::pi / 180.0);
      return v > 0 ? v : kInf;
    }
    case Sec: {
      if (!within()) return kInf;
      const double v = std::cos(angle * std::numbers::pi / 180.0);
      // In floating point the cosine of 90 degrees is a tiny positive number, not 0; the threshold
      // makes it a barrier instead of a huge factor.
      return v > 1e-12 ? 1.0 / v : kInf;
    }
  }
  return kInf;
}

namespace {

struct FactorWords {
  std::string kind;
  std::vector<double> numbers;
};

FactorWords SplitFactor(const std::string& text, const char* what) {
  std::istringstream in(text);
  FactorWords w;
  in >> w.kind;
  for (char& ch : w.kind) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double d = std::strtod(word.c_str(), &end);
    // Trailing characters, as in "12abc", are refused, and so are "inf" and "nan", which strtod
    // would accept.
    if (!end || *end || !std::isfinite(d))
      throw OpError(E_INVALIDARG, std::string("The ") + what + " \"" + text + "\" holds a word that is no number.");
    w.numbers.push_back(d);
  }
  return w;
}

// numbers: the given ones replace the defaults in order.
void Fill(std::vector<double>& defaults, const std::vector<double>& given, const std::string& text, const char* what) {
  if (given.size() > defaults.size())
    throw OpError(E_INVALIDARG, std::string("The ") + what + " \"" + text + "\" has too many numbers.");
  std::copy(given.begin(), given.end(), defaults.begin());
}

}  // namespace

// Numbers left out keep their defaults: "linear 2 -60" gives zero 2, low -60, high 90 and slope
// 1/90.
TravelFactor ParseVerticalFactor(const std::string& text) {
  const char* what = "vertical factor";
  FactorWords w = SplitFactor(text, what);
  TravelFactor f;
  struct Known {
    const char* name;
    TravelFactor::Kind kind;
    std::vector<double> defaults;  // zero, low, high, slope
  };
  const Known known[] = {
      {"BINARY", TravelFactor::Binary, {1, -30, 30}},
      {"LINEAR", TravelFactor::Linear, {1, -90, 90, 1.0 / 90.0}},
      {"SYM_LINEAR", TravelFactor::SymLinear, {1, -90, 90, 1.0 / 90.0}},
      {"INVERSE_LINEAR", TravelFactor::InverseLinear, {1, -45, 45, -1.0 / 45.0}},
      {"SYM_INVERSE_LINEAR", TravelFactor::SymInverseLinear, {1, -45, 45, -1.0 / 45.0}},
      {"COS", TravelFactor::Cos, {1, -90, 90}},
      {"SEC", TravelFactor::Sec, {1, -90, 90}},
  };
  for (const Known& k : known) {
    if (w.kind != k.name) continue;
    std::vector<double> v = k.defaults;
    Fill(v, w.numbers, text, what);
    f.kind = k.kind;
    f.zero = v[0];
    f.low = v[1];
    f.high = v[2];
    f.slope = v.size() > 3 ? v[3] : 0.0;
    if (f.low > f.high) throw OpError(E_INVALIDARG, "The vertical factor's low cut angle lies above its high one.");
    return f;
  }
  throw OpError(E_INVALIDARG, "The vertical factor \"" + text + "\" names no factor.");
}

TravelFactor ParseHorizontalFactor(const std::string& text) {
  const char* what = "horizontal factor";
  FactorWords w = SplitFactor(text, what);
  TravelFactor f;
  f.low = 0.0;
  struct Known {
    const char* name;
    TravelFactor::Kind kind;
    std::vector<double> defaults;  // zero, cut angle, slope
  };
  const Known known[] = {
      {"BINARY", TravelFactor::Binary, {1, 45}},
      {"FORWARD", TravelFactor::Forward, {0.5}},
      {"LINEAR", TravelFactor::Linear, {0.5, 181, 1.0 / 90.0}},
      {"INVERSE_LINEAR", TravelFactor::InverseLinear, {2, 180, -1.0 / 90.0}},
  };
  for (const Known& k : known) {
    if (w.kind != k.name) continue;
    std::vector<double> v = k.defaults;
    Fill(v, w.numbers, text, what);
    f.kind = k.kind;
    f.zero = v[0];
    // The cut angle: at or beyond it no step is made.
    f.high = v.size() > 1 ? std::nextafter(v[1], -kInf) : 180.0;
    f.slope = v.size() > 2 ? v[2] : 0.0;
    return f;
  }
  throw OpError(E_INVALIDARG, "The horizontal factor \"" + text + "\" names no factor.");
}

// The returned function refers to both g and in, so the caller must keep them alive and unchanged
// while it is in use.
StepCost PathStep(const DistanceGrid& g, const PathInputs& in) {
  RequireCosts(in.cost, "cost raster");
  return [&g, &in](int64_t from, int64_t to, int k, double length) {
    auto costAt = [&](int64_t i) { return in.cost.empty() ? 1.0 : in.cost[i]; };
    const double ca = costAt(from), cb = costAt(to);
    if (std::isnan(ca) || std::isnan(cb) || ca < 0 || cb < 0) return kInf;
    double surfaceLength = length;
    if (!in.surface.empty()) {
      const double za = in.surface[from], zb = in.surface[to];
      if (std::isnan(za) || std::isnan(zb)) return kInf;
      surfaceLength = std::hypot(length, zb - za);
    }
    double hfa = 1.0, hfb = 1.0;
    if (!in.horizontal.empty()) {
      const double travel = Azimuth(kDc[k] * g.dx, -kDr[k] * g.dy);
      auto hf = [&](int64_t i) {
        const double h = in.horizontal[i];
        if (std::isnan(h)) return kInf;
        // The difference is folded into 0 to 180: travelling at 350 with a cell value of 10 gives
        // 340 and then 20.
        double a = std::fmod(std::abs(travel - h), 360.0);
        if (a > 180.0) a = 360.0 - a;
        return in.horizontalFactor.At(a);
      };
      hfa = hf(from);
      hfb = hf(to);
    }
    double vf = 1.0;
    if (!in.vertical.empty()) {
      const double za = in.vertical[from], zb = in.vertical[to];
      if (std::isnan(za) || std::isnan(zb)) return kInf;
      vf = in.verticalFactor.At(DegreesOf(std::atan2(zb - za, length)));
    }
    const double v = surfaceLength * (ca * hfa + cb * hfb) / 2.0 * vf;
    // A cost of 0 times an infinite factor is NaN; the move stays barred instead of becoming free.
    return std::isnan(v) ? kInf : v;
  };
}

void RequireBackLinkCodes(const std::vector<double>& backLink, bool integer) {
  constexpr const char* kRange = "a back link raster holds whole direction codes from 0 (a source) to 8";
  if (!integer) throw OpError(E_INVALIDARG, std::string("The back link raster is of floating-point cells: ") + kRange + ".");
  for (double v : backLink)
    if (!std::isnan(v) && (v < 0 || v > 8 || v != std::floor(v)))
      throw OpError(E_INVALIDARG, "The back link raster holds " + CellText(v) + ": " + kRange + ".");
}

bool BackLinkStep(int code, int* dc, int* dr) {
  if (code < 1 || code > 8) return false;
  *dc = kDc[code - 1];
  *dr = kDr[code - 1];
  return true;
}

std::vector<double> TracePaths(const DistanceGrid& g, const std::vector<double>& destinations,
                               const std::vector<double>& costDistance, const std::vector<double>& backLink,
                               int32_t pathType) {
  if (pathType < 1 || pathType > 3) throw OpError(E_INVALIDARG, "The path type is not one of the three.");
  const size_t n = g.Cells();
  std::vector<double> out(n, kNaN);
  // The destination cells whose path is drawn, with the value it gets.
  std::vector<std::pair<int64_t, double>> starts;
  auto reachable = [&](size_t i) { return !std::isnan(destinations[i]) && !std::isnan(costDistance[i]); };
  if (pathType == 1) {
    double next = 0;
    for (size_t i = 0; i < n; ++i)
      if (reachable(i)) starts.emplace_back(static_cast<int64_t>(i), ++next);
  } else if (pathType == 2) {
    // best and zones run in parallel. On equal cost distances the zone keeps its first cell in
    // scan order.
    std::vector<std::pair<double, int64_t>> best;  // per zone, in order of the zone's first cell
    std::vector<double> zones;
    for (size_t i = 0; i < n; ++i) {
      if (!reachable(i)) continue;
      auto at = std::find(zones.begin(), zones.end(), destinations[i]);
      if (at == zones.end()) {
        zones.push_back(destinations[i]);
        best.emplace_back(costDistance[i], static_cast<int64_t>(i));
      } else if (costDistance[i] < best[at - zones.begin()].first) {
        best[at - zones.begin()] = {costDistance[i], static_cast<int64_t>(i)};
      }
    }
    for (size_t z = 0; z < zones.size(); ++z) starts.emplace_back(best[z].second, zones[z]);
  } else {
    int64_t bestCell = -1;
    for (size_t i = 0; i < n; ++i)
      if (reachable(i) && (bestCell < 0 || costDistance[i] < costDistance[bestCell])) bestCell = static_cast<int64_t>(i);
    if (bestCell >= 0) starts.emplace_back(bestCell, 1.0);
  }
  for (const auto& [start, value] : starts) {
    int64_t c = start;
    // The links are given as input and could form a loop; a path without one visits at most n
    // cells, so the bound ends the walk.
    for (size_t steps = 0; steps <= n; ++steps) {
      // Where paths share cells, the value of the path drawn first stays.
      if (std::isnan(out[c])) out[c] = value;
      const double code = backLink[c];
      if (std::isnan(code) || code == 0) break;
      int dc = 0, dr = 0;
      if (!BackLinkStep(static_cast<int>(code), &dc, &dr)) break;
      const int64_t nc = c % g.cols + dc, nr = c / g.cols + dr;
      if (nc < 0 || nr < 0 || nc >= g.cols || nr >= g.rows) break;
      c = nr * g.cols + nc;
    }
  }
  return out;
}

}  // namespace quor::raster
