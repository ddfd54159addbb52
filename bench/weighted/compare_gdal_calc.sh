#!/bin/sh
# Runs the weighted tools and gdal_calc.py on the same generated rasters in
# one benchmark run and prints cells per second and the ratio.
#   bench/weighted/compare_gdal_calc.sh [path/to/bench_weighted]
set -eu
bin=${1:-$(dirname "$0")/../../build/bin/bench_weighted}
command -v gdal_calc.py >/dev/null || { echo "gdal_calc.py not found (Debian: gdal-bin, python3-numpy)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=console --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if not b.get("error_occurred")}
calc = next((b for n, b in runs.items() if n.startswith("BM_GdalCalcWeightedSum")), None)
for name, b in sorted(runs.items()):
    if name.startswith("BM_GdalCalc"):
        continue
    line = f"{name:34s} {b['real_time']:9.0f} ms  {b['items_per_second'] / 1e6:8.1f} Mcells/s"
    if calc:
        line += f"  ratio to gdal_calc.py {calc['real_time'] / b['real_time']:5.2f}x"
    print(line)
if calc:
    print(f"{'gdal_calc.py weighted sum':34s} {calc['real_time']:9.0f} ms  {calc['items_per_second'] / 1e6:8.1f} Mcells/s")
PY
