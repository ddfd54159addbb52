// The host's rules for every run, through the gpzu program: outputs that may
// not be written, unusable settings, cancelling signals, temporaries left by
// killed runs, two runs racing for one output, replacing tables and feature
// classes, and a registry that cannot be read.
// The host's types first: GDAL defines TRUE and FALSE.
#include "tests/support/write_features.h"

#include <gdal.h>
#include <ogr_api.h>
#include <gtest/gtest.h>

#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gpzu::test::ProgramResult;

const fs::path kGpzu = fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu";

// A one-band Float32 raster of cols x rows cells, cell (c, r) = c + r.
void WriteRaster(const fs::path& path, int cols, int rows) {
  // Row by row from the top, so cell (c, r) is at index r * cols + c. The values run from 0 to
  // cols + rows - 2: 0 to 14 for the 8 x 8 input.
  std::vector<double> cells;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) cells.push_back(c + r);
  // Cells are 1 x 1 with the lower left corner of the raster at 0, 0. The ASSERT needs a function
  // that returns void, and on failure it ends this helper, not the test that called it.
  ASSERT_TRUE(gpzu::test::WriteGrid(path.string(), cols, rows, GDT_Float32, cells,
                                    {{0, 1, 0, static_cast<double>(rows), 0, -1}}));
}

// Gives each test a folder with an 8 x 8 input raster, a registry and a temporary folder of its
// own. Tests run the program through Gpzu or Plus, or start it in the background with Env, then
// judge the exit code, the error text and what is left in the folders.
class RunRules : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    // Apart from dir_, so that a test can tell what a run leaves in its temporary folder from what
    // it leaves beside its output.
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    registry_ = (dir_ / "registry.json").string();
    in_ = (dir_ / "in.tif").string();
    WriteRaster(in_, 8, 8);
  }
  // emplace leaves a key that is already there alone, so a caller's own QUOR_REGISTRY or TMPDIR
  // wins over the defaults.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> more = {}) const {
    more.emplace("QUOR_REGISTRY", registry_);
    more.emplace("TMPDIR", tmp_.string());
    return more;
  }
  ProgramResult Gpzu(const std::vector<std::string>& words, std::map<std::string, std::string> more = {}) {
    return gpzu::test::RunProgram(kGpzu, words, Env(std::move(more)), dir_);
  }
  // The number to add is text and goes to the program as it stands, which lets a test pass
  // something no double can hold, such as 1e400.
  ProgramResult Plus(const std::string& out, std::vector<std::string> extra = {}, const std::string& add = "1") {
    std::vector<std::string> w = {"run", "Plus", "in_raster_or_constant1=" + in_, "in_raster_or_constant2=" + add,
                                  "out_raster=" + out};
    w.insert(w.end(), extra.begin(), extra.end());
    return Gpzu(w);
  }
  // Everything in the test's folders but the registry: names and contents.
  std::map<std::string, std::string> Files() const {
    // Comparing two of these maps with == shows any entry added, removed or changed between them.
    // The registry and the captured streams are left out because a refused run may still write
    // them.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == registry_ || it->path().filename() == "stdout" || it->path().filename() == "stderr")
        continue;
      // The link test comes first because is_regular_file follows links. Only regular files are
      // read: a pipe falls through to "folder", as opening it to read would block the test with no
      // writer at the other end.
      files[fs::relative(it->path(), dir_).string()] =
          it->is_symlink() ? "link" : it->is_regular_file() ? gpzu::test::ReadWholeFile(it->path()) : "folder";
    }
    return files;
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-rules"};
  fs::path dir_, tmp_;
  std::string registry_, in_;
};

// Each refusal must exit with 1, name the output as it was given, say why, and leave every file as
// it was. Most cases pass --overwrite, to show that it does not lift these rules.
TEST_F(RunRules, OutputsThatMayNotBeWrittenAreRefusedBeforeTheRun) {
  const std::string out = (dir_ / "out.tif").string();
  // This output, made by adding 1, is the existing file of the first two cases and the target of
  // the symbolic link.
  ASSERT_EQ(Plus(out).exit, 0);
  const std::string fifo = (dir_ / "pipe.tif").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(out, dir_ / "link.tif");
  fs::create_directory(dir_ / "folder.tif");
  // The same file as the input under a second name, so comparing paths alone would not find it.
  fs::create_hard_link(in_, dir_ / "hardlink.tif");
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> extra;
    const char* says;
  } cases[] = {
      {"existing", out, {}, "already exists"},
      {"existing, overwriting off", out, {"--env", "overwriteOutput=false"}, "already exists"},
      {"the input", in_, {"--overwrite"}, "is also an input"},
      {"the input by another name", (dir_ / "." / "in.tif").string(), {"--overwrite"}, "is also an input"},
      {"a hard link of the input", (dir_ / "hardlink.tif").string(), {"--overwrite"}, "is also an input"},
      {"a pipe", fifo, {"--overwrite"}, "is a pipe"},
      {"a device", "/dev/null", {"--overwrite"}, "is a device"},
      {"a symbolic link", (dir_ / "link.tif").string(), {"--overwrite"}, "is a symbolic link"},
      {"a folder", (dir_ / "folder.tif").string(), {"--overwrite"}, "is a folder"},
      {"in a file", (dir_ / "in.tif" / "x.tif").string(), {}, "is not a folder"},
  };
  // Taken once, after all the pipes, links and folders are made; every refusal below is held
  // against it.
  const auto before = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Adds 5 where the existing output was made with 1, so a run that wrote after all would change
    // the contents.
    auto r = Plus(c.output, c.extra, "5");
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(r.err.find(c.output), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Files(), before);
  }
  // An output named inside a statement never replaces an input either.
  const std::string q = "\"" + in_ + "\"";
  // The first statement assigns to the input itself, the second to its hard link. There is no
  // out_raster here: the output is known only from the text of the statement.
  for (const std::string& statement : {q + " = " + q + " + 1", "\"" + (dir_ / "hardlink.tif").string() + "\" = " + q}) {
    SCOPED_TRACE(statement);
    auto r = Gpzu({"run", "MultiOutputMapAlgebra", "expression_string=" + statement, "--overwrite"});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(r.err.find("is also an input"), std::string::npos) << r.err;
    EXPECT_EQ(Files(), before);
  }
  // Overwriting, asked for either way, replaces the output with the new result.
  for (const std::vector<std::string>& on : {std::vector<std::string>{"--overwrite"},
                                             std::vector<std::string>{"--env", "overwriteOutput=true"}}) {
    // --overwrite is one word and the --env form two, so the size tells them apart. They add 5 and
    // 7, so the second result cannot be mistaken for the first.
    auto r = Plus(out, on, on.size() == 1 ? "5" : "7");
    ASSERT_EQ(r.exit, 0) << r.err;
    // Index 9 in a raster 8 wide is column 1 of row 1, where the input holds 1 + 1 = 2; the
    // results are 7 and 9.
    EXPECT_EQ(gpzu::test::ReadGrid(out).cells[9], 1 + 1 + (on.size() == 1 ? 5 : 7));
  }
}

TEST_F(RunRules, UnusableCellSizesFailTheRun) {
  // Negative, zero, not a number, infinite, finite but far too large, and a raster that is not
  // there. All must be reported as a fault of the setting.
  for (const char* size : {"-30", "0", "nan", "inf", "-inf", "1e308", "missing.tif"}) {
    SCOPED_TRACE(size);
    const std::string out = (dir_ / "out.tif").string();
    auto r = Plus(out, {"--env", std::string("cellSize=") + size});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(r.err.find("cellSize setting"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // A usable one still runs: half the cell size, twice the columns.
  const std::string out = (dir_ / "half.tif").string();
  ASSERT_EQ(Plus(out, {"--env", "cellSize=0.5"}).exit, 0);
  // The input is 8 units wide, and 8 / 0.5 = 16.
  EXPECT_EQ(gpzu::test::ReadGrid(out).cols, 16);
}

// The parameter takes a raster or a number, so text that fails to convert could be taken for a
// dataset's name. These are numbers all the same, and the message must speak of the range.
TEST_F(RunRules, ANumberBeyondTheDoubleRangeIsOutOfRangeNotAMissingDataset) {
  for (const char* huge : {"1e400", "-1e400", "2e308"}) {
    SCOPED_TRACE(huge);
    const std::string out = (dir_ / "huge.tif").string();
    auto r = Plus(out, {}, huge);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(r.err.find("in_raster_or_constant2: The value is outside its valid range"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(RunRules, ARasterGivenAsTheCellSizeOfACreatedRasterIsUsed) {
  const std::string out = (dir_ / "random.tif").string();
  auto r = Gpzu({"run", "CreateRandomRaster", "out_raster=" + out, "cell_size=" + in_, "extent=0 0 4 4"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // The input's cells are 1 unit wide, so an extent 4 units wide has 4 columns.
  EXPECT_EQ(gpzu::test::ReadGrid(out).cols, 4);
  r = Gpzu({"run", "CreateRandomRaster", "out_raster=" + (dir_ / "neg.tif").string(), "cell_size=-5",
            "extent=0 0 4 4"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("The cell size -5 is not a positive number"), std::string::npos) << r.err;
}

// A limit that cannot be used does not fail the run: it exits with 0 and quotes the text it was
// given in a warning.
TEST_F(RunRules, AMemoryLimitThatLowersNothingWarns) {
  for (const char* limit : {"abc", "0", "-5", "1.5"}) {
    SCOPED_TRACE(limit);
    const std::string out = (dir_ / "out.tif").string();
    // The previous round's output has to go, or this run would be refused because it already
    // exists.
    fs::remove(out);
    auto r = gpzu::test::RunProgram(kGpzu, {"run", "Plus", "in_raster_or_constant1=" + in_, "in_raster_or_constant2=1",
                                            "out_raster=" + out},
                                    Env({{"GPZU_MEMORY_LIMIT_MB", limit}}), dir_);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("GPZU_MEMORY_LIMIT_MB='") + limit + "' is no positive whole number"),
              std::string::npos)
        << r.err;
  }
  auto r = gpzu::test::RunProgram(kGpzu, {"run", "Plus", "in_raster_or_constant1=" + in_, "in_raster_or_constant2=1",
                                          "out_raster=" + (dir_ / "fine.tif").string()},
                                  Env({{"GPZU_MEMORY_LIMIT_MB", "64"}}), dir_);
  // A usable limit must not be mentioned at all.
  EXPECT_EQ(r.err.find("GPZU_MEMORY_LIMIT_MB"), std::string::npos) << r.err;
}

// The message must name the registry file, whatever the command. Without that, a tool that cannot
// be looked up would seem to be unknown, which the last check rules out.
TEST_F(RunRules, ACorruptRegistryIsExplainedByEveryCommand) {
  std::ofstream(registry_) << "{ not json";
  const auto list = Gpzu({"list"});
  ASSERT_NE(list.exit, 0);
  ASSERT_NE(list.err.find(registry_), std::string::npos) << list.err;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"describe", "Plus"}, std::vector<std::string>{"run", "Plus", "out_raster=x.tif"}}) {
    SCOPED_TRACE(words[0]);
    auto r = Gpzu(words);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(registry_), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unknown tool"), std::string::npos) << r.err;
  }
}

// A child that has ended: its process id names no process now.
pid_t DeadProcessId() {
  // _exit ends the child at once, without running the exit handlers or flushing the stream buffers
  // it copied from the test process.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The wait above matters: until its parent has collected it, an ended child stays in the process
  // table and its id still counts as in use.
  return pid;
}

TEST_F(RunRules, TemporariesOfKilledRunsAreRemovedAndNothingElse) {
  const std::string dead = std::to_string(DeadProcessId());
  // The test's own process, which is sure to be running for as long as the test is.
  const std::string alive = std::to_string(::getpid());
  const fs::path out = dir_ / "out.tif";
  // Stands for a user's file that links inside the temporaries point to; it must keep its
  // contents.
  const fs::path elsewhere = dir_ / "keep" / "target.tif";
  fs::create_directories(elsewhere.parent_path());
  std::ofstream(elsewhere) << "kept";
  // Each entry is planted before the runs, with whether it should be gone after them. The names
  // differ in one respect at a time: process alive or dead, output written here or not, process id
  // well formed or not.
  struct Entry {
    fs::path path;
    bool removed;
  } entries[] = {
      {dir_ / (".out.tmp-" + dead + "-0badcafe.tif"), true},
      {dir_ / (".out.tmp-" + dead + "-0badcafe.tif.aux.xml"), true},
      {dir_ / (".out.tmp-" + alive + "-0badcafe.tif"), false},  // a run still going
      {dir_ / (".unrelated.tmp-" + dead + "-0badcafe.tif"), false},  // an output no run here writes
      {dir_ / (".other.tmp-" + dead + "-0badcafe.tif"), true},       // the saved map algebra output's
      {dir_ / ".out.tmp-0badcafe.tif", false},                    // no process id: not ours to judge
      {tmp_ / ("mapalgebra_" + dead + "-AbCdEf"), true},
      {tmp_ / ("mapalgebra_" + alive + "-AbCdEf"), false},
      {tmp_ / ("mapalgebra_x" + dead + "-AbCdEf"), false},
  };
  for (const auto& e : entries) {
    // rfind with position 0 tests for a prefix. Map algebra's temporaries are folders with files
    // in them, the others single files.
    if (e.path.filename().string().rfind("mapalgebra_", 0) == 0) {
      fs::create_directories(e.path);
      std::ofstream(e.path / "r_1.tif") << "x";
      // A link inside to a file elsewhere: removing the folder leaves the file.
      fs::create_symlink(elsewhere, e.path / "link.tif");
    } else {
      std::ofstream(e.path) << "x";
    }
  }
  // A link of an orphan's name is no temporary of ours, whatever it names.
  const fs::path link = dir_ / (".out.tmp-" + dead + "-linked00.tif");
  fs::create_symlink(elsewhere, link);

  // The raster engine clears beside its output, map algebra in its temporary
  // folder and beside the output it saves.
  auto r = Plus(out.string());
  ASSERT_EQ(r.exit, 0) << r.err;
  // Writes other.tif, so it is this run that should clear the planted .other.tmp- file and the
  // mapalgebra_ folder of the dead process.
  r = Gpzu({"run", "SingleOutputMapAlgebra", "expression_string=\"" + in_ + "\" + 1",
            "out_raster=" + (dir_ / "other.tif").string()});
  ASSERT_EQ(r.exit, 0) << r.err;
  // symlink_status looks at the entry itself and does not follow a link.
  for (const auto& e : entries) EXPECT_EQ(fs::exists(fs::symlink_status(e.path)), !e.removed) << e.path;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(gpzu::test::ReadWholeFile(elsewhere), "kept");
}

// gpzu started in the background, with both streams in files.
struct Background {
  pid_t pid = -1;
  fs::path err;
};

// The tag keeps the stream files of runs in the same folder apart, which the race needs as its two
// runs overlap. The caller must collect the process with Wait or waitpid.
Background Start(const std::vector<std::string>& words, const std::map<std::string, std::string>& env,
                 const fs::path& folder, const std::string& tag) {
  Background b;
  b.err = folder / ("stderr-" + tag);
  b.pid = gpzu::test::StartProgram(kGpzu, words, env, folder / ("stdout-" + tag), b.err);
  EXPECT_GT(b.pid, 0);
  return b;
}

int Wait(pid_t pid) { return gpzu::test::WaitProgram(pid); }

TEST_F(RunRules, SignalsCancelRasterEngineToolsAndLeaveNoTemporaries) {
  // Large enough that the run is still at its first blocks when the signal comes.
  const std::string big = (dir_ / "big.tif").string();
  // 16 million cells of 4 bytes, about 64 MB.
  WriteRaster(big, 4000, 4000);
  const std::string q = "\"" + big + "\"";
  struct Tool {
    const char* name;
    std::vector<std::string> args;  // {OUT} is the output
  } tools[] = {
      {"Plus", {"in_raster_or_constant1=" + big, "in_raster_or_constant2=1", "out_raster={OUT}"}},
      {"CellStatistics", {"in_rasters_or_constants=" + big + ";" + big + ";" + big, "out_raster={OUT}"}},
      {"SingleOutputMapAlgebra", {"expression_string=" + q + " * " + q + " + " + q, "out_raster={OUT}"}},
      {"MultiOutputMapAlgebra", {"expression_string=\"{OUT}\" = " + q + " * " + q + " + " + q}},
      {"RasterCalculator", {"expression=" + q + " * " + q + " + " + q, "output_raster={OUT}"}},
  };
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const auto& t : tools) {
      SCOPED_TRACE(std::string(t.name) + " / " + strsignal(signal));
      // The output has a folder to itself, so any entry in it comes from the run.
      const fs::path out = dir_ / "out" / "cancelled.tif";
      fs::create_directories(out.parent_path());
      std::vector<std::string> words = {"run", t.name};
      for (std::string a : t.args) {
        // The mark is 5 characters long. It may stand inside a longer word, as in the quoted
        // target of the MultiOutputMapAlgebra statement.
        if (size_t p = a.find("{OUT}"); p != std::string::npos) a.replace(p, 5, out.string());
        words.push_back(a);
      }
      // GDAL reads a small number here as megabytes: the block cache holds 8 MB, far less than the
      // big raster.
      Background run = Start(words, Env({{"GDAL_CACHEMAX", "8"}}), dir_, t.name);
      // The signal comes once the run has made its first temporary.
      bool started = false;
      // Polls up to 20000 times with sleeps of half a millisecond, so it gives up after some ten
      // seconds at the least. Either folder counts, as tools differ in where their first temporary
      // goes.
      for (int i = 0; i < 20000 && !started; ++i) {
        started = !fs::is_empty(out.parent_path()) || !fs::is_empty(tmp_);
        if (!started) std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      // EXPECT, not ASSERT: even when nothing was seen, the process must still be signalled and
      // waited for.
      EXPECT_TRUE(started);
      ::kill(run.pid, signal);
      // The folders are judged only once the process has ended, since it removes its temporaries
      // after the signal.
      const int exit = Wait(run.pid);
      const std::string err = gpzu::test::ReadWholeFile(run.err);
      // An ordinary exit with 1 and a message: the program handles the signal itself and is not
      // simply ended by it.
      EXPECT_EQ(exit, 1) << err;
      EXPECT_NE(err.find("cancel"), std::string::npos) << err;
      EXPECT_TRUE(fs::is_empty(out.parent_path())) << "left in the output's folder";
      EXPECT_TRUE(fs::is_empty(tmp_)) << "left in the temporary folder";
      fs::remove_all(out.parent_path());
    }
  }
}

// A viewshed run killed while it writes leaves its temporary beside the
// output; the next run to that name clears it, as it clears one named for
// any process that is gone.
TEST_F(RunRules, AViewshedRerunClearsWhatAKilledRunLeft) {
  // 640 x 480 cells of 30 m reach from 500000 to 519200 east and from 4000000 down to 3985600
  // north, so all three observers below stand on the raster.
  const gpzu::test::GridPlace place({500000, 30, 0, 4000000, 0, -30}, std::nullopt, "EPSG:32616");
  std::vector<double> cells;
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 640; ++c) cells.push_back(150 + 40 * std::sin(c / 25.0) * std::cos(r / 31.0));
  const std::string dem = (dir_ / "dem.tif").string(), sites = (dir_ / "sites.shp").string();
  ASSERT_TRUE(gpzu::test::WriteGrid(dem, 640, 480, GDT_Float32, cells, place));
  gpzu::test::WriteFeatures(sites, wkbPoint, 32616,
                            {"POINT (503000 3997000)", "POINT (510000 3992000)", "POINT (515000 3990000)"});
  const fs::path out = dir_ / "seen" / "seen.tif";
  fs::create_directories(out.parent_path());
  const std::vector<std::string> words = {"run", "Viewshed2", "in_raster=" + dem, "in_observer_features=" + sites,
                                          "out_raster=" + out.string(), "analysis_type=OBSERVERS",
                                          "outer_radius=600 Meters"};
  Background run = Start(words, Env(), dir_, "killed");
  // Killed once it has begun to write (or has ended: then nothing is left).
  int status = 0;
  // waitpid with WNOHANG gives 0 while the child runs, so the loop ends at the first entry in the
  // folder or when the child has ended. It yields and does not sleep, to catch the write early.
  while (fs::is_empty(out.parent_path()) && ::waitpid(run.pid, &status, WNOHANG) == 0)
    std::this_thread::yield();
  ::kill(run.pid, SIGKILL);
  ::waitpid(run.pid, &status, 0);
  // What the kill leaves depends on its timing, so one orphan is planted by hand; the rerun then
  // has something to clear every time.
  const fs::path orphan = out.parent_path() / (".seen.tmp-" + std::to_string(DeadProcessId()) + "-0badcafe.tif");
  std::ofstream(orphan) << "x";
  auto again = words;
  // The killed run may have got as far as finishing its output, and the rerun must not be refused
  // for that.
  again.push_back("--overwrite");
  auto r = Gpzu(again);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_FALSE(fs::exists(orphan));
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  EXPECT_TRUE(fs::exists(out));
}

// Neither run asks to overwrite, so exactly one may succeed, and the other must fail without
// touching the winner's raster or leaving a temporary.
TEST_F(RunRules, TwoRunsRacingForOneOutputLeaveOneRunsResult) {
  const std::string big = (dir_ / "mid.tif").string();
  WriteRaster(big, 600, 600);
  // Which run wins is a matter of timing, so the race is held six times, each for a new name.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const fs::path out = dir_ / ("race" + std::to_string(round) + ".tif");
    // Run 0 adds 100 and run 1 adds 200, so each cell tells which run wrote it.
    std::array<Background, 2> runs;
    for (int k = 0; k < 2; ++k)
      runs[static_cast<size_t>(k)] =
          Start({"run", "Plus", "in_raster_or_constant1=" + big, "in_raster_or_constant2=" + std::to_string(100 * (k + 1)),
                 "out_raster=" + out.string()},
                Env(), dir_, std::to_string(k));
    // Both runs are collected before anything is checked.
    std::array<int, 2> exits{Wait(runs[0].pid), Wait(runs[1].pid)};
    ASSERT_EQ((exits[0] == 0) + (exits[1] == 0), 1) << exits[0] << " " << exits[1];
    const int winner = exits[0] == 0 ? 0 : 1;
    EXPECT_EQ(exits[1 - winner], 1);
    // The raster is the winner's, cell by cell, and so are its statistics.
    auto g = gpzu::test::ReadGrid(out.string());
    const double add = 100.0 * (winner + 1);
    // The first cell, one of the second row and the last: index 601 is column 1 of row 1, so 2 +
    // add, and 359999 is column 599 of row 599, so 1198 + add.
    for (int i : {0, 601, 359999}) EXPECT_EQ(g.cells[static_cast<size_t>(i)], (i % 600) + (i / 600) + add);
    const fs::path aux = out.string() + ".aux.xml";
    if (fs::exists(aux)) {
      const std::string stats = gpzu::test::ReadWholeFile(aux);
      // The highest value is 1298 if run 0 won and 1398 if run 1 did; the other number would mean
      // statistics from the loser beside the winner's raster.
      EXPECT_NE(stats.find("STATISTICS_MAXIMUM\">" + std::to_string(static_cast<int>(1198 + add))), std::string::npos)
          << stats;
    }
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// Tables and feature classes follow the overwriteOutput rule as rasters do:
// refused when it is off (the old output untouched), replaced when it is on.
TEST_F(RunRules, OverwritingReplacesTablesAndFeatureClassesOnlyWhenAsked) {
  // Zones of two and of four columns: 4 and 2 zones.
  for (int width : {2, 4}) {
    // Integer division numbers the zones: columns 0 to 7 give 0 to 3 at width 2, and 0 and 1 at
    // width 4.
    std::vector<double> zones;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) zones.push_back(c / width);
    ASSERT_TRUE(gpzu::test::WriteGrid((dir_ / ("zones" + std::to_string(width) + ".tif")).string(), 8, 8, GDT_Int32,
                                      zones, {{0, 1, 0, 8, 0, -1}}));
  }
  // Opens the file anew at each call, so it sees what is on disk now. A file that cannot be opened
  // gives -1, which no expected count equals.
  const auto features = [](const fs::path& file) -> long long {
    GDALDatasetH ds = GDALOpenEx(file.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    if (!ds) return -1;
    const long long n = OGR_L_GetFeatureCount(GDALDatasetGetLayer(ds, 0), 1);
    GDALClose(ds);
    return n;
  };
  // Statistics of zones two (run 0) or four (run 1) columns wide.
  const auto zonal = [&](const fs::path& table) {
    // The inner lambda outlives this call, so it takes its own copy of the table's path; a
    // reference to the parameter would dangle.
    return [this, table](int k) {
      return std::vector<std::string>{"run", "ZonalStatisticsAsTable",
                                      "in_zone_data=" + (dir_ / (k ? "zones4.tif" : "zones2.tif")).string(),
                                      "zone_field=Value", "in_value_raster=" + in_, "out_table=" + table.string()};
    };
  };
  struct Case {
    const char* what;
    fs::path file;  // what is written
    std::function<std::vector<std::string>(int)> run;  // the run of variant 0 or 1
    long long counts[2];
  } cases[] = {
      {"contours", dir_ / "lines.shp",
       [&](int k) {
         return std::vector<std::string>{"run", "Contour", "in_raster=" + in_, "out_polyline_features=" +
                                         (dir_ / "lines.shp").string(), k ? "contour_interval=2" : "contour_interval=4"};
       },
       {3, 7}},
      {"a table named with its extension", dir_ / "zt.dbf", zonal(dir_ / "zt.dbf"), {4, 2}},
      {"a table named without one", dir_ / "bare.dbf", zonal(dir_ / "bare"), {4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = Gpzu(c.run(0));
    ASSERT_EQ(first.exit, 0) << first.err;
    ASSERT_EQ(features(c.file), c.counts[0]);
    // Variant 1 without --overwrite: the count must stay that of variant 0.
    auto refused = Gpzu(c.run(1));
    EXPECT_EQ(refused.exit, 1) << refused.err;
    EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
    EXPECT_EQ(features(c.file), c.counts[0]);
    std::vector<std::string> again = c.run(1);
    again.push_back("--overwrite");
    auto replaced = Gpzu(again);
    ASSERT_EQ(replaced.exit, 0) << replaced.err;
    EXPECT_EQ(features(c.file), c.counts[1]);
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// The weighted tools create their output through the data model; with
// overwriteOutput the new raster replaces the old one once the run is done.
TEST_F(RunRules, WeightedToolsReplaceTheirOutputWhenOverwriting) {
  // Both tools write to this one name in turn.
  const std::string out = (dir_ / "weighted.tif").string();
  struct Case {
    const char* tool;
    std::string parameter;                   // the weighted inputs
    std::function<std::string(int)> inputs;  // run 0 or 1
    double maxima[2];
  } cases[] = {
      {"WeightedSum", "in_rasters", [&](int k) { return "\"" + in_ + "\" VALUE " + (k ? "2" : "1"); }, {14, 28}},
      {"WeightedOverlay", "in_weighted_overlay_table",
       [&](int k) {
         // Every cell value 0..14 on the scale: up to 9, or (run 1) up to 5.
         std::string remap;
         // Run 0 maps v to v % 9 + 1, which peaks at 9 for v = 8; run 1 maps it to v % 5 + 1,
         // which peaks at 5 for v = 4, 9 and 14.
         for (int v = 0; v <= 14; ++v)
           remap += (v ? ", " : "") + std::to_string(v) + "=" + std::to_string(k ? v % 5 + 1 : v % 9 + 1);
         return "\"" + in_ + "\" 1 VALUE (" + remap + "); SCALE 1 9 1";
       },
       {9, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // Clears the previous tool's raster, as run 0 goes without --overwrite and would be refused.
    fs::remove(out);
    for (int k : {0, 1}) {
      std::vector<std::string> w = {"run", c.tool, c.parameter + "=" + c.inputs(k), "out_raster=" + out};
      if (k) w.push_back("--overwrite");
      auto r = Gpzu(w);
      ASSERT_EQ(r.exit, 0) << r.err;
      const auto grid = gpzu::test::ReadGrid(out);
      // Without cells the search below would end at its starting value and say nothing about the
      // raster.
      ASSERT_FALSE(grid.cells.empty());
      double top = -1e300;
      for (double v : grid.cells) top = std::max(top, v);
      // In the overlay the second maximum is lower than the first, so cells left over from the old
      // raster would show.
      EXPECT_EQ(top, c.maxima[k]) << "run " << k;
    }
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

}  // namespace
