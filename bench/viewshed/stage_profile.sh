#!/usr/bin/env bash
# Where one Viewshed2 run's time goes, stage by stage, from a perf profile
# of the whole `gpzu run`: per time slice the cores it kept busy (CPU
# samples over the slice) and the stage most of them were in, then the CPU
# seconds of each stage over the run. Stages are told by the sampled
# function (grid loading, sight-line traces and terrain lookup, row store
# reads and writes, tally, output writing); what no rule names is "other".
# A slice busy on few cores while the run has many threads shows threads
# idle (or, on a loaded machine, waiting for a core: say the load).
#
# Usage: bench/viewshed/stage_profile.sh DEM OBSERVERS.shp METHOD [k=v ...]
#   METHOD: ALL_SIGHTLINES or PERIMETER_SIGHTLINES; k=v: more Viewshed2
#   parameters, e.g. "outer_radius=15000 Meters" "observer_offset=30 Meters"
#   GPZU=path/to/gpzu (default: the newest built)  SLICE=1 (seconds)
#   FREQ=499 (samples a second a core)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
[[ $# -ge 3 ]] || { echo "usage: $0 DEM OBSERVERS.shp METHOD [k=v ...]" >&2; exit 2; }
dem="$1" obs="$2" method="$3"
shift 3
if [[ -z "${GPZU:-}" ]]; then
  GPZU="$(ls -t "$repo"/build/release/bin/gpzu "$repo"/build*/bin/gpzu 2>/dev/null | head -n 1 || true)"
fi
[[ -x "${GPZU:-}" ]] || { echo "no gpzu found; build it or set GPZU" >&2; exit 1; }
command -v perf >/dev/null || { echo "perf is not installed (apt-get install linux-perf)" >&2; exit 1; }
SLICE="${SLICE:-1}"
FREQ="${FREQ:-499}"

work="$(mktemp -d "${TMPDIR:-/tmp}/stage-profile-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QUOR_REGISTRY="${QUOR_REGISTRY:-$work/registry.json}"

echo "load average before: $(cut -d ' ' -f 1-3 /proc/loadavg); $(nproc) cores"
/usr/bin/time -f "wall %e s, CPU %U + %S s, peak %M KB" -o "$work/time.txt" \
  perf record -q -F "$FREQ" -o "$work/perf.data" "$GPZU" run Viewshed2 in_raster="$dem" \
  in_observer_features="$obs" out_raster="$work/out.tif" analysis_type=FREQUENCY analysis_method="$method" \
  "$@" >"$work/log.txt" 2>&1 || { tail -n 5 "$work/log.txt" >&2; exit 1; }
cat "$work/time.txt"
echo "load average after: $(cut -d ' ' -f 1-3 /proc/loadavg)"

perf script -i "$work/perf.data" -F tid,time,ip,sym 2>/dev/null | /usr/bin/python3 -c '
import collections, re, sys
slice_s, freq = float(sys.argv[1]), float(sys.argv[2])
rules = [
    ("load", r"LoadGrid|GridLoad|InsertBatch|WriteSpill|Snapshot|RasterizeRings|orbis_curv_to_cart|proj_|EllipsoidRow"),
    ("trace", r"Trace|SurfaceHeight|TerrainBlock|PerimeterCut|StepOverBox|RoundingChain|Clear|AdvanceSum|"
              r"SightLineStepper|CornerMemo|HeightAt|FindCorner|IDW|ConstructSightLines|ConstructPerimeter"),
    ("rows", r"RowWindow|RowCursor|LoadRow|ReadIndexed|IndexColumns|WriteBack|UpdateRows|Prefetch|WriteHeld"),
    ("tally", r"Tally|TagPass"),
    ("write", r"SparseRaster|WriteResult|Merge.*Raster|TypedBlocks|PixelBuffer|WriteNative"),
]
rules = [(n, re.compile(p)) for n, p in rules]
def stage(sym):
    for n, p in rules:
        if p.search(sym): return n
    return "other"
slices = collections.defaultdict(collections.Counter)
threads = collections.defaultdict(set)
total = collections.Counter()
t0 = None
for line in sys.stdin:
    # "tid time: ip symbol"
    m = re.match(r"\s*(\d+)\s+([\d.]+):\s*[0-9a-f]+\s*(.*)", line)
    if not m: continue
    tid, t, sym = int(m.group(1)), float(m.group(2)), m.group(3).strip() or "[unknown]"
    t0 = t if t0 is None else t0
    k = int((t - t0) / slice_s)
    s = stage(sym)
    slices[k][s] += 1
    threads[k].add(tid)
    total[s] += 1
print(f"\n| from s | cores busy | threads | stages (share of the slice) |\n|---|---|---|---|")
for k in sorted(slices):
    c = slices[k]; n = sum(c.values())
    top = ", ".join(f"{s} {100 * v // n}%" for s, v in c.most_common(3))
    print(f"| {k * slice_s:.1f} | {n / freq / slice_s:.1f} | {len(threads[k])} | {top} |")
n = sum(total.values())
print(f"\n| stage | CPU s | share |\n|---|---|---|")
for s, v in total.most_common():
    print(f"| {s} | {v / freq:.1f} | {100 * v / n:.0f}% |")
' "$SLICE" "$FREQ"
