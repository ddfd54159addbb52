// The counting statistics (MEDIAN, MAJORITY, MINORITY, VARIETY) of focal,
// block and zonal statistics over a Float32 raster, through the gpzu program: each cell
// against the list statistic of its window computed here, two cells counting
// as one value when their floats are equal; and over floats that hold
// integers, the same cells as the Int32 raster of those integers gives.
#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/list_statistic.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";
constexpr double kNoData = -9999;
constexpr int kCols = 6, kRows = 5;

// Repeated fractional values, so that majorities and minorities are not
// all ties; NoData at (3, 1).
const std::vector<double> kFloats = {1.5,  2.25, 1.5, 0.75, 2.25, 1.5,   //
                                     2.25, 2.25, 0.5, kNoData, 1.5, 3.0,  //
                                     0.75, 1.5,  3.0, 3.0,  0.75, 1.5,   //
                                     1.5,  0.5,  0.5, 2.25, 3.0,  0.75,  //
                                     3.0,  1.5,  2.25, 0.5, 0.5,  2.25};

class GpzuFloatStatistics : public testing::Test {
 protected:
  GpzuFloatStatistics() : dir_(scratch_.path()) {}
  gpzu::test::ProgramResult Gpzu(const std::vector<std::string>& words) {
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", (dir_ / "registry.json").string()},
                                              {"TMPDIR", dir_.string()}};
    return gpzu::test::RunProgram(kBin / "gpzu", words, env, dir_);
  }
  std::string Write(const std::string& name, GDALDataType type, const std::vector<double>& cells) {
    const std::string path = (dir_ / name).string();
    gpzu::test::GridPlace place;
    place.noData = kNoData;
    EXPECT_TRUE(gpzu::test::WriteGrid(path, kCols, kRows, type, cells, place));
    return path;
  }
  gpzu::test::Grid Run(const std::string& tool, const std::string& in, const std::string& statistic,
                       const std::string& tag) {
    const std::string out = (dir_ / (tool + statistic + tag + ".tif")).string();
    const auto r = Gpzu({"run", tool, "in_raster=" + in, "out_raster=" + out, "neighborhood=Rectangle 3 3 CELL",
                         "statistics_type=" + statistic, "-q"});
    EXPECT_EQ(r.exit, 0) << tool << " " << statistic << ": " << r.out << r.err;
    return gpzu::test::ReadGrid(out);
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-floatstats"};
  fs::path dir_;
};

// The valid values of the cells of [c0, c1) x [r0, r1) inside the raster.
std::vector<double> Window(const std::vector<double>& cells, int c0, int c1, int r0, int r1) {
  std::vector<double> v;
  for (int r = std::max(0, r0); r < std::min(kRows, r1); ++r)
    for (int c = std::max(0, c0); c < std::min(kCols, c1); ++c)
      if (const double x = cells[static_cast<size_t>(r) * kCols + c]; x != kNoData) v.push_back(x);
  return v;
}

const char* const kCounting[] = {"MEDIAN", "MAJORITY", "MINORITY", "VARIETY"};

TEST_F(GpzuFloatStatistics, FocalAndBlockCountExactFloatValues) {
  const std::string in = Write("floats.tif", GDT_Float32, kFloats);
  for (const std::string tool : {"FocalStatistics", "BlockStatistics"})
    for (const std::string s : kCounting) {
      SCOPED_TRACE(tool + " " + s);
      const auto got = Run(tool, in, s, "f");
      ASSERT_EQ(got.cells.size(), kFloats.size());
      for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
          // Focal: the window centred on the cell; block: the 3 x 3 block holding it.
          const int c0 = tool == "FocalStatistics" ? c - 1 : c / 3 * 3;
          const int r0 = tool == "FocalStatistics" ? r - 1 : r / 3 * 3;
          const double want = gpzu::test::ListStatistic(s, Window(kFloats, c0, c0 + 3, r0, r0 + 3));
          const size_t i = static_cast<size_t>(r) * kCols + c;
          ASSERT_TRUE(got.valid[i]) << "cell " << c << "," << r;
          EXPECT_DOUBLE_EQ(got.cells[i], want) << "cell " << c << "," << r;
        }
    }
}

TEST_F(GpzuFloatStatistics, FloatsHoldingIntegersGiveTheIntegerAnswer) {
  std::vector<double> whole(kFloats);
  for (double& x : whole)
    if (x != kNoData) x = std::floor(x * 4);  // 2, 3, 6, 9, 12: still repeated
  const std::string asFloat = Write("whole_f.tif", GDT_Float32, whole);
  const std::string asInt = Write("whole_i.tif", GDT_Int32, whole);
  for (const std::string tool : {"FocalStatistics", "BlockStatistics"})
    for (const std::string s : kCounting) {
      SCOPED_TRACE(tool + " " + s);
      const auto f = Run(tool, asFloat, s, "wf");
      const auto i = Run(tool, asInt, s, "wi");
      ASSERT_EQ(f.cells.size(), whole.size());
      EXPECT_EQ(f.valid, i.valid);
      EXPECT_EQ(f.cells, i.cells);
    }
}

// Zones of whole rows and of a column, so that each zone's values repeat.
const std::vector<double> kZones = {1, 1, 1, 2, 2, 3,  //
                                    1, 1, 1, 2, 2, 3,  //
                                    4, 4, 4, 2, 2, 3,  //
                                    4, 4, 4, 2, 2, 3,  //
                                    4, 4, 4, 2, 2, kNoData};

TEST_F(GpzuFloatStatistics, ZonalStatisticsCountExactFloatValues) {
  const std::string values = Write("floats.tif", GDT_Float32, kFloats);
  const std::string zones = Write("zones.tif", GDT_Int32, kZones);
  std::map<double, std::vector<double>> byZone;
  for (size_t i = 0; i < kZones.size(); ++i)
    if (kZones[i] != kNoData && kFloats[i] != kNoData) byZone[kZones[i]].push_back(kFloats[i]);
  for (const std::string s : kCounting) {
    SCOPED_TRACE(s);
    const std::string out = (dir_ / ("zonal" + s + ".tif")).string();
    const auto r = Gpzu({"run", "ZonalStatistics", "in_zone_data=" + zones, "zone_field=VALUE",
                         "in_value_raster=" + values, "out_raster=" + out, "statistics_type=" + s, "-q"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const auto got = gpzu::test::ReadGrid(out);
    ASSERT_EQ(got.cells.size(), kZones.size());
    for (size_t i = 0; i < kZones.size(); ++i) {
      if (kZones[i] == kNoData) {
        EXPECT_FALSE(got.valid[i]) << i;
        continue;
      }
      ASSERT_TRUE(got.valid[i]) << i;
      EXPECT_DOUBLE_EQ(got.cells[i], gpzu::test::ListStatistic(s, byZone[kZones[i]])) << "cell " << i;
    }
  }
}

// A keyword the tool does not take is refused by the tool's own list.
TEST_F(GpzuFloatStatistics, TheRefusalListsOnlyTheToolsOwnKeywords) {
  const std::string in = Write("floats.tif", GDT_Float32, kFloats);
  const auto r = Gpzu({"run", "FocalStatistics", "in_raster=" + in, "out_raster=" + (dir_ / "x.tif").string(),
                       "neighborhood=Rectangle 3 3 CELL", "statistics_type=MIN_MAX", "-q"});
  EXPECT_NE(r.exit, 0);
  const std::string text = r.out + r.err;
  EXPECT_NE(text.find("MEDIAN"), std::string::npos) << text;
  EXPECT_NE(text.find("VARIETY"), std::string::npos) << text;
  EXPECT_EQ(text.find("PERCENTILE"), std::string::npos) << text;
  EXPECT_EQ(text.find("MEAN_STD"), std::string::npos) << text;
}

}  // namespace
