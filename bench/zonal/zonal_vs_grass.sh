#!/bin/sh
# Zonal statistics of 1e8 cells (10000 x 10000) with about 1e3 and 1e6 zones:
# `gpzu run ZonalStatistics` (MEAN raster) and `gpzu run
# ZonalStatisticsAsTable` (ALL, so with medians from histograms) beside
# GRASS r.univar zones= (plain, and -e for medians) on the same rasters:
# wall time of each. The statistics are checked in tests/catalogue.
#   bench/zonal/zonal_vs_grass.sh [size] [build folder]
# gpzu runs one thread per processor; r.univar runs GRASS_NPROCS threads
# (default 4) where its version has the option.
set -eu
. "$(dirname "$0")/../support/side_by_side.sh"

# The rasters, made in GRASS and written out for gpzu: square zones of
# side size/32 (1024 zones) and side 10 (size^2/100 zones), integer values.
big=$((size / 32))
across=$(((size + big - 1) / big))
cat > "$work/make.sh" <<GRASS
set -e
g.region n=$size s=0 e=$size w=0 rows=$size cols=$size
r.mapcalc --quiet "values = (row() * 7 + col() * 13 + (row() * col()) % 17) % 1000"
r.mapcalc --quiet "z1k = int((row() - 1) / $big) * $across + int((col() - 1) / $big)"
r.mapcalc --quiet "z1m = int((row() - 1) / 10) * ($size / 10) + int((col() - 1) / 10)"
for r in values z1k z1m; do r.out.gdal --quiet -c input=\$r output=$work/\$r.tif type=Int32 createopt=TILED=YES; done
nprocs=""
if r.univar --help 2>&1 | grep -q nprocs; then nprocs="nprocs=\${GRASS_NPROCS:-4}"; fi
for z in z1k z1m; do
  for flag in "" "-e"; do
    s=\$(date +%s.%N)
    r.univar \$flag -t map=values zones=\$z \$nprocs separator=comma output=$work/grass_\$z\$flag.csv --quiet
    echo "grass r.univar \$flag zones=\$z \$(echo "\$(date +%s.%N) - \$s" | bc)"
  done
done
GRASS

echo "raster: ${size} x ${size}"
grass --tmp-project XY --exec sh "$work/make.sh" 2>/dev/null | grep '^grass' > "$work/grass.txt" ||
  grass --tmp-location XY --exec sh "$work/make.sh" 2>/dev/null | grep '^grass' > "$work/grass.txt"
for z in z1k z1m; do
  t=$(seconds "$gpzu" run ZonalStatistics in_zone_data="$work/$z.tif" zone_field=VALUE \
      in_value_raster="$work/values.tif" out_raster="$work/gpzu_$z.tif" statistics_type=MEAN)
  echo "gpzu ZonalStatistics MEAN zones=$z $t"
  t=$(seconds "$gpzu" run ZonalStatisticsAsTable in_zone_data="$work/$z.tif" zone_field=VALUE \
      in_value_raster="$work/values.tif" out_table="$work/gpzu_$z.dbf" statistics_type=MIN_MAX_MEAN)
  echo "gpzu ZonalStatisticsAsTable MIN_MAX_MEAN zones=$z $t"
  echo "zones in $z: $(ogrinfo -so -al "$work/gpzu_$z.dbf" | sed -n 's/Feature Count: //p')"
  # With 1e6 small zones every cell is a histogram entry of its own: ALL
  # there costs memory in proportion to the cells, so it runs on z1k only.
  [ "$z" = z1m ] && continue
  t=$(seconds "$gpzu" run ZonalStatisticsAsTable in_zone_data="$work/$z.tif" zone_field=VALUE \
      in_value_raster="$work/values.tif" out_table="$work/gpzu_all_$z.dbf" statistics_type=ALL)
  echo "gpzu ZonalStatisticsAsTable ALL zones=$z $t"
done
cat "$work/grass.txt"
# The means of both agree (zone, mean of the first rows).
head -3 "$work/grass_z1k.csv" | cut -d, -f1,8
ogrinfo -q -al -where "VALUE < 2" "$work/gpzu_z1k.dbf" | grep -E "VALUE|MEAN"
