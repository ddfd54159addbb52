// The multivariate tools end to end on small generated bands, each result
// against a reference worked out here: sums for the statistics, numpy's
// eigen-decomposition for the principal components, the closed forms of two
// bands (2 x 2 inverses, the chi-square tail exp(-d2 / 2)) for the
// classification, and pooled sums for merged signatures and the dendrogram.
#include "GPZUFunctions/catalogue/multivariate/MultivariateTools.h"
#include "platform/host/data/drivers.h"
#include "platform/host/rasterops/multivariate/signatures.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/tool_runs.h"

#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using quor::raster::PixelType;
using quor::raster::mv::SignatureSet;
namespace fs = std::filesystem;

// The statistics test filters cells with a[i] != ND, which works because this is an ordinary
// number. A NaN compares unequal to itself, so it would let the masked cells into the reference
// sums.
constexpr double ND = quor::raster::testing::ND;

// A file that cannot be opened gives an empty string and no error, so a missing output shows up
// later as a wrong number of rows in Section.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rows of numbers that follow a "# title" line, up to the next "#".
std::vector<std::vector<double>> Section(const std::string& text, const std::string& title) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  bool on = false;
  while (std::getline(in, line)) {
    // A line starting with "# " closes the section before it, and the wanted title is matched as a
    // prefix: "Layer 2" opens on "# Layer 2" whatever follows on that line. Lines ahead of the
    // first match are skipped because on starts false.
    if (line.rfind("# ", 0) == 0) {
      on = line.rfind("# " + title, 0) == 0;
      continue;
    }
    if (!on) continue;
    std::istringstream words(line);
    std::vector<double> row;
    std::string w;
    bool numeric = true;
    while (words >> w) {
      char* end = nullptr;
      const double d = std::strtod(w.c_str(), &end);
      // strtod stops at the first character it cannot use, so anything left at end marks a word.
      // One word drops the whole line at the push below, which is how column headings stay out of
      // the rows.
      if (*end) numeric = false;
      row.push_back(d);
    }
    // Blank lines give an empty row and are left out, so callers can assert the exact number of
    // rows.
    if (numeric && !row.empty()) rows.push_back(row);
  }
  return rows;
}

// A refused run: it fails and leaves no output.
void ExpectRefused(const gpzu::test::RunResult& run, const std::string& output) {
  // Both checks are non-fatal, so a failure here does not stop the calling test. The file check
  // means something only if no earlier run wrote the same path, so give a refused run an output
  // name of its own.
  EXPECT_NE(run.exit, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(output)) << output;
}

// Population mean and covariance of samples, by plain sums.
void MeanCovariance(const std::vector<std::vector<double>>& s, std::vector<double>* mean, std::vector<double>* cov) {
  // At least one sample is needed, since front() on an empty vector is undefined. The divisor is N
  // and not N - 1: the samples 1 and 3 give mean 2 and variance 1, not 2. The covariance is
  // row-major, n x n.
  const size_t n = s.front().size();
  mean->assign(n, 0.0);
  cov->assign(n * n, 0.0);
  for (const auto& x : s)
    for (size_t i = 0; i < n; ++i) (*mean)[i] += x[i] / static_cast<double>(s.size());
  // The deviations need the finished mean, hence a second pass over the samples.
  for (const auto& x : s)
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        (*cov)[i * n + j] += (x[i] - (*mean)[i]) * (x[j] - (*mean)[j]) / static_cast<double>(s.size());
}

// Squared Mahalanobis distance by the 2 x 2 inverse.
double D2(const std::vector<double>& x, const std::vector<double>& mean, const std::vector<double>& c) {
  // c is row-major, {c00, c01, c10, c11}, and must not be singular, as det divides the result.
  // With c = {2, 0, 0, 1} and an offset of (2, 1), det is 2 and the distance is (1*4 + 2*1) / 2 =
  // 3, the same as 4/2 + 1/1.
  const double det = c[0] * c[3] - c[1] * c[2];
  const double a = x[0] - mean[0], b = x[1] - mean[1];
  return (c[3] * a * a - (c[1] + c[2]) * a * b + c[0] * b * b) / det;
}

// MakeTwoClasses fills the members, and Cell and truth_ are usable only after it has run.
// GoogleTest builds a new fixture object for each test, so a test that makes its own bands finds
// these members empty.
class MultivariateOperator : public quor::raster::testing::RasterTest {
 protected:
  // Two bands of two classes: class 1 in the left half, class 2 in the
  // right, each a correlated cloud about its centre.
  void MakeTwoClasses(int cols, int rows) {
    // The seed is fixed, so runs repeat. Another standard library may draw other normal values
    // from it, which does no harm because the references are computed from the same a_ and b_ that
    // go into the rasters.
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    truth_.assign(static_cast<size_t>(cols) * rows, 0);
    std::vector<double> a, b;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const bool left = c < cols / 2;
        // u goes into both bands and v into the second alone, which makes the bands correlated:
        // the underlying variances are 9 and 2*2 + 1.5*1.5 = 6.25, with a covariance of 3*2 = 6.
        // Without the shared u, a tool that ignored the off-diagonal terms could pass.
        const double u = noise(gen), v = noise(gen);
        // As the 32-bit cells hold them.
        a.push_back(static_cast<float>((left ? 20.0 : 60.0) + 3.0 * u));
        b.push_back(static_cast<float>((left ? 50.0 : 30.0) + 2.0 * u + 1.5 * v));
        truth_[static_cast<size_t>(r) * cols + c] = left ? 1 : 2;
      }
    a_ = a, b_ = b;
    // The tools take a list of bands joined by ";". The order a, b must match Cell, since means
    // and covariances are compared by position.
    bands_ = Make("a.tif", PixelType::F32, cols, rows, a) + ";" + Make("b.tif", PixelType::F32, cols, rows, b);
  }
  // i is the row-major cell number, row * cols + column, the same order as truth_ and the grids
  // read back from the tools.
  std::vector<double> Cell(size_t i) const { return {a_[i], b_[i]}; }

  std::vector<double> a_, b_;
  // Holds 1 or 2 per cell. The tests use truth_[i] - 1 as an index into their two-element
  // reference arrays.
  std::vector<int> truth_;
  std::string bands_;
};

// Cell 4 is masked in the first band and cell 6 in the second, so 12 - 2 = 10 cells count for both
// layers. A tool that masked each band by itself would take 11 cells per layer and miss the
// expected means and deviations.
TEST_F(MultivariateOperator, BandStatisticsAreTheSumsOfTheCellsValidInEveryBand) {
  const std::vector<double> a = {1, 2, 3, 4, ND, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<double> b = {5, 3, 8, 1, 2, 9, ND, 4, 4, 6, 0, 7};
  const std::string bands =
      Make("a.tif", PixelType::F32, 4, 3, a, -9999.0) + ";" + Make("b.tif", PixelType::F32, 4, 3, b, -9999.0);
  struct Row {
    const char* keyword;
    bool matrices;
  };
  // The same bands run twice: the table must be right both times, and the two matrices must appear
  // only for DETAILED.
  for (const Row& r : {Row{"BRIEF", false}, Row{"DETAILED", true}}) {
    SCOPED_TRACE(r.keyword);
    const std::string out = Path(std::string("stats_") + r.keyword + ".txt");
    auto run = gpzu::test::RunTool<GPZUBandCollectionStats>(
        {"in_raster_bands=" + bands, "out_stat_file=" + out, std::string("compute_matrices=") + r.keyword});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    std::vector<std::vector<double>> cells;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != ND && b[i] != ND) cells.push_back({a[i], b[i]});
    ASSERT_EQ(cells.size(), 10u);
    std::vector<double> mean, cov;
    MeanCovariance(cells, &mean, &cov);
    const std::string text = Slurp(out);
    const auto table = Section(text, "Layer 2");  // the rows after the layer names
    ASSERT_EQ(table.size(), 2u) << text;
    for (size_t k = 0; k < 2; ++k) {
      // The columns of the table are the layer number, minimum, maximum, mean and standard
      // deviation, in that order.
      double lo = 1e300, hi = -1e300;
      for (const auto& x : cells) lo = std::min(lo, x[k]), hi = std::max(hi, x[k]);
      EXPECT_EQ(table[k][0], k + 1.0);
      EXPECT_NEAR(table[k][1], lo, 1e-6);
      EXPECT_NEAR(table[k][2], hi, 1e-6);
      EXPECT_NEAR(table[k][3], mean[k], 1e-6);
      // k * 2 + k picks the diagonal of the 2 x 2 matrix, elements 0 and 3. The deviation is that
      // of the population, so a tool dividing by N - 1 = 9 instead of 10 would fail here.
      EXPECT_NEAR(table[k][4], std::sqrt(cov[k * 2 + k]), 1e-6);
    }
    const auto covariance = Section(text, "Covariance matrix");
    const auto correlation = Section(text, "Correlation matrix");
    if (!r.matrices) {
      // Section returns no rows for a title it does not find, so empty results stand for matrices
      // that were not written.
      EXPECT_TRUE(covariance.empty() && correlation.empty()) << text;
      continue;
    }
    // Each matrix: one row per layer, its number first.
    ASSERT_EQ(covariance.size(), 2u) << text;
    ASSERT_EQ(correlation.size(), 2u) << text;
    for (size_t i = 0; i < 2; ++i)
      for (size_t j = 0; j < 2; ++j) {
        // Column 0 holds the layer number, so the matrix value for j sits at j + 1.
        EXPECT_NEAR(covariance[i][j + 1], cov[i * 2 + j], 1e-6);
        // The divisor N cancels in a correlation, so this line checks the normalising and the
        // covariance line above checks the divisor.
        EXPECT_NEAR(correlation[i][j + 1], cov[i * 2 + j] / std::sqrt(cov[i * 2 + i] * cov[j * 2 + j]), 1e-6);
      }
  }
}

// numpy's eigh of the population covariance of the same cells: the
// eigenvalues in the data file, and each component raster equal to the
// centred cells projected on numpy's eigenvector (up to its sign).
TEST_F(MultivariateOperator, PrincipalComponentsAgreeWithNumpy) {
  const fs::path python = "/usr/bin/python3";
  // Importing numpy is tried first, so a machine without it skips the test instead of failing it.
  // GTEST_SKIP returns from the test body.
  auto probe = gpzu::test::RunProgram(python, {"-c", "import numpy"}, {}, Path(""));
  if (probe.exit != 0) GTEST_SKIP() << "numpy is not installed for /usr/bin/python3: " << probe.err;
  // Three correlated bands in one multiband raster, one cell NoData.
  const int cols = 6, rows = 5;
  std::mt19937 gen(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<std::vector<double>> bands(3);
  for (int i = 0; i < cols * rows; ++i) {
    // u is common to the three bands and makes them correlated, while w enters only the third.
    // That keeps the bands linearly independent, so the smallest eigenvalue is not zero and its
    // eigenvector is defined.
    const double u = noise(gen), v = noise(gen), w = noise(gen);
    bands[0].push_back(10 + 4 * u);
    bands[1].push_back(5 + 2 * u + v);
    bands[2].push_back(30 - u + 0.5 * v + 0.3 * w);
  }
  const std::string image = Path("image.tif");
  {
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(image.c_str(), cols, rows, 3,
                                                                               GDT_Float64, nullptr);
    double gt[6] = {100, 10, 0, 200, 0, -10};
    ds->SetGeoTransform(gt);
    for (int b = 0; b < 3; ++b) {
      // The NoData value goes into a copy, so bands[1][7] keeps its generated number. Each
      // reference loop below therefore has to leave out cell 7 itself. Only the second band is
      // masked there, yet the cell must drop out of all three.
      std::vector<double> v = bands[b];
      if (b == 1) v[7] = -9999;
      ds->GetRasterBand(b + 1)->SetNoDataValue(-9999);
      ASSERT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float64, 0,
                                                  0),
                CE_None);
    }
    // Closing the dataset writes out what GDAL still buffers. The tool opens the file by path, so
    // this has to come before the run.
    GDALClose(ds);
  }
  std::ostringstream cells;
  // Seventeen significant digits carry a double through text unchanged, so numpy works on the same
  // numbers as the raster holds.
  cells.precision(17);
  for (int i = 0; i < cols * rows; ++i)
    if (i != 7) cells << bands[0][i] << " " << bands[1][i] << " " << bands[2][i] << "\n";
  // The temporary stream closes at the end of the statement, so the file is complete before Python
  // reads it.
  std::ofstream(Path("cells.txt")) << cells.str();
  // bias=True divides by N, to match the population covariance. eigh returns eigenvalues in
  // ascending order, so the order is reversed to put the largest first, as components are
  // numbered. Eigenvectors are the columns of v, hence v[:, k]. The output is one line of three
  // eigenvalues, then one line per vector in the same order.
  const char* script =
      "import numpy as np, sys\n"
      "x = np.loadtxt(sys.argv[1])\n"
      "c = np.cov(x, rowvar=False, bias=True)\n"
      "w, v = np.linalg.eigh(c)\n"
      "o = np.argsort(w)[::-1]\n"
      "print(' '.join(repr(float(t)) for t in w[o]))\n"
      "for k in o: print(' '.join(repr(float(t)) for t in v[:, k]))\n";
  auto ref = gpzu::test::RunProgram(python, {"-c", script, Path("cells.txt")}, {}, Path(""));
  ASSERT_EQ(ref.exit, 0) << ref.err;
  std::istringstream in(ref.out);
  std::vector<double> values(3);
  std::vector<std::vector<double>> vectors(3, std::vector<double>(3));
  for (double& v : values) in >> v;
  for (auto& vec : vectors)
    for (double& v : vec) in >> v;
  // A failed extraction leaves the stream failed, so this one check covers all twelve numbers read
  // above.
  ASSERT_TRUE(in) << ref.out;

  const std::string out = Path("pc.tif"), data = Path("pc.txt");
  auto run = gpzu::test::RunTool<GPZUPrincipalComponents>(
      {"in_raster_bands=" + image, "out_multiband_raster=" + out, "out_data_file=" + data});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto eigen = Section(Slurp(data), "Eigenvalues");
  ASSERT_EQ(eigen.size(), 3u);
  double total = values[0] + values[1] + values[2];
  for (size_t k = 0; k < 3; ++k) {
    // The tolerance is scaled by the largest eigenvalue, since rounding error in the small ones
    // follows the size of the whole matrix. Column 0 is the component number, column 1 the
    // eigenvalue and column 2 its percentage of the total.
    EXPECT_NEAR(eigen[k][1], values[k], 1e-6 * values[0]);
    EXPECT_NEAR(eigen[k][2], 100 * values[k] / total, 1e-3);
  }
  std::vector<double> mean(3, 0.0);
  for (int b = 0; b < 3; ++b) {
    for (int i = 0; i < cols * rows; ++i)
      if (i != 7) mean[b] += bands[b][i];
    // 30 cells less the masked one: the sums are divided by 29. Dividing by 30 would shift every
    // projected value by a constant.
    mean[b] /= cols * rows - 1;
  }
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("component " + std::to_string(k + 1));
    const auto g = gpzu::test::ReadGrid(out, k + 1);
    ASSERT_EQ(g.bands, 3);
    // A cell masked in one input band must be NoData in each component, although the other two
    // bands have values there.
    EXPECT_FALSE(g.valid[7]);
    // The sign of an eigenvector is free: take the one that matches cell 0.
    double p0 = 0;
    for (int b = 0; b < 3; ++b) p0 += vectors[k][b] * (bands[b][0] - mean[b]);
    // A negative product means the tool chose the opposite direction. The sign is fixed once from
    // cell 0 and kept for the whole component, so a raster whose signs varied from cell to cell
    // would still fail.
    const double sign = p0 * g.cells[0] < 0 ? -1.0 : 1.0;
    for (int i = 0; i < cols * rows; ++i) {
      if (i == 7) continue;
      double p = 0;
      for (int b = 0; b < 3; ++b) p += vectors[k][b] * (bands[b][i] - mean[b]);
      EXPECT_NEAR(g.cells[i], sign * p, 1e-4) << "cell " << i;
    }
  }
  // Fewer components: that many bands.
  auto two = gpzu::test::RunTool<GPZUPrincipalComponents>(
      {"in_raster_bands=" + image, "out_multiband_raster=" + Path("pc2.tif"), "number_components=2"});
  ASSERT_EQ(two.exit, 0) << two.out << two.err;
  EXPECT_EQ(gpzu::test::ReadGrid(Path("pc2.tif")).bands, 2);
  // Three bands have at most three components, so asking for four must fail.
  ExpectRefused(gpzu::test::RunTool<GPZUPrincipalComponents>(
      {"in_raster_bands=" + image, "out_multiband_raster=" + Path("pc4.tif"), "number_components=4"}),
                Path("pc4.tif"));
}

// Signatures from a class raster and from polygons with a class field are
// the sums of their cells; classification by them gives every cell back
// its class, rejects exactly the cells whose chi-square tail is below the
// fraction, and grades the rest by the tail.
TEST_F(MultivariateOperator, SignaturesClassifyTheirClassesBack) {
  const int cols = 20, rows = 10;
  MakeTwoClasses(cols, rows);
  std::vector<double> samples(static_cast<size_t>(cols) * rows, ND);
  std::vector<std::vector<double>> of1, of2;
  // Rows 2 to 5 and three columns on each side give 4 * 3 = 12 samples per class, the count
  // expected below. Columns 2 to 4 lie in the left half and 15 to 17 in the right; row 2, column
  // 15 is cell 2 * 20 + 15 = 55.
  for (int r = 2; r < 6; ++r)
    for (int c : {2, 3, 4, 15, 16, 17}) {
      const size_t i = static_cast<size_t>(r) * cols + c;
      samples[i] = truth_[i];
      (truth_[i] == 1 ? of1 : of2).push_back(Cell(i));
    }
  const std::string sampleRaster = Make("samples.tif", PixelType::S16, cols, rows, samples, -1.0);
  const std::string signatures = Path("s.gsg");
  auto made = gpzu::test::RunTool<GPZUCreateSignatures>(
      {"in_raster_bands=" + bands_, "in_sample_data=" + sampleRaster, "out_signature_file=" + signatures});
  ASSERT_EQ(made.exit, 0) << made.out << made.err;
  const SignatureSet set = quor::raster::mv::ReadSignatures(signatures);
  ASSERT_EQ(set.classes.size(), 2u);
  // These references come from the 12 samples of each class, not from the whole cloud, and serve
  // again in the classification loop, where all 200 cells are measured against them.
  std::vector<double> mean[2], cov[2];
  MeanCovariance(of1, &mean[0], &cov[0]);
  MeanCovariance(of2, &mean[1], &cov[1]);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(set.classes[k].id, static_cast<int32_t>(k + 1));
    EXPECT_EQ(set.classes[k].count, 12);
    for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(set.classes[k].means[i], mean[k][i], 1e-6);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(set.classes[k].covariance[i], cov[k][i], 1e-6);
  }

  // "0.0" rejects nothing, because a tail is not below zero. The higher fractions reject the cells
  // farther from their class mean. The text also goes into the file names, so each run writes its
  // own outputs.
  for (const char* reject : {"0.0", "0.25", "0.9"}) {
    SCOPED_TRACE(std::string("reject ") + reject);
    const std::string classified = Path(std::string("c") + reject + ".tif"),
                      confidence = Path(std::string("conf") + reject + ".tif");
    auto run = gpzu::test::RunTool<GPZUMLClassify>({"in_raster_bands=" + bands_, "in_signature_file=" + signatures,
                                                    "out_classified_raster=" + classified,
                                                    std::string("reject_fraction=") + reject,
                                                    "out_confidence_raster=" + confidence});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto c = gpzu::test::ReadGrid(classified), q = gpzu::test::ReadGrid(confidence);
    ASSERT_EQ(c.cells.size(), truth_.size());
    ASSERT_EQ(q.cells.size(), truth_.size());
    const double f = std::atof(reject);
    for (size_t i = 0; i < truth_.size(); ++i) {
      const size_t k = static_cast<size_t>(truth_[i] - 1);
      // The classes lie far apart: each cell's own class wins.
      const double d2 = D2(Cell(i), mean[k], cov[k]);
      const double tail = std::exp(-d2 / 2);  // chi-square with 2 degrees of freedom
      // Rejection is strict: a tail equal to the fraction is kept. Rejected cells are checked for
      // NoData in the class raster alone, and their confidence is not compared.
      if (tail < f) {
        EXPECT_FALSE(c.valid[i]) << "cell " << i;
        continue;
      }
      ASSERT_TRUE(c.valid[i]) << "cell " << i;
      EXPECT_EQ(c.cells[i], truth_[i]) << "cell " << i;
      // The level is one more than the number of limits above the tail. A tail of 0.6 lies below
      // 0.75, 0.9, 0.95, 0.975, 0.99 and 0.995, so it gets level 7. Level 1 is a cell almost at
      // the mean, and level 14 has a tail under 0.005.
      int level = 1;
      for (double l : {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.975, 0.99, 0.995})
        if (tail < l) ++level;
      EXPECT_EQ(q.cells[i], level) << "cell " << i;
    }
  }

  // The same signatures from polygons over the sample cells.
  const std::string polygons = Path("samples.shp");
  {
    GDALDataset* ds =
        quor::data::VectorDriverFor("shp")->Create(polygons.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRSpatialReference srs;
    srs.SetFromUserInput("EPSG:32616");
    OGRLayer* layer = ds->CreateLayer("samples", &srs, wkbPolygon, nullptr);
    OGRFieldDefn field("CLASS", OFTInteger);
    layer->CreateField(&field);
    // Cells (2..4, 2..5) and (15..17, 2..5) on the grid at (100, 200) of 10 map units.
    for (auto [id, x0] : {std::pair{1, 120.0}, std::pair{2, 250.0}}) {
      OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
      f->SetField("CLASS", id);
      OGRGeometry* g = nullptr;
      // Column 2 starts at 100 + 2*10 = 120 and three columns end at 150; row 2 starts at 200 -
      // 2*10 = 180 and row 5 ends at 140. The edges fall on cell edges, so a cell is wholly inside
      // or wholly outside. The last point repeats the first to close the ring.
      const std::string wkt = "POLYGON ((" + std::to_string(x0) + " 180," + std::to_string(x0 + 30) + " 180," +
                              std::to_string(x0 + 30) + " 140," + std::to_string(x0) + " 140," +
                              std::to_string(x0) + " 180))";
      OGRGeometryFactory::createFromWkt(wkt.c_str(), &srs, &g);
      // The feature takes ownership of g here, and DestroyFeature frees both, so g must not be
      // deleted separately.
      f->SetGeometryDirectly(g);
      EXPECT_EQ(layer->CreateFeature(f), OGRERR_NONE);
      OGRFeature::DestroyFeature(f);
    }
    // The shapefile has to be closed before the tool opens it by path, or its records may not be
    // on disk yet.
    GDALClose(ds);
  }
  const std::string fromPolygons = Path("p.gsg");
  auto byFeatures = gpzu::test::RunTool<GPZUCreateSignatures>({"in_raster_bands=" + bands_, "in_sample_data=" + polygons,
                                                               "sample_field=CLASS", "out_signature_file=" + fromPolygons});
  ASSERT_EQ(byFeatures.exit, 0) << byFeatures.out << byFeatures.err;
  // The texts must be identical, not merely close, so both routes have to pick the same cells and
  // give the same class ids and counts. The raster's file was parsed above, so two empty files
  // cannot pass.
  EXPECT_EQ(Slurp(fromPolygons), Slurp(signatures));
}

// Equal weights, weights by the sample counts and weights from a file move
// the cells between two overlapping classes as the posterior says; class
// probability gives each class's share of the posterior.
TEST_F(MultivariateOperator, APrioriWeightsAndClassProbabilitiesFollowBayes) {
  // One band pair of four cells along the line between the two means.
  const std::vector<double> a = {0, 1, 2, 3}, b = {0, 0, 0, 0};
  const std::string bands =
      Make("a.tif", PixelType::F32, 4, 1, a) + ";" + Make("b.tif", PixelType::F32, 4, 1, b);
  // Class 1 at (0, 0), class 2 at (3, 0), both of unit covariance; counts 30 and 10.
  const std::string signatures = Path("s.gsg");
  // A class line gives the id and the sample count. The counts 30 and 10 matter to SAMPLE alone,
  // where they become the weights 30/40 = 0.75 and 10/40 = 0.25.
  std::ofstream(signatures) << "BANDS 2\nCOVARIANCE YES\nCLASS 1 30\nMEANS 0 0\n1 0\n0 1\nCLASS 2 10\nMEANS 3 0\n1 0\n0 1\n";
  std::ofstream(Path("prior.txt")) << "1 0.01\n2 0.99\n";
  struct Row {
    const char* weighting;
    double p1, p2;
  };
  const Row rows[] = {{"EQUAL", 0.5, 0.5}, {"SAMPLE", 0.75, 0.25}, {"FILE", 0.01, 0.99}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.weighting);
    const std::string classified = Path(std::string("c_") + r.weighting + ".tif"),
                      probability = Path(std::string("p_") + r.weighting + ".tif");
    std::vector<std::string> common = {"in_raster_bands=" + bands, "in_signature_file=" + signatures,
                                       std::string("a_priori_probabilities=") + r.weighting};
    if (std::string(r.weighting) == "FILE") common.push_back("in_a_priori_file=" + Path("prior.txt"));
    // Both tools start from a copy of the common arguments, so that the output parameter of one is
    // not handed to the other.
    auto args = common;
    args.push_back("out_classified_raster=" + classified);
    auto run = gpzu::test::RunTool<GPZUMLClassify>(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    args = common;
    args.push_back("out_multiband_raster=" + probability);
    auto prob = gpzu::test::RunTool<GPZUClassProbability>(args);
    ASSERT_EQ(prob.exit, 0) << prob.out << prob.err;
    const auto c = gpzu::test::ReadGrid(classified);
    const auto p1 = gpzu::test::ReadGrid(probability, 1), p2 = gpzu::test::ReadGrid(probability, 2);
    ASSERT_EQ(p1.bands, 2);
    for (size_t i = 0; i < 4; ++i) {
      // Both covariances are the identity, so the normalising factor is the same and cancels. With
      // EQUAL, cell 1 gives 0.5*exp(-0.5) = 0.303 against 0.5*exp(-2) = 0.068: class 1, with
      // shares of 82 and 18. With FILE, even cell 0 goes to class 2, narrowly: 0.01 against
      // 0.99*exp(-4.5) = 0.0110, or 48 and 52.
      const double l1 = r.p1 * std::exp(-0.5 * a[i] * a[i]), l2 = r.p2 * std::exp(-0.5 * (a[i] - 3) * (a[i] - 3));
      EXPECT_EQ(c.cells[i], l1 >= l2 ? 1 : 2) << "cell " << i;
      // The probability bands hold whole percentages, one band per class in signature order, so
      // they are compared exactly.
      EXPECT_EQ(p1.cells[i], std::round(100 * l1 / (l1 + l2))) << "cell " << i;
      EXPECT_EQ(p2.cells[i], std::round(100 * l2 / (l1 + l2))) << "cell " << i;
    }
  }
  // FILE without a file, and bands that do not match the signatures, are refused.
  ExpectRefused(gpzu::test::RunTool<GPZUMLClassify>({"in_raster_bands=" + bands, "in_signature_file=" + signatures,
                                                     "a_priori_probabilities=FILE",
                                                     "out_classified_raster=" + Path("nofile.tif")}),
                Path("nofile.tif"));
  // One band is given to signatures of two. The message is checked as well as the exit code, so
  // that a run failing for some other reason does not count as this refusal.
  auto oneBand = gpzu::test::RunTool<GPZUMLClassify>({"in_raster_bands=" + Path("a.tif"),
                                                      "in_signature_file=" + signatures,
                                                      "out_classified_raster=" + Path("oneband.tif")});
  EXPECT_NE(oneBand.exit, 0);
  EXPECT_TRUE(oneBand.Says("describes 2 bands")) << oneBand.out << oneBand.err;
  EXPECT_FALSE(fs::exists(Path("oneband.tif")));
}

// Merging two classes gives the statistics of their samples taken
// together; renumbering keeps a class as it is; NODATA deletes it.
TEST_F(MultivariateOperator, EditedSignaturesAreThoseOfTheMergedSamples) {
  const int cols = 6, rows = 4;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(0, 10);
  std::vector<double> a, b, classes, merged;
  for (int i = 0; i < cols * rows; ++i) {
    a.push_back(u(gen));
    // Adding the first band's value correlates the two bands, so the covariances being merged have
    // off-diagonal terms to get right.
    b.push_back(u(gen) + a.back());
    // The 24 cells are dealt to three classes in turn, 8 to each. In the merged raster class 1 has
    // 16 cells and class 2 still has 8.
    const int k = 1 + i % 3;
    classes.push_back(k);
    merged.push_back(k == 3 ? 1 : k);  // 3 into 1
  }
  const std::string bands = Make("a.tif", PixelType::F32, cols, rows, a) + ";" + Make("b.tif", PixelType::F32, cols, rows, b);
  const std::string all = Path("all.gsg"), reference = Path("reference.gsg"), edited = Path("edited.gsg");
  // The second run computes the signatures directly from the relabelled samples. That file is the
  // reference which the edited one must reproduce.
  for (auto [samples, out] : {std::pair{classes, all}, std::pair{merged, reference}}) {
    const std::string raster = Make(fs::path(out).stem().string() + ".tif", PixelType::S16, cols, rows, samples, -1.0);
    auto run = gpzu::test::RunTool<GPZUCreateSignatures>(
        {"in_raster_bands=" + bands, "in_sample_data=" + raster, "out_signature_file=" + out});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
  }
  struct Row {
    const char* name;
    const char* remap;
    std::vector<int32_t> ids;  // the classes left, in order
  };
  // The remap is accepted with a colon or a space between the two numbers. After the renumbering
  // the classes are back in ascending order, so 7 comes after 3 and not in the place of 2.
  const Row rows_[] = {{"merge 3 into 1", "3 : 1\n", {1, 2}},
                       {"renumber 2 as 7", "2 7\n", {1, 3, 7}},
                       {"delete 2", "2 NODATA\n", {1, 3}}};
  const SignatureSet before = quor::raster::mv::ReadSignatures(all), pooled = quor::raster::mv::ReadSignatures(reference);
  for (const Row& r : rows_) {
    SCOPED_TRACE(r.name);
    // Opening the stream again empties the file, so a remap from the row before does not linger.
    // The edited signature file is reused too, which is why the run passes --overwrite.
    std::ofstream(Path("remap.rmp")) << r.remap;
    auto run = gpzu::test::RunTool<GPZUEditSignatures>(
        {"in_raster_bands=" + bands, "in_signature_file=" + all, "in_signature_remap_file=" + Path("remap.rmp"),
         "out_signature_file=" + edited, "--overwrite"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const SignatureSet after = quor::raster::mv::ReadSignatures(edited);
    ASSERT_EQ(after.classes.size(), r.ids.size());
    for (size_t k = 0; k < r.ids.size(); ++k) {
      const auto& s = after.classes[k];
      EXPECT_EQ(s.id, r.ids[k]);
      // The class it stands for: the pooled reference for the merge, else the original.
      const quor::raster::mv::Signature* want = nullptr;
      if (std::string(r.name).rfind("merge", 0) == 0) {
        // Matching by position works because the merge leaves ids 1 and 2, the same ids in the
        // same order as in the reference.
        want = &pooled.classes[k];
      } else {
        // Id 7 appears only in the renumbering row, where it stands for the original class 2. The
        // pointer refers into before.classes, which outlives the loop.
        const int32_t original = s.id == 7 ? 2 : s.id;
        for (const auto& o : before.classes)
          if (o.id == original) want = &o;
      }
      // Must be fatal, since want is dereferenced below and stays null if no class matches.
      ASSERT_TRUE(want);
      EXPECT_EQ(s.count, want->count);
      for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(s.means[i], want->means[i], 1e-9);
      for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(s.covariance[i], want->covariance[i], 1e-9);
    }
  }
  // Class 9 is not among the signatures 1 to 3, and a remap naming it must be refused, not
  // ignored.
  std::ofstream(Path("unknown.rmp")) << "9 1\n";
  ExpectRefused(gpzu::test::RunTool<GPZUEditSignatures>(
      {"in_raster_bands=" + bands, "in_signature_file=" + all, "in_signature_remap_file=" + Path("unknown.rmp"),
       "out_signature_file=" + Path("unknown.gsg")}),
                Path("unknown.gsg"));
}

// The dendrogram joins the nearest classes first and a group by its pooled
// statistics: distances worked out here with 2 x 2 inverses.
TEST_F(MultivariateOperator, DendrogramJoinsByTheDistancesOfTheSignatures) {
  const std::string signatures = Path("s.gsg");
  std::ofstream(signatures) << "BANDS 2\nCOVARIANCE YES\n"
                               "CLASS 1 10\nMEANS 0 0\n1 0.2\n0.2 2\n"
                               "CLASS 2 30\nMEANS 1 1\n2 0\n0 1\n"
                               "CLASS 3 20\nMEANS 6 -2\n1.5 -0.5\n-0.5 1\n";
  struct Class {
    double n;
    std::vector<double> m, c;
  };
  // These repeat the numbers of the signature text above, with the sample count as n. Change both
  // together, or the expected distances no longer describe the file.
  const Class c1{10, {0, 0}, {1, 0.2, 0.2, 2}}, c2{30, {1, 1}, {2, 0, 0, 1}}, c3{20, {6, -2}, {1.5, -0.5, -0.5, 1}};
  auto mahalanobis = [](const Class& x, const Class& y) {
    std::vector<double> avg(4);
    // The distance uses the plain average of the two covariances, not weighted by count. For
    // classes 1 and 2 it is {1.5, 0.1, 0.1, 1.5} with determinant 2.24, so the squared distance is
    // 2.8 / 2.24 = 1.25.
    for (int i = 0; i < 4; ++i) avg[i] = 0.5 * (x.c[i] + y.c[i]);
    return std::sqrt(D2(x.m, y.m, avg));
  };
  auto euclid = [](const Class& x, const Class& y) { return std::hypot(x.m[0] - y.m[0], x.m[1] - y.m[1]); };
  // Classes 1 and 2 pooled: weighted means and E[xy] less the product of the means.
  Class p{40, {0, 0}, {0, 0, 0, 0}};
  // The means have to be complete before the covariance loop uses them. Both come to 30 * 1 / 40 =
  // 0.75. The first variance is then (10*1 + 30*(2 + 1)) / 40 - 0.75*0.75 = 1.9375, which includes
  // the spread between the two class means.
  for (int i = 0; i < 2; ++i) p.m[i] = (c1.n * c1.m[i] + c2.n * c2.m[i]) / p.n;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      p.c[i * 2 + j] = (c1.n * (c1.c[i * 2 + j] + c1.m[i] * c1.m[j]) + c2.n * (c2.c[i * 2 + j] + c2.m[i] * c2.m[j])) / p.n -
                       p.m[i] * p.m[j];
  struct Row {
    const char* keyword;
    double first, second;
  };
  const Row rows[] = {{"VARIANCE", mahalanobis(c1, c2), mahalanobis(p, c3)},
                      {"MEAN_ONLY", euclid(c1, c2), euclid(p, c3)}};
  // The expected rows assume that 1 and 2 are the closest pair under either measure. This guards
  // the assumption if the numbers above are changed.
  ASSERT_LT(mahalanobis(c1, c2), std::min(mahalanobis(c1, c3), mahalanobis(c2, c3)));
  ASSERT_LT(euclid(c1, c2), std::min(euclid(c1, c3), euclid(c2, c3)));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.keyword);
    const std::string out = Path(std::string("d_") + r.keyword + ".txt");
    auto run = gpzu::test::RunTool<GPZUDendrogram>({"in_signature_file=" + signatures, "out_dendrogram_file=" + out,
                                                    std::string("distance_calculation=") + r.keyword, "line_width=40"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const std::string text = Slurp(out);
    const auto merges = Section(text, "Merges");
    ASSERT_EQ(merges.size(), 2u) << text;
    EXPECT_EQ(merges[0][0], 1);
    EXPECT_EQ(merges[0][1], 2);
    EXPECT_NEAR(merges[0][2], r.first, 1e-5);
    // The joined group goes on under its lower number, so the second merge reads 1 and 3 although
    // it joins {1, 2} with 3.
    EXPECT_EQ(merges[1][0], 1);
    EXPECT_EQ(merges[1][1], 3);
    EXPECT_NEAR(merges[1][2], r.second, 1e-5);
    // The tree: one line per class, none past the line width.
    std::istringstream lines(text.substr(text.find("# Tree")));
    std::string line;
    // Drops the title line. The lines from there to the end of the text are counted as leaves, so
    // the tree has to be the last section, with no blank line after it.
    std::getline(lines, line);
    int leaves = 0;
    while (std::getline(lines, line)) {
      ++leaves;
      EXPECT_LE(line.size(), 40u) << line;
    }
    EXPECT_EQ(leaves, 3);
  }
  // A line width of 5 is too narrow for the tree and must be refused before a file is left behind.
  ExpectRefused(gpzu::test::RunTool<GPZUDendrogram>(
      {"in_signature_file=" + signatures, "out_dendrogram_file=" + Path("narrow.txt"), "line_width=5"}),
                Path("narrow.txt"));
}

// Two well-separated clouds: iso cluster finds exactly them, with their
// counts, means and covariances in the bands' own units.
TEST_F(MultivariateOperator, IsoClusterFindsSeparatedClouds) {
  const int cols = 20, rows = 10;
  MakeTwoClasses(cols, rows);
  const std::string out = Path("iso.gsg");
  // An interval of 1 takes in all 200 cells, so the cluster counts can be compared with the full
  // 100 cells of each cloud.
  auto run = gpzu::test::RunTool<GPZUIsoCluster>({"in_raster_bands=" + bands_, "out_signature_file=" + out,
                                                  "number_classes=2", "sample_interval=1", "min_class_size=5"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const SignatureSet set = quor::raster::mv::ReadSignatures(out);
  ASSERT_EQ(set.classes.size(), 2u);
  std::vector<std::vector<double>> of[2];
  for (size_t i = 0; i < truth_.size(); ++i) of[truth_[i] - 1].push_back(Cell(i));
  for (int k = 0; k < 2; ++k) {
    std::vector<double> mean, cov;
    MeanCovariance(of[k], &mean, &cov);
    // Cluster numbers are the engine's: find the one on this cloud.
    const auto* s = &set.classes[0];
    // The first band is enough to tell the clusters apart, with clouds centred near 20 and 60. If
    // both clouds found the same cluster, the mean would be far off for one of them.
    if (std::fabs(set.classes[1].means[0] - mean[0]) < std::fabs(s->means[0] - mean[0])) s = &set.classes[1];
    EXPECT_EQ(s->count, static_cast<int64_t>(of[k].size()));
    for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(s->means[i], mean[i], 1e-4);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(s->covariance[i], cov[i], 1e-3);
  }
  // More classes than samples can seed is refused and writes nothing.
  ExpectRefused(gpzu::test::RunTool<GPZUIsoCluster>({"in_raster_bands=" + bands_, "out_signature_file=" + Path("many.gsg"),
                                                   "number_classes=150", "sample_interval=1"}),
                Path("many.gsg"));
}

// Works on text in memory, without the raster fixture. The second argument of ParseSignatures is
// the name that its error messages quote.
TEST(SignatureFiles, ReadBackWhatIsWrittenAndRefuseWhatIsNotOne) {
  SignatureSet set;
  set.bands = 2;
  // Each class is id, count, means and covariance. The means 1e-12 and 7e8 are far apart in size,
  // so writing a fixed small number of decimals would lose the first. The values read back are
  // compared exactly below.
  set.classes = {{4, 12, {1.5, -2.25}, {2, 0.5, 0.5, 3}}, {9, 3, {1e-12, 7e8}, {1, 0, 0, 1}}};
  const SignatureSet back = quor::raster::mv::ParseSignatures(quor::raster::mv::FormatSignatures(set), "s");
  ASSERT_EQ(back.classes.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(back.classes[k].id, set.classes[k].id);
    EXPECT_EQ(back.classes[k].count, set.classes[k].count);
    EXPECT_EQ(back.classes[k].means, set.classes[k].means);
    EXPECT_EQ(back.classes[k].covariance, set.classes[k].covariance);
  }
  struct Bad {
    const char* name;
    const char* text;
    const char* says;
  };
  // The expected fragment ties each text to its own fault, so being rejected for a different
  // reason fails the row. The id 4294967297 is 2^32 + 1, which would become a valid class 1 if it
  // were cut to 32 bits without a check.
  const Bad bad[] = {
      {"empty", "", "ends before BANDS"},
      {"no bands", "COVARIANCE YES\n", "BANDS n"},
      {"zero bands", "BANDS 0\nCOVARIANCE NO\nCLASS 1 1\nMEANS\n", "out of range"},
      {"too many bands", "BANDS 5000\nCOVARIANCE NO\n", "out of range"},
      {"no class", "BANDS 1\nCOVARIANCE NO\n", "holds no class"},
      {"short means", "BANDS 2\nCOVARIANCE NO\nCLASS 1 1\nMEANS 1\n", "MEANS with 2 values"},
      {"cut covariance", "BANDS 2\nCOVARIANCE YES\nCLASS 1 1\nMEANS 1 2\n1 0\n", "ends before the covariance"},
      {"a word for a number", "BANDS 1\nCOVARIANCE NO\nCLASS 1 1\nMEANS abc\n", "line 4"},
      {"infinite", "BANDS 1\nCOVARIANCE NO\nCLASS 1 1\nMEANS inf\n", "not a number"},
      {"class twice", "BANDS 1\nCOVARIANCE NO\nCLASS 1 1\nMEANS 1\nCLASS 1 2\nMEANS 2\n", "given twice"},
      {"class beyond 32 bits", "BANDS 1\nCOVARIANCE NO\nCLASS 4294967297 1\nMEANS 1\n", "not a whole number"},
      {"negative count", "BANDS 1\nCOVARIANCE NO\nCLASS 1 -1\nMEANS 1\n", "negative"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    try {
      quor::raster::mv::ParseSignatures(b.text, "f.gsg");
      // Reached only if the parser accepted the text. An exception of a type other than OpError is
      // not caught here and ends the test as a failure.
      ADD_FAILURE() << "read";
    } catch (const quor::raster::OpError& e) {
      // The message must name the file in quotes as well as the fault, so that a user with several
      // signature files can tell which one is meant.
      EXPECT_NE(std::string(e.what()).find("'f.gsg'"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
