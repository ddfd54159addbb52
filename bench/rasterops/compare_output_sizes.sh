#!/bin/sh
# Sizes of gpzu's raster outputs beside gdaldem's DEFLATE-compressed tiled
# output of the same tool on the same DEM (HillShade, Slope), and a filled
# DEM beside its input; gpzu with its default pyramids and without them
# (gdaldem builds none). Prints bytes and the ratio gpzu / gdaldem. The DEM
# is a projected one: on a geographic DEM gdaldem without -s computes
# near-vertical slopes (degrees against metres) that compress to almost
# nothing, which is no like-with-like.
#   bench/rasterops/compare_output_sizes.sh [gpzu] [dem]
set -eu
here=$(dirname "$0")
gpzu=${1:-$here/../../build/release/bin/gpzu}
dem=${2:-$here/../../../shared/data/jacksboro_dem_utm16n.tif}
tools="gdaldem gdalinfo python3"
# shellcheck source=../gpzu_run_helpers.sh
. "$(dirname "$0")/../gpzu_run_helpers.sh"
size() { stat -c %s "$1"; }
run() { env "$(reg "$gpzu")" "$gpzu" run -q "$@" >/dev/null; }
row() {
  python3 -c 'import sys
name, ours, pyr, peer = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
print(f"{name:10s} gpzu {ours:10d} B ({ours / peer:4.2f}x)   with pyramids {pyr:10d} B ({pyr / peer:4.2f}x)   "
      f"{sys.argv[5]} {peer:10d} B")' "$@"
}
co="-co COMPRESS=DEFLATE -co TILED=YES"
rm -f "$dir"/out/*
echo "$(basename "$dem"): $(gdalinfo "$dem" | grep -m1 'Size is'), $(size "$dem") B"
# shellcheck disable=SC2086
gdaldem hillshade -q $co "$dem" "$dir/out/hs_dem.tif"
run HillShade in_raster="$dem" out_raster="$dir/out/hs.tif" --env pyramid=NONE
run HillShade in_raster="$dem" out_raster="$dir/out/hs_p.tif"
row HillShade "$(size "$dir/out/hs.tif")" "$(size "$dir/out/hs_p.tif")" "$(size "$dir/out/hs_dem.tif")" gdaldem
# shellcheck disable=SC2086
gdaldem slope -q $co "$dem" "$dir/out/sl_dem.tif"
run Slope in_raster="$dem" out_raster="$dir/out/sl.tif" --env pyramid=NONE
run Slope in_raster="$dem" out_raster="$dir/out/sl_p.tif"
row Slope "$(size "$dir/out/sl.tif")" "$(size "$dir/out/sl_p.tif")" "$(size "$dir/out/sl_dem.tif")" gdaldem
run Fill in_surface_raster="$dem" out_surface_raster="$dir/out/fill.tif" --env pyramid=NONE
run Fill in_surface_raster="$dem" out_surface_raster="$dir/out/fill_p.tif"
row Fill "$(size "$dir/out/fill.tif")" "$(size "$dir/out/fill_p.tif")" "$(size "$dem")" input
