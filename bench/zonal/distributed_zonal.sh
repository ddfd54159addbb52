#!/bin/sh
# Distributed zonal statistics end to end: `gpzu run ZonalStatistics`
# (MEAN) over a value raster of size^2 cells (default 5001, just above the
# 25,000,000 cells where a run may be split) on one machine, then split
# into 2 and 4 jobs over local worker processes and over Slurm tasks (when
# a cluster answers: scripts/slurm-one-node start), each with the partial
# results passed as files and through a document database (pouchdb-server,
# when scripts/pouchdb-install gives one). Wall time of each; every split
# run's output is compared with the single-machine one.
#   bench/zonal/distributed_zonal.sh [size] [build folder]
set -eu
. "$(dirname "$0")/../support/side_by_side.sh"
[ "$size" = 10000 ] && [ -z "${1:-}" ] && size=5001

/usr/bin/python3 - "$work" "$size" <<'PY'
import sys
import numpy as np
from osgeo import gdal
work, n = sys.argv[1], int(sys.argv[2])
drv = gdal.GetDriverByName("GTiff")
for name, kind in (("values", gdal.GDT_Int16), ("zones", gdal.GDT_Int32)):
    ds = drv.Create(f"{work}/{name}.tif", n, n, 1, kind, ["TILED=YES"])
    ds.SetGeoTransform((0, 1, 0, 0, 0, -1))
    b = ds.GetRasterBand(1)
    for r0 in range(0, n, 512):
        r = np.arange(r0, min(n, r0 + 512))[:, None]
        c = np.arange(n)[None, :]
        a = (r * 7 + c * 3) % 251 if name == "values" else (r // 500) * 11 + c // 500
        b.WriteArray(a.astype(np.int16 if name == "values" else np.int32), 0, r0)
    ds = None
PY

jobs_registry() {
  cat > "$QUOR_REGISTRY" <<REG
{"format": "quor-registry", "version": 1, "HKEY_CURRENT_USER": {"keys": {"Software": {"keys": {"QUOR": {"values": {"TestJobs": {"type": "REG_DWORD", "data": $1}}}}}}}}
REG
}

run() {  # label jobs backend out [env...]
  label=$1 jobs=$2 backend=$3 out=$4
  shift 4
  jobs_registry "$jobs"
  t=$(seconds env GPZU_DISTRIBUTED_JOBS="$backend" GPZU_JOB_SCRATCH="$work" "$@" "$gpzu" run ZonalStatistics \
      in_zone_data="$work/zones.tif" zone_field=VALUE in_value_raster="$work/values.tif" \
      out_raster="$work/$out.tif" statistics_type=MEAN)
  same=""
  if [ "$out" != single ]; then
    gdalinfo -checksum "$work/$out.tif" | grep -m1 Checksum > "$work/c1"
    gdalinfo -checksum "$work/single.tif" | grep -m1 Checksum > "$work/c2"
    cmp -s "$work/c1" "$work/c2" && same=" (same output)" || same=" (OUTPUT DIFFERS)"
  fi
  echo "$label $t s$same"
}

echo "raster: ${size} x ${size} ($((size * size)) cells), $(nproc) processors"
run "gpzu one machine" 0 off single GPZU_COUCHDB_URL=http://127.0.0.1:1
for n in 2 4; do
  run "gpzu local $n jobs, files" "$n" local "local_files_$n" GPZU_COUCHDB_URL=http://127.0.0.1:1
done

server=$("$here/scripts/pouchdb-install" 2>/dev/null || true)
if [ -n "$server" ]; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  (cd "$work" && exec "$server" --in-memory --no-stdout-logs --host 127.0.0.1 --port "$port" \
     --config "$work/pouch.json" >/dev/null 2>&1) &
  pouch=$!
  trap 'kill $pouch 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:$port/" >/dev/null && break; sleep 0.1; done
  for n in 2 4; do
    run "gpzu local $n jobs, database" "$n" local "local_db_$n" GPZU_COUCHDB_URL="http://127.0.0.1:$port"
  done
fi

if command -v srun >/dev/null && timeout 20 srun --nodes=1 --ntasks=1 --quiet true 2>/dev/null; then
  for n in 2 4; do
    run "gpzu slurm $n jobs, files" "$n" slurm "slurm_files_$n" GPZU_COUCHDB_URL=http://127.0.0.1:1
    [ -n "$server" ] &&
      run "gpzu slurm $n jobs, database" "$n" slurm "slurm_db_$n" GPZU_COUCHDB_URL="http://127.0.0.1:$port"
  done
else
  echo "no Slurm cluster answers: the Slurm runs are left out"
fi
