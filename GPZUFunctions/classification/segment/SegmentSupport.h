#pragma once
// What the segmentation tools share: GDAL datasets held for one run, the
// 8-bit rasters of a run's temporary folder, the parsing of band indexes
// and of the segment attributes a user picks, and the save of a segmented
// output with the inter-index raster beside it.
#include "GPZUFunctions/classification/ClassificationTool.h"
#include "platform/pixmere/segment_attributes.h"

#include <gdal_priv.h>

#include <memory>
#include <string>
#include <vector>

namespace ZuClassify {

struct GdalCloser {
  void operator()(GDALDataset* d) const {
    if (d) GDALClose(d);
  }
};
using GdalDataset = std::unique_ptr<GDALDataset, GdalCloser>;

// The tile side in which rasters are segmented and seams merged.
inline constexpr int32_t kSegmentTile = 1024;

// The used_attributes row the segmentation tools and the trainers share.
extern const ParamRow kUsedAttributesRow;

// Opens a dataset quietly; null when it cannot be opened.
GdalDataset OpenGdal(const std::wstring& path, bool update = false);
// The band's smallest and largest values: its stored statistics when it
// has them, else computed exactly and kept nowhere, so that nothing is
// written beside an input. False when neither can be had.
bool BandValueRange(GDALRasterBand* band, double* lo, double* hi);
// A new GeoTIFF of the template's size, geotransform and reference.
GdalDataset CreateLike(GDALDataset* like, const std::wstring& path, int32_t bands, GDALDataType type);

// The additional raster at path on the grid of the segmented raster: as it
// is when it has the segmented raster's rows and columns and lies on the
// same cells (or either has no georeference), else resampled onto that
// grid (nearest cell, as the raster readers of the trainers do) through a
// warped raster of the run's folder, as doubles, NoData where it covers no
// cell. Null with why when it cannot be opened.
GdalDataset OpenOnGridOf(GDALDataset* grid, const std::wstring& path, RunTempFolder& temp, std::wstring* why);

// Band indexes: tokens separated by spaces, 1-based, into 0-based indexes.
// valid when no token is bad (below 1, above bandCount, repeated; reading
// stops at the first bad one) and the list holds 1 or 3 indexes. An empty
// text gives all bands, valid for 1 or 3 of them.
void ParseBandIndexes(const std::wstring& text, int32_t bandCount, std::vector<int32_t>* list, bool* valid);

// used_attributes (words separated by ';' or ',', case ignored): S_FALSE
// with colour and mean when empty; E_INVALIDARG, with why naming the words
// accepted, for a word that is none of them.
HRESULT ParseUsedAttributes(const std::wstring& text, pixmere::UsedAttributes* used, std::wstring* why = nullptr);

// The GDAL driver of an output raster path: the format its extension
// names, GeoTIFF when it names none.
GDALDriver* OutputDriver(const std::string& path);

// Whether the raster at path carries the segmented mark.
bool PathIsSegmented(const std::wstring& path);

// Copies the raster to save to output (format by extension), with NoData 0
// on every band and the segmented mark, then writes the inter-index raster
// beside it. A failure removes what it wrote; why says what failed.
HRESULT SaveSegmentedOutput(GDALDataset* raster, const std::wstring& output, std::wstring* why);

// The output's extension is ".jpg" or ".jpeg" (case ignored).
bool IsJpegPath(const std::wstring& path);

}  // namespace ZuClassify
