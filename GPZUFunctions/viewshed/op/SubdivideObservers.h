#pragma once
// The run's step between collecting the observers and running the
// operator: the DEM's highest elevation, the earth model with refraction,
// the observers elevated, projected to the DEM's geographic system and
// grouped, the analysis extent narrowed to the groups, and the operator of
// the width the narrowed raster needs.
#include "GPZUFunctions/viewshed/op/GeodesicViewshedOp.h"
#include "GPZUFunctions/viewshed/op/ViewshedRules.h"

#include <memory>
#include <optional>
#include <string>

namespace GPZUViewshed {

struct SubdivideInputs {
  int32_t analysisMode = kModeFrequency;
  int32_t outputPixelType = 3;
  int32_t threadCount = 1;
  IGPMessages* messages = nullptr;
  IRasterDataset* analysisDataset = nullptr;
  // The DEM's file: its highest value is read from it directly, so that
  // no statistics are written beside it. Empty: the band's statistics.
  std::string demPath;
  // The DEM's highest value when the caller has read it already.
  std::optional<double> highest;
  IRaster* analysisRaster = nullptr;
  IRaster* mask = nullptr;
  ObserverGroups* observers = nullptr;
  bool allSightLines = true;
  bool frequency = true;
  double refraction = 0.13;
  ITrackCancel* cancel = nullptr;
};

// The largest value of the first band of a raster file, read in memory:
// the data library would keep its statistics in a side file beside the
// user's input. False when the file cannot be read that way or has no
// valid cell. Its blocks are read on up to threads threads.
bool HighestValueOf(const std::string& path, int32_t threads, double* highest);

// Null when no observer is left or the run was cancelled after grouping.
// Throws the failing HRESULT (int32_t) when the DEM has no statistics.
std::shared_ptr<IGeodesicViewshedOp> SubdivideObservers(const SubdivideInputs& in);

}  // namespace GPZUViewshed
