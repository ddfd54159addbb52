// The maximum likelihood and iso cluster trainers through the gpzu program,
// on a generated 4-band image of three regions with training rectangles on
// cell edges: the statistics in the definition file equal those computed
// here from the covered cells, the file classifies the image back, and the
// confusion matrix of the accuracy tools shows the known classes.
#include "tests/classification/accuracy_fixtures.h"
#include "tests/classification/training_fixtures.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace acc = gpzu::test::accuracy;

// The image has 4800 cells. The coordinate system is projected in metres, so the offsets that
// later tests add to the origin are plain distances.
constexpr int kW = 80, kH = 60, kBands = 4, kEpsg = 32616;
using gpzu::test::training::CellBox;
using gpzu::test::training::kCell;
using gpzu::test::training::kX0;
using gpzu::test::training::kY0;


// One training rectangle: the value goes into the Classvalue field, and the box gives both the
// polygon to write and the test of which cells it covers.
struct TrainingClass {
  int value;
  CellBox box;
};

// The region of a cell: left strip, upper right, lower right.
int RegionOf(int c, int r) { return c < 30 ? 0 : (r < 30 ? 1 : 2); }
const int kValues[3] = {2, 6, 9};

// With exceptions turned off, a missing or malformed file gives a discarded value instead of a
// throw, so a caller can report it as a test failure.
Json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  return Json::parse(in, nullptr, false);
}

// Determinant by elimination with partial pivoting.
double Det(std::vector<double> a, int n) {
  // Works on a by-value copy, which the elimination overwrites. For the rows (0, 2) and (3, 4) the
  // swap makes d = -1, the pivots are 3 and 2, and the result is -6.
  double d = 1;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    // The largest entry left in the column is zero, so the matrix is singular; returning here also
    // avoids dividing by that pivot below.
    if (a[p * n + c] == 0) return 0;
    if (p != c) {
      for (int j = 0; j < n; ++j) std::swap(a[c * n + j], a[p * n + j]);
      // Swapping two rows changes the sign of the determinant.
      d = -d;
    }
    d *= a[c * n + c];
    for (int r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / a[c * n + c];
      for (int j = c; j < n; ++j) a[r * n + j] -= f * a[c * n + j];
    }
  }
  return d;
}

// GoogleTest creates a new fixture for each test, so the image is generated again every time and a
// test may add files to the folder without disturbing the others.
class Trainers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    GDALAllRegister();
    // The fixed seed gives the same cells on each run with the same standard library, so the
    // thresholds in the tests do not meet a new sample every time.
    std::mt19937 gen(11);
    std::normal_distribution<double> z(0, 1);
    const double means[3][kBands] = {{60, 80, 100, 40}, {95, 65, 60, 120}, {70, 115, 80, 80}};
    // Cells are stored band by band within a cell: band b of cell i is at i * kBands + b. The
    // samples below are cut out of this array as runs of kBands values.
    cells_.assign(kW * kH * kBands, 0);
    for (int i = 0; i < kW * kH; ++i) {
      const int region = RegionOf(i % kW, i / kW);
      // One draw per cell that enters the bands with alternating sign. It gives neighbouring bands
      // a covariance near -9 beside variances near 36 + 9 = 45, so the covariance matrices are not
      // diagonal and a trainer that ignored the other entries would fail. Rounding keeps the
      // values exact in a byte raster.
      const double shared = z(gen);
      for (int b = 0; b < kBands; ++b)
        cells_[i * kBands + b] =
            std::clamp(std::round(means[region][b] + 6 * z(gen) + 3 * shared * (b % 2 ? 1 : -1)), 0.0, 250.0);
    }
    WriteImage(dir_.path() / "image.tif", kBands, 0, GDT_Byte);
    std::vector<double> truth(kW * kH);
    // The class value of each cell's region, without noise: the reference from which the accuracy
    // points take their ground truth.
    for (int i = 0; i < kW * kH; ++i) truth[i] = kValues[RegionOf(i % kW, i / kW)];
    acc::WriteClassRaster(path("truth.tif"), kW, kH, GDT_Byte, truth, kX0, kY0, kCell, kEpsg);
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Bands [first, first + bands) of the generated cells.
  void WriteImage(const fs::path& file, int bands, int first, GDALDataType type,
                  const std::function<double(int, int)>& value = nullptr, bool signedBytes = false) {
    auto* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* signedOptions[] = {"PIXELTYPE=SIGNEDBYTE", nullptr};
    GDALDataset* ds = drv->Create(file.c_str(), kW, kH, bands, type, signedBytes ? const_cast<char**>(signedOptions) : nullptr);
    // North-up placement: the origin is the upper left corner and the row step is negative,
    // because row numbers grow southwards.
    double gt[6] = {kX0, kCell, 0, kY0, 0, -kCell};
    ds->SetGeoTransform(gt);
    OGRSpatialReference sr;
    sr.importFromEPSG(kEpsg);
    ds->SetSpatialRef(&sr);
    for (int b = 0; b < bands; ++b) {
      std::vector<double> band(kW * kH);
      // The callback gets the band number in the generated cells, not in the file. With first = 2,
      // the file's first band asks for band 2.
      for (int i = 0; i < kW * kH; ++i) band[i] = value ? value(i, first + b) : cells_[i * kBands + first + b];
      if (signedBytes) {
        // GDAL would clamp negative doubles to bytes: the bytes themselves.
        std::vector<int8_t> bytes(band.begin(), band.end());
        // The buffer holds signed bytes but is declared as GDT_Byte, so GDAL copies the bits
        // without conversion: -28 is stored as 228, and the PIXELTYPE option tells a reader to
        // take it as -28 again.
        EXPECT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, kW, kH, bytes.data(), kW, kH, GDT_Byte, 0, 0),
                  CE_None);
        continue;
      }
      EXPECT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, kW, kH, band.data(), kW, kH, GDT_Float64, 0, 0),
                CE_None);
    }
    // Closing writes the data out. The tools run as a separate program, so an image still open
    // here could be incomplete when they read it.
    GDALClose(ds);
  }

  // The attribute texts must follow the order of the field list below. Value 2 is named water and
  // other classes get an empty name, so tests can tell the classes apart in the definition file.
  std::string WriteTraining(const std::string& name, const std::vector<TrainingClass>& classes) {
    const acc::VectorPlace place = acc::PlaceIn(dir_.path().string(), "shp", name);
    std::vector<acc::Feature> features;
    for (const auto& c : classes)
      features.push_back({c.box.Wkt(), {std::to_string(c.value), c.value == 2 ? "water" : "", "10", "20", "30"}});
    acc::WriteLayer(place, wkbPolygon, kEpsg,
                    {{"Classvalue", OFTInteger}, {"Classname", OFTString}, {"RED", OFTInteger},
                     {"GREEN", OFTInteger}, {"BLUE", OFTInteger}},
                    features);
    return place.path();
  }

  gpzu::test::ProgramResult Gpzu(std::vector<std::string> words, std::map<std::string, std::string> env = {}) {
    // insert does not replace existing keys, so a test can override either default by passing its
    // own. The registry and the temporary files go to the scratch folder, which lets a test look
    // for leftovers there.
    env.insert({{"QUOR_REGISTRY", path("registry.json")}, {"TMPDIR", dir_.path().string()}});
    words.insert(words.begin(), "run");
    return gpzu::test::RunProgram(fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu", words, env, dir_.path());
  }

  gpzu::test::ScratchFolder dir_{"gpzu-trainers"};
  std::vector<double> cells_;
  // In the order of the regions, each box inside its own region with a margin, so no sample is
  // mixed. The boxes cover 22 x 50 = 1100, 40 x 24 = 960 and 40 x 24 = 960 cells, 3020 together.
  const std::vector<TrainingClass> classes_ = {
      {2, {2, 4, 24, 54}}, {6, {36, 2, 76, 26}}, {9, {36, 34, 76, 58}}};
};

TEST_F(Trainers, MaximumLikelihoodStatisticsAreThoseOfTheCoveredCellsAndClassifyTheImageBack) {
  const std::string training = WriteTraining("training", classes_);
  auto r = Gpzu({"TrainMaximumLikelihoodClassifier", "in_raster=" + path("image.tif"), "in_training_features=" + training,
                 "out_classifier_definition=" + path("ml.qcd")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const Json root = ReadJson(dir_.path() / "ml.qcd");
  ASSERT_FALSE(root.is_discarded());
  const Json& d = root["Definitions"][0];
  EXPECT_EQ(d["Classifier"], "MaximumLikelihood");
  EXPECT_EQ(d["NumberBands"], kBands);
  // The file names are recorded without their folders.
  EXPECT_EQ(d["TrainingSampleFile"], "training.shp");
  EXPECT_EQ(d["Raster1"], "image.tif");
  EXPECT_FALSE(d.contains("Mins")) << "the statistics are on the cells' own values";
  ASSERT_EQ(d["Classes"].size(), 3u);
  EXPECT_EQ(d["Classes"][0]["ClassName"], "water");
  EXPECT_EQ(d["Classes"][1]["Red"], 10);

  // The statistics of the cells whose centres the rectangles hold.
  const Json& stats = d["MLC_Stats"];
  ASSERT_EQ(stats.size(), 3u);
  std::vector<std::vector<double>> means(3), covs(3);
  // The trainer's class k is compared with classes_[k], so this relies on the file listing the
  // classes in the order in which they were written, which is also ascending by value.
  for (size_t k = 0; k < 3; ++k) {
    std::vector<std::vector<double>> xs;
    for (int i = 0; i < kW * kH; ++i)
      if (classes_[k].box.Holds(i % kW, i / kW))
        xs.push_back({cells_.begin() + i * kBands, cells_.begin() + (i + 1) * kBands});
    means[k].assign(kBands, 0);
    for (const auto& x : xs)
      for (int b = 0; b < kBands; ++b) means[k][b] += x[b] / xs.size();
    // A second pass, since the deviations need the finished means. The sum is divided by n and not
    // n - 1: with 960 samples the other divisor would move the log determinant by about 4 x
    // ln(960/959) = 0.004, far beyond the tolerance of 1e-6.
    covs[k].assign(kBands * kBands, 0);
    for (const auto& x : xs)
      for (int a = 0; a < kBands; ++a)
        for (int b = 0; b < kBands; ++b)
          covs[k][a * kBands + b] += (x[a] - means[k][a]) * (x[b] - means[k][b]) / xs.size();
    SCOPED_TRACE("class " + std::to_string(classes_[k].value));
    EXPECT_EQ(stats[k]["Count"], static_cast<int>(xs.size()));
    for (int b = 0; b < kBands; ++b) EXPECT_NEAR(stats[k]["Means"][b].get<double>(), means[k][b], 1e-9);
    EXPECT_NEAR(stats[k]["LnDet"].get<double>(), std::log(Det(covs[k], kBands)), 1e-6);
    // The packed upper triangle of the inverse times the covariance is I.
    std::vector<double> inv(kBands * kBands);
    // Walks the packed triangle row by row: four bands give 10 numbers, of which the first four
    // are row 0 and the fifth is entry (1, 1). Each is written to both halves to restore the
    // symmetric matrix.
    size_t t = 0;
    for (int a = 0; a < kBands; ++a)
      for (int b = a; b < kBands; ++b) inv[a * kBands + b] = inv[b * kBands + a] = stats[k]["InvCovarMat"][t++];
    for (int a = 0; a < kBands; ++a)
      for (int b = 0; b < kBands; ++b) {
        // Entry (a, b) of the product. Testing against the identity avoids a second matrix
        // inversion in the test.
        double s = 0;
        for (int m = 0; m < kBands; ++m) s += inv[a * kBands + m] * covs[k][m * kBands + b];
        EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-6) << a << "," << b;
      }
  }

  // The rate: the training cells given back their own class by the rule
  // of the largest log-likelihood, recomputed here from the file.
  auto classify = [&](int i) {
    // Starts below any finite score, so the first class is taken whatever its value.
    double best = -INFINITY;
    int want = -1;
    for (size_t k = 0; k < 3; ++k) {
      double q = 0;
      size_t t = 0;
      std::vector<double> inv(kBands * kBands);
      for (int a = 0; a < kBands; ++a)
        for (int b = a; b < kBands; ++b) inv[a * kBands + b] = inv[b * kBands + a] = stats[k]["InvCovarMat"][t++];
      for (int a = 0; a < kBands; ++a)
        for (int b = 0; b < kBands; ++b)
          q += (cells_[i * kBands + a] - stats[k]["Means"][a].get<double>()) * inv[a * kBands + b] *
               (cells_[i * kBands + b] - stats[k]["Means"][b].get<double>());
      // Half the log determinant plus half the squared Mahalanobis distance, negated. The terms
      // that are equal for all classes are left out because they do not change which class is
      // largest.
      const double g = -0.5 * stats[k]["LnDet"].get<double>() - 0.5 * q;
      // The strict comparison leaves a tie with the class listed first.
      if (g > best) best = g, want = static_cast<int>(k);
    }
    return want;
  };
  int counted = 0, agree = 0;
  for (size_t k = 0; k < 3; ++k)
    for (int i = 0; i < kW * kH; ++i)
      if (classes_[k].box.Holds(i % kW, i / kW)) ++counted, agree += classify(i) == static_cast<int>(k);
  // The rate is a count over 3020 cells, so one cell classified differently would move it by about
  // 0.0003. The tolerance therefore demands exactly the same number of agreeing cells.
  EXPECT_NEAR(d["CrossValidationRate"].get<double>(), static_cast<double>(agree) / counted, 1e-12);
  EXPECT_GT(d["CrossValidationRate"].get<double>(), 0.9);
  char rate[64];
  // The message shows the rate with four decimals, so it is formatted the same way before the
  // search.
  std::snprintf(rate, sizeof rate, "cross validation rate = %.4f ", static_cast<double>(agree) / counted);
  EXPECT_NE(r.err.find(rate), std::string::npos) << r.err;

  // Train, classify, assess: the confusion matrix shows the regions.
  r = Gpzu({"ClassifyRaster", "in_raster=" + path("image.tif"), "in_classifier_definition=" + path("ml.qcd"),
            "out_raster_dataset=" + path("classes.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  // The points are drawn from the noise-free classes and carry them as GROUND_TRUTH. The next tool
  // reads the classified raster at the same points into CLASSIFIED, and the matrix needs both
  // fields, so the order of the three runs is fixed.
  r = Gpzu({"CreateAccuracyAssessmentPoints", "in_class_data=" + path("truth.tif"), "out_points=" + path("truth_pts.shp"),
            "target_field=GROUND_TRUTH", "num_random_points=300", "sampling=STRATIFIED_RANDOM"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  r = Gpzu({"UpdateAccuracyAssessmentPoints", "in_class_data=" + path("classes.tif"), "in_points=" + path("truth_pts.shp"),
            "out_points=" + path("assessed.shp"), "target_field=CLASSIFIED"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  r = Gpzu({"ComputeConfusionMatrix", "in_accuracy_assessment_points=" + path("assessed.shp"),
            "out_confusion_matrix=" + path("matrix.dbf")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto matrix = acc::ReadTable({path("matrix.dbf"), ""});
  const auto& fields = matrix.fields;
  // The first field is the label column, which a row keeps in label and not in values, so a
  // field's index is one higher than its index in values.
  const auto kappaAt = std::find(fields.begin(), fields.end(), "Kappa") - fields.begin() - 1;
  ASSERT_FALSE(matrix.rows.empty());
  EXPECT_EQ(matrix.rows.back().label, "Kappa");
  EXPECT_GT(matrix.rows.back().values[static_cast<size_t>(kappaAt)], 0.9) << "the known classes are recovered";
}

TEST_F(Trainers, MaximumLikelihoodOutputNamesSmallAndEmptyClassesAndMixedPixelTypes) {
  // Raster 1 unsigned 16-bit with values past 32767, raster 2 signed 8-bit
  // with negative values: the combined samples keep both.
  WriteImage(dir_.path() / "wide.tif", 2, 0, GDT_UInt16, [&](int i, int b) { return cells_[i * kBands + b] * 200; });
  // Bands 2 and 3 of the generated cells shifted down by 128: a cell of 100 becomes -28. The
  // generated range of 0 to 250 becomes -128 to 122, which fits a signed byte.
  WriteImage(dir_.path() / "signed.tif", 2, 2, GDT_Byte, [&](int i, int b) { return cells_[i * kBands + b] - 128; }, true);
  std::vector<TrainingClass> small = classes_;
  // Lies in the gap between the boxes of classes 6 and 9, so it takes no cells from them. It
  // crosses row 30, which gives it cells of two regions.
  small.push_back({12, {70, 28, 73, 31}});  // 9 cells
  std::vector<TrainingClass> outside = classes_;
  // Starts at column 85 while the last column is 79, so the polygon is valid but covers no cell
  // centre.
  outside.push_back({14, {kW + 5, 2, kW + 9, 6}});  // beyond the raster
  // The first two rows show how the output name is treated: a name without an extension is
  // refused, while upper.QCD is accepted but does not count as having the extension, so .qcd is
  // added to it.
  struct Case {
    const char* name;
    std::vector<TrainingClass> classes;
    std::string out;       // as given
    std::string written;   // the file that must exist afterwards ("" none)
    bool mixed;
    bool ok;
    const char* says;
  } cases[] = {
      {"no extension", classes_, "plain", "", false, false, "must have one of the extensions qcd"},
      {"upper-case extension", classes_, "upper.QCD", "upper.QCD.qcd", false, true, "cross validation rate"},
      {"a class of 9 cells", small, "small.qcd", "small.qcd", false, true, "very few training samples"},
      {"a class without cells", outside, "outside.qcd", "", false, false, "Cannot compute the class statistics"},
      {"mixed pixel types", classes_, "mixed.qcd", "mixed.qcd", true, true, "cross validation rate"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // The position in the table gives each case a training file of its own, so no case writes over
    // a layer from an earlier one.
    const std::string training = WriteTraining(std::string("t_") + std::to_string(&cs - cases), cs.classes);
    std::vector<std::string> words = {"TrainMaximumLikelihoodClassifier", "in_training_features=" + training,
                                      "out_classifier_definition=" + path(cs.out)};
    if (cs.mixed)
      words.push_back("in_raster=" + path("wide.tif")), words.push_back("in_additional_raster=" + path("signed.tif"));
    else
      words.push_back("in_raster=" + path("image.tif"));
    const auto r = Gpzu(words);
    EXPECT_EQ(r.exit == 0, cs.ok) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(cs.says), std::string::npos) << r.out << r.err;
    if (cs.written.empty()) {
      // A refused or failed run must leave nothing under the name it was given, not even a partly
      // written definition.
      EXPECT_FALSE(fs::exists(path(cs.out)));
      continue;
    }
    const Json d = ReadJson(path(cs.written))["Definitions"][0];
    ASSERT_TRUE(d.is_object());
    EXPECT_GT(d["CrossValidationRate"].get<double>(), 0.9) << "the rate reads the file that was written";
    if (!cs.mixed) continue;
    EXPECT_EQ(d["NumberBands"], 4);
    EXPECT_EQ(d["Raster2"], "signed.tif");
    for (size_t k = 0; k < 3; ++k) {
      double sum[kBands] = {};
      int n = 0;
      for (int i = 0; i < kW * kH; ++i)
        if (classes_[k].box.Holds(i % kW, i / kW)) {
          ++n;
          // Repeats the formulas used to write the two rasters: bands 0 and 1 come from the first,
          // 2 and 3 from the second. Signed bytes read as unsigned would turn -28 into 228 and
          // shift the mean far beyond the tolerance.
          for (int b = 0; b < kBands; ++b) sum[b] += b < 2 ? cells_[i * kBands + b] * 200 : cells_[i * kBands + b] - 128;
        }
      for (int b = 0; b < kBands; ++b)
        EXPECT_NEAR(d["MLC_Stats"][k]["Means"][b].get<double>(), sum[b] / n, 1e-9) << "class " << k << " band " << b;
    }
  }
}

TEST_F(Trainers, IsoClusterFindsTheRegionsWhateverTheThreadCount) {
  std::vector<std::string> files;
  // The results are compared as whole texts, so neither the sums nor the order of the clusters may
  // depend on how the work was split between threads.
  for (const char* threads : {"1", "8"}) {
    const std::string out = path(std::string("iso") + threads + ".qcd");
    const auto r = Gpzu({"TrainIsoClusterClassifier", "in_raster=" + path("image.tif"), "max_classes=3",
                         "out_classifier_definition=" + out, "skip_factor=1", "min_samples_per_cluster=20", "max_merge_distance=0.1",
                         "--env", std::string("parallelProcessingFactor=") + threads});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Iteration 1: "), std::string::npos) << r.err;
    std::ifstream in(out);
    // Reads the whole file unparsed, so that a difference in the last digit of a number or in the
    // order of keys is noticed too.
    files.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  EXPECT_EQ(files[0], files[1]) << "the same file with one thread and with eight";
  const Json d = ReadJson(path("iso1.qcd"))["Definitions"][0];
  EXPECT_EQ(d["Classifier"], "IsoCluster");
  EXPECT_FALSE(d.contains("TrainingSampleFile"));
  EXPECT_EQ(d["IsoParams_MaxNumClasses"], 3);
  // Unsigned 8-bit bands without statistics scale by the whole byte range.
  for (int b = 0; b < kBands; ++b) {
    EXPECT_EQ(d["Mins"][b].get<double>(), 0);
    EXPECT_EQ(d["Maxs"][b].get<double>(), 255);
  }
  const int m = d["NumberClasses"];
  ASSERT_EQ(m, 3);
  // Clusters have no values from training data; they are numbered from 0 in the order in which
  // they are listed.
  for (int c = 0; c < m; ++c) EXPECT_EQ(d["Classes"][c]["ClassValue"], c);

  // Classified back, each region lies almost whole in clusters of its own.
  auto r = Gpzu({"ClassifyRaster", "in_raster=" + path("image.tif"), "in_classifier_definition=" + path("iso1.qcd"),
                 "out_raster_dataset=" + path("clusters.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto grid = gpzu::test::ReadGrid(path("clusters.tif"));
  ASSERT_EQ(grid.cells.size(), static_cast<size_t>(kW * kH));
  // For each cluster, how many of its cells fall in each region. Cluster numbers have no fixed
  // relation to the regions, so they cannot be compared directly.
  std::map<int, std::map<int, int>> regionsOfCluster;
  for (int i = 0; i < kW * kH; ++i) ++regionsOfCluster[static_cast<int>(grid.cells[i])][RegionOf(i % kW, i / kW)];
  int pure = 0;
  for (const auto& [cluster, regions] : regionsOfCluster) {
    int most = 0;
    for (const auto& [region, n] : regions) most = std::max(most, n);
    // Counts the cells of the cluster's main region: a cluster with 1790 cells of region 0 and 10
    // of region 1 adds 1790.
    pure += most;
  }
  // The limit is 4560 of 4800 cells. If one cluster took in two whole regions, the sum could reach
  // at most 1800 + 1500 = 3300, so the test tells real separation from a merge.
  EXPECT_GT(pure, kW * kH * 95 / 100) << "clusters do not straddle the regions";
}

TEST_F(Trainers, IsoClusterSamplesInMemoryOrInAFileGiveTheSameFile) {
  // One band of three levels with noise; with little memory the samples go
  // to a temporary file, else they stay in memory.
  const int w = 400, h = 300;
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 12);
  std::vector<double> cells(static_cast<size_t>(w) * h);
  // Integer arithmetic splits the columns into thirds: column 133 gives 399 / 400 = 0, column 134
  // gives 402 / 400 = 1 and column 267 gives 801 / 400 = 2. The levels are 40, 120 and 200 with a
  // noise of 12.
  for (int i = 0; i < w * h; ++i) cells[i] = std::clamp(std::round(40.0 + 80.0 * (i % w * 3 / w) + noise(rng)), 0.0, 255.0);
  ASSERT_TRUE(gpzu::test::WriteGrid(path("wide.tif"), w, h, GDT_Byte, cells));
  std::vector<std::string> files;
  // The empty text leaves the variable out of the environment, so the tool uses its own limit; the
  // second pass sets 1 MB. The text is also part of the output name, which keeps the two files
  // apart.
  for (const char* limit : {"", "1"}) {
    const std::string out = path(std::string("wide") + limit + ".qcd");
    std::map<std::string, std::string> env;
    if (*limit) env["GPZU_MEMORY_LIMIT_MB"] = limit;
    const auto r = Gpzu({"TrainIsoClusterClassifier", "in_raster=" + path("wide.tif"), "max_classes=3",
                         "out_classifier_definition=" + out, "skip_factor=1"},
                        env);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    std::ifstream in(out);
    files.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  EXPECT_EQ(files[0], files[1]);
  const Json d = nlohmann::json::parse(files[0])["Definitions"][0];
  EXPECT_EQ(d["NumberClasses"], 3);
  EXPECT_EQ(d["MLC_Stats"].size(), 3u);
  // Each level fills about 120000 / 3 = 40000 cells, and the count may differ by 4000 because
  // noise carries some cells across to a neighbouring level.
  for (const auto& s : d["MLC_Stats"]) EXPECT_NEAR(s["Count"].get<double>(), w * h / 3.0, w * h / 30.0);
  // Nothing of the samples is left in the temporary folder.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find("TIC_SubResDbl"), std::string::npos) << e.path();
}

TEST_F(Trainers, IsoClusterSeedsPastStaleStatisticsAndRefusesWhatCannotBeSeeded) {
  // Statistics that put band 1's minimum above its lowest cell.
  WriteImage(dir_.path() / "stale.tif", kBands, 0, GDT_Byte);
  {
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path("stale.tif").c_str(), GA_Update));
    // Band 1 claims a range of 200 to 250, while its cells lie around 60, 95 and 70. The other
    // bands claim 0 to 250, which holds their cells.
    for (int b = 1; b <= kBands; ++b) ds->GetRasterBand(b)->SetStatistics(b == 1 ? 200 : 0, 250, 100, 10);
    // Has to come before the run: closing the dataset stores the statistics where the program will
    // find them.
    GDALClose(ds);
  }
  // Both refusals ask for too many classes but at different limits. With 3000 classes the samples
  // are too few; with 40000 the fixed limit is exceeded and the message must name it, although the
  // image has just 4800 cells.
  struct Case {
    const char* name;
    std::string raster, classes;
    bool ok;
    const char* says;
  } cases[] = {
      {"a cell below the band minimum", "stale.tif", "3", true, "Iteration 1: "},
      {"more classes than samples can seed", "image.tif", "3000", false, "cannot be seeded"},
      {"more classes than can ever be seeded", "image.tif", "40000", false, "32768"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    const std::string out = path(std::string("s_") + std::to_string(&cs - cases) + ".qcd");
    const auto r = Gpzu({"TrainIsoClusterClassifier", "in_raster=" + path(cs.raster), "max_classes=" + cs.classes,
                         "out_classifier_definition=" + out, "skip_factor=1"});
    EXPECT_EQ(r.exit == 0, cs.ok) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(cs.says), std::string::npos) << r.out << r.err;
    // A definition file exists exactly when the run succeeded.
    EXPECT_EQ(fs::exists(out), cs.ok);
  }
}

}  // namespace

namespace {

TEST_F(Trainers, ValidationRefusesInputsApartAndTooFewClasses) {
  // The same image 100 km east, and training polygons there.
  auto* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* src = static_cast<GDALDataset*>(GDALOpen(path("image.tif").c_str(), GA_ReadOnly));
  // A copy with the same cells, size and coordinate system, of which just the origin is changed
  // next. A refusal can then come from nothing but its position.
  GDALDataset* far = drv->CreateCopy(path("far.tif").c_str(), src, FALSE, nullptr, nullptr, nullptr);
  double gt[6] = {kX0 + 100000, kCell, 0, kY0, 0, -kCell};
  far->SetGeoTransform(gt);
  GDALClose(far);
  GDALClose(src);
  const acc::VectorPlace place = acc::PlaceIn(dir_.path().string(), "shp", "faraway");
  acc::WriteLayer(place, wkbPolygon, kEpsg, {{"Classvalue", OFTInteger}},
                  {{"POLYGON((600000 3999000,601000 3999000,601000 3998000,600000 3998000,600000 3999000))", {"1"}}});
  // Training polygons in the right place, so that the second case is refused for its additional
  // raster and not for its features.
  const std::string training = WriteTraining("near", classes_);
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* says;
  } cases[] = {
      {"training features apart",
       {"TrainMaximumLikelihoodClassifier", "in_raster=" + path("image.tif"), "in_training_features=" + place.path(),
        "out_classifier_definition=" + path("v0.qcd")},
       "The training features do not overlap the input raster."},
      {"additional raster apart",
       {"TrainMaximumLikelihoodClassifier", "in_raster=" + path("image.tif"), "in_training_features=" + training,
        "out_classifier_definition=" + path("v1.qcd"), "in_additional_raster=" + path("far.tif")},
       "The additional raster does not overlap the input raster."},
      {"one class",
       {"TrainIsoClusterClassifier", "in_raster=" + path("image.tif"), "max_classes=1",
        "out_classifier_definition=" + path("v2.qcd")},
       "At least two classes are required."},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    const auto r = Gpzu(cs.words);
    EXPECT_NE(r.exit, 0);
    EXPECT_NE((r.out + r.err).find(cs.says), std::string::npos) << r.out << r.err;
    // The index rebuilds the output names v0, v1 and v2 written in the table. A case added or
    // moved must keep this numbering, or the check looks for a file that no run would write.
    EXPECT_FALSE(fs::exists(path("v" + std::to_string(&cs - cases) + ".qcd")));
  }
}

// Folders and file names outside ASCII reach every tool of the family: a
// wide name turned into a path under the C locale used to abort the run.
TEST_F(Trainers, NamesOutsideAsciiRunEveryTool) {
  const std::string training = WriteTraining("near", classes_);
  const fs::path folder = dir_.path() / "été";
  fs::create_directories(folder);
  fs::copy_file(path("image.tif"), folder / "imagé.tif");
  // A shapefile is a set of files that share one stem, so the parts are copied together under the
  // new name; the tools find the others from the .shp path.
  for (const char* ext : {".shp", ".shx", ".dbf", ".prj"})
    fs::copy_file(dir_.path() / (std::string("near") + ext), folder / (std::string("träin") + ext));
  const std::string in = "in_raster=" + (folder / "imagé.tif").string();
  const std::string features = "in_training_features=" + (folder / "träin.shp").string();
  auto at = [&](const char* name) { return (folder / name).string(); };
  // The rows run in order and share the folder: the classification reads the definition that the
  // maximum likelihood row leaves there, so that row has to stay ahead of it.
  const struct Case {
    std::vector<std::string> words;
    std::string output;
  } cases[] = {
      {{"TrainMaximumLikelihoodClassifier", in, features, "out_classifier_definition=" + at("modèl_ü.qcd")},
       at("modèl_ü.qcd")},
      {{"TrainSupportVectorClassifier", in, features, "out_classifier_definition=" + at("sühne.qcd")}, at("sühne.qcd")},
      {{"TrainRandomTreesClassifier", in, features, "out_classifier_definition=" + at("forêt.qcd"), "max_num_trees=5"},
       at("forêt.qcd")},
      {{"TrainIsoClusterClassifier", in, "max_classes=3", "out_classifier_definition=" + at("isö.qcd"), "skip_factor=2",
        "min_samples_per_cluster=5"},
       at("isö.qcd")},
      // The definition file the first row wrote.
      {{"ClassifyRaster", in, "in_classifier_definition=" + at("modèl_ü.qcd"), "out_raster_dataset=" + at("clässes.tif")},
       at("clässes.tif")},
      {{"SegmentMeanShift", in, "out_raster_dataset=" + at("ségments.tif")}, at("ségments.tif")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const auto r = Gpzu(c.words);
    // Does not end the loop on failure, so one run of the test shows which of the tools cannot
    // handle the names.
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(c.output));
  }
}

// An additional raster that lies apart from the input is refused before
// classify raster runs, as the trainers and segment attributes refuse it;
// so is a raster that is not segmented where segments are asked for.
TEST_F(Trainers, InputsApartAndUnsegmentedRastersAreRefused) {
  const std::string training = WriteTraining("near", classes_);
  auto* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* src = static_cast<GDALDataset*>(GDALOpen(path("image.tif").c_str(), GA_ReadOnly));
  GDALDataset* far = drv->CreateCopy(path("far.tif").c_str(), src, FALSE, nullptr, nullptr, nullptr);
  // Moves the copy 400 km east. The image is 80 cells wide, and its contents stay the same.
  double gt[6] = {kX0 + 400000, kCell, 0, kY0, 0, -kCell};
  far->SetGeoTransform(gt);
  GDALClose(far);
  GDALClose(drv->CreateCopy(path("same.tif").c_str(), src, FALSE, nullptr, nullptr, nullptr));
  GDALClose(src);
  // Three bands of ordinary cell values that no segmentation tool has written, used as the input
  // that segment attributes must refuse.
  WriteImage(dir_.path() / "photo.tif", 3, 0, GDT_Byte);
  // Trained on two rasters of four bands each, so the definition expects an additional raster. The
  // classification cases below can then differ in where that raster lies and in nothing else.
  auto r = Gpzu({"TrainMaximumLikelihoodClassifier", "in_raster=" + path("image.tif"), "in_training_features=" + training,
                 "out_classifier_definition=" + path("both.qcd"), "in_additional_raster=" + path("same.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const struct Case {
    std::vector<std::string> words;
    const char* says;  // null: the run succeeds
    std::string output;
  } cases[] = {
      {{"ClassifyRaster", "in_raster=" + path("image.tif"), "in_classifier_definition=" + path("both.qcd"),
        "out_raster_dataset=" + path("apart.tif"), "in_additional_raster=" + path("far.tif")},
       "The additional raster does not overlap the input raster.",
       path("apart.tif")},
      {{"ClassifyRaster", "in_raster=" + path("image.tif"), "in_classifier_definition=" + path("both.qcd"),
        "out_raster_dataset=" + path("over.tif"), "in_additional_raster=" + path("same.tif")},
       nullptr,
       path("over.tif")},
      {{"ComputeSegmentAttributes", "in_segmented_raster=" + path("photo.tif"),
        "out_index_raster_dataset=" + path("index.tif")},
       "The input raster is not a segmented raster.",
       path("index.tif")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.output);
    r = Gpzu(c.words);
    // The case that must succeed is the counterpart of the first: the same command and definition
    // with an additional raster that overlaps. It shows that the refusal is due to the position.
    if (!c.says) {
      EXPECT_EQ(r.exit, 0) << r.out << r.err;
      EXPECT_TRUE(fs::exists(c.output));
      continue;
    }
    EXPECT_NE(r.exit, 0);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(c.output));
  }
}

// Values that are no value of their parameter are refused with the range,
// the number or the key named; values beyond a bound that the tools clamp
// run with the bound, and the definition file records it.
TEST_F(Trainers, ValuesOutsideTheirDomains) {
  const std::string training = WriteTraining("near", classes_);
  const std::string in = "in_raster=" + path("image.tif"), features = "in_training_features=" + training;
  auto r = Gpzu({"TrainMaximumLikelihoodClassifier", in, features, "out_classifier_definition=" + path("ml.qcd")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  r = Gpzu({"TrainSupportVectorClassifier", in, features, "out_classifier_definition=" + path("svm.qcd")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  // Hand-edited copies: two classes of one value, a negative kernel gamma.
  Json twice = ReadJson(path("ml.qcd"));
  // Class 2 had the value 9 and now has 2 like class 0, which is why the expected message names
  // Classes[2] and the number 2.
  twice["Definitions"][0]["Classes"][2]["ClassValue"] = twice["Definitions"][0]["Classes"][0]["ClassValue"];
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the tool opens it.
  std::ofstream(path("twice.qcd")) << twice.dump();
  Json gamma = ReadJson(path("svm.qcd"));
  // The edited gamma is meaningful for this kernel, so the test first makes sure that it is what
  // the trainer chose by default.
  ASSERT_EQ(gamma["Definitions"][0]["kernel_type"], "rbf");
  // A finite number, though close to the largest a double can hold, so it is the range that
  // refuses it and not a check for infinity.
  gamma["Definitions"][0]["gamma"] = -1e308;
  std::ofstream(path("gamma.qcd")) << gamma.dump();

  const std::string iso = "in_raster=" + path("image.tif");
  const struct Case {
    std::vector<std::string> words;
    std::string says;
  } refused[] = {
      {{"ClassifyRaster", in, "in_classifier_definition=" + path("twice.qcd"), "out_raster_dataset=" + path("r0.tif")},
       "\"Definitions[0].Classes[2].ClassValue\" holds 2, the value of Definitions[0].Classes[0] too"},
      {{"ClassifyRaster", in, "in_classifier_definition=" + path("gamma.qcd"), "out_raster_dataset=" + path("r1.tif")},
       "\"Definitions[0].gamma\" holds -1e+308, outside 0 or more"},
      {{"TrainIsoClusterClassifier", iso, "max_classes=3", "out_classifier_definition=" + path("r2.qcd"),
        "max_merge_distance=nan"},
       "max_merge_distance must be a finite number, 0 or more."},
      {{"TrainIsoClusterClassifier", iso, "max_classes=3", "out_classifier_definition=" + path("r3.qcd"),
        "max_merge_distance=inf"},
       "max_merge_distance must be a finite number, 0 or more."},
      {{"SegmentMeanShift", in, "out_raster_dataset=" + path("r4.tif"), "spectral_detail=nan"},
       "spectral_detail must be a number from 1 to 20."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.words[0] + " " + c.words.back());
    r = Gpzu(c.words);
    EXPECT_NE(r.exit, 0);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    // The output argument is the fourth word of a command, except for SegmentMeanShift, which has
    // no argument between input and output. Rows added to the table must keep to these positions.
    const std::string& output = c.words[c.words[0] == "SegmentMeanShift" ? 2 : 3];
    EXPECT_FALSE(fs::exists(output.substr(output.find('=') + 1))) << output;
  }

  // The values given are below the permitted range, yet the run must succeed: 0 trees are recorded
  // as 1, a depth of -1 as 5 and a skip factor of 0 as 1.
  const struct Clamp {
    std::vector<std::string> words;
    const char* key;
    int recorded;
  } clamped[] = {
      {{"TrainRandomTreesClassifier", in, features, "out_classifier_definition=" + path("c0.qcd"), "max_num_trees=0"},
       "MaxNumTrees",
       1},
      {{"TrainRandomTreesClassifier", in, features, "out_classifier_definition=" + path("c1.qcd"), "max_tree_depth=-1"},
       "MaxTreeDepth",
       5},
      {{"TrainIsoClusterClassifier", iso, "max_classes=3", "out_classifier_definition=" + path("c2.qcd"),
        "skip_factor=0"},
       "IsoParams_SkipFactor",
       1},
  };
  for (const Clamp& c : clamped) {
    SCOPED_TRACE(c.key);
    r = Gpzu(c.words);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    // Takes the path after the equals sign of the fourth word, so the output argument must stay in
    // that place in each row.
    const std::string out = c.words[3].substr(c.words[3].find('=') + 1);
    EXPECT_EQ(ReadJson(out)["Definitions"][0][c.key], c.recorded);
  }
}

}  // namespace
