#pragma once
// The observers of the visibility operator read from a feature class:
// points, or for the frequency the vertices of polylines too, each with the
// settings its fields give.
#include "platform/host/data/raster.h"
#include "platform/host/rasterops/surface/visibility.h"

#include <array>
#include <string>

namespace quor::raster {

// The observer settings as the tools hand them, in the order surface
// offset, observer elevation, observer offset, inner and outer radius,
// horizontal start and end, vertical upper and lower angle. Each is null or
// empty (the field of the conventional name when the observers have one,
// else the default), a number, a number as text, a field name or "Shape.Z".
struct ObserverSettings {
  std::array<const VARIANT*, 9> values{};
};

// The conventional field names, in the order above.
inline constexpr std::array<const char*, 9> kObserverFieldNames = {"OFFSETB",  "SPOT",     "OFFSETA", "RADIUS1", "RADIUS2",
                                                                   "AZIMUTH1", "AZIMUTH2", "VERT1",   "VERT2"};

// demWkt: the DEM's system, into which the observers are projected.
std::vector<Observer> ReadObservers(IGeoDataset* observers, const std::string& demWkt, const ObserverSettings& settings,
                                    bool polylines);

}  // namespace quor::raster
