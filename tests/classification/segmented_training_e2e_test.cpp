// Segmented classification through the gpzu program on a generated 3-band
// image of blocks in three classes: segment mean shift, the attribute
// table, a trainer on the segments (training polygons in some blocks) and
// classify raster on the segments, checked against the classes the image
// was made from (iso cluster too, and an additional raster of finer cells).
// Also the choice of training segments: a segment at least half inside its
// class's polygons is taken, a partly covered one only when its class needs
// it, a tie never; segments across tile seams counted over all their
// tiles; and the order of the cluster samples, tile by tile, then across.
// Last, the inputs are neither written nor removed, and each refusal says
// its one reason.
#include "GPZUFunctions/classification/segment/SegmentSamples.h"
#include "platform/com/text.h"
#include "platform/pixmere/segmentation.h"
#include "tests/classification/accuracy_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace acc = gpzu::test::accuracy;

constexpr int kEpsg = 32616;
constexpr double kX0 = 500000, kY0 = 4000000, kCell = 10;

struct Closer {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, Closer>;

// A GeoTIFF of byte planes on the test grid.
void WriteImage(const std::string& path, int w, int h, int bands, const std::vector<uint8_t>& planes,
                bool segmented = false) {
  GDALAllRegister();
  Dataset ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), w, h, bands, GDT_Byte, nullptr));
  ASSERT_TRUE(ds);
  double gt[6] = {kX0, kCell, 0, kY0, 0, -kCell};
  ds->SetGeoTransform(gt);
  OGRSpatialReference sr;
  sr.importFromEPSG(kEpsg);
  ds->SetSpatialRef(&sr);
  for (int b = 0; b < bands; ++b)
    ASSERT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, w, h,
                                                 const_cast<uint8_t*>(planes.data()) + size_t(w) * h * b, w, h,
                                                 GDT_Byte, 0, 0),
              CE_None);
  if (segmented) pixmere::MarkSegmented(ds.get());
}

// A box of cells [x0, x1) x [y0, y1) as a polygon.
std::string Box(double x0, double y0, double x1, double y1) {
  auto X = [](double c) { return std::to_string(kX0 + c * kCell); };
  auto Y = [](double r) { return std::to_string(kY0 - r * kCell); };
  return "POLYGON((" + X(x0) + " " + Y(y0) + "," + X(x1) + " " + Y(y0) + "," + X(x1) + " " + Y(y1) + "," + X(x0) + " " +
         Y(y1) + "," + X(x0) + " " + Y(y0) + "))";
}

// 1040 x 8 of one band in stripes 10 columns wide of alternating colours;
// stripe 102 (columns 1020-1029) crosses the seam of the 1024-cell tiles
// and has a colour of its own.
constexpr int kStripesW = 1040, kStripesH = 8;
double StripeColour(int stripe) { return stripe == 102 ? 200.0 : 10.0 + 100.0 * (stripe % 2); }
void WriteStripes(const std::string& path) {
  std::vector<uint8_t> planes(kStripesW * kStripesH);
  for (int i = 0; i < kStripesW * kStripesH; ++i) planes[i] = static_cast<uint8_t>(StripeColour((i % kStripesW) / 10));
  WriteImage(path, kStripesW, kStripesH, 1, planes, true);
}

class SegmentedTraining : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  gpzu::test::ProgramResult Gpzu(std::vector<std::string> words) {
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", path("registry.json")},
                                              {"TMPDIR", dir_.path().string()}};
    words.insert(words.begin(), "run");
    return gpzu::test::RunProgram(fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu", words, env, dir_.path());
  }
  // The training samples (count and colour) of a segmented raster of this
  // folder and training features.
  void TrainingSamples(const std::string& raster, const acc::VectorPlace& place,
                       const ZuClassify::ClassIndexByValue& index, ZuClassify::SegmentSamples* samples) {
    quor::ComPtr<IRasterDataset> dataset;
    ASSERT_EQ(quor::data::OpenRasterDataset(path(raster), false, dataset.put()), S_OK);
    quor::ComPtr<IRaster> grid;
    dataset->CreateDefaultRaster(grid.put());
    quor::ComPtr<IFeatureClass> fc;
    ASSERT_EQ(quor::data::OpenFeatureClass(place.path(), fc.put()), S_OK);
    ZuClassify::GdalDataset seg(static_cast<GDALDataset*>(GDALOpen(path(raster).c_str(), GA_ReadOnly)));
    ZuClassify::RunTempFolder temp;
    pixmere::UsedAttributes used;
    used.Init(false);
    used.count = used.color = true;
    std::wstring why;
    ASSERT_EQ(ZuClassify::ComputeTrainingSamples(grid.get(), quor::Utf8ToWide(path(raster)).value(), fc.get(),
                                                 seg.get(), nullptr, temp, index, static_cast<int32_t>(index.size()),
                                                 &used, samples, &why),
              S_OK)
        << quor::ToUtf8Lossy(why);
  }
  gpzu::test::ScratchFolder dir_{"gpzu-segtrain"};
};

TEST_F(SegmentedTraining, SegmentsAreTrainedOnAndClassified) {
  // 600 x 480 in blocks of 40: block (bx, by) is of class (bx + 2 by) % 3,
  // each block its class colour moved by up to +-8, each cell by +-3 more.
  constexpr int W = 600, H = 480, B = 40;
  const int colours[3][3] = {{50, 120, 200}, {200, 60, 80}, {120, 200, 60}};
  const int values[3] = {11, 22, 33};
  std::mt19937 gen(9);
  std::vector<uint8_t> planes(size_t(W) * H * 3);
  std::vector<int> offset((W / B) * (H / B) * 3);
  for (auto& o : offset) o = static_cast<int>(gen() % 17) - 8;
  auto classOf = [&](int x, int y) { return (x / B + 2 * (y / B)) % 3; };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int b = 0; b < 3; ++b) {
        const int block = (y / B) * (W / B) + x / B;
        const int v = colours[classOf(x, y)][b] + offset[block * 3 + b] + static_cast<int>(gen() % 7) - 3;
        planes[size_t(W) * H * b + size_t(y) * W + x] = static_cast<uint8_t>(v);
      }
  WriteImage(path("image.tif"), W, H, 3, planes);
  // Training polygons inside every other block of each row and column.
  std::vector<acc::Feature> features;
  for (int by = 0; by < H / B; by += 2)
    for (int bx = 0; bx < W / B; bx += 2)
      features.push_back({Box(bx * B + 4, by * B + 4, bx * B + B - 4, by * B + B - 4),
                          {std::to_string(values[classOf(bx * B, by * B)])}});
  const acc::VectorPlace place = acc::PlaceIn(dir_.path().string(), "shp", "training");
  acc::WriteLayer(place, wkbPolygon, kEpsg, {{"Classvalue", OFTInteger}}, features);

  auto r = Gpzu({"SegmentMeanShift", "in_raster=" + path("image.tif"), "out_raster_dataset=" + path("segments.tif"),
                 "spatial_detail=18", "min_segment_size=50"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  r = Gpzu({"ComputeSegmentAttributes", "in_segmented_raster=" + path("segments.tif"),
            "out_index_raster_dataset=" + path("attributes.tif"), "in_additional_raster=" + path("image.tif"),
            "used_attributes=MEAN;STD"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  {
    Dataset table(static_cast<GDALDataset*>(GDALOpen(path("attributes.tif").c_str(), GA_ReadOnly)));
    const GDALRasterAttributeTable* rat = table->GetRasterBand(1)->GetDefaultRAT();
    ASSERT_NE(rat, nullptr);
    EXPECT_GE(rat->GetRowCount(), 3);
    EXPECT_EQ(rat->GetColumnCount(), 7);  // VALUE, 3 means, 3 deviations
  }

  for (const char* trainer : {"TrainMaximumLikelihoodClassifier", "TrainRandomTreesClassifier",
                              "TrainSupportVectorClassifier"}) {
    SCOPED_TRACE(trainer);
    const std::string qcd = path(std::string(trainer) + ".qcd");
    const std::string out = path(std::string(trainer) + ".tif");
    r = Gpzu({trainer, "in_raster=" + path("segments.tif"), "in_training_features=" + place.path(),
              "out_classifier_definition=" + qcd, "in_additional_raster=" + path("image.tif"),
              "used_attributes=MEAN"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    r = Gpzu({"ClassifyRaster", "in_raster=" + path("segments.tif"), "in_classifier_definition=" + qcd,
              "out_raster_dataset=" + out, "in_additional_raster=" + path("image.tif")});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    Dataset got(static_cast<GDALDataset*>(GDALOpen(out.c_str(), GA_ReadOnly)));
    ASSERT_TRUE(got);
    std::vector<int32_t> cls(size_t(W) * H);
    ASSERT_EQ(got->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, W, H, cls.data(), W, H, GDT_Int32, 0, 0), CE_None);
    int64_t right = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) right += cls[size_t(y) * W + x] == values[classOf(x, y)];
    EXPECT_GE(static_cast<double>(right) / (W * H), 0.99);
  }
  // The image at twice the resolution (each cell 2 x 2 cells of 5 m) as the
  // additional raster: read on the segments' cells, it gives back the image
  // and so the same classes.
  {
    std::vector<uint8_t> fine(size_t(W) * H * 12);
    for (int b = 0; b < 3; ++b)
      for (int y = 0; y < 2 * H; ++y)
        for (int x = 0; x < 2 * W; ++x)
          fine[size_t(4) * W * H * b + size_t(y) * 2 * W + x] = planes[size_t(W) * H * b + size_t(y / 2) * W + x / 2];
    Dataset ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path("fine.tif").c_str(), 2 * W, 2 * H, 3,
                                                                         GDT_Byte, nullptr));
    ASSERT_TRUE(ds);
    double gt[6] = {kX0, kCell / 2, 0, kY0, 0, -kCell / 2};
    ds->SetGeoTransform(gt);
    OGRSpatialReference sr;
    sr.importFromEPSG(kEpsg);
    ds->SetSpatialRef(&sr);
    ASSERT_EQ(ds->RasterIO(GF_Write, 0, 0, 2 * W, 2 * H, fine.data(), 2 * W, 2 * H, GDT_Byte, 3, nullptr, 0, 0, 0,
                           nullptr),
              CE_None);
  }
  r = Gpzu({"ClassifyRaster", "in_raster=" + path("segments.tif"),
            "in_classifier_definition=" + path("TrainMaximumLikelihoodClassifier.qcd"),
            "out_raster_dataset=" + path("fine_classes.tif"), "in_additional_raster=" + path("fine.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  {
    Dataset a(static_cast<GDALDataset*>(GDALOpen(path("fine_classes.tif").c_str(), GA_ReadOnly)));
    Dataset b(static_cast<GDALDataset*>(GDALOpen(path("TrainMaximumLikelihoodClassifier.tif").c_str(), GA_ReadOnly)));
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->GetRasterXSize(), W);
    std::vector<int32_t> ca(size_t(W) * H), cb(size_t(W) * H);
    ASSERT_EQ(a->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, W, H, ca.data(), W, H, GDT_Int32, 0, 0), CE_None);
    ASSERT_EQ(b->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, W, H, cb.data(), W, H, GDT_Int32, 0, 0), CE_None);
    EXPECT_EQ(ca, cb);
  }

  // Iso cluster on the segments' mean colours: three clusters, each class
  // of blocks in one cluster of its own.
  r = Gpzu({"TrainIsoClusterClassifier", "in_raster=" + path("segments.tif"), "max_classes=3",
            "out_classifier_definition=" + path("iso.qcd"), "in_additional_raster=" + path("image.tif"),
            "skip_factor=1", "min_samples_per_cluster=5", "used_attributes=MEAN"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  r = Gpzu({"ClassifyRaster", "in_raster=" + path("segments.tif"), "in_classifier_definition=" + path("iso.qcd"),
            "out_raster_dataset=" + path("iso.tif"), "in_additional_raster=" + path("image.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  {
    Dataset got(static_cast<GDALDataset*>(GDALOpen(path("iso.tif").c_str(), GA_ReadOnly)));
    ASSERT_TRUE(got);
    std::vector<int32_t> cls(size_t(W) * H);
    ASSERT_EQ(got->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, W, H, cls.data(), W, H, GDT_Int32, 0, 0), CE_None);
    // cells[class][cluster]
    std::map<int, std::map<int32_t, int64_t>> cells;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ++cells[classOf(x, y)][cls[size_t(y) * W + x]];
    std::set<int32_t> clusters;
    for (auto& [c, byCluster] : cells) {
      auto best = std::max_element(byCluster.begin(), byCluster.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
      EXPECT_GE(static_cast<double>(best->second) / (W * H / 3.0), 0.99) << "class " << c;
      clusters.insert(best->first);
    }
    EXPECT_EQ(clusters.size(), 3u);
  }
  // The pixel classifier's file refuses segments, and a segmented one
  // refuses an input that is not segmented.
  r = Gpzu({"ClassifyRaster", "in_raster=" + path("image.tif"),
            "in_classifier_definition=" + path("TrainMaximumLikelihoodClassifier.qcd"),
            "out_raster_dataset=" + path("wrong.tif"), "in_additional_raster=" + path("image.tif")});
  EXPECT_NE(r.exit, 0);
  EXPECT_NE((r.out + r.err).find("not segmented"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(fs::exists(path("wrong.tif")));
}

// 60 x 20, segments (one colour each) of 20 columns: A (x 0-19), B (20-39),
// C (40-59). Class 1 covers all of A; class 2 covers 6 of B's 20 columns;
// class 3 covers 5 columns of C and class 4 another 5 (a tie).
TEST_F(SegmentedTraining, TrainingSegmentsByCoverage) {
  constexpr int W = 60, H = 20;
  std::vector<uint8_t> planes(W * H);
  for (int i = 0; i < W * H; ++i) planes[i] = static_cast<uint8_t>(10 + 40 * ((i % W) / 20));
  WriteImage(path("seg.tif"), W, H, 1, planes, true);
  std::vector<acc::Feature> features = {{Box(0, 0, 20, 20), {"1"}},
                                        {Box(20, 0, 26, 20), {"2"}},
                                        {Box(40, 0, 45, 20), {"3"}},
                                        {Box(45, 0, 50, 20), {"4"}}};
  const acc::VectorPlace place = acc::PlaceIn(dir_.path().string(), "shp", "cover");
  acc::WriteLayer(place, wkbPolygon, kEpsg, {{"Classvalue", OFTInteger}}, features);

  ZuClassify::SegmentSamples samples;
  ASSERT_NO_FATAL_FAILURE(TrainingSamples("seg.tif", place, {{1, 0}, {2, 1}, {3, 2}, {4, 3}}, &samples));
  // A at once for class 1; B (30% covered) because class 2 has nothing
  // better; C never.
  ASSERT_EQ(samples.samples.size(), 2u);
  EXPECT_EQ(samples.classIndices, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(samples.counts, (std::vector<int32_t>{1, 1, 0, 0}));
  EXPECT_EQ(samples.samples[0], (std::vector<double>{400.0, 10.0}));
  EXPECT_EQ(samples.samples[1], (std::vector<double>{400.0, 50.0}));
  EXPECT_EQ(samples.rangeValue, 400.0);
}

// The stripes: cluster samples come inside tile 0 first
// (stripes 0-101), then inside tile 1 (stripe 103), then across tiles
// (stripe 102); with a skip of 3 every third segment number of the run is
// taken, each tile's number 0 (no segment) counting as one.
TEST_F(SegmentedTraining, ClusterSamplesTileByTileThenAcrossTiles) {
  constexpr int H = kStripesH;
  const auto colourOf = StripeColour;
  WriteStripes(path("stripes.tif"));
  struct Case {
    int skip;
    std::vector<int> stripes;  // of the samples, in order
  };
  std::vector<int> all, third;
  for (int s = 0; s < 102; ++s) all.push_back(s);
  all.push_back(103);
  all.push_back(102);
  for (int s = 1; s < 102; s += 3) third.push_back(s);  // tile 0's numbers 2, 5, ... 101
  third.push_back(103);                                   // tile 1's number 1
  for (const Case& cs : {Case{1, all}, Case{0, all}, Case{3, third}}) {
    SCOPED_TRACE(cs.skip);
    ZuClassify::GdalDataset seg(static_cast<GDALDataset*>(GDALOpen(path("stripes.tif").c_str(), GA_ReadOnly)));
    ZuClassify::RunTempFolder temp;
    pixmere::UsedAttributes used;
    used.Init(false);
    used.count = used.color = true;
    ZuClassify::SegmentSamples samples;
    std::wstring why;
    ASSERT_EQ(ZuClassify::ComputeClusterSamples(cs.skip, quor::Utf8ToWide(path("stripes.tif")).value(), seg.get(),
                                                nullptr, temp, &used, &samples, &why),
              S_OK)
        << quor::ToUtf8Lossy(why);
    ASSERT_EQ(samples.samples.size(), cs.stripes.size());
    for (size_t i = 0; i < cs.stripes.size(); ++i)
      EXPECT_EQ(samples.samples[i], (std::vector<double>{10.0 * H, colourOf(cs.stripes[i])})) << i;
    EXPECT_EQ(samples.rangeValue, 10.0 * H);
  }
}

// With few segments, few clusters can keep the minimum of samples: of the
// 104 stripes no two clusters keep 60 each. The run fails saying so and
// writes no file.
TEST_F(SegmentedTraining, IsoClusterOnTooFewSegmentsFailsSayingWhy) {
  WriteStripes(path("stripes.tif"));
  const auto r = Gpzu({"TrainIsoClusterClassifier", "in_raster=" + path("stripes.tif"), "max_classes=2",
                       "out_classifier_definition=" + path("few.qcd"), "skip_factor=1", "min_samples_per_cluster=60",
                       "used_attributes=COLOR"});
  EXPECT_NE(r.exit, 0);
  EXPECT_NE((r.out + r.err).find("min_samples_per_cluster"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(fs::exists(path("few.qcd")));
}

// MEAN and STD come from an additional raster: without one the selection
// gives no value, and a run is refused saying so rather than trained on
// nothing.
TEST_F(SegmentedTraining, AttributesThatGiveNoValueAreRefused) {
  WriteStripes(path("stripes.tif"));
  ZuClassify::GdalDataset seg(static_cast<GDALDataset*>(GDALOpen(path("stripes.tif").c_str(), GA_ReadOnly)));
  ZuClassify::RunTempFolder temp;
  pixmere::UsedAttributes used;
  used.Init(false);
  used.mean = used.std = true;
  ZuClassify::SegmentSamples samples;
  std::wstring why;
  EXPECT_TRUE(FAILED(ZuClassify::ComputeClusterSamples(1, quor::Utf8ToWide(path("stripes.tif")).value(), seg.get(),
                                                       nullptr, temp, &used, &samples, &why)));
  EXPECT_NE(why.find(L"need an additional raster"), std::wstring::npos) << quor::ToUtf8Lossy(why);
  EXPECT_TRUE(samples.samples.empty());

  const auto r = Gpzu({"TrainIsoClusterClassifier", "in_raster=" + path("stripes.tif"), "max_classes=2",
                       "out_classifier_definition=" + path("nothing.qcd"), "used_attributes=MEAN"});
  EXPECT_NE(r.exit, 0);
  EXPECT_NE((r.out + r.err).find("need an additional raster"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(fs::exists(path("nothing.qcd")));
}

// The stripes: class 2 covers stripe 3; on stripe 102 class 1
// covers 3 columns left of the seam and class 3 four columns right of it.
// A segment across tiles is counted over every tile it covers: class 3
// wins it (32 cells to 24) with 40% of its 80 cells, and takes it since it
// has nothing better; class 1 gets no segment.
TEST_F(SegmentedTraining, TrainingSegmentsAcrossTilesAreCountedOverAllTheirTiles) {
  constexpr int H = kStripesH;
  const auto colourOf = StripeColour;
  WriteStripes(path("stripes.tif"));
  std::vector<acc::Feature> features = {
      {Box(30, 0, 40, H), {"2"}}, {Box(1020, 0, 1023, H), {"1"}}, {Box(1025, 0, 1029, H), {"3"}}};
  const acc::VectorPlace place = acc::PlaceIn(dir_.path().string(), "shp", "seam");
  acc::WriteLayer(place, wkbPolygon, kEpsg, {{"Classvalue", OFTInteger}}, features);
  ZuClassify::SegmentSamples samples;
  ASSERT_NO_FATAL_FAILURE(TrainingSamples("stripes.tif", place, {{1, 0}, {2, 1}, {3, 2}}, &samples));
  ASSERT_EQ(samples.samples.size(), 2u);
  EXPECT_EQ(samples.classIndices, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(samples.counts, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(samples.samples[0], (std::vector<double>{10.0 * H, colourOf(3)}));
  EXPECT_EQ(samples.samples[1], (std::vector<double>{10.0 * H, colourOf(102)}));
  EXPECT_EQ(samples.rangeValue, 10.0 * H);
}

// A Gaussian maximum likelihood classifier of its own in numpy: per class
// the mean and the population covariance of the centred samples, its
// inverse, or when it is singular its pseudo-inverse with ln det taken as
// ln 0.0001; each sample goes to the class of the largest
// -ln det / 2 - (x - mean)' inverse (x - mean) / 2. Input lines: class index
// (-1 untrained), features. Output: per class a line of ln det and the
// upper triangle of the inverse, row by row; then one class index a line.
constexpr const char* kReferenceClassifier = R"(
import sys
import numpy as np
rows = np.loadtxt(sys.argv[1], ndmin=2)
k = int(sys.argv[2])
labels, x = rows[:, 0].astype(int), rows[:, 1:]
stats = []
for c in range(k):
    s = x[labels == c]
    mean = s.mean(axis=0)
    cov = np.cov(s - mean, rowvar=False, bias=True)
    w = np.linalg.eigvalsh(cov)
    if w.min() <= 1e-9 * w.max():
        stats.append((mean, np.linalg.pinv(cov, rcond=1e-9), np.log(1e-4)))
    else:
        stats.append((mean, np.linalg.inv(cov), np.log(np.linalg.det(cov))))
for m, inv, lndet in stats:
    print(" ".join(repr(float(v)) for v in [lndet] + list(inv[np.triu_indices(len(m))])))
for v in x:
    g = [-0.5 * lndet - 0.5 * (v - m) @ inv @ (v - m) for m, inv, lndet in stats]
    print(int(np.argmax(g)))
)";

// Segments of 20 x 20 cells, 12 x 10 of them, in three classes; the
// additional raster gives each cell bands a, b and a + b, so the segments'
// mean vectors lie on a plane and every class covariance is singular. The
// classes found on the segments are those of an independent classifier on
// the same segment means, the rate is theirs on the training segments, and
// a class of fewer than 20 training segments is warned of.
TEST_F(SegmentedTraining, MaximumLikelihoodOnSingularSegmentMeansAgreesWithAReference) {
  const fs::path python = "/usr/bin/python3";
  const auto probe = gpzu::test::RunProgram(python, {"-c", "import numpy"}, {}, dir_.path());
  if (probe.exit != 0) GTEST_SKIP() << "numpy is not installed for /usr/bin/python3: " << probe.err;
  constexpr int B = 20, BX = 12, BY = 10, W = B * BX, H = B * BY;
  const int base[3][2] = {{40, 60}, {80, 50}, {60, 100}};
  const int values[3] = {11, 22, 33};
  auto classOf = [](int bx, int by) { return (bx + 2 * by) % 3; };
  std::mt19937 gen(4);
  std::vector<uint8_t> segments(size_t(W) * H), bands(size_t(W) * H * 3);
  std::vector<double> sums(size_t(BX) * BY * 3, 0.0);
  for (int by = 0; by < BY; ++by)
    for (int bx = 0; bx < BX; ++bx) {
      const int c = classOf(bx, by), block = by * BX + bx;
      const int a0 = base[c][0] + static_cast<int>(gen() % 21) - 10, b0 = base[c][1] + static_cast<int>(gen() % 21) - 10;
      for (int y = by * B; y < by * B + B; ++y)
        for (int x = bx * B; x < bx * B + B; ++x) {
          const size_t i = size_t(y) * W + x;
          const int a = a0 + static_cast<int>(gen() % 7) - 3, b = b0 + static_cast<int>(gen() % 7) - 3;
          segments[i] = static_cast<uint8_t>(block + 1);
          bands[i] = static_cast<uint8_t>(a);
          bands[size_t(W) * H + i] = static_cast<uint8_t>(b);
          bands[size_t(W) * H * 2 + i] = static_cast<uint8_t>(a + b);
          for (int k = 0; k < 3; ++k) sums[size_t(block) * 3 + k] += bands[size_t(W) * H * k + i];
        }
    }
  WriteImage(path("segments.tif"), W, H, 1, segments, true);
  WriteImage(path("bands.tif"), W, H, 3, bands);

  struct Case {
    const char* name;
    int trainedOfLast;  // training segments of the last class
    bool warned;
  } cases[] = {{"every class on 20 segments or more", 40, false}, {"a class on 5 segments", 5, true}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Training polygons over whole segments: all but every fourth, and of the
    // last class only the first trainedOfLast.
    std::vector<int> trained(size_t(BX) * BY, -1);
    std::vector<acc::Feature> features;
    int last = 0;
    for (int by = 0; by < BY; ++by)
      for (int bx = 0; bx < BX; ++bx) {
        const int c = classOf(bx, by);
        if ((bx + by) % 4 == 0 || (c == 2 && last++ >= cs.trainedOfLast)) continue;
        trained[size_t(by) * BX + bx] = c;
        features.push_back({Box(bx * B, by * B, bx * B + B, by * B + B), {std::to_string(values[c])}});
      }
    const std::string name = "training" + std::to_string(&cs - cases);
    const acc::VectorPlace place = acc::PlaceIn(dir_.path().string(), "shp", name);
    acc::WriteLayer(place, wkbPolygon, kEpsg, {{"Classvalue", OFTInteger}}, features);

    const std::string qcd = path(name + ".qcd"), classes = path(name + ".tif");
    auto r = Gpzu({"TrainMaximumLikelihoodClassifier", "in_raster=" + path("segments.tif"),
                   "in_training_features=" + place.path(), "out_classifier_definition=" + qcd,
                   "in_additional_raster=" + path("bands.tif"), "used_attributes=MEAN"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("very few training samples") != std::string::npos, cs.warned) << r.out << r.err;
    r = Gpzu({"ClassifyRaster", "in_raster=" + path("segments.tif"), "in_classifier_definition=" + qcd,
              "out_raster_dataset=" + classes, "in_additional_raster=" + path("bands.tif")});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;

    // The reference on the segment means, trained on the same segments.
    {
      std::ofstream rows(path(name + ".txt"));
      rows.precision(17);
      for (size_t s = 0; s < trained.size(); ++s)
        rows << trained[s] << ' ' << sums[s * 3] / (B * B) << ' ' << sums[s * 3 + 1] / (B * B) << ' '
             << sums[s * 3 + 2] / (B * B) << '\n';
      std::ofstream(path("reference.py")) << kReferenceClassifier;
    }
    const auto ref =
        gpzu::test::RunProgram(python, {path("reference.py"), path(name + ".txt"), "3"}, {}, dir_.path());
    ASSERT_EQ(ref.exit, 0) << ref.err;
    std::istringstream lines(ref.out);
    std::vector<std::vector<double>> refStats(3, std::vector<double>(7));
    for (auto& st : refStats)
      for (double& v : st) lines >> v;
    std::vector<int> expected;
    for (int c; lines >> c;) expected.push_back(c);
    ASSERT_EQ(expected.size(), trained.size()) << ref.out;

    Dataset got(static_cast<GDALDataset*>(GDALOpen(classes.c_str(), GA_ReadOnly)));
    ASSERT_TRUE(got);
    std::vector<int32_t> cls(size_t(W) * H);
    ASSERT_EQ(got->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, W, H, cls.data(), W, H, GDT_Int32, 0, 0), CE_None);
    int agreeing = 0, trainedCount = 0;
    for (int by = 0; by < BY; ++by)
      for (int bx = 0; bx < BX; ++bx) {
        const size_t s = size_t(by) * BX + bx;
        EXPECT_EQ(cls[size_t(by * B + B / 2) * W + bx * B + B / 2], values[expected[s]]) << "segment " << s;
        if (trained[s] < 0) continue;
        ++trainedCount;
        agreeing += expected[s] == trained[s];
      }
    std::ifstream in(qcd);
    const nlohmann::json d = nlohmann::json::parse(in)["Definitions"][0];
    EXPECT_NEAR(d["CrossValidationRate"].get<double>(), double(agreeing) / trainedCount, 1e-12);
    EXPECT_GT(double(agreeing) / trainedCount, 0.9);
    // The statistics: the pseudo-inverse keeps nothing of the rounding in the
    // direction the means do not vary in (the reference's own inverse has
    // norm under 1).
    ASSERT_EQ(d["MLC_Stats"].size(), 3u);
    for (size_t c = 0; c < 3; ++c) {
      const auto& st = d["MLC_Stats"][c];
      EXPECT_NEAR(st["LnDet"].get<double>(), refStats[c][0], 1e-9) << "class " << c;
      ASSERT_EQ(st["InvCovarMat"].size(), 6u);
      for (size_t v = 0; v < 6; ++v)
        EXPECT_NEAR(st["InvCovarMat"][v].get<double>(), refStats[c][v + 1], 1e-6) << "class " << c << " entry " << v;
    }
  }
}

}  // namespace
namespace {

// Fixtures of the refusal and input tests: the stripes (segmented), a plain
// raster on their grid, one on a grid of half the cell size, one far away,
// a file that is no raster, and training boxes over two stripes.
class SegmentedInputs : public SegmentedTraining {
 protected:
  void SetUp() override {
    fs::create_directories(path("inputs"));
    WriteStripes(path("inputs/stripes.tif"));
    std::vector<uint8_t> planes(kStripesW * kStripesH);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i % 50);
    WriteImage(path("inputs/extra.tif"), kStripesW, kStripesH, 1, planes);
    WriteGrid(path("inputs/fine.tif"), kX0, kCell / 2, 2 * kStripesW, 2 * kStripesH);
    WriteGrid(path("far.tif"), kX0 + 1e6, kCell, 10, 10);
    std::ofstream(path("junk.tif")) << "junk";
    acc::WriteLayer(training_, wkbPolygon, kEpsg, {{"Classvalue", OFTInteger}},
                    {{Box(30, 0, 40, 8), {"2"}}, {Box(0, 0, 10, 8), {"1"}}});
  }
  // A byte raster of w x h cells of the given size from x0 on the test's rows.
  void WriteGrid(const std::string& file, double x0, double cell, int w, int h) {
    Dataset ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(file.c_str(), w, h, 1, GDT_Byte, nullptr));
    ASSERT_TRUE(ds);
    double gt[6] = {x0, cell, 0, kY0, 0, -cell};
    ds->SetGeoTransform(gt);
    OGRSpatialReference sr;
    sr.importFromEPSG(kEpsg);
    ds->SetSpatialRef(&sr);
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i % 61);
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, w, h, v.data(), w, h, GDT_Byte, 0, 0), CE_None);
  }
  std::set<std::string> Inputs() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path() / "inputs")) names.insert(e.path().filename().string());
    return names;
  }
  const acc::VectorPlace training_ = acc::PlaceIn(dir_.path().string(), "shp", "training");
};

// Nothing appears beside an input (no statistics file) and nothing of an
// input goes, whether the additional raster lies on the segments' grid or
// is brought onto it.
TEST_F(SegmentedInputs, TheInputsAreNeitherWrittenNorRemoved) {
  const std::set<std::string> before = Inputs();
  const std::string stripes = "in_raster=" + path("inputs/stripes.tif");
  for (const char* extra : {"inputs/extra.tif", "inputs/fine.tif"}) {
    const std::string additional = std::string("in_additional_raster=") + path(extra);
    const std::vector<std::string> runs[] = {
        {"TrainMaximumLikelihoodClassifier", stripes, "in_training_features=" + training_.path(),
         "out_classifier_definition=" + path("ml.qcd"), additional, "used_attributes=MEAN"},
        {"TrainSupportVectorClassifier", stripes, "in_training_features=" + training_.path(),
         "out_classifier_definition=" + path("svm.qcd"), additional, "used_attributes=MEAN"},
        {"TrainIsoClusterClassifier", stripes, "max_classes=2", "out_classifier_definition=" + path("iso.qcd"),
         additional, "used_attributes=COLOR;MEAN", "min_samples_per_cluster=1", "skip_factor=1"},
        {"ComputeSegmentAttributes", "in_segmented_raster=" + path("inputs/stripes.tif"),
         "out_index_raster_dataset=" + path("attributes.tif"), additional, "used_attributes=MEAN"},
    };
    for (const auto& words : runs) {
      SCOPED_TRACE(words[0] + " with " + extra);
      std::vector<std::string> w = words;
      w.push_back("--overwrite");
      const auto r = Gpzu(w);
      EXPECT_EQ(r.exit, 0) << r.out << r.err;
      EXPECT_EQ(Inputs(), before);
    }
  }
}

// Each refusal says its one reason: no overlap complaint about an input
// that cannot be read, a raster apart called apart, an attribute word that
// is none of the accepted ones named, and too few samples counted.
TEST_F(SegmentedInputs, RefusalsSayTheirOneReason) {
  {
    std::vector<uint8_t> tiny(9);
    for (int k = 0; k < 9; ++k) tiny[k] = static_cast<uint8_t>(10 * k);
    WriteImage(path("tiny.tif"), 3, 3, 1, tiny);
  }
  const std::string stripes = path("inputs/stripes.tif"), features = "in_training_features=" + training_.path();
  const std::string accepted = "is not one of COLOR, MEAN, STD, COUNT, COMPACTNESS, RECTANGULARITY";
  struct Case {
    std::vector<std::string> words;  // the output is added
    std::string says, never;
  } cases[] = {
      {{"TrainMaximumLikelihoodClassifier", "in_raster=" + path("junk.tif"), features}, "junk.tif", "overlap"},
      {{"TrainIsoClusterClassifier", "in_raster=" + stripes, "max_classes=2",
        "in_additional_raster=" + path("junk.tif")},
       "junk.tif",
       "overlap"},
      {{"TrainMaximumLikelihoodClassifier", "in_raster=" + stripes, features,
        "in_additional_raster=" + path("far.tif")},
       "does not overlap",
       "does not exist"},
      {{"ComputeSegmentAttributes", "in_segmented_raster=" + stripes, "in_additional_raster=" + path("far.tif")},
       "does not overlap",
       "does not exist"},
      {{"ComputeSegmentAttributes", "in_segmented_raster=" + stripes, "in_additional_raster=" + path("junk.tif")},
       "junk.tif",
       "999999"},
      {{"TrainMaximumLikelihoodClassifier", "in_raster=" + stripes, features, "used_attributes=BOGUS"},
       "'BOGUS' " + accepted,
       "999999"},
      {{"TrainSupportVectorClassifier", "in_raster=" + stripes, features, "used_attributes=COLOR;Shape"},
       "'SHAPE' " + accepted,
       "999999"},
      {{"TrainIsoClusterClassifier", "in_raster=" + stripes, "max_classes=2", "used_attributes=BOGUS"},
       "'BOGUS' " + accepted,
       "999999"},
      {{"ComputeSegmentAttributes", "in_segmented_raster=" + stripes, "used_attributes=BOGUS"},
       "'BOGUS' " + accepted,
       "999999"},
      {{"TrainIsoClusterClassifier", "in_raster=" + path("inputs/extra.tif"), "max_classes=2", "skip_factor=2000"},
       "The skip_factor 2000 is larger than the 1024-cell blocks",
       "999999"},
      {{"TrainIsoClusterClassifier", "in_raster=" + path("tiny.tif"), "max_classes=2", "skip_factor=1"},
       "fewer than 20 (min_samples_per_cluster) of the 9 samples",
       "999999"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const bool index = c.words[0] == "ComputeSegmentAttributes";
    const std::string out = path("refused" + std::to_string(k++) + (index ? ".tif" : ".qcd"));
    std::vector<std::string> words = c.words;
    words.push_back((index ? "out_index_raster_dataset=" : "out_classifier_definition=") + out);
    SCOPED_TRACE(words[0] + " " + words.back());
    const auto r = Gpzu(words);
    const std::string said = r.out + r.err;
    EXPECT_NE(r.exit, 0) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find(c.never), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_TRUE(fs::exists(path("far.tif")));
}

}  // namespace
