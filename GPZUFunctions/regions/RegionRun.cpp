// The region-location run: the input into tiles, coarsening, coordinates,
// existing land use, growing and the output raster with its region table.
#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/regions/GrowRegions.h"
#include "GPZUFunctions/regions/LandUse.h"
#include "GPZUFunctions/regions/LocateRegionsTool.h"
#include "GPZUFunctions/regions/PixelHelpers.h"
#include "GPZUFunctions/regions/Retile.h"
#include "GPZUFunctions/regions/RunGeometry.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/error.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/pixel_type.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/services.h"
#include "platform/toolwright/constants.h"
#include "platform/win/debug.h"

#include <ogr_spatialref.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <numbers>

namespace {

using quor::ComPtr;
using quor::host::As;
using namespace regions;

// The HRESULT form of the Win32 error 112 (0x70), disk full.
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);
// Declared as the output dataset's NoData value; the output stage writes its own constant of the
// same name, and the two must stay equal.
constexpr int32_t kOutNoData = -2147483647;


// The raster of a dataset, on the analysis grid.
HRESULT RasterOnEnvironment(IUnknown* dataset, IRasterAnalysisEnvironment* env, ComPtr<IRaster>* out) {
  // The full raster is tried first and the default raster is the fallback. Without an environment
  // the raster keeps its own grid.
  auto ds = As<IRasterDataset>(dataset);
  if (!ds) return E_NOINTERFACE;
  HRESULT hr = E_NOINTERFACE;
  if (auto full = As<IRasterDataset2>(ds.get())) hr = full->CreateFullRaster(out->put());
  if (FAILED(hr)) hr = ds->CreateDefaultRaster(out->put());
  if (FAILED(hr) || !*out) return FAILED(hr) ? hr : E_FAIL;
  return env ? GEOUTIL_MatchRasterPropsToSettings(out->get(), env, true) : S_OK;
}

// Returns the raster's NoData value as a double; has tells whether there is one. The returned
// number means nothing while has is false, as 0.0 is also a possible NoData value.
double NoDataOf(IRasterProps* props, bool* has) {
  VARIANT v;
  VariantInit(&v);
  *has = false;
  if (FAILED(props->get_NoDataValue(&v))) return 0.0;
  double d = 0.0;
  // An array holds one value per band; the run reads only band 0, so the first element is enough.
  if (v.vt & VT_ARRAY) {
    if (v.parray && v.parray->rgsabound[0].cElements > 0) {
      VARIANT e;
      VariantInit(&e);
      // Dropping the array flag leaves the element type: VT_ARRAY | VT_R8 becomes VT_R8. The
      // element is then copied into the variant's value union, whose members share one address, so
      // &e.bVal serves for any plain numeric type.
      e.vt = static_cast<VARTYPE>(v.vt & ~VT_ARRAY);
      LONG at = 0;
      if (SUCCEEDED(SafeArrayGetElement(v.parray, &at, &e.bVal))) *has = quor::data::VariantToDouble(e, &d);
    }
  } else if (v.vt != VT_EMPTY) {
    *has = quor::data::VariantToDouble(v, &d);
  }
  VariantClear(&v);
  return d;
}

// The mean radius (a + b) / 2 of the reference's spheroid; the sphere of
// 6,367,444.65 m for an unknown reference.
double SphereRadiusOf(ISpatialReference* sr) {
  if (quor::data::KindOf(sr) != quor::data::SpatialReferenceKind::Unknown)
    if (const OGRSpatialReference* o = quor::data::OgrOf(sr)) {
      OGRErr e1 = OGRERR_NONE, e2 = OGRERR_NONE;
      const double a = o->GetSemiMajor(&e1), b = o->GetSemiMinor(&e2);
      // For WGS 84, (6,378,137 + 6,356,752.31) / 2 is about 6,367,444.66 m, practically the
      // fallback below.
      if (e1 == OGRERR_NONE && e2 == OGRERR_NONE) return (a + b) / 2;
    }
  return 6367444.65;
}

// Writes each stage's wall time to the debugger output as the run leaves it.
class StageClock {
 public:
  // Reports the stage being left, then starts timing the new one. The first call has no stage to
  // report, and a null name ends the timing without starting another.
  void Next(const char* stage) {
    const auto now = std::chrono::steady_clock::now();
    if (!name_.empty()) {
      char line[128];
      std::snprintf(line, sizeof line, "LocateRegions stage %s: %.3f s\n", name_.c_str(),
                    std::chrono::duration<double>(now - start_).count());
      OutputDebugStringA(line);
    }
    name_ = stage ? stage : "";
    start_ = now;
  }
  // Reports the last stage on whichever path the run ends, early returns and exceptions included.
  ~StageClock() { Next(nullptr); }

 private:
  std::string name_;
  std::chrono::steady_clock::time_point start_;
};

// One block of a raster read at (column, row) with its band-0 data and masks.
struct BlockReader {
  ComPtr<IRaster> raster;
  ComPtr<IPixelBlock> block;
  ComPtr<IPnt> origin;
  // Must succeed before Read is called. The one block is reused, so each Read replaces what Data
  // and Mask showed before.
  HRESULT Make(IRaster* r, LONG w, LONG h) {
    raster = r;
    ComPtr<IPnt> size;
    HRESULT hr = quor::data::CreatePnt(w, h, size.put());
    if (SUCCEEDED(hr)) hr = r->CreatePixelBlock(size.get(), block.put());
    if (SUCCEEDED(hr)) hr = quor::data::CreatePnt(0, 0, origin.put());
    return hr;
  }
  HRESULT Read(LONG column, LONG row) {
    origin->put_X(column);
    origin->put_Y(row);
    return raster->Read(origin.get(), block.get());
  }
  const void* Data() const { return quor::data::PixelData(block.get(), 0); }
  const uint8_t* Mask() const { return quor::data::PixelMask(block.get(), 0); }
};

// Highest bit first within each byte, and a set bit means a valid cell.
bool MaskBitSet(const uint8_t* mask, size_t i) { return mask[i >> 3] & (0x80u >> (i & 7)); }

// Empties both lists and the map, dropping their temporary files.
struct TileStore {
  // Filled while reading, perhaps replaced by the resized tiles, then emptied as the working tiles
  // go into the map.
  InputTiles inputs;
  RasterTileMap map;
  void Clear() {
    inputs.clear();
    map.clear();
  }
};

}  // namespace

// Carries out one run in a fixed order: environment and grid, output dataset, checks, existing
// regions, tiles on disk, coordinates, land use, growing, output and table. Later stages share
// their data through the tile map, whose cells gain coordinates, flags and region numbers on the
// way. It may change the settings: the minimum distance in metres is recomputed for a geographic
// input.
HRESULT GPZULocateRegions::Run(ITrackCancel* tracker, IGPMessages* messages, LocateRegionsSettings* s,
                               IUnknown* existingRaster) {
  Progress progress(tracker);
  StageClock clock;
  clock.Next("prepare");
  IGPMessageService* reporter = errorReporter();
  // Needs both the reporter and the message list; text that does not convert to wide characters is
  // dropped.
  auto error = [&](const std::string& text) {
    if (reporter && messages)
      if (auto w = quor::Utf8ToWide(text)) reporter->AddTextMessage(quorGPMessageTypeError, 0, BString(w->c_str()), messages);
  };
  CriticalForwarder forward(error);
  // Tile files go to the scratch workspace when it names a folder.
  std::string scratch;
  if (IGPEnvironmentManager* settings = environment()) {
    ComPtr<IGPEnvironment> setting;
    ComPtr<IGPValue> value;
    if (settings->FindEnvironment(BString(GPEnvConstants::c_scratchWorkspace), setting.put()) == S_OK && setting)
      setting->get_Value(value.put());
    std::error_code ec;
    if (value && !GPZUFunc::IsEmptyValue(value.get())) {
      const std::string folder = GPZUFunc::Utf8PathOf(value.get());
      if (!folder.empty() && std::filesystem::is_directory(folder, ec)) scratch = folder;
    }
  }
  // Declared ahead of the tile store, so it is destroyed after it and the tiles are gone before
  // the scratch setting ends.
  ScopedScratchFolder scratchFolder(scratch);

  // 1. Input, output and the analysis environment.
  ComPtr<IUnknown> geo;
  HRESULT hr = GetGeoDataset(0, geo.put());
  if (FAILED(hr)) return hr;
  ComPtr<IDataElement> outElement;
  GetDERasterDataset(1, outElement.put());
  const std::string outPath = GPZUFunc::Utf8PathOf(outElement.get());
  if (outPath.empty()) return E_FAIL;
  IRasterAnalysisEnvironment* env = analysisEnvironment();
  ComPtr<IRaster> input, mask;
  if (FAILED(hr = RasterOnEnvironment(geo.get(), env, &input))) return hr;
  // A mask is taken only from the environment and is matched to the same grid as the input, so
  // both can be read at the same column and row.
  if (env) {
    ComPtr<IUnknown> maskSource;
    env->get_Mask(maskSource.put());
    if (maskSource && FAILED(hr = RasterOnEnvironment(maskSource.get(), env, &mask))) return hr;
  }
  auto props = As<IRasterProps>(input.get());
  if (!props) return E_NOINTERFACE;

  // 2. Pixel type; 3. grid and coordinate system.
  rstPixelType pixelType = PT_UNKNOWN;
  props->get_PixelType(&pixelType);
  // Codes outside 3 to 10 have no reader in ReadPixelAsDouble, which would give 0 for their cells.
  if (!IsUsablePixelType(pixelType)) return E_NOTIMPL;
  LONG lc = 0, lr = 0;
  props->get_Width(&lc);
  props->get_Height(&lr);
  ComPtr<IEnvelope> extentObj;
  props->get_Extent(extentObj.put());
  WKSEnvelope extent{};
  if (!extentObj || FAILED(extentObj->QueryWKSCoords(&extent))) return E_FAIL;
  ComPtr<ISpatialReference> sr;
  props->get_SpatialReference(sr.put());
  const int32_t columns0 = static_cast<int32_t>(lc), rows0 = static_cast<int32_t>(lr);
  // Taken from the matched raster's extent, not from a stored cell size: 1000 units over 500
  // columns make cells 2 units wide.
  const double cellWidth0 = (extent.XMax - extent.XMin) / columns0, cellHeight0 = (extent.YMax - extent.YMin) / rows0;

  // A geographic input's minimum distance is in degrees: the land-use
  // marking measures metres on the sphere.
  if (quor::data::KindOf(sr.get()) == quor::data::SpatialReferenceKind::Geographic && mapUnit == 0)
    s->minimumDistanceMeters = s->minimumDistance * (std::numbers::pi / 180.0) * SphereRadiusOf(sr.get());

  // 4. Coarsening.
  const WorkingGrid working =
      ChooseWorkingGrid(columns0, rows0, cellWidth0, cellHeight0, s->areaPerRegion, s->regionResolution, s->shape);

  // 5. Output raster, on the analysis grid (the input's, matched to it),
  // written beside its name and put in place when whole.
  ComPtr<IRasterDataset> outDataset;
  quor::data::PendingOutput pending;
  hr = pending.Reserve(outPath, quor::host::RunOverwrite() != 0, true);
  if (FAILED(hr)) {
    error(quor::data::LastErrorMessage());
    return hr;
  }
  {
    quor::data::RasterCreateOptions o;
    // The origin is the lower left corner of the extent, and the size is that of the analysis
    // grid, not of the coarser working grid.
    o.originX = extent.XMin, o.originY = extent.YMin;
    o.columns = columns0, o.rows = rows0;
    o.cellX = cellWidth0, o.cellY = cellHeight0;
    o.pixelType = PT_LONG;
    o.spatialReference = sr;
    o.hasNoData = true;
    o.noData = kOutNoData;
    hr = quor::data::CreateRasterDataset(pending.Path(), o, outDataset.put());
  }
  if (FAILED(hr) || !outDataset) {
    if (reporter)
      reporter->AddMessage1(quorGPMessageTypeError, 10029, BString(quor::Utf8ToWide(outPath).value_or(L"").c_str()),
                            messages);
    return E_FAIL;
  }
  // A failed run leaves no partial output behind: the dataset closes
  // before the pending output removes its files.
  struct CloseFirst {
    // Locals are destroyed in reverse order. outDataset is declared before pending and would close
    // after it; this object is declared after pending and so closes the dataset first.
    ComPtr<IRasterDataset>& dataset;
    ~CloseFirst() { dataset = nullptr; }
  } closeFirst{outDataset};
  bool hasNoData = false;
  const double inputNoData = NoDataOf(props.get(), &hasNoData);

  // 6. Area and distance checks on the analysis grid.
  if (s->shape != kShapeCells) {
    // The cell count is multiplied as 64-bit integers, since columns times rows can pass the
    // 32-bit range.
    const double rasterArea = static_cast<double>(static_cast<uint64_t>(columns0) * static_cast<uint64_t>(rows0)) *
                              cellWidth0 * cellHeight0;
    // The regions together may take at most half of the raster. Ten regions of 60 in an area of
    // 1000 need 10 * 60 * 2 = 1200 and are refused; ten of 50 just pass.
    if (s->numberOfRegions * s->areaPerRegion * 2 > rasterArea) {
      if (reporter) reporter->AddMessage(quorGPMessageTypeError, 10488, messages);
      return E_FAIL;
    }
    // The limit is half the raster's diagonal. For 300 by 400 units the diagonal is 500, so a
    // distance of 251 is refused and 250 passes.
    if (s->minimumDistance > 0.5 * std::hypot(rows0 * cellHeight0, columns0 * cellWidth0)) {
      if (reporter) reporter->AddMessage(quorGPMessageTypeError, 10492, messages);
      return E_FAIL;
    }
  }

  // 7. Existing regions.
  std::unique_ptr<LandUseMask> landUse;
  {
    ComPtr<IUnknown> existingGeo;
    // A raster made from features takes precedence over the parameter's own dataset. A parameter
    // that is no raster dataset leaves the run without existing regions.
    if (existingRaster) existingGeo = existingRaster;
    else GetGeoDataset(14, existingGeo.put());
    if (existingGeo && As<IRasterDataset>(existingGeo.get())) {
      landUse = std::make_unique<LandUseMask>();
      hr = ReadLandUse(*landUse, existingGeo.get(), sr.get(), messages);
      if (hr != S_OK) landUse.reset();
      if (hr == E_ABORT) return E_ABORT;
      if (FAILED(hr)) return hr;
    }
  }

  // Declared outside the try block so that the handlers at the end can still empty it.
  TileStore store;
  try {
    // 8. Reading.
    clock.Next("read");
    progress.Message(L"Reading raster");
    progress.Range(0, rows0);
    // Reused for each tile; the tile gets only the first w * h entries.
    std::vector<double> values(kTileCells);
    std::vector<uint8_t> noData(kTileCells);
    BlockReader in, maskIn;
    // The block keeps the full tile size even at the right and lower edges, where just w by h
    // cells of it are used.
    if (FAILED(hr = in.Make(input.get(), kTileSide, kTileSide))) return hr;
    if (mask && FAILED(hr = maskIn.Make(mask.get(), kTileSide, kTileSide))) return hr;
    // The second argument is false here, so 65535 counts as NoData in an unsigned 16-bit input,
    // unlike in the table of existing regions.
    const std::optional<double> sentinel = PixelTypeSentinel(pixelType, false);
    int32_t id = 0;
    for (int32_t r0 = 0; r0 < rows0; r0 += kTileSide) {
      progress.Position(r0);
      for (int32_t c0 = 0; c0 < columns0; c0 += kTileSide) {
        if (FAILED(hr = in.Read(c0, r0))) return hr;
        if (mask && FAILED(hr = maskIn.Read(c0, r0))) return hr;
        const void* data = in.Data();
        if (!data) return E_POINTER;
        const uint8_t* blockMask = in.Mask();
        const uint8_t* maskMask = mask ? maskIn.Mask() : nullptr;
        const int32_t w = std::min(kTileSide, columns0 - c0), h = std::min(kTileSide, rows0 - r0);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            // The block has a stride of a whole tile side, while the tile's arrays are packed to
            // its width. In an edge tile 100 wide, the cell at x = 5, y = 2 is read at 2 *
            // kTileSide + 5 and stored at 205.
            const size_t i = static_cast<size_t>(kTileSide) * y + x;
            bool nd = false;
            // Without a NoData value NaN is passed, which matches no pixel.
            double v = ReadPixelAsDouble(data, static_cast<int64_t>(i), pixelType,
                                         hasNoData ? inputNoData : std::nan(""), &nd);
            // The input's sentinel and block mask come first; the analysis mask is consulted only
            // for cells that are still valid. Cells ruled out here carry the value 0.
            if ((sentinel && v == *sentinel) || (blockMask && !MaskBitSet(blockMask, i))) nd = true, v = 0.0;
            else if (!nd && maskMask && !MaskBitSet(maskMask, i)) nd = true, v = 0.0;
            values[static_cast<size_t>(y) * w + x] = v;
            noData[static_cast<size_t>(y) * w + x] = nd ? 1 : 0;
          }
        auto tile = std::make_shared<initialTile>(id++, c0, r0, w, h);
        try {
          // Each tile is filled, saved and freed before the next one is read, so the input's cells
          // need not fit in memory together.
          tile->SetData(values.data(), noData.data(), static_cast<size_t>(w) * h);
          tile->SaveOrThrow();
          tile->FreeData();
        } catch (const TileFileError&) {
          std::fprintf(stderr, "Removing temprary files... Please wait.\n");
          store.Clear();
          error("Need more space on disk to complete the task.");
          return kDiskFull;
        }
        store.inputs.push_back(std::move(tile));
      }
    }

    // 9. Working tiles.
    int32_t columns = columns0, rows = rows0;
    double cellWidth = cellWidth0, cellHeight = cellHeight0;
    // When the grid was not coarsened, the tiles read above serve as they are and the working size
    // stays that of the analysis grid.
    if (working.resampled) {
      clock.Next("resize");
      InputTiles resized;
      bool failed = false;
      ResizeTiles(store.inputs, columns0, columns0, rows0, working.columns, working.rows, resized, failed,
                  &progress);
      if (failed) {
        error("Need more space on disk to complete the task.");
        store.Clear();
        std::fprintf(stderr, "\nRemoving temporary files... Please wait.\n");
        return kDiskFull;
      }
      // After the swap the analysis tiles belong to the local list and are released at the end of
      // this block.
      store.inputs.swap(resized);
      columns = working.columns, rows = working.rows;
      cellWidth = working.cellWidth, cellHeight = working.cellHeight;
    }
    clock.Next("working tiles");
    // Megabytes for the message below, with edge tiles counted as full ones. Adding 0.5 before the
    // floor rounds to the nearest: 12.7 becomes 13.
    const int64_t estimate = static_cast<int64_t>(std::floor(
        static_cast<double>(store.inputs.size()) * (kTileCells * static_cast<double>(kCellFileBytes)) / 1048576.0 +
        0.5));
    for (size_t k = 0; k < store.inputs.size(); ++k) {
      // Moved out of the list, so the reset below gives up the input tile as soon as its working
      // tile exists, and the two forms do not pile up.
      std::shared_ptr<initialTile> from = std::move(store.inputs[k]);
      from->LoadOrThrow();
      auto tile = std::make_shared<rasterTile>(*from);
      from.reset();
      bool saved = true;
      try {
        tile->SaveOrThrow();
      } catch (const TileFileError&) {
        // Only noted here: the tile is still unloaded and put in the map, so that clearing the
        // store releases it with the others.
        saved = false;
      }
      tile->Unload();
      // The key depends on the working column count. Lookups further down must use the same count
      // and the tile's first column and row, or they miss the tile.
      store.map.emplace(TileKey(columns, tile->firstColumn, tile->firstRow), tile);
      if (!saved) {
        std::fprintf(stderr, "\nRemoving temporary files... Please wait.\n");
        store.Clear();
        error("Need more space on disk to complete the task. Estimate: " + std::to_string(estimate) + " Mb");
        return kDiskFull;
      }
    }
    store.inputs.clear();

    // 10. Latitudes and longitudes of the cell centres, for projected and
    // geographic inputs alike.
    ComPtr<ISpatialReference> geographic;
    const auto kind = quor::data::KindOf(sr.get());
    // For other kinds of reference the geographic system stays null and the centres are stored as
    // they are: degrees for a geographic input, map units for an unknown one.
    if (kind == quor::data::SpatialReferenceKind::Projected) {
      if (const OGRSpatialReference* o = quor::data::OgrOf(sr.get())) {
        OGRSpatialReference g;
        g.CopyGeogCSFrom(o);
        quor::data::CreateSpatialReferenceFromOgr(&g, geographic.put());
      }
    }
    clock.Next("latlongs");
    progress.Message(L"Assigning latlongs");
    const int32_t tilesDown = (rows + kTileSide - 1) / kTileSide, tilesAcross = (columns + kTileSide - 1) / kTileSide;
    progress.Range(0, tilesDown * tilesAcross);
    progress.Position(0);
    // The whole extent divided by the working size, so the cell centres cover the same ground as
    // the analysis grid.
    const double cw = (extent.XMax - extent.XMin) / columns, ch = (extent.YMax - extent.YMin) / rows;
    std::vector<double> xs, ys;
    int32_t step = 0;
    for (int32_t r0 = 0; r0 < rows; r0 += kTileSide)
      for (int32_t c0 = 0; c0 < columns; c0 += kTileSide) {
        progress.Position(++step);
        auto it = store.map.find(TileKey(columns, c0, r0));
        if (it == store.map.end()) continue;
        rasterTile& t = *it->second;
        t.EnsureLoaded();
        xs.resize(static_cast<size_t>(t.cellCount));
        ys.resize(xs.size());
        for (int32_t i = 0; i < t.cellCount; ++i) {
          // Half a cell leads to the centre: from XMin = 0 with cells 2 wide, column 10 lies at
          // 10.5 * 2 = 21. Rows count downwards from YMax.
          xs[i] = extent.XMin + (c0 + i % t.columns + 0.5) * cw;
          ys[i] = extent.YMax - (r0 + i / t.columns + 0.5) * ch;
        }
        // Converts the whole tile in one call and in place; xs then holds longitudes and ys
        // latitudes.
        if (geographic) quor::data::ProjectPoints(sr.get(), geographic.get(), xs.size(), xs.data(), ys.data());
        for (int32_t i = 0; i < t.cellCount; ++i) t.cells[i].longitude = xs[i], t.cells[i].latitude = ys[i];
        // A failed save is thrown to the handler at the end, which empties the store and reports
        // the text.
        if (t.Save() < 0) throw TileFileError("Error saving tile data. ");
        t.Unload();
      }

    // 11. Existing land use.
    std::vector<BoundaryCell> boundary;
    if (landUse && landUse->loaded) {
      clock.Next("land use");
      for (int32_t r0 = 0; r0 < rows; r0 += kTileSide)
        for (int32_t c0 = 0; c0 < columns; c0 += kTileSide) {
          auto it = store.map.find(TileKey(columns, c0, r0));
          if (it == store.map.end()) {
            std::fprintf(stderr, "tile not found!\n");
            continue;
          }
          rasterTile& t = *it->second;
          t.EnsureLoaded();
          for (int32_t i = 0; i < t.cellCount; ++i) {
            RegionCell& c = t.cells[i];
            bool outside = false;
            // Needs the coordinates of the previous step. A cell inside an existing region is
            // selected (state 1) and flagged, so later stages can tell it from a grown one.
            if (LandUseAt(*landUse, c.latitude, c.longitude, &outside)) {
              c.setState(1);
              c.set(RegionCell::kInLandUse, true);
              t.dirty = true;
            }
          }
          // Tiles without such a cell are not written again.
          if (t.dirty) t.SaveOrThrow();
          t.Unload();
        }
      // The cells now carry the flags, so the bit mask is released before the marking starts.
      landUse.reset();
      const Sphere sphere{SphereRadiusOf(sr.get()), std::numbers::pi / 180.0};
      TileSet tiles(store.map, columns);
      Grid grid{store.map, tiles, columns, rows};
      // Relies on the flags set in the loop above. The list is handed to GrowRegions later and
      // stays empty without existing regions.
      CollectExistingBoundary(grid, boundary);
      UnitVectorCache cache;
      MarkExistingLandUse(grid, cache, s->minimumDistanceMeters, sphere, &progress);
      // This tile set ends with the stage, and growing and output open their own on the same map,
      // so it hands its tiles back first.
      tiles.SwapOut(store.map);
    }

    // 12. Growing.
    std::vector<RegionStatistic> statistics;
    // For the cells shape this stage is passed over, the statistics stay empty and no table is
    // written below.
    if (s->shape != kShapeCells) {
      clock.Next("grow");
      bool cancelled = false;
      uint32_t status = 0;
      TileSet tiles(store.map, columns);
      Grid grid{store.map, tiles, columns, rows};
      const int32_t result =
          GrowRegions(grid, cellWidth, cellHeight, *s, boundary, &progress, &cancelled, &status, statistics);
      // Checked before the result, so a cancelled run ends with E_ABORT and no error message.
      if (cancelled) return E_ABORT;
      if (result < 0) {
        // The warning about constant values is posted before the error, as an explanation of it.
        if ((status & ConstantValues) && reporter) reporter->AddMessage(quorGPMessageTypeWarning, 10506, messages);
        if (reporter) reporter->AddMessage(quorGPMessageTypeError, 10501, messages);
        return result;
      }
      // Fewer regions than requested is a success with a warning; the output is still written.
      if ((status & FewerRegions) && reporter) reporter->AddMessage(quorGPMessageTypeWarning, 10494, messages);
      tiles.SwapOut(store.map);
    }

    // 13. Output.
    clock.Next("output");
    OutputTotals totals;
    // Takes the working size; the output's own size is read from the dataset.
    hr = WriteRegionOutput(outDataset.get(), columns, rows, store.map, *s, &progress, messages, &totals);
    // Done before the result is checked, so the tile files go on failure too.
    store.Clear();
    if (FAILED(hr)) return hr;
    // The table is written to the closed dataset; closing writes its last
    // blocks, and one that failed to close is gone.
    outDataset = nullptr;
    if (FAILED(hr = quor::data::ClosedWhole(pending.Path()))) {
      error(quor::data::LastErrorMessage());
      return hr;
    }
    if (s->shape != kShapeCells) {
      clock.Next("table");
      // The table is saved beside the raster, which GDAL fails only in
      // words: the watch hears them.
      const HRESULT table =
          quor::data::WriteWatched(pending, [&] { return WriteRegionTable(pending.Path(), totals, statistics); });
      // Only a write fault has its text posted here, but any failure ends the run. S_FALSE, a
      // table that could not be opened, passes.
      if (table == QUOR_E_WRITE_FAULT) error(quor::data::LastErrorMessage());
      if (FAILED(table)) return table;
    }
    // The output element names the final path, where the raster now lies.
    if (FAILED(hr = pending.Commit())) {
      error(quor::data::LastErrorMessage());
      return hr;
    }
    return hr;
  } catch (const TileFileError& e) {
    // Catches the tile errors that the stages do not handle themselves, such as a failed load or a
    // failed save of coordinates. The reading and working tile stages turn their own save errors
    // into the disk-full result.
    store.Clear();
    error(e.what());
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    // Reported as what it is, not as a lack of disk space.
    store.Clear();
    if (reporter) reporter->AddMessage(quorGPMessageTypeError, 10005, messages);
    return E_OUTOFMEMORY;
  }
}
