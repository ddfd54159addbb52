/*
 * Checks how an oriented grid frame is fitted around points on the ellipsoid, and how an index and
 * its rows are written to a device buffer and read back. Positions are in units of the semi-major
 * axis, so lengths are divided or multiplied by earth.a where the two scales meet. The staging
 * tests first feed a hand-written word stream to the layout readers, which fill layouts shared per
 * index type. A row test then sets a row, asks for its staged size, stages it into a buffer at
 * least that large and checks bytes at fixed offsets.
 */
#include "GPZUFunctions/viewshed/gridindex/ObserverRecords.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

using gridtest::MakePoint;
using P16 = ZuGP::DatumPoint<uint16_t>;
using T32 = ZuGP::TaggedDatumPoint<int32_t>;

// The semi-major axis is passed as 1.0, so the result is a fraction of earth.a, at height 0.
// Latitude comes first here, while BuildObserverRecords below takes longitude first.
WKSPointZ OnEllipsoid(const EarthModel& m, double latDeg, double lonDeg) {
  WKSPointZ p;
  const double k = 3.141592653589793 / 180;
  orbis_curv_to_cart(1.0, m.e2, latDeg * k, lonDeg * k, 0.0, &p.X, &p.Y, &p.Z);
  return p;
}

class Frame : public ::testing::Test {
 protected:
  EarthModel earth = gridtest::EarthOf(gridtest::Epsg(4326).get());
};

// Coincident vertices: an envelope of the origin alone, grown by 2 cells.
TEST_F(Frame, CoincidentVerticesGiveFourByFourCells) {
  for (double lat : {0.0, 45.0}) {
    const WKSPointZ v = OnEllipsoid(earth, lat, 0.0);
    const WKSPointZ vs[3] = {v, v, v};
    const auto f = ZuGP::BuildGridFrame(vs, 3, {0, 0, 1}, 90.0 / earth.a, 2.5);
    EXPECT_EQ(f.columns, 4);
    EXPECT_EQ(f.rows, 4);
    // On the equator the vertex is exactly 1 from the centre, so the strict comparison requires a
    // distance below the vertex's own radius.
    EXPECT_LT(f.distance, 1.0);
    float c, r;
    f.Place(v, &c, &r);
    // Two cells of margin on either side of a single place put it in the middle of the four.
    EXPECT_FLOAT_EQ(c, 2.0f);
    EXPECT_FLOAT_EQ(r, 2.0f);
  }
}

TEST_F(Frame, AxesAreExactFloatsAndTheGridHoldsWholeCells) {
  std::vector<WKSPointZ> vs;
  for (double a = 0; a < 360; a += 30)
    vs.push_back(OnEllipsoid(earth, 36.6 + 0.1 * std::sin(a * 0.01745), -84.2 + 0.13 * std::cos(a * 0.01745)));
  const auto f = ZuGP::BuildGridFrame(vs.data(), static_cast<int32_t>(vs.size()), {0, 0, 1}, 90.0 / earth.a, 2.5);
  // The double axes must hold values a float can represent, so that placing a point with either
  // copy uses the same axes.
  EXPECT_EQ(f.xAxis.X, static_cast<double>(f.xAxisF[0]));
  EXPECT_EQ(f.yAxis.Z, static_cast<double>(f.yAxisF[2]));
  EXPECT_NEAR(f.normal.Norm(2), 1.0, 1e-15);
  // The tolerance is far wider than for the normal because rounding the axes to float costs them
  // orthogonality at about the seventh decimal.
  EXPECT_NEAR(f.xAxis * f.yAxis, 0.0, 1e-7);
  // Exact equality is intended: the far edge must be the near edge plus whole cells in this same
  // float arithmetic.
  EXPECT_EQ(f.right, static_cast<float>(f.columns) * f.cellSize + f.left);
  EXPECT_EQ(f.top, static_cast<float>(f.rows) * f.cellSize + f.bottom);
  // East along columns, north up the rows.
  float c0, r0, c1, r1;
  f.Place(OnEllipsoid(earth, 36.6, -84.2), &c0, &r0);
  f.Place(OnEllipsoid(earth, 36.62, -84.18), &c1, &r1);
  EXPECT_GT(c1, c0);
  // Row numbers fall towards the north, so the more northerly point has the smaller row.
  EXPECT_LT(r1, r0);
  // The loading factor scales the cell: 2.5 (the default) against 1.0.
  const auto g = ZuGP::BuildGridFrame(vs.data(), static_cast<int32_t>(vs.size()), {0, 0, 1}, 90.0 / earth.a, 1.0);
  EXPECT_NEAR(f.cellSize / g.cellSize, 2.5, 1e-5);
  // The upper bound is exclusive and the lower one inclusive. The -0.3 case matters because a cast
  // to integer would turn it into 0, a valid column.
  EXPECT_FALSE(f.Inside(static_cast<float>(f.columns), 0.0f));
  EXPECT_TRUE(f.Inside(0.0f, 0.0f));
  EXPECT_FALSE(f.Inside(-0.3f, 0.0f));
}

TEST_F(Frame, CentreVertexAndBadSizesAreHandled) {
  // The first vertex is the ellipsoid's centre and has zero length; dividing by that length would
  // spread NaN into the normal.
  const WKSPointZ vs[2] = {{0, 0, 0}, OnEllipsoid(earth, 10, 10)};
  const auto f = ZuGP::BuildGridFrame(vs, 2, {0, 0, 1}, 90.0 / earth.a, 2.5);
  EXPECT_FALSE(std::isnan(f.normal.X));
  EXPECT_THROW(ZuGP::BuildGridFrame(vs, 0, {0, 0, 1}, 1e-5, 2.5), std::invalid_argument);
  // Starting at vs + 1 skips the centre vertex, so the zero loading factor is the one bad
  // argument.
  EXPECT_THROW(ZuGP::BuildGridFrame(vs + 1, 1, {0, 0, 1}, 1e-5, 0.0), std::invalid_argument);
}

// A 16-bit index refuses a grid it could not number.
TEST_F(Frame, SixteenBitIndexRefusesAnOversizedGrid) {
  // Twenty degrees along the equator span a chord of about 2,215 km. Cells of 5 m with a factor of
  // 1.0 need over 440,000 columns, beyond the 65,535 that uint16_t can hold but well within
  // int32_t.
  const WKSPointZ vs[2] = {OnEllipsoid(earth, 0, 0), OnEllipsoid(earth, 0, 20)};
  using Index16 = ZuGP::OrientedGridIndex<uint16_t, P16>;
  using Index32 = ZuGP::OrientedGridIndex<int32_t, T32>;
  EXPECT_THROW(Index16(false, nullptr, {}, 2, vs, earth, {0, 0, 1}, 5.0, 1.0), std::length_error);
  EXPECT_NO_THROW(Index32(false, nullptr, {}, 2, vs, earth, {0, 0, 1}, 5.0, 1.0));
}

TEST_F(Frame, ObserverRecordsSitWhereDemPointsWould) {
  const WKSPointZ v = OnEllipsoid(earth, 36.6, -84.2);
  const WKSPointZ vs[1] = {v};
  ZuGP::OrientedGridIndex<uint16_t, P16> index(false, nullptr, {}, 1, vs, earth, {0, 0, 1}, 90.0, 2.5);
  const auto recs = ZuGP::BuildObserverRecords(index, {{-84.2, 36.6, 0.0}, {-84.2, 36.6, 300.0}}, nullptr);
  ASSERT_EQ(recs.size(), 2u);
  float c, r;
  index.Frame().Place(v, &c, &r);
  EXPECT_EQ(recs[0].column, c);
  EXPECT_EQ(recs[0].row, r);
  EXPECT_EQ(recs[0].position, v);
  // The difference is in units of the semi-major axis, so multiplying by earth.a gives back the
  // 300 m height.
  EXPECT_NEAR((recs[1].position - v).Norm(2) * earth.a, 300.0, 1e-6);
  EXPECT_NEAR(recs[1].radial.Norm(2), 1.0, 1e-15);
}

// Staging against a device layout of our own.
class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    // point: size 48; geo 0, rel 16, grid 28, elev 36, cell 40
    // tagged: size 144; point 0, tags 48; row headers: size 20; count 0, columns 4, -, -, row 8
    // index header: size 256, unused, then offsets from 120
    const uint32_t words[] = {9, 48, 0, 16, 28, 36, 40, 9, 144, 0, 48, 9, 20, 0, 4, 0, 0, 8, 9, 20, 0, 4, 0, 0, 8,
                              9, 256, 0, 120, 124, 128, 152, 176, 184, 196, 208, 216, 224,
                              9, 256, 0, 120, 124, 128, 152, 176, 184, 196, 208, 216, 224,
                              9, 120, 0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112};
    // Each reader advances the cursor past its own words, so the calls must keep the order of the
    // blocks. The check after them shows that the whole array was consumed.
    const uint32_t* cursor = words;
    ZuGP::ReadPointLayouts(cursor, ZuGP::DeviceLayoutOf<uint16_t>());
    ZuGP::OrientedGridIndex<uint16_t, P16>::ReadStagedLayout(cursor);
    ZuGP::ReadIndexHeaderLayout(cursor, ZuGP::DeviceLayoutOf<uint16_t>().taggedIndex);
    ZuGP::ReadStagedLayoutOffsets(cursor);
    EXPECT_EQ(cursor - words, static_cast<ptrdiff_t>(std::size(words)));
    // The tests with int32_t indexes use their own layout object, so it gets the same offsets.
    ZuGP::DeviceLayoutOf<int32_t>() = ZuGP::DeviceLayoutOf<uint16_t>();
    const WKSPointZ v = OnEllipsoid(earth, 36.6, -84.2);
    const WKSPointZ vs[1] = {v};
    index = std::make_unique<ZuGP::OrientedGridIndex<uint16_t, P16>>(false, nullptr, WKSEnvelope{}, 1, vs, earth,
                                                                       WKSPointZ{0, 0, 1}, 90.0, 2.5);
  }
  EarthModel earth = gridtest::EarthOf(gridtest::Epsg(4326).get());
  std::unique_ptr<ZuGP::OrientedGridIndex<uint16_t, P16>> index;
};

// Copies the bytes out because an offset in a byte buffer need not be aligned for T. The caller
// keeps off + sizeof(T) within the buffer.
template <class T>
T At(const std::vector<unsigned char>& b, size_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

TEST_F(Staging, EmptyRowStagesHeaderAndZeroTable) {
  using Index = ZuGP::OrientedGridIndex<uint16_t, P16>;
  Index::Row::Stager s(index.get());
  s.SetRow(Index::MakeEmptyRow());
  // The nonzero fill proves that the zeros expected below are written by Stage and not left from
  // the allocation.
  std::vector<unsigned char> buf(s.GetStagedSize(nullptr), 0xAB);
  uint32_t size = 0;
  s.Stage(nullptr, buf.data(), size);
  EXPECT_EQ(At<uint16_t>(buf, 0), 0);
  EXPECT_EQ(At<uint16_t>(buf, 4), 4);  // the index's 4 columns
  // An empty row carries the largest uint16_t as its row number, widened to 32 bits without sign
  // extension.
  EXPECT_EQ(At<uint32_t>(buf, 8), 65535u);
  // The 20-byte header is padded to 32, where the column table starts. Four columns need five
  // starts, the last closing the final column.
  for (int c = 0; c < 5; ++c) EXPECT_EQ(At<uint16_t>(buf, 32 + 2 * c), 0);
  EXPECT_EQ(size, 64u);  // the empty point area starts at the second 32-byte boundary
  EXPECT_LE(size, buf.size());
}

TEST_F(Staging, RowTablePaddedPointsStagedAndUnstaged) {
  using Index = ZuGP::OrientedGridIndex<uint16_t, P16>;
  auto data = Index::Collection::MakeRow(2, 0);
  for (int c : {1, 0, 1}) data->points.push_back(MakePoint<P16>(c, 2, 5.0f + c));
  data->IndexColumns();  // starts 0, 1, 3
  Index::Row::Stager s(index.get());
  s.SetRow(Index::MakeRow(data));
  std::vector<unsigned char> buf(s.GetStagedSize(nullptr), 0);
  uint32_t size = 0;
  s.Stage(nullptr, buf.data(), size);
  EXPECT_LE(size, buf.size());
  EXPECT_EQ(buf.size() % 64, 0u);
  EXPECT_EQ(At<uint16_t>(buf, 0), 3);
  EXPECT_EQ(At<uint32_t>(buf, 8), 2u);
  // Columns 2 and 3 hold no points, so their starts repeat the end, 3, and give empty ranges.
  const std::vector<uint16_t> want{0, 1, 3, 3, 3};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(At<uint16_t>(buf, 32 + 2 * c), want[c]);
  EXPECT_EQ(At<double>(buf, 64 + 48 + 0), data->points[1].datum.longitude);
  EXPECT_EQ(At<float>(buf, 64 + 48 + 36), data->points[1].datum.value);
  // The 42 bytes of header and table round up to 64, and three 48-byte points bring the total to
  // 208, in a buffer rounded up to 256.
  EXPECT_EQ(size, 64u + 3 * 48);
  // A device change of the elevation comes back into every point.
  std::memcpy(buf.data() + 64 + 36, "\0\0\x80\x3f", 4);  // 1.0f
  s.Unstage(nullptr, buf.data(), size);
  EXPECT_EQ(data->points[0].datum.value, 1.0f);
}

// The staged size is never less than what Stage writes, for any count.
TEST_F(Staging, StagedSizeCoversTheWrittenRow) {
  using Index = ZuGP::OrientedGridIndex<int32_t, T32>;
  const WKSPointZ v = OnEllipsoid(earth, 36.6, -84.2);
  const WKSPointZ vs[2] = {v, OnEllipsoid(earth, 36.7, -84.0)};
  Index wide(true, nullptr, {}, 2, vs, earth, {0, 0, 1}, 90.0, 2.5);
  Index::Row::Stager s(&wide);
  for (int n : {0, 1, 2, 7, 33}) {
    auto data = Index::Collection::MakeRow(0, 0);
    for (int i = 0; i < n; ++i) data->points.push_back(MakePoint<T32>(i % 3, 0, 1.0f));
    if (n) data->IndexColumns();
    // The row must be set before the size is asked for, since the size depends on its point count.
    s.SetRow(Index::MakeRow(data));
    const uint32_t want = s.GetStagedSize(nullptr);
    // The 64 spare bytes let a Stage that writes slightly too much fail the checks below instead
    // of overrunning the heap.
    std::vector<unsigned char> buf(want + 64, 0);
    uint32_t size = 0;
    s.Stage(nullptr, buf.data(), size);
    EXPECT_LE(size, want) << n;
    // Rounds up to a multiple of 64: 208 becomes 256, and 256 stays as it is.
    EXPECT_EQ(want, (size + 63) & ~63u) << n;
    // Unstaging a tagged row brings back tag blocks only.
    for (int i = 0; i < n; ++i) buf[size - 144 * (n - i) + 48] = 0x7f;  // first tag byte of point i
    const float lon = n ? data->points[0].datum.longitude : 0;
    // Wipes the staged longitude of the first point, so an Unstage that copied whole points would
    // be caught by the longitude check below.
    std::memset(buf.data() + s.ExtentFor(n).points, 0, n ? 8 : 0);
    s.Unstage(nullptr, buf.data(), size);
    if (n) {
      // One nonzero byte is enough to make the float differ from zero, whatever its other bytes
      // are.
      EXPECT_NE(data->points[0].tags.t[0], 0.0f);
      EXPECT_EQ(data->points[0].datum.longitude, lon);
    }
  }
}

TEST_F(Staging, IndexHeaderAndSphereBlock) {
  std::vector<unsigned char> buf(index->GetStagedSize(nullptr), 0);
  uint32_t size = 0;
  index->Stage(nullptr, buf.data(), size);
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(At<int32_t>(buf, 120), index->RowCount());
  EXPECT_EQ(At<double>(buf, 128), index->Frame().normal.X);
  EXPECT_EQ(At<double>(buf, 176), index->Frame().distance);
  EXPECT_EQ(At<float>(buf, 184), index->Frame().xAxisF[0]);
  EXPECT_EQ(At<float>(buf, 208), index->Frame().cellSize);
  EXPECT_EQ(At<double>(buf, 216), index->Frame().cellAngle);
  // The four float extents start at 224, so the last of them, top, is at 224 + 12.
  EXPECT_EQ(At<float>(buf, 236), index->Frame().top);
  // The sphere block fills the first 120 bytes as 15 doubles, ahead of the index's own fields.
  EXPECT_EQ(At<double>(buf, 40), earth.a);
  EXPECT_EQ(At<double>(buf, 96), 1.0 / earth.a);
  EXPECT_EQ(At<double>(buf, 112), earth.a2OverB2);
  std::vector<unsigned char> before = buf;
  index->Unstage(nullptr, buf.data(), size);
  // Unstaging the index header must leave the staged bytes as they were.
  EXPECT_EQ(buf, before);
}

}  // namespace
