/*
 * Checks the operations that make rasters from nothing (random, normal, constant) and those that
 * map cell values to new ones (remaps, tables, field lookups, slices). Remap parsing, range search
 * and zone rules are first tried on plain values, without a raster. The raster tests write a small
 * input, run the operation and read the result back, with ND marking NoData cells. Successful runs
 * share out.tif, so each result has to be read before the next run. Refused raster runs are aimed
 * at bad.tif instead.
 */
#include "platform/host/rasterops/make_ops.h"
#include "platform/host/rasterops/reclass_ops.h"

#include "raster_fixture.h"

#include <gdal_rat.h>

#include <fstream>

namespace quor::raster::testing {
namespace {

using P = PixelType;

class MakeTest : public RasterTest {
 protected:
  // These operations have no input raster to take a grid from, so the options must carry one;
  // CreateConstant throws when it is absent.
  RunOptions Grid(int cols, int rows, int threads, int blockRows) {
    RunOptions o;
    o.grid = quor::raster::Grid{cols, rows, {0, 30, 0, 0, 0, -30}, ""};
    o.threads = threads;
    o.blockRows = blockRows;
    return o;
  }
};

// The first run of each generator is the reference, and every later split of the work must
// reproduce it cell for cell.
TEST_F(MakeTest, SeededRastersAreEqualAcrossRunsAndThreadCounts) {
  for (bool normal : {false, true}) {
    std::vector<double> first;
    // Blocks of 1, 2 and 3 rows cut the 29 rows at different places, so random numbers drawn per
    // block or per thread, and not per cell, would show as a difference.
    for (auto [threads, blockRows] : {std::pair{1, 0}, std::pair{1, 3}, std::pair{6, 1}, std::pair{15, 2}}) {
      RunOptions o = Grid(41, 29, threads, blockRows);
      normal ? CreateNormal(42.0, Out(), o) : CreateRandom(42.0, Out(), o);
      ReadBack r = Read(Path("out.tif"));
      EXPECT_EQ(r.type, P::F32);
      if (first.empty()) first = r.cells;
      else EXPECT_EQ(r.cells, first) << threads << " threads";
    }
    std::vector<double> other;
    normal ? CreateNormal(43.0, Out(), Grid(41, 29, 1, 0)) : CreateRandom(43.0, Out(), Grid(41, 29, 1, 0));
    // A different seed must change the cells; otherwise a generator that ignores its seed would
    // pass the loop above.
    EXPECT_NE(Read(Path("out.tif")).cells, first);
  }
}

// The seeds are fixed, so the 20,000 cells are the same in every run. The tolerances are several
// standard errors wide: the uniform mean has one of about 0.002 against 0.01 allowed, the normal
// mean about 0.007 against 0.03.
TEST_F(MakeTest, DistributionsAndConstants) {
  CreateRandom(1.0, Out(), Grid(200, 100, 4, 0));
  ReadBack u = Read(Path("out.tif"));
  double sum = 0;
  for (double v : u.cells) {
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
    sum += v;
  }
  EXPECT_NEAR(sum / static_cast<double>(u.cells.size()), 0.5, 0.01);

  CreateNormal(1.0, Out(), Grid(200, 100, 4, 0));
  ReadBack n = Read(Path("out.tif"));
  double s = 0, ss = 0;
  for (double v : n.cells) {
    s += v;
    ss += v * v;
  }
  const double mean = s / static_cast<double>(n.cells.size());
  EXPECT_NEAR(mean, 0.0, 0.03);
  // The variance is the mean of the squares less the square of the mean.
  EXPECT_NEAR(std::sqrt(ss / static_cast<double>(n.cells.size()) - mean * mean), 1.0, 0.03);

  // The flag asks for an integer raster: the value is cut toward zero, so -2.7 gives -2 and not
  // -3. Without it 2.5 is kept in F32.
  EXPECT_EQ(CreateConstant(-2.7, true, Out(), Grid(2, 1, 1, 0)).type, P::S32);
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{-2, -2}));
  EXPECT_EQ(CreateConstant(2.5, false, Out(), Grid(2, 1, 1, 0)).type, P::F32);
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{2.5, 2.5}));
  // 1e12 is far above 2147483647, the largest S32 value; a constant that does not fit is refused,
  // not written as NoData.
  EXPECT_THROW(CreateConstant(1e12, true, Out("bad.tif"), Grid(2, 1, 1, 0)), OpError);
  EXPECT_THROW(CreateConstant(1, true, Out("bad.tif"), {}), OpError);  // no grid
  EXPECT_FALSE(std::filesystem::exists(Path("bad.tif")));
}

TEST(RemapFile, ParsesGoodFiles) {
  Remap r = ParseRemapText(
      "# land classes\n"
      "1 : 10\n"
      "  2 5 : 20   # a range\r\n"
      "\n"
      "5 7.5 : -1.5e1\n"
      "9 : nodata\n"
      "NODATA : 0\n",
      "classes.rmp");
  // Five mapping lines give four entries: the one with NODATA on the left is held apart in
  // hasNoDataEntry and noDataTo. Comment and blank lines add none.
  ASSERT_EQ(r.entries.size(), 4u);
  EXPECT_EQ(r.entries[0].low, 1);
  // A single value is stored as a range whose two ends are equal.
  EXPECT_EQ(r.entries[0].high, 1);
  EXPECT_EQ(r.entries[0].to, 10);
  EXPECT_EQ(r.entries[1].low, 2);
  EXPECT_EQ(r.entries[1].high, 5);
  // Lines count from 1 and include the comment line, so that messages point at the right place in
  // the file.
  EXPECT_EQ(r.entries[1].line, 3);
  EXPECT_EQ(r.entries[2].high, 7.5);
  EXPECT_EQ(r.entries[2].to, -15);
  // A nodata target is an empty optional, which differs from a value that no entry covers.
  EXPECT_FALSE(r.entries[3].to.has_value());
  EXPECT_TRUE(r.hasNoDataEntry);
  EXPECT_EQ(r.noDataTo, 0);
}

TEST(RemapFile, RefusesBadFilesNamingTheLine) {
  struct Case {
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      {"1 : 2\n3 4\n", "line 2"},
      {"1 : 2 : 3\n", "line 1"},
      {"a : 2\n", "line 1: 'a' is not a number"},
      {"1 : b\n", "line 1: 'b' is not a number"},
      {"1 2 3 : 4\n", "line 1"},
      {"1 : \n", "line 1"},
      {"5 2 : 1\n", "line 1: the low value is above"},
      {"NoData : 1\nNoData : 2\n", "line 2"},
      {"1 5 : 1\n# c\n3 8 : 2\n", "line 1 and line 3"},
      {"1 5 : 1\n3 : 2\n", "line 1 and line 2"},
      {"2 : 1\n2 : 3\n", "line 1 and line 2"},
      {"# nothing\n\n", "has no entries"},
  };
  for (const Case& c : cases) {
    try {
      ParseRemapText(c.text, "bad.rmp");
      // Reached only when the parser did not throw.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const OpError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.text << " -> " << e.what();
      EXPECT_NE(std::string(e.what()).find("bad.rmp"), std::string::npos) << e.what();
    }
  }
}

TEST(RemapRanges, SharedEndsGoToTheLowerRange) {
  Remap r;
  // The ranges are listed out of order on purpose: 10 must go to 0-10 and 20 to 10-20 because of
  // their values, not their places in the list.
  r.entries = {{10, 20, 2.0, 0}, {0, 10, 1.0, 0}, {20, 20.5, 3.0, 0}, {30, 30, 4.0, 0}};
  CompiledRemap c(r);
  struct Case {
    double v;
    std::optional<double> to;
  };
  for (const Case& k : {Case{0, 1}, Case{10, 1}, Case{10.0001, 2}, Case{20, 2}, Case{20.25, 3}, Case{20.5, 3},
                        Case{25, std::nullopt}, Case{30, 4}, Case{-1, std::nullopt}}) {
    // Find returns null for a value in no range, such as 25 between 20.5 and 30, or -1 below them
    // all.
    const RemapEntry* e = c.Find(k.v);
    EXPECT_EQ(e ? e->to : std::nullopt, k.to) << k.v;
  }
}

class ReclassTest : public RasterTest {};

TEST_F(ReclassTest, ReclassifyKeepsOrDropsMissingValues) {
  Operand in = Operand::Raster(Row("in.tif", P::S16, {1, 3, 5, 8, ND}, -1));
  Remap r;
  r.entries = {{1, 1, 100.0, 0}, {2, 5, 200.0, 0}, {8, 8, std::nullopt, 0}};
  struct Case {
    Remap remap;
    // Decides what happens to a value no entry covers: kept as it is, or turned into NoData. The 8
    // is covered by an entry with an empty target, so it becomes NoData even with keep set.
    bool keep;
    std::vector<double> cells;
    P type;
  };
  Remap withNoData = r;
  // Only an explicit entry gives NoData cells a value; here the last cell becomes 7, and in the
  // other cases it stays NoData.
  withNoData.hasNoDataEntry = true;
  withNoData.noDataTo = 7;
  Remap floats = r;
  // One fractional target is enough to make the whole output F32.
  floats.entries[0].to = 0.5;
  const Case cases[] = {
      {r, true, {100, 200, 200, ND, ND}, P::S32},
      {withNoData, false, {100, 200, 200, ND, 7}, P::S32},
      {floats, true, {0.5, 200, 200, ND, ND}, P::F32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reclassify(in, c.remap, c.keep, Out(), {}).type, c.type);
    EXPECT_EQ(Read(Path("out.tif")).cells, c.cells);
  }
  Operand missing = Operand::Raster(Row("m.tif", P::S16, {1, 9}, -1));
  Reclassify(missing, r, true, Out(), {});
  // 9 has no entry: it stays 9 with keep set and becomes NoData in the run without it.
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{100, 9}));
  Reclassify(missing, r, false, Out(), {});
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{100, ND}));

  // The second row covers 9 with an empty target, so that cell is NoData although missing values
  // are kept.
  const RemapTableRow rows[] = {{1, 1, 5.0}, {2, 9, std::nullopt}};
  ReclassByTable(missing, rows, true, Out(), {});
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{5, ND}));
}

TEST_F(ReclassTest, BadRemapsAndFilesLeaveNoOutput) {
  Operand in = Operand::Raster(Row("in.tif", P::S16, {1, 3}));
  Remap overlap;
  // The ranges share all of 4 to 5 and not just an end, which makes them an overlap and an error.
  overlap.entries = {{0, 5, 1.0, 0}, {4, 9, 2.0, 0}};
  EXPECT_THROW(Reclassify(in, overlap, true, Out("bad.tif"), {}), OpError);
  try {
    ReclassByAsciiFile(in, Path("missing.rmp"), true, Out("bad.tif"), {});
    ADD_FAILURE();
  } catch (const OpError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.rmp"), std::string::npos);
  }
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read.
  std::ofstream(Path("good.rmp")) << "1 : 4\n2 3 : 6\n";
  ReclassByAsciiFile(in, Path("good.rmp"), false, Out(), {});
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{4, 6}));
  // The full listing proves that no bad.tif was left behind; out.tif.aux.xml is the sidecar GDAL
  // keeps next to a raster.
  EXPECT_EQ(Files(), (std::vector<std::string>{"good.rmp", "in.tif", "out.tif", "out.tif.aux.xml"}));
}

TEST_F(ReclassTest, LookupByField) {
  std::string in = Row("in.tif", P::U8, {1, 2, 3, ND}, 255);
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(in.c_str(), GA_Update));
  GDALDefaultRasterAttributeTable rat;
  // The usage GFU_MinMax marks the column that holds the cell value; the other columns are what a
  // lookup can ask for.
  rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
  rat.CreateColumn("Height", GFT_Real, GFU_Generic);
  rat.CreateColumn("Code", GFT_Integer, GFU_Generic);
  rat.CreateColumn("Name", GFT_String, GFU_Name);
  // Cell value 3 gets no row, so every lookup must give NoData there.
  rat.SetRowCount(2);
  rat.SetValue(0, 0, 1);
  rat.SetValue(0, 1, 2.5);
  rat.SetValue(0, 2, 11);
  rat.SetValue(1, 0, 2);
  rat.SetValue(1, 1, -1.25);
  rat.SetValue(1, 2, 22);
  ds->GetRasterBand(1)->SetDefaultRAT(&rat);
  // Closing stores the table with the raster; Lookup gets only the path and must find it there.
  GDALClose(ds);
  // The name matches without regard to case. A real column gives F32 and an integer one S32, while
  // text and unknown columns are refused.
  EXPECT_EQ(Lookup(Operand::Raster(in), "height", Out(), {}).type, P::F32);
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{2.5, -1.25, ND, ND}));
  EXPECT_EQ(Lookup(Operand::Raster(in), "Code", Out(), {}).type, P::S32);
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{11, 22, ND, ND}));
  EXPECT_THROW(Lookup(Operand::Raster(in), "Name", Out("bad.tif"), {}), OpError);
  EXPECT_THROW(Lookup(Operand::Raster(in), "Nope", Out("bad.tif"), {}), OpError);
}

TEST(SliceRules, EqualAreaAndNaturalBreaksOnAKnownHistogram) {
  // Three clusters, 1-2, 10-11 and 30-31, ten cells a value, with two empty bins.
  const std::vector<double> centres = {1, 2, 5, 10, 11, 20, 30, 31};
  const std::vector<int64_t> counts = {10, 10, 0, 10, 10, 0, 10, 10};
  // Empty bins take the zone of the bin before them: 5 goes with 2, and 20 goes with 11.
  EXPECT_EQ(NaturalBreaksZones(centres, counts, 2), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(NaturalBreaksZones(centres, counts, 3), (std::vector<int32_t>{0, 0, 0, 1, 1, 1, 2, 2}));
  // Nine zones are asked for but only six bins hold cells, so each value gets a zone of its own,
  // numbered 0 to 5.
  EXPECT_EQ(NaturalBreaksZones(centres, counts, 9), (std::vector<int32_t>{0, 1, 1, 2, 3, 3, 4, 5}));
  // 60 cells; a bin goes to the zone of its middle cell: 5, 15, 20, 25, 35, 40, 45, 55.
  EXPECT_EQ(EqualAreaZones(counts, 3), (std::vector<int32_t>{0, 0, 1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(EqualAreaZones(counts, 1), (std::vector<int32_t>(8, 0)));
}

TEST_F(ReclassTest, SliceMethodsOnARaster) {
  Operand in = Operand::Raster(Make("in.tif", P::S16, 4, 2, {0, 1, 2, 3, 4, 5, 10, ND}, -1));
  struct Case {
    // Method 0 makes zones of equal width, 1 of equal area and 2 uses natural breaks; base is the
    // number of the first zone.
    int32_t method, zones, base;
    // With five zones from base 0 the width is 2: 4 and 5 fall in zone 2, and 10, the top end, is
    // put in the last zone, 4, and not in a sixth.
    std::vector<double> cells;
  };
  const Case cases[] = {
      {0, 2, 1, {1, 1, 1, 1, 1, 2, 2, ND}},  // width 5: [0,5) and [5,10]
      {0, 5, 0, {0, 0, 1, 1, 2, 2, 4, ND}},
      {1, 7, 1, {1, 2, 3, 4, 5, 6, 7, ND}},  // one cell a zone
      {2, 2, 1, {1, 1, 1, 1, 1, 1, 2, ND}},  // 10 stands apart
  };
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      RunOptions opt;
      opt.threads = threads;
      // One row per block puts 0 to 3 and 4 to 10 in separate blocks, so limits taken from a block
      // and not the whole raster would give other zones.
      opt.blockRows = 1;
      EXPECT_EQ(Slice(in, c.method, c.zones, c.base, Out(), opt).type, P::S32);
      EXPECT_EQ(Read(Path("out.tif")).cells, c.cells) << "method " << c.method << " zones " << c.zones;
    }
  }
  EXPECT_THROW(Slice(in, 3, 2, 1, Out("bad.tif"), {}), OpError);
  EXPECT_THROW(Slice(in, 0, 0, 1, Out("bad.tif"), {}), OpError);
}

}  // namespace
}  // namespace quor::raster::testing
