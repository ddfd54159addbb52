#!/bin/sh
# Segment mean shift (`gpzu run SegmentMeanShift`) beside Orfeo ToolBox's
# MeanShiftSmoothing, LSMSSegmentation and LSMSSmallRegionsMerging on the
# same generated 3-band 8-bit image, with the same radii (spatial 6 cells,
# range 11, at most 5 steps; segments under 20 cells merged): wall time,
# peak memory (/usr/bin/time -v) and segment count of each. Then the rest of
# the segmented pipeline of gpzu on that image: the attribute table,
# maximum likelihood training on the segments and their classification.
#   bench/segmentation/segment_vs_otb.sh [size] [build folder]
# size: columns and rows of the image (default 3000). Debian: otb-bin,
# gdal-bin (installed here when missing).
set -eu
set -- "${1:-3000}" "${2:-build/release}"
. "$(dirname "$0")/../support/side_by_side.sh"
command -v otbcli_MeanShiftSmoothing >/dev/null || apt-get install -y otb-bin >/dev/null

# Blocks of 60 cells in three classes of colour, each block moved by up to
# +-8 and each cell by up to +-3 (a fixed pseudo-random pattern).
python3 - "$size" "$work/image.raw" <<'PY'
import random, sys
n = int(sys.argv[1]); random.seed(3)
colours = [(50, 120, 200), (200, 60, 80), (120, 200, 60)]
B = 60
nb = (n + B - 1) // B
shift = [[[random.randint(-8, 8) for _ in range(3)] for _ in range(nb)] for _ in range(nb)]
noise = [bytes(random.randint(0, 6) for _ in range(n)) for _ in range(61)]
with open(sys.argv[2], "wb") as f:
    for b in range(3):
        for y in range(n):
            by = y // B
            row = bytearray(n)
            nz = noise[(y * 7 + b) % 61]
            for x in range(n):
                bx = x // B
                row[x] = colours[(bx + 2 * by) % 3][b] + shift[by][bx][b] + nz[x] - 3
            f.write(row)
PY
cat > "$work/image.hdr" <<HDR
ENVI
samples = $size
lines = $size
bands = 3
header offset = 0
data type = 1
interleave = bsq
byte order = 0
map info = {UTM, 1, 1, 500000, 4000000, 10, 10, 16, North, WGS-84}
HDR
gdal_translate -q -of GTiff -co TILED=YES "$work/image.raw" "$work/image.tif"

# Wall seconds and peak resident MB of one command.
measured() {
  /usr/bin/time -v -o "$work/time" "$@" > "$work/log" 2>&1 || { cat "$work/log"; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]}
              /Maximum resident set size/ {m = $2 / 1024}
              END {printf "%.2f s, %.0f MB", s, m}' "$work/time"
}
highest() { gdalinfo -mm "$1" | sed -n 's/.*Computed Min\/Max=[^,]*,\([0-9.]*\).*/\1/p' | head -1 | cut -d. -f1; }

echo "image: $size x $size, 3 bands"
t=$(measured "$gpzu" run SegmentMeanShift in_raster="$work/image.tif" out_raster_dataset="$work/segments.tif" \
    spectral_detail=15.5 spatial_detail=15 min_segment_size=20)
t2=$(measured "$gpzu" run ComputeSegmentAttributes in_segmented_raster="$work/segments.tif" \
     out_index_raster_dataset="$work/index.tif" in_additional_raster="$work/image.tif" used_attributes="MEAN;STD")
echo "gpzu SegmentMeanShift: $t; segments: $(highest "$work/index.tif")"
echo "gpzu ComputeSegmentAttributes (MEAN;STD): $t2"

o1=$(measured otbcli_MeanShiftSmoothing -in "$work/image.tif" -fout "$work/otb_filtered.tif" \
     -foutpos "$work/otb_pos.tif" -spatialr 6 -ranger 11 -maxiter 5 -modesearch 0)
o2=$(measured otbcli_LSMSSegmentation -in "$work/otb_filtered.tif" -inpos "$work/otb_pos.tif" \
     -out "$work/otb_seg.tif" uint32 -spatialr 6 -ranger 11 -minsize 0 -tilesizex 1024 -tilesizey 1024 \
     -tmpdir "$work")
o3=$(measured otbcli_LSMSSmallRegionsMerging -in "$work/otb_filtered.tif" -inseg "$work/otb_seg.tif" \
     -out "$work/otb_merged.tif" uint32 -minsize 20 -tilesizex 1024 -tilesizey 1024)
echo "otb MeanShiftSmoothing: $o1"
echo "otb LSMSSegmentation: $o2"
echo "otb LSMSSmallRegionsMerging: $o3; segments: $(highest "$work/otb_merged.tif")"

# Training polygons inside every other block of every other row of blocks.
python3 - "$size" "$work/train.csv" <<'PY'
import sys
n = int(sys.argv[1]); B = 60
with open(sys.argv[2], "w") as f:
    f.write("wkt,Classvalue\n")
    for by in range(0, n // B, 2):
        for bx in range(0, n // B, 2):
            x0, y0 = 500000 + (bx * B + 6) * 10, 4000000 - (by * B + 6) * 10
            x1, y1 = x0 + (B - 12) * 10, y0 - (B - 12) * 10
            f.write(f'"POLYGON(({x0} {y0},{x1} {y0},{x1} {y1},{x0} {y1},{x0} {y0}))",{10 + (bx + 2 * by) % 3}\n')
PY
ogr2ogr -q "$work/train.shp" "$work/train.csv" -oo GEOM_POSSIBLE_NAMES=wkt \
  -oo AUTODETECT_TYPE=YES -oo KEEP_GEOM_COLUMNS=NO -a_srs EPSG:32616
t3=$(measured "$gpzu" run TrainMaximumLikelihoodClassifier in_raster="$work/segments.tif" \
     in_training_features="$work/train.shp" out_classifier_definition="$work/mlc.qcd" \
     in_additional_raster="$work/image.tif" used_attributes="MEAN")
t4=$(measured "$gpzu" run ClassifyRaster in_raster="$work/segments.tif" in_classifier_definition="$work/mlc.qcd" \
     out_raster_dataset="$work/classes.tif" in_additional_raster="$work/image.tif")
echo "gpzu TrainMaximumLikelihoodClassifier on segments: $t3"
echo "gpzu ClassifyRaster on segments: $t4"
# The share of cells classified as the block they lie in was made.
python3 - "$size" "$work" <<'PY'
import subprocess, sys
n = int(sys.argv[1]); w = sys.argv[2]; B = 60
subprocess.run(["gdal_translate", "-q", "-of", "ENVI", "-ot", "Byte", w + "/classes.tif", w + "/classes.raw"], check=True)
data = open(w + "/classes.raw", "rb").read()
right = sum(1 for y in range(0, n, 7) for x in range(0, n, 7) if data[y * n + x] == 10 + (x // B + 2 * (y // B)) % 3)
total = len(range(0, n, 7)) ** 2
print(f"classified as made: {right / total:.4f} of {total} sampled cells")
PY

# Iso cluster on the segments (every segment a sample), classified back.
t5=$(measured "$gpzu" run TrainIsoClusterClassifier in_raster="$work/segments.tif" max_classes=3 \
     out_classifier_definition="$work/iso.qcd" in_additional_raster="$work/image.tif" used_attributes="MEAN" \
     skip_factor=1 min_samples_per_cluster=5)
t6=$(measured "$gpzu" run ClassifyRaster in_raster="$work/segments.tif" in_classifier_definition="$work/iso.qcd" \
     out_raster_dataset="$work/iso_classes.tif" in_additional_raster="$work/image.tif")
echo "gpzu TrainIsoClusterClassifier on segments: $t5"
echo "gpzu ClassifyRaster (iso cluster) on segments: $t6"

# Segments of a raster four times as wide and high (each cell of the
# segmented raster 4 x 4 cells, the same segments): numbered window by
# window, so the memory of the attribute table follows the tiles and the
# segments, not the cells. GDAL's block cache (5% of the memory unless
# GDAL_CACHEMAX says otherwise) comes on top: the run is measured with
# both.
big=$((size * 4))
gdal_translate -q -outsize "$big" "$big" -r near -co TILED=YES -co COMPRESS=LZW "$work/segments.tif" "$work/big.tif"
t7=$(measured "$gpzu" run ComputeSegmentAttributes in_segmented_raster="$work/big.tif" \
     out_index_raster_dataset="$work/big_index.tif" used_attributes="COLOR;COUNT")
t8=$(measured env GDAL_CACHEMAX=64 "$gpzu" run ComputeSegmentAttributes in_segmented_raster="$work/big.tif" \
     out_index_raster_dataset="$work/big_index64.tif" used_attributes="COLOR;COUNT")
echo "gpzu ComputeSegmentAttributes on $big x $big segments (COLOR;COUNT): $t7 (GDAL_CACHEMAX=64: $t8);" \
     "segments: $(highest "$work/big_index.tif")"
