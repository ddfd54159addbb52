#!/bin/sh
# Topo to raster, `gpzu run TopoToRaster` end to end, beside GRASS
# v.surf.rst (on the contours' vertices and the spot heights) and
# r.surf.contour (on the rasterised contours and spot heights): the same
# contours drawn with gdal_contour from the shared DEM and the same spot
# heights sampled from it, on the DEM's own grid. For each surface: its wall
# time, its RMSE against the DEM over the DEM's valid cells, and the cells
# a fill would raise (its sinks), counted by `gpzu run Fill`. Ours also with
# the DEM's largest flat (its reservoir) given as a lake, scored there too.
#   bench/interpolation/compare_topo.sh [interval] [spot heights] [build folder]
# interval: the contour interval in metres (default 25; try 10 as well).
set -eu
interval=${1:-25}
spots=${2:-200}
set -- 0 "${3:-build/release}"
. "$(dirname "$0")/../support/side_by_side.sh"
# The system's python, which has numpy.
py=/usr/bin/python3
for t in gdal_contour gdal_translate gdal_calc.py gdal_polygonize.py gdal_rasterize ogr2ogr grass $py; do
  command -v "$t" >/dev/null || { echo "$t not found" >&2; exit 1; }
done

cp "$dem" "$work/dem.tif"
gdal_contour -q -a ELEV -i "$interval" -snodata -32768 "$work/dem.tif" "$work/contours.shp"
# Spot heights at random valid cells, away from the grid's edge.
gdal_translate -q -of XYZ "$work/dem.tif" "$work/dem.xyz"
python3 - "$work/dem.xyz" "$work/spots.csv" "$spots" <<'PY'
import random, sys
rows = [l.split() for l in open(sys.argv[1])]
ok = [r for r in rows if float(r[2]) > -1000]
random.seed(7)
with open(sys.argv[2], "w") as f:
    f.write("X,Y,Z\n")
    for r in random.sample(ok, min(int(sys.argv[3]), len(ok))):
        f.write(f"{r[0]},{r[1]},{r[2]}\n")
PY
ogr2ogr -q "$work/spots.shp" "$work/spots.csv" -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y \
  -oo AUTODETECT_TYPE=YES -a_srs EPSG:32616
# The contours' vertices every 45 m with their height, and the spot heights:
# the points v.surf.rst takes.
ogr2ogr -q -segmentize 45 "$work/dense.shp" "$work/contours.shp"
ogr2ogr -q -f CSV "$work/dense.csv" "$work/dense.shp" -lco GEOMETRY=AS_WKT
python3 - "$work/dense.csv" "$work/vertices.csv" <<'PY'
import csv, re, sys
csv.field_size_limit(1 << 30)
with open(sys.argv[1]) as f, open(sys.argv[2], "w") as out:
    out.write("X,Y,Z\n")
    for row in csv.DictReader(f):
        for x, y in re.findall(r"(-?[\d.]+) (-?[\d.]+)", row["WKT"]):
            out.write(f"{x},{y},{row['ELEV']}\n")
PY
tail -n +2 "$work/spots.csv" >> "$work/vertices.csv"
ogr2ogr -q "$work/vertices.shp" "$work/vertices.csv" -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y \
  -oo AUTODETECT_TYPE=YES -a_srs EPSG:32616

ext=$(gdalinfo -json "$work/dem.tif" | python3 -c 'import json,sys; d=json.load(sys.stdin); g=d["geoTransform"]; s=d["size"]
print(g[0], g[3] + s[1] * g[5], g[0] + s[0] * g[1], g[3], g[1])')
set -- $ext
xmin=$1 ymin=$2 xmax=$3 ymax=$4 cell=$5
echo "contours every $interval m: $(ogrinfo -so "$work/contours.shp" contours | sed -n 's/^Feature Count: //p') lines," \
  "$spots spot heights, grid of the DEM ($cell m cells)"

fills() {
  "$gpzu" run Fill in_surface_raster="$1" out_surface_raster="$work/filled.tif" -q --overwrite > /dev/null
  gdal_translate -q -of XYZ "$1" "$work/a.xyz"
  gdal_translate -q -of XYZ "$work/filled.tif" "$work/b.xyz"
}
# RMSE against the DEM over its valid cells, and the cells a fill raises.
score() {
  fills "$2"
  $py - "$work/dem.xyz" "$work/a.xyz" "$work/b.xyz" "$1" "$3" <<'PY'
import sys
import numpy as np
d, a, b = (np.loadtxt(p, usecols=2) for p in sys.argv[1:4])
ok = (d > -1000) & np.isfinite(a) & (np.abs(a) < 1e30)
rmse = np.sqrt(np.mean((a[ok] - d[ok]) ** 2))
raised = int(np.sum((b[ok] - a[ok]) > 1e-3))
print(f"{sys.argv[4]:<22} {sys.argv[5]:>8} s  RMSE {rmse:8.3f} m  cells a fill raises {raised}")
PY
}

t=$(seconds "$gpzu" run TopoToRaster "in_topo_features=$work/contours.shp ELEV Contour;$work/spots.shp Z PointElevation" \
    out_surface_raster="$work/gpzu.tif" cell_size="$cell" "extent=$xmin $ymin $xmax $ymax" enforce=ENFORCE)
score "gpzu TopoToRaster" "$work/gpzu.tif" "$t"
t=$(seconds "$gpzu" run TopoToRaster "in_topo_features=$work/contours.shp ELEV Contour;$work/spots.shp Z PointElevation" \
    out_surface_raster="$work/gpzu_free.tif" cell_size="$cell" "extent=$xmin $ymin $xmax $ymax" enforce=NO_ENFORCE)
score "gpzu (NO_ENFORCE)" "$work/gpzu_free.tif" "$t"

# The DEM's largest area of one height (a reservoir's water) as a lake: the
# surface with it, and both surfaces scored on the lake and on its shore
# ring (the cells around it). The lake is an outlet of drainage enforcement,
# so a fill, which knows no outlets but the edge, raises its basin.
flat=$($py - "$work/dem.xyz" <<'PY'
import sys
import numpy as np
z = np.loadtxt(sys.argv[1], usecols=2)
v, n = np.unique(z[z > -1000], return_counts=True)
print(v[np.argmax(n)])
PY
)
gdal_calc.py --quiet -A "$work/dem.tif" --calc="A==$flat" --type=Byte --NoDataValue=0 --outfile="$work/flat.tif"
gdal_polygonize.py -q "$work/flat.tif" -f "ESRI Shapefile" "$work/flat.shp" flat v
ogr2ogr -q "$work/lake.shp" "$work/flat.shp" -dialect SQLite \
  -sql "SELECT geometry FROM flat ORDER BY ST_Area(geometry) DESC LIMIT 1"
gdal_rasterize -q -burn 1 -init 0 -ot Byte -te $xmin $ymin $xmax $ymax -tr $cell $cell "$work/lake.shp" "$work/lake.tif"
gdal_translate -q -of XYZ "$work/lake.tif" "$work/lake.xyz"
t=$(seconds "$gpzu" run TopoToRaster \
    "in_topo_features=$work/contours.shp ELEV Contour;$work/spots.shp Z PointElevation;$work/lake.shp # Lake" \
    out_surface_raster="$work/gpzu_lake.tif" cell_size="$cell" "extent=$xmin $ymin $xmax $ymax" enforce=ENFORCE)
score "gpzu, with the lake" "$work/gpzu_lake.tif" "$t"
for s in gpzu gpzu_lake; do
  gdal_translate -q -of XYZ "$work/$s.tif" "$work/$s.xyz"
  $py - "$work/dem.xyz" "$work/lake.xyz" "$work/$s.xyz" "$s" "$flat" <<'PY'
import sys
import numpy as np
d, m, a = (np.loadtxt(p, usecols=2) for p in sys.argv[1:4])
cols = len(np.unique(np.loadtxt(sys.argv[1], usecols=0)))
d, m, a = (x.reshape(-1, cols) for x in (d, m, a))
lake = m > 0
ring = np.zeros_like(lake)
for dr in (-1, 0, 1):
    for dc in (-1, 0, 1):
        ring |= np.roll(np.roll(lake, dr, 0), dc, 1)
ring &= ~lake & (d > -1000)
rm = lambda s: np.sqrt(np.mean((a[s] - d[s]) ** 2))
print(f"  {sys.argv[4]:<12} lake of {lake.sum()} cells at {sys.argv[5]} m: RMSE on it {rm(lake):7.3f} m,"
      f" on its shore ring {rm(ring):7.3f} m, its cells span {np.ptp(a[lake]):.3f} m")
PY
done

cat > "$work/grass.sh" <<GRASS
set -e
r.in.gdal -o input=$work/dem.tif output=dem --quiet
g.region raster=dem
v.in.ogr -o input=$work/vertices.shp output=vertices --quiet
v.in.ogr -o input=$work/contours.shp output=contours --quiet
v.in.ogr -o input=$work/spots.shp output=spots --quiet
s=\$(date +%s.%N)
v.surf.rst input=vertices zcolumn=Z elevation=rst --quiet
echo "rst \$(echo "\$(date +%s.%N) - \$s" | bc)" > $work/grass_times
s=\$(date +%s.%N)
v.to.rast input=contours output=crast use=attr attribute_column=ELEV --quiet
v.to.rast input=spots output=srast use=attr attribute_column=Z --quiet
r.patch input=srast,crast output=both --quiet
r.surf.contour input=both output=surfc --quiet
echo "contour \$(echo "\$(date +%s.%N) - \$s" | bc)" >> $work/grass_times
r.out.gdal -c -f input=rst output=$work/rst.tif format=GTiff type=Float32 --quiet
r.out.gdal -c -f input=surfc output=$work/surfc.tif format=GTiff type=Float32 --quiet
GRASS
grass --tmp-location "$work/dem.tif" --exec sh "$work/grass.sh" > "$work/grass.log" 2>&1 || { cat "$work/grass.log"; exit 1; }
score "grass v.surf.rst" "$work/rst.tif" "$(sed -n 's/^rst //p' "$work/grass_times")"
score "grass r.surf.contour" "$work/surfc.tif" "$(sed -n 's/^contour //p' "$work/grass_times")"
