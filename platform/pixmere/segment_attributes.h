#pragma once
// The attributes of the segments of a segmented raster: pixel count,
// colour, per-band mean and standard deviation of an additional raster,
// compactness and rectangularity, computed per segment index from an index
// raster (whole, read tile by tile) or from one block.
#include "platform/com/types.h"


#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class GDALDataset;

namespace pixmere {

// Which attributes a sample holds, in the column order of the attribute
// table: count, colour columns, band means, band standard deviations,
// compactness, rectangularity.
struct UsedAttributes {
  bool count = false, color = false, mean = false, std = false, compactness = false, rectangularity = false;
  int32_t colorColumns = 0;  // bands of the segmented raster
  int32_t bandColumns = 0;   // bands of the additional raster

  void Init(bool value);
  // Colour and mean.
  void InitToDefault();
  bool AnySelected() const;
  int32_t NumActiveCols() const;
  // The column names after "VALUE": "PIXELCOUNT", "COLOR_0" ..., "MEAN_0" ...,
  // "STD_0" ..., "COMPACTNESS", "RECTANGULARITY".
  std::vector<std::string> ColumnNames() const;
  // The range of each active column: count 0 .. rangeValue (the largest
  // segment), colour 0 .. 255, means and deviations the given band ranges
  // (a deviation at most half the band's span), compactness and
  // rectangularity 0 .. 1.
  std::vector<std::pair<double, double>> ComputeMinMaxRanges(
      double rangeValue, const std::vector<std::pair<double, double>>& bandRanges) const;
  // Into a definition object: "UsedAttributes", the selected words in the
  // order COLOR,MEAN,STD,COUNT,COMPACTNESS,RECTANGULARITY joined by commas,
  // and "NumberAttributes", the active columns.
  void WriteToJson(nlohmann::ordered_json& definition) const;
  // The selection back from those keys (the column counts untouched) and
  // the attribute count. E_FAIL when they are missing or unreadable.
  HRESULT ReadFromJson(const nlohmann::ordered_json& definition, int32_t* attributes);
};

// The bands of an additional raster over a window as planes of doubles, NaN
// where a band is NoData. False for a failed read.
bool ReadExtraWindow(GDALDataset* extra, int32_t x, int32_t y, int32_t w, int32_t h, double* planes);

// Compactness 4 pi A / P^2 (A cells, P cell edges on the segment's border,
// the raster's edge included), at most 1; rectangularity A over the area of
// the segment's bounding box of rows and columns.
class SegmentAttributes {
 public:
  SegmentAttributes(int32_t tileWidth, int32_t tileHeight, bool wholeRaster);

  // Whole-raster form. index: band 1 signed 32-bit segment indexes (0 and
  // NoData name no segment); segmented: its 8-bit colours; extra: an
  // additional raster of the same size, or null. A segment's ordinal is
  // indexToOrdinal[index] (-1: not computed), or, for an empty vector,
  // index - first when that lies in 0 .. number - 1.
  HRESULT Compute(GDALDataset* index, GDALDataset* segmented, GDALDataset* extra, int32_t number,
                  const std::vector<int32_t>& indexToOrdinal, const UsedAttributes& used, int32_t first = 0,
                  std::wstring* why = nullptr);
  // Block form: width x height indexes, colour planes (bands x cells
  // bytes), extra planes (extraBands x cells doubles, NaN for NoData) or
  // null. Cells outside the block count as border.
  HRESULT Compute(const int32_t* index, int32_t width, int32_t height, const uint8_t* colours, int32_t colourBands,
                  const double* extra, int32_t extraBands, int32_t number, const std::vector<int32_t>& indexToOrdinal,
                  const UsedAttributes& used, int32_t first = 0);

  int32_t NumActiveSegments() const { return number_; }
  // The active attributes of one ordinal (zeros for a segment without a
  // cell).
  void GetActiveAttributes(int32_t ordinal, std::vector<double>* out) const;

 private:
  HRESULT Start(int32_t number, const UsedAttributes& used, int32_t colourBands, int32_t extraBands);
  void Add(const int32_t* halo, int32_t haloWidth, int32_t x0, int32_t y0, int32_t width, int32_t height,
           const uint8_t* colours, const double* extra, const std::vector<int32_t>& indexToOrdinal, int32_t first);

  int32_t tileWidth_, tileHeight_;
  bool wholeRaster_;
  int32_t number_ = 0, colourBands_ = 0, extraBands_ = 0;
  UsedAttributes used_;
  std::vector<int64_t> count_, edges_;
  std::vector<int32_t> box_;  // minCol, maxCol, minRow, maxRow per ordinal
  std::vector<double> colour_, sum_, squares_, valid_;
};

}  // namespace pixmere
