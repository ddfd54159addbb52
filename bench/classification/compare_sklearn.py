#!/usr/bin/python3
"""The support vector grid search and random trees training of scikit-learn
on the benchmark's image and training raster, with the same per-class caps,
grid and forest settings as gpzu's trainers, and the held-out accuracy of
both on cells outside the training squares.
   compare_sklearn.py DIR SVM_CAP RT_CAP GPZU_SVM_TIF GPZU_RT_TIF"""
import sys
import time

import numpy as np
from osgeo import gdal
from sklearn.ensemble import RandomForestClassifier
from sklearn.model_selection import GridSearchCV, StratifiedKFold
from sklearn.svm import SVC

gdal.UseExceptions()
folder, svm_cap, rt_cap, gpzu_svm, gpzu_rt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
image = gdal.Open(folder + "/image.tif").ReadAsArray().astype(np.float64)  # bands, rows, columns
training = gdal.Open(folder + "/training.tif").ReadAsArray()
side = training.shape[0]
rng = np.random.default_rng(1)


def sample(cap):
    xs, ys = [], []
    for c in (1, 2, 3):
        rows, cols = np.nonzero(training == c)
        pick = rng.choice(len(rows), size=min(cap, len(rows)), replace=False)
        xs.append(image[:, rows[pick], cols[pick]].T)
        ys.append(np.full(len(pick), c))
    return np.vstack(xs), np.concatenate(ys)


# Held out: cells outside the training squares; the truth is the land cover.
rows = rng.integers(0, side, 40000)
cols = rng.integers(0, side, 40000)
keep = training[rows, cols] == 0
rows, cols = rows[keep][:20000], cols[keep][:20000]
truth = (3 * rows) // side + 1
held = image[:, rows, cols].T

x, y = sample(svm_cap)
x = x / 255.0  # bytes without statistics: their whole range, as gpzu scales
t0 = time.time()
coarse = {"C": [2.0 ** e for e in range(-5, 16, 2)], "gamma": [2.0 ** e for e in range(-15, 6, 2)]}
folds = StratifiedKFold(5, shuffle=True, random_state=1)
search = GridSearchCV(SVC(kernel="rbf", tol=0.001, cache_size=128), coarse, cv=folds, n_jobs=4).fit(x, y)
c0, g0 = search.best_params_["C"], search.best_params_["gamma"]
steps = [2.0 ** k for k in (-1.5, -1, -0.5, 0, 0.5, 1, 1.5)]
fine = {"C": [c0 * s for s in steps if c0 * s <= 32768], "gamma": [g0 * s for s in steps if g0 * s <= 32]}
search = GridSearchCV(SVC(kernel="rbf", tol=0.001, cache_size=128), fine, cv=folds, n_jobs=4).fit(x, y)
t1 = time.time()
svm_held = (search.predict(held / 255.0) == truth).mean()
print(f"sklearn GridSearchCV(SVC) {1000 * (t1 - t0):.0f} ms on {len(y)} samples: C {search.best_params_['C']:g}, "
      f"gamma {search.best_params_['gamma']:g}, cv rate {search.best_score_:.4f}, held-out accuracy {svm_held:.4f}")

x, y = sample(rt_cap)
t0 = time.time()
forest = RandomForestClassifier(n_estimators=50, max_depth=30, min_samples_split=10, random_state=1).fit(x, y)
t1 = time.time()
rt_held = (forest.predict(held) == truth).mean()
print(f"sklearn RandomForestClassifier {1000 * (t1 - t0):.0f} ms on {len(y)} samples, held-out accuracy {rt_held:.4f}")

for name, path in (("TrainSupportVectorClassifier", gpzu_svm), ("TrainRandomTreesClassifier", gpzu_rt)):
    classes = gdal.Open(path).ReadAsArray()
    print(f"gpzu {name} held-out accuracy {(classes[rows, cols] == truth).mean():.4f}")
