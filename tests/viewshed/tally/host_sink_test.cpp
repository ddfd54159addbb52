// The writers into GeoTIFF outputs made by the data layer, read back
// through GDAL itself.
#include "GPZUFunctions/viewshed/tally/HostRasterSink.h"

#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/error.h"
#include "tests/support/scratch_folder.h"
#include "tests/viewshed/tally/block_sinks.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
using Zu::AglInterval;
using Zu::CellPos;
using Zu::SparseRaster;

// Owns a BSTR for the length of one call. A temporary lives until the end of the full expression,
// so the string is freed only after the callee has returned.
struct B {
  BSTR b;
  explicit B(const std::string& s) : b(SysAllocString(quor::FromUtf8Lossy(s).c_str())) {}
  ~B() { SysFreeString(b); }
  operator BSTR() const { return b; }
};

// Cells of 30 map units; the top-left corner at (1000, 9000).
constexpr double kCell = 30, kLeft = 1000, kTop = 9000;

// Grows right and down from the fixed top-left corner. For 1300 columns and 90 rows, XMax is 1000
// + 39000 = 40000 and YMin is 9000 - 2700 = 6300.
WKSEnvelope ExtentOf(int32_t columns, int32_t rows) {
  WKSEnvelope e;
  e.XMin = kLeft;
  e.XMax = kLeft + kCell * columns;
  e.YMax = kTop;
  e.YMin = kTop - kCell * rows;
  return e;
}

// An output as the tool makes it: a GeoTIFF on the analysis grid with every
// band set to NoData.
struct Output {
  ComPtr<IRasterDataset> dataset;
  ComPtr<IRaster> raster;
  std::string path;
};

// Uses EXPECT and not ASSERT because it returns a value, which ASSERT does not allow. After a
// failure the raster may be null, so some callers check out.raster before going on.
Output MakeOutput(const gpzu::test::ScratchFolder& dir, const std::string& name, int32_t columns, int32_t rows, rstPixelType type,
                  double noData, LONG bands = 1) {
  Output o;
  ComPtr<IRasterAnalysisEnvironment> env;
  EXPECT_EQ(quor::data::CreateAnalysisEnvironment(env.put()), S_OK);
  ComPtr<ISpatialReference> sr;
  quor::data::CreateSpatialReferenceFromEpsg(32614, sr.put());
  env->putref_OutSpatialReference(sr.get());
  ComPtr<IEnvelope> e;
  // These are the same corners that ExtentOf computes. The sparse rasters are built on ExtentOf,
  // so the two must stay in step for cells to land in the same place.
  quor::data::CreateEnvelope(
      quor::data::Box{kLeft, kTop - kCell * rows, kLeft + kCell * columns, kTop, false}, sr.get(), e.put());
  VARIANT ev, cv, nd;
  VariantInit(&ev), VariantInit(&cv);
  // The variant borrows the envelope pointer: no reference is added and the variant is not
  // cleared, so e has to stay alive across SetExtent.
  ev.vt = VT_UNKNOWN, ev.punkVal = e.get();
  cv.vt = VT_R8, cv.dblVal = kCell;
  env->SetExtent(quorRasterEnvValue, &ev, nullptr);
  env->SetCellSize(quorRasterEnvValue, &cv);
  ComPtr<IWorkspace> ws;
  EXPECT_EQ(quor::data::OpenFolderWorkspace(dir.path().string(), ws.put()), S_OK);
  // NoData is built in the output's own pixel type, the same type that is passed to the dataset
  // creation below.
  EXPECT_EQ(quor::data::MakePixelVariant(type, noData, &nd), S_OK);
  const HRESULT hr = GEOUTIL_CreateRasterDataset(ws.get(), B(name), bands, type, nd, 0, 0, env.get(),
                                                 o.dataset.put(), false, false);
  EXPECT_EQ(hr, S_OK) << quor::data::LastErrorMessage();
  if (o.dataset) o.dataset->CreateDefaultRaster(o.raster.put());
  o.path = dir / name;
  return o;
}

// A whole band as GDAL reads the file, with its NoData value.
struct Band {
  int columns = 0, rows = 0;
  std::vector<double> values;
  double noData = 0;
  bool hasNoData = false;
  double at(int column, int row) const { return values[static_cast<size_t>(row) * columns + column]; }
};

// Reads by path and not through the host's objects, so the check sees what is in the file. Doubles
// hold each 8, 16 and 32-bit integer and each float exactly, which lets ExpectBand compare with
// plain equality.
Band ReadBand(const std::string& path, int band = 1) {
  GDALAllRegister();
  Band b;
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  EXPECT_TRUE(ds) << path;
  // The empty Band returned here has hasNoData false, so ExpectBand fails at its first assertion
  // and doesn't pass on zero cells.
  if (!ds) return b;
  GDALRasterBand* rb = ds->GetRasterBand(band);
  b.columns = ds->GetRasterXSize();
  b.rows = ds->GetRasterYSize();
  int has = 0;
  b.noData = rb->GetNoDataValue(&has);
  b.hasNoData = has != 0;
  b.values.resize(static_cast<size_t>(b.columns) * b.rows);
  EXPECT_EQ(rb->RasterIO(GF_Read, 0, 0, b.columns, b.rows, b.values.data(), b.columns, b.rows, GDT_Float64, 0, 0),
            CE_None);
  return b;
}

// Every cell of the band is the expected value, or NoData where none is.
void ExpectBand(const Band& b, const std::map<std::pair<int, int>, double>& cells) {
  // ASSERT leaves only this helper. The calling test carries on with its next statement after a
  // mismatch.
  ASSERT_TRUE(b.hasNoData);
  size_t withData = 0;
  for (int r = 0; r < b.rows; ++r)
    for (int c = 0; c < b.columns; ++c) {
      const auto it = cells.find({c, r});
      if (it == cells.end()) {
        ASSERT_EQ(b.at(c, r), b.noData) << c << ", " << r;
      } else {
        ASSERT_EQ(b.at(c, r), it->second) << c << ", " << r;
        ++withData;
      }
    }
  // Catches expected cells that lie outside the band: the loops never visit those, so withData
  // would fall short of the map's size.
  EXPECT_EQ(withData, cells.size());
}

// Adds n random counts to the raster and keeps the expected totals in a plain map. Cells can be
// drawn more than once, and then both sides add the values up. The same seed gives the same cells
// on each run.
template <class V, class IdxT>
std::map<std::pair<int, int>, double> Scatter(SparseRaster<V, IdxT>& r, unsigned seed, int n, int columns, int rows,
                                              int maxValue) {
  std::mt19937 rng(seed);
  std::map<std::pair<int, int>, double> cells;
  for (int i = 0; i < n; ++i) {
    // Braced initialisers are evaluated left to right, so the column is always drawn before the
    // row and the sequence doesn't depend on the compiler.
    const CellPos<IdxT> c{static_cast<IdxT>(rng() % columns), static_cast<IdxT>(rng() % rows)};
    const V v = static_cast<V>(1 + rng() % maxValue);
    r.AddCounts(1, &c, &v);
    cells[{c.column, c.row}] += v;
  }
  return cells;
}

template <class IdxT>
class HostSinkTest : public ::testing::Test {
 protected:
  // The fixture is a dependent base inside typed tests, which is why they reach this folder as
  // this->dir. Each test gets a folder of its own, so file names can repeat between tests.
  gpzu::test::ScratchFolder dir;
};
using IndexWidths = ::testing::Types<uint16_t, int32_t>;
// Runs each test body twice, once with 16-bit and once with 32-bit cell indexes.
TYPED_TEST_SUITE(HostSinkTest, IndexWidths);

// One observer group: the writer, after the run, puts exactly the count
// raster's cells into the output; the rest stays NoData. 1300 columns of
// 8-bit cells take two blocks of the default size across.
TYPED_TEST(HostSinkTest, OneGroupWrittenIntoGeoTiff) {
  using IdxT = TypeParam;
  constexpr int kCols = 1300, kRows = 90;
  Output out = MakeOutput(this->dir, "freq.tif", kCols, kRows, PT_UCHAR, 255);
  ASSERT_TRUE(out.raster);
  SparseRaster<uint8_t, IdxT> counts(ExtentOf(kCols, kRows), {kCols, kRows});
  // At most 9 is added per draw, so a cell would need 29 hits to pass 255. With 3000 draws over
  // 117000 cells that doesn't happen, and the 8-bit counts stay exact.
  const auto cells = Scatter(counts, 7, 3000, kCols, kRows, 9);

  {
    // The inner scope ends this sink before the writer below is given the same dataset and raster.
    Zu::HostRasterSink sink(out.dataset.get(), out.raster.get());
    Zu::OutputDescription d;
    ASSERT_EQ(sink.Describe(&d), S_OK);
    EXPECT_EQ(d.columns, kCols);
    EXPECT_EQ(d.rows, kRows);
    EXPECT_EQ(d.pixelType, PT_UCHAR);
    EXPECT_EQ(d.planes, 1);
    EXPECT_EQ(d.extent.XMin, kLeft);
    EXPECT_EQ(d.extent.YMax, kTop);
    // Whole 256-cell tiles; the host's width is the block's column count.
    LONG w = 0, h = 0;
    GEOUTIL_GetDefaultPBSize(ComPtr<IRaster>(out.raster).As<IRawBlocks>().get(), PT_UCHAR, 0.5, 1, &w, &h);
    EXPECT_EQ(d.blockColumns, w);
    EXPECT_EQ(d.blockRows, h);
    // 1280 is five 256-cell tiles, which leaves 20 of the 1300 columns for the second block. The
    // rows end at the raster's own 90, less than one tile.
    EXPECT_EQ(d.blockColumns, 1280);
    EXPECT_EQ(d.blockRows, kRows);
    EXPECT_EQ(d.alignColumns, 256);
    EXPECT_EQ(d.alignRows, 256);
  }
  ASSERT_EQ(Zu::WriteResultRaster<IdxT>(counts, out.dataset.get(), out.raster.get()), S_OK)
      << quor::data::LastErrorMessage();
  // Drops the references to the dataset and raster before GDAL opens the file by path, so that the
  // read doesn't run against an output still held open here.
  out = Output{};
  const Band b = ReadBand(this->dir / "freq.tif");
  EXPECT_EQ(b.noData, 255);
  ExpectBand(b, cells);
}

// Two observer groups: each is merged into what the one before left, in
// the counts, the observer bits and the heights.
TYPED_TEST(HostSinkTest, TwoGroupsMergedIntoGeoTiff) {
  using IdxT = TypeParam;
  constexpr int kCols = 1100, kRows = 70;
  const WKSEnvelope extent = ExtentOf(kCols, kRows);
  {
    Output out = MakeOutput(this->dir, "freq.tif", kCols, kRows, PT_USHORT, 65535);
    SparseRaster<uint16_t, IdxT> counts(extent, {kCols, kRows});
    auto total = Scatter(counts, 1, 2000, kCols, kRows, 5);
    ASSERT_EQ(Zu::MergeCountRaster<IdxT>(counts, out.dataset.get(), out.raster.get()), S_OK);
    // Without Clear the second merge would add the first group's counts again.
    counts.Clear();
    // Scatter runs once, before the loop starts, and refills counts for the next merge while the
    // loop adds its map to the expected totals. Even 4000 draws of 5 on one cell give 20000, which
    // fits 16 bits.
    for (const auto& [at, v] : Scatter(counts, 2, 2000, kCols, kRows, 5)) total[at] += v;
    ASSERT_EQ(Zu::MergeCountRaster<IdxT>(counts, out.dataset.get(), out.raster.get()), S_OK);
    out = Output{};
    ExpectBand(ReadBand(this->dir / "freq.tif"), total);
  }
  {
    Output out = MakeOutput(this->dir, "obs.tif", kCols, kRows, PT_UCHAR, 0);
    SparseRaster<uint8_t, IdxT> bits(extent, {kCols, kRows});
    const CellPos<IdxT> c[3] = {{0, 0}, {700, 33}, {1099, 69}};
    const uint8_t group1[3] = {0, 1, 7}, group2[3] = {2, 1, 3};
    bits.OrObserverBit(3, c, group1);
    ASSERT_EQ(Zu::MergeObserverRaster<IdxT>(bits, out.dataset.get(), out.raster.get()), S_OK);
    bits.Clear();
    // The offset of 1 skips the first cell, so (0, 0) must keep bit 0 from group one. At (700, 33)
    // both groups set bit 1 and the result stays 0b10, where adding would give 4. At (1099, 69)
    // bits 7 and 3 combine to 0b10001000.
    bits.OrObserverBit(2, c + 1, group2 + 1);
    ASSERT_EQ(Zu::MergeObserverRaster<IdxT>(bits, out.dataset.get(), out.raster.get()), S_OK);
    out = Output{};
    ExpectBand(ReadBand(this->dir / "obs.tif"), {{{0, 0}, 0b1}, {{700, 33}, 0b10}, {{1099, 69}, 0b10001000}});
  }
  {
    Output out = MakeOutput(this->dir, "agl.tif", kCols, kRows, PT_FLOAT, -FLT_MAX);
    SparseRaster<float, IdxT> agl(extent, {kCols, kRows});
    const CellPos<IdxT> c[2] = {{10, 10}, {800, 60}};
    // The lower height wins whichever group brings it: 2.0 from the second group replaces 3.5,
    // while 1.25 from the first survives 4.0.
    const float h1[2] = {3.5f, 1.25f}, h2[2] = {2.0f, 4.0f};
    agl.SetCellsMin(2, c, h1);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ((Zu::MergeAglRaster<IdxT, float>(agl, out.dataset.get(), out.raster.get())), S_OK);
    agl.Clear();
    agl.SetCellsMin(2, c, h2);
    ASSERT_EQ((Zu::MergeAglRaster<IdxT, float>(agl, out.dataset.get(), out.raster.get())), S_OK);
    out = Output{};
    ExpectBand(ReadBand(this->dir / "agl.tif"), {{{10, 10}, 2.0}, {{800, 60}, 1.25}});
  }
}

// Every output the tool makes, through the writer it gets: the first output
// of FREQUENCY and OBSERVERS in each width, the scaled counts of a vertical
// error, and the second output of one band and of three.
TYPED_TEST(HostSinkTest, EveryOutputPixelType) {
  using IdxT = TypeParam;
  constexpr int kCols = 40, kRows = 30;
  const WKSEnvelope extent = ExtentOf(kCols, kRows);
  // The first cell, an inner one and the last, so a shift or a swapped axis shows up at the
  // corners.
  const CellPos<IdxT> c[3] = {{0, 0}, {17, 9}, {39, 29}};
  using Cells = std::map<std::pair<int, int>, double>;

  SparseRaster<uint8_t, IdxT> u8(extent, {kCols, kRows});
  const uint8_t u8v[3] = {1, 200, 253};
  u8.AddCounts(3, c, u8v);
  SparseRaster<uint16_t, IdxT> u16(extent, {kCols, kRows});
  const uint16_t u16v[3] = {1, 300, 65533};
  u16.AddCounts(3, c, u16v);
  SparseRaster<uint32_t, IdxT> u32(extent, {kCols, kRows});
  // The two large values don't fit a signed 32-bit integer. A signed conversion on the way to the
  // file would turn them negative.
  const uint32_t u32v[3] = {1, 0x80000000u, 0xFFFFFFFEu};
  u32.OrMasks(3, c, u32v);
  SparseRaster<uint32_t, IdxT> s32(extent, {kCols, kRows});
  // Held as unsigned counts but written to a signed output. 2147483647 is the largest value that
  // survives, and 70000 shows that nothing is cut to 16 bits.
  const uint32_t s32v[3] = {1, 70000, 2147483647u};
  s32.AddCounts(3, c, s32v);
  SparseRaster<uint8_t, IdxT> trials(extent, {kCols, kRows});
  // Scaled by 0.2f these become 1.0, 0.2f and 7 * 0.2f. The expected values are computed in float
  // too, so the comparison can be exact.
  const uint8_t tv[3] = {5, 1, 7};
  trials.AddCounts(3, c, tv);
  SparseRaster<float, IdxT> heights(extent, {kCols, kRows});
  // Zero and negative heights are real data and must not be mistaken for an empty cell.
  const float hv[3] = {0.0f, -2.5f, 1e6f};
  heights.SetCellsMin(3, c, hv);
  SparseRaster<AglInterval, IdxT> intervals(extent, {kCols, kRows});
  // Each member goes to its own band: the first cell's {1, 2, 3} is expected as 1 in band 1, 2 in
  // band 2 and 3 in band 3.
  const AglInterval iv[3] = {{1, 2, 3}, {-1, -2, -3}, {0.5f, 0.25f, 0.75f}};
  intervals.SetCells(3, c, iv);

  struct Case {
    const char* name;
    rstPixelType type;
    double noData;
    LONG bands;
    // One signature for all writers, so a single loop can drive them. The lambdas capture the
    // rasters above by reference and bind extras such as the scale.
    std::function<HRESULT(IRasterDataset*, IRaster*)> write;
    std::vector<Cells> expected;  // per band
  } cases[] = {
      {"u8.tif", PT_UCHAR, 255, 1, [&](auto* d, auto* r) { return Zu::WriteResultRaster<IdxT>(u8, d, r); },
       {{{{0, 0}, 1}, {{17, 9}, 200}, {{39, 29}, 253}}}},
      {"u16.tif", PT_USHORT, 65535, 1, [&](auto* d, auto* r) { return Zu::WriteResultRaster<IdxT>(u16, d, r); },
       {{{{0, 0}, 1}, {{17, 9}, 300}, {{39, 29}, 65533}}}},
      {"u32.tif", PT_ULONG, 0, 1, [&](auto* d, auto* r) { return Zu::WriteResultRaster<IdxT>(u32, d, r); },
       {{{{0, 0}, 1}, {{17, 9}, 2147483648.0}, {{39, 29}, 4294967294.0}}}},
      {"s32.tif", PT_LONG, -1, 1, [&](auto* d, auto* r) { return Zu::WriteResultRaster<IdxT>(s32, d, r); },
       {{{{0, 0}, 1}, {{17, 9}, 70000}, {{39, 29}, 2147483647.0}}}},
      {"scaled.tif", PT_FLOAT, -FLT_MAX, 1,
       [&](auto* d, auto* r) { return Zu::WriteResultRasterScaled<IdxT>(trials, d, r, 0.2f); },
       {{{{0, 0}, 1.0}, {{17, 9}, 0.2f}, {{39, 29}, 7 * 0.2f}}}},
      {"agl.tif", PT_FLOAT, -FLT_MAX, 1,
       [&](auto* d, auto* r) { return Zu::WriteSecondResultRaster<IdxT>(heights, d, r); },
       {{{{0, 0}, 0.0}, {{17, 9}, -2.5}, {{39, 29}, 1e6}}}},
      {"interval.tif", PT_FLOAT, -FLT_MAX, 3,
       [&](auto* d, auto* r) { return Zu::WriteSecondResultRasterThreePlane<IdxT>(intervals, d, r); },
       {{{{0, 0}, 1}, {{17, 9}, -1}, {{39, 29}, 0.5}},
        {{{0, 0}, 2}, {{17, 9}, -2}, {{39, 29}, 0.25}},
        {{{0, 0}, 3}, {{17, 9}, -3}, {{39, 29}, 0.75}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Output out = MakeOutput(this->dir, k.name, kCols, kRows, k.type, k.noData, k.bands);
    ASSERT_TRUE(out.raster);
    ASSERT_EQ(k.write(out.dataset.get(), out.raster.get()), S_OK) << quor::data::LastErrorMessage();
    out = Output{};
    for (LONG band = 0; band < k.bands; ++band) {
      // GDAL numbers bands from 1, while the expected list is indexed from 0.
      const Band b = ReadBand(this->dir / k.name, band + 1);
      EXPECT_EQ(b.noData, k.type == PT_FLOAT ? static_cast<double>(-FLT_MAX) : k.noData);
      ExpectBand(b, k.expected[static_cast<size_t>(band)]);
    }
  }
}

// An empty raster writes nothing and succeeds; failures come back as the
// host's error: the third block's write, a dataset open read-only, a raster
// that cannot be written or does not answer for its blocks.
TYPED_TEST(HostSinkTest, EmptyRasterAndFailures) {
  using IdxT = TypeParam;
  // 32-bit cells: blocks of 512 columns, three across.
  constexpr int kCols = 1100, kRows = 40;
  const WKSEnvelope extent = ExtentOf(kCols, kRows);
  SparseRaster<uint32_t, IdxT> bits(extent, {kCols, kRows});
  {
    Output out = MakeOutput(this->dir, "empty.tif", kCols, kRows, PT_ULONG, 0);
    EXPECT_EQ(Zu::WriteResultRaster<IdxT>(bits, out.dataset.get(), out.raster.get()), S_OK);
    EXPECT_EQ(Zu::MergeObserverRaster<IdxT>(bits, out.dataset.get(), out.raster.get()), S_OK);
    out = Output{};
    ExpectBand(ReadBand(this->dir / "empty.tif"), {});
  }

  std::vector<CellPos<IdxT>> row;
  // Fills row 3 across the full width, so each of the three blocks, starting at columns 0, 512 and
  // 1024, has something to write.
  for (int col = 0; col < kCols; ++col) row.push_back({static_cast<IdxT>(col), 3});
  const std::vector<uint32_t> ones(row.size(), 1);
  bits.OrMasks(static_cast<uint32_t>(row.size()), row.data(), ones.data());
  {
    Output out = MakeOutput(this->dir, "third.tif", kCols, kRows, PT_ULONG, 0);
    {
      Zu::HostRasterSink sink(out.dataset.get(), out.raster.get());
      // Only the third write fails, and the 0 leaves reads alone. The writer has to return the
      // sink's own error code unchanged.
      tally_test::FailingSink third(sink, 3, 0, QUOR_E_WRITE_FAULT);
      EXPECT_EQ(Zu::WriteResultRaster<IdxT>(bits, third), QUOR_E_WRITE_FAULT);
    }
    out = Output{};
    const Band b = ReadBand(this->dir / "third.tif");
    // Blocks written before the failure stay in the file: two blocks of 512 give columns 0 to 1023
    // the value 1, and the rest keep NoData, which is 0.
    for (int col = 0; col < kCols; ++col) ASSERT_EQ(b.at(col, 3), col < 1024 ? 1 : 0) << col;
  }
  {
    // Made, closed, opened again for reading only: nothing can be written.
    MakeOutput(this->dir, "readonly.tif", kCols, kRows, PT_ULONG, 0);
    ComPtr<IRasterDataset> ds;
    ASSERT_EQ(quor::data::OpenRasterDataset(this->dir / "readonly.tif", false, ds.put()), S_OK);
    ComPtr<IRaster> r;
    ds->CreateDefaultRaster(r.put());
    EXPECT_EQ(Zu::WriteResultRaster<IdxT>(bits, ds.get(), r.get()), E_ACCESSDENIED);
    EXPECT_EQ(Zu::MergeObserverRaster<IdxT>(bits, ds.get(), r.get()), E_ACCESSDENIED);
  }
  {
    // A raster moved off its dataset's grid cannot be written through.
    Output out = MakeOutput(this->dir, "moved.tif", kCols, kRows, PT_ULONG, 0);
    ComPtr<IRasterProps> props = ComPtr<IRaster>(out.raster).As<IRasterProps>();
    ComPtr<IEnvelope> shifted;
    // Both X edges move by 7, so the cell size stays 30 while the grid falls between the dataset's
    // cells.
    quor::data::CreateEnvelope(quor::data::Box{kLeft + 7, extent.YMin, extent.XMax + 7, kTop, false}, nullptr,
                               shifted.put());
    ASSERT_EQ(props->put_Extent(shifted.get()), S_OK);
    EXPECT_EQ(Zu::WriteResultRaster<IdxT>(bits, out.dataset.get(), out.raster.get()), E_NOTIMPL);
  }
  // The raster still holds row 3 here, so this call can't succeed merely for having nothing to
  // write.
  EXPECT_EQ(Zu::WriteResultRaster<IdxT>(bits, nullptr, nullptr), E_POINTER);
}

// A raster that offers no write interface or no block layout fails the
// call before any block; it is not taken as written.
struct UnwritableRaster final : IRaster {
  explicit UnwritableRaster(IRaster* inner) : inner(inner) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == uuidof<IUnknown>() || riid == uuidof<IRaster>()) {
      *ppv = static_cast<IRaster*>(this);
      AddRef();
      return S_OK;
    }
    // Properties and blocks come from the real raster, never its writing.
    if (riid == uuidof<IRasterProps>()) return inner->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes at zero, because the test keeps this object on the stack.
  ULONG Release() override { return --refs; }
  HRESULT Read(IPnt* at, IPixelBlock* block) override { return inner->Read(at, block); }
  HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) override { return inner->CreatePixelBlock(size, block); }
  HRESULT get_ResampleMethod(rstResamplingTypes* m) override { return inner->get_ResampleMethod(m); }
  HRESULT put_ResampleMethod(rstResamplingTypes m) override { return inner->put_ResampleMethod(m); }
  ComPtr<IRaster> inner;
  // Starts at 1 for the test's own hold on the object.
  ULONG refs = 1;
};

TEST(HostSink, MissingInterfacesAreErrors) {
  gpzu::test::ScratchFolder dir;
  Output out = MakeOutput(dir, "out.tif", 50, 40, PT_UCHAR, 255);
  SparseRaster<uint8_t, uint16_t> counts(ExtentOf(50, 40), {50, 40});
  const CellPos<uint16_t> c{4, 4};
  const uint8_t one = 1;
  // One counted cell is enough to make the writers go to the output, since an empty raster would
  // succeed without it.
  counts.AddCounts(1, &c, &one);
  UnwritableRaster noEdit(out.raster.get());
  EXPECT_EQ(Zu::WriteResultRaster<uint16_t>(counts, out.dataset.get(), &noEdit), E_NOINTERFACE);
  EXPECT_EQ(Zu::MergeCountRaster<uint16_t>(counts, out.dataset.get(), &noEdit), E_NOINTERFACE);
  // Back at the starting count, so the failing calls released each reference they took on the
  // raster.
  EXPECT_EQ(noEdit.refs, 1u);
}

}  // namespace
