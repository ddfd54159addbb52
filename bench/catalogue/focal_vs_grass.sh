#!/bin/sh
# Focal MEAN and MEDIAN over a 7 x 7 rectangle, `gpzu run FocalStatistics`
# beside GRASS r.neighbors on the same raster: wall time of each (the cell
# values are compared in tests/catalogue, with GRASS and by brute force).
#   bench/catalogue/focal_vs_grass.sh [size] [build folder]
# gpzu runs one thread per processor; r.neighbors runs GRASS_NPROCS threads
# (default 4).
# size: columns and rows of the raster (default 10000), resampled from the
# shared DEM to 16-bit integers (MEDIAN is offered for integer rasters).
set -eu
. "$(dirname "$0")/../support/side_by_side.sh"

gdalwarp -q -ts "$size" "$size" -r bilinear -ot Int16 "$dem" "$work/in.tif"

cat > "$work/grass.sh" <<GRASS
set -e
r.in.gdal -o input=$work/in.tif output=dem --quiet
g.region raster=dem
for m in average median; do
  s=\$(date +%s.%N)
  r.neighbors input=dem output=\$m method=\$m size=7 nprocs=\${GRASS_NPROCS:-4} --quiet
  echo "grass \$m \$(echo "\$(date +%s.%N) - \$s" | bc)"
done
GRASS

echo "raster: ${size} x ${size}"
for s in MEAN MEDIAN; do
  t=$(seconds "$gpzu" run FocalStatistics in_raster="$work/in.tif" out_raster="$work/gpzu_$s.tif" \
      "neighborhood=Rectangle 7 7 CELL" statistics_type=$s)
  echo "gpzu $s $t"
done
grass --tmp-location "$work/in.tif" --exec sh "$work/grass.sh" 2>/dev/null | grep '^grass'
