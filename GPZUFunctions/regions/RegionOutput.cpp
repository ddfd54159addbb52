// The land-use mask read from the existing regions, and the output stage:
// the region raster at the output's own resolution and its region table.
#include "GPZUFunctions/regions/LocateRegionsTool.h"
#include "GPZUFunctions/regions/PixelHelpers.h"
#include "platform/com/text.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/pixel_type.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/host.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using quor::ComPtr;
using quor::host::As;
using namespace regions;

// One above the smallest 32-bit integer. It must equal the NoData value Run gives the output
// dataset, or the cells written here would not read back as NoData.
constexpr int32_t kOutNoData = -2147483647;
constexpr int32_t kLandUseRows = 64;

// One bit per cell, highest bit first; a set bit means the cell is valid. Cell 10 is in byte 1 (10
// >> 3), bit 0x80 >> 2 = 0x20.
bool MaskBitSet(const uint8_t* mask, size_t i) { return mask[i >> 3] & (0x80u >> (i & 7)); }

}  // namespace

// Fills the mask in three steps: size and extent, the conversion from the cells' degrees to the
// mask's own map units, then one bit per raster cell, read strip by strip. Run discards the mask
// unless this returns S_OK.
HRESULT GPZULocateRegions::ReadLandUse(LandUseMask& m, IUnknown* dataset, ISpatialReference* cellSystem,
                                       IGPMessages* messages) {
  auto ds = As<IRasterDataset>(dataset);
  if (!ds) return E_NOINTERFACE;
  ComPtr<IRaster> raster;
  HRESULT hr = ds->CreateDefaultRaster(raster.put());
  if (FAILED(hr) || !raster) return FAILED(hr) ? hr : E_FAIL;
  auto props = As<IRasterProps>(raster.get());
  if (!props) return E_NOINTERFACE;
  rstPixelType type = PT_UNKNOWN;
  props->get_PixelType(&type);
  LONG w = 0, h = 0;
  props->get_Width(&w);
  props->get_Height(&h);
  VARIANT nd;
  VariantInit(&nd);
  props->get_NoDataValue(&nd);
  // NaN equals no pixel value, so a raster whose NoData value is an array has its cells marked
  // only by the type's sentinel or the block mask.
  double noData = std::nan("");
  if (!(nd.vt & VT_ARRAY)) quor::data::VariantToDouble(nd, &noData);
  VariantClear(&nd);
  // One bit per cell, where a set bit will mean NoData. Both sides are widened first, so the
  // product of a large raster does not overflow 32 bits.
  if (!RegionBitArray::Create(m.bits, static_cast<uint64_t>(w) * static_cast<uint64_t>(h))) {
    if (errorReporter()) errorReporter()->AddMessage(quorGPMessageTypeError, 10005, messages);
    return E_OUTOFMEMORY;
  }
  m.columns = w, m.rows = h;
  ComPtr<IEnvelope> extent;
  props->get_Extent(extent.put());
  WKSEnvelope e{};
  if (!extent || FAILED(extent->QueryWKSCoords(&e))) return E_FAIL;
  m.xMin = e.XMin, m.yMin = e.YMin, m.xMax = e.XMax, m.yMax = e.YMax;
  ComPtr<ISpatialReference> own;
  props->get_SpatialReference(own.put());
  // The cells carry degrees of the input's geographic system (map units for
  // an input without a reference).
  ComPtr<ISpatialReference> geographic;
  if (quor::data::KindOf(cellSystem) == quor::data::SpatialReferenceKind::Projected) {
    if (const OGRSpatialReference* o = quor::data::OgrOf(cellSystem)) {
      OGRSpatialReference g;
      g.CopyGeogCSFrom(o);
      quor::data::CreateSpatialReferenceFromOgr(&g, geographic.put());
    }
  } else {
    geographic = cellSystem;
  }
  // toMap stays unset when both systems agree or either one is missing or unknown; coordinates are
  // then left without a conversion.
  if (geographic && own && !quor::data::SameSpatialReference(geographic.get(), own.get()) &&
      quor::data::KindOf(own.get()) != quor::data::SpatialReferenceKind::Unknown) {
    // Captured by value: the mask outlives this call, and the copies keep both reference objects
    // alive for as long as toMap exists.
    ComPtr<ISpatialReference> from = geographic, to = own;
    m.toMap = [from, to](double lon, double lat, double* x, double* y) {
      *x = lon, *y = lat;
      return quor::data::ProjectPoints(from.get(), to.get(), 1, x, y) == S_OK;
    };
  }

  ComPtr<IPnt> size, origin;
  ComPtr<IPixelBlock> block;
  // The block spans the full raster width, which lets a cell's place in the strip become its place
  // in the raster by adding whole rows.
  quor::data::CreatePnt(w, kLandUseRows, size.put());
  quor::data::CreatePnt(0, 0, origin.put());
  if (FAILED(raster->CreatePixelBlock(size.get(), block.put())) || !block) {
    if (errorReporter()) errorReporter()->AddMessage(quorGPMessageTypeError, 10005, messages);
    return E_OUTOFMEMORY;
  }
  Progress progress(cancelTracker());
  progress.Message(L"Reading land use raster");
  progress.Range(0, h);
  const std::optional<double> sentinel = PixelTypeSentinel(type, true);
  for (LONG r = 0; r < h; r += kLandUseRows) {
    progress.Position(r);
    // Cancelling is checked once per strip. Run passes E_ABORT on without posting an error.
    if (!progress.Continue()) return E_ABORT;
    origin->put_Y(r);
    if (FAILED(hr = raster->Read(origin.get(), block.get()))) {
      if (errorReporter()) errorReporter()->AddMessage(quorGPMessageTypeError, 10213, messages);
      return hr;
    }
    const void* data = quor::data::PixelData(block.get(), 0);
    const uint8_t* mask = quor::data::PixelMask(block.get(), 0);
    if (!data) return E_POINTER;
    // The last strip may be shorter than the block. With 150 rows the strips start at 0, 64 and
    // 128, and the last one counts only 150 - 128 = 22 rows.
    const int64_t count = static_cast<int64_t>(w) * std::min<LONG>(kLandUseRows, h - r);
    for (int64_t i = 0; i < count; ++i) {
      bool isNoData = false;
      const double v = ReadPixelAsDouble(data, i, type, noData, &isNoData);
      // Three tests add up: the raster's NoData value, the sentinel of the pixel type and the
      // block's mask. The sentinel holds even when the raster declares another NoData value.
      if ((sentinel && v == *sentinel) || (mask && !MaskBitSet(mask, static_cast<size_t>(i)))) isNoData = true;
      // Row-major index in the whole raster. For w = 100, cell 205 of the strip at row 64 gets bit
      // 205 + 6400 = 6605.
      if (isNoData) m.bits->Set(static_cast<uint64_t>(i + static_cast<int64_t>(w) * r));
    }
  }
  progress.Position(h);
  // Set last, since Run consults the mask only when it is loaded.
  m.loaded = true;
  return S_OK;
}

// Walks the output in tile-sized blocks, finds the working cell under each output cell and writes
// its region number, gathering the totals for the table on the way. It uses up the tiles: once the
// block loop has been entered, the map is empty on return, whatever the result.
HRESULT GPZULocateRegions::WriteRegionOutput(IRasterDataset* dataset, int32_t columns, int32_t rows,
                                             RasterTileMap& map, const LocateRegionsSettings& s,
                                             Progress* progress, IGPMessages* messages, OutputTotals* totals) {
  ComPtr<IRaster> raster;
  HRESULT hr = dataset->CreateDefaultRaster(raster.put());
  if (FAILED(hr) || !raster) return FAILED(hr) ? hr : E_FAIL;
  auto props = As<IRasterProps>(raster.get());
  auto edit = As<IRasterEdit>(raster.get());
  if (!props || !edit) return E_NOINTERFACE;
  LONG ow = 0, oh = 0;
  props->get_Width(&ow);
  props->get_Height(&oh);
  // One entry per requested region, region n at index n - 1. The lower bound of 0 keeps a negative
  // number from turning into a huge size.
  totals->regions.assign(static_cast<size_t>(std::max(0, s.numberOfRegions)), {});
  totals->columns = static_cast<uint32_t>(ow);
  // Rounded up, so a partly filled last column or row of blocks counts in the progress range too.
  const int32_t across = (ow + kTileSide - 1) / kTileSide, down = (oh + kTileSide - 1) / kTileSide;
  progress->Message(L"Writing output");
  progress->Position(0);
  progress->Range(0, across * down);
  TileSet tiles(map, columns);
  HRESULT failure = S_OK;
  bool blockMissing = false;
  int32_t step = 0;
  ComPtr<IPnt> origin;
  quor::data::CreatePnt(0, 0, origin.put());
  for (LONG r0 = 0; r0 < oh; r0 += kTileSide)
    for (LONG c0 = 0; c0 < ow; c0 += kTileSide) {
      progress->Position(++step);
      // Blocks at the right and lower edges are cut to what is left of the raster.
      const LONG bw = std::min<LONG>(kTileSide, ow - c0), bh = std::min<LONG>(kTileSide, oh - r0);
      ComPtr<IPnt> size;
      ComPtr<IPixelBlock> block;
      quor::data::CreatePnt(bw, bh, size.put());
      int32_t* out = nullptr;
      uint8_t* mask = nullptr;
      if (SUCCEEDED(raster->CreatePixelBlock(size.get(), block.put())) && block) {
        out = static_cast<int32_t*>(quor::data::PixelData(block.get(), 0));
        mask = quor::data::PixelMask(block.get(), 0);
      }
      if (!out || !mask) {
        if (errorReporter()) errorReporter()->AddMessage(quorGPMessageTypeError, 10005, messages);
        blockMissing = true;
        break;
      }
      for (LONG y = 0; y < bh; ++y)
        for (LONG x = 0; x < bw; ++x) {
          const uint32_t R = static_cast<uint32_t>(r0 + y), C = static_cast<uint32_t>(c0 + x);
          // The output keeps the analysis resolution while the working grid may be coarser, so
          // several output cells can read the same working cell.
          const int64_t index = OutputToWorking(R, C, static_cast<uint32_t>(rows), static_cast<uint32_t>(columns),
                                                static_cast<uint32_t>(oh), static_cast<uint32_t>(ow));
          const RegionCell* cell = tiles.GetCell(map, index);
          int32_t v = 0;
          // Tested before NoData: a NoData cell that is also flagged as near land use is written
          // as 0, not as NoData.
          if (!cell || cell->has(RegionCell::kNearLandUse)) {
            v = 0;
          } else if (cell->noData()) {
            v = kOutNoData;
          } else if (cell->state() == 1 || cell->state() == 3) {
            // States 1 and 3 are written as a region; other valid cells stay 0. A selected cell
            // without a region number counts as region 1.
            v = cell->regionNumber ? cell->regionNumber : 1;
            // A number above the requested count is still written and counted in valueCounts, but
            // gets no totals.
            if (static_cast<size_t>(v) <= totals->regions.size()) {
              RegionTotals& t = totals->regions[static_cast<size_t>(v - 1)];
              // Totals are per output cell. A working cell of value 5 lying under four output
              // cells adds 20 to the sum and 4 to the count, so the mean stays 5.
              t.sum += cell->value;
              ++t.count;
              // The index is built from the output's width, which totals->columns hands to
              // MeasureOutputCore along with these cells.
              t.cells.push_back({static_cast<uint32_t>(ow) * R + C, cell->value});
            }
          }
          // The row stride is the block's own width, which is smaller than a tile side at the
          // right edge.
          const size_t i = static_cast<size_t>(y) * bw + x;
          out[i] = v;
          quor::data::MaskSet(mask, i, v != kOutNoData);
          // The background value 0 is counted as well and so gets its own row in the table.
          if (v != kOutNoData) ++totals->valueCounts[v];
        }
      origin->put_X(c0);
      origin->put_Y(r0);
      hr = edit->Write(origin.get(), block.get());
      // The first write error is kept and the loop goes on; it is returned after the tiles are
      // released.
      if (FAILED(hr) && failure == S_OK) failure = hr;
    }
  map.clear();
  if (blockMissing) return E_OUTOFMEMORY;
  return failure;
}

// Builds one row per value found in the output and joins the engine's statistics to it by region
// and method number. The raster must be closed by then, as it is opened again here for update.
HRESULT GPZULocateRegions::WriteRegionTable(const std::string& path, const OutputTotals& totals,
                                            const std::vector<RegionStatistic>& statistics) {
  // The order is that of the method numbers 1 to 8: method k fills column 1 + k, after Value and
  // Count. Moving a name here would put figures under the wrong heading.
  static const char* const kFields[8] = {"Average", "Total", "Median", "Highest",
                                         "Lowest",  "CoreArea", "CoreSum", "Edge"};
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_Update));
  // S_FALSE is no failure to Run, which goes on to commit the raster without a table.
  if (!ds) return S_FALSE;
  GDALDefaultRasterAttributeTable rat;
  rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
  rat.CreateColumn("Count", GFT_Integer, GFU_PixelCount);
  for (const char* f : kFields) rat.CreateColumn(f, GFT_Real, GFU_Generic);
  int row = 0;
  // The map is ordered, so the rows rise by value.
  for (const auto& entry : totals.valueCounts) {
    // Named, not bound: the lambda below uses the value.
    const auto value = entry.first;
    const auto count = entry.second;
    rat.SetValue(row, 0, value);
    // The column holds 32-bit integers; a larger count is written as INT32_MAX.
    rat.SetValue(row, 1, static_cast<int>(std::min<int64_t>(count, INT32_MAX)));
    for (int k = 1; k <= 8; ++k) {
      auto it = std::find_if(statistics.begin(), statistics.end(),
                             [&](const RegionStatistic& s) { return s.method == k && s.region == value; });
      // A value without this statistic leaves the field unset.
      if (it == statistics.end()) continue;
      double v = it->value;
      // Sum, mean and the two core figures are replaced by measures of the output cells, so they
      // agree with the Count column even when the engine ran on a coarser grid. Median, highest,
      // lowest and edge keep the engine's figures. A sum of 30 over 4 cells gives the mean 7.5.
      if (value >= 1 && static_cast<size_t>(value) <= totals.regions.size()) {
        const RegionTotals& t = totals.regions[static_cast<size_t>(value - 1)];
        if (k == 2) v = t.sum;
        if (k == 1) v = t.count ? t.sum / t.count : 0.0;
        if (k == 6) v = MeasureOutputCore(t.cells, totals.columns, true);
        if (k == 7) v = MeasureOutputCore(t.cells, totals.columns, false);
      }
      rat.SetValue(row, 1 + k, v);
    }
    ++row;
  }
  const CPLErr err = ds->GetRasterBand(1)->SetDefaultRAT(&rat);
  GDALClose(ds);
  return err == CE_None ? S_OK : E_FAIL;
}
