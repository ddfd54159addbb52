#!/bin/sh
# Inverse distance weighting, `gpzu run Idw` beside `gdal_grid -a invdist`
# on the same points, power, radius and grid: wall time of each and the
# largest difference of their cells.
#   bench/interpolation/idw_vs_gdal_grid.sh [points] [cells per side] [build folder]
# The points are sampled from the shared DEM (z its elevation).
set -eu
points=${1:-5000}
side=${2:-1000}
set -- "$side" "${3:-build/release}"
. "$(dirname "$0")/../support/side_by_side.sh"

# Random cells of the DEM as points with their elevation.
python3 - "$dem" "$work/pts.csv" "$points" <<'PY'
import random, subprocess, sys
dem, out, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
info = subprocess.run(["gdalinfo", dem], capture_output=True, text=True).stdout
size = [l for l in info.splitlines() if l.startswith("Size is")][0].split()[2:]
cols, rows = int(size[0].rstrip(",")), int(size[1])
random.seed(1)
cells = [(random.randrange(cols), random.randrange(rows)) for _ in range(n)]
q = "\n".join(f"{c} {r}" for c, r in cells)
loc = subprocess.run(["gdallocationinfo", "-valonly", "-b", "1", dem],
                     input=q, capture_output=True, text=True).stdout.split()
gt = subprocess.run(["gdalinfo", "-json", dem], capture_output=True, text=True).stdout
import json
g = json.loads(gt)["geoTransform"]
with open(out, "w") as f:
    f.write("X,Y,Z\n")
    for (c, r), z in zip(cells, loc):
        f.write(f"{g[0] + (c + 0.5) * g[1]},{g[3] + (r + 0.5) * g[5]},{z}\n")
PY
ogr2ogr -q "$work/pts.shp" "$work/pts.csv" -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y \
  -oo AUTODETECT_TYPE=YES -a_srs EPSG:32616

ext=$(ogrinfo -so "$work/pts.shp" pts | sed -n 's/^Extent: (\(.*\), \(.*\)) - (\(.*\), \(.*\))$/\1 \2 \3 \4/p')
set -- $ext
xmin=$1 ymin=$2 xmax=$3 ymax=$4
cell=$(echo "scale=10; a=($xmax - $xmin); b=($ymax - $ymin); if (a < b) a / $side else b / $side" | bc)
radius=$(echo "$cell * 40" | bc)
echo "points: $points, cell: $cell, radius: $radius"
t=$(seconds "$gpzu" run Idw in_point_features="$work/pts.shp" z_field=Z out_raster="$work/gpzu.tif" power=2 \
    "search_radius=FIXED $radius 0" --env cellSize="$cell")
echo "gpzu Idw $t"
gt=$(gdalinfo -json "$work/gpzu.tif" | python3 -c 'import json,sys; d=json.load(sys.stdin); g=d["geoTransform"]; s=d["size"]; print(g[0], g[0]+s[0]*g[1], g[3], g[3]+s[1]*g[5], s[0], s[1])')
set -- $gt
t=$(seconds gdal_grid -q -zfield Z -a "invdist:power=2:smoothing=0:radius1=$radius:radius2=$radius:max_points=0:min_points=0:nodata=-9999" \
    -txe "$1" "$2" -tye "$3" "$4" -outsize "$5" "$6" -ot Float32 "$work/pts.shp" "$work/gdal.tif")
echo "gdal_grid invdist $t"
gdal_translate -q -of XYZ "$work/gpzu.tif" "$work/gpzu.xyz"
gdal_translate -q -of XYZ "$work/gdal.tif" "$work/gdal.xyz"
paste -d ' ' "$work/gpzu.xyz" "$work/gdal.xyz" | awk '
  $6 != -9999 && $3 > -1e30 { n++; d = $3 - $6; if (d < 0) d = -d; if (d > m) m = d }
  END { printf "cells compared: %d, largest difference: %g\n", n, m }'
