// What the vector writer checks after a close: a dBASE table cut short by a
// write that failed only in words, and the parts of a temporary that GDAL
// can no longer open.
#include "platform/host/data/drivers.h"
#include "platform/host/data/vector_output.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A table of rows rows of one real field, as the writer leaves it whole.
void WriteTable(const std::string& path, int rows) {
  GDALAllRegister();
  GDALDataset* ds = quor::data::VectorDriverFor("dbf")->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRLayer* layer = ds->CreateLayer(fs::path(path).stem().c_str(), nullptr, wkbNone, nullptr);
  OGRFieldDefn field("v", OFTReal);
  ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
  for (int i = 0; i < rows; ++i) {
    OGRFeature f(layer->GetLayerDefn());
    f.SetField(0, i * 1.5);
    ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
  }
  GDALClose(ds);
}

TEST(VectorOutputChecks, ATableShorterThanItsHeaderIsNotWhole) {
  gpzu::test::ScratchFolder dir("vector-output");
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* name;
    int rows;
    int cut;           // bytes taken off the end of the .dbf; -1: all of it
    const char* file;  // the path checked, "t.dbf" or the "t.shp" beside it
    bool whole;
  } cases[] = {
      {"a whole table", 40, 0, "t.dbf", true},
      {"an empty whole table", 0, 0, "t.dbf", true},
      {"a table a row short", 40, 30, "t.dbf", false},
      {"a table cut to its header", 40, 40 * 25, "t.dbf", false},
      {"an empty file", 40, -1, "t.dbf", false},
      {"the table of a shapefile", 40, 30, "t.shp", false},
      {"a format without a row count", 40, 30, "t.csv", true},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.path() / "t.dbf");
    WriteTable(dir / "t.dbf", c.rows);
    const fs::path table = dir.path() / "t.dbf";
    const auto size = fs::file_size(table);
    fs::resize_file(table, c.cut < 0 ? 0 : size - std::min<uintmax_t>(size, static_cast<uintmax_t>(c.cut)));
    const std::string why = quor::data::WhyTableNotWhole(dir / c.file);
    EXPECT_EQ(why.empty(), c.whole) << c.name << ": " << why;
    // With room on the device the cause is the file, not a full disk.
    if (!c.whole) {
      EXPECT_NE(why.find("fewer rows than its header counts"), std::string::npos) << c.name << ": " << why;
    }
  }
}

TEST(VectorOutputChecks, ATemporaryGoesWholeEvenWhenItNoLongerOpens) {
  gpzu::test::ScratchFolder dir("vector-output");
  ASSERT_FALSE(dir.path().empty());
  const std::string temp = dir / ".roads.tmp-1-abc123.shp";
  // A shapefile whose main file and index were cut to nothing.
  gpzu::test::WriteFeatures(temp, wkbPoint, 0, {"POINT (1 2)", "POINT (3 4)"});
  for (const char* ext : {".shp", ".shx"}) fs::resize_file(fs::path(temp).replace_extension(ext), 0);
  std::ofstream(dir / ".roads.tmp-1-abc123.cpg") << "UTF-8";
  // Another run's temporary and the final output are not its parts.
  std::ofstream(dir / ".roads.tmp-1-abc124.shp") << "x";
  std::ofstream(dir / "roads.shp") << "x";
  quor::data::RemoveTemporaryDataset(temp);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".roads.tmp-1-abc124.shp", "roads.shp"}));
}

}  // namespace
