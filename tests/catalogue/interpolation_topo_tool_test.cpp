// Topo to raster as a user meets it: the rows of its input-feature table
// filled in while editing, the tolerances' defaults and their check, and
// its runs.
#include "GPZUFunctions/catalogue/interpolation/InterpolationTools.h"
#include "platform/host/gp/run_environment.h"
#include "tests/support/read_features.h"
#include "tests/support/read_grid.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

namespace {

using gpzu::test::MakeTool;
using gpzu::test::ToolSession;

// Returns the value's text as the session holds it at this moment, so call it after Validate to
// see what validation filled in. The index is a position in the tool's parameter list: 0 is read
// as the feature table, 13 and 14 as the two tolerances, so reordering the tool's parameters moves
// what these tests read. With no parameter or no value the text stays empty, and the comparison
// then fails without a crash.
std::string ValueText(ToolSession& s, int32_t index) {
  auto p = s.Param(index);
  quor::ComPtr<IGPValue> v;
  if (p) p->get_Value(v.put());
  BString t;
  if (v) v->GetAsText(t.put());
  return quor::ToUtf8Lossy(t.view());
}

// GoogleTest builds a new fixture object for each test, so each one has its own scratch folder
// member and its own freshly written inputs. Tests can therefore add or delete files without
// regard to the others.
class TopoToRasterTool : public ::testing::Test {
 protected:
  // The grids expected below rest on these shapes. The contour's box runs from (500000, 4000000)
  // to (500100, 4000100), so a cell size of 10 gives 10 by 10 cells, and the streams and the sink
  // lie within that same box.
  void SetUp() override {
    // Contours with a text field before the numeric ones.
    gpzu::test::WriteFeatures(Path("contours.shp"), wkbLineString, 32616,
                              {"LINESTRING (500000 4000000, 500100 4000100)"}, {10});
    gpzu::test::WriteFeatures(Path("streams.shp"), wkbLineString, 32616,
                              {"LINESTRING (500000 4000100, 500100 4000000)"});
    gpzu::test::WriteFeatures(Path("sinks.shp"), wkbPoint, 32616, {"POINT (500050 4000050)"});
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  gpzu::test::ScratchFolder dir_{"topo-tool"};
};

// Only editing and validation are exercised here; nothing is run. The row passed in is compared
// with the row read back afterwards, and for the missing dataset the row must come back unchanged
// even though validation fails.
TEST_F(TopoToRasterTool, RowsAreFilledInWhileEditing) {
  struct Case {
    std::string row;
    std::string after;
    bool passes;
  } cases[] = {
      // No type: a contour row, whose missing field becomes the first numeric one.
      {"contours.shp", "contours.shp POP Contour", true},
      {"contours.shp # Contour", "contours.shp POP Contour", true},
      // A field that is not the dataset's becomes its first numeric field.
      {"contours.shp ELEV Contour", "contours.shp POP Contour", true},
      // A stream takes no field.
      {"streams.shp POP Stream", "streams.shp # Stream", true},
      // A sink without a field gets NONE; a sink may name a real field.
      {"sinks.shp # Sink", "sinks.shp NONE Sink", true},
      {"sinks.shp POP Sink", "sinks.shp POP Sink", true},
      {"missing.shp POP Contour", "missing.shp POP Contour", false},
  };
  // Each case gets its own tool and session, so a field or type filled in for one row cannot carry
  // over into the next.
  for (const Case& c : cases) {
    auto tool = MakeTool<GPZUTopoToRaster>();
    ToolSession session(tool.get());
    ASSERT_TRUE(session.params());
    std::string row = c.row;
    // The case table holds bare names because the scratch folder is known only at run time. A name
    // not found in the row is passed over, so one loop serves every case.
    for (const char* name : {"contours.shp", "streams.shp", "sinks.shp", "missing.shp"}) {
      const auto at = row.find(name);
      if (at != std::string::npos) row.replace(at, std::strlen(name), Path(name));
    }
    // Setting the row must succeed for missing.shp too; the absent dataset is expected to show up
    // only at Validate.
    ASSERT_TRUE(session.Set(L"in_topo_features", row)) << session.Errors();
    ASSERT_TRUE(session.Set(L"out_surface_raster", Path("s.tif"))) << session.Errors();
    auto env = quor::host::MakeEnvironmentManager();
    EXPECT_EQ(session.Validate(env.get()), c.passes) << c.row << "\n" << session.Errors();
    std::string expected = c.after;
    // The space is looked for while the text still holds the bare name, so a space in the scratch
    // path cannot shift the cut. For "contours.shp POP Contour" it is at 12, and the 12 characters
    // before it are replaced by the full path.
    const auto space = expected.find(' ');
    expected.replace(0, space, Path(expected.substr(0, space)));
    EXPECT_EQ(ValueText(session, 0), expected) << c.row;
  }
}

TEST_F(TopoToRasterTool, TolerancesTakeTheirDefaultsAndTheirOrder) {
  // The expected values are compared as text, so the number format counts as well: "2.5" would not
  // match "2.50". The last two cases sit on either side of the limit: 10 x 6 = 60 is refused
  // against 59 and accepted against 60, so equality passes.
  struct Case {
    const char* dataType;
    const char* tolerance1;
    const char* tolerance2;
    std::string after1, after2;
    bool passes;
  } cases[] = {
      {"CONTOUR", "", "", "2.5", "100", true},
      {"SPOT", "", "", "0", "200", true},
      {"CONTOUR", "10", "59", "10", "59", false},  // tolerance 1 x 6 is above tolerance 2
      {"CONTOUR", "10", "60", "10", "60", true},
  };
  for (const Case& c : cases) {
    auto tool = MakeTool<GPZUTopoToRaster>();
    ToolSession session(tool.get());
    ASSERT_TRUE(session.Set(L"in_topo_features", Path("contours.shp") + " POP Contour")) << session.Errors();
    ASSERT_TRUE(session.Set(L"out_surface_raster", Path("s.tif"))) << session.Errors();
    ASSERT_TRUE(session.Set(L"data_type", c.dataType)) << session.Errors();
    // The test looks at the first character, so a tolerance without text is not set at all, and
    // validation is left to supply the default for the data type.
    if (*c.tolerance1) {
      ASSERT_TRUE(session.Set(L"tolerance_1", c.tolerance1)) << session.Errors();
    }
    if (*c.tolerance2) {
      ASSERT_TRUE(session.Set(L"tolerance_2", c.tolerance2)) << session.Errors();
    }
    auto env = quor::host::MakeEnvironmentManager();
    EXPECT_EQ(session.Validate(env.get()), c.passes) << c.dataType << " " << c.tolerance2 << session.Errors();
    // Checked for the refused case too: validation must leave 10 and 59 as the user gave them, not
    // adjust them to fit.
    EXPECT_EQ(ValueText(session, 13), c.after1) << c.dataType;
    EXPECT_EQ(ValueText(session, 14), c.after2) << c.dataType;
  }
}

// One contour at 10: the smoothest surface through it is level at 10, and
// the parameter file the run writes gives the same surface again.
TEST_F(TopoToRasterTool, ARunWritesItsSurfaceAndAParameterFileThatRepeatsIt) {
  const std::string features = "in_topo_features=" + Path("contours.shp") + " POP Contour";
  auto run = gpzu::test::RunTool<GPZUTopoToRaster>({features, "out_surface_raster=" + Path("s.tif"),
                                                    "out_parameter_file=" + Path("p.txt"),
                                                    "out_diagnostic_file=" + Path("d.txt"), "--env", "cellSize=10"});
  // A failed run stops the test here, since the reads that follow need its files.
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto first = gpzu::test::ReadGrid(Path("s.tif"));
  ASSERT_EQ(first.cols, 10);
  ASSERT_EQ(first.rows, 10);
  // The single contour gives no slope to follow, so each cell is held to 10, within a small
  // allowance for the solver and the stored precision.
  for (double v : first.cells) EXPECT_NEAR(v, 10.0, 1e-4);
  ASSERT_TRUE(std::filesystem::exists(Path("p.txt")));
  EXPECT_TRUE(std::filesystem::exists(Path("d.txt")));
  // The file names the diagnostic file too, which the second run writes anew.
  std::filesystem::remove(Path("d.txt"));
  // No cell size or features are passed this time, so the grid and the data have to come from the
  // parameter file. Only the output raster is given a new name, which keeps the first surface
  // available for the comparison.
  run = gpzu::test::RunTool<GPZUTopoToRasterByFile>(
      {"in_parameter_file=" + Path("p.txt"), "out_surface_raster=" + Path("again.tif")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto again = gpzu::test::ReadGrid(Path("again.tif"));
  // The six geotransform numbers and then the cells are compared exactly, not within a tolerance:
  // the parameter file must lose no digits that would alter the result.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(again.gt[i], first.gt[i]);
  EXPECT_EQ(again.cells, first.cells);
  EXPECT_TRUE(std::filesystem::exists(Path("d.txt")));
}

// The grid: the run's extent and cell size before the environment's, else
// the data's extent.
TEST_F(TopoToRasterTool, TheExtentAndCellSizeGivenMakeTheGrid) {
  const std::string features = "in_topo_features=" + Path("contours.shp") + " POP Contour";
  // Extents are written left, bottom, right, top. The 200 by 150 extent gives 20 x 15 cells at 10
  // and 8 x 6 at 25. Extent and cell size are settled separately: in the last case the tool's own
  // extent wins over the environment's, while the cell size still comes from the environment.
  struct Case {
    std::vector<std::string> args;
    int cols, rows;
    double left, top, cell;
  } cases[] = {
      {{"--env", "cellSize=10"}, 10, 10, 500000, 4000100, 10},
      {{"cell_size=20", "--env", "cellSize=10"}, 5, 5, 500000, 4000100, 20},
      {{"extent=499950 3999950 500150 4000100", "cell_size=10"}, 20, 15, 499950, 4000100, 10},
      {{"--env", "cellSize=25", "--env", "extent=499950 3999950 500150 4000100"}, 8, 6, 499950, 4000100, 25},
      {{"extent=499950 3999950 500150 4000100", "--env", "cellSize=25", "--env", "extent=0 0 10 10"},
       8, 6, 499950, 4000100, 25},
  };
  int k = 0;
  for (const Case& c : cases) {
    // The counter moves on here, so the messages below count from one: a failure marked 1 belongs
    // to g0.tif.
    const std::string out = Path("g" + std::to_string(k++) + ".tif");
    std::vector<std::string> args = {features, "out_surface_raster=" + out};
    // The case's arguments go in as one block, which keeps each "--env" directly before the
    // setting it introduces.
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = gpzu::test::RunTool<GPZUTopoToRaster>(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto g = gpzu::test::ReadGrid(out);
    EXPECT_EQ(g.cols, c.cols) << k;
    EXPECT_EQ(g.rows, c.rows) << k;
    EXPECT_DOUBLE_EQ(g.gt[0], c.left) << k;
    EXPECT_DOUBLE_EQ(g.gt[3], c.top) << k;
    EXPECT_DOUBLE_EQ(g.gt[1], c.cell) << k;
  }
  // One spot height and a cell size: one cell at its height.
  auto run = gpzu::test::RunTool<GPZUTopoToRaster>({"in_topo_features=" + Path("sinks.shp") + " POP PointElevation",
                                                    "out_surface_raster=" + Path("one.tif"), "--env", "cellSize=10"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // A single point has an extent of no width or height, yet the run must still give one cell. The
  // point's x is expected as the cell's left edge, not its centre, and the height 1 is what the
  // POP field holds for this point.
  const auto one = gpzu::test::ReadGrid(Path("one.tif"));
  ASSERT_EQ(one.cells.size(), 1u);
  EXPECT_DOUBLE_EQ(one.gt[0], 500050);
  EXPECT_NEAR(one.cells[0], 1.0, 1e-6);
}

// Each case must fail in three ways at once: a nonzero exit, a message that names the cause, and
// no surface left on disk. The last matters most for the stream output, where the inputs are good
// and only a secondary output cannot be written.
TEST_F(TopoToRasterTool, ARunRefusesCrossedZLimitsAndWhatIsNotProvided) {
  const std::string contours = Path("contours.shp") + " POP Contour";
  struct Case {
    std::string features;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {contours, {"minimum_z_value=500", "maximum_z_value=10"}, "smallest z value must be below"},
      {contours, {"out_stream_features=" + Path("no/such/folder/streams_out.shp")}, "Cannot write the output"},
      // Areas are polygons: a boundary of lines is refused, not guessed at.
      {contours + ";" + Path("streams.shp") + " # Boundary", {}, "are not polygons"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = Path("z" + std::to_string(k++) + ".tif");
    std::vector<std::string> args = {"in_topo_features=" + c.features, "out_surface_raster=" + out, "--env",
                                     "cellSize=10"};
    // Position 2 is just after the two named parameters and before "--env". One place further on
    // would part the flag from "cellSize=10".
    args.insert(args.begin() + 2, c.args.begin(), c.args.end());
    auto run = gpzu::test::RunTool<GPZUTopoToRaster>(args);
    EXPECT_NE(run.exit, 0) << c.says;
    EXPECT_TRUE(run.Says(c.says)) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.says;
  }
}

// Areas and cliffs read from their files: the boundary square clips the
// level surface (cells outside NoData), the exclusion inside it takes its
// cells away, and a cliff line is taken as a polyline.
TEST_F(TopoToRasterTool, BoundaryExclusionAndCliffFeaturesShapeTheSurface) {
  // The other inputs stay within the contour's box, so the grid remains 10 by 10. The boundary is
  // written as a polygon and the hole as a multipolygon, so both kinds of area are read.
  gpzu::test::WriteFeatures(Path("boundary.shp"), wkbPolygon, 32616,
                            {"POLYGON ((500020 4000020, 500080 4000020, 500080 4000080, 500020 4000080, 500020 4000020))"});
  gpzu::test::WriteFeatures(Path("hole.shp"), wkbMultiPolygon, 32616,
                            {"MULTIPOLYGON (((500040 4000040, 500060 4000040, 500060 4000060, 500040 4000060, 500040 4000040)))"});
  gpzu::test::WriteFeatures(Path("cliff.shp"), wkbLineString, 32616, {"LINESTRING (500000 4000000, 500100 4000000)"});
  // Rows of the table are joined by semicolons, each one a path, a field and a type, with # where
  // no field is given.
  const std::string features = "in_topo_features=" + Path("contours.shp") + " POP Contour;" + Path("boundary.shp") +
                               " # Boundary;" + Path("hole.shp") + " # Exclusion;" + Path("cliff.shp") + " # Cliff";
  auto run = gpzu::test::RunTool<GPZUTopoToRaster>({features, "out_surface_raster=" + Path("clip.tif"), "--env",
                                                    "cellSize=10"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto g = gpzu::test::ReadGrid(Path("clip.tif"));
  ASSERT_EQ(g.cols, 10);
  ASSERT_EQ(g.rows, 10);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      // Cell centres end in 5 while the polygon edges lie on multiples of 10, so no centre falls
      // on an edge and the strict comparisons are unambiguous. Columns and rows 2 to 7 are inside,
      // 36 cells, and the hole takes the four at 4 and 5, leaving 32 valid.
      const double x = 500005 + 10 * c, y = 4000095 - 10 * r;
      const bool inside = x > 500020 && x < 500080 && y > 4000020 && y < 4000080;
      const bool excluded = x > 500040 && x < 500060 && y > 4000040 && y < 4000060;
      const size_t i = static_cast<size_t>(r * 10 + c);
      EXPECT_EQ(g.valid[i] != 0, inside && !excluded) << r << " " << c;
      if (g.valid[i]) {
        EXPECT_NEAR(g.cells[i], 10.0, 1e-4) << r << " " << c;
      }
    }
}

// The surface's value at (x, y), bilinear among the cell centres and held
// at the outermost, as a reader of the raster finds it.
double Bilinear(const gpzu::test::Grid& g, double x, double y) {
  // Dividing by the cell size gives a position in cells from the left edge, and taking off 0.5
  // measures it from the first centre. With left 500000 and cell 10, x = 500010 gives 0.5, halfway
  // between columns 0 and 1, while x = 500003 gives -0.2 and is held at 0.
  const double fx = std::clamp((x - g.gt[0]) / g.gt[1] - 0.5, 0.0, g.cols - 1.0);
  // For a north-up raster gt[5] is negative, as is y less the top, so the quotient counts rows
  // downwards.
  const double fy = std::clamp((y - g.gt[3]) / g.gt[5] - 0.5, 0.0, g.rows - 1.0);
  // Stopping at the last but one keeps c + 1 and r + 1 within the grid. At the last of ten columns
  // fx is 9, so c is 8 and tx is 1, which takes the last column whole. The grid must have at least
  // two columns and two rows.
  const int c = std::min(static_cast<int>(fx), g.cols - 2), r = std::min(static_cast<int>(fy), g.rows - 2);
  const double tx = fx - c, ty = fy - r;
  // Cells are stored row by row from the top. The valid mask is not consulted, so this suits a
  // surface without NoData near the point.
  auto z = [&](int rr, int cc) { return g.cells[static_cast<size_t>(rr * g.cols + cc)]; };
  return (1 - ty) * ((1 - tx) * z(r, c) + tx * z(r, c + 1)) + ty * ((1 - tx) * z(r + 1, c) + tx * z(r + 1, c + 1));
}

struct PointRow {
  double x, y;
  std::map<std::string, double> fields;
};
// An empty list can mean a file that did not open or one without points. The test below checks the
// file's fields first, which tells the two apart.
std::vector<PointRow> ReadPoints(const std::string& path) {
  std::vector<PointRow> rows;
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!ds) return rows;
  for (auto& f : *ds->GetLayer(0)) {
    // The geometry belongs to the feature, which lasts only for this turn of the loop, so its
    // coordinates are copied out. toPoint is a cast, not a conversion: the layer must hold points.
    const OGRPoint* p = f->GetGeometryRef() ? f->GetGeometryRef()->toPoint() : nullptr;
    if (!p) continue;
    PointRow row{p->getX(), p->getY(), {}};
    for (int i = 0; i < f->GetFieldCount(); ++i) row.fields[f->GetFieldDefnRef(i)->GetNameRef()] = f->GetFieldAsDouble(i);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Names come back in the layer's order, so comparing the lists checks the order of the fields too.
// When the file cannot be opened the type is left as the caller set it.
std::vector<std::string> FieldNames(const std::string& path, OGRwkbGeometryType* type) {
  std::vector<std::string> names;
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!ds || !ds->GetLayer(0)) return names;
  OGRFeatureDefn* d = ds->GetLayer(0)->GetLayerDefn();
  *type = wkbFlatten(d->GetGeomType());
  for (int i = 0; i < d->GetFieldCount(); ++i) names.push_back(d->GetFieldDefn(i)->GetNameRef());
  return names;
}

// Spot heights of a bowl with every optional output asked for: each output
// has its fields; each residual is the height less the surface there, read
// back from the raster; the bowl's pit drains when the tolerances let
// enforcement cut its way out and stays, the deepest sink, when they do not.
TEST_F(TopoToRasterTool, TheOptionalOutputsCarryTheirFields) {
  std::vector<std::string> wkts;
  std::vector<double> z;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      // The small shifts put the points at differing places within their cells, so the residuals
      // test real interpolation. The lowest point is i = 2, j = 2 at (500050, 4000054), with
      // height (0 + 16) / 100 = 0.16; the highest is i = 4, j = 4 with 33.64.
      const double x = 500010 + 20 * i + (j % 2) * 3, y = 4000010 + 20 * j + (i % 3) * 2;
      wkts.push_back("POINT (" + std::to_string(x) + " " + std::to_string(y) + ")");
      z.push_back((std::pow(x - 500050, 2) + std::pow(y - 4000050, 2)) / 100);
    }
  gpzu::test::WriteFeatures(Path("bowl.shp"), wkbPoint, 32616, wkts, z);
  // Both pairs respect the factor of six between the tolerances: 30 x 6 is exactly 180, and 0.04 x
  // 6 = 0.24 is below 0.3. They differ in scale, which decides whether the pit is drained.
  struct Case {
    std::string tolerances[2];
    bool pitStays;
  } cases[] = {{{"30", "180"}, false}, {{"0.04", "0.3"}, true}};
  int k = 0;
  for (const Case& c : cases) {
    const std::string at = Path("o" + std::to_string(k++) + "_");
    // The extent is given because the points do not reach the edges of the 100 by 100 square; the
    // data's own extent would make another grid.
    auto run = gpzu::test::RunTool<GPZUTopoToRaster>(
        {"in_topo_features=" + Path("bowl.shp") + " POP PointElevation", "out_surface_raster=" + at + "s.tif",
         "data_type=SPOT", "margin=0", "tolerance_1=" + c.tolerances[0], "tolerance_2=" + c.tolerances[1],
         "out_stream_features=" + at + "streams.shp", "out_sink_features=" + at + "sinks.shp",
         "out_residual_feature=" + at + "residuals.shp", "out_stream_cliff_error_feature=" + at + "errors.shp",
         "out_contour_error_feature=" + at + "contour_errors.shp", "--env", "cellSize=10",
         "--env", "extent=500000 4000000 500100 4000100"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    struct Output {
      std::string file;
      OGRwkbGeometryType type;
      std::vector<std::string> fields;
    } outputs[] = {
        {"streams.shp", wkbLineString, {"arcid", "from_node", "to_node", "drainage"}},
        {"sinks.shp", wkbPoint, {"sink_id", "elevation", "depth"}},
        {"residuals.shp", wkbPoint, {"elevation", "surface", "residual"}},
        {"errors.shp", wkbPoint, {"kind", "error"}},
        {"contour_errors.shp", wkbPoint, {"kind", "error"}},
    };
    // This covers outputs without features as well: when the pit drains, the sink file must still
    // exist with its fields and geometry type. The type starts as unknown, so a file that cannot
    // be opened fails both checks.
    for (const Output& o : outputs) {
      OGRwkbGeometryType type = wkbUnknown;
      EXPECT_EQ(FieldNames(at + o.file, &type), o.fields) << o.file;
      EXPECT_EQ(type, o.type) << o.file;
    }
    const auto surface = gpzu::test::ReadGrid(at + "s.tif");
    ASSERT_EQ(surface.cols, 10);
    const std::vector<PointRow> residuals = ReadPoints(at + "residuals.shp");
    // The loop pairs residual i with input point i, so the output must hold every point, in the
    // order of the input.
    ASSERT_EQ(residuals.size(), wkts.size());
    for (size_t i = 0; i < residuals.size(); ++i) {
      const PointRow& r = residuals[i];
      EXPECT_NEAR(r.fields.at("elevation"), z[i], 1e-6);
      // The raster holds 32-bit floats.
      EXPECT_NEAR(r.fields.at("residual"), z[i] - Bilinear(surface, r.x, r.y), 1e-4) << i;
      // Here the file is checked against itself, with no raster involved, hence the much tighter
      // tolerance.
      EXPECT_NEAR(r.fields.at("residual"), r.fields.at("elevation") - r.fields.at("surface"), 1e-9) << i;
    }
    const std::vector<PointRow> sinks = ReadPoints(at + "sinks.shp");
    EXPECT_EQ(!sinks.empty(), c.pitStays) << c.tolerances[1];
    // Points into the sinks list, which is not changed afterwards, and stays null when the pit has
    // drained.
    const PointRow* deepest = nullptr;
    for (const PointRow& s : sinks) {
      if (!deepest || s.fields.at("depth") > deepest->fields.at("depth")) deepest = &s;
      EXPECT_GT(s.fields.at("depth"), 0);
      EXPECT_NEAR(s.fields.at("elevation"), Bilinear(surface, s.x, s.y), 1e-4);  // at a cell centre
    }
    if (deepest) {
      // The bowl's centre is a corner shared by four cells whose centres are about 7.1 away. The
      // next nearest are about 15.8 away, so a limit of 15 accepts just those four.
      EXPECT_LT(std::hypot(deepest->x - 500050, deepest->y - 4000050), 15) << "the bowl's pit";
    }
    // Ten by ten cells: a line drains two cells at least.
    EXPECT_FALSE(gpzu::test::ReadFeatureRows(at + "streams.shp").empty());
  }
}

}  // namespace
