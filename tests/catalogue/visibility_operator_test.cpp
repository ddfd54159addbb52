// The visibility operator through the viewshed and observer points tools:
// every cell against a line of sight walked in fine steps over the terrain
// bilinear between cell centres, on generated walls, cones, planes and pits,
// with the observer fields, several observers, and the earth's curvature on
// a long flat plane against the closed-form horizon.
#include "GPZUFunctions/catalogue/surface/ViewshedTools.h"
#include "platform/host/data/drivers.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/exact_sight.h"
#include "tests/support/read_grid.h"
#include "tests/support/tool_runs.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <optional>

namespace {

using gpzu::test::Grid;
using gpzu::test::ReadGrid;
using quor::raster::PixelType;

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kEarth = 12740000.0;

// An observer with the fields it carries (absent: not written).
struct Eye {
  double x, y;
  std::map<std::string, double> fields;
};

// Point observers (or one polyline through the eyes) in UTM 16N with one
// real field per name any eye carries; an eye without it gets NULL.
void WriteEyes(const std::string& path, const std::vector<Eye>& eyes, bool polyline = false) {
  GDALDriver* driver = quor::data::VectorDriverFor("shp");
  GDALDataset* ds = driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRSpatialReference sr;
  sr.importFromEPSG(32616);
  OGRLayer* layer = ds->CreateLayer("eyes", &sr, polyline ? wkbLineString : wkbPoint, nullptr);
  std::vector<std::string> names;
  for (const Eye& e : eyes)
    for (const auto& [name, v] : e.fields)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  for (const std::string& n : names) {
    OGRFieldDefn f(n.c_str(), OFTReal);
    layer->CreateField(&f);
  }
  if (names.empty()) {
    OGRFieldDefn f("ID", OFTInteger);
    layer->CreateField(&f);
  }
  auto fill = [&](OGRFeature& f, const Eye& e) {
    for (const auto& [name, v] : e.fields) f.SetField(name.c_str(), v);
  };
  if (polyline) {
    OGRFeature f(layer->GetLayerDefn());
    OGRLineString line;
    for (const Eye& e : eyes) line.addPoint(e.x, e.y);
    f.SetGeometry(&line);
    fill(f, eyes[0]);
    ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
  } else {
    for (const Eye& e : eyes) {
      OGRFeature f(layer->GetLayerDefn());
      OGRPoint p(e.x, e.y);
      f.SetGeometry(&p);
      fill(f, e);
      ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    }
  }
  GDALClose(ds);
}

double Field(const Eye& e, const char* name, double fallback) {
  auto it = e.fields.find(name);
  return it == e.fields.end() ? fallback : it->second;
}

// The reference: what an eye sees of a DEM with square cells in metres,
// walked in steps of a 64th of a cell.
class Reference {
 public:
  Reference(const Grid& dem, bool curvature, double k) : dem_(dem), bend_(curvature ? (1 - k) / kEarth : 0.0) {}

  double CentreX(int c) const { return dem_.gt[0] + (c + 0.5) * dem_.gt[1]; }
  double CentreY(int r) const { return dem_.gt[3] + (r + 0.5) * dem_.gt[5]; }
  double Ground(double x, double y) const { return gpzu::test::BilinearBetweenCentres(dem_, x, y); }
  double Eye(const ::Eye& e) const { return Field(e, "SPOT", Ground(e.x, e.y)) + Field(e, "OFFSETA", 1.0); }

  // The fractions along the sight line to the centre of (c, r) at which
  // the terrain is looked at: fine steps, and every crossing of the lines
  // through the cell centres, where the bilinear terrain has its kinks.
  std::vector<double> Walk(const ::Eye& e, int c, int r, int perCell) const {
    const double tx = CentreX(c), ty = CentreY(r), length = std::hypot(tx - e.x, ty - e.y);
    const int n = static_cast<int>(std::ceil(length / (std::abs(dem_.gt[1]) / perCell)));
    std::vector<double> f;
    for (int i = 1; i < n; ++i) f.push_back(static_cast<double>(i) / n);
    for (int k = 0; k < dem_.cols; ++k)
      if (tx != e.x) f.push_back((CentreX(k) - e.x) / (tx - e.x));
    for (int k = 0; k < dem_.rows; ++k)
      if (ty != e.y) f.push_back((CentreY(k) - e.y) / (ty - e.y));
    std::erase_if(f, [](double v) { return !(v > 0 && v < 1); });
    return f;
  }

  // The least height above its ground at which the target is seen: above
  // the line from the eye over every terrain point on the way.
  double Needed(const ::Eye& e, int c, int r) const {
    const double tx = CentreX(c), ty = CentreY(r), length = std::hypot(tx - e.x, ty - e.y);
    const double eye = Eye(e), ground = Ground(tx, ty) - bend_ * length * length;
    double need = 0;
    for (double f : Walk(e, c, r, 256)) {
      const double z = Ground(e.x + f * (tx - e.x), e.y + f * (ty - e.y)) - bend_ * f * f * length * length;
      need = std::max(need, eye + (z - eye) / f - ground);
    }
    return need;
  }

  // Whether the target at height h above the centre of (c, r) is seen: it
  // stands at most a millimetre below the height it needs.
  bool Sees(const ::Eye& e, int c, int r, double h) const { return Needed(e, c, r) <= h + 1e-3; }

  // Whether the ring and the sectors of the eye hold the target.
  bool Holds(const ::Eye& e, int c, int r, bool vertical) const {
    const double east = CentreX(c) - e.x, north = CentreY(r) - e.y, planar = std::hypot(east, north);
    if (planar == 0) return true;
    const double rise = Ground(CentreX(c), CentreY(r)) - bend_ * planar * planar + Field(e, "OFFSETB", 0) - Eye(e);
    const double spatial = std::hypot(planar, rise);
    const double r1 = Field(e, "RADIUS1", 0), r2 = Field(e, "RADIUS2", 1e30);
    if ((r1 < 0 ? planar : spatial) < std::abs(r1) || (r2 < 0 ? planar : spatial) > std::abs(r2)) return false;
    double az = std::atan2(east, north) / kDeg;
    if (az < 0) az += 360;
    const double a1 = Field(e, "AZIMUTH1", 0), a2 = Field(e, "AZIMUTH2", 360);
    if (a1 <= a2 ? (az < a1 || az > a2) : (az < a1 && az > a2)) return false;
    if (!vertical) return true;
    const double angle = std::atan2(rise, planar) / kDeg, v1 = Field(e, "VERT1", 90), v2 = Field(e, "VERT2", -90);
    return angle <= std::max(v1, v2) && angle >= std::min(v1, v2);
  }

  bool Visible(const ::Eye& e, int c, int r) const {
    return Holds(e, c, r, true) && Sees(e, c, r, Field(e, "OFFSETB", 0));
  }

 private:
  const Grid& dem_;
  double bend_;
};

class VisibilityOperator : public quor::raster::testing::RasterTest {
 protected:
  // A cols x rows DEM of 10 m cells from the north-west corner (0, h).
  std::string Dem(const std::string& name, int cols, int rows, const std::function<double(double, double)>& z) {
    std::vector<double> cells;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) cells.push_back(z(c * 10.0 + 5, (rows - r) * 10.0 - 5));
    return Make(name, PixelType::F64, cols, rows, cells, -9999.0, {0, 10, 0, rows * 10.0, 0, -10});
  }

  template <class Tool>
  std::pair<Grid, std::optional<Grid>> Run(const std::string& dem, const std::string& eyes,
                                           std::vector<std::string> args, bool level = false) {
    const std::string out = Path("vis" + std::to_string(++runs_) + ".tif");
    const std::string agl = Path("agl" + std::to_string(runs_) + ".tif");
    const char* observers = std::is_same_v<Tool, GPZUObserverPoints> ? "in_observer_point_features="
                                                                     : "in_observer_features=";
    args.insert(args.begin(), {"in_raster=" + dem, observers + eyes, "out_raster=" + out});
    if (level) args.push_back("out_agl_raster=" + agl);
    auto run = gpzu::test::RunTool<Tool>(args);
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    std::optional<Grid> above;
    if (level) above = ReadGrid(agl);
    return {ReadGrid(out), above};
  }
  int runs_ = 0;
};

struct Terrain {
  const char* name;
  std::function<double(double, double)> z;
};

// A wall 30 m high across x = 100..110 (slightly skewed), a cone, a tilted
// plane and a round pit, on a 30 x 24 DEM of 10 m cells.
const Terrain kTerrains[] = {
    {"wall", [](double x, double y) { return (x + 0.1 * y > 100 && x + 0.1 * y < 115) ? 30.0 : 0.0; }},
    {"cone", [](double x, double y) { return std::max(0.0, 40.0 - 0.5 * std::hypot(x - 150, y - 120)); }},
    {"plane", [](double x, double y) { return 0.2 * x - 0.1 * y; }},
    {"pit", [](double x, double y) { return std::min(25.0, 0.003 * (std::pow(x - 150, 2) + std::pow(y - 120, 2))); }},
    {"hills", [](double x, double y) { return 20 * std::sin(x / 37.0) * std::cos(y / 23.0) + 0.05 * x; }},
};

TEST_F(VisibilityOperator, EveryCellMatchesAFineWalkOfTheSightLine) {
  // Observers off the cell centres, on the sides and in the middle.
  const std::vector<Eye> eyes = {{23.3, 118.7, {}}, {151.2, 121.9, {}}, {262.6, 37.4, {}}, {148.8, 205.5, {}}};
  for (const Terrain& t : kTerrains)
    for (size_t n = 0; n < eyes.size(); ++n) {
      SCOPED_TRACE(std::string(t.name) + " eye " + std::to_string(n));
      const std::string dem = Dem(std::string(t.name) + ".tif", 30, 24, t.z);
      const std::string shp = Path(std::string(t.name) + std::to_string(n) + ".shp");
      WriteEyes(shp, {eyes[n]});
      const auto [seen, level] = Run<GPZUViewshedTool>(dem, shp, {}, true);
      const Grid grid = ReadGrid(dem);
      const Reference ref(grid, false, 0);
      int wrong = 0, visible = 0, wrongLevel = 0;
      for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 30; ++c) {
          const size_t k = static_cast<size_t>(r) * 30 + c;
          const bool expect = ref.Visible(eyes[n], c, r);
          visible += expect;
          if ((seen.cells[k] == 1) != expect && ++wrong < 5)
            ADD_FAILURE() << c << "," << r << " seen " << seen.cells[k] << " level " << level->cells[k] << " needed " << ref.Needed(eyes[n], c, r);
          if (std::abs(level->cells[k] - ref.Needed(eyes[n], c, r)) > 2e-3 && ++wrongLevel < 4)
            ADD_FAILURE() << c << "," << r << " level " << level->cells[k] << " needed " << ref.Needed(eyes[n], c, r);
        }
      EXPECT_EQ(wrong, 0) << visible << " cells visible";
      EXPECT_EQ(wrongLevel, 0);
      EXPECT_GT(visible, 0);
      if (std::string(t.name) != "plane") {
        EXPECT_LT(visible, 30 * 24);  // something is hidden
      }
    }
}

TEST_F(VisibilityOperator, TheObserverFieldsShapeEachView) {
  struct Case {
    const char* name;
    int terrain;  // into kTerrains
    std::map<std::string, double> fields;
  };
  const Case cases[] = {
      {"observer offset lifts the eye over the wall", 0, {{"OFFSETA", 45}}},
      {"surface offset raises the targets", 0, {{"OFFSETB", 12}}},
      {"observer elevation replaces the ground", 1, {{"SPOT", 55}, {"OFFSETA", 0}}},
      {"spot below the ground sees nothing beyond", 3, {{"SPOT", -5}}},
      {"3D ring", 2, {{"RADIUS1", 60}, {"RADIUS2", 150}}},
      {"planar ring", 3, {{"RADIUS1", -40}, {"RADIUS2", -120}}},
      {"sector", 4, {{"AZIMUTH1", 30}, {"AZIMUTH2", 140}}},
      {"sector across north", 2, {{"AZIMUTH1", 300}, {"AZIMUTH2", 45}}},
      {"vertical band", 3, {{"VERT1", 10}, {"VERT2", -2}, {"OFFSETA", 3}}},
      {"everything at once", 4, {{"OFFSETA", 8}, {"OFFSETB", 2}, {"RADIUS2", 200}, {"AZIMUTH1", 200},
                                 {"AZIMUTH2", 20}, {"VERT1", 30}, {"VERT2", -30}}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const Terrain& t = kTerrains[cs.terrain];
    const std::string dem = Dem(std::string(t.name) + ".tif", 30, 24, t.z);
    const Eye eye{151.2, 121.9, cs.fields};
    const std::string shp = Path("eye" + std::to_string(++runs_) + ".shp");
    WriteEyes(shp, {eye});
    const auto [seen, level] = Run<GPZUViewshedTool>(dem, shp, {});
    const Grid grid = ReadGrid(dem);
    const Reference ref(grid, false, 0);
    // The same view without the fields, to show each one changes it.
    const Eye plain{eye.x, eye.y, {}};
    int wrong = 0, visible = 0, changed = 0;
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 30; ++c) {
        const bool expect = ref.Visible(eye, c, r);
        visible += expect;
        changed += expect != ref.Visible(plain, c, r);
        wrong += (seen.cells[static_cast<size_t>(r) * 30 + c] == 1) != expect;
      }
    EXPECT_EQ(wrong, 0) << visible << " visible";
    EXPECT_GT(changed, 0);
  }
}

TEST_F(VisibilityOperator, SeveralObserversGiveCountsAndObserverBits) {
  const Terrain& t = kTerrains[4];
  const std::string dem = Dem("hills.tif", 30, 24, t.z);
  const std::vector<Eye> eyes = {{23.3, 118.7, {{"OFFSETA", 4}}}, {151.2, 121.9, {}}, {262.6, 37.4, {{"OFFSETB", 3}}}};
  const std::string shp = Path("three.shp");
  WriteEyes(shp, eyes);
  const auto [count, countLevel] = Run<GPZUViewshedTool>(dem, shp, {}, true);
  const auto [bits, bitsLevel] = Run<GPZUObserverPoints>(dem, shp, {});
  const Grid grid = ReadGrid(dem);
  const Reference ref(grid, false, 0);
  int wrongCount = 0, wrongBits = 0, wrongLevel = 0, overlap = 0;
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 30; ++c) {
      const size_t k = static_cast<size_t>(r) * 30 + c;
      int n = 0, mask = 0;
      double need = 1e300;
      for (size_t i = 0; i < eyes.size(); ++i) {
        const bool v = ref.Visible(eyes[i], c, r);
        n += v;
        mask |= v << i;
        need = std::min(need, ref.Needed(eyes[i], c, r));
      }
      overlap += n >= 2;
      wrongCount += count.cells[k] != n;
      wrongBits += bits.cells[k] != mask;
      wrongLevel += std::abs(countLevel->cells[k] - need) > 2e-3;
    }
  EXPECT_EQ(wrongCount, 0);
  EXPECT_EQ(wrongBits, 0);
  EXPECT_EQ(wrongLevel, 0);
  EXPECT_GT(overlap, 0);

  // A polyline's vertices are observers of the frequency, each once.
  const std::string line = Path("line.shp");
  WriteEyes(line, {eyes[1], {60.4, 60.6, {}}, {200.7, 180.2, {}}}, true);
  const auto [byLine, none] = Run<GPZUViewshedTool>(dem, line, {});
  const std::vector<Eye> vertices = {{151.2, 121.9, {}}, {60.4, 60.6, {}}, {200.7, 180.2, {}}};
  int wrongLine = 0;
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 30; ++c) {
      int n = 0;
      for (const Eye& e : vertices) n += ref.Visible(e, c, r);
      wrongLine += byLine.cells[static_cast<size_t>(r) * 30 + c] != n;
    }
  EXPECT_EQ(wrongLine, 0);
}

TEST_F(VisibilityOperator, TheCurvedEarthHidesAFlatPlaneBeyondTheHorizon) {
  // 20 km of flat ground, an eye 10 m up at its west end: the ground is seen
  // out to sqrt(D h / (1 - k)).
  const int cols = 2000;
  const std::string dem = Dem("flat.tif", cols, 3, [](double, double) { return 0.0; });
  const std::string shp = Path("eye.shp");
  WriteEyes(shp, {{5.0, 15.0, {{"OFFSETA", 10}}}});
  struct Case {
    const char* k;
    double refractivity;
  };
  for (const Case cs : {Case{"0.13", 0.13}, Case{"0", 0.0}, Case{"0.5", 0.5}}) {
    SCOPED_TRACE(cs.k);
    const auto [flatEarth, a] = Run<GPZUViewshedTool>(dem, shp, {std::string("refractivity_coefficient=") + cs.k});
    const auto [curved, b] = Run<GPZUViewshedTool>(
        dem, shp, {"curvature_correction=CURVED_EARTH", std::string("refractivity_coefficient=") + cs.k});
    // The ground at distance d needs a target of (sqrt(a) - sqrt(h))^2 with
    // a = (1 - k) d^2 / D beyond the horizon at a = h; up to a millimetre of
    // that still sees.
    const double bend = (1 - cs.refractivity) / kEarth;
    auto seen = [&](double d) {
      const double a = bend * d * d;
      return a <= 10.0 || std::pow(std::sqrt(a) - std::sqrt(10.0), 2) <= 1e-3;
    };
    int wrong = 0, hidden = 0;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < cols; ++c) {
        const size_t k = static_cast<size_t>(r) * cols + c;
        const double d = std::hypot(c * 10.0, (r - 1) * 10.0);
        EXPECT_EQ(flatEarth.cells[k], 1) << c;
        wrong += (curved.cells[k] == 1) != seen(d);
        hidden += curved.cells[k] == 0;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(hidden, 0);
  }
}

TEST_F(VisibilityOperator, ObserverBitsRefuseMoreObserversThanBits) {
  const std::string dem = Dem("flat.tif", 8, 8, [](double, double) { return 0.0; });
  std::vector<Eye> eyes;
  for (int i = 0; i < 33; ++i) eyes.push_back({5.0 + (i % 8) * 10, 5.0 + (i / 8) * 10, {}});
  const std::string shp = Path("many.shp");
  WriteEyes(shp, eyes);
  auto run = gpzu::test::RunTool<GPZUObserverPoints>(
      {"in_raster=" + dem, "in_observer_point_features=" + shp, "out_raster=" + Path("bits.tif")});
  EXPECT_NE(run.exit, 0);
  EXPECT_NE((run.out + run.err).find("at most 32 observers"), std::string::npos) << run.out << run.err;
  eyes.pop_back();
  WriteEyes(Path("32.shp"), eyes);
  const auto [bits, none] = Run<GPZUObserverPoints>(dem, Path("32.shp"), {});
  EXPECT_EQ(bits.cells[0], 4294967295.0);  // every observer sees the flat ground
}

}  // namespace
