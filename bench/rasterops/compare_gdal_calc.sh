#!/bin/sh
# Runs the engine and gdal_calc.py on the same generated rasters in one
# benchmark run and prints how many times faster the engine is.
#   bench/rasterops/compare_gdal_calc.sh [path/to/bench_rasterops]
set -eu
bin=${1:-$(dirname "$0")/../../build/bin/bench_rasterops}
command -v gdal_calc.py >/dev/null || { echo "gdal_calc.py not found (Debian: gdal-bin, python3-numpy)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=console --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if not b.get("error_occurred")}
for label, engine, calc in (("Plus, 2 x 10000x10000 F32", "BM_EnginePlus/", "BM_GdalCalcPlus"),
                            ("MEAN, 10 x 5000x5000 F32", "BM_EngineMean10/", "BM_GdalCalcMean10")):
    e = {n.split("/")[1]: t for n, t in runs.items() if n.startswith(engine)}
    c = [t for n, t in runs.items() if n.startswith(calc)]
    if not e or not c:
        print(f"{label}: missing results"); continue
    for threads, t in sorted(e.items(), key=lambda kv: int(kv[0])):
        print(f"{label}: engine {threads:>2} threads {t:8.0f} ms, gdal_calc.py {c[0]:8.0f} ms, ratio {c[0] / t:5.2f}x")
PY
