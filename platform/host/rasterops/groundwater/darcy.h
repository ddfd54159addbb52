#pragma once
// Darcy flow in a confined or unconfined aquifer on a grid. From the head
// h (length), the effective porosity n, the saturated thickness b (length)
// and the transmissivity T (length^2 / time) of each cell:
//
//   the flow across the wall between two side neighbours i and j,
//     Q = Tf (h_i - h_j) / d * w   (volume / time, from i to j),
//   with Tf the harmonic mean 2 T_i T_j / (T_i + T_j), d the distance of
//   the two centres and w the length of the wall;
//   the volume balance residual of a cell, the net outflow through its four
//   walls, Q_east + Q_north - Q_west - Q_south (signed toward east and
//   north: 0 where the flow is in balance, positive where more water leaves
//   the cell than enters it);
//   the seepage velocity at the cell centre, the mean of the flows through
//   opposite walls over the wall's saturated area and the porosity,
//     vx = (Q_west + Q_east) / 2 / (w b n), likewise vy;
//   its direction, degrees clockwise from north (0 to 360), and magnitude
//   (length / time).
//
// A wall to a neighbour outside the raster or without data carries no
// flow: the velocity takes the other wall of the pair alone, and the
// residual of such a cell is NoData, as is every output of a cell without
// data in any input or with T, b or n not above 0.
#include "platform/host/rasterops/whole_band.h"

#include <vector>

namespace quor::raster {

struct AquiferCells {
  const WholeBand *head, *porosity, *thickness, *transmissivity;
};

struct DarcyCells {
  std::vector<double> residual, direction, magnitude;  // NaN: NoData
};

// Throws OpError when the four bands do not share one grid.
DarcyCells DarcyOf(const AquiferCells& a);

}  // namespace quor::raster
