#!/bin/sh
# Runs the map-algebra engine and gdal_calc.py on the same generated rasters
# in one benchmark run and prints how many times faster the engine is.
#   bench/mapalgebra/compare_gdal_calc.sh [path/to/bench_mapalgebra]
set -eu
bin=${1:-$(dirname "$0")/../../build/bin/bench_mapalgebra}
command -v gdal_calc.py >/dev/null || { echo "gdal_calc.py not found (Debian: gdal-bin, python3-numpy)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=console --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if not b.get("error_occurred")}
engine = {n.split("/")[1]: t for n, t in runs.items() if n.startswith("BM_EngineFiveOps/")}
calc = [t for n, t in runs.items() if n.startswith("BM_GdalCalcFiveOps")]
label = "(a + b) * 0.5 - a / (b + 1), 2 x 10000x10000 F32"
if not engine or not calc:
    print(f"{label}: missing results")
for threads, t in sorted(engine.items(), key=lambda kv: int(kv[0])):
    print(f"{label}: engine {threads:>2} threads {t:8.0f} ms, gdal_calc.py {calc[0]:8.0f} ms, ratio {calc[0] / t:5.2f}x")
PY
