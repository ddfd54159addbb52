# Shared by the scripts that time `gpzu run` beside peer tools; sourced with
# tools (the commands the script needs) set. Sets dir (GPZU_BENCH_DIR, or a
# folder removed on exit) with dir/out for outputs, and before
# (GPZU_BEFORE: an earlier gpzu to run alternately with the first).
for t in $tools; do
  command -v "$t" >/dev/null || { echo "$t not found (Debian: gdal-bin, python3-numpy)" >&2; exit 1; }
done
dir=${GPZU_BENCH_DIR:-}
if [ -z "$dir" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi
mkdir -p "$dir/out"
before=${GPZU_BEFORE:-}
# Each build registers its own module.
reg() { echo "QUOR_REGISTRY=$dir/registry-$(echo "$1" | cksum | cut -d' ' -f1).json"; }

# Seconds of wall time of one command, the outputs removed before it; with
# cpu_log set, the run's user+sys CPU seconds are added to that file, a
# line a run (CPU beside wall, as the machine may be shared).
cpu_log=""
timed() {
  rm -rf "$dir/out"/*
  python3 -c 'import os, subprocess, sys, time
t = time.monotonic()
p = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
err = p.stderr.read()
_, status, use = os.wait4(p.pid, 0)
if status:
    sys.stderr.write(err.decode()); sys.exit(os.waitstatus_to_exitcode(status) or 1)
print(f"{time.monotonic() - t:.2f}")
if sys.argv[1]:
    with open(sys.argv[1], "a") as f:
        f.write(f"{use.ru_utime + use.ru_stime:.2f}\n")' "$cpu_log" "$@"
}
median() { tr -s ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Peak resident memory of one command (MiB), the outputs removed before it.
peak() {
  rm -rf "$dir/out"/*
  python3 -c 'import os, subprocess, sys
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, use = os.wait4(p.pid, 0)
if status:
    sys.exit(sys.argv[1] + " failed")
print(f"{use.ru_maxrss / 1024:.0f}")' "$@"
}

# Agreement of two one-band rasters, cell by cell: the cells that differ
# (NoData against data counts as differing) and the largest difference;
# the system's python, which has numpy and GDAL's bindings.
agree() {
  /usr/bin/python3 -c 'import sys
import numpy as np
from osgeo import gdal
def read(path):
    ds = gdal.Open(path)
    b = ds.GetRasterBand(1)
    a = b.ReadAsArray().astype(np.float64)
    nd = b.GetNoDataValue()
    return a, (a == nd) if nd is not None else np.zeros(a.shape, bool)
(a, an), (b, bn) = read(sys.argv[2]), read(sys.argv[3])
both = ~an & ~bn
diff = np.abs(a - b)[both]
off = int(np.count_nonzero(an != bn)) + int(np.count_nonzero(diff))
print(f"{sys.argv[1]:22s} agreement: {off} of {a.size} cells differ, largest difference "
      f"{diff.max() if diff.size else 0:.3g}")' "$@"
}
