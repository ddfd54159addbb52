#!/bin/sh
# Maximum likelihood training and classification of one generated 4-band
# image, side by side with GRASS i.gensig + i.maxlik on the same files:
# times of both, and the share of cells the two classifications agree on.
#   bench/classification/compare_grass_maxlik.sh [SIDE] [BUILD_BIN]
set -eu
side=${1:-5000}
bin=${2:-$(dirname "$0")/../../build/release/bin}
command -v grass >/dev/null || { echo "grass not found (Debian: grass-core)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
now() { date +%s.%N; }
"$bin/bench_mlc_prepare" generate "$dir" "$side"
"$bin/bench_mlc_prepare" train "$dir"
t0=$(now)
QUOR_REGISTRY="$dir/registry.json" TMPDIR="$dir" "$bin/gpzu" run ClassifyRaster in_raster="$dir/image.tif" \
  in_classifier_definition="$dir/model.qcd" out_raster_dataset="$dir/gpzu.tif" >/dev/null
t1=$(now)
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
r.out.gdal input=cls output="$dir/grass.tif" format=GTiff type=Byte nodata=255 --quiet
echo "grass i.gensig \$(echo "(\$s1 - \$s0) * 1000" | bc | cut -d. -f1) ms, i.maxlik \$(echo "(\$s2 - \$s1) * 1000" | bc | cut -d. -f1) ms"
GRASS
grass -c "$dir/image.tif" "$dir/loc" -e >"$dir/grass.log" 2>&1 || { cat "$dir/grass.log" >&2; exit 1; }
grass "$dir/loc/PERMANENT" --exec sh "$dir/grass.sh" 2>>"$dir/grass.log" || { cat "$dir/grass.log" >&2; exit 1; }
echo "gpzu ClassifyRaster $(echo "($t1 - $t0) * 1000" | bc | cut -d. -f1) ms (${side} x ${side}, 4 bands)"
"$bin/bench_mlc_prepare" compare "$dir/gpzu.tif" "$dir/grass.tif"
