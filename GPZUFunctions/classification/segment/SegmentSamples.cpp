/*
 * Builds one attribute vector per chosen segment of a segmented raster, which is walked in square
 * tiles of kSegmentTile cells. Segments inside one tile are labelled and computed from that tile
 * alone; segments across tile borders carry a positive number in the inter-index raster and are
 * computed in a later pass from the full rasters. Both sample builders start with SampleRun::Open,
 * read tiles through SegmentTile, then add the crossing segments. The largest segment size is
 * raised along the way and returned as rangeValue, the kind of value SegmentAttributeRanges takes.
 */
#include "GPZUFunctions/classification/segment/SegmentSamples.h"

#include "platform/com/text.h"
#include "platform/host/data/geometry.h"
#include "platform/pixmere/segmentation.h"

#include <algorithm>
#include <new>

namespace ZuClassify {

namespace data = quor::data;
using quor::ComPtr;

// The numbers go into a temporary one-band 32-bit raster that index owns. It stays set when the
// numbering itself fails, so the HRESULT decides whether its content can be used.
HRESULT NumberSegments(GDALDataset* segmented, RunTempFolder& temp, GdalDataset* index, int32_t* count,
                       double* rangeValue, std::wstring* why) {
  if (!segmented) return E_POINTER;
  const std::wstring path = temp.MakeUniqueTempPath(L"SegmIndex_%d.tif");
  *index = path.empty() ? nullptr : CreateLike(segmented, path, 1, GDT_Int32);
  if (!*index) return *why = L"Cannot create a temporary raster.", E_FAIL;
  return pixmere::CreateIndexRasterFromSegmentRaster(segmented, index->get(), kSegmentTile, kSegmentTile, false, count,
                                                     rangeValue, why);
}

namespace {

void SetColumns(GDALDataset* segmented, GDALDataset* extra, pixmere::UsedAttributes* used) {
  used->colorColumns = segmented->GetRasterCount();
  used->bandColumns = extra ? extra->GetRasterCount() : 0;
}

}  // namespace

namespace {

// The inter-index raster saved beside the segmented raster when it was made
// for tiles of kSegmentTile on this grid; else one made in the run's folder.
HRESULT OpenInterIndex(const std::wstring& segmentedPath, GDALDataset* segmented, RunTempFolder& temp,
                       GdalDataset* inter, int32_t* count, double* range, std::wstring* why) {
  int32_t tileSize = 0;
  GDALDataset* found = nullptr;
  auto utf8 = quor::WideToUtf8(segmentedPath);
  if (utf8 && !utf8->empty() && SUCCEEDED(pixmere::OpenInterIndexRaster(*utf8, &found, &tileSize, count, range)))
    inter->reset(found);
  // The numbering depends on where tile borders fall: a segment inside a large tile may cross the
  // border of a smaller one. A saved raster for another tile size or extent is therefore dropped,
  // and count and range are written again below.
  if (*inter && (tileSize != kSegmentTile || (*inter)->GetRasterXSize() != segmented->GetRasterXSize() ||
                 (*inter)->GetRasterYSize() != segmented->GetRasterYSize()))
    inter->reset();
  if (*inter) return S_OK;
  const std::wstring path = temp.MakeUniqueTempPath(L"SegmInterIndex_%d.tif");
  auto target = quor::WideToUtf8(path);
  if (path.empty() || !target) return *why = L"Cannot create a temporary raster.", E_FAIL;
  HRESULT hr = pixmere::WriteInterIndexRaster(segmented, kSegmentTile, *target, count, range, why);
  if (FAILED(hr)) return hr;
  *inter = OpenGdal(path);
  return *inter ? S_OK : (*why = L"Cannot open the inter-index raster.", E_FAIL);
}

// What both sample builders open: the additional raster checked against
// the segmented raster, the column counts, the inter-index raster, its
// count and the largest segment across tiles.
struct SampleRun {
  GdalDataset inter;
  int32_t interCount = 0;
  // Starts as the range that comes with the inter-index raster; the builders raise it with the
  // inner segments they meet.
  double largest = 0;
  HRESULT Open(const std::wstring& segmentedPath, GDALDataset* segmented, GDALDataset* extra, RunTempFolder& temp,
               pixmere::UsedAttributes* used, std::wstring* why) {
    if (extra && (extra->GetRasterXSize() != segmented->GetRasterXSize() ||
                  extra->GetRasterYSize() != segmented->GetRasterYSize()))
      return *why = L"The additional raster must have the rows and columns of the segmented raster.", E_FAIL;
    // The column counts must be in place before NumActiveCols is asked, because attributes taken
    // from the additional raster have no columns without it.
    SetColumns(segmented, extra, used);
    // Samples without a column would train a classifier on nothing.
    if (used->NumActiveCols() == 0)
      return *why = L"The selected segment attributes give no value: MEAN and STD need an additional raster.",
             E_INVALIDARG;
    return OpenInterIndex(segmentedPath, segmented, temp, &inter, &interCount, &largest, why);
  }
};

// One tile of a segmented raster: its colours, its inter-index values and
// the numbers (1 ...) of the segments that lie inside it, 0 elsewhere.
struct SegmentTile {
  // w and h shrink at the right and bottom edges. Cell arrays are packed by w, so cell (r, c) is
  // at r * w + c, unlike the class blocks, whose stride stays kSegmentTile. number counts label 0
  // too, so the segments are 1 to number - 1.
  int32_t x = 0, y = 0, w = 0, h = 0, bands = 0, number = 0;
  std::vector<uint8_t> colours, valid, interValid;
  std::vector<int32_t> inter, labels;
  std::vector<int64_t> cells;  // per inner number

  // Buffers are sized once for a full tile and reused by later reads, so Init must succeed before
  // Read.
  HRESULT Init(int32_t planeCount) {
    bands = planeCount;
    const size_t side = static_cast<size_t>(kSegmentTile) * kSegmentTile;
    try {
      colours.resize(side * bands);
      valid.resize(side);
      interValid.resize(side);
      inter.resize(side);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT Read(GDALDataset* segmented, GDALDataset* interIndex, int32_t tx, int32_t ty, std::wstring* why) {
    x = tx, y = ty;
    w = std::min(kSegmentTile, segmented->GetRasterXSize() - tx);
    h = std::min(kSegmentTile, segmented->GetRasterYSize() - ty);
    if (!pixmere::ReadByteWindow(segmented, x, y, w, h, bands, colours.data(), valid.data()))
      return *why = L"Cannot read the segmented raster.", E_FAIL;
    if (!pixmere::ReadIdWindow(interIndex, x, y, w, h, inter.data(), interValid.data()))
      return *why = L"Cannot read the inter-index raster.", E_FAIL;
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < n; ++i) {
      if (!interValid[i]) inter[i] = 0;
      // A cell stays valid when both rasters have a value there and its inter-index number is 0.
      // Cells of crossing segments so get label 0 and are left to the later pass, which keeps a
      // segment from giving one sample per tile.
      valid[i] = valid[i] && interValid[i] && inter[i] == 0 ? 255 : 0;
    }
    number = pixmere::LabelEqualRegions(colours.data(), valid.data(), w, h, bands, &labels);
    cells.assign(static_cast<size_t>(number), 0);
    // cells[0] collects the cells outside the inner segments, which is why loops over segments
    // start at 1.
    for (size_t i = 0; i < n; ++i) ++cells[static_cast<size_t>(labels[i])];
    return S_OK;
  }
  // The attributes of the inner segments of toOrdinal (number ordinals).
  HRESULT Samples(GDALDataset* extra, std::vector<double>& values, int32_t ordinals,
                  const std::vector<int32_t>& toOrdinal, const pixmere::UsedAttributes& used,
                  pixmere::SegmentAttributes* attributes, std::wstring* why) const {
    if (extra && !pixmere::ReadExtraWindow(extra, x, y, w, h, values.data()))
      return *why = L"Cannot read the additional raster.", E_FAIL;
    // toOrdinal maps a label to its place in the results, with -1 for labels to leave out.
    // ComputeClusterSamples passes it empty when all labels are wanted, with ordinals equal to the
    // label count.
    return attributes->Compute(labels.data(), w, h, colours.data(), bands, extra ? values.data() : nullptr,
                               extra ? extra->GetRasterCount() : 0, ordinals, toOrdinal, used);
  }
};

// A segment's class record: its class (-1 on a tie), its cells, the cells
// of its class.
struct ClassRecord {
  int32_t cls = -1;
  double cells = 0, won = 0;
  double share() const { return cells > 0 ? won / cells : 0.0; }
};
// Counts {1, 4, 0} in a segment of 10 cells give class 1 with won 4 and share 0.4, since the share
// is taken of the whole segment and not of its 5 training cells. A tie such as {3, 3, 0}, or no
// counts at all, gives class -1 and keeps the segment out of the samples.
ClassRecord RecordOf(const int64_t* perClass, size_t k, int64_t cells) {
  const int64_t best = *std::max_element(perClass, perClass + k);
  if (best < 1 || std::count(perClass, perClass + k, best) > 1) return {};
  return {static_cast<int32_t>(std::max_element(perClass, perClass + k) - perClass), static_cast<double>(cells),
          static_cast<double>(best)};
}

}  // namespace

// Works in three steps: count training cells per class in the inner segments, do the same for
// crossing segments over the tiles they cover, then choose which segments become samples. Points
// accept a segment with a clear winning class; polygons also weigh how much of the segment that
// class covers. Samples are appended to out while counts is reset, so out should come in empty for
// the two to agree.
HRESULT ComputeTrainingSamples(IRaster* grid, const std::wstring& segmentedPath, IFeatureClass* features,
                               GDALDataset* segmented, GDALDataset* extra, RunTempFolder& temp,
                               const ClassIndexByValue& classIndex, int32_t k, pixmere::UsedAttributes* used,
                               SegmentSamples* out, std::wstring* why) {
  if (!grid || !features || !segmented || !used || !out) return E_POINTER;
  if (k < 1 || classIndex.empty()) return E_FAIL;
  int32_t shape = 0;
  features->get_ShapeType(&shape);
  const bool polygons = shape == quorGeometryPolygon;
  if (!polygons && shape != quorGeometryPoint && shape != quorGeometryMultipoint)
    return *why = L"Training features of segments must be polygons or points.", E_NOTIMPL;
  SampleRun run;
  HRESULT hr = run.Open(segmentedPath, segmented, extra, temp, used, why);
  if (FAILED(hr)) return hr;
  GdalDataset& inter = run.inter;
  const int32_t interCount = run.interCount;
  double& largest = run.largest;
  ClassRasterizer rasterizer;
  if (FAILED(hr = rasterizer.Bind(grid, features, why))) return hr;
  ComPtr<IPixelBlock3> block3;
  if (FAILED(hr = data::CreatePixelBlock(1, kSegmentTile, kSegmentTile, PT_LONG, block3.put()))) return hr;
  auto block = block3.As<IPixelBlock>();
  const size_t kk = static_cast<size_t>(k);
  // Gives -1 for a class value that is not in the map or whose index is outside 0 to k - 1, so the
  // result can index the per-class arrays once it is tested.
  auto classAt = [&](const int32_t* values, size_t at) {
    auto found = classIndex.find(values[at]);
    return found == classIndex.end() || found->second < 0 || found->second >= k ? -1 : found->second;
  };
  SegmentTile tile;
  if (FAILED(hr = tile.Init(segmented->GetRasterCount()))) return hr;
  std::vector<double> values;
  std::vector<uint8_t> crossing;  // per inter-index number: touched by a training cell
  try {
    // Holds one full tile for all bands of the additional raster, and stays empty without one,
    // when Samples passes null instead.
    values.resize(static_cast<size_t>(kSegmentTile) * kSegmentTile * (extra ? extra->GetRasterCount() : 0));
    crossing.assign(static_cast<size_t>(std::max(interCount, 1)), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const int32_t width = segmented->GetRasterXSize(), height = segmented->GetRasterYSize();

  // Inner pass: the segments inside each tile that training cells touch,
  // counted and computed from the tile alone.
  std::vector<ClassRecord> inner;
  std::vector<std::vector<double>> innerSamples;
  std::vector<int64_t> totals(kk, 0);
  std::vector<int32_t> toOrdinal;
  std::vector<int64_t> perClass;
  std::vector<double> sample;
  for (int32_t ty = 0; ty < height; ty += kSegmentTile)
    for (int32_t tx = 0; tx < width; tx += kSegmentTile) {
      if (FAILED(hr = tile.Read(segmented, inter.get(), tx, ty, why))) return hr;
      // Done before tiles without training cells are skipped, so that the range covers the whole
      // raster and not just the trained part.
      for (int32_t id = 1; id < tile.number; ++id) largest = std::max(largest, static_cast<double>(tile.cells[id]));
      hr = rasterizer.Read(tx, ty, block.get());
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE) continue;
      const auto* classes = static_cast<const int32_t*>(data::PixelData(block.get(), 0));
      const uint8_t* mask = data::PixelMask(block.get(), 0);
      if (!classes || !mask) return E_FAIL;
      toOrdinal.assign(static_cast<size_t>(tile.number), -1);
      int32_t m = 0;
      for (int32_t r = 0; r < tile.h; ++r)
        for (int32_t c = 0; c < tile.w; ++c) {
          const size_t at = static_cast<size_t>(r) * kSegmentTile + c, i = static_cast<size_t>(r) * tile.w + c;
          if (!data::MaskGet(mask, at)) continue;
          const int32_t l = tile.labels[i], v = tile.inter[i];
          // The first sweep marks touched labels with 0, whatever the class value. A segment
          // touched by unknown classes alone still gets a record, with class -1.
          if (l > 0 && toOrdinal[l] < 0) toOrdinal[l] = 0;
          if (v > 0 && v < interCount) crossing[v] = 1;
        }
      // Turns the marks into consecutive ordinals: touched labels 2 and 5 become 0 and 1, the rest
      // stay -1. Sizes below then follow the touched segments instead of all labels in the tile.
      for (auto& o : toOrdinal)
        if (o == 0) o = m++;
      if (m == 0) continue;
      perClass.assign(static_cast<size_t>(m) * kk, 0);
      for (int32_t r = 0; r < tile.h; ++r)
        for (int32_t c = 0; c < tile.w; ++c) {
          const size_t at = static_cast<size_t>(r) * kSegmentTile + c, i = static_cast<size_t>(r) * tile.w + c;
          const int32_t l = tile.labels[i];
          if (l <= 0 || toOrdinal[l] < 0 || !data::MaskGet(mask, at)) continue;
          const int32_t cls = classAt(classes, at);
          if (cls < 0) continue;
          ++perClass[static_cast<size_t>(toOrdinal[l]) * kk + cls];
          // Training cells of inner segments are totalled here and those of crossing segments in
          // the next pass. A cell with an inner label has inter-index number 0, so none is counted
          // twice.
          ++totals[cls];
        }
      pixmere::SegmentAttributes attributes(kSegmentTile, kSegmentTile, false);
      if (FAILED(hr = tile.Samples(extra, values, m, toOrdinal, *used, &attributes, why))) return hr;
      for (int32_t l = 1; l < tile.number; ++l) {
        const int32_t o = toOrdinal[l];
        if (o < 0) continue;
        // inner and innerSamples grow together, also for records of class -1; takeInner relies on
        // the shared index.
        inner.push_back(RecordOf(&perClass[static_cast<size_t>(o) * kk], kk, tile.cells[l]));
        attributes.GetActiveAttributes(o, &sample);
        innerSamples.push_back(sample);
      }
    }

  // Cross-tile pass: the segments across tile borders that training cells
  // touch, counted over every tile they cover.
  std::vector<int32_t> bitToRecord(crossing.size(), -1), recordToBit;
  for (size_t v = 1; v < crossing.size(); ++v)
    if (crossing[v]) bitToRecord[v] = static_cast<int32_t>(recordToBit.size()), recordToBit.push_back(static_cast<int32_t>(v));
  std::vector<int64_t> crossCells(recordToBit.size(), 0), crossClass(recordToBit.size() * kk, 0);
  if (!recordToBit.empty())
    for (int32_t ty = 0; ty < height; ty += kSegmentTile)
      for (int32_t tx = 0; tx < width; tx += kSegmentTile) {
        const int32_t w = std::min(kSegmentTile, width - tx), h = std::min(kSegmentTile, height - ty);
        if (!pixmere::ReadIdWindow(inter.get(), tx, ty, w, h, tile.inter.data(), tile.interValid.data()))
          return *why = L"Cannot read the inter-index raster.", E_FAIL;
        hr = rasterizer.Read(tx, ty, block.get());
        if (FAILED(hr)) return hr;
        // A tile without training cells is still scanned: its cells belong to the size of the
        // crossing segments, and leaving them out would make the shares too high.
        const bool withClasses = hr == S_OK;
        const auto* classes = static_cast<const int32_t*>(data::PixelData(block.get(), 0));
        const uint8_t* mask = data::PixelMask(block.get(), 0);
        for (int32_t r = 0; r < h; ++r)
          for (int32_t c = 0; c < w; ++c) {
            const size_t i = static_cast<size_t>(r) * w + c, at = static_cast<size_t>(r) * kSegmentTile + c;
            const int32_t v = tile.inter[i];
            if (!tile.interValid[i] || v <= 0 || v >= interCount || bitToRecord[v] < 0) continue;
            const size_t rec = static_cast<size_t>(bitToRecord[v]);
            // Counted before the class tests, because the size covers all cells of the segment,
            // trained or not.
            ++crossCells[rec];
            if (!withClasses || !classes || !mask || !data::MaskGet(mask, at)) continue;
            const int32_t cls = classAt(classes, at);
            if (cls < 0) continue;
            ++crossClass[rec * kk + cls];
            ++totals[cls];
          }
      }
  std::vector<ClassRecord> cross;
  for (size_t r = 0; r < recordToBit.size(); ++r) cross.push_back(RecordOf(&crossClass[r * kk], kk, crossCells[r]));

  // The samples: inner segments taken at once, then each class's inner
  // candidates in merge order, then the cross-tile segments in ascending
  // order of their numbers.
  out->counts.assign(kk, 0);
  auto takeInner = [&](size_t r, int32_t cls) {
    out->samples.push_back(innerSamples[r]);
    out->classIndices.push_back(cls);
    ++out->counts[cls];
  };
  std::vector<int32_t> crossClassOf(cross.size(), -1);
  // For points the share plays no part, as a few points cover little of a segment; a clear winner
  // is enough.
  if (!polygons) {
    for (size_t r = 0; r < inner.size(); ++r)
      if (inner[r].cls >= 0) takeInner(r, inner[r].cls);
    for (size_t r = 0; r < cross.size(); ++r) crossClassOf[r] = cross[r].cls;
  } else {
    // accepted sums, per class, the training cells won by the segments taken so far. Segments at
    // least half covered by their class are taken outright; the rest wait as candidates.
    std::vector<double> accepted(kk, 0);
    for (size_t r = 0; r < inner.size(); ++r)
      if (inner[r].cls >= 0 && inner[r].share() >= 0.5) takeInner(r, inner[r].cls), accepted[inner[r].cls] += inner[r].won;
    for (size_t r = 0; r < cross.size(); ++r)
      if (cross[r].cls >= 0 && cross[r].share() >= 0.5) crossClassOf[r] = cross[r].cls, accepted[cross[r].cls] += cross[r].won;
    for (int32_t c = 0; c < k; ++c) {
      // Weaker candidates are drawn on while the accepted cells are below half of the class's
      // training cells. With 100 cells, 30 accepted and candidates that won 15, 10 and 8, the sum
      // goes to 45, then 55, and the third is left out.
      if (!(static_cast<double>(totals[c]) * 0.5 > accepted[c])) continue;
      auto candidates = [c](const std::vector<ClassRecord>& records) {
        std::vector<std::pair<double, size_t>> list;
        for (size_t r = 0; r < records.size(); ++r)
          if (records[r].cls == c && records[r].share() < 0.5) list.push_back({records[r].share(), r});
        // Best covered first; the stable sort keeps equal shares in the order the segments were
        // found, so the choice is repeatable.
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        return list;
      };
      const auto in = candidates(inner), across = candidates(cross);
      double a = accepted[c];
      for (size_t i = 0, j = 0; (i < in.size() || j < across.size()) && static_cast<double>(totals[c]) * 0.5 > a;) {
        // Merges the two sorted lists by share, with an inner segment going first on equal shares.
        // Testing j first also keeps across[j] from being read past its end.
        if (j >= across.size() || (i < in.size() && in[i].first >= across[j].first)) {
          takeInner(in[i].second, c);
          a += inner[in[i].second].won;
          ++i;
        } else {
          crossClassOf[across[j].second] = c;
          a += cross[across[j].second].won;
          ++j;
        }
      }
    }
  }
  // crossOrdinal is indexed by inter-index number and holds the place of the chosen segment, while
  // crossChosen holds the class at that place. Both are filled in one loop so that result j below
  // matches crossChosen[j].
  std::vector<int32_t> crossOrdinal(crossing.size(), -1), crossChosen;
  for (size_t r = 0; r < cross.size(); ++r)
    if (crossClassOf[r] >= 0 && cross[r].cells > 0) {
      crossOrdinal[recordToBit[r]] = static_cast<int32_t>(crossChosen.size());
      crossChosen.push_back(crossClassOf[r]);
    }
  if (!crossChosen.empty()) {
    pixmere::SegmentAttributes attributes(kSegmentTile, kSegmentTile, true);
    // Crossing segments have no single tile to be computed from, so this reads the rasters
    // themselves, once for all chosen segments.
    hr = attributes.Compute(inter.get(), segmented, extra, static_cast<int32_t>(crossChosen.size()), crossOrdinal,
                            *used, 0, why);
    if (FAILED(hr)) return hr;
    for (size_t j = 0; j < crossChosen.size(); ++j) {
      attributes.GetActiveAttributes(static_cast<int32_t>(j), &sample);
      out->samples.push_back(sample);
      out->classIndices.push_back(crossChosen[j]);
      ++out->counts[crossChosen[j]];
    }
  }
  out->rangeValue = largest;
  return S_OK;
}

// Takes segments at a regular step and without classes, so classIndices and counts in out are left
// alone. A skip of 1 or less takes all segments; a larger one takes about one in skip, first from
// the inner segments and then from the crossing ones.
HRESULT ComputeClusterSamples(int32_t skip, const std::wstring& segmentedPath, GDALDataset* segmented,
                              GDALDataset* extra, RunTempFolder& temp, pixmere::UsedAttributes* used,
                              SegmentSamples* out, std::wstring* why) {
  if (!segmented || !used || !out) return E_POINTER;
  skip = std::max(1, skip);
  const int32_t width = segmented->GetRasterXSize(), height = segmented->GetRasterYSize();
  const int32_t bands = segmented->GetRasterCount();
  if (bands < 1 || bands > 3) return *why = L"A segmented raster has 1 to 3 bands.", E_FAIL;
  SampleRun run;
  HRESULT hr = run.Open(segmentedPath, segmented, extra, temp, used, why);
  if (FAILED(hr)) return hr;
  GdalDataset& inter = run.inter;
  const int32_t interCount = run.interCount;
  double& largest = run.largest;
  SegmentTile tile;
  std::vector<double> values;
  if (FAILED(hr = tile.Init(bands))) return hr;
  try {
    values.resize(static_cast<size_t>(kSegmentTile) * kSegmentTile * (extra ? extra->GetRasterCount() : 0));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }

  // Segments inside one tile.
  std::vector<int32_t> toOrdinal;
  std::vector<double> sample;
  // Lives outside the tile loops so that the step runs on from tile to tile. Restarting it would
  // take nothing from tiles with fewer labels than skip.
  int32_t countdown = skip;
  for (int32_t ty = 0; ty < height; ty += kSegmentTile)
    for (int32_t tx = 0; tx < width; tx += kSegmentTile) {
      if (FAILED(hr = tile.Read(segmented, inter.get(), tx, ty, why))) return hr;
      for (int32_t id = 1; id < tile.number; ++id) largest = std::max(largest, static_cast<double>(tile.cells[id]));
      toOrdinal.clear();
      int32_t taken = tile.number, from = 1;
      if (skip > 1) {
        toOrdinal.assign(static_cast<size_t>(tile.number), -1);
        taken = 0;
        // With skip 3 and two tiles of 5 labels, the first tile takes label 2 and ends with the
        // countdown at 1, so the second takes labels 0 and 3. Label 0 uses up a step like the
        // others.
        for (int32_t id = 0; id < tile.number; ++id)
          if (--countdown == 0) {
            toOrdinal[id] = taken++;
            countdown = skip;
          }
        // When the step lands on label 0, that label holds ordinal 0 but is no segment, so reading
        // starts at 1. Otherwise ordinal 0 is a real segment and must be read.
        from = toOrdinal[0] == 0 ? 1 : 0;
      }
      // Leaves out tiles where nothing was picked, or just label 0, before any attributes are
      // computed.
      if (taken <= from) continue;
      pixmere::SegmentAttributes attributes(kSegmentTile, kSegmentTile, false);
      if (FAILED(hr = tile.Samples(extra, values, taken, toOrdinal, *used, &attributes, why))) return hr;
      for (int32_t o = from; o < taken; ++o) {
        attributes.GetActiveAttributes(o, &sample);
        out->samples.push_back(sample);
      }
    }

  // Segments that cross a tile border: numbers 0, skip, 2 skip ... (0
  // names none).
  toOrdinal.clear();
  // Without a step the numbers serve as ordinals themselves and toOrdinal stays empty.
  int32_t number = interCount;
  if (skip > 1) {
    toOrdinal.assign(static_cast<size_t>(interCount), -1);
    number = 0;
    // With skip 4 and interCount 10, numbers 0, 4 and 8 get ordinals 0, 1 and 2, and the loop
    // below returns the last two. Number 0 is in the list by design, so number > 1 means at least
    // one real segment was picked.
    for (int32_t id = 0; id < interCount; id += skip) toOrdinal[id] = number++;
  }
  if (number > 1) {
    pixmere::SegmentAttributes attributes(kSegmentTile, kSegmentTile, true);
    if (FAILED(hr = attributes.Compute(inter.get(), segmented, extra, number, toOrdinal, *used, 0, why))) return hr;
    for (int32_t o = 1; o < number; ++o) {
      attributes.GetActiveAttributes(o, &sample);
      out->samples.push_back(sample);
    }
  }
  out->rangeValue = largest;
  return S_OK;
}

// Pairs the largest segment size with the value range of the additional raster's bands, in band
// order, and lets the attribute selection derive one list of ranges from them. Without an
// additional raster the band list is empty. A band whose range cannot be found fails the call
// before ranges is cleared, so the caller's list is then unchanged.
HRESULT SegmentAttributeRanges(const pixmere::UsedAttributes& used, double rangeValue, GDALDataset* extra,
                               std::vector<BandRange>* ranges) {
  std::vector<std::pair<double, double>> bands;
  for (int b = 1; extra && b <= extra->GetRasterCount(); ++b) {
    double lo = 0, hi = 0;
    if (!BandValueRange(extra->GetRasterBand(b), &lo, &hi)) return E_FAIL;
    bands.push_back({lo, hi});
  }
  ranges->clear();
  for (const auto& [lo, hi] : used.ComputeMinMaxRanges(rangeValue, bands)) ranges->push_back({lo, hi});
  return S_OK;
}

}  // namespace ZuClassify
