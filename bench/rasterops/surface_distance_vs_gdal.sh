#!/bin/sh
# EucDistance, Slope and HillShade run as a user runs them (`gpzu run`, the
# whole process: start, reading, writing) beside their GDAL peers on the
# same input: gdal_proximity.py (100 source cells) and gdaldem slope and
# hillshade (a smooth synthetic DEM with a little noise), each n x n of
# 30 m cells. Two rows per tool: "default" gives the peer the creation
# options of our default output (DEFLATE with the predictor, tiled but for
# gdal_proximity.py, see co_strips) while
# ours also builds pyramids as it does by default; "NONE" runs ours with
# compression=NONE and pyramid=NONE beside the peer writing tiled and
# uncompressed. Prints the median wall time of alternating runs, their
# user+sys CPU time (steadier than wall time on a busy machine), the peak
# resident memory of each (/usr/bin/time -v), the ratios ours / peer, and
# the agreement: for distance the largest error of each against the exact
# distance to the nearest source (brute force in numpy); for slope the
# largest difference from gdaldem; for hill shade the share of cells at
# each difference from gdaldem and the share that breaks the rule relating
# the two scales (ours round(255 c), gdaldem round(1 + 254 c)).
#   bench/rasterops/surface_distance_vs_gdal.sh [gpzu] [size] [runs] [threads]
# threads: the parallel processing factor of ours and GDAL_NUM_THREADS of
# the peers (default 15).
set -eu
here=$(dirname "$0")
gpzu=${1:-$here/../../build/release/bin/gpzu}
size=${2:-3000}
runs=${3:-3}
threads=${4:-15}
tools="gdal_proximity.py gdaldem gdalinfo python3"
# shellcheck source=../gpzu_run_helpers.sh
. "$(dirname "$0")/../gpzu_run_helpers.sh"
py=/usr/bin/python3
export GDAL_NUM_THREADS=$threads
co="-co TILED=YES -co COMPRESS=DEFLATE -co PREDICTOR=3 -co NUM_THREADS=ALL_CPUS -co BIGTIFF=IF_SAFER"
# gdal_proximity.py writes a line at a time: into tiles that recompresses
# every tile once per line (minutes), so it gets DEFLATE in strips.
co_strips="-co COMPRESS=DEFLATE -co PREDICTOR=3 -co NUM_THREADS=ALL_CPUS -co BIGTIFF=IF_SAFER"
co_u8="-co TILED=YES -co COMPRESS=DEFLATE -co PREDICTOR=2 -co NUM_THREADS=ALL_CPUS -co BIGTIFF=IF_SAFER"
raw="-co TILED=YES"

[ -f "$dir/dem.tif" ] || $py - "$dir" "$size" <<'PY'
import sys
import numpy as np
from osgeo import gdal, osr
out, n = sys.argv[1], int(sys.argv[2])
srs = osr.SpatialReference(); srs.ImportFromEPSG(32616)
drv = gdal.GetDriverByName("GTiff")
def make(name, dtype, cells, nodata=None):
    d = drv.Create(f"{out}/{name}", n, n, 1, dtype, ["TILED=YES"])
    d.SetGeoTransform((500000, 30, 0, 4000000, 0, -30)); d.SetProjection(srs.ExportToWkt())
    if nodata is not None: d.GetRasterBand(1).SetNoDataValue(nodata)
    d.GetRasterBand(1).WriteArray(cells)
y, x = np.mgrid[0:n, 0:n].astype(np.float64)
z = 200 + 50 * np.sin(x / 97) * np.cos(y / 131) + 30 * np.sin((x + y) / 53) + np.random.default_rng(1).random((n, n)) * 2
make("dem.tif", gdal.GDT_Float32, z.astype(np.float32))
s = np.zeros((n, n), np.uint8)
s.flat[np.random.default_rng(2).choice(n * n, 100, replace=False)] = 1
make("src.tif", gdal.GDT_Byte, s, 0)
PY

# Seconds and peak resident megabytes of one command, outputs removed first.
measured() {
  rm -rf "$dir/out"/*
  /usr/bin/time -v -o "$dir/time.txt" "$@" >"$dir/log" 2>&1 || { cat "$dir/log" >&2; exit 1; }
  awk '/Elapsed \(wall clock\)/ {n = split($NF, p, ":"); s = 0; for (k = 1; k <= n; ++k) s = s * 60 + p[k]; w = s}
       /Maximum resident set size/ {m = $NF / 1024} /User time|System time/ {c += $NF}
       END {printf "%.2f:%.0f:%.2f\n", w, m, c}' "$dir/time.txt"
}
ours() { measured env "$(reg "$gpzu")" "$gpzu" run "$@" --env parallelProcessingFactor="$threads"; }
keep() { mkdir -p "$dir/keep"; cp "$dir/out/$1" "$dir/keep/$2"; }

row() {  # name, ours times, peer times
  $py -c 'import statistics, sys
def m(s, k): return statistics.median(float(v.split(":")[k]) for v in s.split())
a, b = sys.argv[2], sys.argv[3]
print(f"{sys.argv[1]:21s} gpzu {m(a, 0):6.2f} s {m(a, 2):6.2f} cpu {m(a, 1):4.0f} MB   "
      f"{sys.argv[4]:14s} {m(b, 0):6.2f} s {m(b, 2):6.2f} cpu {m(b, 1):4.0f} MB   "
      f"ours/peer time {m(a, 0) / m(b, 0):4.2f} cpu {m(a, 2) / m(b, 2):4.2f} memory {m(a, 1) / m(b, 1):4.2f}")' "$@"
}

ed="" edn="" pd="" pdn="" sd="" sdn="" gs="" gsn="" hd="" hdn="" gh="" ghn=""
i=0
while [ "$i" -lt "$runs" ]; do
  # Each pair alternates which runs first.
  for who in a b; do
    if [ $(((i + 1) % 2)) = "$([ $who = a ] && echo 0 || echo 1)" ]; then
      ed="$ed $(ours EucDistance in_source_data="$dir/src.tif" out_distance_raster="$dir/out/e.tif")"
      [ "$i" = 0 ] && keep e.tif e.tif
      edn="$edn $(ours EucDistance in_source_data="$dir/src.tif" out_distance_raster="$dir/out/en.tif" \
        --env compression=NONE --env pyramid=NONE)"
      sd="$sd $(ours Slope in_raster="$dir/dem.tif" out_raster="$dir/out/s.tif")"
      [ "$i" = 0 ] && keep s.tif s.tif
      sdn="$sdn $(ours Slope in_raster="$dir/dem.tif" out_raster="$dir/out/sn.tif" --env compression=NONE \
        --env pyramid=NONE)"
      hd="$hd $(ours HillShade in_raster="$dir/dem.tif" out_raster="$dir/out/h.tif")"
      [ "$i" = 0 ] && keep h.tif h.tif
      hdn="$hdn $(ours HillShade in_raster="$dir/dem.tif" out_raster="$dir/out/hn.tif" --env compression=NONE \
        --env pyramid=NONE)"
    else
      # shellcheck disable=SC2086
      pd="$pd $(measured gdal_proximity.py -q -distunits GEO -ot Float32 $co_strips "$dir/src.tif" "$dir/out/p.tif")"
      [ "$i" = 0 ] && keep p.tif p.tif
      # shellcheck disable=SC2086
      pdn="$pdn $(measured gdal_proximity.py -q -distunits GEO -ot Float32 $raw "$dir/src.tif" "$dir/out/pn.tif")"
      # shellcheck disable=SC2086
      gs="$gs $(measured gdaldem slope -q $co "$dir/dem.tif" "$dir/out/gs.tif")"
      [ "$i" = 0 ] && keep gs.tif gs.tif
      # shellcheck disable=SC2086
      gsn="$gsn $(measured gdaldem slope -q $raw "$dir/dem.tif" "$dir/out/gsn.tif")"
      # shellcheck disable=SC2086
      gh="$gh $(measured gdaldem hillshade -q $co_u8 "$dir/dem.tif" "$dir/out/gh.tif")"
      [ "$i" = 0 ] && keep gh.tif gh.tif
      # shellcheck disable=SC2086
      ghn="$ghn $(measured gdaldem hillshade -q $raw "$dir/dem.tif" "$dir/out/ghn.tif")"
    fi
  done
  i=$((i + 1))
done

echo "${size} x ${size}, 30 m cells, median of $runs alternating runs, $threads threads; load: $(cut -d' ' -f1-3 /proc/loadavg)"
row "EucDistance, default" "$ed" "$pd" gdal_proximity
row "EucDistance, NONE" "$edn" "$pdn" gdal_proximity
row "Slope, default" "$sd" "$gs" gdaldem
row "Slope, NONE" "$sdn" "$gsn" gdaldem
row "HillShade, default" "$hd" "$gh" gdaldem
row "HillShade, NONE" "$hdn" "$ghn" gdaldem

$py - "$dir" <<'PY'
import sys
import numpy as np
from osgeo import gdal
d = sys.argv[1]
def read(name):
    ds = gdal.Open(f"{d}/{name}")  # held while its band is read
    b = ds.GetRasterBand(1)
    a = b.ReadAsArray().astype(np.float64)
    nd = b.GetNoDataValue()
    return np.where(a == nd, np.nan, a) if nd is not None else a
src = gdal.Open(f"{d}/src.tif").ReadAsArray()
rows, cols = np.nonzero(src)
ry = np.arange(src.shape[0], dtype=np.float64) * 30.0
cx = np.arange(src.shape[1], dtype=np.float64) * 30.0
exact = np.full(src.shape, np.inf)
for sr, sc in zip(rows, cols):
    np.minimum(exact, ((ry - sr * 30.0) ** 2)[:, None] + ((cx - sc * 30.0) ** 2)[None, :], out=exact)
exact = np.sqrt(exact)
ours, peer = read("keep/e.tif"), read("keep/p.tif")
print(f"distance: largest |ours - exact| {np.nanmax(np.abs(ours - exact)):.4f} m (float32 cells), "
      f"largest |gdal_proximity - exact| {np.nanmax(np.abs(peer - exact)):.4f} m")
s, g = read("keep/s.tif"), read("keep/gs.tif")
both = ~np.isnan(s) & ~np.isnan(g)
print(f"slope: largest |ours - gdaldem| {np.abs(s - g)[both].max():.2e} degrees on {both.mean():.1%} of cells")
h, gh = read("keep/h.tif"), gdal.Open(f"{d}/keep/gh.tif").ReadAsArray().astype(np.float64)
inner = np.zeros(h.shape, bool); inner[1:-1, 1:-1] = True
inner &= ~np.isnan(h)
diff = (h - gh)[inner]
shares = ", ".join(f"{k:+d}: {np.mean(diff == k):.1%}" for k in (-2, -1, 0, 1) if np.any(diff == k))
# gdaldem's level g holds cosines c with round(1 + 254 c) = g; ours must be
# round(255 c), at most 254 (its NoData is 255), for one of them.
lo = np.maximum((gh[inner] - 1.5) / 254, 0) * 255 - 1e-4
hi = np.minimum((gh[inner] - 0.5) / 254, 1) * 255 + 1e-4
off = (h[inner] < np.minimum(np.floor(lo + 0.5), 254)) | (h[inner] > np.minimum(np.floor(hi + 0.5), 254))
print(f"hill shade: ours - gdaldem {shares}; outside the scale rule {off.mean():.2%}")
PY
