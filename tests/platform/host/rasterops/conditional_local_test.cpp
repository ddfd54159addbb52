/*
 * Runs the conditional, local statistics, combine and combinatorial operations on rasters of a few
 * cells and compares what they write with values worked out by hand. Operands are rasters or
 * constants given as text, and the cells at one position of the input lists form one column of
 * values, whose result stands at the same position of the expected list. The cases share the
 * output out.tif, so each result is read back before the next operation replaces it. Where a case
 * states a pixel type, both the returned result and the file must have it.
 */
#include "platform/host/rasterops/combine.h"
#include "platform/host/rasterops/conditional_ops.h"
#include "platform/host/rasterops/local_ops.h"

#include "raster_fixture.h"

#include <gdal_rat.h>

namespace quor::raster::testing {
namespace {

using P = PixelType;

class ConditionalTest : public RasterTest {};

// A NoData condition gives NoData whatever the sources hold, so the last cell is ND in every case.
TEST_F(ConditionalTest, ConSetNullAndPick) {
  Operand cond = Operand::Raster(Row("cond.tif", P::S16, {0, 5, -3, ND}, -1));
  Operand t = Operand::Raster(Row("t.tif", P::U8, {10, 11, 12, 13}, 255));
  Operand f = Operand::Raster(Row("f.tif", P::U8, {20, 21, 22, 23}, 255));
  // run holds the call back until the loop reaches its case. Calling the operations while the
  // table is built would leave only the last output to read.
  struct Case {
    std::function<OpResult()> run;
    std::vector<double> cells;
    P type;
  };
  // Without a false source, false cells become NoData. Two U8 sources, or U8 with the text 0, stay
  // U8, while the text 1.5 makes the output F32. In the last case 0 and -3 are in the list and
  // become NoData, and 5 gets the 7.
  const Case cases[] = {
      // Default clause Value <> 0: negatives are true.
      {[&] { return Con(cond, "", t, f, Out(), {}); }, {20, 11, 12, ND}, P::U8},
      {[&] { return Con(cond, "", t, std::nullopt, Out(), {}); }, {ND, 11, 12, ND}, P::U8},
      {[&] { return Con(cond, "Value < 0", t, Operand::FromText("0"), Out(), {}); }, {0, 0, 12, ND}, P::U8},
      {[&] { return Con(cond, "", Operand::FromText("1.5"), f, Out(), {}); }, {20, 1.5, 1.5, ND}, P::F32},
      // Default clause Value > 0: negatives are false.
      {[&] { return SetNull(cond, "", f, Out(), {}); }, {20, ND, 22, ND}, P::U8},
      {[&] { return SetNull(cond, "Value IN (0, -3)", Operand::FromText("7"), Out(), {}); }, {ND, 7, ND, ND}, P::S32},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].run().type, cases[i].type) << "case " << i;
    ReadBack r = Read(Path("out.tif"));
    EXPECT_EQ(r.type, cases[i].type) << "case " << i;
    EXPECT_EQ(r.cells, cases[i].cells) << "case " << i;
  }

  // The fraction of a position is dropped, not rounded: 2.9 picks the second input. Position 0
  // picks none and gives NoData, as a NoData position does.
  Operand pos = Operand::Raster(Row("pos.tif", P::F32, {1, 2.9, 3, 0, ND}, -1));
  const Operand list[] = {Operand::Raster(Row("p1.tif", P::S32, {1, 1, 1, 1, 1})),
                          Operand::Raster(Row("p2.tif", P::S32, {2, 2, 2, 2, 2})), Operand::FromText("3")};
  EXPECT_EQ(Pick(pos, list, Out(), {}).type, P::S32);
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{1, 2, 3, ND, ND}));
}

class LocalTest : public RasterTest {};

TEST_F(LocalTest, CellStatisticsPerStatisticWithAndWithoutNoData) {
  // Three inputs, cells as columns: {1,1,4}, {2,3,4}, {5,ND,5}, {ND,ND,ND}, {2,2,2}
  const Operand in[] = {Operand::Raster(Row("s1.tif", P::S16, {1, 2, 5, ND, 2}, -1)),
                        Operand::Raster(Row("s2.tif", P::S16, {1, 3, ND, ND, 2}, -1)),
                        Operand::Raster(Row("s3.tif", P::S16, {4, 4, 5, ND, 2}, -1))};
  // ignore decides what a NoData input does to its column: true leaves that input out, false makes
  // the result NoData. A column of NoData alone gives NoData in either case.
  struct Case {
    int32_t stat;
    bool ignore;
    std::vector<double> cells;
    P type;
  };
  // {1,1,4} has mean 2 and squared differences 1 + 1 + 4 = 6, and 6 / 3 = 2. {2,3,4} has mean 3
  // and 1 + 0 + 1 = 2, and 2 / 3. The divisor is the number of values, not one less.
  const double sd1 = std::sqrt(2.0), sd2 = std::sqrt(2.0 / 3.0);
  // The third column, {5,ND,5}, shows the flag: its sum is 10 when NoData is ignored and ND when
  // it is not. {2,3,4} has no majority and no minority, as each value occurs once.
  const std::vector<Case> cases = {
      {1, true, {1, ND, 5, ND, 2}, P::S16},        // MAJORITY; a tie is NoData
      {2, true, {4, 4, 5, ND, 2}, P::S16},         // MAXIMUM keeps the type
      {3, true, {2, 3, 5, ND, 2}, P::F32},         // MEAN
      {3, false, {2, 3, ND, ND, 2}, P::F32},
      {4, true, {1, 3, 5, ND, 2}, P::F32},         // MEDIAN
      {5, true, {1, 2, 5, ND, 2}, P::S16},         // MINIMUM
      {6, true, {4, ND, 5, ND, 2}, P::S16},        // MINORITY
      {7, true, {3, 2, 0, ND, 0}, P::S32},         // RANGE
      {8, true, {sd1, sd2, 0, ND, 0}, P::F32},     // STD, population
      {9, true, {6, 9, 10, ND, 6}, P::S32},        // SUM
      {9, false, {6, 9, ND, ND, 6}, P::S32},
      {10, true, {2, 3, 1, ND, 1}, P::S32},        // VARIETY
  };
  for (const Case& c : cases) {
    OpResult r = CellStatistics(in, c.stat, c.ignore, Out(), {});
    ReadBack out = Read(Path("out.tif"));
    EXPECT_EQ(r.type, c.type) << c.stat;
    EXPECT_EQ(out.type, c.type) << c.stat;
    ASSERT_EQ(out.cells.size(), c.cells.size());
    // The tolerance is for the F32 outputs, which cannot hold a value such as the square root of 2
    // exactly.
    for (size_t i = 0; i < c.cells.size(); ++i) EXPECT_NEAR(out.cells[i], c.cells[i], 1e-6) << c.stat << " cell " << i;
  }
  // The statistic codes run from 1 to 10, so 11 must be refused.
  EXPECT_THROW(CellStatistics(in, 11, true, Out("bad.tif"), {}), OpError);
}

TEST_F(LocalTest, MeanOfMixedTypesIsFloatAndOfInt32IsDouble) {
  const Operand a[] = {Operand::Raster(Row("a.tif", P::U8, {1})), Operand::Raster(Row("b.tif", P::F32, {2}))};
  EXPECT_EQ(CellStatistics(a, 3, true, Out(), {}).type, P::F32);
  // 16777217 is 2^24 + 1, the first whole number that F32 cannot hold. The mean of two equal
  // values is that value, so any rounding on the way would show.
  const Operand b[] = {Operand::Raster(Row("c.tif", P::S32, {16777217})), Operand::FromText("16777217")};
  EXPECT_EQ(CellStatistics(b, 3, true, Out(), {}).type, P::F64);
  EXPECT_EQ(Read(Path("out.tif")).cells, std::vector<double>{16777217});  // exact, not rounded to F32
}

TEST_F(LocalTest, PopularityRankPositionsAndFrequencies) {
  // Cells as columns: {3,1,3,2}, {5,5,1,1}, {ND,1,2,3}
  const Operand in[] = {Operand::Raster(Row("r1.tif", P::S32, {3, 5, ND}, -1)),
                        Operand::Raster(Row("r2.tif", P::S32, {1, 5, 1}, -1)),
                        Operand::Raster(Row("r3.tif", P::S32, {3, 1, 2}, -1)),
                        Operand::Raster(Row("r4.tif", P::S32, {2, 1, 3}, -1))};
  Operand p = Operand::Raster(Row("p.tif", P::F32, {1, 2, 1}, -1));
  Operand two = Operand::FromText("2");
  // The frequencies count the inputs that are equal to, above or below this value. For {3,1,3,2}
  // against 2 that is one equal, two above and one below.
  Operand value = Operand::Raster(Row("v.tif", P::S32, {2, 1, 0}, -1));
  struct Case {
    std::function<OpResult()> run;
    std::vector<double> cells;
  };
  // Rank counts from the lowest value and repeats ties: {5,5,1,1} sorts to 1, 1, 5, 5, so ranks 1
  // and 2 are both 1. Popularity gives NoData on a tie: in {3,1,3,2}, 1 and 2 share second place.
  // The third column holds a NoData input, and every operation here gives NoData for it.
  const Case cases[] = {
      {[&] { return Popularity(p, in, Out(), {}); }, {3, ND, ND}},   // 5 and 1 both twice: no second
      {[&] { return Popularity(two, in, Out(), {}); }, {ND, ND, ND}},
      {[&] { return Rank(p, in, Out(), {}); }, {1, 1, ND}},
      {[&] { return Rank(two, in, Out(), {}); }, {2, 1, ND}},
      {[&] { return HighestPosition(in, Out(), {}); }, {1, 1, ND}},  // ties: first position
      {[&] { return LowestPosition(in, Out(), {}); }, {2, 3, ND}},
      {[&] { return Frequency(FrequencyOp::EqualTo, value, in, Out(), {}); }, {1, 2, ND}},
      {[&] { return Frequency(FrequencyOp::GreaterThan, value, in, Out(), {}); }, {2, 2, ND}},
      {[&] { return Frequency(FrequencyOp::LessThan, value, in, Out(), {}); }, {1, 0, ND}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i].run();
    EXPECT_EQ(Read(Path("out.tif")).cells, cases[i].cells) << "case " << i;
  }
}

// Numbers follow the sorted combinations, not the order in which they are met: (1,3,0) is 1,
// (1,7,0) is 2 and (2,7,0) is 3, although (2,7,0) comes first in the row. A cell with any NoData
// input gets no number.
TEST_F(LocalTest, CombineNumbersCombinationsInOrderAndWritesItsTable) {
  const Operand in[] = {Operand::Raster(Row("land use.tif", PixelType::U8, {2, 1, 2, 1, ND, 2}, 255)),
                        Operand::Raster(Row("9soil.tif", PixelType::S16, {7, 7, 7, 3, 3, 7}, -1)),
                        Operand::Raster(Row("COUNT.tif", PixelType::S16, {0, 0, 0, 0, 0, 0}, -1))};
  for (int threads : {1, 4}) {
    RunOptions opt;
    opt.threads = threads;
    opt.blockRows = 1;
    Combine(in, Out(), opt);
    EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{3, 2, 3, 1, ND, 3}));
  }
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(Path("out.tif").c_str(), GA_ReadOnly));
  ASSERT_NE(ds, nullptr);
  const GDALRasterAttributeTable* rat = ds->GetRasterBand(1)->GetDefaultRAT();
  ASSERT_NE(rat, nullptr);
  ASSERT_EQ(rat->GetColumnCount(), 5);
  std::vector<std::string> names;
  for (int c = 0; c < 5; ++c) names.push_back(rat->GetNameOfCol(c));
  // Input names become column names: a space turns into an underscore, a leading digit gets an R
  // in front, and COUNT, which clashes with Count when case is ignored, gets a suffix.
  EXPECT_EQ(names, (std::vector<std::string>{"Value", "Count", "land_use", "R9soil", "COUNT_1"}));
  ASSERT_EQ(rat->GetRowCount(), 3);
  // Each row holds the number, its count of cells, then the value from each input. The counts add
  // up to 5 of the 6 cells, the NoData cell being left out.
  const int rows[3][5] = {{1, 1, 1, 3, 0}, {2, 1, 1, 7, 0}, {3, 3, 2, 7, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(rat->GetValueAsInt(r, c), rows[r][c]) << r << "," << c;
  // The table belongs to the band, so rat must not be used after this.
  GDALClose(ds);

  const Operand floats[] = {Operand::Raster(Row("f.tif", PixelType::F32, {1.5}))};
  EXPECT_THROW(Combine(floats, Out("bad.tif"), {}), OpError);
  EXPECT_FALSE(std::filesystem::exists(Path("bad.tif")));
}

TEST_F(LocalTest, CombinatorialOperations) {
  Operand a = Operand::Raster(Row("a.tif", PixelType::S32, {0, 0, 3, 3, 5, ND}, -1));
  Operand b = Operand::Raster(Row("b.tif", PixelType::S32, {0, 2, 0, 4, 4, 1}, -1));
  struct Case {
    CombinatorialOp op;
    std::vector<double> cells;
  };
  // Zero counts as false. Cells where the test is false get 0, and the distinct pairs where it is
  // true are numbered from 1. For XOr both (3,4) and (5,4) are 0, since both sides are true.
  const Case cases[] = {
      {CombinatorialOp::And, {0, 0, 0, 1, 2, ND}},   // (3,4) (5,4)
      {CombinatorialOp::Or, {0, 1, 2, 3, 4, ND}},    // (0,2) (3,0) (3,4) (5,4)
      {CombinatorialOp::XOr, {0, 1, 2, 0, 0, ND}},   // (0,2) (3,0)
  };
  for (const Case& c : cases) {
    Combinatorial(c.op, a, b, Out(), {});
    EXPECT_EQ(Read(Path("out.tif")).cells, c.cells) << static_cast<int>(c.op);
  }
}

}  // namespace
}  // namespace quor::raster::testing
