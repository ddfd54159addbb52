#!/bin/sh
# Maximum likelihood and iso cluster training and classification of one
# generated 4-band image through gpzu, side by side with GRASS i.gensig +
# i.maxlik and i.cluster + i.maxlik on the same files: times of both, and the
# share of cells the two classifications agree on (for the clusterings, each
# gpzu cluster matched with the GRASS cluster it shares most cells with).
#   bench/classification/compare_grass_maxlik.sh [SIDE] [BUILD_BIN]
set -eu
side=${1:-5000}
bin=${2:-$(dirname "$0")/../../build/release/bin}
command -v grass >/dev/null || { echo "grass not found (Debian: grass-core)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
now() { date +%s.%N; }
ms() { echo "($2 - $1) * 1000" | bc | cut -d. -f1; }
gpzu() { QUOR_REGISTRY="$dir/registry.json" TMPDIR="$dir" "$bin/gpzu" run "$@" >/dev/null; }
"$bin/bench_mlc_prepare" generate "$dir" "$side"
"$bin/bench_mlc_prepare" polygons "$dir" "$side"
t0=$(now)
gpzu TrainMaximumLikelihoodClassifier in_raster="$dir/image.tif" in_training_features="$dir/training.shp" \
  out_classifier_definition="$dir/model.qcd"
t1=$(now)
gpzu ClassifyRaster in_raster="$dir/image.tif" in_classifier_definition="$dir/model.qcd" out_raster_dataset="$dir/gpzu.tif"
t2=$(now)
# Iso cluster: three clusters from every 10th cell, as i.cluster's sample.
gpzu TrainIsoClusterClassifier in_raster="$dir/image.tif" max_classes=3 out_classifier_definition="$dir/iso.qcd" \
  skip_factor=10 max_iterations=30
t3=$(now)
gpzu ClassifyRaster in_raster="$dir/image.tif" in_classifier_definition="$dir/iso.qcd" out_raster_dataset="$dir/gpzu_iso.tif"
t4=$(now)
cat >"$dir/grass.sh" <<GRASS
set -e
r.in.gdal -o input="$dir/image.tif" output=img --quiet
r.in.gdal -o input="$dir/training.tif" output=trn --quiet
g.region raster=img.1
i.group group=g subgroup=s input=img.1,img.2,img.3,img.4 --quiet
s0=\$(date +%s.%N)
i.gensig trainingmap=trn group=g subgroup=s signaturefile=sig --quiet
s1=\$(date +%s.%N)
i.maxlik group=g subgroup=s signaturefile=sig output=cls --quiet
s2=\$(date +%s.%N)
i.cluster group=g subgroup=s signaturefile=isosig classes=3 sample=10,10 iterations=30 --quiet
s3=\$(date +%s.%N)
i.maxlik group=g subgroup=s signaturefile=isosig output=iso --quiet
s4=\$(date +%s.%N)
r.out.gdal input=cls output="$dir/grass.tif" format=GTiff type=Byte nodata=255 --quiet
r.out.gdal input=iso output="$dir/grass_iso.tif" format=GTiff type=Byte nodata=255 --quiet
ms() { echo "(\$2 - \$1) * 1000" | bc | cut -d. -f1; }
echo "grass i.gensig \$(ms \$s0 \$s1) ms, i.maxlik \$(ms \$s1 \$s2) ms; i.cluster \$(ms \$s2 \$s3) ms, i.maxlik \$(ms \$s3 \$s4) ms"
GRASS
grass -c "$dir/image.tif" "$dir/loc" -e >"$dir/grass.log" 2>&1 || { cat "$dir/grass.log" >&2; exit 1; }
grass "$dir/loc/PERMANENT" --exec sh "$dir/grass.sh" 2>>"$dir/grass.log" || { cat "$dir/grass.log" >&2; exit 1; }
echo "gpzu TrainMaximumLikelihoodClassifier $(ms $t0 $t1) ms, ClassifyRaster $(ms $t1 $t2) ms; TrainIsoClusterClassifier $(ms $t2 $t3) ms, ClassifyRaster $(ms $t3 $t4) ms (${side} x ${side}, 4 bands)"
echo "maximum likelihood: $("$bin/bench_mlc_prepare" compare "$dir/gpzu.tif" "$dir/grass.tif")"
echo "iso cluster: $("$bin/bench_mlc_prepare" compare-clusters "$dir/gpzu_iso.tif" "$dir/grass_iso.tif")"
