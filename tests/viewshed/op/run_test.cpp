// The operator end to end on a real DEM: observers elevated from it,
// grouped, one CPU all-sight-lines pass per group, FREQUENCY counts.
#include "tests/support/shared_data.h"
#include "GPZUFunctions/viewshed/op/CollectObservers.h"
#include "GPZUFunctions/viewshed/op/GeodesicViewshedOp.h"
#include "tests/viewshed/op/operator_fixture.h"

#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <gtest/gtest.h>
#include <ogr_geometry.h>

#include <cmath>
#include <set>

using quor::ComPtr;
using namespace GPZUViewshed;

namespace {

const std::string kDem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
constexpr double kCell = 0.000833333333333;

struct Output {
  std::vector<int> cells;  // row-major, -1 for NoData
  int columns = 0, rows = 0;
  int At(int c, int r) const { return cells[static_cast<size_t>(r) * columns + c]; }
};

Output RunFrequency(const std::vector<std::pair<double, double>>& points, double radius, size_t* groups,
                    std::vector<float>* agl = nullptr) {
  ComPtr<IRasterDataset> dem;
  EXPECT_EQ(quor::data::OpenRasterDataset(kDem, false, dem.put()), S_OK);
  ComPtr<IRaster> raster;
  dem->CreateDefaultRaster(raster.put());
  auto props = quor::host::As<IRasterProps>(raster.get());
  ComPtr<IEnvelope> env;
  props->get_Extent(env.put());
  WKSEnvelope e;
  env->QueryWKSCoords(&e);
  ComPtr<ISpatialReference> sr;
  props->get_SpatialReference(sr.put());

  EarthModel earth;
  const double a = 6378137.0, f = 1 / 298.257223563;
  earth.SetSpheroid(GeographicSystemFacts{nullptr, f, a, a * (1 - f)}, 1.0, 0.017453292519943295);
  earth.SetRefraction(0.13);

  ParameterUnitsInput in;
  in.values[kObserverOffset] = ParameterValue::Number(2.0);
  in.values[kOuterRadius] = ParameterValue::Number(radius);
  in.horizontalFactor = 1.0;
  ObserverParameters p = ObserverParameters::Convert(in);
  ObserverGroups observers;
  int32_t oid = 1;
  for (const auto& [x, y] : points) observers.Add(Observer::FromFeature(quorGeometryPoint, {{{x, y, 0}}}, oid++, p));
  observers.ElevateFromDem(MakeDemCells(raster.get(), nullptr), 1.0, e, kCell, kCell);
  EXPECT_EQ(observers.observers.size(), points.size());
  observers.SetTallyCode(1);
  const double cellSize = optest::SplitOverExtent(e, earth, kCell, 600.0, &observers);
  *groups = observers.groups.size();

  const OutputPixelChoice pixel = ChooseOutputPixelType(kModeFrequency, observers.observers.size());
  auto messages = quor::host::MakeMessages();
  OperatorInputs oi;
  oi.analysisMode = kModeFrequency;
  oi.outputPixelType = pixel.pixelType;
  oi.threadCount = 4;
  oi.messages = messages.get();
  oi.analysisDataset = dem.get();
  oi.analysisRaster = raster.get();
  oi.observers = &observers;
  oi.earth = &earth;
  oi.cellSize = cellSize;
  LONG w = 0, h = 0;
  props->get_Width(&w);
  props->get_Height(&h);
  auto op = CreateGeodesicViewshedOp(oi, static_cast<int32_t>(w), static_cast<int32_t>(h));
  EXPECT_FALSE(op->IsCancelled());

  quor::data::RasterCreateOptions o;
  o.originX = e.XMin;
  o.originY = e.YMin;
  o.columns = w;
  o.rows = h;
  o.cellX = o.cellY = kCell;
  o.pixelType = PT_UCHAR;
  o.spatialReference = sr;
  o.hasNoData = true;
  o.noData = pixel.noData;
  ComPtr<IRasterDataset> outDs;
  EXPECT_EQ(quor::data::CreateMemoryRasterDataset("vs", o, outDs.put()), S_OK);
  ComPtr<IRaster> out;
  outDs->CreateDefaultRaster(out.put());
  ComPtr<IRasterDataset> aglDs;
  ComPtr<IRaster> aglOut;
  if (agl) {
    o.pixelType = PT_FLOAT;
    o.noData = -3.4028234663852886e38;
    EXPECT_EQ(quor::data::CreateMemoryRasterDataset("agl", o, aglDs.put()), S_OK);
    aglDs->CreateDefaultRaster(aglOut.put());
  }
  op->SetRasters(outDs.get(), out.get(), aglDs.get(), aglOut.get());
  if (agl) op->CreateAglRaster();
  op->Run();
  EXPECT_FALSE(op->IsCancelled());
  if (observers.groups.size() == 1) {
    EXPECT_EQ(op->WriteFirstOutput(), S_OK);
    if (agl) {
      EXPECT_EQ(op->WriteSecondOutput(), S_OK);
    }
  }
  const int32_t columns = static_cast<int32_t>(w), rows = static_cast<int32_t>(h);
  if (agl)
    for (double v : optest::ReadBand(aglDs.get(), columns, rows)) agl->push_back(static_cast<float>(v));

  Output result;
  result.columns = static_cast<int>(w);
  result.rows = static_cast<int>(h);
  // NoData reads back as NaN.
  for (double v : optest::ReadBand(outDs.get(), columns, rows))
    result.cells.push_back(v == v ? static_cast<int>(v) : -1);
  return result;
}

int CellColumn(double x) { return static_cast<int>(std::floor((x + 84.41375) / kCell)); }
int CellRow(double y) { return static_cast<int>(std::floor((36.732916666666668 - y) / kCell)); }

}  // namespace

TEST(GeodesicViewshedRun, OneAndThreeObserversOnTheDem) {
  const std::pair<double, double> a{-84.25, 36.6}, b{-84.245, 36.6}, c{-84.25, 36.596};
  size_t groups = 0;
  const Output one = RunFrequency({a}, 3000.0, &groups);
  EXPECT_EQ(groups, 1u);
  std::set<size_t> seen;
  int far = 0;
  for (size_t i = 0; i < one.cells.size(); ++i) {
    if (one.cells[i] == -1 || one.cells[i] == 0) continue;
    EXPECT_EQ(one.cells[i], 1);
    seen.insert(i);
    // Nothing beyond the outer radius (3 km, about 36 cells of 83 m).
    const int col = static_cast<int>(i % one.columns), row = static_cast<int>(i / one.columns);
    if (std::hypot((col - CellColumn(a.first)) * 0.8, row - CellRow(a.second)) > 40) ++far;
  }
  EXPECT_GT(seen.size(), 20u);
  EXPECT_EQ(far, 0);
  // The observer's own cell and its neighbours are seen.
  EXPECT_EQ(one.At(CellColumn(a.first), CellRow(a.second)), 1);

  const Output three = RunFrequency({a, b, c}, 3000.0, &groups);
  EXPECT_EQ(groups, 1u);
  int most = 0;
  for (size_t i = 0; i < three.cells.size(); ++i) {
    most = std::max(most, three.cells[i]);
    EXPECT_LE(three.cells[i], 3);
    // What the first observer sees, three observers see at least once.
    if (seen.count(i)) {
      EXPECT_GE(three.cells[i], 1) << i;
    }
  }
  EXPECT_EQ(most, 3);
}

TEST(GeodesicViewshedRun, FarObserversMakeGroupsMergedIntoTheOutput) {
  size_t groups = 0;
  const Output two = RunFrequency({{-84.35, 36.68}, {-84.12, 36.5}}, 2000.0, &groups);
  ASSERT_EQ(groups, 2u);
  EXPECT_EQ(two.At(CellColumn(-84.35), CellRow(36.68)), 1);
  EXPECT_EQ(two.At(CellColumn(-84.12), CellRow(36.5)), 1);
}

TEST(GeodesicViewshedRun, AboveGroundLevelAgreesWithTheCounts) {
  size_t groups = 0;
  std::vector<float> agl;
  const Output counts = RunFrequency({{-84.25, 36.6}}, 3000.0, &groups, &agl);
  ASSERT_EQ(agl.size(), counts.cells.size());
  // Cells no sight line reached read 0 in both (the memory rasters start
  // at 0), so the test is one way: what is counted visible lies at height
  // 0, and what lies above the ground is never counted.
  int visible = 0, hidden = 0;
  for (size_t i = 0; i < agl.size(); ++i) {
    if (counts.cells[i] == 1) {
      ++visible;
      EXPECT_EQ(agl[i], 0.0f) << i;
    }
    if (agl[i] > 0.0f) {
      ++hidden;
      EXPECT_NE(counts.cells[i], 1) << i;
    }
  }
  EXPECT_GT(visible, 20);
  EXPECT_GT(hidden, 20);
}

TEST(BatchPlanning, BudgetAndBatches) {
  // A 64-bit machine's available virtual memory passes 2^32 sight lines:
  // the budget is held at the limit, not cut.
  EXPECT_EQ(CpuSightLineBudget(uint64_t{1} << 47, true), UINT32_MAX);
  EXPECT_EQ(CpuSightLineBudget(144000, true), 1000u);
  EXPECT_EQ(CpuSightLineBudget(160000, false), 1000u);
  struct Case {
    double p;
    uint32_t budget, points;
    uint16_t rows;
    size_t batch;
  } cases[] = {
      {100, 1000000, 10, 16, 0},      // fits: one batch of 16 rows
      {100, 20000, 10, 16, 4},        // only 4 rows would fit: back to 16 rows, 4 points a batch
      {100, 48000, 10, 16, 0},        // 16 x 100 x 3 x 10 = 48000 fits exactly
      {100, 30000, 10, 8, 0},         // halved once to 8 rows, the group whole
      {100, 9600, 10, 16, 2},
      {1000, 100, 5, 2, 1},           // nothing fits: 2 rows and single points
      {0, 10, 1000, 16, 0},           // empty rows divide by nothing
  };
  for (const Case& c : cases) {
    const BatchPlan plan = PlanSightLineBatchesCpu(c.p, c.budget, c.points);
    EXPECT_EQ(plan.rows, c.rows) << c.p << " " << c.budget;
    EXPECT_EQ(plan.batchSize, c.batch) << c.p << " " << c.budget;
  }
}
