/*
 * Gathers statistics for each segment from an index raster, an 8-bit colour raster and an optional
 * extra raster, and turns them into attribute columns. Start sizes and clears the accumulators,
 * Add puts one window of cells into them, and GetActiveAttributes derives averages, deviations and
 * shape measures on request. Both Compute forms run Start and then Add, one on arrays as a single
 * window, the other tile by tile from GDAL datasets. The accumulators are plain sums and extremes,
 * so a segment may span several tiles.
 */
#include "platform/pixmere/segment_attributes.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

namespace pixmere {

namespace {
// Segment ids are positive, so this value differs from each of them, and a cell on the raster's
// border counts an edge towards the outside.
constexpr int32_t kOutside = std::numeric_limits<int32_t>::min();
}

// Sets the six flags only; the numbers of colour and band columns stay as they are.
void UsedAttributes::Init(bool value) {
  count = color = mean = std = compactness = rectangularity = value;
}

void UsedAttributes::InitToDefault() {
  Init(false);
  color = mean = true;
}

bool UsedAttributes::AnySelected() const { return count || color || mean || std || compactness || rectangularity; }

// Counted from the names, so the number follows any change to the columns. With the default flags,
// 3 colour columns and 2 band columns it is 5.
int32_t UsedAttributes::NumActiveCols() const { return static_cast<int32_t>(ColumnNames().size()); }

// The order of the columns is fixed here. ComputeMinMaxRanges and GetActiveAttributes push their
// entries in the same order, so a change to one has to be made in all three.
std::vector<std::string> UsedAttributes::ColumnNames() const {
  std::vector<std::string> names;
  if (count) names.push_back("PIXELCOUNT");
  if (color)
    for (int32_t i = 0; i < colorColumns; ++i) names.push_back("COLOR_" + std::to_string(i));
  if (mean)
    for (int32_t i = 0; i < bandColumns; ++i) names.push_back("MEAN_" + std::to_string(i));
  if (std)
    for (int32_t i = 0; i < bandColumns; ++i) names.push_back("STD_" + std::to_string(i));
  if (compactness) names.push_back("COMPACTNESS");
  if (rectangularity) names.push_back("RECTANGULARITY");
  return names;
}

std::vector<std::pair<double, double>> UsedAttributes::ComputeMinMaxRanges(
    double rangeValue, const std::vector<std::pair<double, double>>& bandRanges) const {
  std::vector<std::pair<double, double>> r;
  // A band without a given range is taken as 0 to 255.
  auto band = [&](int32_t i) {
    return static_cast<size_t>(i) < bandRanges.size() ? bandRanges[i] : std::pair<double, double>{0.0, 255.0};
  };
  // The upper end is at least 1, so the range never collapses to a single point.
  if (count) r.push_back({0.0, std::max(1.0, rangeValue)});
  if (color)
    for (int32_t i = 0; i < colorColumns; ++i) r.push_back({0.0, 255.0});
  if (mean)
    for (int32_t i = 0; i < bandColumns; ++i) r.push_back(band(i));
  // Half the width of the range is the largest standard deviation that values within it can have,
  // reached when half of them lie at each end: 0 to 255 gives 127.5.
  if (std)
    for (int32_t i = 0; i < bandColumns; ++i) r.push_back({0.0, (band(i).second - band(i).first) / 2.0});
  if (compactness) r.push_back({0.0, 1.0});
  if (rectangularity) r.push_back({0.0, 1.0});
  return r;
}

void UsedAttributes::WriteToJson(nlohmann::ordered_json& definition) const {
  std::string words;
  // These words are not the column names: the PIXELCOUNT column is written as COUNT. Their order
  // differs from the columns' as well, which does no harm because ReadFromJson takes them in any
  // order.
  const std::pair<bool, const char*> flags[] = {{color, "COLOR"}, {mean, "MEAN"}, {std, "STD"},
                                                {count, "COUNT"}, {compactness, "COMPACTNESS"},
                                                {rectangularity, "RECTANGULARITY"}};
  for (const auto& [on, word] : flags)
    if (on) words += (words.empty() ? "" : ",") + std::string(word);
  definition["UsedAttributes"] = words;
  // This counts columns and not words: "COLOR,MEAN" with 3 colour and 2 band columns goes with the
  // number 5.
  definition["NumberAttributes"] = NumActiveCols();
}

HRESULT UsedAttributes::ReadFromJson(const nlohmann::ordered_json& definition, int32_t* attributes) {
  if (!definition.is_object() || !definition.contains("UsedAttributes") || !definition["UsedAttributes"].is_string() ||
      !definition.contains("NumberAttributes") || !definition["NumberAttributes"].is_number_integer())
    return E_FAIL;
  const int64_t n = definition["NumberAttributes"].get<int64_t>();
  // Accepted are 1 to 65,536 columns.
  if (n < 1 || n > (1 << 16)) return E_FAIL;
  // The present flags are lost from here on, so a failure further down leaves only those words set
  // that were read before it.
  Init(false);
  const std::string words = definition["UsedAttributes"].get<std::string>();
  size_t from = 0;
  // The comparison includes the end of the text so that an empty last word is seen too. "COLOR,"
  // leaves an empty word after the comma, which is refused, as is an empty text.
  while (from <= words.size()) {
    size_t end = words.find(',', from);
    if (end == std::string::npos) end = words.size();
    const std::string w = words.substr(from, end - from);
    from = end + 1;
    if (w == "COLOR") color = true;
    else if (w == "MEAN") mean = true;
    else if (w == "STD") std = true;
    else if (w == "COUNT") count = true;
    else if (w == "COMPACTNESS") compactness = true;
    else if (w == "RECTANGULARITY") rectangularity = true;
    else return E_FAIL;
  }
  if (!AnySelected()) return E_FAIL;
  // The column counts are not part of the JSON, so the number is passed on to the caller without
  // being compared with the flags.
  if (attributes) *attributes = static_cast<int32_t>(n);
  return S_OK;
}

bool ReadExtraWindow(GDALDataset* extra, int32_t x, int32_t y, int32_t w, int32_t h, double* planes) {
  if (!extra) return false;
  // The planes lie one after another, w * h values for each band, so the buffer must hold that
  // many times the raster count.
  const size_t cells = static_cast<size_t>(w) * h;
  std::vector<uint8_t> mask;
  for (int32_t k = 0; k < extra->GetRasterCount(); ++k) {
    GDALRasterBand* band = extra->GetRasterBand(k + 1);
    double* plane = planes + cells * k;
    if (band->RasterIO(GF_Read, x, y, w, h, plane, w, h, GDT_Float64, 0, 0) != CE_None) return false;
    // A band without gaps needs no mask, which saves the second read.
    if (band->GetMaskFlags() & GMF_ALL_VALID) continue;
    mask.resize(cells);
    if (band->GetMaskBand()->RasterIO(GF_Read, x, y, w, h, mask.data(), w, h, GDT_Byte, 0, 0) != CE_None) return false;
    // A mask byte of 0 marks a cell without data. It becomes NaN, which Add leaves out of the
    // sums.
    for (size_t i = 0; i < cells; ++i)
      if (!mask[i]) plane[i] = std::numeric_limits<double>::quiet_NaN();
  }
  return true;
}

// A tile side of at least 1 keeps the tile loops in Compute moving forward.
SegmentAttributes::SegmentAttributes(int32_t tileWidth, int32_t tileHeight, bool wholeRaster)
    : tileWidth_(std::max(1, tileWidth)), tileHeight_(std::max(1, tileHeight)), wholeRaster_(wholeRaster) {}

HRESULT SegmentAttributes::Start(int32_t number, const UsedAttributes& used, int32_t colourBands,
                                 int32_t extraBands) {
  if (number < 0 || colourBands < 0 || extraBands < 0) return E_INVALIDARG;
  number_ = number;
  used_ = used;
  colourBands_ = colourBands;
  extraBands_ = extraBands;
  // The column counts come from the rasters and replace whatever the caller's copy held, so the
  // names agree with the values pushed later.
  used_.colorColumns = colourBands;
  used_.bandColumns = extraBands;
  const size_t n = static_cast<size_t>(number);
  try {
    count_.assign(n, 0);
    edges_.assign(n, 0);
    box_.assign(n * 4, 0);
    for (size_t i = 0; i < n; ++i) {
      // A box is kept as xmin, xmax, ymin, ymax. The minima start at the largest integer and the
      // maxima at the smallest, so the first cell added sets all four.
      box_[i * 4] = box_[i * 4 + 2] = std::numeric_limits<int32_t>::max();
      box_[i * 4 + 1] = box_[i * 4 + 3] = std::numeric_limits<int32_t>::min();
    }
    colour_.assign(n * colourBands, 0.0);
    sum_.assign(n * extraBands, 0.0);
    squares_.assign(n * extraBands, 0.0);
    valid_.assign(n * extraBands, 0.0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// halo: (width + 2) x (height + 2) ids around the window at (x0, y0);
// kOutside past the raster.
void SegmentAttributes::Add(const int32_t* halo, int32_t haloWidth, int32_t x0, int32_t y0, int32_t width,
                            int32_t height, const uint8_t* colours, const double* extra,
                            const std::vector<int32_t>& indexToOrdinal, int32_t first) {
  const size_t cells = static_cast<size_t>(width) * height;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The halo has one more cell on each side, so the four neighbours can be read without a
      // bounds check. For a window 10 wide the halo is 12 wide, and cell (0, 0) lies at 1 * 12 + 1
      // = 13.
      const int32_t* at = halo + static_cast<size_t>(y + 1) * haloWidth + (x + 1);
      const int32_t id = *at;
      // Zero and negative ids belong to no segment; masked cells arrive here as -1.
      if (id <= 0) continue;
      int32_t o = -1;
      // Without a table the ordinal is the distance from first: id 5 with first 1 is ordinal 4. It
      // is computed in 64 bits because the difference may not fit in 32. With a table the id is
      // the position in it, and ids beyond its end are dropped.
      if (indexToOrdinal.empty()) {
        const int64_t d = static_cast<int64_t>(id) - first;
        if (d >= 0 && d < number_) o = static_cast<int32_t>(d);
      } else if (static_cast<size_t>(id) < indexToOrdinal.size()) {
        o = indexToOrdinal[id];
      }
      if (o < 0 || o >= number_) continue;
      const size_t i = static_cast<size_t>(y) * width + x;
      ++count_[o];
      // Each of the four sides that faces a different id counts 1, so the sum over a segment is
      // its perimeter in cell sides. A lone cell has 4.
      edges_[o] += (at[-1] != id) + (at[1] != id) + (at[-haloWidth] != id) + (at[haloWidth] != id);
      int32_t* b = &box_[static_cast<size_t>(o) * 4];
      // The window's origin is added so that boxes from different tiles share the raster's
      // coordinates. Both ends are inclusive.
      b[0] = std::min(b[0], x0 + x);
      b[1] = std::max(b[1], x0 + x);
      b[2] = std::min(b[2], y0 + y);
      b[3] = std::max(b[3], y0 + y);
      for (int32_t k = 0; k < colourBands_; ++k)
        colour_[static_cast<size_t>(o) * colourBands_ + k] += colours[cells * k + i];
      if (!extra) continue;
      for (int32_t k = 0; k < extraBands_; ++k) {
        const double v = extra[cells * k + i];
        // Cells without data are skipped for each band on its own, so valid_ can be smaller than
        // count_ and is the divisor for mean and deviation.
        if (std::isnan(v)) continue;
        const size_t j = static_cast<size_t>(o) * extraBands_ + k;
        sum_[j] += v;
        // The sum of squares gives the deviation later without a second pass over the cells.
        squares_[j] += v * v;
        valid_[j] += 1;
      }
    }
}

HRESULT SegmentAttributes::Compute(const int32_t* index, int32_t width, int32_t height, const uint8_t* colours,
                                   int32_t colourBands, const double* extra, int32_t extraBands, int32_t number,
                                   const std::vector<int32_t>& indexToOrdinal, const UsedAttributes& used,
                                   int32_t first) {
  if (!index || !colours || width < 1 || height < 1) return E_POINTER;
  // Without an extra array there are no extra bands, so MEAN and STD contribute no columns even
  // when selected.
  HRESULT hr = Start(number, used, colourBands, extra ? extraBands : 0);
  if (FAILED(hr)) return hr;
  const int32_t hw = width + 2;
  // The array is the entire raster here, so the ring around it stays kOutside and border cells get
  // their outer edges.
  std::vector<int32_t> halo(static_cast<size_t>(hw) * (height + 2), kOutside);
  for (int32_t y = 0; y < height; ++y)
    std::copy(index + static_cast<size_t>(y) * width, index + static_cast<size_t>(y + 1) * width,
              halo.begin() + static_cast<size_t>(y + 1) * hw + 1);
  Add(halo.data(), hw, 0, 0, width, height, colours, extra, indexToOrdinal, first);
  return S_OK;
}

HRESULT SegmentAttributes::Compute(GDALDataset* index, GDALDataset* segmented, GDALDataset* extra, int32_t number,
                                   const std::vector<int32_t>& indexToOrdinal, const UsedAttributes& used,
                                   int32_t first, std::wstring* why) {
  auto fail = [why](const std::wstring& text, HRESULT hr = E_FAIL) {
    if (why) *why = text;
    return hr;
  };
  if (!index || !segmented) return E_POINTER;
  const int32_t width = index->GetRasterXSize(), height = index->GetRasterYSize();
  // The rasters are read with the same window coordinates, so their sizes have to agree.
  if (segmented->GetRasterXSize() != width || segmented->GetRasterYSize() != height)
    return fail(L"The segmented raster and its index raster differ in size.");
  if (extra && (extra->GetRasterXSize() != width || extra->GetRasterYSize() != height))
    return fail(L"The additional raster must have the rows and columns of the segmented raster.");
  const int32_t colourBands = segmented->GetRasterCount();
  const int32_t extraBands = extra ? extra->GetRasterCount() : 0;
  HRESULT hr = Start(number, used, colourBands, extraBands);
  if (FAILED(hr)) return fail(L"Too many segments to hold their attributes.", hr);
  const int32_t tw = tileWidth_, th = tileHeight_;
  std::vector<int32_t> halo, part;
  std::vector<uint8_t> mask, colours;
  std::vector<double> values;
  try {
    // Sized once for a full tile. Smaller tiles at the right and bottom use the front of each
    // buffer with their own row length.
    halo.resize(static_cast<size_t>(tw + 2) * (th + 2));
    part.resize(halo.size());
    mask.resize(halo.size());
    colours.resize(static_cast<size_t>(tw) * th * colourBands);
    values.resize(static_cast<size_t>(tw) * th * extraBands);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  GDALRasterBand* ib = index->GetRasterBand(1);
  const bool allValid = ib->GetMaskFlags() & GMF_ALL_VALID;
  for (int32_t ty = 0; ty < height; ty += th)
    for (int32_t tx = 0; tx < width; tx += tw) {
      const int32_t w = std::min(tw, width - tx), h = std::min(th, height - ty);
      const int32_t hw = w + 2;
      // The window with one cell around it, clipped to the raster.
      const int32_t ax = std::max(0, tx - 1), ay = std::max(0, ty - 1);
      // In a raster 100 wide with tiles of 40, the tile at 80 has w = 20. It reads from column 79
      // up to min(100, 101) = 100, which makes 21 columns.
      const int32_t bx = std::min(width, tx + w + 1), by = std::min(height, ty + h + 1);
      const int32_t rw = bx - ax, rh = by - ay;
      std::fill(halo.begin(), halo.begin() + static_cast<size_t>(hw) * (h + 2), kOutside);
      if (ib->RasterIO(GF_Read, ax, ay, rw, rh, part.data(), rw, rh, GDT_Int32, 0, 0) != CE_None)
        return fail(L"Cannot read the segment index raster.");
      if (!allValid &&
          ib->GetMaskBand()->RasterIO(GF_Read, ax, ay, rw, rh, mask.data(), rw, rh, GDT_Byte, 0, 0) != CE_None)
        return fail(L"Cannot read the segment index raster.");
      for (int32_t r = 0; r < rh; ++r)
        for (int32_t c = 0; c < rw; ++c) {
          const size_t j = static_cast<size_t>(r) * rw + c;
          // The offset ax - tx + 1 is 0 when a column to the left was read and 1 at the raster's
          // left border, where the first halo column then stays kOutside; rows work alike. Masked
          // cells become -1, so they join no segment but still form an edge for their neighbours.
          halo[static_cast<size_t>(ay - ty + 1 + r) * hw + (ax - tx + 1 + c)] =
              (allValid || mask[j]) ? part[j] : -1;
        }
      // The planes are packed by this tile's own cell count, the same spacing that Add computes
      // from w and h.
      const size_t cells = static_cast<size_t>(w) * h;
      for (int32_t k = 0; k < colourBands; ++k)
        if (segmented->GetRasterBand(k + 1)->RasterIO(GF_Read, tx, ty, w, h, colours.data() + cells * k, w, h,
                                                      GDT_Byte, 0, 0) != CE_None)
          return fail(L"Cannot read the segmented raster.");
      if (extra && !ReadExtraWindow(extra, tx, ty, w, h, values.data())) return fail(L"Cannot read the additional raster.");
      Add(halo.data(), hw, tx, ty, w, h, colours.data(), extra ? values.data() : nullptr, indexToOrdinal, first);
    }
  return S_OK;
}

void SegmentAttributes::GetActiveAttributes(int32_t o, std::vector<double>* out) const {
  out->clear();
  // An ordinal out of range gives an empty list, not a row of zeros.
  if (o < 0 || o >= number_) return;
  const double n = static_cast<double>(count_[o]);
  auto at = [&](const std::vector<double>& v, int32_t bands, int32_t k) {
    return v[static_cast<size_t>(o) * bands + k];
  };
  if (used_.count) out->push_back(n);
  // A segment that got no cells yields 0 here in place of a division by zero.
  if (used_.color)
    for (int32_t k = 0; k < colourBands_; ++k) out->push_back(n > 0 ? at(colour_, colourBands_, k) / n : 0.0);
  if (used_.mean)
    for (int32_t k = 0; k < extraBands_; ++k) {
      const double m = at(valid_, extraBands_, k);
      out->push_back(m > 0 ? at(sum_, extraBands_, k) / m : 0.0);
    }
  if (used_.std)
    for (int32_t k = 0; k < extraBands_; ++k) {
      const double m = at(valid_, extraBands_, k);
      double s = 0;
      if (m > 0) {
        const double mean = at(sum_, extraBands_, k) / m;
        // The mean of the squares minus the square of the mean: values 1 and 3 give 10 / 2 - 2 * 2
        // = 1, so the deviation is 1. Rounding can push the difference slightly below zero, which
        // sqrt would turn into NaN.
        s = std::sqrt(std::max(0.0, at(squares_, extraBands_, k) / m - mean * mean));
      }
      out->push_back(s);
    }
  const int32_t* b = &box_[static_cast<size_t>(o) * 4];
  if (used_.compactness) {
    // Compactness is 4 * pi * area / perimeter squared. A square of 10 by 10 cells has n = 100 and
    // p = 40, which gives about 0.785.
    const double p = static_cast<double>(edges_[o]);
    out->push_back(p > 0 ? std::min(1.0, 4.0 * std::numbers::pi * n / (p * p)) : 0.0);
  }
  if (used_.rectangularity) {
    // The share of the bounding box that the segment fills: three cells in an L within 2 by 2 give
    // 0.75. The 1 is added because both ends are inclusive. A segment without cells still has its
    // starting extremes, so its box is not computed.
    const double box = n > 0 ? (static_cast<double>(b[1]) - b[0] + 1) * (static_cast<double>(b[3]) - b[2] + 1) : 0;
    out->push_back(box > 0 ? n / box : 0.0);
  }
}

}  // namespace pixmere
