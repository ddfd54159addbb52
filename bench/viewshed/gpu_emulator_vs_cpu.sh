#!/usr/bin/env bash
# The viewshed's GPU road on the emulator against its CPU road, end to end
# through `gpzu run Viewshed2`, on one generated DEM of SIZE x SIZE cells
# (default 2000, 1" cells) with N observers, FREQUENCY, for each analysis
# method of METHODS (default: ALL_SIGHTLINES PERIMETER_SIGHTLINES).
# The emulator runs the device kernels on the CPU, one work item after
# another per group, for correctness: the figure says how far it stands
# from the CPU road, not what a device would do.
#
# Usage: bench/viewshed/gpu_emulator_vs_cpu.sh [WORKDIR]
#   GPZU=path/to/gpzu  SIZE=2000 N=1 RADIUS=5000 OBS_HEIGHT=10 REPEAT=1
#   KEEP=1             keep WORKDIR (default: removed unless given)
#   METHODS="ALL_SIGHTLINES PERIMETER_SIGHTLINES"
# Prints, per method, wall seconds per road (median of REPEAT) and the
# share of cells on which the two rasters agree.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
py=/usr/bin/python3
SIZE="${SIZE:-2000}"
N="${N:-1}"
RADIUS="${RADIUS:-5000}"
OBS_HEIGHT="${OBS_HEIGHT:-10}"
REPEAT="${REPEAT:-1}"
METHODS="${METHODS:-ALL_SIGHTLINES PERIMETER_SIGHTLINES}"

if [[ -z "${GPZU:-}" ]]; then
  GPZU="$(ls -t "$repo"/build/release/bin/gpzu "$repo"/build*/bin/gpzu 2>/dev/null | head -n 1 || true)"
fi
[[ -x "${GPZU:-}" ]] || { echo "no gpzu found; build it or set GPZU" >&2; exit 1; }

if [[ $# -ge 1 ]]; then
  work="$1"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/gpu-emulator-bench-XXXXXX")"
  [[ "${KEEP:-0}" == 1 ]] || trap 'rm -rf "$work"' EXIT
fi
log="$work/log.txt"
: >"$log"
now() { date +%s.%N; }

"$py" "$here/make_dem.py" "$work/dem.tif" --size "$SIZE" >>"$log" 2>&1
"$py" "$here/viewshed_helpers.py" observers "$work/dem.tif" "$N" "$work/obs.shp" >>"$log"

# file emulator: HKCU\Software\QUOR\UseGPUEmulator; the emulator road also
# gets CPUCores 1, since the device takes a perimeter group only with 45
# cells of radius or more per observer per core (the CPU road keeps its
# cores: they are its perimeter lanes).
registry() {
  local cores=""
  [[ "$2" == 1 ]] && cores=', "CPUCores": {"type": "REG_DWORD", "data": 1}'
  printf '{"format": "quor-registry", "version": 1, "HKEY_CURRENT_USER": {"keys": {"Software": {"keys": {"QUOR":
    {"values": {"UseGPUEmulator": {"type": "REG_DWORD", "data": %s}%s}}}}}}}\n' "$2" "$cores" >"$1"
}

echo "size ${SIZE}x${SIZE}, observers $N, radius $RADIUS m"
for method in $METHODS; do
  declare -A best
  for road in cpu emulator; do
    emu=0
    [[ $road == emulator ]] && emu=1
    times=()
    for ((k = 0; k < REPEAT; k++)); do
      registry "$work/$road.json" "$emu"
      rm -f "$work/$method-$road.tif"
      t0=$(now)
      QUOR_REGISTRY="$work/$road.json" XDG_RUNTIME_DIR="$work" "$GPZU" run Viewshed2 in_raster="$work/dem.tif" \
        in_observer_features="$work/obs.shp" out_raster="$work/$method-$road.tif" analysis_type=FREQUENCY \
        "analysis_method=$method" "observer_offset=$OBS_HEIGHT Meters" "outer_radius=$RADIUS Meters" \
        >>"$log" 2>&1
      t1=$(now)
      times+=("$("$py" -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$t0" "$t1")")
    done
    best[$road]=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
  done

  agree=$("$py" - "$work/$method-cpu.tif" "$work/$method-emulator.tif" <<'PY'
import sys
import numpy as np
from osgeo import gdal
a = gdal.Open(sys.argv[1]).ReadAsArray()
b = gdal.Open(sys.argv[2]).ReadAsArray()
print(f"{np.mean(a == b) * 100:.4f}")
PY
)
  ratio=$("$py" -c "print(f'{float(${best[emulator]}) / max(float(${best[cpu]}), 1e-9):.1f}')")
  echo "$method"
  echo "  cpu road       ${best[cpu]} s"
  echo "  emulator road  ${best[emulator]} s  (${ratio} x the cpu road)"
  echo "  equal cells    ${agree} %"
  unset best
done
