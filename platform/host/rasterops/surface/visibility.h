#pragma once
// Which cells of an elevation raster observers see: an exact line of sight
// from each observer to every cell centre over the terrain bilinear between
// cell centres. Rules: docs/raster-operators.md, "Surface operator".
#include "platform/host/rasterops/progress.h"
#include "platform/host/rasterops/whole_band.h"

#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace quor::raster {

// One observer: its position in the DEM's system and its settings, in the
// units the observer fields give (heights and radii in metres, angles in
// degrees).
struct Observer {
  double x = 0, y = 0;
  std::optional<double> spot;     // ground elevation (z units); else the DEM at the observer
  double offsetA = 1.0;           // observer height above its ground
  double offsetB = 0.0;           // target height above the cells
  double radius1 = 0.0;           // inner radius; negative: planar, else 3D
  double radius2 = std::numeric_limits<double>::infinity();  // outer radius, the same
  double azimuth1 = 0.0, azimuth2 = 360.0;  // clockwise from north
  double vert1 = 90.0, vert2 = -90.0;       // upper and lower angle above the horizontal
};

struct SightSettings {
  bool observerBits = false;  // false: frequency
  bool curvature = false;
  double refractivity = 0.13;
  double zFactor = 1.0;
  bool noDataUnseen = false;
  bool geographic = false;  // the DEM's system is in degrees
  // false: no above-ground level is wanted, so a sight line only needs to
  // know whether something hides its target, not how high it rises.
  bool aboveGround = true;
};

struct SightResult {
  std::vector<double> visible;      // count or observer bits; NaN: NoData
  std::vector<double> aboveGround;  // height a target needs to be seen; NaN: none covers the cell; empty: not asked
};

// At most this many observers give observer bits (one bit each in 32 bits).
inline constexpr size_t kMaxObserverBits = 32;

// progress: a step per row of each observer; cancel is asked per row.
SightResult ComputeVisibility(const WholeBand& dem, const std::vector<Observer>& observers, const SightSettings& s,
                              int threads, Progress& progress);

}  // namespace quor::raster
