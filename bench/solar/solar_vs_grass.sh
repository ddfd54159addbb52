#!/bin/sh
# Area solar radiation of one day, `gpzu run AreaSolarRadiation` end to end,
# beside GRASS r.sun (global, beam and diffuse irradiation of the day, with
# its terrain shadowing) on the same DEM and day. The peer's
# run is the whole of what a user does in it: import, slope and aspect,
# r.sun and export (its session start left out). Medians of alternating
# rounds, peak memory of each, and how the global radiation of the two
# agrees over the cells (median and 90th percentile of the relative
# difference, correlation).
#   bench/solar/solar_vs_grass.sh [size] [build folder] [day] [transmittivity] [rounds]
# GRASS_NPROCS: r.sun's threads (default 4, its fastest on this machine:
# more run slower, 8 and 15 several times slower). Ours use every core.
# size: columns and rows of the DEM (default: the shared DEM's own 344 x 363),
# resampled from the shared DEM to 32-bit floats.
set -eu
. "$(dirname "$0")/../support/side_by_side.sh"
day=${3:-172}
beta=${4:-0.5}
rounds=${5:-3}
cores=$(nproc)
nprocs=${GRASS_NPROCS:-4}

if [ "${1:-}" = "" ]; then
  gdal_translate -q -ot Float32 "$dem" "$work/in.tif"
else
  gdalwarp -q -ts "$size" "$size" -r bilinear -ot Float32 "$dem" "$work/in.tif"
fi
cols=$(gdalinfo "$work/in.tif" | sed -n 's/^Size is \([0-9]*\), \([0-9]*\)/\1 x \2/p')

cat > "$work/grass.sh" <<GRASS
set -e
s=\$(date +%s.%N)
r.in.gdal -o input=$work/in.tif output=dem --quiet --overwrite
g.region raster=dem
r.slope.aspect elevation=dem slope=slope aspect=aspect --quiet --overwrite
r.sun elevation=dem aspect=aspect slope=slope day=$day step=0.5 glob_rad=glob beam_rad=beam diff_rad=diff nprocs=$nprocs --quiet --overwrite
r.out.gdal input=glob output=$work/grass_glob.tif format=GTiff type=Float32 --quiet --overwrite
echo "\$(echo "\$(date +%s.%N) - \$s" | bc)" > $work/grass.seconds
GRASS

median() { tr -s ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
peak() { /usr/bin/time -f %M -o "$work/peak" "$@" > "$work/log" 2>&1 || { cat "$work/log"; exit 1; }; cat "$work/peak"; }

echo "DEM: $cols, day $day, transmittivity $beta, ours on $cores threads, r.sun on $nprocs, $rounds alternating rounds"
ours="" theirs="" ourPeak=0 theirPeak=0
i=0
while [ "$i" -lt "$rounds" ]; do
  start=$(date +%s.%N)
  m=$(peak "$gpzu" run AreaSolarRadiation in_surface_raster="$work/in.tif" out_global_radiation_raster="$work/glob.tif" \
      "time_configuration=WithinDay 2025 $day 0 24" hour_interval=0.5 transmittivity="$beta" --overwrite)
  ours="$ours $(echo "$(date +%s.%N) - $start" | bc)"
  [ "$m" -gt "$ourPeak" ] && ourPeak=$m
  m=$(peak grass --tmp-location "$work/in.tif" --exec sh "$work/grass.sh")
  theirs="$theirs $(cat "$work/grass.seconds")"
  [ "$m" -gt "$theirPeak" ] && theirPeak=$m
  i=$((i + 1))
done
o=$(echo "$ours" | median) t=$(echo "$theirs" | median)
echo "gpzu AreaSolarRadiation: $o s (rounds:$ours), peak $((ourPeak / 1024)) MB"
echo "GRASS import + r.slope.aspect + r.sun + export: $t s (rounds:$theirs), peak $((theirPeak / 1024)) MB"
echo "ours / peer: time $(echo "scale=2; $o / $t" | bc), memory $(echo "scale=2; $ourPeak / $theirPeak" | bc)"

gdal_translate -q -of XYZ "$work/glob.tif" "$work/ours.xyz"
gdal_translate -q -of XYZ "$work/grass_glob.tif" "$work/theirs.xyz"
python3 - "$work/ours.xyz" "$work/theirs.xyz" <<'PY'
import math, sys
def cells(path):
    with open(path) as f:
        return [float(line.split()[2]) for line in f]
a, b = cells(sys.argv[1]), cells(sys.argv[2])
pairs = [(x, y) for x, y in zip(a, b) if math.isfinite(x) and math.isfinite(y) and x > 0 and y > 0 and x < 1e30 and y < 1e30]
rel = sorted(abs(x - y) / y for x, y in pairs)
n = len(pairs)
mx = sum(x for x, _ in pairs) / n
my = sum(y for _, y in pairs) / n
sxy = sum((x - mx) * (y - my) for x, y in pairs)
sxx = sum((x - mx) ** 2 for x, _ in pairs)
syy = sum((y - my) ** 2 for _, y in pairs)
print(f"cells compared {n}")
print(f"mean global Wh/m2: gpzu {mx:.1f}, r.sun {my:.1f} (ratio {mx / my:.3f})")
print(f"relative difference of global radiation: median {rel[n // 2]:.3f}, 90th percentile {rel[int(n * 0.9)]:.3f}")
print(f"correlation {sxy / math.sqrt(sxx * syy):.3f}")
PY
