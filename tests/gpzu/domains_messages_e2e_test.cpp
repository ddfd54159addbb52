// Runs through the gpzu program that must not pass for success, and
// failures that must say what is wrong: parameters a method cannot compute
// with, inputs outside their range, empty remaps, opaque or misleading
// failure messages, and dataset names with an apostrophe or ';'.
#include "platform/host/data/drivers.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/make_features.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"
#include "tests/support/write_grid.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";
// With the 10 unit cells set in the fixture, the grid covers 0 to 200 in both x and y.
constexpr int kCols = 20, kRows = 20;

// The search goes on behind the inserted text, so a replacement that itself contains from is not
// expanded again. from must not be empty, since an empty text is found everywhere and the loop
// would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// How many cells of a raster are valid (neither NoData nor NaN), and the
// largest of them.
struct Valid {
  size_t count = 0;
  // Stays at minus infinity when no cell is valid, so a check that the maximum is above some
  // number also fails for an empty raster.
  double maximum = -INFINITY;
};
// A cell that is NoData comes back without a value, so c is tested before it is dereferenced.
Valid ValidCells(const std::string& path) {
  Valid v;
  for (const auto& c : gpzu::test::ReadCells(path))
    if (c && !std::isnan(*c)) ++v.count, v.maximum = std::max(v.maximum, *c);
  return v;
}

// GoogleTest constructs the fixture anew for each test, so every test starts with its own folder
// and freshly written inputs, and outputs of one test cannot satisfy another.
class GpzuDomainsAndMessages : public testing::Test {
 protected:
  // Checks here are EXPECT, since the ASSERT macros return from the function and cannot be used in
  // a constructor.
  GpzuDomainsAndMessages() {
    EXPECT_FALSE(scratch_.path().empty());
    // Must be set before the first Path() call below, which builds on it.
    dir_ = scratch_.path();
    // The top left corner is at (0, 200) and cells are 10 wide, so the point (35, 165) used below
    // falls in column 3, row 3. -9999 marks NoData, which the source, destination and empty
    // rasters rely on.
    const gpzu::test::GridPlace place({0, 10, 0, 200, 0, -10}, -9999.0, "EPSG:32616");
    std::vector<double> dem, source, destination, cost, negative, link99, linkFloat, none;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        dem.push_back(100 + 3 * r + 2 * c + (r * c) % 7);
        source.push_back(r == 2 && c == 2 ? 1 : -9999);
        destination.push_back(r == 15 && c == 15 ? 1 : -9999);
        cost.push_back(1);
        // One bad cell among good ones: a tool must look at the cells to refuse it, and the
        // message is expected to name this -5.
        negative.push_back(r == 10 && c == 10 ? -5 : 1);
        // 5 is a valid direction code, so 99 is the only value out of range. It sits on the
        // destination cell (15, 15).
        link99.push_back(r == 15 && c == 15 ? 99 : 5);
        linkFloat.push_back(1.5);
        none.push_back(-9999);
      }
    auto write = [&](const char* name, GDALDataType type, const std::vector<double>& cells) {
      EXPECT_TRUE(gpzu::test::WriteGrid(Path(name), kCols, kRows, type, cells, place)) << name;
    };
    write("dem.tif", GDT_Float32, dem);
    write("src.tif", GDT_Int16, source);
    write("dst.tif", GDT_Int16, destination);
    write("cost.tif", GDT_Float32, cost);
    write("negcost.tif", GDT_Float32, negative);
    // Integer cells, so that the refusal expected for this raster is about the value 99 and not
    // about the cell type, which linkf.tif covers.
    write("link99.tif", GDT_Int16, link99);
    write("linkf.tif", GDT_Float32, linkFloat);
    write("allnodata.tif", GDT_Float32, none);
    // Kept as a member because the test of odd dataset names writes the same points again under
    // other names.
    points_ = {{35, 165}, {150, 150}, {100, 100}, {40, 40}, {170, 30}};
    EXPECT_FALSE(gpzu::test::MakePointFeatures(dir_, "pts", points_, 32616).empty());
    // A raster whose header reads but whose cells are cut off.
    fs::copy_file(Path("dem.tif"), Path("trunc.tif"));
    // Works on a copy, so dem.tif stays whole. Uncompressed, 400 Float32 cells alone would take
    // 1600 bytes.
    fs::resize_file(Path("trunc.tif"), 600);
    std::ofstream(Path("notes.txt")) << "not a raster\n";
    // The columns are there but no rows, so a lookup of the field names succeeds and only the
    // emptiness is left to refuse.
    std::ofstream(Path("empty.csv")) << "LOW,HIGH,NEW\n";
    std::ofstream(Path("text.csv")) << "LOW,HIGH,NEW\n\"a\",\"b\",\"c\"\n";
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // {D} in a word is the scratch folder.
  gpzu::test::ProgramResult Gpzu(const std::vector<std::string>& words,
                                 const std::map<std::string, std::string>& more = {}) {
    // Registry and temporary files are directed into the scratch folder, which keeps a run apart
    // from the user's own settings and from other tests.
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", Path("registry.json")}, {"TMPDIR", dir_.string()}};
    // Entries of more replace the defaults of the same name; a case uses this to point TMPDIR at a
    // folder that does not exist.
    for (const auto& [k, v] : more) env[k] = Replace(v, "{D}", dir_.string());
    // The words {"Abs", "x"} become the command line: gpzu run Abs x -q.
    std::vector<std::string> args{"run"};
    for (const auto& w : words) args.push_back(Replace(w, "{D}", dir_.string()));
    args.push_back("-q");
    return gpzu::test::RunProgram(kBin / "gpzu", args, env, dir_);
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-domains"};
  fs::path dir_;
  std::vector<std::pair<double, double>> points_;
};

// One run and what it must show. Gpzu replaces {D} in words and in env values only; a text in says
// or never is compared as it stands, so one that names a file has to be built with Path().
struct Case {
  std::vector<std::string> words;
  int exit;
  std::string says;          // in either stream; empty: nothing asked
  std::string never = {};    // in neither stream
  std::map<std::string, std::string> env = {};
};

// Takes the result instead of running the program, so a caller can make further checks on the same
// run. words must not be empty, as its first and last entries label a failure.
void Expect(const Case& c, const gpzu::test::ProgramResult& r) {
  const std::string both = r.out + r.err;
  const std::string what = c.words.front() + " " + c.words.back();
  EXPECT_EQ(r.exit, c.exit) << what << "\n" << both;
  if (!c.says.empty()) EXPECT_NE(both.find(c.says), std::string::npos) << what << "\n" << both;
  if (!c.never.empty()) EXPECT_EQ(both.find(c.never), std::string::npos) << what << "\n" << both;
}

// Used both ways below: as a text that must appear for an empty output and must not appear for a
// good one.
constexpr const char* kNoValidCell = "holds no valid cell";

TEST_F(GpzuDomainsAndMessages, ParametersAMethodCannotComputeWithNeverPassForAResult) {
  const std::string points = "in_point_features={D}/pts.shp";
  // Points kilometres apart on 90 m cells: a huge spline weight leaves the
  // solve nothing to compute with, and a high power underflowed every weight.
  ASSERT_FALSE(gpzu::test::MakePointFeatures(dir_, "wide",
                                             {{731500, 4068800}, {732500, 4068000}, {733000, 4067000},
                                              {731800, 4066500}, {732900, 4066200}},
                                             32616)
                   .empty());
  // An output that is there must hold valid cells, or the run says it holds none.
  struct Row {
    Case run;
    std::string output;  // empty: the run must not write one
    // Read only when output is named; for a refused run it has no effect.
    bool valid;          // whether it holds valid cells
  };
  // The spline and kriging rows exit with 0 although their rasters are empty: there the message,
  // not the exit code, tells the user that nothing was computed.
  const Row rows[] = {
      // A high power weights the nearest point alone; it does not underflow every weight to 0.
      {{{"Idw", "in_point_features={D}/wide.shp", "z_field=ID", "out_raster={D}/idw.tif", "power=400", "--env",
         "cellSize=90"},
        0, "", kNoValidCell},
       "idw.tif", true},
      {{{"Spline", "in_point_features={D}/wide.shp", "z_field=ID", "out_raster={D}/spline.tif", "weight=1e308",
         "--env", "cellSize=90"},
        0, kNoValidCell},
       "spline.tif", false},
      {{{"Kriging", points, "z_field=ID", "out_surface_raster={D}/krig.tif",
         "semiVariogram_props=SPHERICAL 1e308 1e308 1e308 1e308", "--env", "cellSize=10"},
        0, kNoValidCell},
       "krig.tif", false},
      {{{"AreaSolarRadiation", "in_surface_raster={D}/dem.tif", "out_global_radiation_raster={D}/sun1.tif",
         "hour_interval=1e-9"},
        1, "The hour interval must be a finite number of hours from 0.000278"},
       "", false},
  };
  for (const Row& row : rows) {
    Expect(row.run, Gpzu(row.run.words, row.run.env));
    // A refused run has no raster to read, so the cell count is skipped.
    if (row.output.empty()) continue;
    const Valid v = ValidCells(Path(row.output));
    EXPECT_EQ(v.count > 0, row.valid) << row.output;
  }
  // An hour interval longer than the day is one step of it, not none.
  Expect({{"AreaSolarRadiation", "in_surface_raster={D}/dem.tif", "out_global_radiation_raster={D}/sun2.tif",
           "hour_interval=1e300"},
          0, ""},
         Gpzu({"AreaSolarRadiation", "in_surface_raster={D}/dem.tif", "out_global_radiation_raster={D}/sun2.tif",
               "hour_interval=1e300"}));
  // Exit code 0 alone would also fit a raster of zeros; a maximum above 0 shows that at least one
  // time step was summed.
  EXPECT_GT(ValidCells(Path("sun2.tif")).maximum, 0.0);
}

TEST_F(GpzuDomainsAndMessages, CostAndBackLinkRastersOutsideTheirRangeAreRefused) {
  // Makes cd.tif and bl.tif, which the CostPath cases read. Asserted, because without them those
  // cases would fail for another reason than the one they test.
  ASSERT_EQ(Gpzu({"CostDistance", "in_source_data={D}/src.tif", "in_cost_raster={D}/cost.tif",
                  "out_distance_raster={D}/cd.tif", "out_backlink_raster={D}/bl.tif"})
                .exit,
            0);
  const std::string path = "in_destination_data={D}/dst.tif";
  // The CostPath cases differ only in the back link raster and the output name, so a change in
  // outcome comes from the back link. The last one, with bl.tif from the run above, shows that the
  // check does not refuse good input.
  const Case cases[] = {
      {{"CostPath", path, "in_cost_distance_raster={D}/cd.tif", "in_cost_backlink_raster={D}/linkf.tif",
        "out_raster={D}/p1.tif"},
       1, "The back link raster is of floating-point cells: a back link raster holds whole direction codes from 0"},
      {{"CostPath", path, "in_cost_distance_raster={D}/cd.tif", "in_cost_backlink_raster={D}/link99.tif",
        "out_raster={D}/p2.tif"},
       1, "The back link raster holds 99: a back link raster holds whole direction codes from 0 (a source) to 8"},
      {{"CostDistance", "in_source_data={D}/src.tif", "in_cost_raster={D}/negcost.tif",
        "out_distance_raster={D}/c1.tif"},
       1, "The cost raster holds -5: a cost is a number of 0 or more"},
      {{"CostAllocation", "in_source_data={D}/src.tif", "in_cost_raster={D}/negcost.tif",
        "out_allocation_raster={D}/c2.tif"},
       1, "The cost raster holds -5"},
      {{"PathDistance", "in_source_data={D}/src.tif", "out_distance_raster={D}/c3.tif",
        "in_cost_raster={D}/negcost.tif"},
       1, "The cost raster holds -5"},
      // The back link the cost tools write is taken.
      {{"CostPath", path, "in_cost_distance_raster={D}/cd.tif", "in_cost_backlink_raster={D}/bl.tif",
        "out_raster={D}/p3.tif"},
       0, "", "back link raster holds"},
  };
  for (const Case& c : cases) Expect(c, Gpzu(c.words, c.env));
  // A refusal must also leave no file behind that could be taken for a result.
  for (const char* refused : {"p1.tif", "p2.tif", "c1.tif", "c2.tif", "c3.tif"})
    EXPECT_FALSE(fs::exists(Path(refused))) << refused;
  EXPECT_GT(ValidCells(Path("p3.tif")).count, 0u);
}

TEST_F(GpzuDomainsAndMessages, EmptyRemapsAndOutOfRangeScalesAreRefused) {
  // Left without its SCALE part, which each case adds. 1e400 is beyond the largest double, about
  // 1.8e308, so it cannot be read as a finite number; the last case, with SCALE 1 9 1, shows that
  // the rest of the table is accepted.
  const std::string table = "in_weighted_overlay_table=\"{D}/src.tif\" 100 VALUE (1=1)";
  const std::string byTable = "in_raster={D}/src.tif";
  const Case cases[] = {
      {{"WeightedOverlay", table + "; SCALE 1 1e400 1", "out_raster={D}/w1.tif"}, 1, "in_weighted_overlay_table"},
      {{"Reclassify", "in_raster={D}/src.tif", "reclass_field=Value", "remap=", "out_raster={D}/r1.tif"}, 1,
       "the remap is empty"},
      {{"ReclassByTable", byTable, "in_remap_table={D}/empty.csv", "from_value_field=LOW", "to_value_field=HIGH",
        "output_value_field=NEW", "out_raster={D}/r2.tif"},
       1, "The remap table has no rows"},
      // Text cells are refused (and what they hold is released on that path).
      {{"ReclassByTable", byTable, "in_remap_table={D}/text.csv", "from_value_field=LOW", "to_value_field=HIGH",
        "output_value_field=NEW", "out_raster={D}/r3.tif"},
       1, "'a' is not a number"},
      {{"WeightedOverlay", table + "; SCALE 1 9 1", "out_raster={D}/w2.tif"}, 0, ""},
  };
  for (const Case& c : cases) Expect(c, Gpzu(c.words, c.env));
  // w2.tif is left out, since its run succeeds.
  for (const char* refused : {"w1.tif", "r1.tif", "r2.tif", "r3.tif"}) EXPECT_FALSE(fs::exists(Path(refused))) << refused;
}

TEST_F(GpzuDomainsAndMessages, FailuresSayWhatIsWrong) {
  // Several cases also give a text that must be absent, so a run that names the right file but
  // adds a misleading reason still fails. The paths from Path() follow an opening quote and are
  // left unclosed, so the match does not depend on what comes after the file name.
  const Case cases[] = {
      // The operator of a failed expression is no input path.
      {{"RasterCalculator", "expression='{D}/dem.tif' / '{D}/notes.txt'", "output_raster={D}/e1.tif"}, 1, "notes.txt",
       "'/' is a folder"},
      {{"SingleOutputMapAlgebra", "expression_string='{D}/dem.tif' / '{D}/notes.txt'", "out_raster={D}/e2.tif"}, 1,
       "notes.txt", "'/' is a folder"},
      // One clear error for a text file given as a raster.
      {{"Abs", "in_raster_or_constant={D}/notes.txt", "out_raster={D}/e3.tif"}, 1, "not recognized", "999999"},
      // What the tool gives no reason for is said with the run's data error.
      {{"WeightedSum", "in_rasters={D}/trunc.tif VALUE 1", "out_raster={D}/e4.tif"}, 1,
       "The run's last data error: Cannot read '" + Path("trunc.tif")},
      {{"WeightedSum", "in_rasters={D}/dem.tif VALUE nan", "out_raster={D}/e9.tif"}, 1, "is not a finite number"},
      {{"Viewshed2", "in_raster={D}/trunc.tif", "in_observer_features={D}/pts.shp", "out_raster={D}/e5.tif"}, 1,
       "The run's last data error: Cannot compute statistics of '" + Path("trunc.tif")},
      {{"Viewshed2", "in_raster={D}/allnodata.tif", "in_observer_features={D}/pts.shp", "out_raster={D}/e6.tif"}, 1,
       "no valid pixels"},
      {{"SingleOutputMapAlgebra", "expression_string='{D}/dem.tif' / inf", "out_raster={D}/e7.tif"}, 1,
       "map algebra has no infinite or not-a-number value"},
      {{"ZonalStatisticsAsTable", "in_zone_data={D}/src.tif", "zone_field=Value", "in_value_raster={D}/dem.tif",
        "out_table={D}/zs.txt"},
       1, "cannot hold a table without geometry: give it one of the extensions", "format ''"},
      {{"RasterCalculator", "expression='{D}/dem.tif' * 2", "output_raster={D}/e8.tif"}, 1,
       "(the folder TMPDIR names)", "", {{"TMPDIR", "{D}/missing"}}},
  };
  for (const Case& c : cases) Expect(c, Gpzu(c.words, c.env));
}

TEST_F(GpzuDomainsAndMessages, TooManySightLinesNamesTheMemoryLimit) {
  // Uses a real elevation raster instead of the fixture's 20 x 20 grid, whose few cells would make
  // a poor test of a memory limit.
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  ASSERT_FALSE(dem.empty());
  // Needed for the GDALOpen in this process; the program under test runs as a process of its own.
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(dem.c_str(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  double gt[6];
  GDALGetGeoTransform(ds, gt);
  // The middle of the raster, from the corner plus half its extent. gt[5] is negative for a
  // north-up raster, so the sum moves down from the top edge. The rotation terms are not used.
  const double x = gt[0] + gt[1] * GDALGetRasterXSize(ds) / 2, y = gt[3] + gt[5] * GDALGetRasterYSize(ds) / 2;
  GDALClose(ds);
  // The second point lies 900 m east and 900 m south of the first, as the coordinates are UTM
  // metres.
  ASSERT_FALSE(gpzu::test::MakePointFeatures(dir_, "towers", {{x, y}, {x + 900, y - 900}}, 32616).empty());
  const Case c{{"Viewshed2", "in_raster=" + dem, "in_observer_features={D}/towers.shp", "out_raster={D}/v.tif",
                "analysis_method=ALL_SIGHTLINES"},
               1, "limited to 2 MiB by the setting GPZU_MEMORY_LIMIT_MB", "", {{"GPZU_MEMORY_LIMIT_MB", "2"}}};
  // The result is kept because a Case holds one expected text and this run must show two: the
  // setting that limits it and the cause.
  const auto r = Gpzu(c.words, c.env);
  Expect(c, r);
  EXPECT_NE((r.out + r.err).find("Too many sightlines"), std::string::npos) << r.err;
}

TEST_F(GpzuDomainsAndMessages, DatasetNamesWithAnApostropheOrSemicolonAreTaken) {
  for (const std::string name : {"o'brien", "a;b"}) {
    SCOPED_TRACE(name);
    // The folder gets a plain name, so the odd character occurs only in the dataset's own name and
    // a failure points to that.
    const fs::path folder = dir_ / (name == "a;b" ? "semicolon" : "apostrophe");
    fs::create_directories(folder);
    ASSERT_FALSE(gpzu::test::MakePointFeatures(folder, name, points_, 32616).empty());
    // out is a prefix, not a file: each run appends its own ending, so outputs carry the
    // apostrophe or semicolon too and the runs do not overwrite one another.
    const std::string in = (folder / (name + ".shp")).string(), out = (folder / name).string();
    const std::vector<std::vector<std::string>> runs = {
        {"Idw", "in_point_features=" + in, "z_field=ID", "out_raster=" + out + "_idw.tif", "--env", "cellSize=10"},
        {"NaturalNeighbor", "in_point_features=" + in, "z_field=ID", "out_raster=" + out + "_nn.tif", "--env",
         "cellSize=10"},
        {"KernelDensity", "in_features=" + in, "population_field=NONE", "out_raster=" + out + "_kd.tif", "--env",
         "cellSize=10"},
        {"PointDensity", "in_point_features=" + in, "population_field=NONE", "out_raster=" + out + "_pd.tif", "--env",
         "cellSize=10"},
        {"EucDistance", "in_source_data=" + in, "out_distance_raster=" + out + "_ed.tif", "--env", "cellSize=10"},
        {"ExtractValuesToPoints", "in_point_features=" + in, "in_raster={D}/dem.tif",
         "out_point_features=" + out + "_ev.shp"},
        {"Sample", "in_rasters={D}/dem.tif", "in_location_data=" + in, "out_table=" + out + "_sample.dbf"},
        {"Viewshed2", "in_raster={D}/dem.tif", "in_observer_features=" + in, "out_raster=" + out + "_v2.tif"},
        {"ExtractMultiValuesToPoints", "in_point_features=" + in, "in_rasters={D}/dem.tif"},
    };
    // EXPECT lets the remaining tools run after a failure, so one pass shows every tool that
    // cannot take the name.
    for (const auto& words : runs) {
      const auto r = Gpzu(words);
      EXPECT_EQ(r.exit, 0) << words.front() << "\n" << r.out << r.err;
    }
  }
}

}  // namespace
