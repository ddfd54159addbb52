#!/bin/sh
# The support vector machine grid search and the random trees training of
# gpzu on one generated 4-band image, side by side with scikit-learn
# (GridSearchCV with SVC, RandomForestClassifier) on samples of the same
# training cells with the same caps: times, and the held-out accuracies of
# both on cells outside the training squares.
#   bench/classification/compare_sklearn.sh [SIDE] [BUILD_BIN]
set -eu
side=${1:-2000}
bin=${2:-$(dirname "$0")/../../build/release/bin}
here=$(dirname "$0")
/usr/bin/python3 -c "import sklearn" 2>/dev/null || { echo "scikit-learn not found (Debian: python3-sklearn)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
now() { date +%s.%N; }
ms() { echo "($2 - $1) * 1000" | bc | cut -d. -f1; }
gpzu() { QUOR_REGISTRY="$dir/registry.json" TMPDIR="$dir" "$bin/gpzu" run "$@" >/dev/null; }
"$bin/bench_mlc_prepare" generate "$dir" "$side"
"$bin/bench_mlc_prepare" polygons "$dir" "$side"
t0=$(now)
gpzu TrainSupportVectorClassifier in_raster="$dir/image.tif" in_training_features="$dir/training.shp" \
  out_classifier_definition="$dir/svm.qcd" max_samples_per_class=500 --env parallelProcessingFactor=4
t1=$(now)
gpzu TrainRandomTreesClassifier in_raster="$dir/image.tif" in_training_features="$dir/training.shp" \
  out_classifier_definition="$dir/rt.qcd" max_num_trees=50 max_tree_depth=30 max_samples_per_class=1000
t2=$(now)
gpzu ClassifyRaster in_raster="$dir/image.tif" in_classifier_definition="$dir/svm.qcd" out_raster_dataset="$dir/svm.tif"
gpzu ClassifyRaster in_raster="$dir/image.tif" in_classifier_definition="$dir/rt.qcd" out_raster_dataset="$dir/rt.tif"
rate() { /usr/bin/python3 -c "import json,sys; d=json.load(open(sys.argv[1]))['Definitions'][0]; print(d['CrossValidationRate'], d.get('costC',''), d.get('gamma',''))" "$1"; }
echo "gpzu TrainSupportVectorClassifier $(ms $t0 $t1) ms (4 threads; rate C gamma: $(rate "$dir/svm.qcd"))"
echo "gpzu TrainRandomTreesClassifier $(ms $t1 $t2) ms (training accuracy: $(rate "$dir/rt.qcd"))"
/usr/bin/python3 "$here/compare_sklearn.py" "$dir" 500 1000 "$dir/svm.tif" "$dir/rt.tif"
