// How `gpzu run` reads its words, as the host reads parameters and settings:
// a setting's text that is no value of it, a name given twice and a name
// that names nothing are command-line errors (exit 2, nothing written); a
// mistyped name is answered with the names it may have meant; relative
// dataset names are taken in the workspace setting's folder.
#include "tests/support/write_features.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gpzu::test::ProgramResult;

// Runs gpzu with good and bad command words and checks the exit code, the text on standard error
// and which output files exist. The fixture writes one small input raster whose cell values follow
// from their index, so the expected result of a run can be worked out by hand. Plus wraps the
// commonest run and passes it to Gpzu, which sets the environment and the starting folder. The
// tests of refused words look for the message and for a missing output, while the workspace and
// scratch tests read the result back and compare cell 5.
const fs::path kGpzu = fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu";

// A 4 x 4 Float32 raster of 10 m cells in UTM 16N, cell i = i + base.
void WriteRaster(const fs::path& path, double base) {
  // Row by row from the top left, so cell 5 is row 1, column 1 and holds base + 5. The raster
  // spans x 500000 to 500040 and y 4000000 to 4000040, the same numbers the extent settings below
  // use.
  std::vector<double> cells;
  for (int i = 0; i < 16; ++i) cells.push_back(i + base);
  // A failed ASSERT here returns only from WriteRaster; the test is marked as failed, but the
  // caller goes on.
  ASSERT_TRUE(gpzu::test::WriteGrid(path.string(), 4, 4, GDT_Float32, cells,
                                    {{500000, 10, 0, 4000040, 0, -10}, std::nullopt, "EPSG:32616"}));
}

class Parameters : public testing::Test {
 protected:
  // Runs before each test on a fresh fixture, so no output of one test is seen by another. The tmp
  // folder must exist before Gpzu names it as TMPDIR.
  void SetUp() override {
    dir_ = scratch_.path();
    fs::create_directories(dir_ / "tmp");
    in_ = (dir_ / "in.tif").string();
    WriteRaster(in_, 0);
  }
  // Runs gpzu in the folder cwd (the test's own when empty).
  ProgramResult Gpzu(const std::vector<std::string>& words, const fs::path& cwd = {},
                     const std::string& tmpdir = {}) {
    std::map<std::string, std::string> env{{"QUOR_REGISTRY", (dir_ / "registry.json").string()},
                                           {"TMPDIR", tmpdir.empty() ? (dir_ / "tmp").string() : tmpdir}};
    // The current folder belongs to the whole process, so it is changed just for the run and put
    // back afterwards; otherwise later runs would resolve relative names in the wrong place.
    const fs::path before = fs::current_path();
    if (!cwd.empty()) fs::current_path(cwd);
    auto r = gpzu::test::RunProgram(kGpzu, words, env, dir_);
    fs::current_path(before);
    return r;
  }
  // Plus of the input and 1 into out, with more words after.
  ProgramResult Plus(const std::string& out, const std::vector<std::string>& more) {
    std::vector<std::string> w{"run", "Plus", "in_raster_or_constant1=" + in_, "in_raster_or_constant2=1",
                               "out_raster=" + out};
    // The extra words follow a complete command, so what a test adds is the only thing that can
    // make the run fail.
    w.insert(w.end(), more.begin(), more.end());
    return Gpzu(w);
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-parameters"};
  fs::path dir_;
  std::string in_;
};

TEST_F(Parameters, ASettingTextThatIsNoValueOfItIsRefusedWithItsForm) {
  // Never created, so it stands for a folder that does not exist; in_ below covers the other case,
  // a path that exists but is a file.
  const std::string missing = (dir_ / "missing").string();
  struct Case {
    std::string setting;
    const char* form;  // part of the form the refusal gives
  } cases[] = {
      {"parallelProcessingFactor=abc", "a whole number of processes, such as 4, or a percentage of the processors"},
      {"parallelProcessingFactor=2.5", "a whole number of processes"},
      {"parallelProcessingFactor=-2", "a whole number of processes"},
      {"parallelProcessingFactor=50%%", "a percentage of the processors, such as 50%"},
      {"parallelProcessingFactor=%", "a whole number of processes"},
      {"pyramid=SOME", "NONE, or PYRAMIDS"},
      {"pyramid=PYRAMIDS 3 LANCZOS", "NEAREST, BILINEAR or CUBIC"},
      {"pyramid=PYRAMIDS NO_SKIP 3", "NO_SKIP or SKIP_FIRST"},
      {"randomGenerator=seed", "a seed from 0 to 4294967295"},
      {"randomGenerator=5 3", "a generator type 0, 1 or 2"},
      {"workspace=" + missing, "an existing folder"},
      {"workspace=" + in_, "an existing folder"},
      {"scratchWorkspace=" + missing, "an existing folder"},
      {"outputCoordinateSystem=EPSG:notanumber", "a coordinate system"},
      {"overwriteOutput=perhaps", "true or false"},
      {"extent=1 2 3", "four numbers, x-min y-min x-max y-max"},
  };
  // One output path serves all the cases, which works because no refused run may create it.
  const std::string out = (dir_ / "out.tif").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto r = Plus(out, {"--env", c.setting});
    EXPECT_EQ(r.exit, 2) << r.err;
    // The setting's name is the text before the first '=': 'pyramid=SOME' gives 'pyramid', and the
    // message must then contain "The pyramid setting '".
    const std::string name = c.setting.substr(0, c.setting.find('='));
    EXPECT_NE(r.err.find("The " + name + " setting '"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.form), std::string::npos) << r.err;
    // One newline means the refusal is a single line, with no usage text or second error after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(Parameters, SettingTextsOfEveryAcceptedFormStillRun) {
  // The scratchWorkspace setting is refused for a folder that does not exist, so this one is made
  // first.
  fs::create_directories(dir_ / "scratch");
  // Besides the plain forms, the list holds the edges of what is accepted: a factor of zero, a
  // fractional percentage, blanks around a number, a keyword in lower case and an empty text.
  const std::string settings[] = {
      "parallelProcessingFactor=3", "parallelProcessingFactor=0", "parallelProcessingFactor=50%",
      "parallelProcessingFactor=12.5%", "parallelProcessingFactor= 4 ", "pyramid=NONE",
      "pyramid=PYRAMIDS", "pyramid=pyramids -1 BILINEAR LZ77 75 NO_SKIP", "pyramid=PYRAMIDS 5 SKIP_FIRST",
      "randomGenerator=7 2", "overwriteOutput=false", "outputCoordinateSystem=EPSG:32616",
      "scratchWorkspace=" + (dir_ / "scratch").string(), "workspace=" + dir_.string(), "cellSize=MAXOF",
      "extent=500000 4000000 500040 4000040", "mask=", "pyramid=",
  };
  int k = 0;
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting);
    // A new name for each run (ok0.tif, ok1.tif and so on), so that a file left by an earlier
    // setting cannot satisfy the existence check.
    const std::string out = (dir_ / ("ok" + std::to_string(k++) + ".tif")).string();
    auto r = Plus(out, {"--env", setting});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(fs::exists(out));
  }
}

TEST_F(Parameters, ANameGivenTwiceIsRefusedNamingIt) {
  const std::string a = (dir_ / "a.tif").string(), b = (dir_ / "b.tif").string();
  // The output is left out here because the cases supply it, once or twice. The third case instead
  // repeats a parameter that is already in this list.
  const std::string base[] = {"run", "Plus", "in_raster_or_constant1=" + in_, "in_raster_or_constant2=1"};
  struct Case {
    std::vector<std::string> words;
    const char* says;
  } cases[] = {
      {{"out_raster=" + a, "out_raster=" + b}, "parameter 'out_raster' is given twice"},
      {{"out_raster=" + a, "OUT_RASTER=" + b}, "parameter 'OUT_RASTER' is given twice"},
      {{"out_raster=" + a, "in_raster_or_constant2=2"}, "parameter 'in_raster_or_constant2' is given twice"},
      {{"out_raster=" + a, "--env", "cellSize=10", "--env", "cellSize=20"}, "setting 'cellSize' is given twice"},
      {{"out_raster=" + a, "--env", "cellSize=10", "--env=CELLSIZE=10"}, "setting 'cellSize' is given twice"},
  };
  // Names are matched without regard to case, and repeating the same value is refused as well:
  // cellSize=10 followed by CELLSIZE=10 is still an error. A repeated parameter is quoted as typed
  // the second time, a repeated setting as cellSize.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> w(std::begin(base), std::end(base));
    w.insert(w.end(), c.words.begin(), c.words.end());
    auto r = Gpzu(w);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Neither file may appear, which shows that the program did not simply take the first or the
    // last of the two values.
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
  }
}

TEST_F(Parameters, AMistypedNameIsAnsweredWithTheNearestNames) {
  const std::string out = (dir_ / "out.tif").string();
  struct Case {
    std::vector<std::string> words;
    const char* says;
  } cases[] = {
      {{"run", "Plsu"}, "unknown tool 'Plsu' (did you mean: Plus)"},
      {{"describe", "slpoe"}, "unknown tool 'slpoe' (did you mean: Slope)"},
      {{"run", "FocalStatistic"}, "did you mean: FocalStatistics"},
      {{"run", "Focal"}, "did you mean: FocalFlow or FocalStatistics"},
      {{"run", "Qwertyuiop"}, "unknown tool 'Qwertyuiop' ('gpzu list' shows the tools)"},
      {{"run", "Plus", "outraster=" + out}, "unknown parameter 'outraster' (did you mean: out_raster)"},
      {{"run", "Plus", "in_raster_or_constant=1"},
       "(did you mean: in_raster_or_constant1 or in_raster_or_constant2)"},
      {{"run", "Plus", "--env", "cellsise=10"}, "unknown environment setting 'cellsise' (did you mean: cellSize)"},
      {{"run", "Plus", "--env", "Workspac=" + dir_.string()}, "(did you mean: workspace or scratchWorkspace)"},
  };
  // The expected texts fix the order of the suggestions too: 'Workspac' must offer workspace
  // before scratchWorkspace. A word with no near name, such as 'Qwertyuiop', is pointed to the
  // list command instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    auto r = Gpzu(c.words);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // A word held in many names gives a few, not the whole catalogue.
  auto r = Gpzu({"run", "Statistics"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("did you mean: "), std::string::npos) << r.err;
  // Limits the length of the list without fixing which names are in it, so a new tool with a
  // similar name does not break the test.
  EXPECT_LE(std::count(r.err.begin(), r.err.end(), ','), 4) << r.err;
}

TEST_F(Parameters, RelativeNamesAreTakenInTheWorkspace) {
  const fs::path ws = dir_ / "ws", elsewhere = dir_ / "elsewhere";
  fs::create_directories(ws);
  fs::create_directories(elsewhere);
  // Cell 5 of a.tif is 105 and of b.tif 205, which gives the expected values below: 105 + 1 = 106
  // for Plus, and (105 + 205) / 2 = 155 for the mean.
  WriteRaster(ws / "a.tif", 100);
  WriteRaster(ws / "b.tif", 200);
  WriteRaster(ws / "mask.tif", 0);
  // Of the same names in the folder the run starts in, none is read.
  WriteRaster(elsewhere / "a.tif", -1000);
  // The large negative base makes a wrong lookup plain: a.tif read from here would give -1000 + 5
  // + 1 = -994 instead of 106.
  WriteRaster(elsewhere / "b.tif", -1000);
  // The point lies at the centre of cell 5, which covers x 500010 to 500020 and y 4000020 to
  // 4000030; being the only point, it alone decides that cell's value.
  gpzu::test::WriteFeatures((ws / "pts.shp").string(), wkbPoint, 32616, {"POINT (500015 4000025)"}, {7});
  const std::string workspace = "workspace=" + ws.string();
  struct Case {
    std::vector<std::string> words;
    fs::path output;
    double cell5;  // the output's cell (1, 1)
  } cases[] = {
      {{"run", "Plus", "in_raster_or_constant1=a.tif", "in_raster_or_constant2=1", "out_raster=plus.tif"},
       ws / "plus.tif", 106},
      {{"run", "Plus", "in_raster_or_constant1=" + in_, "in_raster_or_constant2=b.tif",
        "out_raster=" + (dir_ / "absolute.tif").string()},
       dir_ / "absolute.tif", 5 + 205},
      {{"run", "CellStatistics", "in_rasters_or_constants=a.tif;b.tif", "out_raster=sub/../mean.tif",
        "statistics_type=MEAN"},
       ws / "mean.tif", 155},
      // The rasters the settings name are taken there too (there is no
      // mask.tif where the run starts).
      {{"run", "Plus", "in_raster_or_constant1=a.tif", "in_raster_or_constant2=0", "out_raster=masked.tif", "--env",
        "mask=mask.tif", "--env", "snapRaster=mask.tif"},
       ws / "masked.tif", 100 + 5},
      {{"run", "PointStatistics", "in_point_features=pts.shp", "field=POP", "out_raster=pts.tif", "cell_size=10",
        "--env", "extent=500000 4000000 500040 4000040"},
       ws / "pts.tif", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.string());
    std::vector<std::string> w = c.words;
    // The same workspace goes to every case, including the one with absolute paths, which it must
    // leave alone. The folder 'sub' in 'sub/../mean.tif' is not created by the test, yet the
    // output must still arrive as ws/mean.tif.
    w.insert(w.end(), {"--env", workspace});
    auto r = Gpzu(w, elsewhere);
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto g = gpzu::test::ReadGrid(c.output.string());
    // Checked first so that reading cell 5 stays within the vector; it also shows that the output
    // kept the 4 x 4 shape.
    ASSERT_EQ(g.cells.size(), 16u);
    EXPECT_DOUBLE_EQ(g.cells[5], c.cell5);
  }
  // Nothing was written where the run started.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2);
  // A workspace named relatively is the current folder's; the names in it
  // are taken there once.
  fs::create_directories(elsewhere / "rel");
  // If the workspace were applied twice, the run would look for rel/rel/c.tif and fail. Found
  // once, cell 5 is 300 + 5 + 1 = 306.
  WriteRaster(elsewhere / "rel" / "c.tif", 300);
  auto rel = Gpzu({"run", "Plus", "in_raster_or_constant1=c.tif", "in_raster_or_constant2=1", "out_raster=c1.tif",
                   "--env", "workspace=rel"},
                  elsewhere);
  ASSERT_EQ(rel.exit, 0) << rel.err;
  EXPECT_DOUBLE_EQ(gpzu::test::ReadGrid((elsewhere / "rel" / "c1.tif").string()).cells[5], 306);
  // Without the setting a relative name is the current folder's.
  auto r = Gpzu({"run", "Plus", "in_raster_or_constant1=a.tif", "in_raster_or_constant2=1", "out_raster=here.tif"},
                elsewhere);
  ASSERT_EQ(r.exit, 0) << r.err;
  // The value shows that a.tif came from the starting folder, since the one in ws would give 106.
  // This run has to follow the count of two entries above, because it writes here.tif into that
  // folder.
  EXPECT_DOUBLE_EQ(gpzu::test::ReadGrid((elsewhere / "here.tif").string()).cells[5], -1000 + 5 + 1);
}

TEST_F(Parameters, TemporariesGoToTheScratchWorkspace) {
  // Map algebra works in a temporary folder: with no folder for temporaries
  // but the scratch workspace, the run needs the setting, and leaves the
  // folder as it found it.
  const fs::path scratch = dir_ / "scratch";
  fs::create_directories(scratch);
  // Passed as TMPDIR, so the usual place for temporaries cannot be used.
  const std::string noFolder = (dir_ / "no-such-folder").string();
  // The raster's path is put in double quotes inside the expression, and the empty cwd leaves the
  // starting folder unchanged.
  auto run = [&](const std::string& out, std::vector<std::string> more) {
    std::vector<std::string> w{"run", "SingleOutputMapAlgebra", "expression_string=\"" + in_ + "\" + 1",
                               "out_raster=" + out};
    w.insert(w.end(), more.begin(), more.end());
    return Gpzu(w, {}, noFolder);
  };
  const std::string with = (dir_ / "with.tif").string(), without = (dir_ / "without.tif").string();
  auto r = run(with, {"--env", "scratchWorkspace=" + scratch.string()});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_DOUBLE_EQ(gpzu::test::ReadGrid(with).cells[5], 6);
  // Checked after a successful run, so an empty folder means the temporaries were removed again.
  EXPECT_TRUE(fs::is_empty(scratch));
  r = run(without, {});
  // Exit 1 rather than 2: the words themselves are valid, and it is the run that fails.
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("no temporary"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(without));
}

}  // namespace
