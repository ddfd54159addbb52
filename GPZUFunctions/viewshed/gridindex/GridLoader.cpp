/*
 * Works out which cells of the output grid a group's area touches and marks those whose centres
 * lie inside it. LoadGridIndex first takes the window from the rings' envelope and narrows the DEM
 * and mask rasters to it, then has each block's area mask rasterized as the block is read.
 */
#include "GPZUFunctions/viewshed/gridindex/GridLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ZuGP {

void RasterizeRings(const std::vector<std::vector<WKSPoint>>& rings, double x0, double y0, double cx, double cy,
                    int32_t w, int32_t h, uint8_t* mask) {
  // A load slot reuses its mask buffer from block to block, so the bits of the last block must go
  // first.
  std::memset(mask, 0, (static_cast<size_t>(w) * static_cast<size_t>(h) + 7) / 8);
  std::vector<double> xs;
  for (int32_t r = 0; r < h; ++r) {
    const double yc = y0 - r * cy;
    xs.clear();
    for (const auto& ring : rings) {
      const size_t n = ring.size();
      for (size_t i = 0; i < n; ++i) {
        const WKSPoint& a = ring[i];
        const WKSPoint& b = ring[(i + 1) % n];
        // The half-open test counts a vertex lying exactly on the scan line once for an edge
        // passing through it, and skips horizontal edges, so the division never meets b.Y == a.Y.
        if ((a.Y > yc) != (b.Y > yc)) xs.push_back(a.X + (yc - a.Y) * (b.X - a.X) / (b.Y - a.Y));
      }
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      // Cells whose centre x lies in [xs[i], xs[i + 1]).
      const double first = std::max(0.0, std::ceil((xs[i] - x0) / cx));
      // With x0 = 0.5, cx = 1 and crossings at 2.3 and 5.0, first is 2 and end is 5: centres 2.5,
      // 3.5 and 4.5.
      const double end = std::min(static_cast<double>(w), std::ceil((xs[i + 1] - x0) / cx));
      for (int32_t c = static_cast<int32_t>(first); c < static_cast<int32_t>(end); ++c) {
        if (x0 + c * cx < xs[i]) continue;  // rounding of the division
        const uint32_t k = static_cast<uint32_t>(r) * static_cast<uint32_t>(w) + static_cast<uint32_t>(c);
        mask[k >> 3] |= Zu::s_Bit[k & 7];
      }
    }
  }
}

// Rounds outward so that partly covered cells are kept, then clamps to the grid. With XMin 0 and
// cx 10, an area from 12 to 31 gives column 1 and 3 columns. Rows count down from YMax.
GridWindow WindowFor(const WKSEnvelope& area, const WKSEnvelope& extent, double cx, double cy) {
  GridWindow w;
  if (area.IsEmpty() || extent.IsEmpty()) return w;
  const double columns = std::llround(extent.Width() / cx), rows = std::llround(extent.Height() / cy);
  const double c0 = std::clamp(std::floor((area.XMin - extent.XMin) / cx), 0.0, columns);
  const double c1 = std::clamp(std::ceil((area.XMax - extent.XMin) / cx), 0.0, columns);
  const double r0 = std::clamp(std::floor((extent.YMax - area.YMax) / cy), 0.0, rows);
  const double r1 = std::clamp(std::ceil((extent.YMax - area.YMin) / cy), 0.0, rows);
  if (!(c1 > c0) || !(r1 > r0)) return w;
  w.column = static_cast<int32_t>(c0);
  w.row = static_cast<int32_t>(r0);
  w.columns = static_cast<int32_t>(c1 - c0);
  w.rows = static_cast<int32_t>(r1 - r0);
  return w;
}

namespace loader_detail {

WKSEnvelope WindowExtent(const GridWindow& w, const WKSEnvelope& a, double cx, double cy) {
  WKSEnvelope e;
  e.XMin = a.XMin + w.column * cx;
  e.XMax = a.XMin + (w.column + w.columns) * cx;
  e.YMax = a.YMax - w.row * cy;
  e.YMin = a.YMax - (w.row + w.rows) * cy;
  return e;
}

// The envelope is made in the raster's own spatial reference. The first failing call skips the
// rest and its HRESULT is thrown, with the properties already put left changed.
void NarrowRaster(IRaster* raster, const WKSEnvelope& e, int32_t columns, int32_t rows) {
  quor::ComPtr<IRasterProps> props = quor::ComPtr<IRaster>(raster).As<IRasterProps>();
  if (!props) throw static_cast<int32_t>(E_NOINTERFACE);
  quor::ComPtr<ISpatialReference> sr;
  props->get_SpatialReference(sr.put());
  quor::data::Box box{e.XMin, e.YMin, e.XMax, e.YMax, false};
  quor::ComPtr<IEnvelope> env;
  HRESULT hr = quor::data::CreateEnvelope(box, sr.get(), env.put());
  if (SUCCEEDED(hr)) hr = props->put_Width(columns);
  if (SUCCEEDED(hr)) hr = props->put_Height(rows);
  if (SUCCEEDED(hr)) hr = props->put_Extent(env.get());
  if (FAILED(hr)) throw static_cast<int32_t>(hr);
}

// Without vertices nothing is added; WindowFor answers an empty envelope with 0 columns, and the
// loader then reads no block.
WKSEnvelope EnvelopeOf(const std::vector<std::vector<WKSPoint>>& rings) {
  WKSEnvelope e;
  for (const auto& ring : rings)
    for (const WKSPoint& p : ring) e.AddPoint(p);
  return e;
}

}  // namespace loader_detail

// The sixteen loaders of each width are made where the creators use them;
// the four batch kinds are made here once.
template class GridLoadBatch<uint16_t, DatumPoint<uint16_t>>;
template class GridLoadBatch<int32_t, DatumPoint<int32_t>>;
template class GridLoadBatch<uint16_t, TaggedDatumPoint<uint16_t>>;
template class GridLoadBatch<int32_t, TaggedDatumPoint<int32_t>>;

}  // namespace ZuGP
