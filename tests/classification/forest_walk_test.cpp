// The random trees classifier walks the forest's own nodes; its classes
// must be those the library's predict gives for the same model.
#include "platform/com/types.h"
#include "platform/pixmere/learners.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

namespace {

// Overlapping classes on 0..255 cells, so the trees grow deep.
void Samples(int32_t classes, int32_t bands, size_t each, std::vector<std::vector<double>>* x,
             std::vector<int32_t>* y) {
  // The fixed seed gives the same training cells in each run.
  std::mt19937 rng(7);
  for (int32_t k = 0; k < classes; ++k) {
    // Centres lie 50 apart with a spread of 40. For the fifth class the centre is 260, so many of
    // its cells are clamped to 255.
    std::normal_distribution<double> cell(60.0 + 50.0 * k, 40.0);
    for (size_t i = 0; i < each; ++i) {
      std::vector<double> v;
      for (int32_t b = 0; b < bands; ++b) v.push_back(std::clamp(std::round(cell(rng)), 0.0, 255.0));
      x->push_back(std::move(v));
      y->push_back(k);
    }
  }
}

TEST(ForestWalk, GivesTheLibrarysClassesForEveryCell) {
  struct Case {
    // The second case is the smallest forest: one tree on one band.
    int32_t classes, bands, trees, depth;
  } cases[] = {{3, 4, 50, 30}, {2, 1, 1, 5}, {5, 3, 7, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.classes) + " classes, " + std::to_string(c.bands) + " bands, " +
                 std::to_string(c.trees) + " trees");
    std::vector<std::vector<double>> x;
    std::vector<int32_t> y;
    Samples(c.classes, c.bands, 300, &x, &y);
    pixmere::ForestSettings settings;
    settings.maxTrees = c.trees;
    settings.maxDepth = c.depth;
    settings.minSampleCount = 2;
    pixmere::TrainedForest trained;
    std::wstring error;
    ASSERT_EQ(pixmere::TrainRandomTrees(x, y, c.bands, settings, &trained, &error), S_OK);
    pixmere::ClassifierDefinition def;
    def.classifier = "RandomTrees";
    def.numberBands = c.bands;
    for (int32_t k = 0; k < c.classes; ++k) def.classes.push_back({});
    // Class values start at 10, so they differ from the class indices 0, 1, 2 that ClassIndices
    // returns; mixing up the two would show.
    for (int32_t k = 0; k < c.classes; ++k) def.classes[static_cast<size_t>(k)].ClassValue = 10 + k;
    def.model = trained.model;
    std::unique_ptr<pixmere::Classifier> classifier;
    ASSERT_EQ(pixmere::CreateRandomTreesClassifier(def, &classifier, &error), S_OK);

    // The reference: the same model read and run by the library.
    std::vector<uint8_t> text;
    // The model is stored as gzip-compressed text, which the library can load once it is unpacked.
    ASSERT_TRUE(pixmere::GunzipBytes(trained.model, &text));
    auto forest = cv::Algorithm::loadFromString<cv::ml::RTrees>(std::string(text.begin(), text.end()));
    ASSERT_TRUE(forest && forest->isTrained());

    // Whole and half cell values (the thresholds lie half way between the
    // training values), values off the range, and the library's missing value.
    std::mt19937 rng(11);
    // Halved below, this covers -10 to 270 in steps of 0.5, beyond both ends of the training
    // range.
    std::uniform_int_distribution<int> half(-20, 540);
    const size_t cells = 20000;
    std::vector<double> cellsX(cells * static_cast<size_t>(c.bands));
    for (double& v : cellsX) v = half(rng) * 0.5;
    cellsX[0] = FLT_MAX;
    // First band of cell 1. A cell with NaN is expected to get no class, -1.
    cellsX[static_cast<size_t>(c.bands)] = std::numeric_limits<double>::quiet_NaN();
    // The start value -2 is neither a class index nor -1, so a cell that is not written counts as
    // differing.
    std::vector<int32_t> got(cells, -2);
    classifier->ClassIndices(cellsX.data(), cells, got.data());
    cv::Mat samples(static_cast<int>(cells), c.bands, CV_32F), responses;
    // The library predicts on 32-bit floats, so the cells are narrowed for it while the classifier
    // gets the doubles.
    for (size_t i = 0; i < cells; ++i)
      for (int32_t b = 0; b < c.bands; ++b)
        samples.at<float>(static_cast<int>(i), b) = static_cast<float>(cellsX[i * static_cast<size_t>(c.bands) + b]);
    forest->predict(samples, responses);
    size_t differing = 0;
    for (size_t i = 1; i < cells; ++i) {
      // For cell 1 the expected value is fixed at -1 and the library's answer is not used.
      const int32_t want = i == 1 ? -1 : static_cast<int32_t>(std::lround(responses.at<float>(static_cast<int>(i))));
      differing += got[i] != want;
    }
    EXPECT_EQ(differing, 0u);
    // Cell 0, with FLT_MAX in its first band, must follow the library. It is checked apart from
    // the loop so that a difference shows both classes.
    EXPECT_EQ(got[0], static_cast<int32_t>(std::lround(responses.at<float>(0))));
    // The single-cell call must agree with the batch call; cell 2 is the first with ordinary
    // values only.
    EXPECT_EQ(classifier->ClassIndex(&cellsX[2 * static_cast<size_t>(c.bands)]), got[2]);
  }
}

}  // namespace
