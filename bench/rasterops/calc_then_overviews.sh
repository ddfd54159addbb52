#!/bin/sh
# gdal_calc.py writing OUT, then gdaladdo giving it the overviews gpzu's
# default builds (nearest, halving until the smallest fits in 256 cells),
# on all threads: the same product as a default `gpzu run`.
#   bench/rasterops/calc_then_overviews.sh OUT [gdal_calc.py arguments]
set -eu
out=$1
shift
gdal_calc.py "$@" --outfile="$out"
exec gdaladdo -q -r nearest -oo NUM_THREADS=ALL_CPUS --config GDAL_NUM_THREADS ALL_CPUS "$out"
