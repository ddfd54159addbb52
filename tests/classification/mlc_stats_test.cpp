// Maximum likelihood class statistics against means and covariances
// computed here in two passes, and the regularisation and pseudo-inverse
// rules on matrices whose answers are known in closed form.
#include "GPZUFunctions/classification/mlc/MlcStats.h"
#include "platform/host/data/pixel_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace ZuClassify;
using quor::ComPtr;
namespace data = quor::data;

// Builds a four-band image with three polygon classes, gathers it in pixel blocks, and checks the
// resulting counts, means, log determinants and inverses against values computed directly from the
// same cells. Generate makes the image, Blocks copies a range of its rows into a data block and a
// class block, and IndexOf supplies the table from class value to accumulator index. Reset has to
// size the accumulators before GatherClassPixels adds to them, while Accumulate takes sample
// vectors straight into a fresh object; Invert then turns either kind of sums into statistics.
// Small hand-solved samples and refused inputs complete the tests.
bool InPolygon(const std::vector<std::pair<double, double>>& poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const auto [xi, yi] = poly[i];
    const auto [xj, yj] = poly[j];
    // An edge counts when its ends lie on different sides of y and it crosses to the right of x;
    // an odd number of crossings means inside. The first condition also guarantees yi != yj, so
    // the division never sees zero.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// ln det and the product C * inverse, by Cholesky here.
double LnDetByCholesky(const std::vector<double>& a, size_t n) {
  std::vector<double> l(n * n, 0.0);
  double lnDet = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j <= i; ++j) {
      double s = a[i * n + j];
      for (size_t k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
      // Requires a positive definite matrix: otherwise s can reach zero or below, and the
      // logarithm or the root stops being finite.
      l[i * n + j] = i == j ? std::sqrt(s) : s / l[j * n + j];
      // The determinant is the product of the squared diagonal of l, hence twice each logarithm:
      // for the 1 x 1 matrix (4), l is 2 and 2 ln 2 = ln 4.
      if (i == j) lnDet += 2 * std::log(l[i * n + i]);
    }
  return lnDet;
}

constexpr LONG kW = 48, kH = 30, kBands = 4;
const std::vector<int32_t> kClassValues = {5, 9, 12};
// Vertices are in cell units with y counted in rows, and polygon p belongs to kClassValues[p], so
// both lists must keep the same order.
const std::vector<std::vector<std::pair<double, double>>> kPolygons = {
    {{2, 2}, {20, 3}, {10, 18}}, {{25, 2}, {45, 2}, {45, 14}, {25, 14}}, {{5, 22}, {40, 19}, {42, 28}, {8, 29}}};

struct Image {
  std::vector<double> values;  // cell * 4 + band
  std::vector<int32_t> cls;    // class value, 0 outside every polygon
  std::vector<bool> valid;
};

Image Generate(rstPixelType type) {
  Image im;
  std::mt19937 gen(11);
  std::normal_distribution<double> z(0, 1);
  const size_t cells = static_cast<size_t>(kW * kH);
  im.values.resize(cells * kBands);
  im.cls.assign(cells, 0);
  im.valid.assign(cells, true);
  for (size_t i = 0; i < cells; ++i) {
    // Cell centres are tested, not corners: cell 50 is column 2 of row 1, so x = 2.5 and y = 1.5.
    const double x = static_cast<double>(i % kW) + 0.5, y = static_cast<double>(i / kW) + 0.5;
    for (size_t p = 0; p < kPolygons.size(); ++p)
      if (InPolygon(kPolygons[p], x, y)) im.cls[i] = kClassValues[p];
    // Correlated bands whose spread differs by class.
    const double s = 3.0 + (im.cls[i] % 4), a = z(gen) * s, b = z(gen) * s, e = z(gen) * 1.5;
    // Gives class 5 a base of 70, class 9 a base of 94 and class 12 a base of 112, so a cell
    // credited to the wrong class shifts the means.
    const double base = 40.0 + im.cls[i] * 6;
    double v[kBands] = {base + a, base * 0.5 + a + b, 150 - base + b * 0.3, base + 2 * a - b + e};
    for (size_t band = 0; band < kBands; ++band) {
      // Bands 0 to 2 depend only on a and b within a class, so without this rounding their
      // covariance would be singular and Invert could not be checked against a plain inverse.
      // Eighths are exact in float as well as double, and whole numbers from 0 to 255 fit each
      // integer type used, so the blocks hold exactly the values kept here.
      double value = type == PT_FLOAT || type == PT_DOUBLE ? std::round(v[band] * 8) / 8 : std::round(v[band]);
      im.values[i * kBands + band] = std::clamp(value, 0.0, 255.0);
    }
    // Invalid cells keep their value and class, so a gatherer that ignored the data mask would get
    // a different count.
    im.valid[i] = i % 23 != 3;
  }
  return im;
}

// The rows [first, first + rows) of the image as a data and a class block.
void Blocks(const Image& im, rstPixelType type, LONG first, LONG rows, ComPtr<IPixelBlock3>* dataBlock,
            ComPtr<IPixelBlock3>* classBlock) {
  // ASSERT_EQ can only be used in a function returning void, so the blocks go back through the
  // pointers.
  ASSERT_EQ(data::CreatePixelBlock(kBands, kW, rows, type, dataBlock->put()), S_OK);
  ASSERT_EQ(data::CreatePixelBlock(1, kW, rows, PT_LONG, classBlock->put()), S_OK);
  for (LONG b = 0; b < kBands; ++b) {
    void* raw = data::PixelData(dataBlock->get(), b);
    uint8_t* mask = data::PixelMask(dataBlock->get(), b);
    for (size_t c = 0; c < static_cast<size_t>(kW * rows); ++c) {
      // Cell c of the block is offset by the rows before it: with first = 11, block cell 0 is
      // image cell 528.
      const size_t i = static_cast<size_t>(first * kW) + c;
      data::DispatchPixelType(type, [&](auto tag) {
        static_cast<decltype(tag)*>(raw)[c] = static_cast<decltype(tag)>(im.values[i * kBands + b]);
      });
      data::MaskSet(mask, c, im.valid[i]);
    }
  }
  auto* cls = static_cast<int32_t*>(data::PixelData(classBlock->get(), 0));
  for (size_t c = 0; c < static_cast<size_t>(kW * rows); ++c) {
    const size_t i = static_cast<size_t>(first * kW) + c;
    cls[c] = im.cls[i];
    // The class mask knows only the polygons and the data mask only im.valid, so a cell counts
    // only when both masks have it set.
    data::MaskSet(data::PixelMask(classBlock->get(), 0), c, im.cls[i] != 0);
  }
}

ClassIndexByValue IndexOf(const std::vector<int32_t>& values) {
  ClassIndexByValue index;
  for (size_t c = 0; c < values.size(); ++c) index[values[c]] = static_cast<int32_t>(c);
  return index;
}

TEST(MlcStats, GatheredBlocksGiveTheTwoPassMeansAndCovariancesOfEachPolygonClass) {
  for (rstPixelType type : {PT_UCHAR, PT_SHORT, PT_ULONG, PT_FLOAT, PT_DOUBLE}) {
    const Image im = Generate(type);
    MlcAccumulators acc;
    // Reset stands outside the block loop because the second block must add to the sums of the
    // first.
    MlcStats::Reset(kClassValues, kBands, &acc);
    // Two blocks of uneven height: the sums must not depend on the split.
    for (auto [first, rows] : {std::pair<LONG, LONG>{0, 11}, {11, kH - 11}}) {
      ComPtr<IPixelBlock3> dataBlock, classBlock;
      Blocks(im, type, first, rows, &dataBlock, &classBlock);
      ASSERT_EQ(GatherClassPixels(dataBlock.get(), classBlock.get(), IndexOf(kClassValues), &acc), S_OK);
    }
    std::vector<pixmere::MlcClassStats> stats;
    ASSERT_TRUE(MlcStats::Invert(acc, kClassValues.size(), &stats));
    ASSERT_EQ(stats.size(), 3u);
    for (size_t c = 0; c < 3; ++c) {
      std::vector<size_t> cells;
      for (size_t i = 0; i < im.cls.size(); ++i)
        if (im.cls[i] == kClassValues[c] && im.valid[i]) cells.push_back(i);
      ASSERT_GT(cells.size(), 20u);
      // Dividing by N rather than N - 1 matches the statistics under test; the other divisor would
      // change both the covariance and ln det.
      const double N = static_cast<double>(cells.size());
      std::vector<double> mean(kBands, 0.0), cov(kBands * kBands, 0.0);
      for (size_t i : cells)
        for (size_t b = 0; b < kBands; ++b) mean[b] += im.values[i * kBands + b] / N;
      for (size_t i : cells)
        for (size_t j = 0; j < kBands; ++j)
          for (size_t m = 0; m < kBands; ++m)
            cov[j * kBands + m] += (im.values[i * kBands + j] - mean[j]) * (im.values[i * kBands + m] - mean[m]) / N;
      const std::string tag = "type " + std::to_string(type) + ", class " + std::to_string(kClassValues[c]);
      EXPECT_EQ(stats[c].count, static_cast<int32_t>(cells.size())) << tag;
      for (size_t b = 0; b < kBands; ++b) EXPECT_NEAR(stats[c].means[b], mean[b], 1e-9) << tag;
      EXPECT_NEAR(stats[c].lnDet, LnDetByCholesky(cov, kBands), 1e-6) << tag;
      for (size_t i = 0; i < kBands; ++i)
        for (size_t j = 0; j < kBands; ++j) {
          double product = 0;
          // Multiplying back to the identity checks the inverse without computing a second one
          // here.
          for (size_t m = 0; m < kBands; ++m) product += cov[i * kBands + m] * stats[c].invCovar[m * kBands + j];
          EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-6) << tag << " (C * inverse)[" << i << "][" << j << "]";
        }
    }
  }
}

TEST(MlcStats, SingularCovariancesAreRegularisedOrPseudoInverted) {
  const double lnMin = std::log(0.0001);
  struct Case {
    const char* name;
    std::vector<std::vector<double>> samples;
    std::vector<double> inverse;
    // Samples 1 and 5 have mean 3 and variance (4 + 4) / 2 = 4. When no band varies, each variance
    // becomes 0.0001, giving 10000 in the inverse and one ln 0.0001 per band. Beside a variance of
    // 4, the constant band counts as 2 instead: its inverse is 0.5 and ln det is ln(4 * 2). For
    // two equal bands, uu' has entries of 1/2, and over 2v = 8 that is 1/16.
    double lnDet;
  } cases[] = {
      {"one band of variance 4", {{1}, {5}}, {0.25}, std::log(4.0)},
      {"one constant band", {{7}, {7}, {7}}, {10000}, lnMin},
      {"a single sample", {{1, 2, 3}}, {10000, 0, 0, 0, 10000, 0, 0, 0, 10000}, 3 * lnMin},
      {"variance 4 and a constant band", {{1, 2}, {5, 2}}, {0.25, 0, 0, 0.5}, std::log(8.0)},
      // (v v; v v) = 2v uu' with u = (1, 1)/sqrt 2, so its pseudo-inverse is uu'/(2v).
      {"two equal bands of variance 4", {{1, 1}, {5, 5}}, {1.0 / 16, 1.0 / 16, 1.0 / 16, 1.0 / 16}, lnMin},
  };
  for (const auto& cs : cases) {
    MlcAccumulators acc;
    // The third argument has one entry per class, so {3} declares a single class and every sample
    // carries index 0.
    ASSERT_EQ(MlcStats::Accumulate(cs.samples, std::vector<int32_t>(cs.samples.size(), 0), {3}, &acc), S_OK);
    std::vector<pixmere::MlcClassStats> stats;
    ASSERT_TRUE(MlcStats::Invert(acc, 1, &stats)) << cs.name;
    ASSERT_EQ(stats[0].invCovar.size(), cs.inverse.size()) << cs.name;
    for (size_t i = 0; i < cs.inverse.size(); ++i)
      EXPECT_NEAR(stats[0].invCovar[i], cs.inverse[i], 1e-9 * std::max(1.0, cs.inverse[i])) << cs.name << " [" << i << "]";
    EXPECT_NEAR(stats[0].lnDet, cs.lnDet, 1e-9) << cs.name;
  }
}

// Bands a, b and a + b near 200: the covariance C = A S A' (A the 3 x 2 map
// from (a, b), S their covariance) is singular, but formed from sums it
// keeps rounding of the order of eps * 200^2 in the third direction. Its
// pseudo-inverse is A+' S^-1 A+ with A+ = (A'A)^-1 A', nothing of the
// rounding; ln det is ln 0.0001.
TEST(MlcStats, ABandTheSumOfTwoIsPseudoInvertedWithoutTheRoundingOfTheSums) {
  // Most of these decimals have no exact binary form, so the sums really do round and the third
  // direction is not exactly zero.
  const std::vector<std::pair<double, double>> ab = {
      {200.1, 150.3}, {203.7, 149.9}, {199.2, 152.6}, {201.5, 148.2}, {202.9, 151.1}};
  std::vector<std::vector<double>> samples;
  double ma = 0, mb = 0;
  for (auto [a, b] : ab) samples.push_back({a, b, a + b}), ma += a / ab.size(), mb += b / ab.size();
  double saa = 0, sab = 0, sbb = 0;
  for (auto [a, b] : ab) {
    saa += (a - ma) * (a - ma) / ab.size();
    sab += (a - ma) * (b - mb) / ab.size();
    sbb += (b - mb) * (b - mb) / ab.size();
  }
  const double det = saa * sbb - sab * sab;
  const double si[2][2] = {{sbb / det, -sab / det}, {-sab / det, saa / det}};
  // A has rows (1, 0), (0, 1) and (1, 1), so A'A is (2 1; 1 2) with inverse (2 -1; -1 2) / 3;
  // multiplying by A' gives these thirds.
  const double pinvA[2][3] = {{2.0 / 3, -1.0 / 3, 1.0 / 3}, {-1.0 / 3, 2.0 / 3, 1.0 / 3}};
  MlcAccumulators acc;
  ASSERT_EQ(MlcStats::Accumulate(samples, std::vector<int32_t>(samples.size(), 0), {3}, &acc), S_OK);
  std::vector<pixmere::MlcClassStats> stats;
  ASSERT_TRUE(MlcStats::Invert(acc, 1, &stats));
  EXPECT_NEAR(stats[0].lnDet, std::log(0.0001), 1e-12);
  ASSERT_EQ(stats[0].invCovar.size(), 9u);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) {
      double want = 0;
      for (size_t p = 0; p < 2; ++p)
        for (size_t q = 0; q < 2; ++q) want += pinvA[p][i] * si[p][q] * pinvA[q][j];
      EXPECT_NEAR(stats[0].invCovar[i * 3 + j], want, 1e-6 * std::max(1.0, std::fabs(want))) << i << ", " << j;
    }
}

TEST(MlcStats, AClassWithoutSamplesFailsTheStatistics) {
  MlcAccumulators acc;
  // All three samples go to index 0, leaving the class at index 1 empty.
  ASSERT_EQ(MlcStats::Accumulate({{1, 2}, {3, 5}, {2, 2}}, {0, 0, 0}, {4, 8}, &acc), S_OK);
  std::vector<pixmere::MlcClassStats> stats;
  EXPECT_FALSE(MlcStats::Invert(acc, 2, &stats));
  // Invert appends class by class and does not clear its output on failure, so callers must look
  // at the return value, not at the size.
  EXPECT_EQ(stats.size(), 1u) << "the class finished before stays";
  EXPECT_EQ(MlcStats::Accumulate({{1, 2}, {3}}, {0, 0}, {4}, &acc), E_INVALIDARG) << "samples of two lengths";
  EXPECT_EQ(MlcStats::Accumulate({{1, 2}}, {1}, {4}, &acc), E_INVALIDARG) << "a class index past the classes";
}

TEST(MlcStats, GatheringRefusesCellsWithoutClassAndBlocksItCannotRead) {
  const Image im = Generate(PT_UCHAR);
  ComPtr<IPixelBlock3> dataBlock, classBlock;
  Blocks(im, PT_UCHAR, 0, 4, &dataBlock, &classBlock);
  auto* cls = static_cast<int32_t*>(data::PixelData(classBlock.get(), 0));
  // A class value below, far above, and between the table's values.
  for (int32_t bad : {-7, 2000000000, 6}) {
    // Row 3, column 10 is cell 154, inside the first polygon and valid in the data (154 % 23 is
    // 16), so the bad class value cannot be skipped as a masked cell.
    cls[kW * 3 + 10] = bad;
    data::MaskSet(data::PixelMask(classBlock.get(), 0), kW * 3 + 10, true);
    MlcAccumulators acc;
    MlcStats::Reset(kClassValues, kBands, &acc);
    EXPECT_EQ(GatherClassPixels(dataBlock.get(), classBlock.get(), IndexOf(kClassValues), &acc), E_FAIL) << bad;
  }
  // An index table that points past the accumulators.
  MlcAccumulators acc;
  MlcStats::Reset(kClassValues, kBands, &acc);
  // Restores a known class value, so that only the table can cause the next failure.
  cls[kW * 3 + 10] = 5;
  ClassIndexByValue wrong = IndexOf(kClassValues);
  // Three classes were reset, so 2 is the last index that has an accumulator.
  wrong[5] = 3;
  EXPECT_EQ(GatherClassPixels(dataBlock.get(), classBlock.get(), wrong, &acc), E_FAIL);
  EXPECT_EQ(GatherClassPixels(dataBlock.get(), nullptr, IndexOf(kClassValues), &acc), E_POINTER);
  ComPtr<IPixelBlock3> wide;
  // The 33 bands are reported as not implemented even though the 2 x 2 size also differs from the
  // class block.
  ASSERT_EQ(data::CreatePixelBlock(33, 2, 2, PT_UCHAR, wide.put()), S_OK);
  EXPECT_EQ(GatherClassPixels(wide.get(), classBlock.get(), IndexOf(kClassValues), &acc), E_NOTIMPL);
}

}  // namespace
