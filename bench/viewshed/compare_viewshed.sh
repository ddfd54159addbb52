#!/usr/bin/env bash
# Our geodesic viewshed side by side with gdal_viewshed (gdal-bin) and
# GRASS r.viewshed (grass-core), in one run, on the same observers:
#
#   generated terrain, 4000 x 4000 cells of 1" (ours on the geographic grid,
#   the others on a UTM copy at 30 m), and jacksboro_dem_utm16n.tif (all
#   three on the same grid); one observer, and ten observers summed.
#
# Curvature and refraction on in all three with one refraction coefficient
# (ours refractivity_coefficient=K, gdal_viewshed -cc 1-K, r.viewshed
# -c -r refraction_coeff=K), observers OBS_HEIGHT above the terrain,
# targets on it, sight lines out to RADIUS metres.
#
# Usage: bench/viewshed/compare_viewshed.sh [WORKDIR]
#   GPZU=path/to/gpzu     our command-line host (default: the newest built)
#   K=0.13 OBS_HEIGHT=10 RADIUS=20000 RADIUS_SMALL=10000
#   KEEP=1                keep WORKDIR (default: removed unless given)
#   ROWS=all|truth|speed  which tables (default all): "truth" the overlap
#                         table below, "speed" the speed and memory rows
#   SIZES="4000 8000"     sizes of the speed rows' DEMs (SPEED_SOURCE resampled)
#   SPEED_SOURCE=DEM SPEED_STRIDE=16
#   ALL_MAX_SIZE=N        speed rows of ALL_SIGHTLINES only up to size N
#
# Times are wall seconds of the whole command (reading and writing
# included); r.viewshed is timed inside its GRASS session, without the
# import. For ten observers gdal_viewshed and r.viewshed run once per
# observer and the time includes the sum (gdal_calc.py, r.mapcalc).
# Agreement is measured on our cells within the radius of an observer:
# seen (value above 0) or not; "either" restricts it to cells that one of
# the two programs sees; "count" is the share of equal observer counts;
# "gdal~grass" is the "either" share of the two others with each other.
# "exact" columns: the seen-cell overlap (intersection over union) of each
# program with the exact line of sight (exact_viewshed: the earth-centred
# chord on WGS 84 over our DEM bilinear between cell centres), for one
# observer; on the generated DEM on every STRIDE-th row and column
# (default 8), on jacksboro on every cell.
#
# Speed rows: SPEED_SOURCE (default the shared jacksboro_dem.tif) resampled
# by gdalwarp -ts to each size in SIZES, one observer, no radius, both our
# methods and gdal_viewshed (on a UTM copy of as many cells), wall time,
# peak resident memory and CPU seconds (user + system) from /usr/bin/time
# -v, the seen-cell overlap with the exact line of sight (every
# SPEED_STRIDE-th row and column, default 16) and the machine's load
# average; ten observers with a 20 km radius on the generated terrain, each
# of our methods once against ten gdal_viewshed runs (without the sum); and
# three observers 30 m up with a 15 km radius on the shared
# jacksboro_dem_utm16n.tif at 10 m cells, ours and gdal_viewshed on the
# same grid. Medians of REPEAT runs (default 3), alternating.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
data="${SHARED_DATA:-$repo/../shared/data}"
py=/usr/bin/python3
K="${K:-0.13}"
OBS_HEIGHT="${OBS_HEIGHT:-10}"
RADIUS="${RADIUS:-20000}"
RADIUS_SMALL="${RADIUS_SMALL:-10000}"
STRIDE="${STRIDE:-8}"
ROWS="${ROWS:-all}"
SIZES="${SIZES:-4000 8000}"
REPEAT="${REPEAT:-3}"
ALL_MAX_SIZE="${ALL_MAX_SIZE:-1000000}"
SPEED_SOURCE="${SPEED_SOURCE:-$data/jacksboro_dem.tif}"
SPEED_STRIDE="${SPEED_STRIDE:-16}"

if [[ -z "${GPZU:-}" ]]; then
  GPZU="$(ls -t "$repo"/build/release/bin/gpzu "$repo"/build*/bin/gpzu 2>/dev/null | head -n 1 || true)"
fi
[[ -x "${GPZU:-}" ]] || { echo "no gpzu found; build it or set GPZU" >&2; exit 1; }
EXACT="${EXACT:-$(dirname "$GPZU")/exact_viewshed}"
[[ -x "$EXACT" ]] || { echo "no exact_viewshed beside gpzu; build it or set EXACT" >&2; exit 1; }

need_apt=()
command -v gdal_viewshed >/dev/null || need_apt+=(gdal-bin)
command -v gdal_calc.py >/dev/null || need_apt+=(python3-gdal)
command -v grass >/dev/null || need_apt+=(grass-core)
if ((${#need_apt[@]})); then
  sudo_=""
  [[ "$(id -u)" == 0 ]] || sudo_=sudo
  $sudo_ apt-get install -y --no-install-recommends "${need_apt[@]}"
fi

if [[ $# -ge 1 ]]; then
  work="$1"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/compare-viewshed-XXXXXX")"
  [[ "${KEEP:-0}" == 1 ]] || trap 'rm -rf "$work"' EXIT
fi
export QUOR_REGISTRY="$work/registry.json"
log="$work/log.txt"
: >"$log"

now() { date +%s.%N; }
elapsed() { "$py" -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }

echo "work folder $work; gpzu $GPZU" >&2

# ---- speed rows
# Wall seconds, peak resident megabytes and CPU seconds (user + system) of
# one command: "s mb cpu". CPU time shows a change on a shared machine,
# where wall time follows the load.
timed() {  # command...
  local t0 t1 tv="$work/time.txt"
  t0=$(now)
  /usr/bin/time -v -o "$tv" "$@" >>"$log" 2>&1 || { echo "failed: $*" >&2; tail -n 5 "$log" >&2; return 1; }
  t1=$(now)
  echo "$(elapsed "$t0" "$t1") $(awk '/Maximum resident set size/ {printf "%.0f", $NF / 1024}' "$tv")" \
    "$(awk '/User time|System time/ {s += $NF} END {printf "%.1f", s}' "$tv")"
}
# The peers' copy of a generated DEM, at 30 m in UTM. It is encoded as
# make_dem.py writes the DEM itself (tiled, deflate with the floating-point
# predictor): the predictor's decoding is a good part of a whole run, and
# each program should pay it alike.
utm_copy() {  # dem copy
  gdalwarp -q -overwrite -t_srs EPSG:32613 -tr 30 30 -r bilinear -co TILED=YES -co COMPRESS=DEFLATE \
    -co PREDICTOR=3 -co BIGTIFF=IF_SAFER "$1" "$2"
}
# A DEM of SIZE x SIZE cells resampled from another, encoded as utm_copy.
resampled() {  # source copy size [gdalwarp options...]
  local src="$1" out="$2" size="$3"
  shift 3
  gdalwarp -q -overwrite -ts "$size" "$size" -r bilinear -ot Float32 -co TILED=YES -co COMPRESS=DEFLATE \
    -co PREDICTOR=3 -co BIGTIFF=IF_SAFER "$@" "$src" "$out"
}
median() { "$py" -c "import sys, statistics; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" "$@"; }

speed_rows() {
  local rows=() size method n radius tag load_before
  load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
  local utm_epsg
  utm_epsg=$("$py" -c "
from osgeo import gdal, osr
ds = gdal.Open('$SPEED_SOURCE'); t = ds.GetGeoTransform()
lon = t[0] + t[1] * ds.RasterXSize / 2; lat = t[3] + t[5] * ds.RasterYSize / 2
print((32600 if lat >= 0 else 32700) + int((lon + 180) // 6) + 1)")
  for size in $SIZES; do
    resampled "$SPEED_SOURCE" "$work/speed_$size.tif" "$size"
    resampled "$SPEED_SOURCE" "$work/speed_${size}_utm.tif" "$size" -t_srs "EPSG:$utm_epsg"
  done
  [[ -f "$work/gen.tif" ]] || "$py" "$here/make_dem.py" "$work/gen.tif"
  [[ -f "$work/gen_utm.tif" ]] || utm_copy "$work/gen.tif" "$work/gen_utm.tif"
  gdalwarp -q -overwrite -tr 10 10 -r bilinear -ot Float32 -co TILED=YES -co COMPRESS=DEFLATE -co PREDICTOR=3 \
    "$data/jacksboro_dem_utm16n.tif" "$work/jb10.tif"
  cp "$work/jb10.tif" "$work/jb10_utm.tif"
  # Cases: DEM (its peers' copy: _utm), observers, radius (0: none),
  # cells a side (for ALL_MAX_SIZE), observer offset.
  local cases=()
  for size in $SIZES; do cases+=("speed_$size|1|0|$size|$OBS_HEIGHT"); done
  cases+=("gen|10|20000|4000|$OBS_HEIGHT" "jb10|3|15000|3267|30")
  for c in "${cases[@]}"; do
    local cells offset methods=(PERIMETER_SIGHTLINES ALL_SIGHTLINES)
    IFS='|' read -r tag n radius cells offset <<<"$c"
    local dem="$work/$tag.tif" utm="$work/${tag}_utm.tif" obs="$work/${tag}_speed_$n"
    "$py" "$here/viewshed_helpers.py" observers "$dem" "$n" "$obs.shp" "$utm" >"$obs.xy"
    local radius_arg=() md=()
    if ((radius > 0)); then radius_arg=("outer_radius=$radius Meters"); md=(-md "$radius"); fi
    local cc; cc=$("$py" -c "print(1 - float('$K'))")
    local -A secs=() mbs=() cpus=()
    local i m
    for ((i = 0; i < REPEAT; ++i)); do
      ((cells <= ALL_MAX_SIZE)) || methods=(PERIMETER_SIGHTLINES)
      for m in "${methods[@]}" gdal; do
        local out="$work/${tag}_speed_${m}.tif" r
        rm -f "$out" "$work/${tag}_speed_gdal_"*.tif
        if [[ $m == gdal ]]; then
          printf '#!/usr/bin/env bash\nset -e\nk=0\nwhile read -r _ _ ox oy; do\n' >"$work/gdal_runs.sh"
          printf '  gdal_viewshed -q -oz %s -tz 0 %s -cc %s -vv 1 -iv 0 -ov 0 -ox "$ox" -oy "$oy" %q %q\n' \
            "$offset" "${md[*]}" "$cc" "$utm" "$work/${tag}_speed_gdal_" >>"$work/gdal_runs.sh"
          printf '  mv %q "%s$k.tif"; k=$((k + 1))\ndone <%q\n' "$work/${tag}_speed_gdal_" \
            "$work/${tag}_speed_gdal_" "$obs.xy" >>"$work/gdal_runs.sh"
          r=$(timed bash "$work/gdal_runs.sh")
        else
          r=$(timed "$GPZU" run Viewshed2 in_raster="$dem" in_observer_features="$obs.shp" out_raster="$out" \
            analysis_type=FREQUENCY analysis_method="$m" "observer_offset=$offset Meters" \
            "surface_offset=0 Meters" "${radius_arg[@]}" refractivity_coefficient="$K")
        fi
        read -r s mb cpu <<<"$r"
        secs[$m]+=" $s"
        mbs[$m]+=" $mb"
        cpus[$m]+=" $cpu"
      done
    done
    local size_text; size_text=$(gdalinfo "$dem" | sed -n 's/^Size is \(.*\), \(.*\)/\1 x \2/p')
    local g gm gc; g=$(median ${secs[gdal]}); gm=$(median ${mbs[gdal]}); gc=$(median ${cpus[gdal]})
    # The exact line of sight, one observer only, on our DEM (the last
    # run's outputs; each program gives the same every run).
    local -A exact=([gdal]="-")
    if ((n == 1)); then
      local ex ey
      read -r ex ey _ _ <"$obs.xy"
      "$EXACT" "$dem" "$work/${tag}_speed_exact.tif" "$ex" "$ey" "$offset" "$K" "${radius/#0/1e7}" \
        "$SPEED_STRIDE" >>"$log" 2>&1
      exact[gdal]=$("$py" "$here/viewshed_helpers.py" overlap "$work/${tag}_speed_exact.tif" "$work/${tag}_speed_gdal_0.tif")
      for m in "${methods[@]}"; do
        exact[$m]=$("$py" "$here/viewshed_helpers.py" overlap "$work/${tag}_speed_exact.tif" "$work/${tag}_speed_${m}.tif")
      done
    fi
    for m in "${methods[@]}"; do
      local o om oc; o=$(median ${secs[$m]}); om=$(median ${mbs[$m]}); oc=$(median ${cpus[$m]})
      rows+=("| $size_text | $n | ${radius/#0/none} | $m | $o | $om | $oc | $g | $gm | $gc | $("$py" -c "print(f'{$o / $g:.1f}')") | $("$py" -c "print(f'{$om / $gm:.1f}')") | ${exact[$m]:--} | ${exact[gdal]} |")
    done
    echo "done: speed $tag" >&2
    printf '%s\n' "${rows[@]}" >&2
  done
  echo
  echo "speed: medians of $REPEAT runs; gdal_viewshed on the UTM copy, once per observer; $(nproc) cores;" \
    "load average before: $load_before, after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
  echo
  echo "| DEM | obs | radius m | method | ours s | ours MB | ours CPU s | gdal_viewshed s | gdal MB | gdal CPU s | ours/gdal time | ours/gdal memory | exact ours | exact gdal |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
}
if [[ "$ROWS" == speed ]]; then
  speed_rows
  exit 0
fi

# ---- inputs
"$py" "$here/make_dem.py" "$work/gen.tif"
utm_copy "$work/gen.tif" "$work/gen_utm.tif"
cp "$data/jacksboro_dem_utm16n.tif" "$work/jacksboro.tif"

# A GRASS location per projected DEM, made from the DEM itself.
grass_location() {  # dem name
  rm -rf "$work/grassdb/$2"
  mkdir -p "$work/grassdb"
  grass -c "$1" -e "$work/grassdb/$2" >>"$log" 2>&1
  grass "$work/grassdb/$2/PERMANENT" --exec r.in.gdal -o input="$1" output=dem >>"$log" 2>&1
}
grass_location "$work/gen_utm.tif" gen
grass_location "$work/jacksboro.tif" jacksboro

# ---- one comparison: ours on OURS_DEM, the others on OTHER_DEM
results=()
run_case() {  # label ours_dem other_dem grass_location observers radius stride
  local label="$1" ours_dem="$2" other_dem="$3" loc="$4" n="$5" radius="$6" stride="$7"
  local tag="${loc}_$n" t0 t1
  "$py" "$here/viewshed_helpers.py" observers "$ours_dem" "$n" "$work/$tag.shp" "$other_dem" >"$work/$tag.xy"

  # ours
  rm -f "$work/${tag}_ours.tif"
  t0=$(now)
  "$GPZU" run Viewshed2 in_raster="$ours_dem" in_observer_features="$work/$tag.shp" \
    out_raster="$work/${tag}_ours.tif" analysis_type=FREQUENCY analysis_method=ALL_SIGHTLINES \
    "observer_offset=$OBS_HEIGHT Meters" "surface_offset=0 Meters" "outer_radius=$radius Meters" \
    refractivity_coefficient="$K" >>"$log" 2>&1
  t1=$(now)
  local ours_s; ours_s=$(elapsed "$t0" "$t1")

  # gdal_viewshed, once per observer, then the sum
  local cc; cc=$("$py" -c "print(1 - float('$K'))")
  local k=0 parts=() letters=(A B C D E F G H I J K L M N O P Q R S T U V W X Y Z)
  t0=$(now)
  while read -r _ _ ox oy; do
    gdal_viewshed -q -oz "$OBS_HEIGHT" -tz 0 -md "$radius" -cc "$cc" -vv 1 -iv 0 -ov 0 \
      -ox "$ox" -oy "$oy" "$other_dem" "$work/${tag}_gdal_$k.tif" >>"$log" 2>&1
    parts+=("-${letters[$k]}" "$work/${tag}_gdal_$k.tif")
    k=$((k + 1))
  done <"$work/$tag.xy"
  if ((k == 1)); then
    cp "$work/${tag}_gdal_0.tif" "$work/${tag}_gdal.tif"
  else
    local expr
    expr=$(IFS=+; echo "${letters[*]:0:$k}")
    gdal_calc.py --quiet --overwrite "${parts[@]}" --outfile="$work/${tag}_gdal.tif" --calc="$expr" \
      --type=Byte --extent=union >>"$log" 2>&1
  fi
  t1=$(now)
  local gdal_s; gdal_s=$(elapsed "$t0" "$t1")

  # r.viewshed inside the location, timed there
  local job="$work/${tag}_grass.sh"
  {
    echo 'set -e'
    echo 'g.region raster=dem'
    echo 't0=$(date +%s.%N)'
    local i=0 maps=()
    while read -r _ _ ox oy; do
      echo "r.viewshed --overwrite --quiet -c -r -b input=dem output=vs_$i coordinates=$ox,$oy" \
        "observer_elevation=$OBS_HEIGHT target_elevation=0 max_distance=$radius refraction_coeff=$K memory=4000"
      maps+=("if(isnull(vs_$i),0,vs_$i)")
      i=$((i + 1))
    done <"$work/$tag.xy"
    echo "r.mapcalc --overwrite --quiet expression='vs = $(IFS=+; echo "${maps[*]}")'"
    echo 't1=$(date +%s.%N)'
    echo "echo \$t0 \$t1 > '$work/${tag}_grass.time'"
    echo "r.out.gdal --overwrite --quiet -c input=vs output='$work/${tag}_grass.tif' type=Byte format=GTiff"
  } >"$job"
  grass "$work/grassdb/$loc/PERMANENT" --exec bash "$job" >>"$log" 2>&1
  local grass_s; grass_s=$(read -r a b <"$work/${tag}_grass.time"; elapsed "$a" "$b")

  local cg cr gr
  cg=$("$py" "$here/viewshed_helpers.py" compare "$work/${tag}_ours.tif" "$work/${tag}_gdal.tif" "$radius" "$work/$tag.shp")
  cr=$("$py" "$here/viewshed_helpers.py" compare "$work/${tag}_ours.tif" "$work/${tag}_grass.tif" "$radius" "$work/$tag.shp")
  # The two others with each other, as a yardstick for ours.
  gr=$("$py" "$here/viewshed_helpers.py" compare "$work/${tag}_gdal.tif" "$work/${tag}_grass.tif" "$radius" "$work/$tag.shp")
  # The exact line of sight, one observer only.
  local xo="-" xg="-" xr="-"
  if ((n == 1)); then
    read -r x y _ _ <"$work/$tag.xy"
    "$EXACT" "$ours_dem" "$work/${tag}_exact.tif" "$x" "$y" "$OBS_HEIGHT" "$K" "$radius" "$stride" >>"$log" 2>&1
    xo=$("$py" "$here/viewshed_helpers.py" overlap "$work/${tag}_exact.tif" "$work/${tag}_ours.tif")
    xg=$("$py" "$here/viewshed_helpers.py" overlap "$work/${tag}_exact.tif" "$work/${tag}_gdal.tif")
    xr=$("$py" "$here/viewshed_helpers.py" overlap "$work/${tag}_exact.tif" "$work/${tag}_grass.tif")
  fi
  results+=("$label|$n|$radius|$ours_s|$gdal_s|$grass_s|$cg|$cr|$gr|$xo|$xg|$xr")
  echo "done: $label, $n observer(s)" >&2
}

gen_size=$(gdalinfo "$work/gen.tif" | sed -n 's/^Size is \(.*\), \(.*\)/\1 x \2/p')
jb_size=$(gdalinfo "$work/jacksboro.tif" | sed -n 's/^Size is \(.*\), \(.*\)/\1 x \2/p')
run_case "generated $gen_size" "$work/gen.tif" "$work/gen_utm.tif" gen 1 "$RADIUS" "$STRIDE"
run_case "generated $gen_size" "$work/gen.tif" "$work/gen_utm.tif" gen 10 "$RADIUS" "$STRIDE"
run_case "jacksboro $jb_size" "$work/jacksboro.tif" "$work/jacksboro.tif" jacksboro 1 "$RADIUS_SMALL" 1
run_case "jacksboro $jb_size" "$work/jacksboro.tif" "$work/jacksboro.tif" jacksboro 10 "$RADIUS_SMALL" 1

# ---- the table
echo
echo "k = $K, observers $OBS_HEIGHT m above the terrain, targets on it; $(nproc) cores"
echo
echo "| DEM | obs | radius m | ours s | gdal_viewshed s | r.viewshed s | gdal/ours | grass/ours | exact ours | exact gdal | exact grass | cells | agree gdal | agree grass | either gdal | either grass | count gdal | count grass | gdal~grass either |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for r in "${results[@]}"; do
  IFS='|' read -r label n radius o g s cg cr gr xo xg xr <<<"$r"
  read -r cells ag eg ng _ _ <<<"$cg"
  read -r _ ar er nr _ _ <<<"$cr"
  read -r _ _ ge _ _ _ <<<"$gr"
  ratio() { "$py" -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3f}')" "$1" "$2"; }
  echo "| $label | $n | $radius | $o | $g | $s | $(ratio "$g" "$o") | $(ratio "$s" "$o") | $xo | $xg | $xr | $cells | $ag | $ar | $eg | $er | $ng | $nr | $ge |"
done

[[ "$ROWS" == truth ]] || speed_rows
