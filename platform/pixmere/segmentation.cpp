/*
 * Segments a raster of one to three byte bands into regions of similar colour and numbers those
 * regions. SegmentBlock smooths a block by mean shift, links similar neighbours and absorbs small
 * regions; SegmentRasterByTiles applies it tile by tile with overlapping margins.
 * CreateIndexRasterFromSegmentRaster then turns equal-coloured connected cells into segment
 * numbers, and MergeTileSeams uses them to find segments cut by a tile edge, join them and
 * recolour them with their common mean. The same numbering, restricted to segments that cross
 * tiles, feeds the inter-index raster, whose metadata WriteInterIndexRaster stores and
 * OpenInterIndexRaster checks. Zero means "no segment" in colours and in indexes alike.
 */
#include "platform/pixmere/segmentation.h"
#include "platform/host/data/raster_output.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>
#include <queue>
#include <thread>

namespace pixmere {

namespace {

// The side of the windows in which segments are numbered.
constexpr int32_t kWindowSide = 1024;
// A segment that spans more than this many cells across or down is large:
// the seam repair joins the pieces of a cut segment only when one is.
constexpr int32_t kLargeSpan = 96;

// A positive request is capped at 64. Otherwise the hardware decides, between 1 and 16; the lower
// bound matters because hardware_concurrency may return 0 when it cannot tell.
int32_t Threads(int32_t asked) {
  if (asked > 0) return std::min(asked, 64);
  return static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

// Runs body(row0, row1) over rows split across workers.
template <class Body>
void ParallelRows(int32_t height, int32_t threads, Body body) {
  // Allows roughly one worker per 16 rows, so small blocks do not pay for threads: 40 rows give at
  // most 40 / 16 + 1 = 3 workers with rows 0-13, 13-26 and 26-40, end excluded. Fewer than 16 rows
  // run in the calling thread.
  const int32_t n = std::max(1, std::min(threads, height / 16 + 1));
  if (n == 1) return body(0, height);
  std::vector<std::thread> pool;
  for (int32_t t = 0; t < n; ++t) {
    // The product is taken in 64 bits because height * t can overflow 32. One worker's end and the
    // next one's start come from the same formula, so the slices meet without a gap or an overlap.
    const int32_t a = static_cast<int32_t>(static_cast<int64_t>(height) * t / n);
    const int32_t b = static_cast<int32_t>(static_cast<int64_t>(height) * (t + 1) / n);
    // Captured by copy, since a and b go out of scope at the end of this loop step while the
    // thread may still be starting.
    pool.emplace_back([=] { body(a, b); });
  }
  // The workers must end before the return, because body usually refers to variables in the
  // caller's frame.
  for (auto& th : pool) th.join();
}

// Union-find over 0 .. n - 1. A root is its own parent and a parent never exceeds its child, so
// the root of a set is its smallest member. SegmentBlock relies on this when it labels regions in
// one forward scan.
struct DisjointSet {
  std::vector<int32_t> parent;
  explicit DisjointSet(size_t n) : parent(n) {
    for (size_t i = 0; i < n; ++i) parent[i] = static_cast<int32_t>(i);
  }
  // Halves the path on the way up: each visited element is hung on its grandparent, which keeps
  // later searches short without recursion.
  int32_t Find(int32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  // The smaller root stays the root.
  int32_t Join(int32_t a, int32_t b) {
    a = Find(a);
    b = Find(b);
    if (a == b) return a;
    if (b < a) std::swap(a, b);
    parent[b] = a;
    return a;
  }
};

// Lets an error exit be one return statement; why may be null, and then only the code reaches the
// caller.
HRESULT Fail(std::wstring* why, const std::wstring& text, HRESULT hr = E_FAIL) {
  if (why) *why = text;
  return hr;
}

// The bands of a window as planes of bytes and the cells valid in every band.
bool ReadBytes(GDALDataset* ds, int32_t x, int32_t y, int32_t w, int32_t h, int32_t bands, uint8_t* planes,
               uint8_t* valid) {
  const size_t cells = static_cast<size_t>(w) * h;
  // Starts with every cell valid; each band can then only clear cells, so a cell survives only if
  // no band masks it. With a null valid the masks are not read at all.
  if (valid) std::fill(valid, valid + cells, uint8_t{255});
  std::vector<uint8_t> mask(valid ? cells : 0);
  for (int32_t b = 0; b < bands; ++b) {
    GDALRasterBand* band = ds->GetRasterBand(b + 1);
    // GDAL converts to bytes here and clamps values outside 0 .. 255. Planes follow each other at
    // a distance of w * h cells, the layout used for colours throughout.
    if (band->RasterIO(GF_Read, x, y, w, h, planes + cells * b, w, h, GDT_Byte, 0, 0) != CE_None) return false;
    if (!valid) continue;
    // A band without NoData or mask needs no second read.
    if (band->GetMaskFlags() & GMF_ALL_VALID) continue;
    if (band->GetMaskBand()->RasterIO(GF_Read, x, y, w, h, mask.data(), w, h, GDT_Byte, 0, 0) != CE_None)
      return false;
    for (size_t i = 0; i < cells; ++i)
      if (!mask[i]) valid[i] = 0;
  }
  return true;
}

// The ids of masked cells are delivered as stored, so callers have to test valid before they use
// an id. Unlike in ReadBytes, valid must not be null.
bool ReadIds(GDALDataset* ds, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* ids, uint8_t* valid) {
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (band->RasterIO(GF_Read, x, y, w, h, ids, w, h, GDT_Int32, 0, 0) != CE_None) return false;
  const size_t cells = static_cast<size_t>(w) * h;
  if (band->GetMaskFlags() & GMF_ALL_VALID) {
    std::fill(valid, valid + cells, uint8_t{255});
    return true;
  }
  return band->GetMaskBand()->RasterIO(GF_Read, x, y, w, h, valid, w, h, GDT_Byte, 0, 0) == CE_None;
}

}  // namespace

bool ReadByteWindow(GDALDataset* ds, int32_t x, int32_t y, int32_t w, int32_t h, int32_t bands, uint8_t* planes,
                    uint8_t* valid) {
  return ReadBytes(ds, x, y, w, h, bands, planes, valid);
}

bool ReadIdWindow(GDALDataset* ds, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* ids, uint8_t* valid) {
  return ReadIds(ds, x, y, w, h, ids, valid);
}

// More detail means a smaller window: detail 1 gives radius 20, detail 20 gives radius 1. Values
// outside 1 .. 20 are clamped, so the radius is never 0.
int32_t SpatialRadius(const SegmentationParams& p) { return 21 - std::clamp(p.spatialDetail, 1, 20); }

// Detail 1 gives 40, 15.5 gives 11 and 20 gives 2. A NaN would pass through the clamp, so a detail
// that is not finite is replaced by 15.5 first.
double ColorRadius(const SegmentationParams& p) {
  const double d = std::isfinite(p.spectralDetail) ? std::clamp(p.spectralDetail, 1.0, 20.0) : 15.5;
  return 2.0 * (21.0 - d);
}

// For each valid cell a centre of position and colour starts at the cell and moves, up to five
// times, to the mean of the valid cells that lie in the square window around it and within the
// colour radius. The colour where it stops is the output. At most 3 bands fit the fixed arrays,
// and in and out must be different buffers because neighbours are read from in throughout.
void MeanShiftFilter(const uint8_t* in, const uint8_t* valid, int32_t width, int32_t height, int32_t bands,
                     int32_t spatialRadius, double colorRadius, int32_t threads, uint8_t* out) {
  const size_t cells = static_cast<size_t>(width) * height;
  const double radius2 = colorRadius * colorRadius;
  const int32_t sp = std::max(0, spatialRadius);
  // Workers only read the shared input and write the output cells of their own rows, so no locking
  // is needed and the result does not depend on the number of threads.
  ParallelRows(height, Threads(threads), [&](int32_t row0, int32_t row1) {
    double sum[3];
    int32_t c0[3], c1[3];
    for (int32_t y = row0; y < row1; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const size_t at = static_cast<size_t>(y) * width + x;
        // Invalid cells keep their input value and, through the same test in the window loop, do
        // not influence their neighbours.
        if (valid && !valid[at]) {
          for (int32_t b = 0; b < bands; ++b) out[cells * b + at] = in[cells * b + at];
          continue;
        }
        int32_t x0 = x, y0 = y;
        for (int32_t b = 0; b < bands; ++b) c0[b] = in[cells * b + at];
        for (int32_t iter = 0; iter < 5; ++iter) {
          double sx = 0, sy = 0;
          int64_t count = 0;
          std::fill(sum, sum + 3, 0.0);
          const int32_t ya = std::max(0, y0 - sp), yb = std::min(height - 1, y0 + sp);
          const int32_t xa = std::max(0, x0 - sp), xb = std::min(width - 1, x0 + sp);
          for (int32_t yy = ya; yy <= yb; ++yy)
            for (int32_t xx = xa; xx <= xb; ++xx) {
              const size_t j = static_cast<size_t>(yy) * width + xx;
              if (valid && !valid[j]) continue;
              double d2 = 0;
              for (int32_t b = 0; b < bands; ++b) {
                const double d = static_cast<double>(in[cells * b + j]) - c0[b];
                d2 += d * d;
              }
              // Compares squared Euclidean distances over all bands, which avoids a root. With
              // radius 11 the limit is 121: differences of 6, 6 and 7 sum to 121 and count, while
              // 7, 7 and 7 give 147 and do not.
              if (d2 > radius2) continue;
              sx += xx;
              sy += yy;
              for (int32_t b = 0; b < bands; ++b) sum[b] += in[cells * b + j];
              ++count;
            }
          // After a move the rounded centre may have no cell within the colour radius any more.
          // The last centre then stands, and the division below is not reached with zero.
          if (count == 0) break;
          const double inv = 1.0 / static_cast<double>(count);
          const int32_t x1 = static_cast<int32_t>(std::lround(sx * inv));
          const int32_t y1 = static_cast<int32_t>(std::lround(sy * inv));
          int32_t moved = std::abs(x1 - x0) + std::abs(y1 - y0);
          for (int32_t b = 0; b < bands; ++b) {
            c1[b] = static_cast<int32_t>(std::lround(sum[b] * inv));
            moved += std::abs(c1[b] - c0[b]);
          }
          // Stops when the position stays put, whatever the colour did, or when position and
          // colour together shift by at most 1. The new centre is stored before the break, so the
          // last step still counts.
          const bool still = (x1 == x0 && y1 == y0) || moved <= 1;
          x0 = x1;
          y0 = y1;
          std::copy(c1, c1 + bands, c0);
          if (still) break;
        }
        // The centre is a cell's colour or a rounded mean of bytes, so it fits a byte.
        for (int32_t b = 0; b < bands; ++b) out[cells * b + at] = static_cast<uint8_t>(c0[b]);
      }
  });
}

// Works in four steps: filter, link similar neighbours into regions, merge regions below the
// minimum size, paint each region with its mean. The means come from the input colours, the
// filtered ones only decide which cells belong together. Invalid cells get 0 in out and in
// regionsOut, valid ones at least 1 in both. A null valid means that all cells are valid.
HRESULT SegmentBlock(const uint8_t* in, const uint8_t* valid, int32_t width, int32_t height, int32_t bands,
                     const SegmentationParams& params, uint8_t* out, std::vector<int32_t>* regionsOut) {
  if (!in || !out || width < 1 || height < 1 || bands < 1 || bands > 3) return E_INVALIDARG;
  const size_t cells = static_cast<size_t>(width) * height;
  std::vector<uint8_t> filtered;
  std::vector<int32_t> label;
  try {
    filtered.resize(cells * bands);
    label.assign(cells, -1);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const double hr = ColorRadius(params);
  MeanShiftFilter(in, valid, width, height, bands, SpatialRadius(params), hr, params.threads, filtered.data());

  // Regions: neighbours whose filtered colours differ by at most hr / 2 in
  // every band.
  const double join = hr / 2.0;
  auto isValid = [&](size_t i) { return !valid || valid[i]; };
  // Compares two neighbours with each other and not with their region, so a slow gradient can
  // chain into one region. With a colour radius of 11 the limit is 5.5, and differences up to 5
  // join.
  auto close = [&](size_t a, size_t b) {
    for (int32_t k = 0; k < bands; ++k)
      if (std::abs(static_cast<int>(filtered[cells * k + a]) - static_cast<int>(filtered[cells * k + b])) > join)
        return false;
    return true;
  };
  DisjointSet cellsSet(cells);
  // Looking right and down is enough, as every pair of edge neighbours is met once from its left
  // or upper cell.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      if (!isValid(i)) continue;
      if (x + 1 < width && isValid(i + 1) && close(i, i + 1))
        cellsSet.Join(static_cast<int32_t>(i), static_cast<int32_t>(i + 1));
      if (y + 1 < height && isValid(i + width) && close(i, i + width))
        cellsSet.Join(static_cast<int32_t>(i), static_cast<int32_t>(i + width));
    }
  int32_t regions = 0;
  // The root of a set is its first cell in scan order, so its label exists before another cell of
  // the region asks for it. Regions are therefore numbered from 0 by first cell; invalid cells
  // keep -1.
  for (size_t i = 0; i < cells; ++i) {
    if (!isValid(i)) continue;
    const int32_t root = cellsSet.Find(static_cast<int32_t>(i));
    if (label[root] < 0) label[root] = regions++;
    label[i] = label[root];
  }

  // Per region: cells, input colour sums, neighbours.
  std::vector<int64_t> count(regions, 0);
  std::vector<double> sums(static_cast<size_t>(regions) * bands, 0.0);
  std::vector<std::vector<int32_t>> next(regions);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      const int32_t r = label[i];
      if (r < 0) continue;
      ++count[r];
      for (int32_t k = 0; k < bands; ++k) sums[static_cast<size_t>(r) * bands + k] += in[cells * k + i];
      // Records the border on both sides, since the scan sees each pair once. Long borders leave
      // many duplicates, which the sort and unique below remove.
      auto link = [&](size_t j) {
        const int32_t s = label[j];
        if (s >= 0 && s != r) {
          next[r].push_back(s);
          next[s].push_back(r);
        }
      };
      if (x + 1 < width) link(i + 1);
      if (y + 1 < height) link(i + width);
    }
  for (auto& n : next) {
    std::sort(n.begin(), n.end());
    n.erase(std::unique(n.begin(), n.end()), n.end());
  }

  // Small regions, smallest first, into the neighbour of the closest mean.
  DisjointSet merged(static_cast<size_t>(regions));
  // With a minimum of 1 or less nothing is queued, because a region has at least one cell.
  const int64_t minSize = std::max(1, params.minSegmentSize);
  using Entry = std::pair<int64_t, int32_t>;
  // A min-heap on size, then region number, so equal sizes are taken in a fixed order and the
  // result is repeatable.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  for (int32_t r = 0; r < regions; ++r)
    if (count[r] < minSize) queue.push({count[r], r});
  while (!queue.empty()) {
    const auto [size, r] = queue.top();
    queue.pop();
    // Entries are not removed from the queue when a region changes, they are skipped here. If
    // region 4 with 5 cells joins region 2 with 8, region 2 is queued again with 13; its old entry
    // of 8 no longer matches count and is dropped.
    if (merged.Find(r) != r || count[r] != size || size >= minSize) continue;
    int32_t best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    std::vector<int32_t> live;
    for (int32_t s : next[r]) {
      // Neighbour lists may still name regions absorbed earlier; Find maps them to the region that
      // now holds their cells and sums.
      s = merged.Find(s);
      if (s == r) continue;
      live.push_back(s);
      double d2 = 0;
      for (int32_t k = 0; k < bands; ++k) {
        const double d = sums[static_cast<size_t>(r) * bands + k] / count[r] -
                         sums[static_cast<size_t>(s) * bands + k] / count[s];
        d2 += d * d;
      }
      // Equal distances go to the smaller region number, so the choice does not hang on the order
      // of the list.
      if (d2 < bestDistance || (d2 == bestDistance && s < best)) bestDistance = d2, best = s;
    }
    if (best < 0) continue;  // no neighbour: it stays as it is
    // Join keeps the smaller number as root, which may be either of the two. Counts, sums and
    // neighbours have to be moved to that root, since later steps read them there only.
    const int32_t root = merged.Join(r, best);
    const int32_t other = root == r ? best : r;
    count[root] += count[other];
    for (int32_t k = 0; k < bands; ++k)
      sums[static_cast<size_t>(root) * bands + k] += sums[static_cast<size_t>(other) * bands + k];
    // The merged region borders whatever either part bordered. The names are mapped again because
    // r and best now share a root, and the root is taken out so that the region does not become
    // its own neighbour.
    live.insert(live.end(), next[best].begin(), next[best].end());
    for (auto& s : live) s = merged.Find(s);
    std::sort(live.begin(), live.end());
    live.erase(std::unique(live.begin(), live.end()), live.end());
    live.erase(std::remove(live.begin(), live.end(), root), live.end());
    next[root] = std::move(live);
    // Swapping with an empty vector releases the memory, which clear would keep.
    if (other != root) std::vector<int32_t>().swap(next[other]);
    // A region that is still too small goes back in with its new size and continues to merge until
    // it reaches the minimum or has no neighbour left.
    if (count[root] < minSize) queue.push({count[root], root});
  }

  // Mean colours; numbers in the order of each segment's first cell.
  std::vector<int32_t> number(static_cast<size_t>(regions), 0);
  int32_t numbered = 0;
  if (regionsOut) regionsOut->assign(cells, 0);
  for (size_t i = 0; i < cells; ++i) {
    if (label[i] < 0) {
      for (int32_t k = 0; k < bands; ++k) out[cells * k + i] = 0;
      continue;
    }
    const int32_t r = merged.Find(label[i]);
    for (int32_t k = 0; k < bands; ++k) {
      const double mean = sums[static_cast<size_t>(r) * bands + k] / static_cast<double>(count[r]);
      // Rounds halves up, 127.5 to 128, and lifts a mean below 1 to 1. A black but valid segment
      // thus stays apart from the 0 of invalid cells.
      out[cells * k + i] = static_cast<uint8_t>(std::clamp(std::floor(mean + 0.5), 1.0, 255.0));
    }
    if (regionsOut) {
      if (number[r] == 0) number[r] = ++numbered;
      (*regionsOut)[i] = number[r];
    }
  }
  return S_OK;
}

// Labels the 4-connected areas of exactly equal colour by flood fill, numbered from 1 in the order
// of their first cells; invalid cells get 0. The return value is one more than the last label, so
// three regions return 4. The same input gives the same labels, which
// CreateIndexRasterFromSegmentRaster depends on when it labels its windows a second time.
int32_t LabelEqualRegions(const uint8_t* planes, const uint8_t* valid, int32_t width, int32_t height,
                          int32_t bands, std::vector<int32_t>* labels) {
  const size_t cells = static_cast<size_t>(width) * height;
  labels->assign(cells, -1);
  auto same = [&](size_t a, size_t b) {
    for (int32_t k = 0; k < bands; ++k)
      if (planes[cells * k + a] != planes[cells * k + b]) return false;
    return true;
  };
  int32_t next = 1;
  // An explicit stack, since recursion over a region of many cells could exhaust the call stack.
  std::vector<size_t> stack;
  for (size_t i = 0; i < cells; ++i) {
    if ((*labels)[i] >= 0) continue;
    if (valid && !valid[i]) {
      (*labels)[i] = 0;
      continue;
    }
    const int32_t id = next++;
    (*labels)[i] = id;
    stack.assign(1, i);
    while (!stack.empty()) {
      const size_t c = stack.back();
      stack.pop_back();
      const int32_t x = static_cast<int32_t>(c % width), y = static_cast<int32_t>(c / width);
      auto visit = [&](size_t j) {
        // While filling, -1 marks an unvisited cell. A cell is labelled when it is pushed and not
        // when it is popped, so it enters the stack once.
        if ((*labels)[j] >= 0 || (valid && !valid[j]) || !same(c, j)) return;
        (*labels)[j] = id;
        stack.push_back(j);
      };
      if (x > 0) visit(c - 1);
      if (x + 1 < width) visit(c + 1);
      if (y > 0) visit(c - width);
      if (y + 1 < height) visit(c + width);
    }
  }
  return next;
}

// An empty band list selects all bands of the input. Without a stretch the cells are read as
// bytes; with one, each band's range lo .. hi is mapped to 0 .. 255. On an abort or a failure,
// tiles already written stay in out.
HRESULT SegmentRasterByTiles(GDALDataset* in, const SegmentInput& input, GDALDataset* out, int32_t tile,
                             const SegmentationParams& params, const StopQuery& stop, std::wstring* why) {
  if (!in || !out) return E_POINTER;
  if (tile < 1) return Fail(why, L"The tile size must be 1 or more.", E_INVALIDARG);
  const int32_t width = in->GetRasterXSize(), height = in->GetRasterYSize();
  std::vector<int32_t> list = input.bands;
  if (list.empty())
    for (int32_t b = 1; b <= in->GetRasterCount(); ++b) list.push_back(b);
  const int32_t bands = static_cast<int32_t>(list.size());
  if (bands < 1 || bands > 3) return Fail(why, L"Segmentation takes 1 to 3 bands.");
  for (int32_t b : list)
    if (b < 1 || b > in->GetRasterCount()) return Fail(why, L"A band to segment is not in the raster.");
  if (!input.stretch.empty() && input.stretch.size() != list.size()) return E_INVALIDARG;
  if (out->GetRasterXSize() != width || out->GetRasterYSize() != height || out->GetRasterCount() != bands)
    return Fail(why, L"The segmented raster does not match the input's size and bands.");
  // Each tile is segmented with a margin of its neighbours' cells around it
  // and keeps only its own cells. A segment cut by a seam is then seen whole
  // from both sides when it reaches less than the margin past the seam, and
  // its pieces come out in one colour; the seam repair, which joins only
  // pieces of which one is large, is left with the larger segments.
  const int32_t margin = std::min(tile, kLargeSpan + 1);
  // Room for a tile with a margin on both sides: tile 256 has margin 97 and side 450. Allocating
  // once for the largest window spares an allocation per tile.
  const size_t side = static_cast<size_t>(tile) + 2 * static_cast<size_t>(margin);
  std::vector<uint8_t> planes, valid, result, mask;
  std::vector<double> values;
  try {
    planes.resize(side * side * bands);
    valid.resize(side * side);
    result.resize(side * side * bands);
    mask.resize(side * side);
    if (!input.stretch.empty()) values.resize(side * side);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::vector<uint8_t> own;
  for (int32_t ty = 0; ty < height; ty += tile)
    for (int32_t tx = 0; tx < width; tx += tile) {
      if (stop && stop()) return E_ABORT;
      const int32_t tw = std::min(tile, width - tx), th = std::min(tile, height - ty);
      // The window is the tile plus its margin, cut at the raster's edge. For tile 256 in a raster
      // 1000 wide, tx = 256 gives x0 = 159 and w = 609 - 159 = 450, while tx = 0 gives x0 = 0 and
      // w = 353.
      const int32_t x0 = std::max(0, tx - margin), y0 = std::max(0, ty - margin);
      const int32_t w = std::min(width, tx + tw + margin) - x0, h = std::min(height, ty + th + margin) - y0;
      // Planes are packed by the size of this window and not by the buffer's full side, as
      // SegmentBlock expects.
      const size_t cells = static_cast<size_t>(w) * h;
      std::fill(valid.begin(), valid.begin() + cells, uint8_t{255});
      for (int32_t k = 0; k < bands; ++k) {
        GDALRasterBand* band = in->GetRasterBand(list[k]);
        uint8_t* plane = planes.data() + cells * k;
        bool ok;
        if (input.stretch.empty()) {
          ok = band->RasterIO(GF_Read, x0, y0, w, h, plane, w, h, GDT_Byte, 0, 0) == CE_None;
        } else {
          ok = band->RasterIO(GF_Read, x0, y0, w, h, values.data(), w, h, GDT_Float64, 0, 0) == CE_None;
          const auto [lo, hi] = input.stretch[k];
          for (size_t i = 0; ok && i < cells; ++i) {
            // With lo 100 and hi 300 a value of 150 becomes 63.75 and is stored as 64. An empty
            // range gives 0, and so does a value that is not finite, as converting a NaN to a byte
            // is undefined.
            const double v = hi > lo ? (values[i] - lo) / (hi - lo) * 255.0 : 0.0;
            plane[i] = static_cast<uint8_t>(std::isfinite(v) ? std::clamp(std::floor(v + 0.5), 0.0, 255.0) : 0.0);
          }
        }
        // Masks of all chosen bands add up in valid: a cell missing in one band is left out of the
        // segmentation altogether.
        if (ok && !(band->GetMaskFlags() & GMF_ALL_VALID)) {
          ok = band->GetMaskBand()->RasterIO(GF_Read, x0, y0, w, h, mask.data(), w, h, GDT_Byte, 0, 0) == CE_None;
          for (size_t i = 0; ok && i < cells; ++i)
            if (!mask[i]) valid[i] = 0;
        }
        if (!ok) return Fail(why, L"Cannot read the raster to segment.");
      }
      HRESULT hr = SegmentBlock(planes.data(), valid.data(), w, h, bands, params, result.data());
      if (FAILED(hr)) return hr;
      own.resize(static_cast<size_t>(tw) * th);
      for (int32_t b = 0; b < bands; ++b) {
        const uint8_t* plane = result.data() + cells * b;
        // Skips the margin: the tile's first cell lies ty - y0 rows down and tx - x0 columns in,
        // 97 each for an inner tile of 256. Writing margin cells too would overwrite the
        // neighbouring tiles' results.
        for (int32_t r = 0; r < th; ++r)
          std::copy_n(plane + static_cast<size_t>(ty - y0 + r) * w + (tx - x0), tw,
                      own.data() + static_cast<size_t>(r) * tw);
        if (out->GetRasterBand(b + 1)->RasterIO(GF_Write, tx, ty, tw, th, own.data(), tw, th, GDT_Byte, 0, 0) !=
            CE_None)
          return Fail(why, L"Cannot write the segmented raster.");
      }
    }
  return S_OK;
}

// Makes two passes over the same windows. The first labels each window, gives every region a
// raster-wide number and joins regions across window borders; the second labels again and writes
// the final numbers. With interTileOnly, segments inside a single tile get 0. count receives the
// number of segments plus one, which is the size of a table indexed by segment number, and
// rangeValue the cells of the largest numbered segment.
HRESULT CreateIndexRasterFromSegmentRaster(GDALDataset* segmented, GDALDataset* index, int32_t tileWidth,
                                           int32_t tileHeight, bool interTileOnly, int32_t* count,
                                           double* rangeValue, std::wstring* why) {
  if (count) *count = 0;
  if (rangeValue) *rangeValue = 0;
  if (!segmented || !index) return E_POINTER;
  if (tileWidth < 1 || tileHeight < 1) return Fail(why, L"The tile size must be 1 or more.", E_INVALIDARG);
  const int32_t width = segmented->GetRasterXSize(), height = segmented->GetRasterYSize();
  const int32_t bands = segmented->GetRasterCount();
  if (bands < 1 || bands > 3) return Fail(why, L"A segmented raster has 1 to 3 bands.");
  if (index->GetRasterXSize() != width || index->GetRasterYSize() != height)
    return Fail(why, L"The index raster does not match the segmented raster.");
  // Windows of at most one tile and at most kWindowSide cells a side: each
  // window's regions are labelled on their own and joined to the regions of
  // the windows left of and above it where equal colours meet. Only the
  // regions are held for the whole raster, never its cells.
  auto starts = [](int32_t extent, int32_t tile) {
    // Starts are placed at every tile edge and every 1024 cells within a tile, closed by the
    // extent itself: extent 3000 with tile 1500 gives 0, 1024, 1500, 2524, 3000. A window
    // therefore never straddles two tiles, and its origin is enough to tell its tile.
    std::vector<int32_t> s;
    for (int64_t t = 0; t < extent; t += tile)
      for (int64_t w = t; w < std::min<int64_t>(t + tile, extent); w += kWindowSide) s.push_back(static_cast<int32_t>(w));
    s.push_back(extent);
    return s;
  };
  const std::vector<int32_t> xs = starts(width, tileWidth), ys = starts(height, tileHeight);
  const size_t side = static_cast<size_t>(kWindowSide);
  const size_t windowCells = std::min<size_t>(side * side, static_cast<size_t>(width) * height);
  const int64_t across = (width + static_cast<int64_t>(tileWidth) - 1) / tileWidth;
  std::vector<uint8_t> planes, valid, aboveColour, leftColour;
  std::vector<int32_t> labels, above, left;
  std::vector<uint8_t> aboveValid, leftValid;
  // Per region: its root, its first cell, its cells, its tile (-2: more
  // than one).
  std::vector<int32_t> parent;
  std::vector<int64_t> first, cells, tileOf;
  std::vector<int32_t> bases;
  auto tooMany = [why] {
    return Fail(why, L"The segmented raster has too many segments to number them.", E_OUTOFMEMORY);
  };
  try {
    planes.resize(windowCells * bands);
    valid.resize(windowCells);
    above.assign(static_cast<size_t>(width), 0);
    aboveValid.assign(static_cast<size_t>(width), 0);
    aboveColour.assign(static_cast<size_t>(width) * bands, 0);
    left.assign(side, 0);
    leftValid.assign(side, 0);
    leftColour.assign(side * bands, 0);
    // Entry 0 is a placeholder for "no segment", so region numbers start at 1 and index these
    // vectors directly.
    parent.push_back(0), first.push_back(0), cells.push_back(0), tileOf.push_back(0);
  } catch (const std::bad_alloc&) {
    return tooMany();
  }
  auto find = [&parent](int32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  // Keeps the totals at the surviving root: the earliest first cell, the sum of the cells, and -2
  // once two tiles differ. Tile numbers are not negative, so -2 cannot match one and persists
  // through later joins.
  auto join = [&](int32_t a, int32_t b) {
    a = find(a), b = find(b);
    if (a == b) return;
    if (b < a) std::swap(a, b);
    parent[b] = a;
    first[a] = std::min(first[a], first[b]);
    cells[a] += cells[b];
    if (tileOf[a] != tileOf[b]) tileOf[a] = -2;
  };
  auto window = [&](size_t wx, size_t wy, int32_t* x0, int32_t* y0, int32_t* w, int32_t* h) {
    *x0 = xs[wx], *y0 = ys[wy], *w = xs[wx + 1] - xs[wx], *h = ys[wy + 1] - ys[wy];
    return ReadBytes(segmented, *x0, *y0, *w, *h, bands, planes.data(), valid.data());
  };
  for (size_t wy = 0; wy + 1 < ys.size(); ++wy)
    for (size_t wx = 0; wx + 1 < xs.size(); ++wx) {
      int32_t x0, y0, w, h;
      if (!window(wx, wy, &x0, &y0, &w, &h)) return Fail(why, L"Cannot read the segmented raster.");
      const size_t n = static_cast<size_t>(w) * h;
      int32_t local = 0;
      try {
        local = LabelEqualRegions(planes.data(), valid.data(), w, h, bands, &labels);
      } catch (const std::bad_alloc&) {
        return tooMany();
      }
      // Local label l becomes region base + l. If the first window has 4 regions, parent holds 5
      // entries, the next base is 4 and that window's label 1 becomes region 5.
      const int64_t base = static_cast<int64_t>(parent.size()) - 1;
      // Region numbers are held as 32-bit integers, so the sum is checked before any are added.
      if (base + local > INT32_MAX) return tooMany();
      bases.push_back(static_cast<int32_t>(base));
      try {
        for (int32_t r = 1; r < local; ++r) {
          parent.push_back(static_cast<int32_t>(base + r));
          // The largest value, so that the region's first cell replaces it in the minimum below.
          first.push_back(std::numeric_limits<int64_t>::max());
          cells.push_back(0);
          tileOf.push_back((y0 / tileHeight) * across + x0 / tileWidth);
        }
      } catch (const std::bad_alloc&) {
        return tooMany();
      }
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int32_t l = labels[static_cast<size_t>(y) * w + x];
          if (l <= 0) continue;
          const size_t g = static_cast<size_t>(base + l);
          ++cells[g];
          first[g] = std::min(first[g], static_cast<int64_t>(y0 + y) * width + (x0 + x));
        }
      // The stored borders have another plane length than the window: the raster's width for the
      // row above and kWindowSide for the column at the left, hence the stride.
      auto same = [&](size_t i, const std::vector<uint8_t>& colour, size_t j, size_t stride) {
        for (int32_t k = 0; k < bands; ++k)
          if (planes[n * k + i] != colour[stride * k + j]) return false;
        return true;
      };
      // Joins across the window's top and left edges.
      if (y0 > 0)
        for (int32_t x = 0; x < w; ++x) {
          // The first row of the window is addressed by its own column, the stored row by the
          // raster's column.
          const size_t i = static_cast<size_t>(x), j = static_cast<size_t>(x0 + x);
          if (labels[i] > 0 && aboveValid[j] && same(i, aboveColour, j, static_cast<size_t>(width)))
            join(static_cast<int32_t>(base + labels[i]), above[j]);
        }
      if (x0 > 0)
        for (int32_t y = 0; y < h; ++y) {
          const size_t i = static_cast<size_t>(y) * w, j = static_cast<size_t>(y);
          if (labels[i] > 0 && leftValid[j] && same(i, leftColour, j, side))
            join(static_cast<int32_t>(base + labels[i]), left[j]);
        }
      // The window's bottom row and right column for the windows to come.
      for (int32_t x = 0; x < w; ++x) {
        // above spans the raster's width because a window's bottom row is needed one row of
        // windows later; left holds one column, needed by the very next window. Both are
        // overwritten only after the joins above have read them. At the start of a row left is out
        // of date, but x0 is 0 there and it is not read.
        const size_t i = static_cast<size_t>(h - 1) * w + x, j = static_cast<size_t>(x0 + x);
        above[j] = labels[i] > 0 ? static_cast<int32_t>(base + labels[i]) : 0;
        aboveValid[j] = labels[i] > 0;
        for (int32_t k = 0; k < bands; ++k) aboveColour[static_cast<size_t>(width) * k + j] = planes[n * k + i];
      }
      for (int32_t y = 0; y < h; ++y) {
        const size_t i = static_cast<size_t>(y) * w + (w - 1), j = static_cast<size_t>(y);
        left[j] = labels[i] > 0 ? static_cast<int32_t>(base + labels[i]) : 0;
        leftValid[j] = labels[i] > 0;
        for (int32_t k = 0; k < bands; ++k) leftColour[side * k + j] = planes[n * k + i];
      }
    }

  // Segments numbered in the order of their first cells.
  std::vector<std::pair<int64_t, int32_t>> roots;
  std::vector<int32_t> number;
  try {
    // Only roots stand for segments. A segment with -2 has cells in more than one tile.
    for (size_t r = 1; r < parent.size(); ++r)
      if (find(static_cast<int32_t>(r)) == static_cast<int32_t>(r) && (!interTileOnly || tileOf[r] == -2))
        roots.push_back({first[r], static_cast<int32_t>(r)});
    // Sorting by first cell makes the numbers follow the raster's scan order instead of the order
    // in which windows were visited.
    std::sort(roots.begin(), roots.end());
    number.assign(parent.size(), 0);
  } catch (const std::bad_alloc&) {
    return tooMany();
  }
  double largest = 0;
  for (size_t k = 0; k < roots.size(); ++k) {
    // Numbers start at 1. Roots left out by interTileOnly keep 0 and so read as no segment in the
    // index.
    number[roots[k].second] = static_cast<int32_t>(k + 1);
    largest = std::max(largest, static_cast<double>(cells[roots[k].second]));
  }
  // Both are done with after the numbering; their memory is given back before the second pass.
  std::vector<int64_t>().swap(first);
  std::vector<int64_t>().swap(tileOf);
  // Counts the windows in the order of the first pass, so bases[at] belongs to the window being
  // read. Both loops must stay alike.
  size_t at = 0;
  for (size_t wy = 0; wy + 1 < ys.size(); ++wy)
    for (size_t wx = 0; wx + 1 < xs.size(); ++wx) {
      int32_t x0, y0, w, h;
      if (!window(wx, wy, &x0, &y0, &w, &h)) return Fail(why, L"Cannot read the segmented raster.");
      LabelEqualRegions(planes.data(), valid.data(), w, h, bands, &labels);
      const int64_t base = bases[at++];
      // From local label to region, to its root, to the final number.
      for (auto& l : labels) l = l > 0 ? number[find(static_cast<int32_t>(base + l))] : 0;
      if (index->GetRasterBand(1)->RasterIO(GF_Write, x0, y0, w, h, labels.data(), w, h, GDT_Int32, 0, 0) != CE_None)
        return Fail(why, L"Cannot write the segment index raster.");
    }
  if (count) *count = static_cast<int32_t>(roots.size() + 1);
  if (rangeValue) *rangeValue = largest;
  return S_OK;
}

// Reports a pair when the same two different segments face each other across a seam for long
// enough. run counts steps between cells, and more than 5 are needed: seven cells alike followed
// by a change give 6 steps and a pair, six cells give 5 and none. The strip's last cell closes a
// run without counting. A null mask means all cells are valid.
void ScanSeamStrip(const int32_t* u, const int32_t* l, const uint8_t* uValid, const uint8_t* lValid, int32_t n,
                   std::vector<SeamPair>* pairs) {
  int32_t run = 0;
  auto ok = [&](int32_t i) { return (!uValid || uValid[i]) && (!lValid || lValid[i]); };
  for (int32_t i = 1; i < n; ++i) {
    const bool continues = ok(i - 1) && ok(i) && u[i - 1] > 0 && u[i] > 0 && l[i - 1] > 0 && l[i] > 0 &&
                           u[i - 1] != l[i - 1] && u[i] == u[i - 1] && l[i] == l[i - 1] && i < n - 1;
    if (continues) {
      ++run;
      continue;
    }
    if (run > 5) {
      // The cell before i is the last one of the run, so the ids are taken from there. Only a
      // direct repeat is dropped; a pair may come up again later, which does not alter the unions.
      const SeamPair p{u[i - 1], l[i - 1]};
      if (pairs->empty() || !(pairs->back() == p)) pairs->push_back(p);
    }
    run = 0;
  }
}

// Scans the horizontal seams, then the vertical ones, and then reads the whole index once to
// measure the paired segments. Pairs of two small segments are discarded at the end. No pairs is a
// success with an empty list.
HRESULT FindTileSeamPairs(GDALDataset* index, int32_t tileWidth, int32_t tileHeight, std::vector<SeamPair>* pairs) {
  if (!index || !pairs) return E_POINTER;
  pairs->clear();
  if (tileWidth < 1 || tileHeight < 1) return E_INVALIDARG;
  const int32_t width = index->GetRasterXSize(), height = index->GetRasterYSize();
  const int32_t across = (width + tileWidth - 1) / tileWidth, down = (height + tileHeight - 1) / tileHeight;
  try {
    // Strips read two cells deep; cells past the raster are invalid.
    auto strip = [&](int32_t x, int32_t y, int32_t w, int32_t h, std::vector<int32_t>& ids,
                     std::vector<uint8_t>& valid) {
      // Everything starts as invalid and only the part inside the raster is filled, so strips keep
      // their full tile length at the right and lower edges.
      ids.assign(static_cast<size_t>(w) * h, 0);
      valid.assign(static_cast<size_t>(w) * h, 0);
      const int32_t rw = std::min(w, width - x), rh = std::min(h, height - y);
      if (rw <= 0 || rh <= 0) return true;
      std::vector<int32_t> part(static_cast<size_t>(rw) * rh);
      std::vector<uint8_t> mask(part.size());
      if (!ReadIds(index, x, y, rw, rh, part.data(), mask.data())) return false;
      for (int32_t r = 0; r < rh; ++r)
        for (int32_t c = 0; c < rw; ++c) {
          ids[static_cast<size_t>(r) * w + c] = part[static_cast<size_t>(r) * rw + c];
          valid[static_cast<size_t>(r) * w + c] = mask[static_cast<size_t>(r) * rw + c];
        }
      return true;
    };
    std::vector<int32_t> ids, u, l;
    std::vector<uint8_t> valid, uv, lv;
    for (int32_t s = 0; s + 1 < down; ++s)
      for (int32_t c = 0; c < across; ++c) {
        // Two rows: the last of tile row s and the first of the next. They lie one after the other
        // in ids, so both sides can be passed as they are.
        if (!strip(c * tileWidth, (s + 1) * tileHeight - 1, tileWidth, 2, ids, valid)) return E_FAIL;
        ScanSeamStrip(ids.data(), ids.data() + tileWidth, valid.data(), valid.data() + tileWidth, tileWidth, pairs);
      }
    for (int32_t r = 0; r < down; ++r)
      for (int32_t s = 0; s + 1 < across; ++s) {
        // Two columns, stored alternately, so they are split into separate arrays before the scan.
        if (!strip((s + 1) * tileWidth - 1, r * tileHeight, 2, tileHeight, ids, valid)) return E_FAIL;
        u.resize(tileHeight);
        l.resize(tileHeight);
        uv.resize(tileHeight);
        lv.resize(tileHeight);
        for (int32_t i = 0; i < tileHeight; ++i) {
          u[i] = ids[static_cast<size_t>(i) * 2];
          l[i] = ids[static_cast<size_t>(i) * 2 + 1];
          uv[i] = valid[static_cast<size_t>(i) * 2];
          lv[i] = valid[static_cast<size_t>(i) * 2 + 1];
        }
        ScanSeamStrip(u.data(), l.data(), uv.data(), lv.data(), tileHeight, pairs);
      }
    if (pairs->empty()) return S_OK;

    // Bounding boxes of the paired segments.
    int32_t lo = std::numeric_limits<int32_t>::max(), hi = 0;
    for (const auto& p : *pairs) {
      lo = std::min({lo, p.first, p.second});
      hi = std::max({hi, p.first, p.second});
    }
    // A direct table from id to box over the range of paired ids: ids 40 to 1000 take 961 entries,
    // -1 for those not in a pair. This keeps the lookup cheap in the cell loop below.
    std::vector<int32_t> compact(static_cast<size_t>(hi - lo) + 1, -1);
    std::vector<SegmentBox> boxes;
    for (const auto& p : *pairs)
      for (int32_t id : {p.first, p.second})
        if (compact[id - lo] < 0) {
          compact[id - lo] = static_cast<int32_t>(boxes.size());
          // An inverted box, so that the segment's first cell sets all four sides.
          boxes.push_back({width, -1, height, -1});
        }
    std::vector<int32_t> block(static_cast<size_t>(tileWidth) * tileHeight);
    std::vector<uint8_t> mask(block.size());
    for (int32_t ty = 0; ty < height; ty += tileHeight)
      for (int32_t tx = 0; tx < width; tx += tileWidth) {
        const int32_t w = std::min(tileWidth, width - tx), h = std::min(tileHeight, height - ty);
        if (!ReadIds(index, tx, ty, w, h, block.data(), mask.data())) return E_FAIL;
        for (int32_t r = 0; r < h; ++r)
          for (int32_t c = 0; c < w; ++c) {
            const size_t i = static_cast<size_t>(r) * w + c;
            const int32_t id = block[i];
            // The range test has to come before the table is read, as ids outside lo .. hi have no
            // entry.
            if (!mask[i] || id <= 0 || id < lo || id > hi || compact[id - lo] < 0) continue;
            SegmentBox& b = boxes[compact[id - lo]];
            b.minCol = std::min(b.minCol, tx + c);
            b.maxCol = std::max(b.maxCol, tx + c);
            b.minRow = std::min(b.minRow, ty + r);
            b.maxRow = std::max(b.maxRow, ty + r);
          }
      }
    auto large = [&](int32_t id) {
      const SegmentBox& b = boxes[compact[id - lo]];
      // Compares the difference of the outer cells: columns 10 to 106 give 96 and are not large,
      // 10 to 107 are.
      return b.maxCol - b.minCol > kLargeSpan || b.maxRow - b.minRow > kLargeSpan;
    };
    std::vector<SeamPair> kept;
    for (const auto& p : *pairs)
      if (large(p.first) || large(p.second)) kept.push_back(p);
    *pairs = std::move(kept);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Links a to b, with a the larger id, in a table where -1 means not linked. Entries never point
// upwards, which ResolveSegmentUnions needs. If a already has a link, it moves to the lower of the
// two targets and the two targets are linked in turn. After (5,3) the pair (5,2) sets map[5] to 2,
// continues with 3 and 2, and sets map[3] to 2. The ids become smaller at each round, so the loop
// ends.
void SegmentUnion(std::vector<int32_t>& map, int32_t a, int32_t b) {
  for (;;) {
    if (map[b] < 0) map[b] = b;
    if (a == b) return;
    const int32_t p = map[a];
    if (p < 0) {
      map[a] = map[b];
      return;
    }
    const int32_t lo = std::min(b, p), hi = std::max(b, p);
    map[a] = map[lo];
    if (hi == a || hi == lo) return;
    a = hi;
    b = lo;
  }
}

// Turns the pairs into groups numbered from 0; segments in no pair keep -1. The map must reach
// past the largest id in the pairs. With nothing to resolve, groups is left as it was.
void ResolveSegmentUnions(const std::vector<SeamPair>& pairs, std::vector<int32_t>& map, int32_t* groups) {
  if (pairs.empty() || map.empty()) return;
  for (const auto& p : pairs) SegmentUnion(map, std::max(p.first, p.second), std::min(p.first, p.second));
  // Going upwards, the entry pointed to is already resolved, so one step leads to the root.
  for (size_t i = 0; i < map.size(); ++i)
    if (map[i] >= 0) map[i] = map[map[i]];
  int32_t count = 0;
  // Roots are replaced by their group number as they are met. A member lies above its root and so
  // finds the number already there: if 3 and 5 point to 2, and 7 to 4, then 2, 3 and 5 become 0
  // while 4 and 7 become 1.
  for (size_t i = 0; i < map.size(); ++i) {
    if (map[i] < 0) continue;
    if (map[i] == static_cast<int32_t>(i))
      map[i] = count++;
    else
      map[i] = map[map[i]];
  }
  if (groups) *groups = count;
}

// Reads the tiles twice: first to sum the colours of each group, then to write. Cells outside the
// groups are written with the colour they have in image, so out becomes a complete raster. Only
// per-group sums and one tile are held in memory.
HRESULT WriteSegmentMeanColors(GDALDataset* index, int32_t tileWidth, int32_t tileHeight, GDALDataset* image,
                               GDALDataset* out, const std::vector<int32_t>& map, int32_t groups) {
  if (!index || !image || !out) return E_POINTER;
  if (tileWidth < 1 || tileHeight < 1) return E_INVALIDARG;
  const int32_t planes = image->GetRasterCount();
  if (planes > 3) return E_NOTIMPL;
  const int32_t width = index->GetRasterXSize(), height = index->GetRasterYSize();
  std::vector<double> count(static_cast<size_t>(std::max(groups, 0)), 0.0), sums(count.size() * 3, 0.0);
  std::vector<uint8_t> colour(count.size() * 3, 0);
  const size_t side = static_cast<size_t>(tileWidth) * tileHeight;
  std::vector<int32_t> ids(side);
  std::vector<uint8_t> mask(side), pixels(side * std::max(planes, 1));
  // Returns -1 for 0, for ids past the map and for segments in no group; the caller then leaves
  // the pixel alone.
  auto groupOf = [&](int32_t id) {
    return id > 0 && static_cast<size_t>(id) < map.size() ? map[id] : -1;
  };
  // One loop serves both passes so that they visit the same cells with the same group test. The
  // colours have to be computed between the two calls.
  auto pass = [&](bool write) {
    for (int32_t ty = 0; ty < height; ty += tileHeight)
      for (int32_t tx = 0; tx < width; tx += tileWidth) {
        const int32_t w = std::min(tileWidth, width - tx), h = std::min(tileHeight, height - ty);
        const size_t cells = static_cast<size_t>(w) * h;
        if (!ReadIds(index, tx, ty, w, h, ids.data(), mask.data()) ||
            !ReadBytes(image, tx, ty, w, h, planes, pixels.data(), nullptr))
          return false;
        for (size_t i = 0; i < cells; ++i) {
          const int32_t k = mask[i] ? groupOf(ids[i]) : -1;
          if (k < 0 || k >= groups) continue;
          if (!write) count[k] += 1;
          for (int32_t p = 0; p < planes; ++p) {
            if (write)
              pixels[cells * p + i] = colour[static_cast<size_t>(k) * 3 + p];
            else
              sums[static_cast<size_t>(k) * 3 + p] += pixels[cells * p + i];
          }
        }
        if (write)
          for (int32_t p = 0; p < planes; ++p)
            if (out->GetRasterBand(p + 1)->RasterIO(GF_Write, tx, ty, w, h, pixels.data() + cells * p, w, h, GDT_Byte,
                                                    0, 0) != CE_None)
              return false;
      }
    return true;
  };
  if (!pass(false)) return E_FAIL;
  // The mean is weighted by cells: 300 cells of 100 and 100 cells of 120 give 42000 / 400 = 105.
  // Halves round up, and groups without a cell are passed over.
  for (size_t k = 0; k < count.size(); ++k)
    for (int32_t p = 0; p < planes && count[k] > 0; ++p)
      colour[k * 3 + p] = static_cast<uint8_t>(std::min(255.0, std::trunc(sums[k * 3 + p] / count[k] + 0.5)));
  if (!pass(true)) return E_FAIL;
  return S_OK;
}

// Numbers all segments, finds the cut ones, groups them and writes the recoloured raster. S_FALSE
// means that no seam needed joining; result has then not been written and segmented is to be used
// as it is. The index is written in both cases, with the numbers from before the merge.
HRESULT MergeTileSeams(GDALDataset* segmented, GDALDataset* index, GDALDataset* result, int32_t tileWidth,
                       int32_t tileHeight, std::wstring* why) {
  if (!segmented || !index || !result) return E_POINTER;
  if (tileWidth < 1 || tileHeight < 1) return Fail(why, L"The tile size must be 1 or more.", E_INVALIDARG);
  int32_t count = 0;
  double range = 0;
  HRESULT hr = CreateIndexRasterFromSegmentRaster(segmented, index, tileWidth, tileHeight, false, &count, &range, why);
  if (FAILED(hr)) return hr;
  std::vector<SeamPair> pairs;
  hr = FindTileSeamPairs(index, tileWidth, tileHeight, &pairs);
  if (FAILED(hr)) return Fail(why, L"Cannot scan the tile seams of the segmented raster.", hr);
  if (pairs.empty()) return S_FALSE;
  std::vector<int32_t> map;
  try {
    // count is one more than the highest segment number, so every id in the pairs has an entry.
    map.assign(static_cast<size_t>(count), -1);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  int32_t groups = 0;
  ResolveSegmentUnions(pairs, map, &groups);
  hr = WriteSegmentMeanColors(index, tileWidth, tileHeight, segmented, result, map, groups);
  if (FAILED(hr)) return Fail(why, L"Cannot write the merged segments.", hr);
  return S_OK;
}

namespace {
// Metadata names shared by the writing and reading functions below. Rasters already on disk carry
// them, so a changed name makes those unreadable to GetInfo.
constexpr const char* kSegmentedKey = "Segmented";
constexpr const char* kTileKey = "InterIndexTileSize";
constexpr const char* kCountKey = "InterIndexCount";
constexpr const char* kValueKey = "InterIndexRangeValue";
}  // namespace

void MarkSegmented(GDALDataset* ds) {
  if (ds) ds->SetMetadataItem(kSegmentedKey, "TRUE");
}

bool IsRasterSegmented(GDALDataset* ds) {
  if (!ds) return false;
  const char* v = ds->GetMetadataItem(kSegmentedKey);
  // CPLTestBool takes any text as true except words such as NO, FALSE, OFF and 0, so an empty
  // value has to be ruled out beforehand.
  return v && *v && CPLTestBool(v);
}

namespace InterIndexRasterHelper {

// Places the file next to the segmented raster. Only the last extension is dropped:
// dir/scene.v2.tif becomes dir/scene.v2_InterIndex.tif.
std::string CreateInterIndexFnFromSegmFn(const std::string& segmentPath) {
  const std::filesystem::path p(segmentPath);
  return (p.parent_path() / (p.stem().string() + "_InterIndex.tif")).string();
}

HRESULT AddInfo(GDALDataset* ds, int32_t tileSize, int32_t count, double value) {
  if (!ds) return E_POINTER;
  char text[64];
  // Seventeen significant digits bring a double back unchanged when GetInfo parses it.
  std::snprintf(text, sizeof text, "%.17g", value);
  const bool ok = ds->SetMetadataItem(kTileKey, std::to_string(tileSize).c_str()) == CE_None &&
                  ds->SetMetadataItem(kCountKey, std::to_string(count).c_str()) == CE_None &&
                  ds->SetMetadataItem(kValueKey, text) == CE_None;
  return ok ? S_OK : E_FAIL;
}

// The outputs, each of which may be null, are set only after all three entries have parsed, so a
// failure leaves them untouched.
HRESULT GetInfo(GDALDataset* ds, int32_t* tileSize, int32_t* count, double* value) {
  if (!ds) return E_POINTER;
  const char* t = ds->GetMetadataItem(kTileKey);
  const char* c = ds->GetMetadataItem(kCountKey);
  const char* v = ds->GetMetadataItem(kValueKey);
  if (!t || !c || !v) return E_FAIL;
  char* end = nullptr;
  const long long tile = std::strtoll(t, &end, 10);
  // Text after the number is refused, so "256px" fails. The upper bound protects the cast to 32
  // bits.
  if (*end || tile < 1 || tile > INT32_MAX) return E_FAIL;
  // The count includes the extra one, so 1 is the smallest value and stands for a raster in which
  // no segment crosses a tile edge.
  const long long n = std::strtoll(c, &end, 10);
  if (*end || n < 1 || n > INT32_MAX) return E_FAIL;
  const double r = std::strtod(v, &end);
  if (*end || !std::isfinite(r)) return E_FAIL;
  if (tileSize) *tileSize = static_cast<int32_t>(tile);
  if (count) *count = static_cast<int32_t>(n);
  if (value) *value = r;
  return S_OK;
}

}  // namespace InterIndexRasterHelper

// Creates a GeoTIFF at path with the numbers of the segments that cross tile edges, plus the
// metadata OpenInterIndexRaster needs. count and value stay 0 unless everything succeeds.
HRESULT WriteInterIndexRaster(GDALDataset* segmented, int32_t tileSize, const std::string& path, int32_t* count,
                              double* value, std::wstring* why) {
  if (count) *count = 0;
  if (value) *value = 0;
  if (!segmented) return E_POINTER;
  if (tileSize < 1) return Fail(why, L"The tile size must be 1 or more.", E_INVALIDARG);
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!driver) return Fail(why, L"The GeoTIFF driver is missing.");
  CPLStringList options(quor::data::RasterCreationOptionList("GTiff", GDT_Int32), TRUE);
  // Clears earlier errors, so that the test after GDALClose sees only those raised since this
  // point.
  CPLErrorReset();
  GDALDataset* ds = driver->Create(path.c_str(), segmented->GetRasterXSize(), segmented->GetRasterYSize(), 1,
                                   GDT_Int32, options.List());
  if (!ds) return Fail(why, L"Cannot create the inter-index raster.");
  double gt[6];
  // Georeferencing is copied where the source has it; a raster without it is accepted.
  if (segmented->GetGeoTransform(gt) == CE_None) ds->SetGeoTransform(gt);
  if (const OGRSpatialReference* srs = segmented->GetSpatialRef()) ds->SetSpatialRef(srs);
  int32_t n = 0;
  double r = 0;
  HRESULT hr = CreateIndexRasterFromSegmentRaster(segmented, ds, tileSize, tileSize, true, &n, &r, why);
  if (SUCCEEDED(hr)) hr = InterIndexRasterHelper::AddInfo(ds, tileSize, n, r);
  if (SUCCEEDED(hr) && ds->GetRasterBand(1)->SetNoDataValue(-1) != CE_None) hr = E_FAIL;
  // Closing flushes cached blocks, and a write can fail only then, for example on a full disk. The
  // error state is therefore read after the close.
  GDALClose(ds);
  if (SUCCEEDED(hr) && CPLGetLastErrorType() == CE_Failure) hr = E_FAIL;
  if (FAILED(hr)) {
    // Removes the incomplete file once it is closed, so that a later open does not find it.
    driver->Delete(path.c_str());
    return hr;
  }
  if (count) *count = n;
  if (value) *value = r;
  return S_OK;
}

// On success the caller owns the dataset and must close it with GDALClose; on failure *out is
// null.
HRESULT OpenInterIndexRaster(const std::string& segmentPath, GDALDataset** out, int32_t* tileSize, int32_t* count,
                             double* value) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::string path = InterIndexRasterHelper::CreateInterIndexFnFromSegmFn(segmentPath);
  std::error_code ec;
  // The overload with an error code does not throw, so an inaccessible path is treated like an
  // absent file.
  if (!std::filesystem::is_regular_file(path, ec)) return E_FAIL;
  // An unreadable file is an expected outcome here, so GDAL's messages are silenced for the open
  // alone.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  auto* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
  CPLPopErrorHandler();
  if (!ds) return E_FAIL;
  // The name alone proves nothing: one 32-bit integer band and complete metadata are required
  // before the raster is handed out.
  if (ds->GetRasterCount() != 1 || ds->GetRasterBand(1)->GetRasterDataType() != GDT_Int32 ||
      FAILED(InterIndexRasterHelper::GetInfo(ds, tileSize, count, value))) {
    GDALClose(ds);
    return E_FAIL;
  }
  *out = ds;
  return S_OK;
}

}  // namespace pixmere
