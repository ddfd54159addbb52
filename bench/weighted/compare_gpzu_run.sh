#!/bin/sh
# WeightedSum and WeightedOverlay run as a user runs them (`gpzu run`, whole
# process) beside gdal_calc.py computing the same sums, on five class
# rasters made here. Prints the median wall time of alternating runs, the
# peak memory of one run each and the agreement cell by cell.
#   bench/weighted/compare_gpzu_run.sh [gpzu] [size] [runs]
# GPZU_BENCH_DIR keeps the rasters between calls (made when missing);
# GPZU_BEFORE names an earlier gpzu, run alternately with the first.
set -eu
gpzu=${1:-$(dirname "$0")/../../build/release/bin/gpzu}
size=${2:-10000}
runs=${3:-3}
tools="gdal_calc.py gdal_create python3"
# gpzu's default creation options (tiled, DEFLATE with the predictor of the
# type, all threads), as gdal_calc.py takes them: like is timed with like.
calc_float="--co=TILED=YES --co=COMPRESS=DEFLATE --co=PREDICTOR=3 --co=NUM_THREADS=ALL_CPUS --co=BIGTIFF=IF_SAFER"
calc_byte="--co=TILED=YES --co=COMPRESS=DEFLATE --co=PREDICTOR=2 --co=NUM_THREADS=ALL_CPUS --co=BIGTIFF=IF_SAFER"
# shellcheck source=../gpzu_run_helpers.sh
. "$(dirname "$0")/../gpzu_run_helpers.sh"

# Classes 1 to 5, a different pattern per raster; tiled GeoTIFF, 30 m cells.
for i in 1 2 3 4 5; do
  r="$dir/c$i.tif"
  [ -f "$r" ] && continue
  gdal_create -q -of GTiff -outsize "$size" "$size" -bands 1 -ot Byte -burn 0 -a_srs EPSG:32616 \
    -a_ullr 500000 4000000 $((500000 + 30 * size)) $((4000000 - 30 * size)) -co TILED=YES "$dir/base.tif"
  gdal_calc.py --quiet -A "$dir/base.tif" --outfile="$r" --type=Byte --NoDataValue=0 --co=TILED=YES \
    --calc="1 + (numpy.random.default_rng($i * 7919 + A.shape[0]).integers(0, 5, A.shape)).astype(numpy.uint8)"
  rm -f "$dir/base.tif"
done

c() { echo "$dir/c$1.tif"; }
sum_table="$(c 1) VALUE 0.3; $(c 2) VALUE 0.25; $(c 3) VALUE 0.2; $(c 4) VALUE 0.15; $(c 5) VALUE 0.1"
remap="(1=1, 2=3, 3=5, 4=7, 5=9)"
overlay_table="$(c 1) 0.3 VALUE $remap; $(c 2) 0.25 VALUE $remap; $(c 3) 0.2 VALUE $remap; \
$(c 4) 0.15 VALUE $remap; $(c 5) 0.1 VALUE $remap; SCALE 1 9 0"
calc_inputs="-A $(c 1) -B $(c 2) -C $(c 3) -D $(c 4) -E $(c 5)"
lut="numpy.array([0, 1, 3, 5, 7, 9])"


ws="" wc="" os="" oc="" wb="" ob=""
i=0
while [ "$i" -lt "$runs" ]; do
  ws="$ws $(timed env "$(reg "$gpzu")" "$gpzu" run WeightedSum "in_rasters=$sum_table" out_raster="$dir/out/ws.tif")"
  [ -z "$before" ] || wb="$wb $(timed env "$(reg "$before")" "$before" run WeightedSum "in_rasters=$sum_table" out_raster="$dir/out/ws.tif")"
  # shellcheck disable=SC2086
  wc="$wc $(timed gdal_calc.py --quiet $calc_inputs --outfile="$dir/out/ws_calc.tif" --type=Float32 $calc_float \
    --calc="0.3*A + 0.25*B + 0.2*C + 0.15*D + 0.1*E")"
  os="$os $(timed env "$(reg "$gpzu")" "$gpzu" run WeightedOverlay "in_weighted_overlay_table=$overlay_table" out_raster="$dir/out/wo.tif")"
  [ -z "$before" ] || ob="$ob $(timed env "$(reg "$before")" "$before" run WeightedOverlay "in_weighted_overlay_table=$overlay_table" \
    out_raster="$dir/out/wo.tif")"
  # shellcheck disable=SC2086
  oc="$oc $(timed gdal_calc.py --quiet $calc_inputs --outfile="$dir/out/wo_calc.tif" --type=Byte $calc_byte \
    --calc="numpy.floor(0.3*$lut[A] + 0.25*$lut[B] + 0.2*$lut[C] + 0.15*$lut[D] + 0.1*$lut[E] + 0.5)")"
  i=$((i + 1))
done

# Peak memory, one run each.
# shellcheck disable=SC2086
wsm=$(peak env "$(reg "$gpzu")" "$gpzu" run WeightedSum "in_rasters=$sum_table" out_raster="$dir/out/ws.tif")
# shellcheck disable=SC2086
wcm=$(peak gdal_calc.py --quiet $calc_inputs --outfile="$dir/out/ws_calc.tif" --type=Float32 $calc_float \
  --calc="0.3*A + 0.25*B + 0.2*C + 0.15*D + 0.1*E")
osm=$(peak env "$(reg "$gpzu")" "$gpzu" run WeightedOverlay "in_weighted_overlay_table=$overlay_table" out_raster="$dir/out/wo.tif")
# shellcheck disable=SC2086
ocm=$(peak gdal_calc.py --quiet $calc_inputs --outfile="$dir/out/wo_calc.tif" --type=Byte $calc_byte \
  --calc="numpy.floor(0.3*$lut[A] + 0.25*$lut[B] + 0.2*$lut[C] + 0.15*$lut[D] + 0.1*$lut[E] + 0.5)")

report() {
  a=$(echo "$2" | median) b=$(echo "$3" | median) p=$(echo "$4" | median)
  python3 -c 'import sys
a, b = map(float, sys.argv[2:4])
ma, mb = map(float, sys.argv[5:7])
line = (f"{sys.argv[1]:16s} gpzu run {a:6.2f} s   gdal_calc.py {b:6.2f} s   gdal_calc / gpzu {b / a:5.2f}"
        f"   peak {ma:5.0f} / {mb:5.0f} MiB, gpzu / gdal_calc {ma / mb:4.2f}")
if sys.argv[4]:
    line += f"   before {float(sys.argv[4]):6.2f} s"
print(line)' \
    "$1" "$a" "$b" "$p" "$5" "$6"
}
echo "five ${size} x ${size} class rasters, median of $runs"
report WeightedSum "$ws" "$wc" "$wb" "$wsm" "$wcm"
report WeightedOverlay "$os" "$oc" "$ob" "$osm" "$ocm"

# Agreement: the outputs of one more run of each, cell by cell.
mkdir -p "$dir/agree"
env "$(reg "$gpzu")" "$gpzu" run WeightedSum "in_rasters=$sum_table" out_raster="$dir/agree/ws.tif" --overwrite \
  >/dev/null 2>&1
# shellcheck disable=SC2086
gdal_calc.py --quiet $calc_inputs --outfile="$dir/agree/ws_calc.tif" --type=Float32 $calc_float \
  --calc="0.3*A + 0.25*B + 0.2*C + 0.15*D + 0.1*E" --overwrite
env "$(reg "$gpzu")" "$gpzu" run WeightedOverlay "in_weighted_overlay_table=$overlay_table" \
  out_raster="$dir/agree/wo.tif" --overwrite >/dev/null 2>&1
# shellcheck disable=SC2086
gdal_calc.py --quiet $calc_inputs --outfile="$dir/agree/wo_calc.tif" --type=Byte $calc_byte \
  --calc="numpy.floor(0.3*$lut[A] + 0.25*$lut[B] + 0.2*$lut[C] + 0.15*$lut[D] + 0.1*$lut[E] + 0.5)" --overwrite
agree WeightedSum "$dir/agree/ws.tif" "$dir/agree/ws_calc.tif"
agree WeightedOverlay "$dir/agree/wo.tif" "$dir/agree/wo_calc.tif"
rm -rf "$dir/agree"
