// The random trees and support vector machine trainers through the gpzu
// program on a generated 4-band image of three regions: the definition file
// reads back, classifies the image and recovers the regions; the forest's
// model is a gzip stream of its YAML text under base64url; the support
// vector search chooses the same C and gamma with one thread and with
// many; bad parameter files and damaged models are refused with a message.
#include "platform/pixmere/learners.h"
#include "tests/classification/accuracy_fixtures.h"
#include "tests/classification/training_fixtures.h"
#include "tests/support/read_grid.h"
#include "tests/support/registry_values.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace acc = gpzu::test::accuracy;

constexpr int kW = 60, kH = 40, kBands = 4, kEpsg = 32616;
using gpzu::test::training::CellBox;
using gpzu::test::training::kCell;
using gpzu::test::training::kX0;
using gpzu::test::training::kY0;
// None of these equals a class's position 0, 1 or 2, so a class index written in place of the
// class value would show.
const int kValues[3] = {3, 7, 11};

// Region 0 is the left 24 columns over all rows, 960 cells. The right 36 columns are split at row
// 20 into regions 1 and 2 of 720 cells each.
int RegionOf(int c, int r) { return c < 24 ? 0 : (r < 20 ? 1 : 2); }

// Box k lies inside region k, in the order left, top, right, bottom. Moving a border in RegionOf
// means moving the boxes too, or training cells would carry the wrong class.
const CellBox kBoxes[3] = {{2, 3, 20, 37}, {28, 2, 58, 17}, {28, 23, 58, 38}};

// RFC 4648 section 5, no padding: the independent reading of the strings.
std::vector<uint8_t> FromBase64Url(const std::string& text) {
  auto value = [](char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // Anything outside the other ranges counts as 63, the value of the underscore, so a stray
    // character is not reported here.
    return c == '-' ? 62 : 63;
  };
  std::vector<uint8_t> out;
  // Each group of four characters gives three bytes, and missing characters of a short last group
  // count as 0. Two characters left over still give three bytes though only one is data, so the
  // caller has to cut the result to the known length.
  for (size_t i = 0; i + 3 < text.size() + 3 && i < text.size(); i += 4) {
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) v = (v << 6) | static_cast<uint32_t>(i + j < text.size() ? value(text[i + j]) : 0);
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string Inflate(const std::vector<uint8_t>& bytes) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer in place
  // of its own.
  inflateInit2(&zs, 15 + 16);
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char chunk[4096];
  int rc = Z_OK;
  // Runs until the stream ends or fails. Input that stops early makes inflate return an error once
  // it can get no further, so the loop ends then too.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Only the part of the chunk that was filled is added. avail_out holds what was left over.
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  inflateEnd(&zs);
  // Text from an incomplete stream is dropped, so a caller sees either the whole text or an empty
  // string.
  return rc == Z_STREAM_END ? out : std::string();
}

// Every test gets its own folder, image, training layer and settings file, since SetUp runs anew
// each time. Tests can therefore write freely without affecting one another.
class LearnedTrainers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ::setenv("QUOR_REGISTRY", path("registry.json").c_str(), 1);
    GDALAllRegister();
    // The fixed seed gives every test and every run the same noise, which the accuracy limits
    // further down rely on.
    std::mt19937 gen(23);
    std::normal_distribution<double> z(0, 1);
    // One row per region, one column per band. Any two regions differ by 35 or more in at least
    // one band, nearly six times the noise of 6, so a working classifier can tell them apart.
    const double means[3][kBands] = {{60, 80, 100, 40}, {95, 65, 60, 120}, {70, 115, 80, 80}};
    cells_.assign(kW * kH * kBands, 0);
    auto* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* ds = drv->Create(path("image.tif").c_str(), kW, kH, kBands, GDT_Byte, nullptr);
    double gt[6] = {kX0, kCell, 0, kY0, 0, -kCell};
    ds->SetGeoTransform(gt);
    OGRSpatialReference sr;
    sr.importFromEPSG(kEpsg);
    ds->SetSpatialRef(&sr);
    for (int i = 0; i < kW * kH; ++i)
      for (int b = 0; b < kBands; ++b)
        cells_[i * kBands + b] = std::clamp(std::round(means[RegionOf(i % kW, i / kW)][b] + 6 * z(gen)), 0.0, 250.0);
    for (int b = 0; b < kBands; ++b) {
      std::vector<double> band(kW * kH);
      // cells_ keeps the bands of a cell together while RasterIO writes one band at a time, so
      // each band is gathered first.
      for (int i = 0; i < kW * kH; ++i) band[i] = cells_[i * kBands + b];
      EXPECT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, kW, kH, band.data(), kW, kH, GDT_Float64, 0, 0),
                CE_None);
    }
    // The gpzu program opens the image as a separate process and needs it complete on disk.
    GDALClose(ds);
    const acc::VectorPlace place = acc::PlaceIn(dir_.path().string(), "shp", "training");
    std::vector<acc::Feature> features;
    for (int k = 0; k < 3; ++k) features.push_back({kBoxes[k].Wkt(), {std::to_string(kValues[k])}});
    acc::WriteLayer(place, wkbPolygon, kEpsg, {{"Classvalue", OFTInteger}}, features);
    training_ = place.path();
  }
  // The variable belongs to the whole test process and would otherwise point later tests at a
  // folder of this one.
  void TearDown() override { ::unsetenv("QUOR_REGISTRY"); }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  gpzu::test::ProgramResult Gpzu(std::vector<std::string> words) {
    // Names the same registry.json as SetUp does for this process, so that a setting stored by a
    // test is found by the program it starts.
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", path("registry.json")},
                                              {"TMPDIR", dir_.path().string()}};
    // Callers pass the tool's name first, and the command word goes in front of it.
    words.insert(words.begin(), "run");
    return gpzu::test::RunProgram(fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu", words, env, dir_.path());
  }

  Json ReadJson(const std::string& name) {
    std::ifstream in(path(name));
    // With false the parser throws nothing on bad text and returns a discarded value, which is not
    // an object.
    return Json::parse(in, nullptr, false);
  }

  // The share of all cells, and of the training cells, classified back
  // to their region's class.
  std::pair<double, double> Recovered(const std::string& classes) {
    const auto grid = gpzu::test::ReadGrid(path(classes));
    EXPECT_EQ(grid.cells.size(), static_cast<size_t>(kW * kH));
    int all = 0, training = 0, trainingCells = 0;
    // The size is part of the loop condition because the EXPECT above does not stop the function.
    // A grid of the wrong size is then not read at all and both shares are 0.
    for (int i = 0; i < kW * kH && grid.cells.size() == static_cast<size_t>(kW * kH); ++i) {
      const int region = RegionOf(i % kW, i / kW);
      // A NoData cell counts as wrong, whatever value is stored under it.
      const bool right = grid.valid[i] && grid.cells[i] == kValues[region];
      all += right;
      if (kBoxes[region].Holds(i % kW, i / kW)) ++trainingCells, training += right;
    }
    return {static_cast<double>(all) / (kW * kH), static_cast<double>(training) / trainingCells};
  }

  gpzu::test::ScratchFolder dir_{"gpzu-learned"};
  std::vector<double> cells_;
  std::string training_;
};

TEST_F(LearnedTrainers, BothTrainersWriteAFileThatClassifiesTheRegionsBack) {
  // The last member is text the trainer must print on its error stream, which shows that it
  // measured its own accuracy.
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    const char* classifier;
    const char* says;
  } cases[] = {
      {"TrainRandomTreesClassifier", {"max_num_trees=20", "max_samples_per_class=-1"}, "RandomTrees", "train accuracy = "},
      {"TrainSupportVectorClassifier", {"max_samples_per_class=40"}, "SupportVector", "cross validation rate = "},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.tool);
    const std::string qcd = std::string(cs.classifier) + ".qcd", out = std::string(cs.classifier) + ".tif";
    std::vector<std::string> words = {cs.tool, "in_raster=" + path("image.tif"), "in_training_features=" + training_,
                                      "out_classifier_definition=" + path(qcd)};
    words.insert(words.end(), cs.args.begin(), cs.args.end());
    auto r = Gpzu(words);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(cs.says), std::string::npos) << r.err;
    const Json d = ReadJson(qcd)["Definitions"][0];
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["Classifier"], cs.classifier);
    EXPECT_EQ(d["NumberBands"], kBands);
    ASSERT_EQ(d["Classes"].size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(d["Classes"][k]["ClassValue"], kValues[k]);
    // Classifies with the file just written, in a new process. The model has to survive the way
    // through the file, since nothing else passes between the two runs.
    r = Gpzu({"ClassifyRaster", "in_raster=" + path("image.tif"), "in_classifier_definition=" + path(qcd),
              "out_raster_dataset=" + path(out)});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const auto [all, training] = Recovered(out);
    // At least 2329 of the 2400 cells have to be right, most of them outside the training boxes'
    // guidance of region borders.
    EXPECT_GT(all, 0.97) << "the regions are recovered";
    if (std::string(cs.classifier) == "RandomTrees") {
      // Every training cell was a sample: the training accuracy the file
      // keeps under its rate key is the share of them classified back.
      EXPECT_NEAR(d["CrossValidationRate"].get<double>(), training, 1e-12);
      EXPECT_EQ(d["MaxNumSamplesPerClass"], -1);
      // The forest may stop before the requested number of trees, so 20 is an upper limit.
      EXPECT_LE(d["NumberTrees"].get<int>(), 20);
      double sum = 0;
      for (const auto& v : d["VariableImportance"]) sum += v.get<double>();
      // The importances are shares of the whole, and the tolerance covers the rounding in their
      // sum.
      EXPECT_NEAR(sum, 1.0, 1e-9);
    } else {
      EXPECT_EQ(d["svm_type"], "c_svc");
      EXPECT_EQ(d["kernel_type"], "rbf");
      EXPECT_EQ(d["MaxNumSamplesPerClass"], 40);
      EXPECT_GT(d["CrossValidationRate"].get<double>(), 0.9);
      for (int b = 0; b < kBands; ++b) {
        EXPECT_EQ(d["Mins"][b], 0) << "bytes without statistics scale by their whole range";
        EXPECT_EQ(d["Maxs"][b], 255);
      }
    }
  }
}

TEST_F(LearnedTrainers, TheForestTravelsAsAGzipStreamOfItsTextUnderBase64Url) {
  auto r = Gpzu({"TrainRandomTreesClassifier", "in_raster=" + path("image.tif"), "in_training_features=" + training_,
                 "out_classifier_definition=" + path("rt.qcd"), "max_num_trees=5"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const Json d = ReadJson("rt.qcd")["Definitions"][0];
  const size_t n = d["SizeOfByteArray"];
  ASSERT_GT(n, 0u);
  EXPECT_EQ(d["MaxStringSizeUsed"], 1024);
  // 768 bytes make exactly 1024 characters, as three bytes become four. The division rounds up:
  // 768 bytes need one string and 769 need two.
  EXPECT_EQ(d["NumberOfStrings"].get<size_t>(), (n + 767) / 768);
  std::string joined;
  for (const auto& s : d["ByteArrayAsArrayOfStrings"]) joined += s.get<std::string>();
  std::vector<uint8_t> bytes = FromBase64Url(joined);
  // The decoder fills up the last group and may return a byte or two too many, hence "at least"
  // here and the cut that follows.
  ASSERT_GE(bytes.size(), n);
  bytes.resize(n);
  EXPECT_EQ(bytes[0], 0x1f);
  EXPECT_EQ(bytes[1], 0x8b) << "a gzip stream";
  const std::string text = Inflate(bytes);
  // rfind from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind("%YAML", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find("ntrees"), std::string::npos);

  // A damaged attachment: a message when the file is used, no output.
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    const char* says;
  } cases[] = {
      {"not gzip", [](Json& def) { def["ByteArrayAsArrayOfStrings"][0] = std::string(def["ByteArrayAsArrayOfStrings"][0]).replace(0, 4, "AAAA"); },
       "not a valid gzip stream"},
      {"cut short", [](Json& def) { def["SizeOfByteArray"] = def["SizeOfByteArray"].get<int>() / 2; }, "not a valid gzip stream"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Read again for each case, so that one damage does not carry over into the next.
    Json root = ReadJson("rt.qcd");
    cs.spoil(root["Definitions"][0]);
    const std::string spoiled = std::string("spoiled_") + std::to_string(&cs - cases);
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // program starts.
    std::ofstream(path(spoiled + ".qcd")) << root.dump();
    r = Gpzu({"ClassifyRaster", "in_raster=" + path("image.tif"), "in_classifier_definition=" + path(spoiled + ".qcd"),
              "out_raster_dataset=" + path(spoiled + ".tif")});
    EXPECT_NE(r.exit, 0);
    EXPECT_NE((r.out + r.err).find(cs.says), std::string::npos) << r.out << r.err;
    // A refusal must not leave a raster behind that could be taken for a result.
    EXPECT_FALSE(fs::exists(path(spoiled + ".tif")));
  }
}

TEST_F(LearnedTrainers, TheSupportVectorSearchChoosesTheSameParametersWhateverTheThreadCount) {
  std::vector<std::string> files;
  for (const char* threads : {"1", "6"}) {
    const std::string qcd = std::string("svm") + threads + ".qcd";
    const auto r = Gpzu({"TrainSupportVectorClassifier", "in_raster=" + path("image.tif"),
                         "in_training_features=" + training_, "out_classifier_definition=" + path(qcd),
                         "max_samples_per_class=25", "--env", std::string("parallelProcessingFactor=") + threads});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    std::ifstream in(path(qcd));
    // The raw text is kept as well as parsed, because the last check compares the files byte for
    // byte.
    files.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  const Json one = Json::parse(files[0]), many = Json::parse(files[1]);
  EXPECT_EQ(one["Definitions"][0]["gamma"], many["Definitions"][0]["gamma"]);
  EXPECT_EQ(one["Definitions"][0]["costC"], many["Definitions"][0]["costC"]);
  // This also forbids anything in the file that varies between runs, such as a time or the number
  // of threads. The two checks above come first so that a difference in the search is reported by
  // name.
  EXPECT_EQ(files[0], files[1]) << "the same file";
}

TEST_F(LearnedTrainers, AClassWithoutTrainingCellsIsRefused) {
  const acc::VectorPlace place = acc::PlaceIn(dir_.path().string(), "shp", "outside");
  std::vector<acc::Feature> features;
  for (int k = 0; k < 3; ++k) features.push_back({kBoxes[k].Wkt(), {std::to_string(kValues[k])}});
  // The box starts at column 64 while the image ends after column 60, so class 20 has a polygon
  // but no cells. The other three classes are in order, so the refusal is due to this one alone.
  features.push_back({CellBox{kW + 4, 2, kW + 8, 6}.Wkt(), {"20"}});
  acc::WriteLayer(place, wkbPolygon, kEpsg, {{"Classvalue", OFTInteger}}, features);
  for (const char* tool : {"TrainRandomTreesClassifier", "TrainSupportVectorClassifier"}) {
    SCOPED_TRACE(tool);
    const std::string qcd = path(std::string(tool) + ".qcd");
    const auto r = Gpzu({tool, "in_raster=" + path("image.tif"), "in_training_features=" + place.path(),
                         "out_classifier_definition=" + qcd});
    EXPECT_NE(r.exit, 0);
    EXPECT_NE((r.out + r.err).find("Class 20 has no training cell"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("very few training samples"), std::string::npos) << r.out << r.err;
    // The definition file must not appear, since a later step could take it for a usable
    // classifier.
    EXPECT_FALSE(fs::exists(qcd));
  }
}

// The text is read as pairs of a name and a number. Names are ignored and the position decides:
// minimum sample count, categories, accuracy. A number out of range keeps its default and costs
// one warning while the following pairs are still read: the huge first number leaves 0, but 4 and
// 0.1 arrive. Text that merely ends early gives no warning.
TEST(ForestParameterFile, ReadsItsThreeNumbersAndWarnsOfWhatItIgnores) {
  struct Case {
    const char* name;
    std::string text;
    pixmere::ForestDefaults want;
    size_t warnings;
  } cases[] = {
      {"all three", "a 3 b 20 c 0.05", {3, 20, 0.05f}, 0},
      {"names of any length", std::string(100000, 'w') + " 7 x 9 y 0.5", {7, 9, 0.5f}, 0},
      {"a word where a number goes", "a b", {0, 15, 0.02f}, 1},
      {"a huge number", "a 99999999999999999999999 b 4 c 0.1", {0, 4, 0.1f}, 1},
      {"digits without end", "a " + std::string(5000, '9'), {0, 15, 0.02f}, 1},
      {"an accuracy above 1", "a 5 b 6 c 7", {5, 6, 0.02f}, 1},
      {"cut short", "a 5 b", {5, 15, 0.02f}, 0},
      {"empty", "", {0, 15, 0.02f}, 0},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Starts from the defaults 0, 15 and 0.02, which stay wherever the text supplies no usable
    // number.
    pixmere::ForestDefaults got;
    std::vector<std::wstring> warnings;
    pixmere::ReadForestParameters(cs.text, &got, &warnings);
    EXPECT_EQ(got.baseMinSampleCount, cs.want.baseMinSampleCount);
    EXPECT_EQ(got.maxCategories, cs.want.maxCategories);
    EXPECT_FLOAT_EQ(got.forestAccuracy, cs.want.forestAccuracy);
    EXPECT_EQ(warnings.size(), cs.warnings);
  }
}

TEST_F(LearnedTrainers, TheForestParameterFileOfTheModuleSettingIsReadAndItsFaultsReported) {
  // The first number is too large for a sample count, while the other two are usable.
  std::ofstream(path("forest.txt")) << "minimum 99999999999999 categories 20 accuracy 0.05";
  gpzu::test::SetQuorSetting(L"RandomTreesParamsPath", fs::path(path("forest.txt")).wstring());
  const auto r = Gpzu({"TrainRandomTreesClassifier", "in_raster=" + path("image.tif"),
                       "in_training_features=" + training_, "out_classifier_definition=" + path("p.qcd"),
                       "max_num_trees=3"});
  // A fault in the parameter file is reported but does not stop the training, so the run succeeds
  // and the definition file is written.
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("minimum sample count is ignored"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(fs::exists(path("p.qcd")));
}

}  // namespace
