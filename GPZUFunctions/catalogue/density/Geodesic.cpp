/*
 * Evaluates a quartic kernel density on a sphere, holding points and cells as unit vectors so that
 * nearness becomes a dot product compared with a cosine. MakeGeodesicSettings fixes the kernel's
 * constants, and EvaluateGeodesicBand then fills a band of rows in one of two ways. Tiles gather
 * one candidate list for a whole square of cells; single rows select points per cell and skip
 * cells inside caps known to be empty. ChooseGeodesicTileSize weighs the two, and BuildEmptyCaps
 * has to run before the row path with the same points and radius.
 */
#include "GPZUFunctions/catalogue/density/Geodesic.h"

#include "GPZUFunctions/catalogue/density/CellArea.h"
#include "GPZUFunctions/framework/EarthModel.h"
#include "platform/host/data/spatial_reference.h"

#include <algorithm>
#include <cmath>

namespace GPZUFunc {

namespace {

constexpr double kPi = 3.141592653589793;

// Rounding can carry the product of two unit vectors just past 1, where acos would give NaN.
double Dot(const GeodesicPointRecord& a, const GeodesicPointRecord& b) {
  return std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0, 1.0);
}

double Chord2(const GeodesicPointRecord& a, const GeodesicPointRecord& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Metres along the sphere; the chord form keeps short distances accurate.
double ChordDistance(const GeodesicPointRecord& a, const GeodesicPointRecord& b, double R) {
  return R * 2.0 * std::asin(std::min(1.0, std::sqrt(Chord2(a, b)) / 2.0));
}

// Arccosine loses digits when the vectors nearly coincide, so below about 100 km the chord form is
// used. The choice compares squared chords and needs no root: with R = 6371000 the limit is
// 0.0157, squared 0.000246.
double SelectionDistance(const GeodesicPointRecord& a, const GeodesicPointRecord& b, double R) {
  const double c2 = Chord2(a, b);
  const double limit = 100000.0 / R;
  if (c2 < limit * limit) return R * 2.0 * std::asin(std::min(1.0, std::sqrt(c2) / 2.0));
  return R * std::acos(Dot(a, b));
}

// Sample positions along an axis of n cells, centred.
double FirstSample(double n, double step) { return (n - (std::floor(n / step) - 1) * step) / 2; }

// Up to 512 map points spread over the grid; a point that does not convert
// to geographic coordinates comes back NaN.
void SampleGrid(const GeodesicGrid& g, double firstRow, double firstCol, double step, std::vector<double>* xs,
                std::vector<double>* ys) {
  const double cw = g.CellWidth(), ch = g.CellHeight();
  // A step under one cell would sample small grids more densely than their cells.
  step = std::max(step, 1.0);
  for (double r = firstRow; r < g.rows; r += step)
    for (double c = firstCol; c < g.columns && xs->size() < 512; c += step) {
      xs->push_back(g.xmin + c * cw + cw / 2);
      ys->push_back(g.ymax - r * ch - ch / 2);
    }
  if (g.projected && !xs->empty())
    quor::data::ProjectPoints(g.projected, g.geographic, xs->size(), xs->data(), ys->data());
}

// Without a contributing point the result is 0 and no area is looked up. x and y are map
// coordinates, not geographic ones.
double CellValue(const GeodesicSettings& st, double sum, bool any, int32_t column, int32_t row, double x, double y) {
  if (!any) return 0.0;
  if (st.expectedCounts && st.areas)
    sum *= st.areas->Area(column, row, x, y, st.grid.CellWidth(), st.grid.CellHeight(), 0.5);
  return sum;
}

}  // namespace

GeodesicPointRecord UnitRecord(double lon, double lat, double radiansPerUnit, double weight) {
  const double l = lon * radiansPerUnit, p = lat * radiansPerUnit;
  GeodesicPointRecord r;
  r.x = std::cos(p) * std::cos(l);
  r.y = std::cos(p) * std::sin(l);
  r.z = std::sin(p);
  r.weight = weight;
  return r;
}

// The centre is the normalised sum of the vectors, and the radius reaches the record with the
// least dot product, so the cap holds all n records without being the smallest that could. At
// least one record is needed, as the first is read even when n is 0.
double ComputeBoundingCap(const GeodesicRecords& records, size_t n, double R, WKSPointZ* centre) {
  WKSPointZ sum;
  for (size_t i = 0; i < n; ++i) sum += WKSPointZ{records[i].x, records[i].y, records[i].z};
  const WKSPointZ c = sum.Unit();
  size_t far = 0;
  double least = 2.0;
  for (size_t i = 0; i < n; ++i) {
    const double d = std::clamp(c * WKSPointZ{records[i].x, records[i].y, records[i].z}, -1.0, 1.0);
    if (d < least) least = d, far = i;
  }
  *centre = c;
  const WKSPointZ gap = c - WKSPointZ{records[far].x, records[far].y, records[far].z};
  return R * 2.0 * std::asin(std::min(1.0, gap.Norm() / 2.0));
}

// A negative radius selects by cosine alone and leaves the distances as they were. Otherwise the
// cosine discards far points cheaply, then the distance decides and is stored for the kernel. A
// point exactly at the radius is left out; its kernel value would be 0.
void SelectPointsInCap(const GeodesicRecords& records, GeodesicRecords* out, const GeodesicPointRecord& q,
                       double radius, double cosLimit, double R) {
  out->clear();
  for (const GeodesicPointRecord& p : records) {
    const double t = Dot(p, q);
    if (radius < 0) {
      if (t > cosLimit) out->push_back(p);
      continue;
    }
    if (t < cosLimit) continue;
    const double d = SelectionDistance(p, q, R);
    if (d < radius) {
      out->push_back(p);
      out->back().distance = d;
    }
  }
}

// Stops with false and -1 at the first record nearer than the limit. With no records it returns
// true, also with -1, so the return value tells the two cases apart.
bool MinDistanceToPoints(const GeodesicPointRecord& p, const GeodesicRecords& records, double* distance,
                         double limit, double R) {
  double best = -1;
  for (const GeodesicPointRecord& q : records) {
    const double d = ChordDistance(p, q, R);
    if (d < limit) {
      *distance = -1;
      return false;
    }
    if (best < 0 || d < best) best = d;
  }
  *distance = best;
  return true;
}

// A sample whose nearest point lies at distance d gets a cap of radius d - r: by the triangle
// inequality no position inside is nearer than r to a point, so its density is 0. With r = 10 km,
// d = 25 km gives a 15 km cap, while d = 14 km fails the 1.5 r test. That test keeps out caps
// narrower than half of r.
void BuildEmptyCaps(const GeodesicGrid& g, const GeodesicRecords& points, GeodesicRecords* caps, double r,
                    double R) {
  caps->clear();
  if (g.rows <= 0 || g.columns <= 0) return;
  // A square grid gets about 16 samples per side. With 4 rows and 10000 columns the step is 12.5
  // and the first row falls at 8.25, outside the grid, so no cap is built.
  const double step = std::sqrt(static_cast<double>(g.rows) * g.columns) / 16;
  // Taken before the step is raised to 1: a short axis gets no sample.
  const double firstRow = FirstSample(g.rows, step), firstCol = FirstSample(g.columns, step);
  std::vector<double> xs, ys;
  SampleGrid(g, firstRow, firstCol, step, &xs, &ys);
  for (size_t i = 0; i < xs.size(); ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
    GeodesicPointRecord p = UnitRecord(xs[i], ys[i], g.radiansPerUnit);
    double nearest = 0;
    if (!MinDistanceToPoints(p, points, &nearest, 1.5 * r, R)) continue;
    p.distance = nearest;
    // With no point at all every position is empty: the cap is the sphere.
    p.cosRadius = nearest < 0 ? -1.0 : std::cos((nearest - r) / R);
    caps->push_back(p);
  }
}

// Averages the cell side over the samples that convert to geographic coordinates; 0 means that
// there were none.
double SampleGeodesicCellSizes(const GeodesicGrid& g, const EarthModel& earth) {
  if (g.rows <= 0 || g.columns <= 0) return 0.0;
  const double step = std::sqrt(static_cast<double>(g.rows) * g.columns) / 16;
  std::vector<double> xs, ys;
  SampleGrid(g, step / 2, step / 2, step, &xs, &ys);
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
    sum += CellSideLengths(earth, ys[i], xs[i], g.CellWidth(), g.CellHeight());
    ++n;
  }
  return n ? sum / static_cast<double>(n) : 0.0;
}

// Tells whether p lies in an empty cap, cheapest test first. The cached index refers to this very
// list of caps, so it must be reset to -1 when the list changes.
bool FindContainingCap(const GeodesicPointRecord& p, const GeodesicRecords& caps, int32_t* cached, bool known,
                       const GeodesicPointRecord& neighbour, double cosR) {
  // The neighbour is a data point used by an earlier cell; if it is also within reach of p, p
  // cannot be in an empty cap.
  if (known && Dot(p, neighbour) >= cosR) return false;
  if (*cached >= 0 && Dot(p, caps[static_cast<size_t>(*cached)]) >= caps[static_cast<size_t>(*cached)].cosRadius)
    return true;
  *cached = -1;
  for (size_t i = 0; i < caps.size(); ++i)
    if (Dot(p, caps[i]) >= caps[i].cosRadius) {
      *cached = static_cast<int32_t>(i);
      return true;
    }
  return false;
}

// The settings keep pointers to the points and areas, so both must outlive them.
GeodesicSettings MakeGeodesicSettings(const GeodesicRecords& points, const GeodesicGrid& grid, double rM, double R,
                                      bool expectedCounts, double areaSide, GeodesicCellAreas* areas) {
  GeodesicSettings st;
  st.points = &points;
  st.grid = grid;
  st.rM = rM;
  st.R = R;
  st.cosR = std::cos(rM / R);
  st.r2 = rM * rM;
  // This makes the kernel's integral over a flat disc of radius rM equal 1. A point of weight 1
  // with rM = 1000 peaks at 3 / (pi * rM^2), about 9.5e-7 per square metre, or 0.95 per area unit
  // when areaSide is 1000.
  st.K = 3.0 / (kPi * std::pow(rM, 6));
  // Expected counts are multiplied by each cell's own area in CellValue instead.
  if (!expectedCounts) st.K *= areaSide * areaSide;
  st.expectedCounts = expectedCounts;
  st.areas = areas;
  return st;
}

// x0 and y0 are the centre of the tile's first cell, and bandRow is the grid row at which the band
// buffer starts.
void ComputeTileDensities(const GeodesicSettings& st, int32_t col, int32_t row, int32_t bandRow, int32_t s,
                          float* band, double x0, double y0) {
  const GeodesicGrid& g = st.grid;
  const int32_t rowEnd = std::min(row + s, g.rows), colEnd = std::min(col + s, g.columns);
  const int32_t w = colEnd - col;
  const double cw = g.CellWidth(), ch = g.CellHeight();
  std::vector<double> mx, my;
  for (int32_t r = row; r < rowEnd; ++r)
    for (int32_t c = col; c < colEnd; ++c) {
      mx.push_back(x0 + (c - col) * cw);
      my.push_back(y0 - (r - row) * ch);
    }
  // Only the copies are converted; CellValue still needs the map coordinates.
  std::vector<double> gx = mx, gy = my;
  if (g.projected && !gx.empty()) quor::data::ProjectPoints(g.projected, g.geographic, gx.size(), gx.data(), gy.data());

  // Maps a tile index to the band: with w = 8, index 10 is the tile's second row, third column.
  auto at = [&](size_t i) -> float& {
    const int32_t r = row - bandRow + static_cast<int32_t>(i) / w, c = col + static_cast<int32_t>(i) % w;
    return band[static_cast<size_t>(r) * static_cast<size_t>(g.columns) + static_cast<size_t>(c)];
  };
  GeodesicRecords cells;
  for (size_t i = 0; i < gx.size(); ++i) {
    if (!std::isfinite(gx[i]) || !std::isfinite(gy[i])) {
      at(i) = st.noData;
      continue;
    }
    GeodesicPointRecord p = UnitRecord(gx[i], gy[i], g.radiansPerUnit);
    // Cells that do not convert are left out of the list, so each record has to remember its own
    // place in the tile.
    p.cellIndex = static_cast<int32_t>(i);
    cells.push_back(p);
  }
  if (cells.empty()) return;

  WKSPointZ c;
  const double capRadius = ComputeBoundingCap(cells, cells.size(), st.R, &c);
  GeodesicPointRecord centre;
  centre.x = c.X, centre.y = c.Y, centre.z = c.Z;
  GeodesicRecords candidates;
  // A point within rM of some cell is within capRadius + rM of the centre, so one pass over the
  // points serves the whole tile.
  SelectPointsInCap(*st.points, &candidates, centre, -1, std::cos((capRadius + st.rM) / st.R), st.R);

  const double R2 = st.R * st.R;
  const bool far = st.rM > 1000000.0;
  for (const GeodesicPointRecord& p : cells) {
    double sum = 0;
    bool any = false;
    for (const GeodesicPointRecord& q : candidates) {
      const double t = Dot(p, q);
      double d2;
      if (far) {
        if (t < st.cosR) continue;
        const double d = SelectionDistance(p, q, st.R);
        d2 = d * d;
      } else {
        if (t <= st.cosR) continue;
        // The squared arc as a series in the squared chord u: no root and
        // no trigonometry inside 1000 km. Under 100 km u is taken from the
        // vectors' difference, as 1 - t cancels there; the bare squared
        // chord would be short by u / 12 (2e-5 of d^2 at 100 km).
        const double u = 2.0 * (1.0 - t);
        // The quotient agrees with the squared angle u + u^2/12 + u^3/90 up to the third power.
        // For an angle of 0.1, u is 0.0099917 and the result is 0.01.
        const auto arc2 = [R2](double v) { return R2 * v / (1.0 - v * (1.0 + 0.05 * v) / 12.0); };
        d2 = arc2(u);
        if (d2 < 1e10) d2 = arc2(Chord2(p, q));
      }
      const double k = st.r2 - d2;
      // The cosine test admits a hair beyond rM; beyond it adds nothing.
      if (k <= 0) continue;
      sum += st.K * q.weight * k * k;
      any = true;
    }
    const size_t i = static_cast<size_t>(p.cellIndex);
    const int32_t cr = row + static_cast<int32_t>(i) / w, cc = col + static_cast<int32_t>(i) % w;
    at(i) = static_cast<float>(CellValue(st, sum, any, cc, cr, mx[i], my[i]));
  }
}

// The state carries the last cap and the last useful point from cell to cell and on into the next
// row.
void EvaluateDensityRow(const GeodesicSettings& st, const GeodesicRecords& caps, GeodesicRowState* state,
                        int32_t row, int32_t bandRow, float* band, double y) {
  const GeodesicGrid& g = st.grid;
  const double cw = g.CellWidth();
  const size_t n = static_cast<size_t>(g.columns);
  std::vector<double> mx(n), gy(n, y);
  for (size_t c = 0; c < n; ++c) mx[c] = g.xmin + cw / 2 + static_cast<double>(c) * cw;
  std::vector<double> gx = mx;
  if (g.projected && n > 0) quor::data::ProjectPoints(g.projected, g.geographic, n, gx.data(), gy.data());

  float* out = band + static_cast<size_t>(row - bandRow) * n;
  GeodesicRecords selected;
  // Alternate directions so that consecutive cells are neighbours.
  const bool forward = row % 2 == 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t c = forward ? k : n - 1 - k;
    if (!std::isfinite(gx[c]) || !std::isfinite(gy[c])) {
      out[c] = st.noData;
      continue;
    }
    const GeodesicPointRecord p = UnitRecord(gx[c], gy[c], g.radiansPerUnit);
    if (FindContainingCap(p, caps, &state->cap, state->known, state->neighbour, st.cosR)) {
      out[c] = 0.0f;
      state->known = false;
      continue;
    }
    // Selected points lie strictly inside rM with their distance stored, so the kernel sum below
    // needs no range test.
    SelectPointsInCap(*st.points, &selected, p, st.rM, st.cosR, st.R);
    if (selected.empty()) {
      out[c] = 0.0f;
      state->known = false;
      continue;
    }
    double sum = 0;
    for (const GeodesicPointRecord& q : selected) {
      const double k2 = st.r2 - q.distance * q.distance;
      sum += st.K * q.weight * k2 * k2;
    }
    out[c] = static_cast<float>(CellValue(st, sum, true, static_cast<int32_t>(c), row, mx[c], y));
    state->known = true;
    // Any point in reach will do: while it stays in reach of the following cells, they skip the
    // cap search.
    state->neighbour = selected.front();
  }
}

// The score is the work of testing every point against every cell of a tile, divided by the
// estimated work with a shared candidate list. With 1000 points, a radius of 10 cells and a
// million cells, s = 32 scores about 193 and s = 64 about 94. Below 1, as with no points, -1 is
// returned and sends EvaluateGeodesicBand to its row path.
int32_t ChooseGeodesicTileSize(size_t n, double rM, double cellMetres, int32_t rows, int32_t columns,
                               double* bestScore) {
  const double rho = rM / cellMetres, N = static_cast<double>(n);
  const double cells = static_cast<double>(rows) * static_cast<double>(columns);
  double best = -1;
  int32_t chosen = -1;
  for (int32_t s = 2; s <= 64; ++s) {
    // Half the tile's diagonal between cell centres plus the kernel radius, in cells: the reach of
    // the candidate cap.
    const double h = std::hypot(s - 1.0, s - 1.0) / 2 + rho;
    const double s2 = static_cast<double>(s) * s;
    const double score = N * s2 / (3.14 * N * h * h * s2 / cells + N + s2);
    if (score > best) best = score, chosen = s;
  }
  *bestScore = best;
  return best < 1 ? -1 : chosen;
}

void EvaluateGeodesicBand(const GeodesicSettings& st, int32_t s, const GeodesicRecords& caps,
                          GeodesicRowState* state, int32_t row0, int32_t count, float* band) {
  const GeodesicGrid& g = st.grid;
  const double cw = g.CellWidth(), ch = g.CellHeight();
  const int32_t end = std::min(row0 + count, g.rows);
  // Tiles are cut at the grid's edge, not at the band's, so a band that ends before the last row
  // must hold a multiple of s rows.
  if (s > 1) {
    for (int32_t row = row0; row < end; row += s)
      for (int32_t col = 0; col < g.columns; col += s)
        ComputeTileDensities(st, col, row, row0, s, band, g.xmin + cw / 2 + col * cw, g.ymax - ch / 2 - row * ch);
    return;
  }
  for (int32_t row = row0; row < end; ++row) EvaluateDensityRow(st, caps, state, row, row0, band, g.ymax - ch / 2 - row * ch);
}

}  // namespace GPZUFunc
