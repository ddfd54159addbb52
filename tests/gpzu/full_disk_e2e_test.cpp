// A run whose output folder fills up, through the gpzu program on a real
// small file system (a 3 MiB tmpfs, filled to leave a little room): the run
// fails, says that the device has no space left and which folder, and
// leaves nothing at the output's name nor beside it; an output it was to
// replace keeps its bytes.
//
// Each case runs in a mount namespace of its own (unshare), so the tmpfs
// goes with it whatever becomes of the run; without the right to mount
// there the cases are skipped.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_features.h"
#include "tests/support/write_grid.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";

// Mounts the tmpfs at $1, leaves $2 KiB of it free, runs the rest of the
// words, then lists what the tmpfs holds (name, size, checksum) to the file
// $3. The files of the folder $4, when given, are put there before it is
// filled: the old output of a run that replaces it.
constexpr const char* kScript = R"sh(
disk=$1 free=$2 listing=$3 old=$4
shift 4
mount -t tmpfs -o size=3m tmpfs "$disk" || exit 97
trap 'umount "$disk"' EXIT
if [ -n "$old" ]; then cp "$old"/* "$disk"/ || exit 98; fi
room=$(df -B1 --output=avail "$disk" | tail -1)
if [ "$room" -gt $((free * 1024)) ]; then fallocate -l $((room - free * 1024)) "$disk/.fill" || exit 98; fi
"$@"
rc=$?
for f in "$disk"/* "$disk"/.[!.]*; do
  [ -e "$f" ] || continue
  name=${f##*/}
  [ "$name" = .fill ] && continue
  echo "$name $(cksum < "$f")"
done > "$listing"
exit $rc
)sh";

struct Outcome {
  bool ran = false;
  std::string whyNot;  // why the file system could not be made
  int exit = -1;
  std::string said;
  std::map<std::string, std::string> left;  // name -> size and checksum
};

class GpzuFullDisk : public testing::Test {
 protected:
  // The words before a command that runs it where it may mount: root in a
  // private mount namespace, anyone else in a user namespace; empty when
  // neither can.
  static std::vector<std::string> MountNamespace(const fs::path& scratch) {
    if (gpzu::test::OnPath("unshare").empty()) return {};
    fs::create_directories(scratch / "probe");
    for (std::vector<std::string> prefix : {std::vector<std::string>{"-m"}, std::vector<std::string>{"-rm"}}) {
      std::vector<std::string> words = prefix;
      words.insert(words.end(), {"sh", "-c", "mount -t tmpfs -o size=1m tmpfs \"$0\"", (scratch / "probe").string()});
      if (gpzu::test::RunProgram(gpzu::test::OnPath("unshare"), words, {}, scratch).exit == 0) return prefix;
    }
    return {};
  }

  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    unshare_ = MountNamespace(scratch_.path());
    if (unshare_.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: not root, and no user namespaces";
    for (const char* d : {"in", "disk", "old", "run"}) fs::create_directories(scratch_.path() / d);
    in_ = (scratch_.path() / "in").string();
    disk_ = (scratch_.path() / "disk").string();
  }

  // The words of a gpzu run, "{in}" and "{disk}" standing for the folders,
  // run on the tmpfs with free KiB left; old: files to put there first.
  // tempOnDisk: the run's temporary folder (TMPDIR) is the tmpfs, and
  // "{room}" a folder with room.
  Outcome Run(std::vector<std::string> words, int free, const fs::path& old = {}, bool tempOnDisk = false) {
    const fs::path run = scratch_.path() / "run";
    for (std::string& w : words) {
      Replace(w, "{in}", in_);
      Replace(w, "{disk}", disk_);
      Replace(w, "{room}", run.string());
    }
    const fs::path listing = scratch_.path() / "listing";
    std::vector<std::string> args = unshare_;
    args.insert(args.end(), {"sh", "-c", kScript, "sh", disk_, std::to_string(free), listing.string(),
                             old.empty() ? "" : old.string(), (kBin / "gpzu").string(), "run"});
    args.insert(args.end(), words.begin(), words.end());
    const auto r = gpzu::test::RunProgram(gpzu::test::OnPath("unshare"), args,
                                          {{"QUOR_REGISTRY", (run / "registry.json").string()},
                                           {"TMPDIR", tempOnDisk ? disk_ : run.string()}},
                                          run);
    Outcome o;
    o.exit = r.exit;
    o.said = r.out + r.err;
    if (r.exit == 97 || r.exit == 98) {
      o.whyNot = "the tmpfs could not be made ready: " + o.said;
      return o;
    }
    o.ran = true;
    std::ifstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
      const size_t space = line.find(' ');
      o.left[line.substr(0, space)] = line.substr(space + 1);
    }
    return o;
  }

  // What a folder holds, as the listing says it.
  std::map<std::string, std::string> Listing(const fs::path& dir) const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
      const auto r = gpzu::test::RunProgram("/bin/sh", {"-c", "cksum < \"$0\"", e.path().string()}, {},
                                            scratch_.path() / "run");
      std::string sum = r.out;
      while (!sum.empty() && sum.back() == '\n') sum.pop_back();
      files[e.path().filename().string()] = sum;
    }
    return files;
  }

  // Makes the inputs: the DEM, observer and sample points inside it, two
  // zone polygons, a class raster, and the streams and flow directions of
  // the DEM (made by gpzu itself, outside the tmpfs).
  void MakeInputs() {
    fs::copy_file(fs::path(GPZU_SHARED_DATA_DIR) / "jacksboro_dem_utm16n.tif", fs::path(in_) / "dem.tif");
    std::vector<std::string> points;
    std::vector<double> values;
    for (int i = 0; i < 12; ++i) {
      points.push_back("POINT (" + std::to_string(735000 + 2300 * i) + " " + std::to_string(4040000 + 2400 * i) + ")");
      values.push_back(100.0 + 7.0 * (i % 5));
    }
    gpzu::test::WriteFeatures(in_ + "/pts.shp", wkbPoint, 32616, points, values, "value");
    gpzu::test::WriteFeatures(in_ + "/polys.shp", wkbPolygon, 32616,
                              {"POLYGON ((732000 4038000, 746000 4038000, 746000 4068000, 732000 4068000, 732000 4038000))",
                               "POLYGON ((746000 4038000, 760000 4038000, 760000 4068000, 746000 4068000, 746000 4038000))"},
                              {1, 2}, "zone", OFTInteger);
    std::vector<double> classes(120 * 100);
    for (size_t i = 0; i < classes.size(); ++i) classes[i] = 1 + static_cast<double>((i % 120) / 40);
    ASSERT_TRUE(gpzu::test::WriteGrid(in_ + "/classes.tif", 120, 100, GDT_Byte, classes,
                                      gpzu::test::GridPlace({731000, 250, 0, 4068000, 0, -250}, 0, "EPSG:32616")));
    // An image of three bright bands across the class raster's grid, with
    // some noise, and polygons of its three classes to train on.
    std::vector<double> image(classes.size());
    for (size_t i = 0; i < image.size(); ++i) image[i] = 40 + 70 * (classes[i] - 1) + static_cast<double>(i * 7919 % 23);
    ASSERT_TRUE(gpzu::test::WriteGrid(in_ + "/image.tif", 120, 100, GDT_Byte, image,
                                      gpzu::test::GridPlace({731000, 250, 0, 4068000, 0, -250}, {}, "EPSG:32616")));
    std::vector<std::string> training;
    for (int k = 0; k < 3; ++k) {
      const std::string x0 = std::to_string(732000 + 10000 * k), x1 = std::to_string(740000 + 10000 * k);
      training.push_back("POLYGON ((" + x0 + " 4045000, " + x1 + " 4045000, " + x1 + " 4066000, " + x0 + " 4066000, " +
                         x0 + " 4045000))");
    }
    gpzu::test::WriteFeatures(in_ + "/train.shp", wkbPolygon, 32616, training, {1, 2, 3}, "Classvalue", OFTInteger);
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"FlowDirection", "in_surface_raster={in}/dem.tif", "out_flow_direction_raster={in}/fdir.tif"},
             {"FlowAccumulation", "in_flow_direction_raster={in}/fdir.tif", "out_accumulation_raster={in}/acc.tif"},
             {"SetNull", "in_conditional_raster={in}/acc.tif", "in_false_raster_or_constant=1",
              "out_raster={in}/streams.tif", "where_clause=Value < 20"},
             {"CreateAccuracyAssessmentPoints", "in_class_data={in}/classes.tif", "out_points={in}/acc.shp",
              "num_random_points=20"},
             {"TrainMaximumLikelihoodClassifier", "in_raster={in}/image.tif", "in_training_features={in}/train.shp",
              "out_classifier_definition={in}/c.qcd"},
             {"SegmentMeanShift", "in_raster={in}/image.tif", "out_raster_dataset={in}/seg.tif"}}) {
      std::vector<std::string> run = {"run"};
      for (std::string w : words) {
        Replace(w, "{in}", in_);
        run.push_back(w);
      }
      const fs::path dir = scratch_.path() / "run";
      const auto r = gpzu::test::RunProgram(kBin / "gpzu", run, {{"QUOR_REGISTRY", (dir / "registry.json").string()},
                                                                {"TMPDIR", dir.string()}}, dir);
      ASSERT_EQ(r.exit, 0) << words[0] << ": " << r.out << r.err;
    }
  }

  static void Replace(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  }

  std::vector<std::string> unshare_;
  gpzu::test::ScratchFolder scratch_{"gpzu-fulldisk"};
  std::string in_, disk_;
};

struct Case {
  const char* tool;
  std::vector<std::string> words;  // after the tool's name; outputs in {disk}
  std::vector<std::string> outputs;
  int free;  // KiB left on the tmpfs: less than the output takes
};

// Rasters that take some 500 KiB get 100; tables and features of a few
// KiB get none, the headers of an empty file fitting in no room at all.
std::vector<Case> Cases() {
  return {
      {"Plus", {"in_raster_or_constant1={in}/dem.tif", "in_raster_or_constant2=1", "out_raster={disk}/p.tif"}, {"p.tif"}, 100},
      // Uncompressed without pyramids: written a row of blocks at a time
      // from buffers it reuses (500 KiB).
      {"Plus",
       {"in_raster_or_constant1={in}/dem.tif", "in_raster_or_constant2=1", "out_raster={disk}/raw.tif", "--env",
        "compression=NONE", "--env", "pyramid=NONE"},
       {"raw.tif"},
       100},
      {"RasterCalculator", {"expression='{in}/dem.tif' * 2", "output_raster={disk}/calc.tif"}, {"calc.tif"}, 100},
      // Room for the raster (130 KiB), not for its uncompressed pyramid.
      {"Plus",
       {"in_raster_or_constant1={in}/dem.tif", "in_raster_or_constant2=1", "out_raster={disk}/pyr.tif", "--env",
        "pyramid=PYRAMIDS -1 NEAREST NONE"},
       {"pyr.tif"},
       250},
      // The same for levels GDAL resamples from the file (380 KiB, 260 more).
      {"Slope",
       {"in_raster={in}/dem.tif", "out_raster={disk}/slope.tif", "--env", "pyramid=PYRAMIDS -1 BILINEAR NONE"},
       {"slope.tif"},
       600},
      {"FocalStatistics",
       {"in_raster={in}/dem.tif", "out_raster={disk}/focal.tif", "neighborhood=Rectangle 3 3 CELL", "statistics_type=MEAN"},
       {"focal.tif"},
       100},
      {"Fill", {"in_surface_raster={in}/dem.tif", "out_surface_raster={disk}/filled.tif"}, {"filled.tif"}, 100},
      {"Viewshed2",
       {"in_raster={in}/dem.tif", "in_observer_features={in}/pts.shp", "out_raster={disk}/seen.tif",
        "outer_radius=5000 Meters"},
       {"seen.tif"},
       0},  // seen or not: a few KiB once compressed
      {"AreaSolarRadiation",
       {"in_surface_raster={in}/dem.tif", "out_global_radiation_raster={disk}/sun.tif",
        "time_configuration=WithinDay 2025 172 8 9", "hour_interval=1"},
       {"sun.tif"},
       100},
      {"PrincipalComponents",
       {"in_raster_bands={in}/dem.tif", "out_multiband_raster={disk}/pca.tif", "number_components=1"},
       {"pca.tif"},
       100},
      {"BandCollectionStats", {"in_raster_bands={in}/dem.tif", "out_stat_file={disk}/bands.txt"}, {"bands.txt"}, 0},
      {"Kriging",
       {"in_point_features={in}/pts.shp", "z_field=value", "out_surface_raster={disk}/krig.tif",
        "semiVariogram_props=SPHERICAL", "cell_size=60"},
       {"krig.tif"},
       100},
      {"ZonalStatisticsAsTable",
       {"in_zone_data={in}/polys.shp", "zone_field=zone", "in_value_raster={in}/dem.tif", "out_table={disk}/zs.dbf"},
       {"zs.dbf"},
       0},
      {"CreateAccuracyAssessmentPoints",
       {"in_class_data={in}/classes.tif", "out_points={disk}/acc.shp", "num_random_points=400"},
       {"acc.shp"},
       4},
      {"ComputeConfusionMatrix", {"in_accuracy_assessment_points={in}/acc.shp", "out_confusion_matrix={disk}/cm.dbf"},
       {"cm.dbf"},
       0},
      {"Contour", {"in_raster={in}/dem.tif", "out_polyline_features={disk}/contour.shp", "contour_interval=25"},
       {"contour.shp"},
       100},
      // A GeoPackage: SQLite's own words for a full disk.
      {"ZonalStatisticsAsTable",
       {"in_zone_data={in}/polys.shp", "zone_field=zone", "in_value_raster={in}/dem.tif", "out_table={disk}/zs.gpkg"},
       {"zs.gpkg"},
       0},
      {"Contour", {"in_raster={in}/dem.tif", "out_polyline_features={disk}/contour.gpkg", "contour_interval=25"},
       {"contour.gpkg"},
       100},
      {"StreamToFeature",
       {"in_stream_raster={in}/streams.tif", "in_flow_direction_raster={in}/fdir.tif",
        "out_polyline_features={disk}/streams.shp"},
       {"streams.shp"},
       8},
      // The image tools' rasters, written by their own code beside the
      // engine's.
      {"SegmentMeanShift", {"in_raster={in}/image.tif", "out_raster_dataset={disk}/seg.tif"}, {"seg.tif"}, 4},
      {"ComputeSegmentAttributes",
       {"in_segmented_raster={in}/seg.tif", "out_index_raster_dataset={disk}/attr.tif"},
       {"attr.tif"},
       4},
      {"RemoveRasterSegmentTilingArtifacts",
       {"in_segmented_raster={in}/seg.tif", "out_raster_dataset={disk}/tiled.tif", "tileSizeX=32", "tileSizeY=24"},
       {"tiled.tif"},
       4},
      {"ClassifyRaster",
       {"in_raster={in}/image.tif", "in_classifier_definition={in}/c.qcd", "out_raster_dataset={disk}/cls.tif"},
       {"cls.tif"},
       0},
      {"LocateRegions",
       {"in_raster={in}/dem.tif", "out_raster={disk}/regions.tif", "total_area=2", "area_units=SQUARE_KILOMETERS",
        "number_of_regions=2"},
       {"regions.tif"},
       4},
  };
}

std::string Show(const std::map<std::string, std::string>& files) {
  std::string s;
  for (const auto& [name, sum] : files) s += (s.empty() ? "" : ", ") + name;
  return s.empty() ? "nothing" : s;
}

TEST_F(GpzuFullDisk, ARunThatFillsTheDiskFailsAndLeavesNothing) {
  MakeInputs();
  for (const Case& c : Cases()) {
    std::vector<std::string> words = {c.tool};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Outcome o = Run(words, c.free);
    ASSERT_TRUE(o.ran) << c.tool << ": " << o.whyNot;
    EXPECT_NE(o.exit, 0) << c.tool << " succeeded on a full disk:\n" << o.said;
    EXPECT_NE(o.said.find("No space left on the device"), std::string::npos) << c.tool << ":\n" << o.said;
    EXPECT_NE(o.said.find("'" + disk_ + "'"), std::string::npos) << c.tool << " does not name the folder:\n" << o.said;
    EXPECT_EQ(o.said.find(".tmp-"), std::string::npos) << c.tool << " names a temporary, not its output:\n" << o.said;
    // Said once, in the run's words, not in a library's.
    EXPECT_EQ(o.said.find("ERROR 1:"), std::string::npos) << c.tool << " passes on the library's errors:\n" << o.said;
    EXPECT_TRUE(o.left.empty()) << c.tool << " left " << Show(o.left) << "\n" << o.said;
  }
}

TEST_F(GpzuFullDisk, AReplacingRunThatFillsTheDiskKeepsTheOldOutput) {
  MakeInputs();
  int n = 0;
  for (const Case& c : Cases()) {
    // The old output: what the same run makes on a disk with room.
    const fs::path old = scratch_.path() / "old" / std::to_string(++n);
    fs::create_directories(old);
    std::vector<std::string> words = {"run", c.tool};
    for (std::string w : c.words) {
      Replace(w, "{in}", in_);
      Replace(w, "{disk}", old.string());
      words.push_back(w);
    }
    const fs::path dir = scratch_.path() / "run";
    const auto made = gpzu::test::RunProgram(kBin / "gpzu", words, {{"QUOR_REGISTRY", (dir / "registry.json").string()},
                                                                   {"TMPDIR", dir.string()}}, dir);
    ASSERT_EQ(made.exit, 0) << c.tool << " with room: " << made.out << made.err;
    const auto before = Listing(old);
    // Room for the old output and a little more, not for a second one.
    std::vector<std::string> again = {c.tool};
    again.insert(again.end(), c.words.begin(), c.words.end());
    again.push_back("--overwrite");
    const Outcome o = Run(again, c.free, old);
    ASSERT_TRUE(o.ran) << c.tool << ": " << o.whyNot;
    EXPECT_NE(o.exit, 0) << c.tool << " succeeded on a full disk:\n" << o.said;
    EXPECT_NE(o.said.find("No space left on the device"), std::string::npos) << c.tool << ":\n" << o.said;
    EXPECT_EQ(o.left, before) << c.tool << ": left " << Show(o.left) << " where " << Show(before) << " was\n"
                              << o.said;
  }
}

// Features burnt into temporary rasters (zones, sample classes, distance
// sources) on a full temporary folder: the run fails saying so, and leaves
// neither temporaries nor an output.
TEST_F(GpzuFullDisk, ATemporaryThatFillsTheDiskFailsTheRun) {
  MakeInputs();
  const std::vector<Case> cases = {
      {"ZonalStatistics",
       {"in_zone_data={in}/polys.shp", "zone_field=zone", "in_value_raster={in}/dem.tif", "out_raster={room}/zs.tif"},
       {"zs.tif"},
       16},
      {"EucDistance", {"in_source_data={in}/pts.shp", "out_distance_raster={room}/dist.tif", "cell_size=30"},
       {"dist.tif"},
       16},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {c.tool};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Outcome o = Run(words, c.free, {}, true);
    ASSERT_TRUE(o.ran) << c.tool << ": " << o.whyNot;
    EXPECT_NE(o.exit, 0) << c.tool << " succeeded with a full temporary folder:\n" << o.said;
    EXPECT_NE(o.said.find("No space left on the device"), std::string::npos) << c.tool << ":\n" << o.said;
    EXPECT_TRUE(o.left.empty()) << c.tool << " left " << Show(o.left) << "\n" << o.said;
    for (const std::string& output : c.outputs)
      EXPECT_FALSE(fs::exists(scratch_.path() / "run" / output)) << c.tool << " made " << output;
  }
}

}  // namespace
