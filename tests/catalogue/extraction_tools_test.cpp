// The raster extraction tools run as `gpzu run` runs them: each shape
// against a brute-force test of every cell centre, the mask against
// gdalwarp's cutline, and where clauses against the cell values, bad ones
// refused with a message and no output.
#include "GPZUFunctions/catalogue/extraction/ExtractionTools.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <gdal_priv.h>
#include <ogr_geometry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using gpzu::test::ReadGrid;
using gpzu::test::RunResult;

// Runs the extraction tools on rasters and compares each output, cell by cell, with an answer
// worked out in the test or by gdalwarp. The fixture owns a scratch folder and writes a small
// input raster there; a test passes paths to RunTool as name=value arguments and reads the result
// back with ReadGrid. A run that should succeed must exit with 0 and keep the right cells, while a
// refused one must exit with another code, say why and leave no output file.
class ExtractionTools : public ::testing::Test {
 protected:
  gpzu::test::ScratchFolder dir_{"extraction"};
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // 12 x 9 Float32 cells of 10 m from (1000, 2000), cell (r, c) = 100 r + c,
  // with the cell (4, 4) NoData.
  std::string Cells() {
    const std::string path = Path("cells.tif");
    // A second call in the same test finds the file and returns its path without writing it again.
    if (std::filesystem::exists(path)) return path;
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    // The dataset closes when the unique_ptr goes out of scope on return, so the cells are on disk
    // before a tool opens the path.
    std::unique_ptr<GDALDataset> ds(driver->Create(path.c_str(), 12, 9, 1, GDT_Float32, nullptr));
    // The negative last term makes rows run south from y = 2000, so the grid spans x 1000 to 1120
    // and y 1910 to 2000. The centre of cell (4, 4), for one, is at (1045, 1955).
    double gt[6] = {1000, 10, 0, 2000, 0, -10};
    ds->SetGeoTransform(gt);
    OGRSpatialReference sr;
    sr.importFromEPSG(32616);
    ds->SetSpatialRef(&sr);
    std::vector<float> v(12 * 9);
    // No two cells get the same value, so an output shifted by a row or a column shows up as wrong
    // values, not only at the edge of a shape.
    for (int r = 0; r < 9; ++r)
      for (int c = 0; c < 12; ++c) v[r * 12 + c] = static_cast<float>(100 * r + c);
    v[4 * 12 + 4] = -9999;
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(-9999);
    EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, 12, 9, v.data(), 12, 9, GDT_Float32, 0, 0), CE_None);
    return path;
  }
};

// Every cell keeps its value exactly where keep(x, y) of its centre holds
// and the input has data; elsewhere it is NoData.
void ExpectKept(const std::string& in, const std::string& out, const std::function<bool(double, double)>& keep) {
  const auto a = ReadGrid(in), b = ReadGrid(out);
  // Guards the loop below, which reads b with a's indices. A failed ASSERT here leaves only this
  // helper; the calling test goes on with its next case.
  ASSERT_EQ(a.cells.size(), b.cells.size());
  ASSERT_FALSE(b.cells.empty());
  EXPECT_EQ(b.type, a.type);
  int wrong = 0;
  for (int r = 0; r < a.rows; ++r)
    for (int c = 0; c < a.cols; ++c) {
      const size_t i = static_cast<size_t>(r) * a.cols + c;
      // Half a cell leads from the corner to the centre. The rotation terms gt[2] and gt[4] are
      // not used, so the input must be an unrotated grid.
      const double x = a.gt[0] + (c + 0.5) * a.gt[1], y = a.gt[3] + (r + 0.5) * a.gt[5];
      const bool want = a.valid[i] && keep(x, y);
      // Values are compared only where the cell should be kept; what a NoData cell stores does not
      // matter. The counter limits the report to the first five wrong cells.
      if (b.valid[i] != want || (want && b.cells[i] != a.cells[i]))
        if (++wrong <= 5) ADD_FAILURE() << "cell " << r << "," << c << " kept " << b.valid[i] << " want " << want;
    }
}

TEST_F(ExtractionTools, EachShapeKeepsTheCellsWhoseCentreItHolds) {
  const std::string in = Cells();
  // The triangle's reference is OGR's own containment test of the centre.
  OGRGeometry* triangle = nullptr;
  // The WKT ring has to repeat its first vertex, unlike the text given to the tool. No cell centre
  // of this grid lies on an edge of the triangle, so the way Contains treats the boundary never
  // decides a cell.
  OGRGeometryFactory::createFromWkt("POLYGON ((1012 1995, 1107 1990, 1050 1917, 1012 1995))", nullptr, &triangle);
  // createFromWkt hands the geometry over to the caller, so it is owned here until the test ends.
  std::unique_ptr<OGRGeometry> tri(triangle);
  auto inTriangle = [&](double x, double y) {
    OGRPoint p(x, y);
    return tri->Contains(&p) != 0;
  };
  // Cell (4, 7) is out although the circle overlaps it: its centre (1075, 1955) is 23.09 from
  // (1052, 1957).
  auto inCircle = [](double x, double y) { return std::hypot(x - 1052, y - 1957) <= 23; };
  // Centres from 1025 to 1065 in x and from 1935 to 1975 in y pass, which is rows 2 to 6 and
  // columns 2 to 6: 25 cells, 24 of them with data.
  auto inBox = [](double x, double y) { return x >= 1021 && x <= 1069 && y >= 1933 && y <= 1981; };
  // The points lie in cells (1, 2), (4, 4) (NoData), (8, 11) and outside.
  auto atPoints = [](double x, double y) {
    // Gives (row, column). The point (1119.9, 1910.1) gives 8.99 and 11.99, so floor puts it in
    // the last cell, (8, 11).
    auto cellOf = [](double px, double py) { return std::pair{std::floor((2000 - py) / 10), std::floor((px - 1000) / 10)}; };
    auto me = cellOf(x, y);
    return me == cellOf(1023, 1981) || me == cellOf(1045, 1955) || me == cellOf(1119.9, 1910.1);
  };
  struct Case {
    const char* name;
    // Each tool is a template argument of RunTool, so a lambda per case lets one loop run
    // different tools.
    std::function<RunResult(const std::string& out)> run;
    std::function<bool(double, double)> keep;
  };
  const std::string circle = "center_point=1052 1957";
  // Three vertices without the first one repeated: the tool has to close the ring itself.
  const std::string triangleText = "polygon=1012 1995;1107 1990;1050 1917";
  const Case cases[] = {
      {"circle inside",
       [&](const std::string& out) {
         return gpzu::test::RunTool<GPZUExtractByCircle>({"in_raster=" + in, circle, "radius=23", "out_raster=" + out});
       },
       inCircle},
      {"circle outside, any case",
       [&](const std::string& out) {
         // The mixed case of the keyword is deliberate; the other cases write OUTSIDE.
         return gpzu::test::RunTool<GPZUExtractByCircle>(
             {"in_raster=" + in, circle, "radius=23", "out_raster=" + out, "extraction_area=outSide"});
       },
       [&](double x, double y) { return !inCircle(x, y); }},
      {"rectangle inside",
       [&](const std::string& out) {
         return gpzu::test::RunTool<GPZUExtractByRectangle>(
             {"in_raster=" + in, "rectangle=1021 1933 1069 1981", "out_raster=" + out});
       },
       inBox},
      {"rectangle outside",
       [&](const std::string& out) {
         return gpzu::test::RunTool<GPZUExtractByRectangle>(
             {"in_raster=" + in, "rectangle=1021 1933 1069 1981", "out_raster=" + out, "extraction_area=OUTSIDE"});
       },
       [&](double x, double y) { return !inBox(x, y); }},
      {"polygon inside, closed for the user",
       [&](const std::string& out) {
         return gpzu::test::RunTool<GPZUExtractByPolygon>({"in_raster=" + in, triangleText, "out_raster=" + out});
       },
       inTriangle},
      {"polygon outside",
       [&](const std::string& out) {
         return gpzu::test::RunTool<GPZUExtractByPolygon>(
             {"in_raster=" + in, triangleText, "out_raster=" + out, "extraction_area=OUTSIDE"});
       },
       [&](double x, double y) { return !inTriangle(x, y); }},
      {"points",
       [&](const std::string& out) {
         // The last point is far off the grid. It must neither fail the run nor add a cell, so
         // atPoints does not list it.
         return gpzu::test::RunTool<GPZUExtractByPoints>(
             {"in_raster=" + in, "points=1023 1981;1045 1955;1119.9 1910.1;5000 5000", "out_raster=" + out});
       },
       atPoints},
      {"points outside",
       [&](const std::string& out) {
         return gpzu::test::RunTool<GPZUExtractByPoints>({"in_raster=" + in, "points=1023 1981;1045 1955;1119.9 1910.1",
                                                          "out_raster=" + out, "extraction_area=OUTSIDE"});
       },
       [&](double x, double y) { return !atPoints(x, y); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes to its own file, so no result can be mistaken for that of an earlier case.
    const std::string out = Path("shape" + std::to_string(n++) + ".tif");
    const RunResult r = c.run(out);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    ExpectKept(in, out, c.keep);
  }
}

TEST_F(ExtractionTools, BadShapesFailWithAReasonAndNoOutput) {
  const std::string in = Cells();
  struct Case {
    const char* name;
    std::function<RunResult(const std::string& out)> run;
    // Text that the tool's message has to contain, so that a failure for another reason does not
    // pass.
    const char* says;
  };
  const Case cases[] = {
      {"radius zero",
       [&](const std::string& out) {
         return gpzu::test::RunTool<GPZUExtractByCircle>(
             {"in_raster=" + in, "center_point=1050 1950", "radius=0", "out_raster=" + out});
       },
       "radius"},
      {"two-point polygon",
       [&](const std::string& out) {
         return gpzu::test::RunTool<GPZUExtractByPolygon>(
             {"in_raster=" + in, "polygon=1000 1900;1100 1990", "out_raster=" + out});
       },
       "three points"},
      {"rectangle upside down",
       [&](const std::string& out) {
         // The same corners as the valid rectangle of the shape test, with the maximum given
         // before the minimum.
         return gpzu::test::RunTool<GPZUExtractByRectangle>(
             {"in_raster=" + in, "rectangle=1069 1981 1021 1933", "out_raster=" + out});
       },
       "rectangle"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("bad" + std::to_string(n++) + ".tif");
    const RunResult r = c.run(out);
    EXPECT_NE(r.exit, 0);
    EXPECT_TRUE(r.Says(c.says)) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// A polygon mask with a hole over the shared terrain, cell for cell as
// gdalwarp's cutline keeps it; a raster mask keeps the cells where it has
// data.
TEST_F(ExtractionTools, MasksKeepWhatGdalwarpsCutlineKeeps) {
  const std::string gdalwarp = gpzu::test::OnPath("gdalwarp");
  if (gdalwarp.empty()) GTEST_SKIP() << "gdalwarp (gdal-bin) is not installed";
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  const std::string mask = Path("mask.shp");
  // The second ring of the first polygon is the hole. The second polygon is a feature of its own,
  // so the mask is the union of both features.
  gpzu::test::WriteFeatures(mask, wkbPolygon, 32616,
                            {"POLYGON ((740010 4050020,751003 4050500,746000 4061033,740010 4050020),"
                             "(744000 4052000,746000 4052000,745000 4054000,744000 4052000))",
                             "POLYGON ((755000 4070000,758000 4070000,758000 4066000,755000 4070000))"});
  const std::string ours = Path("masked.tif"), theirs = Path("cutline.tif");
  auto r = gpzu::test::RunTool<GPZUExtractByMask>({"in_raster=" + dem, "in_mask_data=" + mask, "out_raster=" + ours});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  // Without -crop_to_cutline the output is not cut down to the mask's extent, and index i can
  // stand for the same cell in both grids.
  auto g = gpzu::test::RunProgram(gdalwarp, {"-q", "-cutline", mask, dem, theirs}, {}, dir_.path());
  ASSERT_EQ(g.exit, 0) << g.out << g.err;
  const auto a = ReadGrid(ours), b = ReadGrid(theirs);
  ASSERT_EQ(a.cells.size(), b.cells.size());
  int kept = 0, differ = 0;
  for (size_t i = 0; i < a.cells.size(); ++i) {
    kept += a.valid[i];
    if (a.valid[i] != b.valid[i] || (a.valid[i] && a.cells[i] != b.cells[i]))
      if (++differ <= 5) ADD_FAILURE() << "cell " << i;
  }
  // Two outputs that are both empty would agree everywhere, so the test also asks for a real
  // number of kept cells.
  EXPECT_GT(kept, 1000);

  // The first output as a raster mask of the cells themselves.
  const std::string again = Path("masked_again.tif");
  // The first output has data exactly in the kept cells, so masking the DEM with it must give that
  // output again.
  r = gpzu::test::RunTool<GPZUExtractByMask>({"in_raster=" + dem, "in_mask_data=" + ours, "out_raster=" + again});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto c = ReadGrid(again);
  ASSERT_EQ(c.cells.size(), a.cells.size());
  EXPECT_EQ(c.valid, a.valid);
  EXPECT_EQ(c.cells, a.cells);
}

// Clauses of our own grammar, against the cell values; clauses it refuses
// (a quote left open, a second statement, a sub-select, an unknown field,
// none at all) fail with the reason before any output exists.
TEST_F(ExtractionTools, WhereClausesSelectByValueAndBadOnesRunNothing) {
  const std::string in = Cells();
  struct Good {
    const char* clause;
    std::function<bool(double)> holds;
  };
  // In the first clause 400 itself is out, and so is cell (4, 4), whose 404 was replaced by
  // NoData: 10 cells of row 4 and all 48 of rows 5 to 8 remain. The second clause quotes the field
  // and changes its case, so both spellings must name the same field.
  const Good good[] = {
      {"Value > 400", [](double v) { return v > 400; }},
      {"\"VALUE\" >= 203 AND Value < 507", [](double v) { return v >= 203 && v < 507; }},
      {"NOT (Value <= 700) OR Value IN (1, 5, 102)",
       [](double v) { return !(v <= 700) || v == 1 || v == 5 || v == 102; }},
  };
  int n = 0;
  for (const Good& c : good) {
    SCOPED_TRACE(c.clause);
    const std::string out = Path("where" + std::to_string(n++) + ".tif");
    auto r = gpzu::test::RunTool<GPZUExtractByAttributes>(
        {"in_raster=" + in, std::string("where_clause=") + c.clause, "out_raster=" + out});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const auto a = ReadGrid(in), b = ReadGrid(out);
    ASSERT_EQ(a.cells.size(), b.cells.size());
    for (size_t i = 0; i < a.cells.size(); ++i) {
      const bool want = a.valid[i] && c.holds(a.cells[i]);
      EXPECT_EQ(b.valid[i], want) << i;
      if (want) {
        EXPECT_EQ(b.cells[i], a.cells[i]) << i;
      }
    }
  }
  struct Bad {
    const char* clause;
    const char* says;
  };
  // In the last clause the part after OR is true for any cell, so evaluating it would select
  // everything; the comparison of Value with text has to be refused first.
  const Bad bad[] = {
      {"Value > 4'", "not closed"},
      {"Value > 4; DROP TABLE cells", "';'"},
      {"Value IN (SELECT Value FROM cells)", "IN list"},
      {"Height > 3", "no field 'Height'"},
      {"Value = 'a' OR '1' = '1'", "compared"},
  };
  // The counter n runs on from the loop above, so these files start at refused3.tif.
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.clause);
    const std::string out = Path("refused" + std::to_string(n++) + ".tif");
    auto r = gpzu::test::RunTool<GPZUExtractByAttributes>(
        {"in_raster=" + in, std::string("where_clause=") + c.clause, "out_raster=" + out});
    EXPECT_NE(r.exit, 0);
    // The message must name the where clause as the source as well as give the specific reason.
    EXPECT_TRUE(r.Says("where clause")) << r.out << r.err;
    EXPECT_TRUE(r.Says(c.says)) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
