#pragma once
// The frame of a geodesic grid index: a plane facing an observer group,
// with a square grid on it. Points are projected onto the plane along rays
// from the earth's centre (gnomonic projection), so every great circle is a
// straight line of the grid.
//
// Units: geocentric positions in units of the semi-major axis a (ellipsoid
// scaled to a = 1); the cell angle in radians; plane lengths (cell size,
// extent) in units of a. Columns run along U, rows down from the top edge
// along -V; with a reference direction pointing north U points east.
#include "platform/basalt/wks.h"
#include "platform/orbis/orbis.h"

#include <cstdint>

namespace ZuGP {

struct GridFrame {
  WKSPointZ normal;  // n, unit
  WKSPointZ origin;  // O, the mean of the area vertices (pulled in to keep d below 1)
  WKSPointZ xAxis;   // U, unit, single-precision values
  WKSPointZ yAxis;   // V, unit, single-precision values
  double distance = 0.0;  // d = n . O; the plane is n . x = d
  float xAxisF[3] = {}, yAxisF[3] = {};
  double cellAngle = 0.0;       // DEM cell size / a
  double cellsPerRadian = 0.0;  // a / DEM cell size
  float cellSize = 0.0f;        // s
  float left = 0.0f, bottom = 0.0f, right = 0.0f, top = 0.0f;
  int32_t columns = 0, rows = 0;

  // Fractional grid column and row of a geocentric point g: the dot
  // products in double, rounded to float, the rest in float. A point whose
  // ray misses the plane gives infinities or NaN.
  GPZU_HOST_DEVICE void Place(const WKSPointZ& g, float* column, float* row) const {
    const double t = distance / (normal * g);
    const WKSPointZ q = g * t - origin;
    *column = (static_cast<float>(q * xAxis) - left) / cellSize;
    *row = (top - static_cast<float>(q * yAxis)) / cellSize;
  }
  // Whether a placed point lies in the grid (NaN fails every test).
  GPZU_HOST_DEVICE bool Inside(float column, float row) const {
    return column >= 0.0f && row >= 0.0f && column < static_cast<float>(columns) && row < static_cast<float>(rows);
  }
};

// Builds the frame from the area vertices (geocentric, at height 0; at least
// one), the reference direction, the DEM cell angle and the cell loading
// factor (> 0). Throws std::invalid_argument for no vertex or a cell size
// that is not positive and finite, std::length_error for a grid whose
// counts do not fit 32 bits.
GridFrame BuildGridFrame(const WKSPointZ* vertices, int32_t count, const WKSPointZ& reference, double cellAngle,
                         double loadingFactor);

}  // namespace ZuGP
