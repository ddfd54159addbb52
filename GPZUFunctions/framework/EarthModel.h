#pragma once
// The earth model of the geodesic tools: the spheroid and unit factors of a
// spatial reference, and small measures on the ellipsoid made by turning
// geographic points into earth-centred ones (orbis_curv_to_cart) and taking
// straight-line distances between them.
//
// Units: a and b in metres (the spheroid's linear unit); planar points are
// (x = longitude, y = latitude) in the angular unit of the model's
// geographic coordinate system, which angularFactor turns into radians.
// Lengths come back in the unit of a.
//
// Accuracy: the measures are chords, not geodesics. For steps up to 0.01
// degree the chord is shorter than the geodesic by less than 1e-8 of its
// length (about L^3 / (24 R^2)); for 1 degree by about 1.3e-5 of it.
#include "platform/basalt/wks.h"
#include "platform/com/ptr.h"

#include <limits>

// What the earth model reads of a geographic coordinate system: its
// spheroid, and the system itself, which the model keeps a reference to.
struct GeographicSystemFacts {
  quor::ComPtr<IUnknown> system;  // may be null
  double flattening = 0.0;        // (a - b) / a
  double semiMajorAxis = 0.0;     // metres
  double semiMinorAxis = 0.0;     // metres
};

// What InitEarthModel reads of a spatial reference, which is geographic or
// projected.
struct SpatialReferenceFacts {
  // The reference itself when it is geographic, else the projected
  // system's geographic coordinate system.
  GeographicSystemFacts geographic;
  double radiansPerAngularUnit = 0.0;  // of `geographic`
  bool projected = false;
  double metresPerLinearUnit = 1.0;  // of the projected system's linear unit
  bool hasVerticalUnit = false;
  double verticalUnitFactor = 0.0;  // metres per vertical unit, when there is one
};

struct EarthModel {
  // The geographic coordinate system whose spheroid was read.
  quor::ComPtr<IUnknown> geographicSystem;

  // Refraction of the geodesic viewshed (SetRefraction); all 0 when off.
  double refraction = 0.0;         // k
  double rayRadius = 0.0;          // R / k, R the mean of a and b
  double curvature = 0.0;          // k / (2 R)
  double inverseRefraction = 0.0;  // 1 / k
  double halfRefraction = 0.0;     // k / 2

  double a = 0.0;   // semi-major axis
  double b = 0.0;   // semi-minor axis
  double e2 = 0.0;  // (2 - f) f, the squared first eccentricity
  double f = 0.0;   // flattening
  double angularFactor = 0.0;    // radians per angular unit
  double verticalFactor = std::numeric_limits<double>::quiet_NaN();
  double inverseVerticalFactor = std::numeric_limits<double>::quiet_NaN();
  double linearFactor = 1.0;     // metres per linear unit of a projected system
  double inverseA = 0.0;
  double inverseB = 0.0;
  double a2OverB2 = 0.0;

  // Keeps gcs's system and takes its spheroid; sets e2, 1/a, 1/b, a^2/b^2
  // and 1/vertical. A NaN vertical factor gives a NaN reciprocal.
  void SetSpheroid(const GeographicSystemFacts& gcs, double vertical, double angular);

  // Refraction coefficient k: above 0.0001 it sets k, R / k, k / (2R), 1 / k
  // and k / 2; otherwise refraction is off and all five are 0.
  void SetRefraction(double k);
};

// Fills the model from a spatial reference: linear factor 1.0, or the
// projected system's; the angular factor of the geographic system; the
// vertical unit's factor, or verticalDefault when the reference has none
// (every caller passes NaN); then SetSpheroid.
void InitEarthModel(EarthModel& model, const SpatialReferenceFacts& sr, double verticalDefault);

// points: a centre and four neighbours (north, east, south, west, in any
// order), in the model's angular unit. The mean of the four ground
// distances from the centre, summed in order.
double MeanCellEdgeLength(const EarthModel& model, const WKSPoint points[5]);

// The mean of the ground lengths of one step in x and one step in y from
// (x, y), in the model's angular unit. A step of 0 adds a length of 0.
double CellSideLengths(const EarthModel& model, double y, double x, double stepX, double stepY);

// The horizontal angle of target around origin (earth-centred points, any
// one unit), in [0, 2 pi): the angle between the plane through origin and
// target and the plane through origin and the polar axis, clockwise when
// `reference` is the upward direction at origin (0 due north, pi/2 due
// east). NaN when target is origin, when origin lies on the polar axis, or
// for NaN input. Targets due north and due south give 0 and pi (the cosine
// is held within [-1, 1] against rounding).
double CrossProductAngle(const WKSPointZ& origin, const WKSPointZ& reference, const WKSPointZ& target);
