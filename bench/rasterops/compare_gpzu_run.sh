#!/bin/sh
# Cell-by-cell tools run as a user runs them (`gpzu run`, whole process)
# beside gdal_calc.py computing the same cells and writing them with the
# creation options of gpzu's default output (tiled, DEFLATE, floating-point
# predictor, all threads), and the I/O floor (a gdal_translate copy of one
# input with those options), on tiled F32 rasters made here; gpzu's
# default also builds pyramids, which gdal_calc does not: the "both
# pyramids" row gives gdal_calc's output gdaladdo's (calc_then_overviews.sh),
# the "no pyramids" row leaves gpzu's out. The raw floor: reading both inputs
# and writing one from the page cache (cat a b >/dev/null; cp a out) beside
# Plus with compression=NONE and pyramid=NONE. Peak memory of Plus, the
# default and uncompressed, beside gdal_calc's and the floor's. Then
# Plus on a wide strip of two rows of tiles, the process start (Plus on a
# 10 x 10 raster, wall and user+sys CPU time, median of 10), the write
# ceiling of one file (the uncompressed output's bytes from 1 and 15
# threads), Plus at several parallel processing factors, and the weighted tools
# (bench/weighted/compare_gpzu_run.sh on the same folder). Prints the
# median wall time of alternating runs, and the agreement of Plus with
# gdal_calc.py cell by cell; with an earlier gpzu, whether its outputs and
# their statistics files are the same bytes; and the dynamic loader's
# relocations at a run's start beside gdalinfo's.
#   bench/rasterops/compare_gpzu_run.sh [gpzu] [size] [runs] [factors]
# GPZU_BENCH_DIR keeps the rasters between calls (made when missing);
# GPZU_BEFORE names an earlier gpzu, run alternately with the first on every
# row (each with a registry of its own); factors: the parallel processing
# factors of the scaling rows ("" for none).
set -eu
here=$(dirname "$0")
gpzu=${1:-$here/../../build/release/bin/gpzu}
size=${2:-10000}
runs=${3:-3}
factors=${4-1 2 4 8 15}
tools="gdal_calc.py gdal_create gdal_translate gdalinfo python3 cmp"
# gpzu's default creation options for a float output, as gdal_calc.py and
# gdal_translate take them.
calc_co="--co=TILED=YES --co=COMPRESS=DEFLATE --co=PREDICTOR=3 --co=NUM_THREADS=ALL_CPUS --co=BIGTIFF=IF_SAFER"
copy_co="-co TILED=YES -co COMPRESS=DEFLATE -co PREDICTOR=3 -co NUM_THREADS=ALL_CPUS -co BIGTIFF=IF_SAFER"
# shellcheck source=../gpzu_run_helpers.sh
. "$(dirname "$0")/../gpzu_run_helpers.sh"
# The median CPU seconds of the runs logged under a name ("-" when none).
cpu() { if [ -s "$dir/cpu.$1" ]; then median <"$dir/cpu.$1"; else echo -; fi; }
rm -f "$dir"/cpu.*

# A tiled F32 raster of n x n cells (or n x rows), uniform in [0, 1000),
# 30 m cells.
make_f32() {
  [ -f "$1" ] && return 0
  rows=${3:-$2}
  gdal_create -q -of GTiff -outsize "$2" "$rows" -bands 1 -ot Float32 -burn 0 -a_srs EPSG:32616 \
    -a_ullr 500000 4000000 $((500000 + 30 * $2)) $((4000000 - 30 * rows)) -co TILED=YES "$1.base.tif"
  gdal_calc.py --quiet -A "$1.base.tif" --outfile="$1" --type=Float32 --co=TILED=YES \
    --calc="(numpy.random.default_rng().random(A.shape) * 1000).astype(numpy.float32)"
  rm -f "$1.base.tif"
}
make_f32 "$dir/a.tif" "$size"
make_f32 "$dir/b.tif" "$size"
# A wide strip: two rows of 256-row tiles, ten times the width.
wide=$((10 * size))
make_f32 "$dir/wa.tif" "$wide" 512
make_f32 "$dir/wb.tif" "$wide" 512
half=$((size / 2))
letters="A B C D E F G H I J"
mean_inputs="" mean_calc="" mean_sum=""
for l in $letters; do
  make_f32 "$dir/m$l.tif" "$half"
  mean_inputs="${mean_inputs:+$mean_inputs;}$dir/m$l.tif"
  mean_calc="$mean_calc -$l $dir/m$l.tif"
  mean_sum="${mean_sum:+$mean_sum + }$l"
done


a="$dir/a.tif" b="$dir/b.tif"
heavy="Exp(\"$a\" / 100) * Ln(\"$b\" + 1) + Sqrt(\"$a\" * \"$b\") - \"$a\" / (\"$b\" + 1)"
heavy_calc="numpy.exp(A / 100) * numpy.log(B + 1) + numpy.sqrt(A * B) - A / (B + 1)"
# Times `gpzu ARGS...` into the list named by $1 and, with an earlier
# gpzu, that one into the list named by $2, each first in turn: the run
# after a peer's meets the system still writing the peer's output.
both() {
  now=$1 was=$2
  shift 2
  if [ -n "$before" ] && [ $((i % 2)) -eq 1 ]; then
    cpu_log=${track:+$dir/cpu.$was}
    eval "$was=\"\$$was \$(timed env \"\$(reg \"\$before\")\" \"\$before\" \"\$@\")\""
  fi
  cpu_log=${track:+$dir/cpu.$now}
  eval "$now=\"\$$now \$(timed env \"\$(reg \"\$gpzu\")\" \"\$gpzu\" \"\$@\")\""
  if [ -n "$before" ] && [ $((i % 2)) -eq 0 ]; then
    cpu_log=${track:+$dir/cpu.$was}
    eval "$was=\"\$$was \$(timed env \"\$(reg \"\$before\")\" \"\$before\" \"\$@\")\""
  fi
  cpu_log=""
}
floor="" ps="" pc="" hs="" hc="" ms="" mc="" pb="" hb="" mb="" ws="" wc="" wb="" wfloor=""
rawfloor="" pr="" prb="" pn="" pnb="" pcp=""
i=0
while [ "$i" -lt "$runs" ]; do
  # shellcheck disable=SC2086
  floor="$floor $(timed gdal_translate -q $copy_co "$a" "$dir/out/copy.tif")"
  cpu_log=$dir/cpu.rawfloor
  rawfloor="$rawfloor $(timed sh -c 'cat "$1" "$2" >/dev/null; cp "$1" "$3"' raw "$a" "$b" "$dir/out/rawcopy.tif")"
  cpu_log=""
  both ps pb run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" out_raster="$dir/out/p.tif"
  both pn pnb run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" out_raster="$dir/out/pn.tif" \
    --env pyramid=NONE
  track=1
  both pr prb run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" out_raster="$dir/out/pr.tif" \
    --env compression=NONE --env pyramid=NONE
  track=""
  # shellcheck disable=SC2086
  pc="$pc $(timed gdal_calc.py --quiet -A "$a" -B "$b" --outfile="$dir/out/p_calc.tif" --type=Float32 \
    $calc_co --calc="A + B")"
  # shellcheck disable=SC2086
  pcp="$pcp $(timed "$here/calc_then_overviews.sh" "$dir/out/p_calc.tif" --quiet -A "$a" -B "$b" --type=Float32 \
    $calc_co --calc="A + B")"
  both hs hb run RasterCalculator "expression=$heavy" output_raster="$dir/out/h.tif"
  # shellcheck disable=SC2086
  hc="$hc $(timed gdal_calc.py --quiet -A "$a" -B "$b" --outfile="$dir/out/h_calc.tif" --type=Float32 \
    $calc_co --calc="$heavy_calc")"
  both ms mb run CellStatistics "in_rasters_or_constants=$mean_inputs" out_raster="$dir/out/m.tif" statistics_type=MEAN
  # shellcheck disable=SC2086
  mc="$mc $(timed gdal_calc.py --quiet $mean_calc --outfile="$dir/out/m_calc.tif" --type=Float32 $calc_co \
    --calc="($mean_sum) / 10")"
  # shellcheck disable=SC2086
  wfloor="$wfloor $(timed gdal_translate -q $copy_co "$dir/wa.tif" "$dir/out/wcopy.tif")"
  both ws wb run Plus in_raster_or_constant1="$dir/wa.tif" in_raster_or_constant2="$dir/wb.tif" out_raster="$dir/out/w.tif"
  # shellcheck disable=SC2086
  wc="$wc $(timed gdal_calc.py --quiet -A "$dir/wa.tif" -B "$dir/wb.tif" --outfile="$dir/out/w_calc.tif" \
    --type=Float32 $calc_co --calc="A + B")"
  i=$((i + 1))
done

# Process start: Plus on a 10 x 10 raster, where nearly all of the run is
# loading, finding the tool and opening; wall and user+sys CPU time,
# alternating with the earlier gpzu when one is given.
make_f32 "$dir/tiny.tif" 10
startup() {
  python3 -c 'import os, statistics, subprocess, sys
out, tiny, runs, builds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
wall, cpu = [[] for _ in builds], [[] for _ in builds]
for _ in range(runs):
    for k, build in enumerate(builds):
        registry, gpzu = build.split("=", 1)[1].split(" ", 1)
        for f in os.listdir(out):
            os.remove(os.path.join(out, f))
        t = os.times().elapsed
        p = subprocess.Popen([gpzu, "run", "Plus", "in_raster_or_constant1=" + tiny, "in_raster_or_constant2=" + tiny,
                              "out_raster=" + os.path.join(out, "t.tif")], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=dict(os.environ, QUOR_REGISTRY=registry))
        _, status, use = os.wait4(p.pid, 0)
        if status:
            sys.exit(gpzu + " run Plus failed")
        wall[k].append(os.times().elapsed - t)
        cpu[k].append(use.ru_utime + use.ru_stime)
for k, name in enumerate(["gpzu run", "before"][: len(builds)]):
    print(f"start-up, Plus 10 x 10 {name:8s} {statistics.median(wall[k]) * 1000:6.0f} ms   "
          f"user+sys {statistics.median(cpu[k]) * 1000:6.0f} ms   (median of {runs})")' \
    "$dir/out" "$dir/tiny.tif" 10 "$(reg "$gpzu") $gpzu" ${before:+"$(reg "$before") $before"}
}

report() {
  python3 -c 'import sys
a, b, f = map(float, sys.argv[2:5])
line = f"{sys.argv[1]:22s} gpzu run {a:6.2f} s   gdal_calc.py {b:6.2f} s   gdal_calc / gpzu {b / a:5.2f}   gpzu / floor {a / f:5.2f}"
if sys.argv[5]:
    line += f"   before {float(sys.argv[5]):6.2f} s"
print(line)' \
    "$1" "$(echo "$2" | median)" "$(echo "$3" | median)" "$(echo "$floor" | median)" "$(echo "$4" | median)"
}
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "two ${size} x ${size} F32 (ten ${half} x ${half} for MEAN), median of $runs; load before: $load"
echo "I/O floor              gdal_translate copy $(echo "$floor" | median) s (gpzu's default options)"
startup
report Plus "$ps" "$pc" "$pb"
report "Plus, both pyramids" "$ps" "$pcp" "$pb"
report "Plus, no pyramids" "$pn" "$pc" "$pnb"
deflate_floor=$floor
floor=$rawfloor
echo "raw I/O floor          cat a b; cp a $(echo "$floor" | median) s (the page cache)"
report "Plus, NONE, no pyr." "$pr" "$pc" "$prb"
echo "CPU user+sys           raw floor $(cpu rawfloor) s   Plus, NONE, no pyr. $(cpu pr) s   before $(cpu prb) s"
# The write ceiling: the uncompressed output's bytes written into one file
# in pieces of a row of tiles, from one thread and from 15 at once; the file
# system takes one buffered write into a file at a time, so the second is
# no faster, and Plus NONE cannot write faster than this either.
ceiling() {
  python3 -c 'import os, statistics, sys, threading, time
path, size, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
piece = 256 * int(sys.argv[4]) * 4
data = b"\x5a" * piece
times = []
for _ in range(int(sys.argv[5])):
    if os.path.exists(path):
        os.remove(path)
    t = time.monotonic()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    os.ftruncate(fd, size)
    def work(k):
        for off in range(k * piece, size, threads * piece):
            os.pwrite(fd, data[: min(piece, size - off)], off)
    pool = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
    for w in pool:
        w.start()
    for w in pool:
        w.join()
    os.close(fd)
    times.append(time.monotonic() - t)
os.remove(path)
print(f"{statistics.median(times):.2f}")' "$dir/out/ceiling.bin" "$((size * size * 4))" "$1" "$size" "$runs"
}
echo "write ceiling          one file of $((size * size * 4 / 1048576)) MiB in rows of tiles: 1 thread $(ceiling 1) s   15 threads $(ceiling 15) s"
floor=$deflate_floor
report "heavy expression" "$hs" "$hc" "$hb"
report "CellStatistics MEAN" "$ms" "$mc" "$mb"
# Peak memory, one run each.
pm=$(peak env "$(reg "$gpzu")" "$gpzu" run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" \
  out_raster="$dir/out/p.tif")
prm=$(peak env "$(reg "$gpzu")" "$gpzu" run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" \
  out_raster="$dir/out/pr.tif" --env compression=NONE --env pyramid=NONE)
# shellcheck disable=SC2086
pcm=$(peak gdal_calc.py --quiet -A "$a" -B "$b" --outfile="$dir/out/p_calc.tif" --type=Float32 $calc_co --calc="A + B")
fm=$(peak sh -c 'cat "$1" "$2" >/dev/null; cp "$1" "$3"' raw "$a" "$b" "$dir/out/rawcopy.tif")
# The earlier gpzu's, when given.
prmb=""
if [ -n "$before" ]; then
  prmb=$(peak env "$(reg "$before")" "$before" run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" \
    out_raster="$dir/out/pr.tif" --env compression=NONE --env pyramid=NONE)
fi
echo "peak memory, Plus      gpzu run $pm MiB (default), $prm MiB (NONE, no pyr.)${prmb:+, before $prmb MiB (NONE, no pyr.)}   gdal_calc.py $pcm MiB   raw floor $fm MiB"
floor=$wfloor
echo "I/O floor, ${wide} x 512 gdal_translate copy $(echo "$floor" | median) s"
report "Plus, ${wide} x 512" "$ws" "$wc" "$wb"

# Thread scaling of Plus: the parallel processing factor sizes the work.
if [ -n "$factors" ]; then
  base="" rbase=""
  for f in $factors; do
    ts="" tr="" trb=""
    i=0
    while [ "$i" -lt "$runs" ]; do
      cpu_log=""
      ts="$ts $(timed env "$(reg "$gpzu")" "$gpzu" run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" \
        out_raster="$dir/out/p.tif" --env parallelProcessingFactor="$f")"
      # The uncompressed rows alternate with the earlier gpzu when given.
      track=1
      both tr trb run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" out_raster="$dir/out/pr.tif" \
        --env parallelProcessingFactor="$f" --env compression=NONE --env pyramid=NONE
      track=""
      i=$((i + 1))
    done
    t=$(echo "$ts" | median) r=$(echo "$tr" | median)
    base=${base:-$t} rbase=${rbase:-$r}
    rb=$(echo "$trb" | median)
    rbbase=${rbbase:-$rb}
    # shellcheck disable=SC2016
    python3 -c 'import sys
f, t, b, r, rb, fl = sys.argv[1], *map(float, sys.argv[2:7])
line = (f"Plus, factor {f:>3s}        default {t:6.2f} s (speed-up {b / t:5.2f})   "
        f"NONE, no pyr. {r:6.2f} s (speed-up {rb / r:5.2f}, / raw floor {r / fl:5.2f}, CPU {sys.argv[7]} s)")
if sys.argv[8]:
    w, wb = float(sys.argv[8]), float(sys.argv[9])
    line += f"   before {w:6.2f} s (speed-up {wb / w:5.2f}, CPU {sys.argv[10]} s)"
print(line)' \
      "$f" "$t" "$base" "$r" "$rbase" "$(echo "$rawfloor" | median)" "$(cpu tr)" "$rb" "$rbbase" "$(cpu trb)"
    rm -f "$dir/cpu.tr" "$dir/cpu.trb"
  done
fi

# Agreement: the outputs of the last runs of each, cell by cell.
mkdir -p "$dir/agree"
env "$(reg "$gpzu")" "$gpzu" run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" \
  out_raster="$dir/agree/p.tif" --overwrite >/dev/null 2>&1
env "$(reg "$gpzu")" "$gpzu" run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" \
  out_raster="$dir/agree/pr.tif" --env compression=NONE --env pyramid=NONE --overwrite >/dev/null 2>&1
# shellcheck disable=SC2086
gdal_calc.py --quiet -A "$a" -B "$b" --outfile="$dir/agree/p_calc.tif" --type=Float32 $calc_co --calc="A + B" \
  --overwrite
agree "Plus, default" "$dir/agree/p.tif" "$dir/agree/p_calc.tif"
agree "Plus, NONE, no pyr." "$dir/agree/pr.tif" "$dir/agree/p_calc.tif"
# The earlier gpzu's outputs and their statistics beside them, byte for
# byte: a faster writer must leave the same files.
if [ -n "$before" ]; then
  for kind in p pr; do
    set -- --overwrite
    [ "$kind" = pr ] && set -- --env compression=NONE --env pyramid=NONE --overwrite
    env "$(reg "$before")" "$before" run Plus in_raster_or_constant1="$a" in_raster_or_constant2="$b" \
      out_raster="$dir/agree/${kind}_before.tif" "$@" >/dev/null 2>&1
    same=identical
    for part in .tif .tif.aux.xml .tif.ovr; do
      if [ -e "$dir/agree/$kind$part" ] || [ -e "$dir/agree/${kind}_before$part" ]; then
        cmp -s "$dir/agree/$kind$part" "$dir/agree/${kind}_before$part" || same="differ in $part"
      fi
    done
    echo "files against before   Plus $([ "$kind" = pr ] && echo "NONE, no pyr." || echo default): $same"
  done
fi
# Where a run's start goes: the dynamic loader's relocations (GDAL's
# libraries make nearly all of them; gdalinfo loads the same).
relocs() {
  LD_DEBUG=statistics "$@" 2>&1 >/dev/null | sed -n 's/.*final number of relocations: *\([0-9]*\).*/\1/p' | head -1
}
rm -rf "$dir/agree/t.tif"*
echo "start-up relocations   gpzu run Plus 10 x 10 $(relocs env "$(reg "$gpzu")" "$gpzu" run Plus \
  in_raster_or_constant1="$dir/tiny.tif" in_raster_or_constant2="$dir/tiny.tif" out_raster="$dir/agree/t.tif")   gdalinfo --version $(relocs gdalinfo --version)"
rm -rf "$dir/agree"

GPZU_BENCH_DIR="$dir" "$here/../weighted/compare_gpzu_run.sh" "$gpzu" "$size" "$runs"
