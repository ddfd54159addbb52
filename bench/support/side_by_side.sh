# What the side-by-side shell scripts share; sourced by them after `set -eu`
# with their own arguments:
#   size     columns and rows of the test raster (first argument, default 10000)
#   build    the build folder (second argument, default build/release)
#   here     the repository; gpzu its command-line host
#   dem      the shared projected DEM (read only: the scripts read copies)
#   work     a scratch folder, removed on exit, holding the registry
#   seconds  CMD...: runs CMD with its output in $work/log (shown when it
#            fails) and prints its wall time in seconds
size=${1:-10000}
build=${2:-build/release}
here=$(cd "$(dirname "$0")/../.." && pwd)
gpzu="$here/$build/bin/gpzu"
dem="$here/../shared/data/jacksboro_dem_utm16n.tif"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUOR_REGISTRY="$work/registry.json"

seconds() { start=$(date +%s.%N); "$@" > "$work/log" 2>&1 || { cat "$work/log"; exit 1; }; echo "$(date +%s.%N) - $start" | bc; }
