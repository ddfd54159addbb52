#!/usr/bin/env bash
# The planar visibility tools (Viewshed, ObserverPoints, Visibility, the
# terrain bilinear between cell centres, flat earth) side by side with
# gdal_viewshed run once per observer, through `gpzu run` end to end:
#
#   the largest square of jacksboro_dem_utm16n.tif resampled (gdalwarp
#   -te -ts, bilinear) to each size in SIZES; OBSERVERS observers at fixed places of the extent, each
#   OBS_HEIGHT above the terrain (ours: OFFSETA; gdal_viewshed: -oz), the
#   targets on the terrain, no radius, no curvature (gdal_viewshed -cc 0).
#   "Viewshed+AGL" is Viewshed writing the above-ground-level raster too.
#
# Usage: bench/viewshed/compare_planar.sh [WORKDIR]
#   GPZU=path/to/gpzu   our command-line host (default: this tree's release build)
#   GPZU_BEFORE=path    an earlier gpzu: run alternately with GPZU, and its
#                       outputs compared with ours cell for cell
#   BEFORE_MAX_SIZE=N   run GPZU_BEFORE only up to size N (default 1000)
#   SIZES="1000 3000" OBSERVERS=4 OBS_HEIGHT=1 REPEAT=3
#
# Times are wall seconds of the whole command (reading and writing
# included), medians of REPEAT alternating runs; "peak MB" is the largest
# resident set of one run (/usr/bin/time -v). The gdal_viewshed column is
# the sum over the observers of one run each; "ratio" is ours over it.
# Agreement: "same as before" counts the cells where ours and GPZU_BEFORE
# differ (Viewshed counts, ObserverPoints bits, Visibility counts; for
# Viewshed+AGL the counts, then the above-ground levels);
# "gdal agree" is the share of valid cells on which our Viewshed count
# equals the number of gdal_viewshed runs that see the cell.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
py=/usr/bin/python3
GPZU="${GPZU:-$root/build/release/bin/gpzu}"
SIZES="${SIZES:-1000 3000}"
OBSERVERS="${OBSERVERS:-4}"
OBS_HEIGHT="${OBS_HEIGHT:-1}"
REPEAT="${REPEAT:-3}"
BEFORE_MAX_SIZE="${BEFORE_MAX_SIZE:-1000}"
tools="gdalwarp gdal_viewshed /usr/bin/time"
GPZU_BENCH_DIR="${1:-${GPZU_BENCH_DIR:-}}"
source "$root/bench/gpzu_run_helpers.sh"
[[ -x "$GPZU" ]] || { echo "not a program: $GPZU" >&2; exit 1; }
src="$root/../shared/data/jacksboro_dem_utm16n.tif"
[[ -f "$src" ]] || src=/work/shared/data/jacksboro_dem_utm16n.tif

# "seconds peakMB" of one command.
measure() {
  local tv="$dir/time.txt"
  /usr/bin/time -f "%e %M" -o "$tv" "$@" >>"$dir/log.txt" 2>&1 || { tail -n 5 "$dir/log.txt" >&2; return 1; }
  awk '{printf "%s %.0f\n", $1, $2 / 1024}' "$tv"
}
med() { "$py" -c "import sys, statistics; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" "$@"; }
maxof() { printf '%s\n' "$@" | sort -n | tail -n 1; }

# Observers at fixed fractions of the extent, on valid cells; prints "x y" a line.
observers() {  # dem count shp
  "$py" - "$@" <<'EOF'
import sys
from osgeo import gdal, ogr, osr
gdal.UseExceptions()
dem, n, shp = gdal.Open(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
gt, band = dem.GetGeoTransform(), dem.GetRasterBand(1)
z, nodata = band.ReadAsArray(), band.GetNoDataValue()
places = [(0.3, 0.3), (0.7, 0.4), (0.5, 0.6), (0.35, 0.75), (0.6, 0.2), (0.8, 0.7), (0.2, 0.55), (0.45, 0.45)]
drv = ogr.GetDriverByName("ESRI Shapefile")
ds = drv.CreateDataSource(shp)
sr = osr.SpatialReference(wkt=dem.GetProjection())
layer = ds.CreateLayer("eyes", sr, ogr.wkbPoint)
layer.CreateField(ogr.FieldDefn("OFFSETA", ogr.OFTReal))
for fx, fy in places[:n]:
    c, r = int(fx * dem.RasterXSize), int(fy * dem.RasterYSize)
    while nodata is not None and z[r, c] == nodata:
        c += 1
    x, y = gt[0] + (c + 0.37) * gt[1], gt[3] + (r + 0.61) * gt[5]
    f = ogr.Feature(layer.GetLayerDefn())
    f.SetField("OFFSETA", float(sys.argv[4]))
    f.SetGeometry(ogr.CreateGeometryFromWkt(f"POINT ({x} {y})"))
    layer.CreateFeature(f)
    print(x, y)
EOF
}

# Cells where two rasters differ (band 1), "none" when none.
differ() {
  "$py" - "$@" <<'EOF'
import sys
import numpy as np
from osgeo import gdal
def read(path):
    ds = gdal.Open(path)  # held while its band is read
    return ds.GetRasterBand(1).ReadAsArray().astype(np.float64)
a, b = read(sys.argv[1]), read(sys.argv[2])
n = int((~((a == b) | (np.isnan(a) & np.isnan(b)))).sum())
print("none" if n == 0 else f"{n} cells")
EOF
}

# Share of valid cells where our count equals the number of gdal_viewshed runs seeing it.
gdal_agree() {  # dem ours gdal...
  "$py" - "$@" <<'EOF'
import sys
import numpy as np
from osgeo import gdal
def read(path):
    ds = gdal.Open(path)  # held while its band is read
    band = ds.GetRasterBand(1)
    return band.ReadAsArray(), band.GetNoDataValue()
z, nodata = read(sys.argv[1])
valid = z != nodata
ours = read(sys.argv[2])[0]
count = sum((read(p)[0] == 255).astype(int) for p in sys.argv[3:])
print(f"{100.0 * ((ours == count) & valid).sum() / valid.sum():.2f} %")
EOF
}

# "xmin ymin xmax ymax" of the largest square in the middle of a raster.
square_extent() {
  "$py" - "$1" <<'EOF'
import sys
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
gt = ds.GetGeoTransform()
w, h = ds.RasterXSize * gt[1], ds.RasterYSize * -gt[5]
side = min(w, h)
x0, y0 = gt[0] + (w - side) / 2, gt[3] - h + (h - side) / 2
print(x0, y0, x0 + side, y0 + side)
EOF
}

# Sets cmd to our run of one tool; Viewshed+AGL writes its level beside
# out, named with _agl.
ours() {  # gpzu tool out dem shp
  local g="$1" tool="$2" out="$3" dem="$4" shp="$5" obs=in_observer_features extra=()
  [[ "$tool" == ObserverPoints ]] && obs=in_observer_point_features
  [[ "$tool" == Visibility ]] && extra=(analysis_type=FREQUENCY)
  if [[ "$tool" == Viewshed+AGL ]]; then
    tool=Viewshed extra=(out_agl_raster="${out%.tif}_agl.tif")
    rm -f "${out%.tif}"_agl.*
  fi
  rm -f "${out%.tif}".*
  cmd=(env "$(reg "$g")" "$g" run -q "$tool" in_raster="$dem" "$obs=$shp" out_raster="$out" "${extra[@]}")
}

echo "$(nproc) cores; gpzu uses all of them, gdal_viewshed its default threads"
echo
echo "| size | tool | ours s | peak MB | gdal_viewshed x$OBSERVERS s | peak MB | ratio | before s | same as before | gdal agree |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for size in $SIZES; do
  dem="$dir/dem_$size.tif" shp="$dir/eyes_$size.shp"
  # A square part of the source, so that the cells come out square and
  # every program works on the very grid given.
  [[ -f "$dem" ]] || gdalwarp -q -te $(square_extent "$src") -ts "$size" "$size" -r bilinear "$src" "$dem"
  rm -f "$dir/eyes_$size".*
  mapfile -t eyes < <(observers "$dem" "$OBSERVERS" "$shp" "$OBS_HEIGHT")
  withBefore=""
  [[ -n "$before" && "$size" -le "$BEFORE_MAX_SIZE" ]] && withBefore=1
  for tool in Viewshed ObserverPoints Visibility Viewshed+AGL; do
    ot=() om=() gt=() gm=() bt=()
    for ((i = 0; i < REPEAT; ++i)); do
      ours "$GPZU" "$tool" "$dir/out/$tool.tif" "$dem" "$shp"
      read -r t m <<<"$(measure "${cmd[@]}")"
      ot+=("$t") om+=("$m")
      sum=0 peak=0 gouts=()
      for ((e = 0; e < ${#eyes[@]}; ++e)); do
        read -r x y <<<"${eyes[$e]}"
        g="$dir/out/gdal_$e.tif"
        gouts+=("$g")
        read -r t m <<<"$(measure gdal_viewshed -q -ox "$x" -oy "$y" -oz "$OBS_HEIGHT" -tz 0 -cc 0 -vv 255 -iv 0 \
          -ov 0 "$dem" "$g")"
        sum=$("$py" -c "print($sum + $t)") peak=$(maxof "$peak" "$m")
      done
      gt+=("$sum") gm+=("$peak")
      if [[ -n "$withBefore" && $i -eq 0 ]]; then
        ours "$before" "$tool" "$dir/out/before_$tool.tif" "$dem" "$shp"
        read -r t m <<<"$(measure "${cmd[@]}")"
        bt+=("$t")
      fi
    done
    mo=$(med "${ot[@]}") mg=$(med "${gt[@]}")
    same="-" bs="-"
    if [[ -n "$withBefore" ]]; then
      same=$(differ "$dir/out/$tool.tif" "$dir/out/before_$tool.tif")
      [[ "$tool" == Viewshed+AGL ]] &&
        same="$same / $(differ "$dir/out/${tool}_agl.tif" "$dir/out/before_${tool}_agl.tif")"
      bs=$(med "${bt[@]}")
    fi
    agree="-"
    [[ "$tool" != ObserverPoints ]] && agree=$(gdal_agree "$dem" "$dir/out/$tool.tif" "${gouts[@]}")
    echo "| $size | $tool | $mo | $(maxof "${om[@]}") | $mg | $(maxof "${gm[@]}") |" \
      "$("$py" -c "print(f'{$mo / $mg:.2f}')") | $bs | $same | $agree |"
  done
done
echo
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
