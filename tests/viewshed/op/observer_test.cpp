/*
 * Checks observers from single shapes up to groups: how a feature becomes an observer, how the DEM
 * supplies missing heights, and how observers with overlapping circles are gathered, split and
 * batched. Small helpers build a WGS 84 earth, constant parameters, one-point observers and a box
 * that stands for the DEM's extent. Heights and radii come first, then SplitUntilSmall forms the
 * groups, then points are indexed, then batches are cut. The rasters are lambdas over known
 * values, so expected heights can be worked out by hand.
 */
#include "GPZUFunctions/viewshed/op/ObserverGroups.h"

#include <GeographicLib/Geodesic.hpp>
#include <ogr_geometry.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace GPZUViewshed;

namespace {

constexpr double kDeg = 0.017453292519943295;

EarthModel Wgs84() {
  EarthModel m;
  const double a = 6378137.0, f = 1 / 298.257223563;
  m.SetSpheroid(GeographicSystemFacts{nullptr, f, a, a * (1 - f)}, 1.0, kDeg);
  return m;
}

// A NaN elevation leaves its slot unset, which is how the tests ask for a height from the DEM. The
// angles span the full circle and the full vertical range, so they set no limit.
ObserverParameters Constants(double elevation, double offset) {
  ParameterUnitsInput in;
  if (!std::isnan(elevation)) in.values[kObserverElevation] = ParameterValue::Number(elevation);
  in.values[kObserverOffset] = ParameterValue::Number(offset);
  in.values[kHorizontalStartAngle] = ParameterValue::Number(0);
  in.values[kHorizontalEndAngle] = ParameterValue::Number(360);
  in.values[kVerticalUpperAngle] = ParameterValue::Number(90);
  in.values[kVerticalLowerAngle] = ParameterValue::Number(-90);
  return ObserverParameters::Convert(in);
}

// The height comes from the elevation parameter, not from the vertex, whose z is 0. A radius that
// is not given is left for SplitUntilSmall to work out.
std::shared_ptr<Observer> PointObserver(double x, double y, double z, int32_t oid, double radius = kNotGiven) {
  ObserverParameters p = Constants(z, 0.0);
  auto o = Observer::FromFeature(quorGeometryPoint, {{{x, y, 0}}}, oid, p);
  o->outerRadius = radius;
  return o;
}

std::unique_ptr<OGRPolygon> Box(double x0, double y0, double x1, double y1) {
  auto ring = new OGRLinearRing();
  ring->addPoint(x0, y0);
  ring->addPoint(x1, y0);
  ring->addPoint(x1, y1);
  ring->addPoint(x0, y1);
  ring->closeRings();
  auto p = std::make_unique<OGRPolygon>();
  p->addRingDirectly(ring);
  return p;
}

}  // namespace

TEST(Observer, FromFeature) {
  // A point becomes a multipoint of one point; elevation 0 is an
  // elevation; full circles are no limit.
  ObserverParameters p = Constants(0.0, 1.75);
  auto o = Observer::FromFeature(quorGeometryPoint, {{{5, 6, 99}}}, 12, p);
  EXPECT_EQ(o->shape.type, quorGeometryMultipoint);
  ASSERT_EQ(o->shape.VertexCount(), 1u);
  EXPECT_TRUE(o->shape.zAware);
  // The vertex's own z of 99 plays no part: elevation 0 plus offset 1.75 gives 1.75.
  EXPECT_EQ(o->shape.parts[0][0].z, 1.75);
  EXPECT_EQ(o->objectId, 12);
  EXPECT_TRUE(std::isnan(o->horizontalStartAngle) && std::isnan(o->horizontalEndAngle));
  EXPECT_TRUE(std::isnan(o->verticalUpperAngle) && std::isnan(o->verticalLowerAngle));

  // Without an elevation the shape waits for the DEM.
  ObserverParameters none = Constants(kNotGiven, 1.0);
  auto line = Observer::FromFeature(quorGeometryPolyline, {{{0, 0, 0}, {1, 1, 0}}}, 3, none);
  EXPECT_EQ(line->shape.type, quorGeometryPolyline);
  EXPECT_FALSE(line->shape.zAware);
}

TEST(Observer, ElevateFromDem) {
  // 3 x 2 cells of 10 units from (0, 20).
  std::map<std::pair<int, int>, double> cells = {{{0, 0}, 10}, {{1, 0}, 20}, {{2, 0}, 30},
                                                 {{0, 1}, 40}, {{1, 1}, 50}, {{2, 1}, 60}};
  // The map is captured by reference, so the cell erased further down becomes NoData for this same
  // DEM. A false return means that the cell has no value.
  DemCells dem{3, 2, [&](int32_t c, int32_t r, double* v) {
                 auto it = cells.find({c, r});
                 if (it == cells.end()) return false;
                 *v = it->second;
                 return true;
               }};
  ObserverParameters p = Constants(kNotGiven, 2.0);
  // Cell centres stand at x = 5, 15, 25 and y = 15, 5.
  struct Case {
    double x, y, want;
  };
  // At (12.5, 12.5) the column position is 12.5 * 0.1 - 0.5 = 0.75 and the row position (20 -
  // 12.5) * 0.1 - 0.5 = 0.25, so the weighted sum is 25. At (29, 10) the column position 2.4 lies
  // past the last centre, so just 30 and 60 are blended, to 45.
  const Case kCases[] = {
      {5, 15, 10},    // a centre takes its own cell
      {15, 5, 50},
      {10, 15, 15},   // half-way between two centres
      {10, 10, 30},   // amid four centres
      {12.5, 12.5, 10 * 0.25 * 0.75 + 20 * 0.75 * 0.75 + 40 * 0.25 * 0.25 + 50 * 0.75 * 0.25},
      {0, 20, 10},    // beyond the outer centres the edge cell stands alone
      {29, 1, 60},
      {29, 10, 45},   // the last column, between its two centres
  };
  for (const Case& k : kCases) {
    auto o = Observer::FromFeature(quorGeometryPoint, {{{k.x, k.y, 0}}}, 1, p);
    // The arguments after the DEM are the height factor, the left and top edges, and the inverse
    // of the cell size, 1 / 10 = 0.1.
    o->ElevateFromDem(dem, 0.5, 0.0, 20.0, 0.1, 0.1);
    ASSERT_TRUE(o->shape.zAware) << k.x << "," << k.y;
    // The factor scales the DEM height but not the offset: 25 becomes 25 * 0.5 + 2 = 14.5.
    EXPECT_DOUBLE_EQ(o->shape.Vertices()[0].Z, k.want * 0.5 + 2) << k.x << "," << k.y;
  }
  // Points outside the raster are dropped.
  auto o = Observer::FromFeature(quorGeometryMultipoint, {{{5, 15, 0}}, {{-1, 5, 0}}, {{15, 21, 0}}, {{30, 5, 0}}}, 1, p);
  // A point at x = 30, exactly on the right edge, counts as outside, while x = 0 and y = 20 on the
  // left and top edges were accepted above.
  o->ElevateFromDem(dem, 0.5, 0.0, 20.0, 0.1, 0.1);
  EXPECT_EQ(o->shape.Vertices().size(), 1u);
  // A NoData cell that weighs drops the vertex; one of weight 0 does not.
  cells.erase({1, 1});
  auto amid = Observer::FromFeature(quorGeometryPoint, {{{10, 10, 0}}}, 1, p);
  amid->ElevateFromDem(dem, 0.5, 0.0, 20.0, 0.1, 0.1);
  EXPECT_FALSE(amid->shape.zAware);
  auto centre = Observer::FromFeature(quorGeometryPoint, {{{5, 15, 0}}}, 1, p);
  centre->ElevateFromDem(dem, 0.5, 0.0, 20.0, 0.1, 0.1);
  EXPECT_TRUE(centre->shape.zAware);

  std::map<std::pair<int, int>, double> first = {{{0, 0}, 10}, {{1, 0}, 20}, {{0, 1}, 40}, {{1, 1}, 50}};
  DemCells partial{3, 2, [&](int32_t c, int32_t r, double* v) {
                     auto it = first.find({c, r});
                     if (it == first.end()) return false;
                     *v = it->second;
                     return true;
                   }};
  // A line keeps the runs that still make segments.
  auto line = Observer::FromFeature(quorGeometryPolyline, {{{0, 20, 0}, {0, 19, 0}, {25, 5, 0}, {0, 18, 0}}}, 2, p);
  line->ElevateFromDem(partial, 1.0, 0.0, 20.0, 0.1, 0.1);
  // The vertex at (25, 5) needs the missing third column and cuts the line. That leaves (0, 18)
  // alone, and one vertex makes no segment, so just the first two remain.
  ASSERT_EQ(line->shape.parts.size(), 1u);
  EXPECT_EQ(line->shape.parts[0].size(), 2u);
  auto lost = Observer::FromFeature(quorGeometryPoint, {{{25, 5, 0}}}, 3, p);
  lost->ElevateFromDem(partial, 1.0, 0.0, 20.0, 0.1, 0.1);
  EXPECT_FALSE(lost->shape.zAware);
}

TEST(ObserverGroupsTest, ElevateDropsAndBitsFollowObjectIds) {
  ObserverGroups c;
  c.Add(PointObserver(1, 1, kNotGiven, 30));
  c.Add(PointObserver(1, 1, 5.0, 7));
  c.Add(PointObserver(100, 100, kNotGiven, 2));  // outside
  c.Add(PointObserver(1, 1, kNotGiven, 7));
  DemCells dem{4, 4, [](int32_t, int32_t, double* v) {
                 *v = 1.0;
                 return true;
               }};
  WKSEnvelope e{0, 0, 4, 4};
  // Add puts new observers at the front, so the list is 7, 2, 7, 30 here. Object 2 lies outside
  // the 4 by 4 extent and is dropped; the 7 that came with height 5 needs no DEM.
  c.ElevateFromDem(dem, 1.0, e, 1.0, 1.0);
  ASSERT_EQ(c.observers.size(), 3u);
  // A raster without cell size elevates nothing and divides by nothing.
  ObserverGroups flat;
  flat.Add(PointObserver(1, 1, kNotGiven, 1));
  flat.ElevateFromDem(dem, 1.0, e, 0.0, 1.0);
  EXPECT_TRUE(flat.observers.empty());

  c.AssignObserverBits();
  ASSERT_EQ(c.observersByObjectId.size(), 3u);
  EXPECT_EQ(c.observersByObjectId[0]->objectId, 7);
  EXPECT_EQ(c.observersByObjectId[1]->objectId, 7);
  EXPECT_EQ(c.observersByObjectId[2]->objectId, 30);
  // Equal ids keep the list order (newest first): the later 7 is first.
  EXPECT_FALSE(c.observersByObjectId[0]->shape.parts[0][0].z == 5.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.observersByObjectId[i]->tallyCode, i);
}

TEST(ObserverGroupsTest, ParseFailureMessages) {
  ParameterUnitsInput in;
  in.findField = [](const std::wstring&) { return 1; };
  in.values[kObserverOffset] = ParameterValue::Field(L"OFF");
  ObserverParameters p = ObserverParameters::Convert(in);
  // The reader must be set before FromFeature runs, since that is when the offset's text is taken.
  // It answers any field index with a word that is not a length.
  p.SetCurrentFeature([](int32_t) { return Variant(L"high"); });
  ObserverGroups c;
  c.Add(Observer::FromFeature(quorGeometryPoint, {{{0, 0, 0}}}, 41, p));
  ASSERT_EQ(c.messages.size(), 2u);
  EXPECT_EQ(c.messages[0].code, 10454);
  EXPECT_EQ(c.messages[0].text, L"41");
  EXPECT_EQ(c.observers.size(), 1u);  // kept; the run ends on the messages
}

TEST(GeodesicCircleTest, VerticesLieAtTheRadius) {
  const EarthModel m = Wgs84();
  const GeographicLib::Geodesic g(m.a, m.f);
  struct Case {
    double lon, lat, radius, deviation;
  } cases[] = {{-98.2, 33.2, 30000, 30}, {10, 60, 500, 1}, {179.9, 0, 50000, 100}};
  for (const Case& c : cases) {
    const auto ring = GeodesicCircle(m, c.lon, c.lat, c.radius, c.deviation);
    ASSERT_GE(ring.size(), 17u);
    EXPECT_EQ(ring.front().X, ring.back().X);
    const double n = static_cast<double>(ring.size() - 1);
    // A chord strays from its arc by at most r * (1 - cos(pi / n)). For a radius of 30000 and a
    // deviation of 30 that calls for at least 71 segments.
    EXPECT_LE(c.radius * (1 - std::cos(3.141592653589793 / n)), c.deviation * 1.0001);
    for (const WKSPoint& p : ring) {
      double s = 0, a1 = 0, a2 = 0;
      g.Inverse(c.lat, c.lon, p.Y, p.X, s, a1, a2);
      EXPECT_NEAR(s, c.radius, 1e-6 * c.radius);
      // A circle of 50 km around 179.9 reaches about 180.35, and its vertices must run on past 180
      // instead of wrapping to -179.65.
      EXPECT_LT(std::fabs(p.X - c.lon), 5.0);  // no jump at the antimeridian
    }
  }
}

TEST(ObserverGroupsTest, OverlapMakesOneGroupDistanceTwo) {
  const EarthModel m = Wgs84();
  const auto area = Box(-100, 30, -96, 36);
  ObserverGroups far;
  far.Add(PointObserver(-99, 33, 10, 1, 20000));
  far.Add(PointObserver(-97, 33, 10, 2, 20000));
  far.SplitUntilSmall(*area, m, 30.0, 300.0);
  // At latitude 33 two degrees of longitude are about 187 km, far more than the two radii of 20 km
  // together. The 0.1 degree used next is about 9 km, so those circles overlap.
  EXPECT_EQ(far.groups.size(), 2u);

  ObserverGroups near;
  near.Add(PointObserver(-98.1, 33, 10, 1, 20000));
  near.Add(PointObserver(-98.0, 33, 10, 2, 20000));
  near.SplitUntilSmall(*area, m, 30.0, 300.0);
  ASSERT_EQ(near.groups.size(), 1u);
  EXPECT_EQ(near.groups.front()->GetObservers().size(), 2u);
  EXPECT_FALSE(near.groups.front()->NeedsSplit());
  // The group's area is cut to the DEM's extent.
  ObserverGroups edge;
  edge.Add(PointObserver(-99.9, 33, 10, 1, 50000));
  edge.SplitUntilSmall(*area, m, 30.0, 300.0);
  ASSERT_EQ(edge.groups.size(), 1u);
  EXPECT_GE(edge.groups.front()->GetAreaExtent().XMin, -100.0);
}

TEST(ObserverGroupsTest, MissingOuterRadiusComesFromTheHorizons) {
  const EarthModel m = Wgs84();
  const auto area = Box(-100, 30, -96, 36);
  ObserverGroups c;
  c.Add(PointObserver(-98, 33, 100, 1));
  c.SplitUntilSmall(*area, m, 30.0, 400.0);
  // SplitUntilSmall writes the radius it works out back to the observer. It matches two horizon
  // distances of about sqrt(2 * a * h) added together: some 36 km for height 100 and 71 km for
  // height 400.
  EXPECT_DOUBLE_EQ(c.observers.front()->outerRadius, HorizonOuterRadius(m.a, 0.0, 100.0, 0.0, 400.0));
  ASSERT_EQ(c.groups.size(), 1u);
  // About 107 km each way: roughly 1.9 degrees of latitude across.
  EXPECT_NEAR(c.groups.front()->GetAreaExtent().Height(), 2 * c.observers.front()->outerRadius / 111000.0, 0.05);
}

TEST(ObserverGroupsTest, WideGroupsAreSplitAndSplittingEnds) {
  const EarthModel m = Wgs84();
  const auto area = Box(-40, -40, 40, 40);
  // A chain of overlapping circles 20 degrees long: split until each
  // group is less than 12 degrees.
  ObserverGroups chain;
  // Neighbours are 2.5 degrees apart, about 278 km, and each circle reaches 200 km, so the nine
  // overlap in one chain before splitting.
  for (int i = 0; i < 9; ++i) chain.Add(PointObserver(-10 + 2.5 * i, 0, 10, i + 1, 200000));
  chain.SplitUntilSmall(*area, m, 1000.0, 0.0);
  ASSERT_GE(chain.groups.size(), 2u);
  std::size_t observers = 0;
  for (const auto& g : chain.groups) {
    // The limit is 12 degrees in radians, 12 * 0.01745 = 0.2094.
    EXPECT_LT(g->GetAreaExtent().Width() * m.angularFactor, 0.20943951023931953);
    observers += g->GetObservers().size();
  }
  EXPECT_EQ(observers, 9u);

  // Three observers at one place whose common buffer spans more than 12
  // degrees: every vertex is on one side of any plane, and the loop ends
  // with the group as it is.
  ObserverGroups stacked;
  for (int i = 0; i < 3; ++i) stacked.Add(PointObserver(0, 0, 10, i + 1, 800000));
  stacked.SplitUntilSmall(*area, m, 5000.0, 0.0);
  ASSERT_EQ(stacked.groups.size(), 1u);
  EXPECT_EQ(stacked.groups.front()->GetObservers().size(), 3u);
  // NeedsSplit must turn false although the group is still about 14.4 degrees wide; otherwise the
  // loop would not end.
  EXPECT_FALSE(stacked.groups.front()->NeedsSplit());
}

TEST(ObserverGroupsTest, AnObserverInTwoPartsKeepsAShapeInEach) {
  const EarthModel m = Wgs84();
  const auto area = Box(-100, 30, -96, 36);
  ParameterUnitsInput in;
  in.values[kObserverElevation] = ParameterValue::Number(10);
  ObserverParameters p = ObserverParameters::Convert(in);
  auto two = Observer::FromFeature(quorGeometryMultipoint, {{{-99, 33, 0}}, {{-97, 33, 0}}}, 5, p);
  two->outerRadius = 10000;
  ObserverGroups c;
  c.Add(two);
  // Object 6 lies about 9 km from the eastern point of object 5, so they share a group, while the
  // western point stands in a group of its own.
  c.Add(PointObserver(-97.1, 33, 10, 6, 10000));
  c.SplitUntilSmall(*area, m, 30.0, 0.0);
  ASSERT_EQ(c.groups.size(), 2u);
  for (const auto& g : c.groups) {
    bool found = false;
    for (const auto& o : g->GetObservers()) {
      EXPECT_FALSE(o->shape.IsEmpty());
      if (o->objectId != 5) continue;
      found = true;
      ASSERT_EQ(o->shape.VertexCount(), 1u);
      // Its own vertex, inside this group's area.
      const WKSEnvelope e = g->GetAreaExtent();
      EXPECT_TRUE(o->shape.parts[0][0].x > e.XMin && o->shape.parts[0][0].x < e.XMax);
    }
    EXPECT_TRUE(found);
  }
  // The first entries must be different objects, since one shared observer could not hold a
  // different single vertex for each group.
  EXPECT_NE(c.groups.front()->GetObservers()[0].get(), c.groups.back()->GetObservers()[0].get());
}

TEST(ObserverGroupsTest, BatchesAndPointIndexes) {
  const EarthModel m = Wgs84();
  const auto area = Box(-100, 30, -96, 36);
  ParameterUnitsInput in;
  in.values[kObserverElevation] = ParameterValue::Number(10);
  ObserverParameters p = ObserverParameters::Convert(in);
  auto o = Observer::FromFeature(quorGeometryMultipoint, {{{-98, 33, 0}}, {{-98.01, 33, 0}}, {{-98.02, 33, 0}}}, 5, p);
  o->outerRadius = 5000;
  o->records.resize(3);
  ObserverGroups c;
  c.Add(o);
  c.SplitUntilSmall(*area, m, 30.0, 0.0);
  ASSERT_EQ(c.groups.size(), 1u);
  auto& g = *c.groups.front();
  g.IndexObserverPoints();
  ASSERT_EQ(g.CountObserverPoints(), 3u);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(g.RecordPointers()[i]->groupIndex, i);
  // A batch holds at most two points. The one observer of three points is divided into observers
  // of a single point, so the batches hold 2 and 1.
  const auto batches = g.SplitIntoBatches(2);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0]->GetObservers().size(), 2u);
  EXPECT_EQ(batches[1]->GetObservers().size(), 1u);
  // The record must point at the batch's own observer, not at the one it was divided from.
  EXPECT_EQ(batches[1]->GetObservers()[0]->records[0].observer, batches[1]->GetObservers()[0].get());
  // The batch keeps the whole group's area; the points are what is divided.
  EXPECT_EQ(batches[0]->GetArea().size(), g.GetArea().size());
}
