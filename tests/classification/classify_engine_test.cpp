// The maximum likelihood decision of the classify engine against the
// largest log-likelihood computed here by Cholesky solves, on a definition
// file written by the trainers' writer from known means and covariances.
#include "GPZUFunctions/classification/shared/ClassifierDefinition.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/pixmere/classify.h"
#include "tests/support/read_grid.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace {

using quor::ComPtr;
namespace data = quor::data;
using Matrix = std::vector<double>;  // n x n, row by row

// Lower Cholesky factor of a symmetric positive definite matrix.
Matrix Cholesky(const Matrix& a, size_t n) {
  // The zero fill matters, because only j <= i is written and the upper triangle must read as 0.
  // Rows are built top down, so each entry uses only finished ones: for class a's covariance, l00
  // = sqrt(4) = 2, l10 = 1 / 2 = 0.5, l11 = sqrt(3 - 0.25) = 1.658. A matrix that is not positive
  // definite is not detected and shows up as NaN or a division by zero.
  Matrix l(n * n, 0.0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j <= i; ++j) {
      double s = a[i * n + j];
      for (size_t k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
      l[i * n + j] = i == j ? std::sqrt(s) : s / l[j * n + j];
    }
  return l;
}

// d' A^-1 d by two triangular solves, never forming the inverse.
double QuadraticForm(const Matrix& l, const std::vector<double>& d) {
  // Forward substitution solves L y = d. As A = L L', the form d' A^-1 d is then just the sum of
  // the squares of y. The factor must be the lower one, of the same order as d.
  const size_t n = d.size();
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) {
    double s = d[i];
    for (size_t k = 0; k < i; ++k) s -= l[i * n + k] * y[k];
    y[i] = s / l[i * n + i];
  }
  double q = 0;
  for (double v : y) q += v * v;
  return q;
}

// The inverse by Gauss-Jordan elimination with partial pivoting.
Matrix Inverse(Matrix a, size_t n) {
  // The matrix is taken by value because the elimination uses it up: while it turns into the
  // identity, the same row operations turn inv into the inverse. A singular matrix is not caught
  // and would divide by zero.
  Matrix inv(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) inv[i * n + i] = 1;
  for (size_t c = 0; c < n; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    for (size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[p * n + k]), std::swap(inv[c * n + k], inv[p * n + k]);
    // The pivot is copied first, since the loop overwrites a[c][c] with 1 and the rest of the row
    // would then be divided by 1. The factor f below is copied for the same reason.
    const double d = a[c * n + c];
    for (size_t k = 0; k < n; ++k) a[c * n + k] /= d, inv[c * n + k] /= d;
    for (size_t r = 0; r < n; ++r)
      if (r != c) {
        const double f = a[r * n + c];
        for (size_t k = 0; k < n; ++k) a[r * n + k] -= f * a[c * n + k], inv[r * n + k] -= f * inv[c * n + k];
      }
  }
  return inv;
}

// The true statistics of one class. Both the definition file and the expected answers are derived
// from them.
struct KnownClass {
  int32_t value;
  std::vector<double> mean;
  Matrix covariance;
};

// Three classes of three bands with correlated, unequal spreads.
std::vector<KnownClass> Classes(int32_t a, int32_t b, int32_t c) {
  // Each covariance must stay symmetric and positive definite, or Cholesky fails. The order of the
  // classes also fixes the order of the counts in the tests.
  return {{a, {10, 20, 30}, {4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2}},
          {b, {14, 18, 33}, {9, -2, 1, -2, 5, 0, 1, 0, 6}},
          {c, {8, 25, 28}, {1, 0.3, 0, 0.3, 1.5, 0.1, 0, 0.1, 0.8}}};
}

// Supplies both sides of the comparison: a definition file and a raster for the engine, and
// Expected, which works out each cell's class from the same statistics without using the engine.
class ClassifyEngine : public ::testing::Test {
 protected:
  // Neither side is a multiple of the small block size 5 (37 = 7 * 5 + 2, 23 = 4 * 5 + 3), while
  // 512 exceeds both.
  static constexpr LONG kCols = 37, kRows = 23, kBands = 3;

  void SetUp() override { GDALAllRegister(); }

  // Returns the path the writer reports. The base path is the same on each call, so read one
  // definition before writing the next.
  std::wstring WriteDefinition(const std::vector<KnownClass>& known) {
    ZuClassify::DefinitionCommon common;
    common.path = (dir_.path() / "model").wstring();
    std::vector<pixmere::ClassifierClassRecord> classes;
    std::vector<pixmere::MlcClassStats> stats;
    for (const auto& k : known) {
      classes.push_back({k.value, L"c" + std::to_wstring(k.value), -1, -1, -1});
      const Matrix l = Cholesky(k.covariance, 3);
      // The determinant of L L' is the squared product of L's diagonal, hence the doubled
      // logarithms. Class a has determinant 21.29, so lnDet is about 3.06.
      double lnDet = 0;
      for (size_t i = 0; i < 3; ++i) lnDet += 2 * std::log(l[i * 3 + i]);
      // The file receives the explicit inverse, whereas Expected solves with the Cholesky factor,
      // so the two sides reach the quadratic form by different arithmetic.
      stats.push_back({100, lnDet, k.mean, Inverse(k.covariance, 3)});
    }
    std::wstring written, error;
    EXPECT_EQ(ZuClassify::WriteMaximumLikelihoodDefinition(common, classes, stats, {}, 0, &written, &error), S_OK)
        << std::string(error.begin(), error.end());
    return written;
  }

  // Cells spread over the classes' means, every 17th one NoData in one band.
  ComPtr<IRaster> Input(std::vector<double>* cells) {
    data::RasterCreateOptions o;
    o.columns = kCols, o.rows = kRows, o.bands = kBands, o.pixelType = PT_FLOAT, o.hasNoData = true, o.noData = -9999;
    ComPtr<IRasterDataset> ds;
    EXPECT_EQ(data::CreateRasterDataset(dir_ / "in.tif", o, ds.put()), S_OK);
    // A fixed seed repeats the same cells on each run with a given standard library.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-4, 4);
    const double centre[3] = {11, 21, 30};
    cells->resize(static_cast<size_t>(kCols * kRows * kBands));
    for (size_t c = 0; c < static_cast<size_t>(kCols * kRows); ++c)
      for (size_t b = 0; b < 3; ++b) {
        // The engine reads floats from the file while Expected reads these doubles. Steps of 1/64
        // at this size survive the conversion unchanged, so both sides decide on identical
        // numbers.
        double v = std::round((centre[b] + u(gen)) * 64) / 64;  // exact in float
        // The affected band rotates: cell 5 loses band 2, cell 22 band 1, cell 39 band 0. That
        // makes 50 of the 851 cells, and a check of a single band would miss some of them.
        if (c % 17 == 5 && b == c % 3) v = -9999;
        (*cells)[c * 3 + b] = v;
      }
    // Let go of the dataset before GDAL opens the same file for update. GDALClose below then
    // flushes the cells before the file is opened again for reading.
    ds = nullptr;
    auto* g = static_cast<GDALDataset*>(GDALOpen((dir_ / "in.tif").c_str(), GA_Update));
    for (int b = 0; b < 3; ++b) {
      std::vector<float> band(static_cast<size_t>(kCols * kRows));
      // The vector holds the bands of a cell side by side, while RasterIO here writes one whole
      // band at a time, numbered from 1.
      for (size_t c = 0; c < band.size(); ++c) band[c] = static_cast<float>((*cells)[c * 3 + static_cast<size_t>(b)]);
      EXPECT_EQ(g->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, kCols, kRows, band.data(), kCols, kRows,
                                                  GDT_Float32, 0, 0),
                CE_None);
    }
    GDALClose(g);
    EXPECT_EQ(data::OpenRasterDataset(dir_ / "in.tif", false, ds.put()), S_OK);
    ComPtr<IRaster> r;
    ds->CreateDefaultRaster(r.put());
    return r;
  }

  // The class value of the largest log-likelihood (first of equals), or
  // nothing for a NoData cell.
  static std::optional<int32_t> Expected(const std::vector<KnownClass>& known, const double* x) {
    // One NoData band is enough to make the whole cell NoData.
    for (int b = 0; b < 3; ++b)
      if (x[b] == -9999) return std::nullopt;
    double best = -INFINITY;
    int32_t value = 0;
    for (const auto& k : known) {
      const Matrix l = Cholesky(k.covariance, 3);
      double lnDet = 0;
      for (size_t i = 0; i < 3; ++i) lnDet += 2 * std::log(l[i * 3 + i]);
      // The constant term of the normal density is left out, being equal for all classes. A cell
      // at class a's mean (10, 20, 30) scores -1.53 for a, while b can never exceed -0.5 * ln 241
      // = -2.74.
      const double g = -0.5 * lnDet - 0.5 * QuadraticForm(l, {x[0] - k.mean[0], x[1] - k.mean[1], x[2] - k.mean[2]});
      if (g > best) best = g, value = k.value;
    }
    return value;
  }

  gpzu::test::ScratchFolder dir_;
};

TEST_F(ClassifyEngine, EveryCellTakesTheClassOfLargestLikelihoodWhateverBlocksAndWorkers) {
  // The first set fits a byte with 255 left free for NoData. In the second, -5 needs a signed
  // type, and 32766 is the last value below the NoData value 32767.
  struct Case {
    int32_t a, b, c;
    rstPixelType type;
    double noData;
  } cases[] = {{3, 7, 200, PT_UCHAR, 255}, {-5, 300, 32766, PT_SHORT, 32767}};
  std::vector<double> cells;
  ComPtr<IRaster> input = Input(&cells);
  int run = 0;
  for (const auto& cs : cases) {
    const auto known = Classes(cs.a, cs.b, cs.c);
    pixmere::ClassifierDefinition def;
    std::wstring error;
    ASSERT_EQ(pixmere::ReadClassifierDefinition(WriteDefinition(known), &def, &error), S_OK);
    std::unique_ptr<pixmere::MlcClassifier> classifier;
    ASSERT_EQ(pixmere::MlcClassifier::Create(def, &classifier, &error), S_OK);
    rstPixelType type = PT_UNKNOWN;
    double noData = 0;
    ASSERT_EQ(pixmere::ClassifiedPixelType(def.classes, &type, &noData, &error), S_OK);
    EXPECT_EQ(type, cs.type);
    EXPECT_EQ(noData, cs.noData);
    for (int workers : {1, 4})
      for (int block : {5, 512}) {
        const std::string tag = std::to_string(cs.a) + ": " + std::to_string(workers) + " workers, blocks of " +
                                std::to_string(block);
        // Each combination writes its own file, out0 to out7, so no run can pass on cells left by
        // another.
        const std::string path = dir_ / ("out" + std::to_string(run++) + ".tif");
        data::RasterCreateOptions o;
        o.columns = kCols, o.rows = kRows, o.pixelType = type, o.hasNoData = true, o.noData = noData;
        ComPtr<IRasterDataset> ds;
        ASSERT_EQ(data::CreateRasterDataset(path, o, ds.put()), S_OK);
        ComPtr<IRaster> out;
        ds->CreateDefaultRaster(out.put());
        pixmere::ClassifyBlocksOptions options;
        options.workers = workers, options.blockSize = block;
        std::vector<int64_t> counts;
        ASSERT_EQ(pixmere::ClassifyRasterBlocks(*classifier, {input.get()}, out.get(), ds.get(), options, &counts,
                                                &error),
                  S_OK)
            << tag;
        // Both references are dropped before the file is read back, so that the check does not
        // read a file still open for writing.
        out = nullptr, ds = nullptr;
        const auto grid = gpzu::test::ReadGrid(path);
        ASSERT_EQ(grid.cells.size(), static_cast<size_t>(kCols * kRows)) << tag;
        // Counts follow the order of the classes, not their values, and leave NoData cells out:
        // the three add up to 851 - 50 = 801.
        std::vector<int64_t> want(3, 0);
        for (size_t c = 0; c < grid.cells.size(); ++c) {
          const auto e = Expected(known, &cells[c * 3]);
          // Validity is compared first, because a NoData cell has no class to compare.
          ASSERT_EQ(grid.valid[c], e.has_value()) << tag << ", cell " << c;
          if (!e) continue;
          ASSERT_EQ(grid.cells[c], *e) << tag << ", cell " << c;
          for (size_t k = 0; k < 3; ++k) want[k] += known[k].value == *e;
        }
        EXPECT_EQ(counts, want) << tag;
        for (int64_t n : want) EXPECT_GT(n, 0) << tag << ": the fixture reaches every class";
      }
  }
}

// A run of cells at a time gives each cell the class ClassIndex gives it
// alone, bit for bit: random statistics of 1 to 9 bands, iso cluster
// scaling, two equal classes (the first wins), a class whose likelihood is
// not a number for infinite cells, and cells with NaN or infinite values.
TEST(ClassifyEngineRuns, EachCellTakesTheClassOfItsOwnDecision) {
  struct Case {
    const char* kind;
    size_t bands, classes, cells;
  } cases[] = {{"MaximumLikelihood", 3, 4, 1000}, {"MaximumLikelihood", 1, 3, 300},
               {"IsoCluster", 4, 6, 777},         {"MaximumLikelihood", 9, 3, 513},
               {"IsoCluster", 2, 5, 256}};
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ", " + std::to_string(c.bands) + " bands, " + std::to_string(c.classes) +
                 " classes, " + std::to_string(c.cells) + " cells");
    const size_t n = c.bands;
    pixmere::ClassifierDefinition def;
    def.classifier = c.kind;
    def.numberBands = static_cast<int32_t>(n);
    for (size_t k = 0; k < c.classes; ++k) {
      // Values start at 10, so they cannot be confused with the class positions, from 0, that
      // ClassIndex returns.
      def.classes.push_back({static_cast<int32_t>(10 + k), L"c", -1, -1, -1});
      // A x A' + diagonal: symmetric positive definite.
      Matrix a(n * n), inv(n * n, 0.0);
      for (double& v : a) v = u(gen);
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
          // A x A' has no negative eigenvalue, so adding 0.5 on the diagonal keeps them all at 0.5
          // or more, even if A is singular.
          for (size_t l = 0; l < n; ++l) inv[i * n + j] += a[i * n + l] * a[j * n + l];
          if (i == j) inv[i * n + j] += 0.5;
        }
      std::vector<double> mean(n);
      for (double& v : mean) v = 50 * u(gen);
      // The log determinant is random and unrelated to inv. That is enough here, since the test
      // compares two routes through one classifier, not a true likelihood.
      def.mlcStats.push_back({100, 4 * u(gen), mean, inv});
    }
    // Only the statistics are copied. The class values stay 10 and 11, and position 1 ties with
    // position 0 on every cell.
    def.mlcStats[1] = def.mlcStats[0];  // equal classes
    if (std::string(c.kind) == "IsoCluster")
      for (size_t b = 0; b < n; ++b) def.ranges.push_back({-60.0 + b, 40.0 + 3 * b});
    std::unique_ptr<pixmere::MlcClassifier> classifier;
    std::wstring error;
    ASSERT_EQ(pixmere::MlcClassifier::Create(def, &classifier, &error), S_OK);

    std::vector<double> x(c.cells * n);
    for (double& v : x) v = 60 * u(gen);
    // Cells 3 and 7 get NaN in their first and last band, cells 11 and 13 an infinity in the
    // first. With one band, first and last coincide.
    x[3 * n] = std::numeric_limits<double>::quiet_NaN();
    x[7 * n + n - 1] = std::numeric_limits<double>::quiet_NaN();
    x[11 * n] = std::numeric_limits<double>::infinity();
    x[13 * n] = -std::numeric_limits<double>::infinity();
    // -2 is neither a class position nor the -1 for no class, so a cell that ClassIndices leaves
    // unwritten fails the comparison.
    std::vector<int32_t> got(c.cells, -2);
    classifier->ClassIndices(x.data(), c.cells, got.data());
    std::set<int32_t> seen;
    for (size_t i = 0; i < c.cells; ++i) {
      ASSERT_EQ(got[i], classifier->ClassIndex(&x[i * n])) << "cell " << i;
      seen.insert(got[i]);
    }
    EXPECT_EQ(got[3], -1);
    EXPECT_EQ(got[7], -1);
    EXPECT_FALSE(seen.count(1)) << "the second of two equal classes never wins";
    // -1 is removed so that only real classes count. Without at least two of them, a classifier
    // with one constant answer would pass.
    seen.erase(-1);
    EXPECT_GE(seen.size(), 2u) << "the cells reach several classes";
  }
}

TEST_F(ClassifyEngine, RefusesWhatItCannotClassify) {
  std::vector<double> cells;
  ComPtr<IRaster> input = Input(&cells);
  auto known = Classes(1, 2, 3);
  pixmere::ClassifierDefinition def;
  std::wstring error;
  ASSERT_EQ(pixmere::ReadClassifierDefinition(WriteDefinition(known), &def, &error), S_OK);

  // Another kind of classifier, statistics short of a class.
  pixmere::ClassifierDefinition other = def;
  // Changes are made to a copy, because def must stay valid for the band count check at the end.
  other.classifier = "RandomTrees";
  std::unique_ptr<pixmere::MlcClassifier> classifier;
  EXPECT_EQ(pixmere::MlcClassifier::Create(other, &classifier, &error), E_FAIL);
  other = def;
  other.mlcStats.pop_back();
  EXPECT_EQ(pixmere::MlcClassifier::Create(other, &classifier, &error), E_FAIL);

  // A class value no classified raster can hold.
  rstPixelType type;
  double noData;
  auto classes = def.classes;
  // 40000 is beyond a signed 16-bit cell. 32767 would fit but is taken by NoData.
  classes[1].ClassValue = 40000;
  EXPECT_EQ(pixmere::ClassifiedPixelType(classes, &type, &noData, &error), E_FAIL);
  classes[1].ClassValue = 32767;  // the NoData value itself
  EXPECT_EQ(pixmere::ClassifiedPixelType(classes, &type, &noData, &error), E_FAIL);

  // An input whose band count differs from the file's.
  ASSERT_EQ(pixmere::MlcClassifier::Create(def, &classifier, &error), S_OK);
  data::RasterCreateOptions o;
  o.columns = kCols, o.rows = kRows, o.pixelType = PT_UCHAR, o.hasNoData = true, o.noData = 255;
  ComPtr<IRasterDataset> ds;
  ASSERT_EQ(data::CreateRasterDataset(dir_ / "out.tif", o, ds.put()), S_OK);
  ComPtr<IRaster> out;
  ds->CreateDefaultRaster(out.put());
  // Cleared so that text from the earlier refusals cannot satisfy the search for the band count.
  error.clear();
  // The same three-band raster is passed twice, which stacks to 6 bands against the 3 of the
  // definition.
  EXPECT_EQ(pixmere::ClassifyRasterBlocks(*classifier, {input.get(), input.get()}, out.get(), ds.get(), {}, nullptr,
                                          &error),
            E_FAIL);
  EXPECT_NE(error.find(L"6 bands"), std::wstring::npos);
}

}  // namespace
