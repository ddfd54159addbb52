/*
 * Turns tool parameters into open rasters and extents, then measures those rasters by cell size,
 * band range or the values under points. InputExtent opens its input through OpenInputRaster
 * before trying it as a feature class, and ValidateTrainingInputs compares two such extents. Band
 * ranges come either from stored statistics or from a block-by-block scan, in which ScanBandMinMax
 * feeds blocks to ScanMinMax. Both block readers ask the tracker before every read, so a stop
 * takes effect between blocks and leaves what was gathered so far in the caller's vector.
 */
#include "GPZUFunctions/classification/shared/ClassificationInputs.h"

#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/geometry.h"
#include "platform/host/gp/object.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <limits>
#include <map>

using quor::ComPtr;
using quor::host::As;

namespace ZuClassify {

namespace {

// Lowers one character at a time, so the result has the length of the input and a position found
// in it also holds in the original text. IsImageServiceUrl relies on that when it erases from the
// unlowered address.
std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// Succeeds only for sizes above zero on both axes; a NaN fails the comparisons too. Callers divide
// by both values without testing them again.
bool CellSize(IRaster* raster, double* cx, double* cy) {
  auto props = As<IRasterProps>(raster);
  ComPtr<IPnt> cell;
  if (!props || FAILED(props->get_MeanCellSize(cell.put())) || !cell) return false;
  return quor::data::ReadPnt(cell.get(), cx, cy) && *cx > 0.0 && *cy > 0.0;
}

// The tracker's step progressor over a count of blocks, shown.
ComPtr<IStepProgressor> StartProgress(ITrackCancel* tracker, int64_t steps) {
  // Null is a normal result here, without a tracker or when it has no progressor, so callers test
  // the pointer before moving the position.
  ComPtr<IStepProgressor> p;
  if (!tracker || FAILED(tracker->get_Progressor(p.put())) || !p) return nullptr;
  p->put_MinRange(0);
  p->put_MaxRange(static_cast<int32_t>(std::min<int64_t>(steps, INT32_MAX)));
  p->put_StepValue(1);
  p->put_Position(0);
  p->Show();
  return p;
}

}  // namespace

// The flag starts as true, so a Continue call that fails without writing it counts as permission
// to go on.
bool IsVariantFalseProperty(ITrackCancel* tracker) {
  if (!tracker) return false;
  VARIANT_BOOL goOn = VARIANT_TRUE;
  tracker->Continue(&goOn);
  return goOn == VARIANT_FALSE;
}

// Classvalue wins even when Value stands earlier in the table: with Value at 1 and Classvalue at 4
// the index is 4. Both outputs are optional.
HRESULT FindClassValueField(IFields* fields, std::wstring* name, int32_t* index) {
  if (!fields) return E_POINTER;
  LONG classvalue = -1, value = -1;
  fields->FindField(BString(L"Classvalue"), &classvalue);
  fields->FindField(BString(L"Value"), &value);
  if (classvalue < 0 && value < 0) return E_FAIL;
  const bool first = classvalue >= 0;
  if (name) *name = first ? L"Classvalue" : L"Value";
  if (index) *index = static_cast<int32_t>(first ? classvalue : value);
  return S_OK;
}

bool IsImageServiceUrl(std::wstring_view text, std::wstring* serviceUrl) {
  size_t start = 0;
  while (start < text.size() && std::iswspace(text[start])) ++start;
  std::wstring url(text.substr(start));
  const std::wstring lower = Lower(url);
  if (lower.rfind(L"http", 0) != 0) return false;
  const size_t host = lower.find(L"/pixelhost");
  if (host == std::wstring::npos || host < 8) return false;
  const size_t rest = lower.find(L"/rest/");
  if (rest != std::wstring::npos && rest > 0) url.erase(rest, 5);
  if (serviceUrl) *serviceUrl = url;
  return true;
}

// S_OK alone does not promise a raster, so a caller must test the pointer as well. The output is
// nulled before any early return, which keeps a stale pointer from being taken for a result.
HRESULT OpenInputRaster(IGPUtilities*, IGPValue* value, IRaster** raster, std::wstring* path, std::wstring* why) {
  if (!raster) return E_POINTER;
  *raster = nullptr;
  if (why) why->clear();
  if (!value) {
    if (why) *why = L"no value";
    return S_FALSE;
  }
  BString text;
  value->GetAsText(text.put());
  std::wstring service;
  // Tested before anything is treated as a path, so a service address gets its own reason instead
  // of a failed open on disk.
  if (IsImageServiceUrl(text.view(), &service)) {
    if (why) *why = L"image services are not available on this platform: " + service;
    return E_NOTIMPL;
  }
  // A raster dataset value names its file; any other value is its text.
  BString catalog;
  if (auto element = As<IDataElement>(value)) element->get_CatalogPath(catalog.put());
  std::wstring name(catalog.view().empty() ? text.view() : catalog.view());
  size_t start = 0;
  while (start < name.size() && std::iswspace(name[start])) ++start;
  name.erase(0, start);
  auto utf8 = quor::WideToUtf8(name);
  if (!utf8 || utf8->empty()) {
    if (why) *why = utf8 ? L"no value" : L"the path is not valid text";
    // Empty text counts as no value and gives S_FALSE; text that cannot be converted counts as a
    // dataset that cannot be opened and gives S_OK without a raster.
    return utf8 ? S_FALSE : S_OK;
  }
  ComPtr<IRasterDataset> dataset;
  // Cleared first so that the message read after a failure belongs to this open and not to an
  // earlier call.
  quor::data::ClearError();
  if (FAILED(quor::data::OpenRasterDataset(*utf8, false, dataset.put())) || !dataset) {
    if (why) *why = quor::Utf8ToWide(quor::data::LastErrorMessage()).value_or(L"cannot be opened: " + name);
    return S_OK;
  }
  ComPtr<IRaster> r;
  // The default raster is asked for only when the dataset lacks the fuller interface or that
  // interface yields nothing.
  if (auto full = As<IRasterDataset2>(dataset.get())) full->CreateFullRaster(r.put());
  if (!r) dataset->CreateDefaultRaster(r.put());
  if (!r) {
    if (why) *why = L"no raster in " + name;
    return S_FALSE;
  }
  if (path) *path = quor::Utf8ToWide(quor::data::PathOf(dataset.get())).value_or(name);
  *raster = r.Detach();
  return S_OK;
}

// Tries the cheapest source first: the value's own extent, then the raster it names, then a
// feature class. Once a raster opens the search ends, so a raster that gives no extent yields null
// and is not retried as features.
ComPtr<IEnvelope> InputExtent(IGPUtilities* utilities, IGPValue* value) {
  if (auto geo = As<IGeoDataset>(value)) {
    ComPtr<IEnvelope> e;
    if (SUCCEEDED(geo->get_Extent(e.put())) && e) return e;
  }
  ComPtr<IRaster> raster;
  std::wstring path;
  ComPtr<IEnvelope> e;
  if (OpenInputRaster(utilities, value, raster.put(), &path) == S_OK && raster) {
    if (auto geo = As<IGeoDataset>(raster.get())) geo->get_Extent(e.put());
    return e;
  }
  // Training samples: a feature class.
  BString text;
  if (auto element = As<IDataElement>(value)) element->get_CatalogPath(text.put());
  if (text.view().empty()) value->GetAsText(text.put());
  auto utf8 = quor::WideToUtf8(text.view());
  ComPtr<IFeatureClass> features;
  if (!utf8 || utf8->empty() || FAILED(quor::data::OpenFeatureClass(*utf8, features.put())) || !features)
    return nullptr;
  if (auto geo = As<IGeoDataset>(features.get())) geo->get_Extent(e.put());
  return e;
}

bool ValidateTrainingInputs(IGPUtilities* utilities, IGPValue* first, IGPValue* second,
                            ComPtr<IEnvelope>* firstExtent) {
  if (!utilities || !first || !second || !firstExtent) return false;
  // An extent already present is trusted as it is, which saves reopening the first input on
  // repeated checks. A caller that changes the first input must clear it, or the old area is
  // compared.
  if (!*firstExtent) *firstExtent = InputExtent(utilities, first);
  ComPtr<IEnvelope> other = InputExtent(utilities, second);
  if (!*firstExtent || !other) return false;
  ComPtr<ISpatialReference> a, b;
  (*firstExtent)->get_SpatialReference(a.put());
  other->get_SpatialReference(b.put());
  quor::data::Box box = quor::data::BoxOf(other.get());
  // Projection happens only when both references are known and differ. If either is missing, the
  // coordinates are compared as though they shared one system.
  if (a && b && !quor::data::SameSpatialReference(a.get(), b.get())) {
    if (FAILED(quor::data::ProjectBox(box, b.get(), a.get(), &box))) return false;
  }
  const quor::data::Box mine = quor::data::BoxOf(firstExtent->get());
  if (mine.empty || box.empty) return false;
  // Width and height of the common area; a gap makes them negative. Spans 0 to 10 and 10 to 20
  // give a width of 0, so inputs that merely touch along an edge do not overlap.
  const double w = std::min(mine.xmax, box.xmax) - std::max(mine.xmin, box.xmin);
  const double h = std::min(mine.ymax, box.ymax) - std::max(mine.ymin, box.ymin);
  return w > 0.0 && h > 0.0;
}

// The envelope's own reference is never read: its coordinates are taken to be in the raster's
// reference already, and the caller must see to that. The cell size is read before any property is
// changed.
HRESULT SnapRasterExtentToCells(IEnvelope* extent, IRaster* raster) {
  if (!raster || !extent) return E_POINTER;
  auto props = As<IRasterProps>(raster);
  double cx = 0, cy = 0;
  if (!props || !CellSize(raster, &cx, &cy)) return E_FAIL;
  double xmin, ymin, xmax, ymax;
  extent->QueryCoords(&xmin, &ymin, &xmax, &ymax);
  // With cells of 10, a span from 12 to 37 grows to 10 through 40. Floor and ceil also move
  // negative coordinates outward, where truncation would cut -12 to -10 and lose part of the area.
  const double x0 = std::floor(xmin / cx) * cx, y0 = std::floor(ymin / cy) * cy;
  const double x1 = std::ceil(xmax / cx) * cx, y1 = std::ceil(ymax / cy) * cy;
  // The span is already whole cells, so adding a half before truncating only absorbs division
  // error: 2.9999999 becomes 3, not 2.
  const double columns = std::trunc((x1 - x0) / cx + 0.5), rows = std::trunc((y1 - y0) / cy + 0.5);
  // Written as a negated whole so that a NaN, which fails every comparison, is refused as well. It
  // also keeps the casts to LONG below in range and rejects an extent that spans no cell.
  if (!(columns >= 1 && rows >= 1 && columns <= INT32_MAX && rows <= INT32_MAX)) return E_INVALIDARG;
  ComPtr<ISpatialReference> sr;
  props->get_SpatialReference(sr.put());
  ComPtr<IEnvelope> snapped;
  HRESULT hr = quor::data::CreateEnvelope({x0, y0, x1, y1, false}, sr.get(), snapped.put());
  if (FAILED(hr)) return hr;
  // Extent, height and width have to agree: 30 units over 3 columns keeps the cell at 10, whereas
  // changing one alone would imply another cell size.
  props->put_Extent(snapped.get());
  props->put_Height(static_cast<LONG>(rows));
  props->put_Width(static_cast<LONG>(columns));
  return S_OK;
}

// A raster with no bands returns S_OK and an empty vector.
HRESULT GetBandMinMaxFromStatistics(IRaster* raster, std::vector<BandRange>* ranges) {
  auto bands = As<IRasterBandCollection>(raster);
  if (!bands || !ranges) return E_POINTER;
  LONG count = 0;
  bands->get_Count(&count);
  ranges->assign(static_cast<size_t>(std::max<LONG>(count, 0)), BandRange{});
  bool missing = false;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IRasterBand> band;
    VARIANT_BOOL has = VARIANT_FALSE, valid = VARIANT_FALSE;
    ComPtr<IRasterStatistics> stats;
    if (SUCCEEDED(bands->Item(i, band.put())) && band) band->get_HasStatistics(&has);
    if (has && SUCCEEDED(band->get_Statistics(stats.put())) && stats) stats->get_IsValid(&valid);
    // The flag is reset for each band, so a band that cannot be fetched, has no statistics or has
    // invalid ones ends up here alike.
    if (!valid) {
      missing = true;
      continue;
    }
    stats->get_Minimum(&(*ranges)[static_cast<size_t>(i)].minimum);
    stats->get_Maximum(&(*ranges)[static_cast<size_t>(i)].maximum);
  }
  if (!missing) return S_OK;
  rstPixelType type = PT_UNKNOWN;
  if (auto props = As<IRasterProps>(raster)) props->get_PixelType(&type);
  if (type != PT_UCHAR) return S_FALSE;
  // Ranges already read are replaced too, putting every band on one scale. If band 0 has (12, 200)
  // and band 1 has nothing, both become (0, 255).
  for (auto& r : *ranges) r = {0.0, 255.0};
  return S_OK;
}

// Accumulates over calls: it only widens what the ranges hold, so the caller sets the starting
// values once and passes the same vector for each block. Planes beyond the vector's size are
// ignored.
template <class T>
HRESULT ScanMinMax(IPixelBlock* block, std::vector<BandRange>* ranges) {
  if (!block || !ranges) return E_POINTER;
  LONG w = 0, h = 0, planes = 0;
  block->get_Width(&w);
  block->get_Height(&h);
  block->get_Planes(&planes);
  const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (LONG p = 0; p < planes && static_cast<size_t>(p) < ranges->size(); ++p) {
    // Each plane by its own validity: bands may lack data in different
    // cells, and a NoData value is no value of the band.
    const uint8_t* mask = quor::data::PixelMask(block, p);
    const T* data = static_cast<const T*>(quor::data::PixelData(block, p));
    if (!data || !mask) return E_POINTER;
    BandRange& r = (*ranges)[static_cast<size_t>(p)];
    for (size_t i = 0; i < cells; ++i) {
      if (!quor::data::MaskGet(mask, i)) continue;
      const double v = static_cast<double>(data[i]);
      // Two separate tests, not an else, because the first valid value must set both ends: from
      // the inverted start, 7 gives (7, 7). A floating-point NaN fails both and leaves the range
      // alone.
      if (v < r.minimum) r.minimum = v;
      if (v > r.maximum) r.maximum = v;
    }
  }
  return S_OK;
}

// The template's body is visible only here, so other source files can link just the types listed.
// Using another type there would compile against the header and then fail at link time.
template HRESULT ScanMinMax<uint8_t>(IPixelBlock*, std::vector<BandRange>*);
template HRESULT ScanMinMax<int8_t>(IPixelBlock*, std::vector<BandRange>*);
template HRESULT ScanMinMax<uint16_t>(IPixelBlock*, std::vector<BandRange>*);
template HRESULT ScanMinMax<int16_t>(IPixelBlock*, std::vector<BandRange>*);
template HRESULT ScanMinMax<uint32_t>(IPixelBlock*, std::vector<BandRange>*);
template HRESULT ScanMinMax<int32_t>(IPixelBlock*, std::vector<BandRange>*);
template HRESULT ScanMinMax<float>(IPixelBlock*, std::vector<BandRange>*);
template HRESULT ScanMinMax<double>(IPixelBlock*, std::vector<BandRange>*);

HRESULT ScanBandMinMax(ITrackCancel* tracker, IRaster* raster, int32_t blockSide, std::vector<BandRange>* ranges) {
  auto bands = As<IRasterBandCollection>(raster);
  auto props = As<IRasterProps>(raster);
  if (!bands || !props || !ranges) return E_POINTER;
  if (blockSide <= 0) return E_INVALIDARG;
  LONG count = 0;
  bands->get_Count(&count);
  // The inverted start makes any ordinary cell value replace both ends, and a minimum above the
  // maximum afterwards marks a band where nothing was counted.
  const double big = std::numeric_limits<double>::max();
  ranges->assign(static_cast<size_t>(std::max<LONG>(count, 0)), BandRange{big, -big});
  rstPixelType type = PT_UNKNOWN;
  LONG width = 0, height = 0;
  props->get_PixelType(&type);
  props->get_Width(&width);
  props->get_Height(&height);
  if (type < PT_UCHAR || type > PT_DOUBLE) return E_NOTIMPL;
  ComPtr<IPnt> size;
  quor::data::CreatePnt(blockSide, blockSide, size.put());
  ComPtr<IPixelBlock> block;
  HRESULT hr = raster->CreatePixelBlock(size.get(), block.put());
  if (FAILED(hr)) return hr;
  if (!block) return E_POINTER;
  // Rounds up so a partial last block is read too: width 2500 with side 1024 gives 3523 / 1024 = 3
  // blocks. The 64-bit sum cannot overflow for large widths.
  const int64_t across = (static_cast<int64_t>(width) + blockSide - 1) / blockSide;
  const int64_t down = (static_cast<int64_t>(height) + blockSide - 1) / blockSide;
  auto progress = StartProgress(tracker, across * down);
  for (int64_t row = 0; row < down; ++row) {
    for (int64_t col = 0; col < across; ++col) {
      if (IsVariantFalseProperty(tracker)) return E_ABORT;
      ComPtr<IPnt> topLeft;
      quor::data::CreatePnt(static_cast<double>(col * blockSide), static_cast<double>(row * blockSide), topLeft.put());
      hr = raster->Read(topLeft.get(), block.get());
      if (FAILED(hr)) return hr;
      // The lambda's argument serves only to carry the pixel type; the scan's result leaves
      // through hr, which is tested right after.
      quor::data::DispatchPixelType(type, [&](auto t) { hr = ScanMinMax<decltype(t)>(block.get(), ranges); });
      if (FAILED(hr)) return hr;
      // Counts finished blocks: with 3 across, row 1 and column 0 give 4. The cap matches the one
      // placed on the progressor's maximum.
      if (progress) progress->put_Position(static_cast<int32_t>(std::min<int64_t>(row * across + col + 1, INT32_MAX)));
    }
  }
  return S_OK;
}

// Works in three passes: points become cell numbers, cells are grouped by tile, then each tile is
// read once for all its points. Records that get no value keep what they held, and after an error
// or stop the tiles already done remain filled in.
HRESULT SampleRasterAtPoints(ITrackCancel* tracker, IRaster* raster, ISpatialReference* pointsReference,
                             std::vector<AccuracyPointRecord>* records, bool targetIsGroundTruth) {
  if (!raster || !pointsReference || !records) return E_POINTER;
  if (records->empty()) return E_INVALIDARG;
  auto props = As<IRasterProps>(raster);
  double cx = 0, cy = 0;
  if (!props || !CellSize(raster, &cx, &cy)) return E_FAIL;
  ComPtr<IEnvelope> extent;
  ComPtr<ISpatialReference> rasterReference;
  props->get_Extent(extent.put());
  props->get_SpatialReference(rasterReference.put());
  const quor::data::Box box = quor::data::BoxOf(extent.get());
  LONG width = 0, height = 0;
  props->get_Width(&width);
  props->get_Height(&height);
  rstPixelType type = PT_UNKNOWN;
  props->get_PixelType(&type);

  const size_t n = records->size();
  std::vector<double> x(n), y(n);
  // Projection overwrites its arrays, so it works on copies and the records keep their coordinates
  // in the points' own reference.
  for (size_t i = 0; i < n; ++i) x[i] = (*records)[i].X, y[i] = (*records)[i].Y;
  // Without a raster reference the points are taken to be in the raster's coordinates already.
  if (rasterReference && !quor::data::SameSpatialReference(pointsReference, rasterReference.get())) {
    HRESULT hr = quor::data::ProjectPoints(pointsReference, rasterReference.get(), n, x.data(), y.data());
    if (FAILED(hr)) return hr;
  }
  // The cell under each point; -1 for a point off the raster (or one that
  // did not project). Floor, not truncation: -0.5 cells is outside.
  std::vector<int64_t> cell(n, -1);
  for (size_t i = 0; i < n; ++i) {
    // Rows count downward from the top edge, hence ymax minus y. With xmin 100, cells of 10 and 5
    // columns, x = 125 falls in column 2, while x = 150, exactly on the right edge, gives 5 and is
    // outside.
    const double c = std::floor((x[i] - box.xmin) / cx), r = std::floor((box.ymax - y[i]) / cy);
    if (c >= 0 && r >= 0 && c < width && r < height) cell[i] = static_cast<int64_t>(r) * width + static_cast<int64_t>(c);
  }
  ComPtr<IPnt> size;
  quor::data::CreatePnt(blockSize, blockSize, size.put());
  ComPtr<IPixelBlock> block;
  HRESULT hr = raster->CreatePixelBlock(size.get(), block.put());
  if (FAILED(hr)) return hr;
  if (!block) return E_POINTER;
  // The points of each tile, tiles in row order: only tiles with points are read.
  const int64_t across = (static_cast<int64_t>(width) + blockSize - 1) / blockSize;
  std::map<int64_t, std::vector<size_t>> tiles;
  for (size_t i = 0; i < n; ++i) {
    if (cell[i] < 0) continue;
    const int64_t r = cell[i] / width, c = cell[i] % width;
    // With width 2500 there are 3 tiles across, so the cell at row 1100, column 2100 goes to tile
    // 1 * 3 + 2 = 5.
    tiles[(r / blockSize) * across + c / blockSize].push_back(i);
  }
  for (const auto& entry : tiles) {
    // Named, not bound: a lambda below uses them.
    const int64_t tile = entry.first;
    const std::vector<size_t>& points = entry.second;
    if (IsVariantFalseProperty(tracker)) return E_ABORT;
    // Undoes the tile number: tile 5 with 3 across starts at column 2048, row 1024.
    const int64_t c0 = (tile % across) * blockSize, r0 = (tile / across) * blockSize;
    ComPtr<IPnt> topLeft;
    quor::data::CreatePnt(static_cast<double>(c0), static_cast<double>(r0), topLeft.put());
    hr = raster->Read(topLeft.get(), block.get());
    if (FAILED(hr)) return hr;
    const uint8_t* mask = quor::data::PixelMask(block.get(), 0);
    const void* data = quor::data::PixelData(block.get(), 0);
    if (!mask || !data) return E_POINTER;
    bool known = quor::data::DispatchPixelType(type, [&](auto t) {
      using T = decltype(t);
      for (size_t i : points) {
        const int64_t r = cell[i] / width - r0, c = cell[i] % width - c0;
        // The row stride is the full block side, even for tiles that reach past the raster's edge.
        // Row 1100, column 2100 becomes 76, 52 within tile 5, so the index is 76 * 1024 + 52 =
        // 77876.
        const size_t at = static_cast<size_t>(r) * blockSize + static_cast<size_t>(c);
        // A point on a NoData cell keeps its earlier value, which is -1 for a fresh record, so it
        // still reads as not assessed.
        if (!quor::data::MaskGet(mask, at)) continue;
        const double v = static_cast<double>(static_cast<const T*>(data)[at]);
        (targetIsGroundTruth ? (*records)[i].GroundTruth : (*records)[i].Classified) = v;
      }
    });
    // The pixel type is judged only when a tile is read; if every point lies off the raster, the
    // loop never runs and the result is S_OK.
    if (!known) return E_NOTIMPL;
  }
  return S_OK;
}

}  // namespace ZuClassify
