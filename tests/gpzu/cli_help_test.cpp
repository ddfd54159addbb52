// What gpzu tells a new user, run as a user runs it: its version, a
// tool's help, the list of tools apart from the internal classes, the
// nearest names of a mistyped one, the form a value takes, the settings
// commands, and the viewshed's height warning and road line on standard
// error while standard output stays for scripts.
#include <gtest/gtest.h>

#include "apps/gpzu/internal_classes.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_features.h"
#include "tests/support/write_grid.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Result = gpzu::test::ProgramResult;

// The path comes from a build macro, so the tests start the gpzu executable in the build tree's
// bin folder, which must be built before they run.
const fs::path kGpzu = fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu";

// googletest builds a new fixture for each TEST_F, so the DEM is written again for each test.
// Within one test the Gpzu calls share the folder and its registry.json, so a setting made by one
// call reaches the next.
class GpzuHelp : public testing::Test {
 protected:
  GpzuHelp() : dir_(scratch_.path()) {
    // ASSERT_* returns from the enclosing function and so cannot stand in a constructor; a failure
    // here is recorded and the test body still runs.
    EXPECT_FALSE(dir_.empty());
    // A DEM of 40 x 40 cells of 10 m on UTM zone 33N, a gentle slope.
    std::vector<double> cells;
    // Rows form the outer loop, so the cells lie row by row: the first is 100, the last, at r = 39
    // and c = 39, is 100 + 39 + 19.5 = 158.5.
    for (int r = 0; r < 40; ++r)
      for (int c = 0; c < 40; ++c) cells.push_back(100.0 + c + 0.5 * r);
    // The grid spans 400 m each way, x 500000 to 500400 and y 4000000 to 4000400; points that
    // later tests write must fall inside this square.
    EXPECT_TRUE(gpzu::test::WriteGrid(Path("dem.tif"), 40, 40, GDT_Float32, cells,
                                      gpzu::test::GridPlace({500000, 10, 0, 4000400, 0, -10}, -9999, "EPSG:32633")));
  }
  // Each call is a process of its own, so nothing passes from one to the next except through files
  // in dir_, the registry among them.
  Result Gpzu(const std::vector<std::string>& words) {
    return gpzu::test::RunProgram(kGpzu, words, {{"QUOR_REGISTRY", (dir_ / "registry.json").string()}}, dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Reads the file afresh on each call. parse throws on a missing or empty file, so call this only
  // after a gpzu run has written a setting.
  nlohmann::json Registry() {
    std::ifstream in(dir_ / "registry.json");
    return nlohmann::json::parse(in);
  }

  // Must stay declared before dir_: members are initialised in order of declaration, and dir_
  // takes its value from this one.
  gpzu::test::ScratchFolder scratch_{"gpzu-help"};
  fs::path dir_;
};

// A newline at the end adds no further element ("a\nb\n" gives two), while a blank line in the
// middle is kept as an empty string; the index arithmetic of the list test relies on both.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(GpzuHelp, VersionIsTheProjectsVersion) {
  // The reference: the project's own declaration, read from its CMakeLists.
  std::ifstream cmake(fs::path(GPZU_SOURCE_DIR) / "CMakeLists.txt");
  std::stringstream text;
  text << cmake.rdbuf();
  std::smatch m;
  // The match results hold iterators into this string, so it needs a name and must outlive m; a
  // temporary from text.str() would not do.
  const std::string s = text.str();
  // Group 1 takes the digits and dots after VERSION, so "VERSION 1.2.3" would yield "1.2.3". The
  // pattern wants single spaces, so reformatting the project line in CMakeLists.txt can fail this
  // assertion.
  ASSERT_TRUE(std::regex_search(s, m, std::regex(R"(project\(GPZUFunctions VERSION ([0-9.]+))")));
  for (const char* flag : {"--version", "-V", "version"}) {
    SCOPED_TRACE(flag);
    const Result r = Gpzu({flag});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "gpzu " + m[1].str() + "\n");
  }
}

TEST_F(GpzuHelp, RunWithHelpDescribesTheTool) {
  const Result described = Gpzu({"describe", "HillShade"});
  // Fatal, because described.out is the reference that the help outputs below are compared with,
  // byte for byte.
  ASSERT_EQ(described.exit, 0) << described.err;
  // A Boolean's keywords say which state each is, its default is the keyword,
  // and the last line shows the shape of a run.
  EXPECT_NE(described.out.find("model_shadows  \"Model shadows\"  input  Boolean  optional  default: NO_SHADOWS  "
                               "keywords: NO_SHADOWS (false), SHADOWS (true)"),
            std::string::npos)
      << described.out;
  EXPECT_NE(described.out.find("usage: gpzu run HillShade in_raster=... out_raster=... [azimuth=...]"),
            std::string::npos)
      << described.out;
  // The flag is tried in its long and short forms, after a -q that precedes the tool, and after a
  // complete set of parameters, where only the flag keeps the tool from running.
  const std::vector<std::vector<std::string>> asked = {
      {"run", "HillShade", "--help"}, {"run", "HillShade", "-h"}, {"run", "-q", "HillShade", "--help"},
      {"run", "HillShade", "in_raster=" + Path("dem.tif"), "out_raster=" + Path("made.tif"), "-h"}};
  for (const auto& words : asked) {
    SCOPED_TRACE(words.back());
    const Result r = Gpzu(words);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, described.out);
  }
  EXPECT_FALSE(fs::exists(dir_ / "made.tif"));  // described, not run
  for (const auto& words : {std::vector<std::string>{"run", "--help"}, std::vector<std::string>{"describe", "-h"},
                            std::vector<std::string>{"--help"}}) {
    const Result r = Gpzu(words);
    EXPECT_EQ(r.exit, 0) << r.err;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.out.rfind("usage: gpzu ", 0), 0u) << r.out;
  }
}

TEST_F(GpzuHelp, ListShowsTheToolsApartFromTheInternalClasses) {
  const Result r = Gpzu({"list"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto lines = Lines(r.out);
  // Zero doubles as "not found": the heading can't validly be the first line, since the tools come
  // before it.
  size_t internalAt = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("Internal classes", 0) == 0) internalAt = i;
  ASSERT_GT(internalAt, 0u) << r.out;
  // Without a space, find gives npos and substr returns the whole line.
  auto firstWord = [](const std::string& l) { return l.substr(0, l.find(' ')); };
  std::vector<std::string> tools, internal;
  for (size_t i = 1; i + 1 < internalAt; ++i) tools.push_back(firstWord(lines[i]));
  // Starts two past the heading, leaving out the line below it, and stops before the last line of
  // the output.
  for (size_t i = internalAt + 2; i + 1 < lines.size(); ++i) internal.push_back(firstWord(lines[i]));
  // An exact count, to be changed whenever a tool is added or removed.
  EXPECT_EQ(tools.size(), 186u);
  std::vector<std::string> expected;
  for (const auto& c : gpzu::kInternalClasses) expected.push_back(c.name);
  // Vector equality compares order too, so the list must print the classes in the order of
  // kInternalClasses.
  EXPECT_EQ(internal, expected);
  for (const auto& t : tools) EXPECT_EQ(gpzu::FindInternalClass(t), nullptr) << t;

  // An internal class is no tool to run or describe; the tools' names are
  // what a typo is matched against.
  struct Case {
    std::vector<std::string> words;
    // Matched as a substring. Where a row leaves off the closing bracket, as after "Slope",
    // further suggestions may follow; where it is there, the list must end at that name.
    const char* says;
  } cases[] = {
      {{"run", "WeightedSumFunction"}, "'WeightedSumFunction' is no tool but an internal class of the module"},
      {{"describe", "zsworker1"}, "is no tool but an internal class of the module: the worker of one job"},
      {{"run", "WeightedSumFunctio"}, "unknown tool 'WeightedSumFunctio' (did you mean: WeightedSum)"},
      {{"describe", "Slpoe"}, "unknown tool 'Slpoe' (did you mean: Slope"},
      {{"lst"}, "unknown command 'lst' (did you mean: list)"},
      {{"setings"}, "unknown command 'setings' (did you mean: settings"},
      {{"run", "Slope", "in_rastr=" + Path("dem.tif")}, "unknown parameter 'in_rastr' (did you mean: in_raster)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    const Result bad = Gpzu(c.words);
    // Words that gpzu can't resolve exit with 2, whereas a known parameter with an unreadable
    // value exits with 1, as the next test checks.
    EXPECT_EQ(bad.exit, 2);
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
  }
}

// A text no value of the parameter's type reads fails validation, and the
// user is told the form the type takes, with an example.
TEST_F(GpzuHelp, AValueThatCannotBeReadShowsItsForm) {
  gpzu::test::WriteFeatures(Path("wells.shp"), wkbPoint, 32633, {"POINT (500100 4000300)", "POINT (500300 4000100)"});
  struct Case {
    // Begins with the tool; the loop puts "run" in front.
    std::vector<std::string> words;
    const char* parameter;
    const char* form;
  } cases[] = {
      {{"Reclassify", "in_raster=" + Path("dem.tif"), "reclass_field=Value", "remap=low high", "out_raster=" + Path("r.tif")}, "remap",
       "give rows 'from to new' (or 'value new') separated by ';'"},
      {{"FocalStatistics", "in_raster=" + Path("dem.tif"), "out_raster=" + Path("f.tif"), "neighborhood=Circl 3"}, "neighborhood",
       "such as \"Rectangle 3 3 CELL\""},
      {{"ExtractByRectangle", "in_raster=" + Path("dem.tif"), "rectangle=1 2 3", "out_raster=" + Path("x.tif")}, "rectangle",
       "give four numbers, x-min y-min x-max y-max"},
      {{"Idw", "in_point_features=" + Path("wells.shp"), "z_field=POP", "out_raster=" + Path("i.tif"), "search_radius=FIX 3"},
       "search_radius", "such as \"VARIABLE 12\" or \"FIXED 500 3\""},
      {{"WeightedSum", "in_rasters=" + Path("dem.tif") + " VALUE heavy", "out_raster=" + Path("w.tif")}, "in_rasters",
       "such as \"a.tif VALUE 0.6; b.tif VALUE 0.4\""},
      {{"Viewshed2", "in_raster=" + Path("dem.tif"), "in_observer_features=" + Path("wells.shp"), "out_raster=" + Path("v.tif"),
        "vertical_error=much Meters"},
       "vertical_error", "such as \"500\", \"500 Meters\", \"2.5 km\" or \"300 ft\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter);
    std::vector<std::string> words = {"run"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Result r = Gpzu(words);
    EXPECT_EQ(r.exit, 1);
    // The open quote at the end requires the message to go on by quoting something right after the
    // parameter's name.
    EXPECT_NE(r.err.find(std::string("parameter ") + c.parameter + ": '"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.form), std::string::npos) << r.err;
  }
  // The neighbourhood says what was wrong with the text as well.
  const Result n = Gpzu({"run", "FocalStatistics", "in_raster=" + Path("dem.tif"), "out_raster=" + Path("f.tif"), "neighborhood=Circl 3"});
  // The closing quote matters: a message quoting only the full value, 'Circl 3', would not match,
  // so the faulty word must be named alone.
  EXPECT_NE(n.err.find("'Circl'"), std::string::npos) << n.err;
}

// The rows run in order against one registry, so their order is part of the test: the lower-case
// read expects the 1 written just before it, and the checks after the loop need CPUCores,
// DistributedJobs and the password left set and UseGPUEmulator unset.
TEST_F(GpzuHelp, SettingsAreShownSetAndClearedThroughTheRegistry) {
  struct Case {
    std::vector<std::string> words;
    int exit;
    const char* out;  // exactly, on standard output
    // An empty string is found in any text, so a row with "" here checks nothing about standard
    // error.
    const char* err;  // within standard error
  } cases[] = {
      {{"setting", "UseGPUEmulator"}, 0, "", "UseGPUEmulator is not set (default: 0)"},
      {{"setting", "UseGPUEmulator", "1"}, 0, "", ""},
      {{"setting", "usegpuemulator"}, 0, "1\n", ""},
      {{"setting", "UseGPUEmulator", "2"}, 2, "", "takes a whole number from 0 to 1"},
      {{"setting", "CPUCores", "four"}, 2, "", "CPUCores takes a whole number"},
      {{"setting", "CPUCores", "6"}, 0, "", ""},
      {{"setting", "DistributedJobs", "local"}, 0, "", ""},
      {{"setting", "DistributedJobs"}, 0, "local\n", ""},
      {{"setting", "CouchDB\\Password", "hunter2"}, 0, "", ""},
      {{"setting", "CouchDB/Password"}, 0, "", "CouchDB/Password is set (its value is never shown)"},
      {{"setting", "UseGPUEmulatr", "1"}, 2, "", "unknown setting 'UseGPUEmulatr' (did you mean: UseGPUEmulator)"},
      {{"setting"}, 2, "", "usage: gpzu setting NAME"},
      {{"setting", "UseGPUEmulator", "--unset"}, 0, "", ""},
      {{"setting", "UseGPUEmulator"}, 0, "", "is not set"},
  };
  for (const auto& c : cases) {
    // Rows often share their last word, so the trace joins all the words to tell them apart.
    std::string trace;
    for (const auto& w : c.words) trace += w + " ";
    SCOPED_TRACE(trace);
    const Result r = Gpzu(c.words);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // The module reads numbers as DWORDs and texts as strings, where it looks.
  const auto quor = Registry()["HKEY_CURRENT_USER"]["keys"]["Software"]["keys"]["QUOR"];
  EXPECT_EQ(quor["values"]["CPUCores"]["type"], "REG_DWORD") << quor.dump();
  EXPECT_EQ(quor["values"]["DistributedJobs"]["type"], "REG_SZ") << quor.dump();
  // Written as CouchDB\Password, the value lands in a subkey CouchDB, and the row that asks for
  // CouchDB/Password reaches the same value. The file holds the text itself; only the program's
  // output hides it.
  EXPECT_EQ(quor["keys"]["CouchDB"]["values"]["Password"]["data"], "hunter2") << quor.dump();
  // --unset removes the entry instead of writing the default 0 into it.
  EXPECT_FALSE(quor["values"].contains("UseGPUEmulator")) << quor.dump();

  const Result all = Gpzu({"settings"});
  ASSERT_EQ(all.exit, 0) << all.err;
  EXPECT_NE(all.out.find((dir_ / "registry.json").string()), std::string::npos) << all.out;
  // The padding is part of the expected text here and in the two checks below, so a change of the
  // column width fails them.
  EXPECT_NE(all.out.find("CPUCores               = 6"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("UseCPUForZU            not set (default: 0)"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("CouchDB/Password       = (set)"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("hunter2"), std::string::npos) << all.out;
}

// The viewshed says on standard error which road it took, and which cause
// of unreliable heights applies with what mends it; -q leaves both out,
// and standard output stays empty for scripts.
TEST_F(GpzuHelp, ViewshedSaysItsRoadAndWhyHeightsMayBeUnreliable) {
  // The tower stands at the centre of the DEM, 200 m from each edge, so the 150 m radius used
  // below stays inside the grid.
  gpzu::test::WriteFeatures(Path("tower.shp"), wkbPoint, 32633, {"POINT (500200 4000200)"});
  // Flat ground at 120; what matters to the cases is the reference system, which adds a vertical
  // part, +5773, to the horizontal code that dem.tif has alone.
  std::vector<double> cells(40 * 40, 120.0);
  ASSERT_TRUE(gpzu::test::WriteGrid(Path("dem_heights.tif"), 40, 40, GDT_Float32, cells,
                                    gpzu::test::GridPlace({500000, 10, 0, 4000400, 0, -10}, -9999,
                                                          "EPSG:32633+5773")));
  // Every case writes the same seen.tif, hence --overwrite. The extra words go last, so -q is also
  // accepted after the parameters.
  auto viewshed = [&](const std::string& dem, std::vector<std::string> more) {
    std::vector<std::string> words = {"run", "Viewshed2", "in_raster=" + Path(dem), "in_observer_features=" + Path("tower.shp"),
                                      "out_raster=" + Path("seen.tif"), "outer_radius=150 m", "--overwrite"};
    words.insert(words.end(), more.begin(), more.end());
    return Gpzu(words);
  };
  const std::string noVertical = "Heights may be unreliable: the input raster has no vertical coordinate system";
  // The advice must carry the DEM's own horizontal code, 32633, and the file's name without its
  // folder.
  const std::string mend = "gdal_edit.py -a_srs EPSG:32633+5773 dem.tif";
  const std::string refraction = "Heights may be unreliable: the refractivity coefficient lies outside -1 to 1";
  struct Case {
    const char* name;
    std::string dem;
    std::vector<std::string> more;
    // Either empty or exactly a name and a value, read by index in the loop.
    std::vector<std::string> setting;  // a gpzu setting before the run
    std::vector<std::string> says, saysNot;
  } cases[] = {
      {"no vertical system, no device", "dem.tif", {}, {}, {noVertical, mend, "Running on the CPU. No CUDA device"},
       {refraction}},
      {"refraction out of range", "dem_heights.tif", {"refractivity_coefficient=1.5"}, {}, {refraction},
       {noVertical}},
      {"the CPU by the setting", "dem_heights.tif", {}, {"UseCPUForZU", "1"},
       {"Running on the CPU. The setting UseCPUForZU is 1."}, {"Heights may be unreliable"}},
      {"the emulator", "dem_heights.tif", {}, {"UseGPUEmulator", "1"}, {"Running on the GPU: GPU emulator."},
       {"Running on the CPU"}},
      {"quiet", "dem.tif", {"-q"}, {}, {noVertical}, {"Running on", "symbology of"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings outlive a run, so both are cleared before each case; otherwise UseCPUForZU = 1 from
    // the third row would still be set when the emulator row runs.
    Gpzu({"setting", "UseCPUForZU", "--unset"});
    Gpzu({"setting", "UseGPUEmulator", "--unset"});
    if (!c.setting.empty()) ASSERT_EQ(Gpzu({"setting", c.setting[0], c.setting[1]}).exit, 0);
    const Result r = viewshed(c.dem, c.more);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // In the quiet row this requires the height warning to appear even with -q; the check below
    // then forbids the road line.
    for (const auto& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    for (const auto& s : c.saysNot) EXPECT_EQ(r.err.find(s), std::string::npos) << s << "\n" << r.err;
  }
}

}  // namespace
