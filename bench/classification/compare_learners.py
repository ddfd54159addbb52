#!/usr/bin/python3
"""gpzu's iso cluster, random trees and support vector trainers and
ClassifyRaster with the forest, each timed as a user runs it (`gpzu run`,
process start and reading included) beside its peer's whole run on the same
generated image: GRASS (r.external, i.group, i.cluster in one grass --exec
session) for iso cluster, scikit-learn (sklearn_peer.py, n_jobs=-1) for the
others. Runs alternate, RUNS of each; the table gives medians of the wall
times, the ratio ours / peer, the peak resident memory of each (the
largest process of the run, as /usr/bin/time reports it) and how far the
two results agree.
   compare_learners.py [--iso-side 3000] [--side 1000] [--runs 3] [--threads 15] [--bin build/release/bin]"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import joblib
import numpy as np
from osgeo import gdal

gdal.UseExceptions()
here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser()
parser.add_argument("--iso-side", type=int, default=3000)
parser.add_argument("--side", type=int, default=1000)
parser.add_argument("--runs", type=int, default=3)
parser.add_argument("--threads", type=int, default=15)
parser.add_argument("--bin", default=os.path.join(here, "..", "..", "build", "release", "bin"))
args = parser.parse_args()
for tool in ("grass",):
    if not shutil.which(tool):
        sys.exit(f"{tool} not found (Debian: grass-core)")
work = tempfile.mkdtemp()
env = dict(os.environ, QUOR_REGISTRY=f"{work}/registry.json", TMPDIR=work)
gpzu_bin = os.path.join(args.bin, "gpzu")
prepare = os.path.join(args.bin, "bench_mlc_prepare")
python = "/usr/bin/python3"
peer = os.path.join(here, "sklearn_peer.py")


def run(command):
    """Seconds of wall time and peak resident MiB of one whole run."""
    stats = f"{work}/time.txt"
    t = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-v", "-o", stats] + command, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    seconds = time.monotonic() - t
    if r.returncode:
        sys.exit(f"{' '.join(command)} failed:\n{r.stderr.decode()}")
    peak = next(int(line.split()[-1]) for line in open(stats) if "Maximum resident set size" in line)
    return seconds, peak / 1024


def gpzu(*words):
    return [gpzu_bin, "run", *words, "--overwrite"]


def quiet(command):
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def held_out(side, folder):
    """Cells outside the training squares; the truth is the land cover."""
    rng = np.random.default_rng(2)
    training = gdal.Open(folder + "/training.tif").ReadAsArray()
    rows, cols = rng.integers(0, side, 40000), rng.integers(0, side, 40000)
    keep = training[rows, cols] == 0
    rows, cols = rows[keep][:20000], cols[keep][:20000]
    return rows, cols, (3 * rows) // side + 1


def accuracy(tif, cells):
    rows, cols, truth = cells
    return (gdal.Open(tif).ReadAsArray()[rows, cols] == truth).mean()


iso, img = f"{work}/iso", f"{work}/img"
for folder, side in ((iso, args.iso_side), (img, args.side)):
    os.makedirs(folder)
    quiet([prepare, "generate", folder, str(side)])
quiet([prepare, "polygons", img, str(args.side)])
threads = f"parallelProcessingFactor={args.threads}"
quiet(["grass", "-c", f"{iso}/image.tif", f"{work}/loc", "-e"])
with open(f"{work}/cluster.sh", "w") as f:
    f.write(f"""set -e
r.external -o input={iso}/image.tif output=img --quiet --overwrite
g.region raster=img.1
i.group group=g subgroup=s input=img.1,img.2,img.3,img.4 --quiet
s0=$(date +%s.%N)
i.cluster group=g subgroup=s signaturefile=isosig classes=3 sample=10,10 iterations=20 --quiet --overwrite
echo "$s0 $(date +%s.%N)" >>{work}/cluster_step.txt
""")
with open(f"{work}/maxlik.sh", "w") as f:
    f.write(f"""set -e
i.maxlik group=g subgroup=s signaturefile=isosig output=iso --quiet --overwrite
r.out.gdal input=iso output={work}/grass_iso.tif format=GTiff type=Byte nodata=255 --quiet --overwrite
""")
rt, svm = f"{work}/rt.qcd", f"{work}/svm.qcd"
rows = [
    ("TrainIsoClusterClassifier", f"{args.iso_side} x {args.iso_side} x 4, i.cluster",
     gpzu("TrainIsoClusterClassifier", f"in_raster={iso}/image.tif", "max_classes=3",
          f"out_classifier_definition={work}/iso.qcd", "skip_factor=10", "max_iterations=20", "--env", threads),
     ["grass", f"{work}/loc/PERMANENT", "--exec", "sh", f"{work}/cluster.sh"]),
    ("TrainRandomTreesClassifier", f"{args.side} x {args.side} x 4, RandomForestClassifier",
     gpzu("TrainRandomTreesClassifier", f"in_raster={img}/image.tif", f"in_training_features={img}/training.shp",
          f"out_classifier_definition={rt}", "max_num_trees=50", "max_tree_depth=30", "max_samples_per_class=1000",
          "--env", threads),
     [python, peer, "rt-train", img, f"{work}/rt.joblib"]),
    ("ClassifyRaster (forest)", f"{args.side} x {args.side} x 4, RandomForestClassifier.predict",
     gpzu("ClassifyRaster", f"in_raster={img}/image.tif", f"in_classifier_definition={rt}",
          f"out_raster_dataset={work}/rt.tif"),
     [python, peer, "rt-classify", img, f"{work}/rt.joblib", f"{work}/sk_rt.tif"]),
    ("TrainSupportVectorClassifier", f"{args.side} x {args.side} x 4, GridSearchCV(SVC)",
     gpzu("TrainSupportVectorClassifier", f"in_raster={img}/image.tif", f"in_training_features={img}/training.shp",
          f"out_classifier_definition={svm}", "max_samples_per_class=500", "--env", threads),
     [python, peer, "svm", img, f"{work}/svm.joblib"]),
]
results = []
load_before = os.getloadavg()
for name, what, ours, theirs in rows:
    times = {"ours": [], "peer": []}
    peaks = {"ours": [], "peer": []}
    for _ in range(args.runs):
        for side, command in (("ours", ours), ("peer", theirs)):
            seconds, peak = run(command)
            times[side].append(seconds)
            peaks[side].append(peak)
    results.append((name, what, statistics.median(times["ours"]), statistics.median(times["peer"]),
                    max(peaks["ours"]), max(peaks["peer"])))

load_after = os.getloadavg()

# The peer's own step alone, for comparison with its whole run.
steps = [float(b) - float(a) for a, b in (line.split() for line in open(f"{work}/cluster_step.txt"))]
name, what, *rest = results[0]
results[0] = (name, what + f"; i.cluster alone {statistics.median(steps):.2f} s", *rest)

# Agreement, untimed.
agreement = {}
quiet(gpzu("ClassifyRaster", f"in_raster={iso}/image.tif", f"in_classifier_definition={work}/iso.qcd",
           f"out_raster_dataset={work}/gpzu_iso.tif"))
quiet(["grass", f"{work}/loc/PERMANENT", "--exec", "sh", f"{work}/maxlik.sh"])
agreement["TrainIsoClusterClassifier"] = subprocess.run(
    [prepare, "compare-clusters", f"{work}/gpzu_iso.tif", f"{work}/grass_iso.tif"], env=env, check=True,
    capture_output=True, text=True).stdout.strip()
cells = held_out(args.side, img)
agreement["TrainRandomTreesClassifier"] = (f"held-out accuracy {accuracy(f'{work}/rt.tif', cells):.4f} / "
                                           f"{accuracy(f'{work}/sk_rt.tif', cells):.4f}")
agreement["ClassifyRaster (forest)"] = subprocess.run(
    [prepare, "compare", f"{work}/rt.tif", f"{work}/sk_rt.tif"], env=env, check=True, capture_output=True,
    text=True).stdout.strip()
quiet(gpzu("ClassifyRaster", f"in_raster={img}/image.tif", f"in_classifier_definition={svm}",
           f"out_raster_dataset={work}/svm.tif"))
import json  # noqa: E402
ours_svm = json.load(open(svm))["Definitions"][0]
theirs_svm = joblib.load(f"{work}/svm.joblib")
rows_, cols_, truth = cells
image = gdal.Open(img + "/image.tif").ReadAsArray()
peer_held = (theirs_svm["model"].predict(image[:, rows_, cols_].T / 255.0) == truth).mean()
agreement["TrainSupportVectorClassifier"] = (
    f"C {ours_svm['costC']:g} / {theirs_svm['C']:g}, gamma {ours_svm['gamma']:g} / {theirs_svm['gamma']:g}, "
    f"cv rate {ours_svm['CrossValidationRate']:.4f} / {theirs_svm['rate']:.4f}, "
    f"held-out accuracy {accuracy(f'{work}/svm.tif', cells):.4f} / {peer_held:.4f}")

print(f"medians of {args.runs} alternating runs, gpzu on {args.threads} threads, peers with n_jobs=-1; "
      f"agreement as ours / peer")
# Other work on the machine slows both sides: the figures hold only with it.
print(f"load average (1, 5, 15 min) before {' '.join(f'{v:.1f}' for v in load_before)}, "
      f"after {' '.join(f'{v:.1f}' for v in load_after)}, on {os.cpu_count()} processors")
print(f"{'work':30} {'ours s':>7} {'peer s':>7} {'ratio':>6} {'ours MiB':>9} {'peer MiB':>9} {'ratio':>6}  agreement")
for name, what, ours, theirs, ours_mb, theirs_mb in results:
    print(f"{name:30} {ours:7.2f} {theirs:7.2f} {ours / theirs:6.2f} {ours_mb:9.0f} {theirs_mb:9.0f} "
          f"{ours_mb / theirs_mb:6.2f}  {agreement[name]}")
    print(f"{'':30} ({what})")
shutil.rmtree(work)
