#pragma once
// Polygon rings and polylines of a feature input, as topo to raster's
// areas (boundaries, lakes, exclusions, coasts) and cliff lines take them.
#include "platform/com/types.h"
#include "platform/host/rasterops/density/density.h"

#include <string>
#include <vector>

namespace quor::raster {

// One polygon: its rings (outer and holes alike), each a closed run of
// vertices x, y; a point lies inside when an odd number of rings hold it.
struct TopoPolygon {
  std::vector<std::vector<double>> rings;
};

struct TopoOutlines {
  std::vector<TopoPolygon> polygons;
  std::vector<DensityLine> lines;  // each path of a polyline
  ComPtr<ISpatialReference> sr;
};

enum class TopoOutlineKind { Polygons, Lines };

// The features of dataset (any text the host's feature opener takes) in
// outSr when it is given. Features of another kind throw OpError, as does an
// input that cannot be read; empty shapes and shapes with a vertex that is not
// a number are left out.
TopoOutlines ReadTopoOutlines(const std::string& dataset, ISpatialReference* outSr, TopoOutlineKind want);

}  // namespace quor::raster
