#pragma once
// Statistics of a field of point or polyline features on a grid: each cell
// takes the statistic of the features near it. Cell by cell rules:
// docs/raster-operators.md, "Neighborhood operator".
#include "platform/host/rasterops/density/density.h"
#include "platform/host/rasterops/neighborhood/neighborhood.h"

#include <cstdint>
#include <vector>

namespace quor::raster {

// The line statistic that needs no field: the length of line near a cell.
inline constexpr int32_t kLineLengthStatistic = 11;

// statistic 1..10 (as focal statistics) of the values (weights) of the
// points whose cell lies in the neighbourhood of each cell; NaN where none.
std::vector<double> PointStatistics(const std::vector<DensityPoint>& points, const DensityGrid& grid,
                                    const Neighborhood& n, int32_t statistic);

// statistic of the values (weights) of the lines within radius of each
// cell centre, each line counted by the length of it within the circle:
// 3 MEAN (length-weighted), 1 MAJORITY and 6 MINORITY (the value of the
// most or least length; ties to the smallest value), 4 MEDIAN (the
// smallest value with half the length at or below it), 2 MAXIMUM,
// 5 MINIMUM, 7 RANGE, 10 VARIETY (distinct values), 11 LENGTH (the length
// within the circle, 0 where none). NaN where no line comes within radius
// (except LENGTH).
std::vector<double> LineStatistics(const std::vector<DensityLine>& lines, const DensityGrid& grid, double radius,
                                   int32_t statistic);

// The length of the segment (x1, y1)-(x2, y2) within r of (cx, cy).
double LengthWithin(double cx, double cy, double r, double x1, double y1, double x2, double y2);

}  // namespace quor::raster
