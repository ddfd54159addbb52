/*
 * Turns a region grown on the grid into a scored candidate that can be stored, compared and
 * ranked. EvaluateRegion scans the extent row by row, gathers cells, boundary, bounding box and
 * radius, and sets the score, taking core and edge measures from a temporary bit grid. The scan
 * yields cells in ascending index order, which Compress and Overlaps rely on. Boundary cells end
 * up shuffled, so the combination search can use the front of the list as a sample.
 */
#include "GPZUFunctions/regions/Candidates.h"

#include "GPZUFunctions/regions/RegionSettings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace regions {

RegionCandidate::RegionCandidate(int32_t seed_, int32_t pass, uint32_t count, int32_t sizeClass_)
    : cellCount(count), seed(seed_), orientationPass(pass), sizeClass(sizeClass_), cells(count, 0) {}

// A run is stored as its first index, followed, if it is longer than one cell, by minus the number
// of cells after the first: 5, 6, 7, 10 becomes 5, -2, 10. Cells must be ascending, because any
// step other than one opens a new run.
void RegionCandidate::Compress() {
  if (hasRuns) return;
  runs.clear();
  // Starts well below -1 so that cell 0 opens a run instead of passing for a continuation.
  int64_t prev = -100, k = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    const int64_t x = cells[i];
    const bool continues = x - 1 == prev;
    const bool last = i + 1 == cells.size();
    if (continues) {
      ++k;
      if (last) runs.push_back(-k);
    } else {
      if (k > 0) runs.push_back(-k), k = 0;
      runs.push_back(x);
    }
    prev = x;
  }
  hasRuns = true;
  // Swapping with an empty vector releases the memory; clear() would keep the capacity.
  std::vector<int64_t>().swap(cells);
  hasCells = false;
}

uint32_t RegionCandidate::Expand() {
  if (hasCells) return cellCount;
  cells.assign(cellCount, 0);
  int64_t last = 0;
  uint32_t n = 0;
  for (int64_t e : runs) {
    if (e >= 0) {
      // Entries beyond cellCount are counted but not stored, so runs that hold too many cells
      // cannot write past the vector.
      if (n < cellCount) cells[n] = e;
      ++n, last = e;
    } else {
      for (int64_t k = 0; k < -e; ++k) {
        ++last;
        if (n < cellCount) cells[n] = last;
        ++n;
      }
    }
  }
  hasCells = true;
  return n;
}

namespace {

// Walks a run-length list: the current index and how many follow it in its run.
struct RunCursor {
  const std::vector<int64_t>& runs;
  size_t next = 0;
  int64_t current = 0, pending = 0;
  // Steps one cell: within the current run while cells are pending, else to the next start, taking
  // the negative count after it if there is one.
  bool Advance() {
    if (pending > 0) {
      ++current, --pending;
      return true;
    }
    if (next >= runs.size()) return false;
    current = runs[next++];
    pending = (next < runs.size() && runs[next] < 0) ? -runs[next++] : 0;
    return true;
  }
  // Jumps to the end of the run; false when the list is used up there.
  int64_t RunEnd() const { return current + pending; }
};

}  // namespace

// Merges two ascending lists in a form both candidates hold, plain cells first. Without a common
// form, or with an empty list, the answer is false.
bool RegionCandidate::Overlaps(const RegionCandidate& a, const RegionCandidate& b) {
  if (a.hasCells && b.hasCells) {
    if (a.cells.empty()) return false;
    size_t i = 0, j = 0;
    while (i < a.cells.size() && j < b.cells.size()) {
      if (a.cells[i] == b.cells[j]) return true;
      if (a.cells[i] < b.cells[j]) ++i;
      else ++j;
    }
    return false;
  }
  if (!a.hasRuns || !b.hasRuns || a.runs.empty() || b.runs.empty()) return false;
  RunCursor x{a.runs}, y{b.runs};
  if (!x.Advance() || !y.Advance()) return false;
  for (;;) {
    if (x.current == y.current) return true;
    RunCursor& lo = x.current < y.current ? x : y;
    const RunCursor& hi = x.current < y.current ? y : x;
    // The run that starts lower overlaps the other if it reaches that start: 5, -2 ends at 7 and
    // so meets a run starting at 7.
    if (lo.RunEnd() >= hi.current) return true;
    // With nothing pending, Advance moves on to the next run instead of stepping through this one.
    lo.pending = 0;
    lo.current = lo.RunEnd();
    if (!lo.Advance()) return false;
  }
}

// The partner index is always below i, so the modulus is at least 1 and an element is never
// swapped with itself. Lists of zero or one element draw no random number.
template <class T>
void ShuffleByRand(std::vector<T>& v) {
  for (size_t i = v.size(); i-- > 1;) std::swap(v[i], v[static_cast<size_t>(Rand()) % i]);
}
// The template body is in this source file, so the element types other files use must be
// instantiated here.
template void ShuffleByRand<BoundaryCell>(std::vector<BoundaryCell>&);
template void ShuffleByRand<uint32_t>(std::vector<uint32_t>&);

namespace {

bool IsRegionCell(const RegionCell* c) { return c && c->state() == 1 && !c->noData(); }

// The region's cells on a bit grid of the extent with a clear margin.
struct BitGrid {
  int32_t w, h;
  std::vector<uint8_t> bits;
  // One empty cell on each side lets the neighbour tests read r - 1 to r + 1 without bounds
  // checks. For columns 10 to 12 the width is 5, and column 10 is stored at 1.
  BitGrid(Grid& grid, const RegionExtent& e)
      : w(e.maxColumn - e.minColumn + 3), h(e.maxRow - e.minRow + 3),
        bits((static_cast<size_t>(w) * h + 7) / 8, 0) {
    for (int32_t r = e.minRow; r <= e.maxRow; ++r)
      for (int32_t c = e.minColumn; c <= e.maxColumn; ++c) {
        const RegionCell* cell = grid.Cell(static_cast<int64_t>(r) * grid.columns + c);
        if (cell && !cell->noData() && cell->state() == 1) Set(r - e.minRow + 1, c - e.minColumn + 1, true);
      }
  }
  size_t Index(int32_t r, int32_t c) const { return static_cast<size_t>(r) * w + c; }
  bool Get(int32_t r, int32_t c) const {
    const size_t i = Index(r, c);
    return bits[i >> 3] & (1u << (i & 7));
  }
  void Set(int32_t r, int32_t c, bool on) {
    const size_t i = Index(r, c);
    if (on) bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    else bits[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
  }
};

}  // namespace

// Core cells are those whose eight neighbours all belong to the region; a solid 5 by 5 block keeps
// 9. Returns their count, or the sum of their values when sum is set.
double MeasureCore(Grid& grid, const RegionExtent& e, bool sum) {
  BitGrid g(grid, e);
  std::vector<std::pair<int32_t, int32_t>> rim;
  for (int32_t r = 1; r < g.h - 1; ++r)
    for (int32_t c = 1; c < g.w - 1; ++c) {
      if (!g.Get(r, c)) continue;
      bool inner = true;
      for (int dr = -1; dr <= 1 && inner; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          if (!g.Get(r + dr, c + dc)) {
            inner = false;
            break;
          }
      if (!inner) rim.emplace_back(r, c);
    }
  // The rim is cleared after the scan has ended. Clearing during the scan would make the next
  // cells look exposed and peel away more than one layer.
  for (auto [r, c] : rim) g.Set(r, c, false);
  double result = 0.0;
  for (int32_t r = 1; r < g.h - 1; ++r)
    for (int32_t c = 1; c < g.w - 1; ++c) {
      if (!g.Get(r, c)) continue;
      if (!sum) {
        result += 1.0;
      } else {
        const int64_t row = e.minRow - 1 + r, column = e.minColumn - 1 + c;
        // No null test is needed: a bit is set only where the grid returned a cell.
        result += grid.Cell(row * grid.columns + column)->value;
      }
    }
  return result;
}

// Divides the estimated perimeter by the circumference of a circle of equal area, both in cell
// units. A 3 by 3 block has four corners at 1.414 and four sides at 1, so 9.657 / 10.635 gives
// about 0.908.
double MeasureEdge(Grid& grid, const RegionExtent& e) {
  BitGrid g(grid, e);
  double area = 0.0, perimeter = 0.0;
  for (int32_t r = 1; r < g.h - 1; ++r)
    for (int32_t c = 1; c < g.w - 1; ++c) {
      if (!g.Get(r, c)) continue;
      area += 1.0;
      const int k = !g.Get(r, c - 1) + !g.Get(r, c + 1) + !g.Get(r - 1, c) + !g.Get(r + 1, c);
      // Indexed by the number of open sides. Two open sides count as one diagonal, whether they
      // are adjacent or opposite.
      static const double kAdd[5] = {0.0, 1.0, std::numbers::sqrt2, 2.0, std::sqrt(8.0)};
      perimeter += kAdd[k];
    }
  if (area <= 0.0) return 0.0;
  return perimeter / (2.0 * std::sqrt(area / std::numbers::pi) * std::numbers::pi);
}

void EvaluateRegion(RegionCandidate& cand, Grid& grid, const RegionExtent& e, int32_t method, double cellWidth,
                    double cellHeight) {
  double measure = 0.0;
  if (method == kGreatestCoreArea || method == kHighestCoreSum) measure = MeasureCore(grid, e, method == kHighestCoreSum);
  else if (method == kGreatestEdge) measure = MeasureEdge(grid, e);

  const bool listValues = method == kHighestMedian || method == kHighestValue || method == kLowestValue;
  std::vector<double> values;
  double sum = 0.0;
  size_t n = 0;
  cand.boundaryCells.clear();
  bool first = true;
  auto isRegion = [&](int64_t r, int64_t c) {
    if (r < 0 || c < 0 || r >= grid.rows || c >= grid.columns) return false;
    return IsRegionCell(grid.Cell(r * grid.columns + c));
  };
  for (int32_t r = e.minRow; r <= e.maxRow; ++r)
    for (int32_t c = e.minColumn; c <= e.maxColumn; ++c) {
      const int64_t index = static_cast<int64_t>(r) * grid.columns + c;
      const RegionCell* cell = grid.Cell(index);
      if (!IsRegionCell(cell)) continue;
      const double v = cell->value;
      sum += v;
      if (listValues) values.push_back(v);
      // The constructor sized the list from the expected count, so those slots are overwritten
      // first; the resize after the scan trims what is left.
      if (n < cand.cells.size()) cand.cells[n] = index;
      else cand.cells.push_back(index);
      ++n;
      // Positions off the grid count as outside, so region cells on the grid's edge are boundary
      // cells.
      const bool inner = isRegion(r - 1, c) && isRegion(r + 1, c) && isRegion(r, c - 1) && isRegion(r, c + 1);
      if (inner) continue;
      cand.boundaryCells.push_back({c, r});
      // Boundary cells are enough for the bounding box: the topmost region cell, for one, has no
      // region cell above it.
      if (first) {
        cand.minRow = cand.maxRow = r, cand.minColumn = cand.maxColumn = c, first = false;
      } else {
        cand.minRow = std::min(cand.minRow, r), cand.maxRow = std::max(cand.maxRow, r);
        cand.minColumn = std::min(cand.minColumn, c), cand.maxColumn = std::max(cand.maxColumn, c);
      }
    }
  cand.cells.resize(n);
  cand.hasCells = true;
  cand.centreColumn = (cand.minColumn + cand.maxColumn) * 0.5;
  cand.centreRow = (cand.minRow + cand.maxRow) * 0.5;
  cand.radius = 0.0;
  for (const BoundaryCell& b : cand.boundaryCells) {
    const double dx = (cand.centreColumn - b.column) * cellWidth, dy = (cand.centreRow - b.row) * cellHeight;
    cand.radius = std::max(cand.radius, std::sqrt(dx * dx + dy * dy));
  }
  // The pair tests first read just the front of this list, so it must not stay in scan order,
  // which would sample the top rows alone.
  ShuffleByRand(cand.boundaryCells);

  switch (method) {
    case kHighestAverage: cand.score = cand.cellCount ? sum / cand.cellCount : 0.0; break;
    case kHighestSum: cand.score = sum; break;
    case kHighestMedian:
    case kHighestValue:
    case kLowestValue: {
      // An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3.
      std::sort(values.begin(), values.end());
      if (values.empty()) cand.score = 0.0;
      else if (method == kHighestValue) cand.score = values.back();
      else if (method == kLowestValue) cand.score = values.front();
      else if (values.size() % 2) cand.score = values[values.size() / 2];
      else cand.score = (values[values.size() / 2 - 1] + values[values.size() / 2]) * 0.5;
      break;
    }
    default: cand.score = measure; break;
  }
}

bool CompareCandidates(const RegionCandidate& a, const RegionCandidate& b) {
  // Scores are compared exactly. A tolerance would make equality non-transitive and break the
  // ordering a sort requires.
  if (a.score != b.score) return a.score > b.score;
  if (a.sum != b.sum) return a.sum > b.sum;
  if (a.seed != b.seed) return a.seed < b.seed;
  return a.orientationPass < b.orientationPass;
}

}  // namespace regions
