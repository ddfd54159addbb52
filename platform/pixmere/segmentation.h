#pragma once
// The segmentation engine of the raster core: mean shift segmentation of
// an 8-bit block, the numbering of the segments of a segmented raster
// (all of them, or only those that cross tile borders), the seam repair of
// a raster segmented tile by tile, and the mark that says a raster is
// segmented. Blocks are band-sequential planes of bytes; rasters are GDAL
// datasets, read in windows.
#include "platform/com/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class GDALDataset;

namespace pixmere {

// The bands of a window of an 8-bit raster as planes of bytes; valid (may be
// null) gets 255 for the cells valid in every band, else 0.
bool ReadByteWindow(GDALDataset* ds, int32_t x, int32_t y, int32_t w, int32_t h, int32_t bands, uint8_t* planes,
                    uint8_t* valid);
// Band 1 of a window as signed 32-bit ids, and its validity.
bool ReadIdWindow(GDALDataset* ds, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* ids, uint8_t* valid);

// Asked before each tile; true stops the work with E_ABORT.
using StopQuery = std::function<bool()>;

struct SegmentationParams {
  double spectralDetail = 15.5;  // 1 to 20
  int32_t spatialDetail = 15;    // 1 to 20
  int32_t minSegmentSize = 20;   // pixels, at least 1
  int32_t threads = 0;           // 0: the engine's own choice
};

// hs = 21 - spatial detail pixels and hr = 2 (21 - spectral detail) in 8-bit
// units, the details clamped to 1 .. 20.
int32_t SpatialRadius(const SegmentationParams& p);
double ColorRadius(const SegmentationParams& p);

// Mean shift filtering: each valid cell moves to the mode of the joint
// space-colour density (window of +-spatialRadius cells, colours within
// colorRadius in Euclidean distance), at most 5 steps, stopping when a step
// moves less than one unit. Invalid cells take no part and are copied.
void MeanShiftFilter(const uint8_t* in, const uint8_t* valid, int32_t width, int32_t height, int32_t bands,
                     int32_t spatialRadius, double colorRadius, int32_t threads, uint8_t* out);

// One block: bands planes of width x height bytes; valid (a byte a cell,
// nonzero valid) may be null for all valid. out gets the same layout, every
// segment in the rounded mean colour of its input cells; invalid cells get
// 0, and a segment's band mean that rounds to 0 is written as 1 so that no
// segment takes the NoData value. regions, when given, gets the segment
// number (1 ...) of each cell, 0 for invalid ones.
HRESULT SegmentBlock(const uint8_t* in, const uint8_t* valid, int32_t width, int32_t height, int32_t bands,
                     const SegmentationParams& params, uint8_t* out, std::vector<int32_t>* regions = nullptr);

// 4-connected cells of equal values in every band get one label, 1, 2, ...
// in the order of each region's first cell in row order; cells whose valid
// byte is 0 get 0 (valid may be null). Returns one more than the highest
// label.
int32_t LabelEqualRegions(const uint8_t* planes, const uint8_t* valid, int32_t width, int32_t height,
                          int32_t bands, std::vector<int32_t>* labels);

// The bands a segmentation reads (1-based; empty: all) and, when the input
// is not 8-bit, each one's range stretched linearly onto 0 .. 255.
struct SegmentInput {
  std::vector<int32_t> bands;
  std::vector<std::pair<double, double>> stretch;
};

// Segments 1 to 3 bands of in into out (same size, one band per band read)
// in tiles of tile x tile cells from the origin; segments end at tile
// edges, but each tile is segmented with up to 97 cells of its neighbours
// around it, so a segment reaching less than that across a seam gets the
// same cells and colour on both sides. A cell NoData in any band read is 0
// in every band of out.
HRESULT SegmentRasterByTiles(GDALDataset* in, const SegmentInput& input, GDALDataset* out, int32_t tile,
                             const SegmentationParams& params, const StopQuery& stop, std::wstring* why);

// Numbers the segments of an 8-bit segmented raster (4-connected cells of
// one colour, NoData cells in none) into band 1 of index, a signed 32-bit
// raster of the same size, working in tiles of tileWidth x tileHeight.
// Every segment gets 1, 2, ... in the order of its first cell in row order;
// with interTileOnly only the segments that cross a tile border do, and
// the others 0. NoData cells get 0. count is one more than the highest
// index; rangeValue the largest number of cells of a segment numbered.
// E_INVALIDARG for a tile side below 1, E_OUTOFMEMORY when the labels
// cannot be held.
HRESULT CreateIndexRasterFromSegmentRaster(GDALDataset* segmented, GDALDataset* index, int32_t tileWidth,
                                           int32_t tileHeight, bool interTileOnly, int32_t* count,
                                           double* rangeValue, std::wstring* why);

// Two segments that face each other across a tile seam: the upper (or
// left) one first.
struct SeamPair {
  int32_t first = 0, second = 0;
  bool operator==(const SeamPair&) const = default;
};
struct SegmentBox {
  int32_t minCol, maxCol, minRow, maxRow;
};

// The pairs of segment ids (band 1 of index, ids > 0) that meet along a
// straight run of at least seven cells of a seam between tiles of
// tileWidth x tileHeight, of which at least one spans more than 96 cells
// across or down. E_INVALIDARG for a tile side below 1.
HRESULT FindTileSeamPairs(GDALDataset* index, int32_t tileWidth, int32_t tileHeight, std::vector<SeamPair>* pairs);

// The run scan of one seam strip: u and l are the two facing lines of ids
// (valid may be null), n cells long. Appends to pairs.
void ScanSeamStrip(const int32_t* u, const int32_t* l, const uint8_t* uValid, const uint8_t* lValid, int32_t n,
                   std::vector<SeamPair>* pairs);

// Union-find over map (one entry per id, -1 for none) in which the smaller
// id is always the root.
void SegmentUnion(std::vector<int32_t>& map, int32_t larger, int32_t smaller);
// Applies the pairs, then numbers the groups 0 ... in ascending order of
// their smallest id: map holds each paired id's group, -1 for the others.
void ResolveSegmentUnions(const std::vector<SeamPair>& pairs, std::vector<int32_t>& map, int32_t* groups);

// Writes out: image (8-bit, at most 3 bands) with every cell of a grouped
// segment in its group's mean colour, every other cell as in image.
HRESULT WriteSegmentMeanColors(GDALDataset* index, int32_t tileWidth, int32_t tileHeight, GDALDataset* image,
                               GDALDataset* out, const std::vector<int32_t>& map, int32_t groups);

// The whole repair of a raster segmented in tiles: the segments numbered
// into index (a signed 32-bit raster of the same size), the seam pairs
// found, and the merged groups recoloured into result. S_FALSE, with result
// untouched, when no seam pair was found.
HRESULT MergeTileSeams(GDALDataset* segmented, GDALDataset* index, GDALDataset* result, int32_t tileWidth,
                       int32_t tileHeight, std::wstring* why);

// The mark a segmented raster carries (a metadata item of the dataset).
void MarkSegmented(GDALDataset* ds);
bool IsRasterSegmented(GDALDataset* ds);

// The inter-index raster of a segmented raster: a signed 32-bit raster
// numbering the segments that cross the border of a tile, with the tile
// size, the index count and the range value recorded with it.
namespace InterIndexRasterHelper {
// "<folder>/<stem>_InterIndex.tif" beside the segmented raster.
std::string CreateInterIndexFnFromSegmFn(const std::string& segmentPath);
HRESULT AddInfo(GDALDataset* ds, int32_t tileSize, int32_t count, double value);
HRESULT GetInfo(GDALDataset* ds, int32_t* tileSize, int32_t* count, double* value);
}  // namespace InterIndexRasterHelper

// Creates the inter-index raster of segmented at path (GeoTIFF, NoData -1)
// for tiles of tileSize and records its values.
HRESULT WriteInterIndexRaster(GDALDataset* segmented, int32_t tileSize, const std::string& path, int32_t* count,
                              double* value, std::wstring* why);
// Opens the inter-index raster beside the segmented raster at segmentPath
// and reads back its values. E_FAIL when there is none.
HRESULT OpenInterIndexRaster(const std::string& segmentPath, GDALDataset** out, int32_t* tileSize, int32_t* count,
                             double* value);

}  // namespace pixmere
