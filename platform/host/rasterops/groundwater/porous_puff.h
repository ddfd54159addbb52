#pragma once
// The porous puff: a mass released at once at the start of a particle
// track spreads as it moves along the track. The concentration is the
// Gaussian solution of the two-dimensional advection-dispersion equation
// for an instantaneous point source in an aquifer of saturated thickness b
// and effective porosity n, with first-order decay and linear retardation:
//
//   C(x, y) = M exp(-lambda t) / (4 pi n b t sqrt(DL DT))
//             exp(-(s^2 / (4 DL t') + u^2 / (4 DT t'))),   t' = t / R,
//
// with M the mass, t the dispersion time, R the retardation factor, lambda
// the decay coefficient (1 / time), s and u the distances of the cell centre
// along and across the flow from the puff's centre (the point of the track
// reached at time t'), DL = aL v and DT = (aL / ratio) v the longitudinal
// and transverse dispersion coefficients, aL the longitudinal dispersivity
// (length), ratio = aL / aT, and v the mean velocity of the track up to t'
// (its length there over t'). The flow direction is the track's direction at
// the centre. C is the dissolved mass per volume of water; integrated over
// the plane as C n b dA it gives M exp(-lambda t) / R, the formation
// holding the rest (linear equilibrium sorption).
#include "platform/host/rasterops/groundwater/particle_track.h"
#include "platform/host/rasterops/whole_band.h"

#include <optional>
#include <vector>

namespace quor::raster {

struct PuffSettings {
  double mass = 0;
  std::optional<double> dispersionTime;            // none: the track's last time
  std::optional<double> longitudinalDispersivity;  // none: a tenth of the track's length up to the centre
  double dispersivityRatio = 3.0;
  double retardation = 1.0;
  double decay = 0.0;
};

// The puff's centre, direction (degrees clockwise from north) and the
// settings resolved: what the cells are computed from.
struct PuffShape {
  double x = 0, y = 0, direction = 0;
  double time = 0, retardedTime = 0, velocity = 0;
  double longitudinal = 0, transverse = 0;  // DL and DT (length^2 / time)
};

// Throws OpError for settings out of range (mass not finite, times, the
// dispersivity, ratio or retardation not above 0, a negative decay) and for
// a retarded time beyond the end of the track.
PuffShape ShapeOf(const std::vector<TrackPoint>& track, const PuffSettings& s);

// The concentration of each cell of the porosity's grid; NoData where the
// porosity or the thickness has none or is not above 0.
std::vector<double> PuffCells(const PuffShape& shape, double mass, double decay, const WholeBand& porosity,
                              const WholeBand& thickness);

}  // namespace quor::raster
