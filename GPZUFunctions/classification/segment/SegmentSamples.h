#pragma once
// Samples of the segments of a segmented raster for the trainers: one
// sample per segment, its selected attributes, for the segments that the
// training features' classes win.
#include "GPZUFunctions/classification/segment/SegmentSupport.h"
#include "GPZUFunctions/classification/shared/RasterPaths.h"
#include "GPZUFunctions/classification/shared/TrainingSamples.h"

#include <vector>

namespace ZuClassify {

struct SegmentSamples {
  std::vector<std::vector<double>> samples;
  std::vector<int32_t> classIndices;  // supervised only, one per sample
  std::vector<int32_t> counts;        // samples per class (supervised)
  double rangeValue = 0;              // the largest segment's cells
};

// A segment's class is the class with the most of its training cells (no
// class on a tie). Polygon features: a segment at least half covered by its
// class is a sample at once; a class whose such segments hold less than
// half of its training cells takes its partly covered segments too, best
// covered first, until they do. Point features: every segment with a class.
// grid is the segmented raster as the rasterizer reads it; used gets the
// column counts of the rasters. E_NOTIMPL for features of other shapes.
// The segments inside one tile of kSegmentTile are counted and computed
// tile by tile, those across tile borders (numbered in the inter-index
// raster beside the segmented raster at segmentedPath, or in one made for
// the run) over every tile they cover; the samples come in that order.
HRESULT ComputeTrainingSamples(IRaster* grid, const std::wstring& segmentedPath, IFeatureClass* features,
                               GDALDataset* segmented, GDALDataset* extra, RunTempFolder& temp,
                               const ClassIndexByValue& index, int32_t classCount, pixmere::UsedAttributes* used,
                               SegmentSamples* out, std::wstring* why);

// One sample in skip of the segments of a segmented raster, for
// clustering: the segments inside one tile of kSegmentTile come tile by
// tile (numbered within the tile, the skip counted across tiles, a tile's
// number 0 counting as one), then the segments that cross a tile border,
// numbered in the inter-index raster beside the segmented raster (made in
// the run's folder when missing or made for other tiles), one in skip of
// its indexes. rangeValue is the largest segment's cells.
HRESULT ComputeClusterSamples(int32_t skip, const std::wstring& segmentedPath, GDALDataset* segmented,
                              GDALDataset* extra, RunTempFolder& temp, pixmere::UsedAttributes* used,
                              SegmentSamples* out, std::wstring* why);

// The ranges of the attribute columns: counts up to the largest segment,
// colours 0 .. 255, means and deviations from the additional raster's band
// statistics.
HRESULT SegmentAttributeRanges(const pixmere::UsedAttributes& used, double rangeValue, GDALDataset* extra,
                               std::vector<BandRange>* ranges);

// The segments of a segmented raster numbered into a temporary index
// raster of the run (all of them, 1 ...).
HRESULT NumberSegments(GDALDataset* segmented, RunTempFolder& temp, GdalDataset* index, int32_t* count,
                       double* rangeValue, std::wstring* why);

}  // namespace ZuClassify
