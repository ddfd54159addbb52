/*
 * Derives the spheroid constants of an earth model and measures short lengths and a horizontal
 * angle with vector arithmetic on earth-centred points. InitEarthModel picks the unit factors and
 * passes them to SetSpheroid, whose a, e2 and angularFactor the two length measures read.
 * SetRefraction takes its radius from a and b, so it has to follow SetSpheroid and be called again
 * when the spheroid changes. CrossProductAngle reads no model.
 */
#include "GPZUFunctions/framework/EarthModel.h"

#include "platform/orbis/orbis.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kRefractionThreshold = 0.0001;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// (x, y) in the model's angular unit on the ellipsoid at height 0.
WKSPointZ EarthCentred(const EarthModel& m, double x, double y) {
  WKSPointZ p;
  // Latitude goes in before longitude, so y precedes x here although points carry x first.
  orbis_curv_to_cart(m.a, m.e2, y * m.angularFactor, x * m.angularFactor, 0.0, &p.X, &p.Y, &p.Z);
  return p;
}

// v over its length; NaN components when the length is not above 0.
WKSPointZ Normalised(const WKSPointZ& v) {
  const double n = v.Norm(2);
  if (n > 0.0) return v / n;
  return {kNaN, kNaN, kNaN};
}

}  // namespace

void EarthModel::SetSpheroid(const GeographicSystemFacts& gcs, double vertical, double angular) {
  if (geographicSystem.get() != gcs.system.get()) geographicSystem = gcs.system;
  angularFactor = angular;
  verticalFactor = vertical;
  f = gcs.flattening;
  a = gcs.semiMajorAxis;
  b = gcs.semiMinorAxis;
  // Equals 1 - (b / a)^2: a flattening of 1/298.257 gives about 0.00669.
  e2 = (2.0 - f) * f;
  inverseA = 1.0 / a;
  inverseB = 1.0 / b;
  inverseVerticalFactor = 1.0 / vertical;
  a2OverB2 = (a * a) / (b * b);
}

void EarthModel::SetRefraction(double k) {
  // A NaN k fails this comparison too and turns refraction off. With k = 0.13 and a mean radius of
  // 6371000, rayRadius is about 49007692 and curvature about 1.02e-8.
  if (k > kRefractionThreshold) {
    const double r = (a + b) * 0.5;
    refraction = k;
    rayRadius = r / k;
    curvature = 1.0 / (2.0 * r / k);
    inverseRefraction = 1.0 / k;
    halfRefraction = 1.0 / (2.0 / k);
  } else {
    // Off: the reciprocals would be infinite; every term reads 0.
    refraction = 0.0;
    rayRadius = 0.0;
    curvature = 0.0;
    inverseRefraction = 0.0;
    halfRefraction = 0.0;
  }
}

void InitEarthModel(EarthModel& model, const SpatialReferenceFacts& sr, double verticalDefault) {
  model.linearFactor = sr.projected ? sr.metresPerLinearUnit : 1.0;
  const double vertical = sr.hasVerticalUnit ? sr.verticalUnitFactor : verticalDefault;
  model.SetSpheroid(sr.geographic, vertical, sr.radiansPerAngularUnit);
}

double MeanCellEdgeLength(const EarthModel& model, const WKSPoint points[5]) {
  WKSPointZ c[5];
  for (int i = 0; i < 5; ++i) c[i] = EarthCentred(model, points[i].X, points[i].Y);
  double sum = 0.0;
  // Each distance starts at c[0], so the centre has to be points[0].
  for (int i = 1; i < 5; ++i) sum += (c[i] - c[0]).Norm(2);
  return 0.25 * sum;
}

double CellSideLengths(const EarthModel& model, double y, double x, double stepX, double stepY) {
  const WKSPointZ c0 = EarthCentred(model, x, y);
  const WKSPointZ c1 = EarthCentred(model, x, y + stepY);
  const WKSPointZ c2 = EarthCentred(model, x + stepX, y);
  return 0.5 * ((c2 - c0).Norm(2) + (c1 - c0).Norm(2));
}

double CrossProductAngle(const WKSPointZ& origin, const WKSPointZ& reference, const WKSPointZ& target) {
  const WKSPointZ pole{0.0, 0.0, 1.0};
  const WKSPointZ u = Normalised(origin % target);
  const WKSPointZ v = Normalised(origin % pole);
  // Rounding can carry |u . v| just past 1 for a target due north or south.
  const double c = u * v;
  // acos gives only 0 to pi; the sign of s below tells the two sides apart, so -pi/2 becomes 3
  // pi/2. A NaN angle fails both comparisons and is returned as it is.
  double theta = std::acos(std::isnan(c) ? c : std::clamp(c, -1.0, 1.0));
  const WKSPointZ w = Normalised(pole - origin);
  const double s = ((target - origin) % w) * reference;
  if (s < 0.0) theta = -theta;
  if (theta < 0.0) theta += kTwoPi;
  return theta;
}
