#!/usr/bin/env bash
# LocateRegions end to end through gpzu on generated suitability rasters of
# 1e5, 1e6 and 2.5e7 cells (316, 1000 and 5000 cells a side): wall time of
# each stage of the run (from the run's debugger output), peak memory of the
# whole command (/usr/bin/time), the growth exponent of the total time in
# the cell count, and a check of every result: three regions, a table row
# for each, and nothing left in the temporary folder.
#
# No Debian package holds a tool that computes the same, so there is no
# side-by-side peer here.
#
# Two series: "auto" leaves region_seeds and region_resolution at AUTO (the
# choices the tool makes by size: every cell a seed up to 100,000 cells,
# coarsening past 500,000), "fixed" sets SMALL and LOW at every size, so
# the engine's work is bounded the same way throughout.
#
# Two more series hold the regions' area between half and one and a half
# times the average: "bounds" with the AUTO choices, "smallbounds" with
# SMALL seeds, the yardstick of the seeds' cost (SIDES=270 is the 72,900-cell
# input on which AUTO picks MAXIMUM seeds).
#
# "small" sets SMALL seeds without bounds, the yardstick of "auto" where
# AUTO picks MAXIMUM seeds.
#
# With REF_GPZU set (another build, e.g. the main checkout's), every run is
# made by both builds one after the other, their output rasters and region
# tables must be equal, and the reference's total time and peak memory are
# printed beside.
#
# Usage: bench/regions/bench_regions.sh [WORKDIR]
#   GPZU=path/to/gpzu   (default: the newest built)   REF_GPZU=path/to/gpzu
#   SIDES="316 1000 5000"   SERIES="auto fixed"   KEEP=1 keeps WORKDIR
# The seeds' cost on the input where AUTO picks MAXIMUM:
#   SIDES=270 SERIES="auto small bounds smallbounds" bench/regions/bench_regions.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
if [[ -z "${GPZU:-}" ]]; then
  GPZU="$(ls -t "$repo"/build/release/bin/gpzu "$repo"/build*/bin/gpzu 2>/dev/null | head -n 1 || true)"
fi
[[ -x "${GPZU:-}" ]] || { echo "no gpzu found; build it or set GPZU" >&2; exit 1; }
command -v gdal_translate >/dev/null || { echo "gdal_translate (gdal-bin) is needed" >&2; exit 1; }
command -v gdalinfo >/dev/null || { echo "gdalinfo (gdal-bin) is needed" >&2; exit 1; }

if [[ $# -ge 1 ]]; then
  work="$1"; mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/bench-regions-XXXXXX")"
  [[ "${KEEP:-0}" == 1 ]] || trap 'rm -rf "$work"' EXIT
fi
export QUOR_REGISTRY="$work/registry.json"
SIDES="${SIDES:-316 1000 5000}"
SERIES="${SERIES:-auto fixed}"

for series in $SERIES; do
echo "series $series"
printf '%-10s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %s\n' cells prepare read resize tiles latlong grow output table total peakMiB \
  "${REF_GPZU:+refTotal refPeakMiB}"
results=()
for side in $SIDES; do
  extra=()
  [[ "$series" == fixed ]] && extra=(region_seeds=SMALL region_resolution=LOW)
  [[ "$series" == small ]] && extra=(region_seeds=SMALL)
  if [[ "$series" == bounds || "$series" == smallbounds ]]; then
    per=$(python3 -c "print(0.01 * ($side * 10.0) ** 2 / 1e6)")
    extra=("minimum_area=$(python3 -c "print(0.5 * $per)")" "maximum_area=$(python3 -c "print(1.5 * $per)")")
    [[ "$series" == smallbounds ]] && extra+=(region_seeds=SMALL)
  fi
  in="$work/suit_$side.tif"; out="$work/regions_${series}_$side.tif"; log="$work/stages_${series}_$side.log"
  scratch="$work/tmp_${series}_$side"; mkdir -p "$scratch"
  [[ -f "$in" ]] || python3 "$here/make_suitability.py" "$side" "$in"
  rm -f "$out" "$out".aux.xml "$log"
  # Three regions of 1 % of the area each.
  area=$(python3 -c "print(0.03 * ($side * 10.0) ** 2 / 1e6)")
  start=$(date +%s.%N)
  TMPDIR="$scratch" GPZU_DEBUG_LOG="$log" /usr/bin/time -f '%M' -o "$work/rss_${series}_$side" \
    "$GPZU" run LocateRegions "in_raster=$in" "out_raster=$out" "total_area=$area" \
    area_units=SQUARE_KILOMETERS number_of_regions=3 "${extra[@]}" >"$work/run_${series}_$side.txt" 2>&1 \
    || { echo "run failed:"; cat "$work/run_${series}_$side.txt"; exit 1; }
  end=$(date +%s.%N)
  total=$(python3 -c "print('%.3f' % ($end - $start))")
  rss=$(python3 -c "print('%.0f' % ($(cat "$work/rss_${series}_$side") / 1024))")
  ref=""
  if [[ -n "${REF_GPZU:-}" ]]; then
    refout="$work/ref_${series}_$side.tif"; rm -f "$refout" "$refout".aux.xml
    start=$(date +%s.%N)
    TMPDIR="$scratch" /usr/bin/time -f '%M' -o "$work/refrss_${series}_$side" \
      "$REF_GPZU" run LocateRegions "in_raster=$in" "out_raster=$refout" "total_area=$area" \
      area_units=SQUARE_KILOMETERS number_of_regions=3 "${extra[@]}" >"$work/refrun_${series}_$side.txt" 2>&1 \
      || { echo "reference run failed:"; cat "$work/refrun_${series}_$side.txt"; exit 1; }
    end=$(date +%s.%N)
    ref="$(python3 -c "print('%-9.3f %.0f' % ($end - $start, $(cat "$work/refrss_${series}_$side") / 1024))")"
    cells() { gdal_translate -q -of AAIGrid "$1" /vsistdout/ | tail -n +6 | md5sum; }
    table() { gdalinfo "$1" | sed -n '/<GDALRasterAttributeTable/,/<\/GDALRasterAttributeTable/p' | md5sum; }
    [[ "$(cells "$out")" == "$(cells "$refout")" ]] || { echo "regions differ from the reference's: $out" >&2; exit 1; }
    [[ "$(table "$out")" == "$(table "$refout")" ]] || { echo "region table differs from the reference's: $out" >&2; exit 1; }
  fi
  stage() { awk -v s="$1" -F': ' '$0 ~ "stage "s":" {gsub(/ s$/, "", $2); t += $2} END {printf "%.3f", t}' "$log"; }
  printf '%-10s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %s\n' $((side * side)) \
    "$(stage prepare)" "$(stage read)" "$(stage resize)" "$(stage 'working tiles')" "$(stage latlongs)" \
    "$(stage grow)" "$(stage output)" "$(stage table)" "$total" "$rss" "$ref"
  # The result: three regions with their table rows, no temporary file.
  rows=$(gdalinfo "$out" | grep -c '<Row index=' || true)
  [[ "$rows" -ge 4 ]] || { echo "table of $out has $rows rows" >&2; exit 1; }
  [[ -z "$(ls -A "$scratch")" ]] || { echo "temporary files left in $scratch" >&2; ls -la "$scratch"; exit 1; }
  io=$(python3 -c "print($(stage read) + $(stage resize) + $(stage 'working tiles') + $(stage latlongs) + $(stage output))")
  results+=("$((side * side)) $total $io")
done

# Growth exponents: the slope of log(time) over log(cells), least squares,
# of the total and of the stages that pass over every input cell (read,
# resize, working tiles, latlongs, output).
printf '%s\n' "${results[@]}" | python3 -c '
import math, sys
pts = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
def slope(col):
    xs = [math.log(p[0]) for p in pts]; ys = [math.log(max(p[col], 1e-6)) for p in pts]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
if len(pts) >= 2:
    print("growth exponent: total %.2f, per-cell stages %.2f" % (slope(1), slope(2)))
    for a, b in zip(pts, pts[1:]):
        print("  %d -> %d cells: total %.2f" % (a[0], b[0], math.log(b[1] / a[1]) / math.log(b[0] / a[0])))
'
results=()
done
