// Weighted overlay and weighted sum run end to end through the host's tool
// runner on class rasters made here, checked against the rule computed
// cell by cell in the test.
#include "GPZUFunctions/mapalgebra/WeightedTools.h"
#include "platform/com/text.h"
#include "platform/host/data/drivers.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/runner.h"
#include "platform/host/gp/weighted_values.h"
#include "tests/support/tool_runs.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gdal_alg.h>
#include <gdal_rat.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
using quor::host::CreateWeightedOverlayTable;

constexpr int W = 37, H = 23;  // not a multiple of any block size

// Gives a test its own scratch folder and three steps: Raster writes an input file, Run executes a
// tool with command-line style arguments, and Read returns the output as optional cells. Inputs
// and outputs pass through real files, so GDAL must have closed one before the next step opens it.
class WeightedToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GDALAllRegister();
    // A failed assertion in SetUp keeps the test body from running, so no test writes files
    // relative to an empty path.
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }

  // A raster of W x H cells; nullopt cells are NoData (-1 for Int16, 255
  // for Byte, -9999 for Float32).
  std::string Raster(const std::string& name, GDALDataType type, std::function<std::optional<double>(int, int)> f) {
    std::string path = (dir_ / name).string();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* ds = drv->Create(path.c_str(), W, H, 1, type, nullptr);
    // The upper left corner is at 1000, 2000 and cells are 10 wide, with rows running downward.
    // The 37 x 23 grid therefore ends at x 1370 and y 1770, which the polygons further down are
    // drawn to match.
    double gt[6] = {1000, 10, 0, 2000, 0, -10};
    ds->SetGeoTransform(gt);
    const double nd = type == GDT_Float32 ? -9999 : type == GDT_Byte ? 255 : -1;
    ds->GetRasterBand(1)->SetNoDataValue(nd);
    // Cells are gathered as doubles in row order, and GDAL converts them to the band's type on
    // writing. A function that returns the NoData number itself would produce a NoData cell.
    std::vector<double> v(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) v[static_cast<size_t>(y * W + x)] = f(x, y).value_or(nd);
    EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, W, H, v.data(), W, H, GDT_Float64, 0, 0), CE_None);
    // Closing flushes the cells to disk. The tool opens the file by its path, so this must happen
    // before the path is handed out.
    GDALClose(ds);
    return path;
  }

  // Cells of band 1; nullopt where the band's NoData is.
  static std::vector<std::optional<double>> Read(const std::string& path, GDALDataType* type = nullptr) {
    auto* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    // A file that cannot be opened gives an empty list. Callers check the size before they index,
    // and that check also proves that the output exists.
    if (!ds) return {};
    GDALRasterBand* b = ds->GetRasterBand(1);
    if (type) *type = b->GetRasterDataType();
    int has = 0;
    double nd = b->GetNoDataValue(&has);
    std::vector<double> v(static_cast<size_t>(ds->GetRasterXSize() * ds->GetRasterYSize()));
    EXPECT_EQ(b->RasterIO(GF_Read, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize(), v.data(), ds->GetRasterXSize(),
                          ds->GetRasterYSize(), GDT_Float64, 0, 0),
              CE_None);
    // A signed 8-bit band reads as bytes: its cells (and NoData) as signed.
    const char* pixelType = b->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
    // GDAL hands such cells over as 0 to 255. A stored -1 arrives as 255 and becomes -1 again, and
    // the NoData value is shifted in the same way so that the comparison below still matches.
    if (pixelType && std::string(pixelType) == "SIGNEDBYTE") {
      for (double& d : v)
        if (d > 127) d -= 256;
      if (nd > 127) nd -= 256;
    }
    GDALClose(ds);
    std::vector<std::optional<double>> out;
    // The match is exact, which suits the whole-number NoData values used here. A NoData value of
    // NaN would never equal a cell.
    for (double d : v) out.push_back(has && d == nd ? std::nullopt : std::optional<double>(d));
    return out;
  }

  template <class Tool>
  int Run(const std::vector<std::string>& args, std::string* err = nullptr) {
    // The interface is queried before the creation reference is released. In the other order the
    // tool could be destroyed before fn holds it; this way fn keeps it alive until the run is
    // over.
    auto* tool = new Tool(nullptr);
    ComPtr<IGPFunction> fn;
    tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
    tool->InternalRelease();
    FILE* out = std::tmpfile();
    FILE* errFile = std::tmpfile();
    quor::host::ToolRunner runner(fn.get(), out, errFile);
    runner.set_terminal(false);
    int rc = runner.Run(args);
    // Both streams have been written to, so they are rewound before reading. The log is the whole
    // of the normal output followed by the whole of the error output, not the two interleaved as
    // they were printed.
    if (err) {
      std::rewind(errFile);
      std::rewind(out);
      char buf[4096];
      err->clear();
      for (FILE* f : {out, errFile})
        while (size_t n = std::fread(buf, 1, sizeof buf, f)) err->append(buf, n);
    }
    std::fclose(out);
    std::fclose(errFile);
    return rc;
  }

  gpzu::test::ScratchFolder scratch_{"weighted-tools"};
  fs::path dir_;
};

// Makes a class pattern from 1 to the given count, in strips three cells wide that shift by two
// classes from row to row, with scattered NoData. With four classes, cell (3, 1) is 1 + (1 + 2) %
// 4 = 4, and cell (8, 0) is NoData because 56 % 17 is 5.
std::optional<double> Class(int x, int y, int classes) {
  if ((x * 7 + y * 3) % 17 == 5) return std::nullopt;
  return 1 + (x / 3 + y * 2) % classes;
}

TEST_F(WeightedToolsTest, OverlayRemapsWeighsRoundsAndExcludes) {
  auto a = Raster("a.tif", GDT_Int16, [](int x, int y) { return Class(x, y, 4); });
  // Swapping x and y turns the pattern on its side, so classes meet in many pairs and the NoData
  // cells of the two rasters mostly fall in different places.
  auto b = Raster("b.tif", GDT_Int16, [](int x, int y) { return Class(y, x, 3); });
  // A row holds the raster, its influence, the field and the remap. The last number of SCALE is
  // the exclusion value, here 0, so class 2 of the second raster excludes a cell.
  const std::string table = "\"" + a + "\" 0.6 VALUE (1=1, 2=5, 3=9, 4=NODATA); \"" + b +
                            "\" 0.4 VALUE (1=9, 2=0, 3=2); SCALE 1 9 0";
  const std::string out = (dir_ / "wo.tif").string();
  std::string log;
  ASSERT_EQ(Run<GPWeightedOverlay>({"in_weighted_overlay_table=" + table, "out_raster=" + out}, &log), 0) << log;
  auto cells = Read(out);
  ASSERT_EQ(cells.size(), static_cast<size_t>(W * H));
  // Remapped values indexed by class. Slot 0 is filler because classes start at 1, and the NaN for
  // class 4 is never used since that class maps to NoData.
  const double ra[] = {0, 1, 5, 9, NAN}, rb[] = {0, 9, 0, 2};
  int excluded = 0, nodata = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      auto ca = Class(x, y, 4), cb = Class(y, x, 3);
      std::optional<double> expected;
      // NoData is settled first, then exclusion, then the sum. Classes 2 and 1 give 0.6 * 5 + 0.4
      // * 9 = 6.6, stored as 7. No pair of values lands on a half, so small errors in the weights
      // cannot tip a result.
      if (ca && cb && *ca != 4) {
        double va = ra[static_cast<int>(*ca)], vb = rb[static_cast<int>(*cb)];
        expected = vb == 0 ? 0.0 : std::trunc(0.6 * va + 0.4 * vb + 0.5);
      }
      // An empty optional never equals 0.0, so NoData cells are not counted here. The smallest
      // ordinary sum is 1.4, which rounds to 1, so a 0 can come from exclusion alone.
      excluded += expected == 0.0;
      nodata += !expected;
      EXPECT_EQ(cells[static_cast<size_t>(y * W + x)], expected) << x << "," << y;
    }
  // Guards the pattern itself: if no cell were excluded or NoData, the comparison above would pass
  // without having tried those rules.
  EXPECT_GT(excluded, 0);
  EXPECT_GT(nodata, 0);
}

TEST_F(WeightedToolsTest, SumWeighsFloatAndWritesDefaultsBack) {
  auto a = Raster("a.tif", GDT_Int16, [](int x, int y) { return Class(x, y, 5); });
  // NoData runs along the diagonal, and the other cells are multiples of a quarter. A float holds
  // these exactly, also after weighing by -0.5, so the results can be compared for equality.
  auto b = Raster("b.tif", GDT_Float32, [](int x, int y) -> std::optional<double> {
    if (x == y) return std::nullopt;
    return x * 0.25 - y;
  });
  const std::string out = (dir_ / "ws.tif").string();
  std::string log;
  // The second row's weight is empty: validation makes it 1.0.
  ASSERT_EQ(Run<GPWeightedSum>({"in_rasters=\"" + a + "\" VALUE -0.5; \"" + b + "\" # #", "out_raster=" + out}, &log),
            0)
      << log;
  GDALDataType type = GDT_Unknown;
  auto cells = Read(out, &type);
  EXPECT_EQ(type, GDT_Float32);
  ASSERT_EQ(cells.size(), static_cast<size_t>(W * H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The field of the second row is empty as well and is taken as the cell value. Cell (4, 1)
      // has class 4 in the first raster, which gives 4 * -0.5 + (4 * 0.25 - 1) = -2.
      auto ca = Class(x, y, 5);
      std::optional<double> expected;
      if (ca && x != y) expected = static_cast<float>(*ca * -0.5 + (x * 0.25 - y));
      EXPECT_EQ(cells[static_cast<size_t>(y * W + x)], expected) << x << "," << y;
    }
}

TEST_F(WeightedToolsTest, FailedRunsLeaveNoOutput) {
  auto a = Raster("a.tif", GDT_Int16, [](int x, int y) { return Class(x, y, 3); });
  // Mixes failures that can be told from the text with ones that need the raster to be opened,
  // such as a missing file or field. Whatever the cause, the run must report failure and leave no
  // file.
  struct Case {
    const char* name;
    bool overlay;
    std::string table;
  } cases[] = {
      {"an empty overlay table", true, ""},
      {"a missing raster", true, "\"" + (dir_ / "none.tif").string() + "\" 1 VALUE (1=1); SCALE 1 9 0"},
      {"a key that is no number", true, "\"" + a + "\" 1 VALUE (1=1, one=2); SCALE 1 9 0"},
      {"a field the raster does not have", true, "\"" + a + "\" 1 COUNT (1=1); SCALE 1 9 0"},
      {"an empty sum table", false, ""},
      {"a sum field the raster does not have", false, "\"" + a + "\" COUNT 1"},
  };
  for (const auto& c : cases) {
    // The cases share one path and nothing is removed in between, so a file left by one case also
    // shows up in those after it.
    const std::string out = (dir_ / "failed.tif").string();
    std::string log;
    int rc = c.overlay ? Run<GPWeightedOverlay>({"in_weighted_overlay_table=" + c.table, "out_raster=" + out}, &log)
                       : Run<GPWeightedSum>({"in_rasters=" + c.table, "out_raster=" + out}, &log);
    EXPECT_NE(rc, 0) << c.name << "\n" << log;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

TEST_F(WeightedToolsTest, ACancelledSumStopsAndLeavesNoOutput) {
  auto a = Raster("a.tif", GDT_Int16, [](int x, int y) { return Class(x, y, 3); });
  const std::string out = (dir_ / "cancelled.tif").string();
  // Works through a session instead of Run, because the test needs to hand its own cancel tracker
  // to Execute.
  auto tool = gpzu::test::MakeTool<GPWeightedSum>();
  gpzu::test::ToolSession session(tool.get());
  ASSERT_TRUE(session.Set(L"in_rasters", "\"" + a + "\" VALUE 2"));
  ASSERT_TRUE(session.Set(L"out_raster", out));
  auto env = quor::host::MakeEnvironmentManager();
  ASSERT_TRUE(session.Validate(env.get()));
  auto tracker = quor::host::MakeCancelTracker();
  // Cancelling before the run starts makes the outcome certain. A cancel sent from another thread
  // could arrive after a raster this small was finished.
  tracker->Cancel();
  EXPECT_FALSE(session.Execute(env.get(), tracker.get()));
  EXPECT_FALSE(fs::exists(out));
  // After the reset the same session runs again without new parameters or a new validation. Its
  // success shows that the first run failed because of the cancel, and that a cancelled run does
  // not spoil the tool.
  tracker->Reset();
  EXPECT_TRUE(session.Execute(env.get(), tracker.get())) << "the same run, not cancelled";
  EXPECT_TRUE(fs::exists(out));
}

// Every cell of the expected overlay of a (classes 1 to 4 remapped to 1,
// the exclusion value, 5, 9) and b (classes 1 to 3 remapped to 9, 3, 7),
// weighed 0.5 each: NoData where either is NoData, else the exclusion
// value where either remapped value is it, else the sum rounded half away
// from zero.
TEST_F(WeightedToolsTest, ExcludedCellsHoldTheExclusionValueOfAnyInputType) {
  // The pairs put the exclusion value at odds with the pixel type. -1 cannot be stored in a Byte
  // input, and in an Int16 input it is also the raster's NoData value, yet NoData cells must still
  // come out as NoData and not as excluded.
  struct Case {
    int exclusion;
    GDALDataType type;
  } cases[] = {{-1, GDT_Byte}, {-1, GDT_Int16}, {0, GDT_Byte}, {0, GDT_Int16}, {2, GDT_Byte}, {2, GDT_Int16}};
  for (const auto& c : cases) {
    // Goes into the file names, as in a-1_Byte.tif, so that no case reads a raster or output
    // written by another.
    const std::string tag = std::to_string(c.exclusion) + "_" + GDALGetDataTypeName(c.type);
    auto a = Raster("a" + tag + ".tif", c.type, [](int x, int y) { return Class(x, y, 4); });
    auto b = Raster("b" + tag + ".tif", GDT_Int16, [](int x, int y) { return Class(y, x, 3); });
    const std::string e = std::to_string(c.exclusion);
    const std::string table = "\"" + a + "\" 0.5 VALUE (1=1, 2=" + e + ", 3=5, 4=9); \"" + b +
                              "\" 0.5 VALUE (1=9, 2=3, 3=7); SCALE 1 9 " + e;
    const std::string out = (dir_ / ("wo" + tag + ".tif")).string();
    std::string log;
    ASSERT_EQ(Run<GPWeightedOverlay>({"in_weighted_overlay_table=" + table, "out_raster=" + out}, &log), 0)
        << tag << "\n" << log;
    auto cells = Read(out);
    ASSERT_EQ(cells.size(), static_cast<size_t>(W * H)) << tag;
    // Indexed by class again, with slot 0 unused. Class 2 of the first raster takes the exclusion
    // value of the case at hand.
    const double ra[] = {0, 1, static_cast<double>(c.exclusion), 5, 9}, rb[] = {0, 9, 3, 7};
    int excluded = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        auto ca = Class(x, y, 4), cb = Class(y, x, 3);
        std::optional<double> expected;
        if (ca && cb) {
          const double va = ra[static_cast<int>(*ca)], vb = rb[static_cast<int>(*cb)];
          // Apart from the exclusion value the remapped values are odd, so half of their sum is
          // whole: 1 and 9 give 5, and floor(5.5) keeps it at 5. The exclusion test must come
          // first, or -1 and 9 would give 4.
          expected = va == c.exclusion || vb == c.exclusion ? c.exclusion : std::floor(0.5 * va + 0.5 * vb + 0.5);
          excluded += *expected == c.exclusion;
        }
        // Stops at the first wrong cell, since one wrong rule would otherwise print hundreds of
        // failures for a case.
        ASSERT_EQ(cells[static_cast<size_t>(y * W + x)], expected) << tag << " at " << x << "," << y;
      }
    EXPECT_GT(excluded, 0) << tag;
  }
}

// A weighted sum row whose field cannot be summed, or whose weight is no
// finite number, is refused at validation, before any output is made.
TEST_F(WeightedToolsTest, SumRowsThatCannotBeSummedAreRefusedAtValidation) {
  auto a = Raster("a.tif", GDT_Int16, [](int x, int y) { return Class(x, y, 3); });
  {
    // The raster is reopened for update to attach an attribute table, and closed within this block
    // so that the table is written out before a tool opens the file.
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(a.c_str(), GA_Update));
    ASSERT_NE(ds, nullptr);
    GDALDefaultRasterAttributeTable rat;
    rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
    rat.CreateColumn("Score", GFT_Real, GFU_Generic);
    rat.CreateColumn("Name", GFT_String, GFU_Name);
    // A whole-number column like Value, so its type would allow a sum. The case below expects it
    // to be refused all the same, on account of its name.
    rat.CreateColumn("Raster", GFT_Integer, GFU_Generic);
    // Table rows count from 0 while classes count from 1, so class v goes into row v - 1.
    for (int v = 1; v <= 3; ++v) {
      rat.SetValue(v - 1, 0, v);
      rat.SetValue(v - 1, 1, v * 1.5);
      rat.SetValue(v - 1, 2, ("class " + std::to_string(v)).c_str());
      rat.SetValue(v - 1, 3, v);
    }
    ds->GetRasterBand(1)->SetDefaultRAT(&rat);
    GDALClose(ds);
  }
  // The message fragments name the field or raster at fault, so a case passes only if the row was
  // refused for the expected reason. The first two cases succeed and show that the table itself is
  // usable.
  struct Case {
    const char* name;
    std::string row;
    const char* says;  // empty: the run succeeds
  } cases[] = {
      {"a numeric field", "\"" + a + "\" Score 2", ""},
      {"the cell value", "\"" + a + "\" VALUE 2", ""},
      {"a missing field", "\"" + a + "\" Missing 2", "Field Missing is not in"},
      {"a missing raster", "\"" + (dir_ / "none.tif").string() + "\" VALUE 2", "none.tif cannot be opened"},
      {"a text field", "\"" + a + "\" Name 2", "Field Name is not in"},
      {"the RASTER field", "\"" + a + "\" Raster 2", "Field Raster is not in"},
      {"an infinite weight", "\"" + a + "\" VALUE inf", "is not a finite number"},
      {"a weight that is no number", "\"" + a + "\" VALUE nan", "is not a finite number"},
  };
  for (const auto& c : cases) {
    const std::string out = (dir_ / "ws.tif").string();
    std::string log;
    const int rc = Run<GPWeightedSum>({"in_rasters=" + c.row, "out_raster=" + out}, &log);
    if (!*c.says) {
      EXPECT_EQ(rc, 0) << c.name << "\n" << log;
      EXPECT_TRUE(fs::exists(out)) << c.name;
    } else {
      EXPECT_NE(rc, 0) << c.name;
      EXPECT_NE(log.find(c.says), std::string::npos) << c.name << "\n" << log;
      // Failure codes of the platform start with 0x8 when printed in hex. Finding one would mean
      // that the user was shown a bare code along with, or instead of, a readable reason.
      EXPECT_EQ(log.find("0x8"), std::string::npos) << c.name << ": a generic failure\n" << log;
      EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    // Clears the output of a successful case so that a refused one after it does not find the
    // file. Removing a path that does not exist is no error.
    fs::remove(out);
  }
}

// A relative output path names a file in the workspace setting, and the
// run that wrote it succeeds.
TEST_F(WeightedToolsTest, RelativeOutputsGoToTheWorkspace) {
  auto a = Raster("a.tif", GDT_Int16, [](int x, int y) { return Class(x, y, 3); });
  const fs::path ws = dir_ / "ws";
  // The folder is made beforehand and differs from the one holding the input, so an output placed
  // beside the raster would not be found by the checks below.
  fs::create_directories(ws);
  std::string log;
  EXPECT_EQ(Run<GPWeightedOverlay>({"in_weighted_overlay_table=\"" + a + "\" 1 VALUE (1=1, 2=2, 3=3); SCALE 1 9 0",
                                    "out_raster=wo.tif", "--env", "workspace=" + ws.string()},
                                   &log),
            0)
      << log;
  // Reading from the workspace path returns no cells if the file went elsewhere, so the size check
  // covers both the place and the extent.
  EXPECT_EQ(Read((ws / "wo.tif").string()).size(), static_cast<size_t>(W * H));
  EXPECT_EQ(Run<GPWeightedSum>({"in_rasters=\"" + a + "\" VALUE 2", "out_raster=ws.tif", "--env",
                                "workspace=" + ws.string()},
                               &log),
            0)
      << log;
  EXPECT_EQ(Read((ws / "ws.tif").string()).size(), static_cast<size_t>(W * H));
}

// Polygons over the grid of the fixture's rasters (x 1000 to 1370, y 1770
// to 2000): three zones with a whole-number and a text field, and a mask.
struct Zone {
  const char* wkt;
  int zone;
  const char* label;
};
// The zones share edges, and the slanted side of the third leaves the lower right corner of the
// grid uncovered. That corner has no zone and so supplies NoData even without a mask.
const Zone kZones[] = {
    {"POLYGON((1000 2000,1150 2000,1150 1880,1000 1880,1000 2000))", 1, "low"},
    {"POLYGON((1150 2000,1370 2000,1370 1880,1150 1880,1150 2000))", 3, "high"},
    {"POLYGON((1000 1880,1370 1880,1265 1770,1000 1770,1000 1880))", 2, "mid"},
};
// Lies wholly inside the grid and has slanted sides, so its border cuts through cells and shows
// whether the tool picks the same ones as GDAL does.
const char* kMaskPolygon = "POLYGON((1040 1960,1300 1990,1330 1800,1060 1790,1040 1960))";

// Writes a shapefile with one polygon for each pair. A null zone pointer leaves both fields unset,
// which is how the mask is written, and the layer takes its name from the file name without
// extension.
std::string WriteShapes(const fs::path& path, const std::vector<std::pair<std::string, const Zone*>>& shapes) {
  GDALDriver* drv = quor::data::VectorDriverFor("shp");
  GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  OGRLayer* layer = ds->CreateLayer(path.stem().c_str(), nullptr, wkbPolygon, nullptr);
  OGRFieldDefn zone("zone", OFTInteger), label("label", OFTString);
  layer->CreateField(&zone);
  layer->CreateField(&label);
  for (const auto& [wkt, z] : shapes) {
    OGRFeature f(layer->GetLayerDefn());
    OGRGeometry* g = nullptr;
    OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &g);
    // The feature takes ownership of the geometry here, so it must not be destroyed separately.
    f.SetGeometryDirectly(g);
    if (z) {
      f.SetField("zone", z->zone);
      f.SetField("label", z->label);
    }
    EXPECT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
  }
  GDALClose(ds);
  return path.string();
}

// The shapes burnt with GDAL onto the fixture's grid: the zone, or 1 for
// shapes without one; -1 elsewhere.
std::string BurnCopy(const fs::path& path, const std::vector<std::pair<std::string, const Zone*>>& shapes) {
  GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), W, H, 1, GDT_Int16, nullptr);
  double gt[6] = {1000, 10, 0, 2000, 0, -10};
  ds->SetGeoTransform(gt);
  ds->GetRasterBand(1)->SetNoDataValue(-1);
  // A new file reads as 0, which would pass for a value. Filling with the NoData value first
  // leaves cells that no shape covers as NoData.
  ds->GetRasterBand(1)->Fill(-1);
  std::vector<OGRGeometryH> geometries;
  std::vector<double> burn;
  for (const auto& [wkt, z] : shapes) {
    OGRGeometry* g = nullptr;
    OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &g);
    geometries.push_back(OGRGeometry::ToHandle(g));
    burn.push_back(z ? z->zone : 1);
  }
  int band = 1;
  // Needs one burn value per geometry, as there is a single band. Without options GDAL burns the
  // cells whose centre lies inside a polygon, and a later shape overwrites an earlier one.
  EXPECT_EQ(GDALRasterizeGeometries(GDALDataset::ToHandle(ds), 1, &band, static_cast<int>(geometries.size()),
                                    geometries.data(), nullptr, nullptr, burn.data(), nullptr, nullptr, nullptr),
            CE_None);
  // These geometries were not handed to a feature, so they are freed here, after the burning that
  // still reads them.
  for (OGRGeometryH g : geometries) OGR_G_DestroyGeometry(g);
  GDALClose(ds);
  return path.string();
}

// A feature-class row and a feature-class mask give what their copies
// burnt onto the grid give, by a whole-number field and by a text field;
// the run says what it is doing meanwhile.
TEST_F(WeightedToolsTest, FeatureInputsAndMasksAreRasterized) {
  auto a = Raster("a.tif", GDT_Int16, [](int x, int y) { return Class(x, y, 4); });
  std::vector<std::pair<std::string, const Zone*>> zones, mask;
  // The reference matters: the stored pointers lead to the elements of kZones, which outlive the
  // test. Looping over copies would leave them dangling.
  for (const auto& z : kZones) zones.push_back({z.wkt, &z});
  mask.push_back({kMaskPolygon, nullptr});
  const std::string zonesShp = WriteShapes(dir_ / "zones.shp", zones);
  const std::string maskShp = WriteShapes(dir_ / "mask.shp", mask);
  const std::string zonesCopy = BurnCopy(dir_ / "zones_copy.tif", zones);
  const std::string maskCopy = BurnCopy(dir_ / "mask_copy.tif", mask);
  const std::string first = "\"" + a + "\" 0.5 VALUE (1=1, 2=3, 3=5, 4=9); ";
  // Both rows of a pair must describe the same remap. In the text case low, mid and high are zones
  // 1, 2 and 3, so high=NODATA is matched by 3=NODATA on the burnt copy.
  struct Case {
    const char* name;
    std::string featureRow, copyRow;
  } cases[] = {
      {"by a whole-number field", "\"" + zonesShp + "\" 0.5 zone (1=2, 2=6, 3=9)",
       "\"" + zonesCopy + "\" 0.5 VALUE (1=2, 2=6, 3=9)"},
      {"by a text field", "\"" + zonesShp + "\" 0.5 label (low=2, mid=6, high=NODATA)",
       "\"" + zonesCopy + "\" 0.5 VALUE (1=2, 2=6, 3=NODATA)"},
  };
  for (const auto& c : cases) {
    for (bool masked : {false, true}) {
      const std::string tag = std::string(c.name) + (masked ? ", masked" : "");
      const std::string fromFeatures = (dir_ / "features.tif").string(), fromCopies = (dir_ / "copies.tif").string();
      std::vector<std::string> features{"in_weighted_overlay_table=" + first + c.featureRow + "; SCALE 1 9 0",
                                        "out_raster=" + fromFeatures};
      std::vector<std::string> copies{"in_weighted_overlay_table=" + first + c.copyRow + "; SCALE 1 9 0",
                                      "out_raster=" + fromCopies};
      // The mask is given in the same form as the inputs, as features in one run and as a raster
      // in the other, so a difference may come from either.
      if (masked) {
        features.insert(features.end(), {"--env", "mask=" + maskShp});
        copies.insert(copies.end(), {"--env", "mask=" + maskCopy});
      }
      std::string log;
      ASSERT_EQ(Run<GPWeightedOverlay>(features, &log), 0) << tag << "\n" << log;
      ASSERT_EQ(Run<GPWeightedOverlay>(copies, &log), 0) << tag << "\n" << log;
      auto got = Read(fromFeatures), want = Read(fromCopies);
      ASSERT_EQ(got.size(), static_cast<size_t>(W * H)) << tag;
      EXPECT_EQ(got, want) << tag;
      // Two outputs that were wholly NoData would also be equal. Requiring some valid cells, but
      // fewer than the whole grid, shows that values were computed and that the gaps were kept.
      const auto valid = std::count_if(got.begin(), got.end(), [](const auto& v) { return v.has_value(); });
      EXPECT_GT(valid, 0) << tag;
      EXPECT_LT(valid, W * H) << tag;
      fs::remove(fromFeatures);
      fs::remove(fromCopies);
    }
  }

  {
    // The weighted sum reads a field of the features as the overlay does.
    const std::string fromFeatures = (dir_ / "sum_features.tif").string(), fromCopy = (dir_ / "sum_copy.tif").string();
    std::string log;
    ASSERT_EQ(Run<GPWeightedSum>({"in_rasters=\"" + a + "\" VALUE 1; \"" + zonesShp + "\" zone 10",
                                  "out_raster=" + fromFeatures},
                                 &log),
              0)
        << log;
    ASSERT_EQ(Run<GPWeightedSum>({"in_rasters=\"" + a + "\" VALUE 1; \"" + zonesCopy + "\" VALUE 10",
                                  "out_raster=" + fromCopy},
                                 &log),
              0)
        << log;
    auto got = Read(fromFeatures);
    // Two unreadable files would both give empty lists and compare equal, so the size is checked
    // as well.
    EXPECT_EQ(got.size(), static_cast<size_t>(W * H));
    EXPECT_EQ(got, Read(fromCopy));
  }

  // What the run shows while it lasts.
  std::vector<quor::host::ProgressEvent> events;
  // The callback appends to events by reference, so the list is declared first and outlives the
  // tracker.
  auto tracker = quor::host::MakeCancelTracker([&](const quor::host::ProgressEvent& e) { events.push_back(e); });
  auto tool = gpzu::test::MakeTool<GPWeightedOverlay>();
  gpzu::test::ToolSession session(tool.get());
  ASSERT_TRUE(session.Set(L"in_weighted_overlay_table", first + cases[0].featureRow + "; SCALE 1 9 0"));
  ASSERT_TRUE(session.Set(L"out_raster", (dir_ / "shown.tif").string()));
  auto env = quor::host::MakeEnvironmentManager();
  std::wstring error;
  // The mask has to be in the environment before validation and execution, as both are handed this
  // same object.
  ASSERT_TRUE(quor::host::SetEnvironmentText(env.get(), L"mask", quor::FromUtf8Lossy(maskShp).c_str(), &error));
  ASSERT_TRUE(session.Validate(env.get())) << session.Errors();
  ASSERT_TRUE(session.Execute(env.get(), tracker.get())) << session.Errors();
  std::vector<std::wstring> messages;
  // Drops empty messages and direct repeats, so a step that announces itself twice in a row counts
  // once. A repeat after some other message is kept.
  for (const auto& e : events)
    if (e.kind == quor::host::ProgressEvent::kMessage && !e.message.empty() &&
        (messages.empty() || messages.back() != e.message))
      messages.push_back(e.message);
  const std::vector<std::wstring> expected{L"Preparing inputs...", L"Rasterizing input feature class...",
                                           L"Calculating statistics for input raster...",
                                           L"Rasterizing mask dataset..."};
  // Messages outside the expected list are ignored, so new ones may be added freely. The expected
  // ones must still come in this order and once each, so rasterizing the mask before the inputs
  // would fail here.
  std::vector<std::wstring> seen;
  for (const auto& m : messages)
    if (std::find(expected.begin(), expected.end(), m) != expected.end()) seen.push_back(m);
  EXPECT_EQ(seen, expected);
  // The last range set counts the blocks; every block steps once.
  int32_t blocks = 0, position = 0;
  // Later events overwrite earlier ones, so the loop ends with the last range and the last
  // position. Ranges set while the inputs were being prepared thus drop out.
  for (const auto& e : events) {
    if (e.kind == quor::host::ProgressEvent::kRange) blocks = e.max;
    if (e.kind == quor::host::ProgressEvent::kPosition) position = e.position;
  }
  EXPECT_GE(blocks, 2);
  EXPECT_GT(position, 1);
  // The position may end one past the number of blocks, but no further. A second step for some
  // blocks would push it beyond that.
  EXPECT_LE(position, blocks + 1);
}

TEST(WeightedTables, TextRoundTripsAndBadTextIsRefused) {
  ComPtr<IGPValue> t;
  // The path contains a blank and one key contains a quote, written as two inside a quoted text,
  // so both must be quoted again on printing to read back the same.
  ASSERT_EQ(CreateWeightedOverlayTable(L"\"a b.tif\" 0.5 VALUE (1=2, \"x\"\"y\"=NODATA, NODATA=3); SCALE 1 9 0",
                                       t.put()),
            S_OK);
  BString text;
  t->GetAsText(text.put());
  ComPtr<IGPValue> again;
  ASSERT_EQ(CreateWeightedOverlayTable(text.c_str(), again.put()), S_OK) << text.c_str();
  BString text2;
  again->GetAsText(text2.put());
  // Compares the first printing with the second and not with the input, because printing may
  // change the form, such as adding quotes around a key.
  EXPECT_STREQ(text.c_str(), text2.c_str());
  // In turn: no SCALE part, an influence that is a word, a new value that is not whole, and a
  // quote that is never closed.
  for (const wchar_t* bad : {L"\"a.tif\" 0.5 VALUE (1=2)", L"\"a.tif\" half VALUE (1=2); SCALE 1 9 0",
                             L"\"a.tif\" 0.5 VALUE (1=2.5); SCALE 1 9 0", L"\"a.tif 0.5 VALUE (1=2); SCALE 1 9 0"}) {
    ComPtr<IGPValue> v;
    EXPECT_EQ(CreateWeightedOverlayTable(bad, v.put()), E_INVALIDARG) << bad;
  }
}

// A field or weight the text leaves empty, or a field with blanks, prints so
// that it reads back in its own column.
TEST(WeightedTables, PrintedEmptyAndBlankCellsReadBackInTheirColumns) {
  // Holds the creating function along with the text, so that sum and overlay tables go through the
  // same loop.
  struct Case {
    HRESULT (*create)(const wchar_t*, IGPValue**);
    const wchar_t* text;
    const wchar_t* printed;
  } cases[] = {
      {quor::host::CreateWeightedSumTable, L".tif # 3; *EV*c0", L"\".tif\" # 3; \"*EV*c0\" # #"},
      {quor::host::CreateWeightedSumTable, L"a.tif \"my field\" 2", L"\"a.tif\" \"my field\" 2"},
      {CreateWeightedOverlayTable, L"a.tif 50 \"my field\" (1=2); SCALE 1 9 0",
       L"\"a.tif\" 50 \"my field\" (\"1\"=2); SCALE 1 9 0"},
      {CreateWeightedOverlayTable, L"a.tif 50 \"\" (1=2); SCALE 1 9 0", L"\"a.tif\" 50 \"\" (\"1\"=2); SCALE 1 9 0"},
  };
  // Printing puts the path in quotes and marks an empty column, as # in a sum table and as two
  // quotes in an overlay table. Without the mark, the 3 in the first case would move into the
  // field column when read again. Parsing the printed form must then give exactly that form back.
  for (const Case& c : cases) {
    SCOPED_TRACE(quor::ToUtf8Lossy(c.text));
    ComPtr<IGPValue> t;
    ASSERT_EQ(c.create(c.text, t.put()), S_OK);
    BString text;
    t->GetAsText(text.put());
    EXPECT_STREQ(text.c_str(), c.printed);
    ComPtr<IGPValue> again;
    ASSERT_EQ(c.create(text.c_str(), again.put()), S_OK);
    BString text2;
    again->GetAsText(text2.put());
    EXPECT_STREQ(text2.c_str(), c.printed);
  }
}

}  // namespace
