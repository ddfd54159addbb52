#include "GPZUFunctions/classification/segment/SegmentSamples.h"

#include "platform/com/text.h"
#include "platform/host/data/geometry.h"
#include "platform/pixmere/segmentation.h"

#include <algorithm>
#include <new>

namespace ZuClassify {

namespace data = quor::data;
using quor::ComPtr;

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

// The attributes of the chosen segments (index -> ordinal), appended.
HRESULT AppendAttributes(GDALDataset* index, GDALDataset* segmented, GDALDataset* extra,
                         const std::vector<int32_t>& ids, int32_t count, const pixmere::UsedAttributes& used,
                         SegmentSamples* out, std::wstring* why) {
  if (ids.empty()) return S_OK;
  std::vector<int32_t> toOrdinal(static_cast<size_t>(count), -1);
  for (size_t i = 0; i < ids.size(); ++i) toOrdinal[ids[i]] = static_cast<int32_t>(i);
  pixmere::SegmentAttributes attributes(kSegmentTile, kSegmentTile, true);
  HRESULT hr = attributes.Compute(index, segmented, extra, static_cast<int32_t>(ids.size()), toOrdinal, used, 0, why);
  if (FAILED(hr)) return hr;
  std::vector<double> sample;
  for (size_t i = 0; i < ids.size(); ++i) {
    attributes.GetActiveAttributes(static_cast<int32_t>(i), &sample);
    out->samples.push_back(sample);
  }
  return S_OK;
}

void SetColumns(GDALDataset* segmented, GDALDataset* extra, pixmere::UsedAttributes* used) {
  used->colorColumns = segmented->GetRasterCount();
  used->bandColumns = extra ? extra->GetRasterCount() : 0;
}

}  // namespace

HRESULT ComputeTrainingSamples(IRaster* grid, IFeatureClass* features, GDALDataset* segmented, GDALDataset* extra,
                               RunTempFolder& temp, const ClassIndexByValue& classIndex, int32_t k,
                               pixmere::UsedAttributes* used, SegmentSamples* out, std::wstring* why) {
  if (!grid || !features || !segmented || !used || !out) return E_POINTER;
  if (k < 1 || classIndex.empty()) return E_FAIL;
  if (extra && (extra->GetRasterXSize() != segmented->GetRasterXSize() ||
                extra->GetRasterYSize() != segmented->GetRasterYSize()))
    return *why = L"The additional raster must have the rows and columns of the segmented raster.", E_FAIL;
  int32_t shape = 0;
  features->get_ShapeType(&shape);
  const bool polygons = shape == quorGeometryPolygon;
  if (!polygons && shape != quorGeometryPoint && shape != quorGeometryMultipoint)
    return *why = L"Training features of segments must be polygons or points.", E_NOTIMPL;
  SetColumns(segmented, extra, used);
  GdalDataset index;
  int32_t count = 0;
  HRESULT hr = NumberSegments(segmented, temp, &index, &count, &out->rangeValue, why);
  if (FAILED(hr)) return hr;
  ClassRasterizer rasterizer;
  if (FAILED(hr = rasterizer.Bind(grid, features, why))) return hr;
  ComPtr<IPixelBlock3> block3;
  if (FAILED(hr = data::CreatePixelBlock(1, kSegmentTile, kSegmentTile, PT_LONG, block3.put()))) return hr;
  auto block = block3.As<IPixelBlock>();

  // Cells per segment and training cells per segment and class.
  const size_t kk = static_cast<size_t>(k);
  std::vector<int64_t> cells, perClass;
  std::vector<int64_t> totals(kk, 0);
  try {
    cells.assign(static_cast<size_t>(count), 0);
    perClass.assign(static_cast<size_t>(count) * kk, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const int32_t width = segmented->GetRasterXSize(), height = segmented->GetRasterYSize();
  std::vector<int32_t> ids(static_cast<size_t>(kSegmentTile) * kSegmentTile);
  for (int32_t ty = 0; ty < height; ty += kSegmentTile)
    for (int32_t tx = 0; tx < width; tx += kSegmentTile) {
      const int32_t w = std::min(kSegmentTile, width - tx), h = std::min(kSegmentTile, height - ty);
      if (index->GetRasterBand(1)->RasterIO(GF_Read, tx, ty, w, h, ids.data(), w, h, GDT_Int32, 0, 0) != CE_None)
        return *why = L"Cannot read the segment index raster.", E_FAIL;
      for (int32_t i = 0; i < w * h; ++i)
        if (ids[i] > 0) ++cells[ids[i]];
      hr = rasterizer.Read(tx, ty, block.get());
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE) continue;
      const auto* values = static_cast<const int32_t*>(data::PixelData(block.get(), 0));
      const uint8_t* mask = data::PixelMask(block.get(), 0);
      if (!values || !mask) return E_FAIL;
      for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
          const size_t at = static_cast<size_t>(r) * kSegmentTile + c;
          const int32_t id = ids[static_cast<size_t>(r) * w + c];
          if (id <= 0 || !data::MaskGet(mask, at)) continue;
          auto found = classIndex.find(values[at]);
          if (found == classIndex.end() || found->second < 0 || found->second >= k) continue;
          ++perClass[static_cast<size_t>(id) * kk + found->second];
          ++totals[found->second];
        }
    }

  // Each segment's winning class and share.
  struct Record {
    int32_t id, cls;
    int64_t won;
    double share;
  };
  std::vector<Record> records;
  for (int32_t id = 1; id < count; ++id) {
    const int64_t* row = &perClass[static_cast<size_t>(id) * kk];
    const int64_t best = *std::max_element(row, row + kk);
    if (best < 1 || cells[id] < 1) continue;
    const auto first = std::find(row, row + kk, best) - row;
    const bool tie = std::count(row, row + kk, best) > 1;
    records.push_back({id, tie ? -1 : static_cast<int32_t>(first), tie ? 0 : best,
                       tie ? 0.0 : static_cast<double>(best) / static_cast<double>(cells[id])});
  }
  std::vector<std::pair<int32_t, int32_t>> chosen;  // id, class
  if (!polygons) {
    for (const auto& r : records)
      if (r.cls >= 0) chosen.push_back({r.id, r.cls});
  } else {
    std::vector<int64_t> accepted(kk, 0);
    for (const auto& r : records)
      if (r.cls >= 0 && r.share >= 0.5) {
        chosen.push_back({r.id, r.cls});
        accepted[r.cls] += r.won;
      }
    for (int32_t c = 0; c < k; ++c) {
      if (!(static_cast<double>(totals[c]) * 0.5 > static_cast<double>(accepted[c]))) continue;
      std::vector<const Record*> candidates;
      for (const auto& r : records)
        if (r.cls == c && r.share < 0.5) candidates.push_back(&r);
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const Record* a, const Record* b) { return a->share > b->share; });
      int64_t a = accepted[c];
      for (const Record* r : candidates) {
        if (!(static_cast<double>(totals[c]) * 0.5 > static_cast<double>(a))) break;
        chosen.push_back({r->id, c});
        a += r->won;
      }
    }
  }
  std::vector<int32_t> chosenIds;
  out->counts.assign(kk, 0);
  for (const auto& [id, c] : chosen) {
    chosenIds.push_back(id);
    out->classIndices.push_back(c);
    ++out->counts[c];
  }
  return AppendAttributes(index.get(), segmented, extra, chosenIds, count, *used, out, why);
}

HRESULT ComputeClusterSamples(int32_t skip, const std::wstring& segmentedPath, GDALDataset* segmented,
                              GDALDataset* extra, RunTempFolder& temp, pixmere::UsedAttributes* used,
                              SegmentSamples* out, std::wstring* why) {
  if (!segmented || !used || !out) return E_POINTER;
  skip = std::max(1, skip);
  const int32_t width = segmented->GetRasterXSize(), height = segmented->GetRasterYSize();
  const int32_t bands = segmented->GetRasterCount();
  if (bands < 1 || bands > 3) return *why = L"A segmented raster has 1 to 3 bands.", E_FAIL;
  if (extra && (extra->GetRasterXSize() != width || extra->GetRasterYSize() != height))
    return *why = L"The additional raster must have the rows and columns of the segmented raster.", E_FAIL;
  SetColumns(segmented, extra, used);
  const int32_t extraBands = extra ? extra->GetRasterCount() : 0;

  // The inter-index raster saved beside the segmented raster, when it was
  // made for these tiles and this grid; else one of the run.
  GdalDataset inter;
  int32_t tileSize = 0, interCount = 0;
  double interRange = 0;
  {
    GDALDataset* found = nullptr;
    auto utf8 = quor::WideToUtf8(segmentedPath);
    if (utf8 && SUCCEEDED(pixmere::OpenInterIndexRaster(*utf8, &found, &tileSize, &interCount, &interRange)))
      inter.reset(found);
    if (inter && (tileSize != kSegmentTile || inter->GetRasterXSize() != width || inter->GetRasterYSize() != height))
      inter.reset();
  }
  if (!inter) {
    const std::wstring path = temp.MakeUniqueTempPath(L"SegmInterIndex_%d.tif");
    auto utf8 = quor::WideToUtf8(path);
    if (path.empty() || !utf8) return *why = L"Cannot create a temporary raster.", E_FAIL;
    HRESULT hr = pixmere::WriteInterIndexRaster(segmented, kSegmentTile, *utf8, &interCount, &interRange, why);
    if (FAILED(hr)) return hr;
    inter = OpenGdal(path);
    if (!inter) return *why = L"Cannot open the inter-index raster.", E_FAIL;
  }
  double largest = interRange;

  // Segments inside one tile.
  const size_t side = static_cast<size_t>(kSegmentTile);
  std::vector<uint8_t> colours, valid, interValid;
  std::vector<int32_t> ids, labels, toOrdinal;
  std::vector<double> values;
  std::vector<int64_t> cells;
  try {
    colours.resize(side * side * bands);
    valid.resize(side * side);
    interValid.resize(side * side);
    ids.resize(side * side);
    values.resize(side * side * extraBands);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::vector<double> sample;
  int32_t countdown = skip;
  for (int32_t ty = 0; ty < height; ty += kSegmentTile)
    for (int32_t tx = 0; tx < width; tx += kSegmentTile) {
      const int32_t w = std::min(kSegmentTile, width - tx), h = std::min(kSegmentTile, height - ty);
      const size_t n = static_cast<size_t>(w) * h;
      if (!pixmere::ReadByteWindow(segmented, tx, ty, w, h, bands, colours.data(), valid.data()))
        return *why = L"Cannot read the segmented raster.", E_FAIL;
      if (!pixmere::ReadIdWindow(inter.get(), tx, ty, w, h, ids.data(), interValid.data()))
        return *why = L"Cannot read the inter-index raster.", E_FAIL;
      for (size_t i = 0; i < n; ++i) valid[i] = valid[i] && interValid[i] && ids[i] == 0 ? 255 : 0;
      const int32_t number = pixmere::LabelEqualRegions(colours.data(), valid.data(), w, h, bands, &labels);
      cells.assign(static_cast<size_t>(number), 0);
      for (size_t i = 0; i < n; ++i) ++cells[static_cast<size_t>(labels[i])];
      for (int32_t id = 1; id < number; ++id) largest = std::max(largest, static_cast<double>(cells[id]));
      toOrdinal.clear();
      int32_t taken = number, from = 1;
      if (skip > 1) {
        toOrdinal.assign(static_cast<size_t>(number), -1);
        taken = 0;
        for (int32_t id = 0; id < number; ++id)
          if (--countdown == 0) {
            toOrdinal[id] = taken++;
            countdown = skip;
          }
        from = toOrdinal[0] == 0 ? 1 : 0;
      }
      if (taken <= from) continue;
      if (extra && !pixmere::ReadExtraWindow(extra, tx, ty, w, h, values.data()))
        return *why = L"Cannot read the additional raster.", E_FAIL;
      pixmere::SegmentAttributes attributes(kSegmentTile, kSegmentTile, false);
      HRESULT hr = attributes.Compute(labels.data(), w, h, colours.data(), bands, extra ? values.data() : nullptr,
                                      extraBands, taken, toOrdinal, *used);
      if (FAILED(hr)) return hr;
      for (int32_t o = from; o < taken; ++o) {
        attributes.GetActiveAttributes(o, &sample);
        out->samples.push_back(sample);
      }
    }

  // Segments that cross a tile border: indexes 0, skip, 2 skip ... (index
  // 0 names none).
  toOrdinal.clear();
  int32_t number = interCount;
  if (skip > 1) {
    toOrdinal.assign(static_cast<size_t>(interCount), -1);
    number = 0;
    for (int32_t id = 0; id < interCount; id += skip) toOrdinal[id] = number++;
  }
  if (number > 1) {
    pixmere::SegmentAttributes attributes(kSegmentTile, kSegmentTile, true);
    HRESULT hr = attributes.Compute(inter.get(), segmented, extra, number, toOrdinal, *used, 0, why);
    if (FAILED(hr)) return hr;
    for (int32_t o = 1; o < number; ++o) {
      attributes.GetActiveAttributes(o, &sample);
      out->samples.push_back(sample);
    }
  }
  out->rangeValue = largest;
  return S_OK;
}

HRESULT SegmentAttributeRanges(const pixmere::UsedAttributes& used, double rangeValue, GDALDataset* extra,
                               std::vector<BandRange>* ranges) {
  std::vector<std::pair<double, double>> bands;
  for (int b = 1; extra && b <= extra->GetRasterCount(); ++b) {
    double lo = 0, hi = 0, mean = 0, sd = 0;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    if (extra->GetRasterBand(b)->GetStatistics(FALSE, TRUE, &lo, &hi, &mean, &sd) != CE_None) return E_FAIL;
    bands.push_back({lo, hi});
  }
  ranges->clear();
  for (const auto& [lo, hi] : used.ComputeMinMaxRanges(rangeValue, bands)) ranges->push_back({lo, hi});
  return S_OK;
}

}  // namespace ZuClassify
