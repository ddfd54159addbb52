#!/bin/sh
# Cost distance, `gpzu run CostDistance` end to end, beside GRASS r.cost on
# the same cost raster and sources: wall time of each and the largest
# difference of their accumulated costs (both spread over the eight
# neighbours, a step costing the mean of its two cells times its length; a
# length in cells for r.cost, in map units for ours).
#   bench/distance/cost_distance_vs_grass.sh [size] [sources] [build folder]
# size: columns and rows of the cost raster (default 5000), of 30 m cells,
# 1 + the shared DEM above its lowest cell, resampled to 32-bit floats;
# sources: that many cells drawn at random (seed 1), default 100.
set -eu
size=${1:-5000}
count=${2:-100}
build=${3:-build/release}
here=$(cd "$(dirname "$0")/../.." && pwd)
gpzu="$here/$build/bin/gpzu"
dem="$here/../shared/data/jacksboro_dem_utm16n.tif"
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export QUOR_REGISTRY="$work/registry.json"

gdalwarp -q -ts "$size" "$size" -r bilinear -ot Float32 "$dem" "$work/dem.tif"
/usr/bin/python3 - "$work" "$count" <<'PY'
import sys
import numpy as np
from osgeo import gdal
work, count = sys.argv[1], int(sys.argv[2])
d = gdal.Open(work + "/dem.tif")
z = d.GetRasterBand(1).ReadAsArray().astype(np.float64)
cost = (z - z.min() + 1).astype(np.float32)
drv = gdal.GetDriverByName("GTiff")
c = drv.Create(work + "/cost.tif", d.RasterXSize, d.RasterYSize, 1, gdal.GDT_Float32, ["TILED=YES"])
gt = d.GetGeoTransform()
square = (gt[0], 30.0, 0.0, gt[3], 0.0, -30.0)
c.SetGeoTransform(square); c.SetProjection(d.GetProjection())
c.GetRasterBand(1).WriteArray(cost); c = None
rng = np.random.default_rng(1)
s = np.zeros(z.shape, dtype=np.int32)
cells = rng.choice(z.size, size=count, replace=False)
s.flat[cells] = np.arange(1, count + 1)
o = drv.Create(work + "/sources.tif", d.RasterXSize, d.RasterYSize, 1, gdal.GDT_Int32, ["TILED=YES"])
o.SetGeoTransform(square); o.SetProjection(d.GetProjection())
o.GetRasterBand(1).SetNoDataValue(0)
o.GetRasterBand(1).WriteArray(s); o = None
PY

seconds() { start=$(date +%s.%N); "$@" > "$work/log" 2>&1 || { cat "$work/log"; exit 1; }; echo "$(date +%s.%N) - $start" | bc; }

cat > "$work/grass.sh" <<GRASS
set -e
r.in.gdal -o input=$work/cost.tif output=cost --quiet
r.in.gdal -o input=$work/sources.tif output=sources --quiet
g.region raster=cost
s=\$(date +%s.%N)
r.cost input=cost output=acc start_raster=sources memory=4000 --quiet
echo "grass r.cost \$(echo "\$(date +%s.%N) - \$s" | bc)"
r.out.gdal input=acc output=$work/grass.tif type=Float64 --quiet
GRASS

echo "cost raster: ${size} x ${size}, ${count} sources"
t=$(seconds "$gpzu" run CostDistance in_source_data="$work/sources.tif" in_cost_raster="$work/cost.tif" \
    out_distance_raster="$work/gpzu.tif")
echo "gpzu CostDistance $t"
grass --tmp-location "$work/cost.tif" --exec sh "$work/grass.sh" 2>/dev/null | grep '^grass'
/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
from osgeo import gdal
work = sys.argv[1]
def read(name):
    ds = gdal.Open(work + "/" + name)  # the band lives only as long as its dataset
    b = ds.GetRasterBand(1)
    a = b.ReadAsArray().astype(np.float64)
    nd = b.GetNoDataValue()
    valid = np.isfinite(a) if nd is None else (a != nd) & np.isfinite(a)
    return a, valid
a, va = read("gpzu.tif")
b, vb = read("grass.tif")
b *= 30.0  # r.cost counts a step in cells; ours in map units (30 m cells)
both = va & vb
rel = np.abs(a[both] - b[both]) / np.maximum(1.0, np.abs(b[both]))
print("cells compared %d, valid in one only %d" % (both.sum(), (va ^ vb).sum()))
print("largest difference %.6g (relative %.3g)" % (np.abs(a[both] - b[both]).max(), rel.max()))
PY
