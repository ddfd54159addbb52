#!/usr/bin/env bash
# Two builds of our command-line host side by side on one generated DEM and
# one observer, in alternating runs: wall seconds and CPU seconds (user +
# sys) of the whole command, and whether the two outputs are the same cell
# for cell. CPU time is the figure to compare on a shared machine, where the
# wall time follows the other work on it.
#
# Usage: bench/viewshed/cpu_time_ab.sh GPZU_A GPZU_B [WORKDIR]
#   SIZE=2000              generated DEM of SIZE x SIZE cells (make_dem.py)
#   METHODS="ALL_SIGHTLINES PERIMETER_SIGHTLINES"
#   REPEAT=3 K=0.13 OBS_HEIGHT=10
# Prints one row a method: medians of REPEAT runs of each build.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
py=/usr/bin/python3
[[ $# -ge 2 ]] || { echo "usage: $0 GPZU_A GPZU_B [WORKDIR]" >&2; exit 2; }
A="$1" B="$2"
SIZE="${SIZE:-2000}"
METHODS="${METHODS:-ALL_SIGHTLINES PERIMETER_SIGHTLINES}"
REPEAT="${REPEAT:-3}"
K="${K:-0.13}"
OBS_HEIGHT="${OBS_HEIGHT:-10}"
for g in "$A" "$B"; do [[ -x "$g" ]] || { echo "not a program: $g" >&2; exit 1; }; done

if [[ $# -ge 3 ]]; then
  work="$3"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/cpu-time-ab-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi
log="$work/log.txt"
dem="$work/dem_$SIZE.tif"
[[ -f "$dem" ]] || "$py" "$here/make_dem.py" "$dem" --size "$SIZE"
"$py" "$here/viewshed_helpers.py" observers "$dem" 1 "$work/obs.shp" >/dev/null

# "wall cpu" of one run.
run() {  # gpzu method out
  local tv="$work/time.txt"
  rm -f "$3" "${3%.tif}".*
  /usr/bin/time -f "%e %U %S" -o "$tv" "$1" run Viewshed2 in_raster="$dem" in_observer_features="$work/obs.shp" \
    out_raster="$3" analysis_type=FREQUENCY analysis_method="$2" "observer_offset=$OBS_HEIGHT Meters" \
    "surface_offset=0 Meters" refractivity_coefficient="$K" >>"$log" 2>&1 || { tail -n 5 "$log" >&2; return 1; }
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$tv"
}
median() { "$py" -c "import sys, statistics; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" "$@"; }

echo "| method | A wall s | A cpu s | B wall s | B cpu s | B/A cpu | same cells |"
echo "|---|---|---|---|---|---|---|"
for m in $METHODS; do
  aw=() ac=() bw=() bc=()
  for ((i = 0; i < REPEAT; ++i)); do
    read -r w c <<<"$(run "$A" "$m" "$work/a_$m.tif")"
    aw+=("$w") ac+=("$c")
    read -r w c <<<"$(run "$B" "$m" "$work/b_$m.tif")"
    bw+=("$w") bc+=("$c")
  done
  same=$("$py" - "$work/a_$m.tif" "$work/b_$m.tif" <<'EOF'
import sys
from osgeo import gdal
a, b = (gdal.Open(p) for p in sys.argv[1:3])
x, y = a.GetRasterBand(1).ReadAsArray(), b.GetRasterBand(1).ReadAsArray()
print("yes" if (x == y).all() else f"{int((x != y).sum())} differ")
EOF
)
  mac=$(median "${ac[@]}") mbc=$(median "${bc[@]}")
  echo "| $m | $(median "${aw[@]}") | $mac | $(median "${bw[@]}") | $mbc | $("$py" -c "print(f'{$mbc / $mac:.2f}')") | $same |"
done
echo
echo "$(nproc) cores; load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
