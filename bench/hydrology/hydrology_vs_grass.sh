#!/bin/sh
# Fill, flow direction and flow accumulation, each `gpzu run` end to end,
# beside GRASS r.fill.dir (fill and its directions) and r.watershed
# (single-direction drainage and accumulation) on the same DEM: wall time of
# each. Cell agreement is measured in tests/catalogue/hydrology_grass_test.
#   bench/hydrology/hydrology_vs_grass.sh [size] [build folder]
# size: columns and rows of the DEM (default 10000), resampled from the
# shared DEM to 32-bit floats.
set -eu
. "$(dirname "$0")/../support/side_by_side.sh"

gdalwarp -q -ts "$size" "$size" -r bilinear -ot Float32 "$dem" "$work/in.tif"

cat > "$work/grass.sh" <<GRASS
set -e
r.in.gdal -o input=$work/in.tif output=dem --quiet
g.region raster=dem
s=\$(date +%s.%N)
r.fill.dir input=dem output=filled direction=dir --quiet
echo "grass r.fill.dir (fill and direction) \$(echo "\$(date +%s.%N) - \$s" | bc)"
s=\$(date +%s.%N)
r.watershed -s elevation=dem accumulation=acc drainage=drain memory=4000 --quiet
echo "grass r.watershed -s (direction and accumulation) \$(echo "\$(date +%s.%N) - \$s" | bc)"
GRASS

echo "DEM: ${size} x ${size}"
t=$(seconds "$gpzu" run Fill in_surface_raster="$work/in.tif" out_surface_raster="$work/fill.tif")
echo "gpzu Fill $t"
t=$(seconds "$gpzu" run FlowDirection in_surface_raster="$work/fill.tif" out_flow_direction_raster="$work/dir.tif")
echo "gpzu FlowDirection $t"
t=$(seconds "$gpzu" run FlowAccumulation in_flow_direction_raster="$work/dir.tif" \
    out_accumulation_raster="$work/acc.tif")
echo "gpzu FlowAccumulation $t"
grass --tmp-location "$work/in.tif" --exec sh "$work/grass.sh" 2>/dev/null | grep '^grass'
