// The image classification family: segmentation, segment attributes, the
// four classifier trainers, classify raster and accuracy assessment.
#include "tests/gpzu/conformance/cases.h"

namespace gpzu::conformance {

namespace {

using Words = std::vector<std::string>;

// The image divided into segments, as {in}/seg.tif.
const Words kSegment = {"SegmentMeanShift", "in_raster={in}/image.tif", "out_raster_dataset={in}/seg.tif"};

// A classified image of 8-bit classes, as {in}/classes.tif: the accuracy
// tools take no wider class raster.
const std::vector<Words> kClassified = {
    {"TrainMaximumLikelihoodClassifier", "in_raster={in}/image.tif", "in_training_features={in}/polys.shp",
     "out_classifier_definition={in}/c.qcd"},
    {"ClassifyRaster", "in_raster={in}/image.tif", "in_classifier_definition={in}/c.qcd",
     "out_raster_dataset={in}/classes.tif"}};

// A trainer of the polygons' classes on the image.
ToolCase Trainer(const std::string& tool, Words more = {}) {
  ToolCase c{.tool = tool,
             .args = {"in_raster={in}/image.tif", "in_training_features={in}/polys.shp",
                      "out_classifier_definition={out}/c.qcd"},
             .outputs = {"{out}/c.qcd"},
             .features = true};
  c.args.insert(c.args.end(), more.begin(), more.end());
  return c;
}

}  // namespace

std::vector<ToolCase> ClassificationCases() {
  std::vector<ToolCase> cases;
  cases.push_back({.tool = "SegmentMeanShift",
                   .args = {"in_raster={in}/image.tif", "out_raster_dataset={out}/seg.tif"},
                   .outputs = {"{out}/seg.tif", "{out}/seg_InterIndex.tif"}});
  cases.push_back({.tool = "RemoveRasterSegmentTilingArtifacts",
                   .args = {"in_segmented_raster={in}/seg.tif", "out_raster_dataset={out}/o.tif", "tileSizeX=32",
                            "tileSizeY=24"},
                   .outputs = {"{out}/o.tif", "{out}/o_InterIndex.tif"},
                   .setup = {kSegment}});
  cases.push_back({.tool = "ComputeSegmentAttributes",
                   .args = {"in_segmented_raster={in}/seg.tif", "out_index_raster_dataset={out}/o.tif",
                            "in_additional_raster={in}/image.tif"},
                   .outputs = {"{out}/o.tif"},
                   .setup = {kSegment}});

  cases.push_back(Trainer("TrainMaximumLikelihoodClassifier"));
  cases.push_back(Trainer("TrainRandomTreesClassifier", {"max_num_trees=10"}));
  cases.push_back(Trainer("TrainSupportVectorClassifier", {"max_samples_per_class=50"}));
  // Unsupervised: no training features; every cell a sample, so that the
  // four classes of the image each keep enough.
  cases.push_back({.tool = "TrainIsoClusterClassifier",
                   .args = {"in_raster={in}/image.tif", "max_classes=4", "out_classifier_definition={out}/c.qcd",
                            "skip_factor=1", "min_samples_per_cluster=5"},
                   .outputs = {"{out}/c.qcd"}});
  cases.push_back({.tool = "ClassifyRaster",
                   .args = {"in_raster={in}/image.tif", "in_classifier_definition={in}/c.qcd",
                            "out_raster_dataset={out}/o.tif"},
                   .outputs = {"{out}/o.tif"},
                   .setup = {kClassified[0]}});

  // The classes of the polygons' features; the update and the matrix read
  // a classified raster.
  cases.push_back({.tool = "CreateAccuracyAssessmentPoints",
                   .args = {"in_class_data={in}/polys.shp", "out_points={out}/acc.shp", "num_random_points=20"},
                   .outputs = {"{out}/acc.shp"},
                   .features = true});
  std::vector<Words> assessed = kClassified;
  assessed.push_back({"CreateAccuracyAssessmentPoints", "in_class_data={in}/classes.tif", "out_points={in}/acc.shp",
                      "num_random_points=20"});
  cases.push_back({.tool = "UpdateAccuracyAssessmentPoints",
                   .args = {"in_class_data={in}/classes.tif", "in_points={in}/acc.shp", "out_points={out}/upd.shp",
                            "target_field=GROUND_TRUTH"},
                   .outputs = {"{out}/upd.shp"},
                   .setup = assessed,
                   .features = true});
  cases.push_back({.tool = "ComputeConfusionMatrix",
                   .args = {"in_accuracy_assessment_points={in}/acc.shp", "out_confusion_matrix={out}/cm.dbf"},
                   .outputs = {"{out}/cm.dbf"},
                   .setup = assessed,
                   .features = true});
  return cases;
}

}  // namespace gpzu::conformance
