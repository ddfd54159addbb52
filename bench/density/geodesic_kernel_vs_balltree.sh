#!/bin/sh
# Geodesic kernel density, `gpzu run KernelDensity method=GEODESIC`, beside an
# exact quartic sum on the same sphere over scikit-learn's BallTree
# (haversine) in numpy: wall time of each and the largest relative
# difference of their cells.
#   bench/density/geodesic_kernel_vs_balltree.sh [points] [cells per side] [radius m] [build folder]
set -eu
points=${1:-100000}
side=${2:-2000}
radius=${3:-20000}
set -- "$side" "${4:-build/release}"
. "$(dirname "$0")/../support/side_by_side.sh"
py=/usr/bin/python3

# 20 x 20 degrees: half the points in ten clusters, half uniform, weights 1..3.
$py - "$work/pts.csv" "$points" <<'PY'
import sys, numpy as np
out, n = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(37)
k = n // 2
lon = np.concatenate([rng.uniform(-10, 10, n - k), rng.normal(rng.uniform(-8, 8, 10).repeat(k // 10 + 1)[:k], 0.5)])
lat = np.concatenate([rng.uniform(35, 55, n - k), rng.normal(rng.uniform(37, 53, 10).repeat(k // 10 + 1)[:k], 0.5)])
w = rng.uniform(1, 3, n)
keep = (lon > -10) & (lon < 10) & (lat > 35) & (lat < 55)
np.savetxt(out, np.column_stack([lon[keep], lat[keep], w[keep]]), delimiter=",", header="X,Y,POP", comments="", fmt="%.9f")
PY
ogr2ogr -q "$work/pts.shp" "$work/pts.csv" -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y \
  -oo AUTODETECT_TYPE=YES -a_srs EPSG:4326

cell=$(echo "scale=12; 20 / $side" | bc)
start=$(date +%s.%N)
"$gpzu" run KernelDensity in_features="$work/pts.shp" population_field=POP out_raster="$work/gpzu.tif" \
  search_radius="$radius" area_unit_scale_factor=SQUARE_KILOMETERS out_cell_values=DENSITIES method=GEODESIC \
  --env "extent=-10 35 10 55" --env cellSize="$cell" > "$work/log" 2>&1 || { cat "$work/log"; exit 1; }
echo "gpzu KernelDensity GEODESIC: $(echo "$(date +%s.%N) - $start" | bc) s"
gdal_translate -q -of ENVI "$work/gpzu.tif" "$work/gpzu.bin"

$py - "$work/pts.csv" "$work/gpzu.bin" "$side" "$radius" <<'PY'
import sys, time, numpy as np
from sklearn.neighbors import BallTree
csv, got, side, r = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
R = (6378137.0 + 6356752.314245179) / 2
p = np.loadtxt(csv, delimiter=",", skiprows=1)
t0 = time.time()
tree = BallTree(np.radians(p[:, [1, 0]]), metric="haversine")
cell = 20.0 / side
lon = -10 + (np.arange(side) + 0.5) * cell
ref = np.zeros((side, side))
for row in range(side):
    lat = 55 - (row + 0.5) * cell
    q = np.radians(np.column_stack([np.full(side, lat), lon]))
    idx, dist = tree.query_radius(q, r / R, return_distance=True)
    counts = np.fromiter((len(i) for i in idx), dtype=np.int64, count=side)
    if counts.sum() == 0:
        continue
    d = np.concatenate(dist) * R
    t = 1 - (d / r) ** 2
    k = p[np.concatenate(idx), 2] * 3 / (np.pi * r * r) * t * t * 1e6
    ref[row] = np.bincount(np.repeat(np.arange(side), counts), weights=k, minlength=side)
print(f"BallTree exact quartic sum: {time.time() - t0:.1f} s")
out = np.fromfile(got, dtype=np.float32).reshape(side, side).astype(float)
peak = 3 * p[:, 2].max() / (np.pi * r * r) * 1e6
rel = np.abs(out - ref) / np.maximum(ref, peak)
print(f"cells: {side}x{side}, points: {len(p)}, radius: {r} m")
print(f"largest difference relative to max(cell, one point's peak): {rel.max():.3e}")
big = ref > peak
print(f"largest relative difference where the cell exceeds one point's peak: {(np.abs(out - ref)[big] / ref[big]).max():.3e}")
PY
