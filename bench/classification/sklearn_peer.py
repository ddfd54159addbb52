#!/usr/bin/python3
"""The scikit-learn side of compare_learners.py, one whole run per call on
the benchmark's image and training raster, with gpzu's caps, grid and
forest settings and every processor (n_jobs=-1):
   sklearn_peer.py rt-train DIR MODEL        random forest of 50 trees, depth 30, 1000 cells a class
   sklearn_peer.py rt-classify DIR MODEL TIF that forest over every cell of the image, written as bytes
   sklearn_peer.py svm DIR MODEL             the coarse and the fine (C, gamma) grid, 500 cells a class"""
import sys

import joblib
import numpy as np
from osgeo import gdal

gdal.UseExceptions()
mode, folder, model = sys.argv[1], sys.argv[2], sys.argv[3]
image = gdal.Open(folder + "/image.tif").ReadAsArray()  # bands, rows, columns


def sample(cap):
    training = gdal.Open(folder + "/training.tif").ReadAsArray()
    rng = np.random.default_rng(1)
    xs, ys = [], []
    for c in (1, 2, 3):
        rows, cols = np.nonzero(training == c)
        pick = rng.choice(len(rows), size=min(cap, len(rows)), replace=False)
        xs.append(image[:, rows[pick], cols[pick]].T.astype(np.float64))
        ys.append(np.full(len(pick), c))
    return np.vstack(xs), np.concatenate(ys)


if mode == "rt-train":
    from sklearn.ensemble import RandomForestClassifier
    x, y = sample(1000)
    forest = RandomForestClassifier(n_estimators=50, max_depth=30, min_samples_split=10, random_state=1, n_jobs=-1)
    joblib.dump(forest.fit(x, y), model)
elif mode == "rt-classify":
    forest = joblib.load(model)
    bands, h, w = image.shape
    classes = forest.predict(image.reshape(bands, -1).T.astype(np.float32)).reshape(h, w).astype(np.uint8)
    out = gdal.GetDriverByName("GTiff").Create(sys.argv[4], w, h, 1, gdal.GDT_Byte, ["TILED=YES", "COMPRESS=DEFLATE"])
    out.GetRasterBand(1).WriteArray(classes)
    out = None
elif mode == "svm":
    from sklearn.model_selection import GridSearchCV, StratifiedKFold
    from sklearn.svm import SVC
    x, y = sample(500)
    x = x / 255.0  # bytes without statistics: their whole range, as gpzu scales
    folds = StratifiedKFold(5, shuffle=True, random_state=1)
    coarse = {"C": [2.0 ** e for e in range(-5, 16, 2)], "gamma": [2.0 ** e for e in range(-15, 6, 2)]}
    search = GridSearchCV(SVC(kernel="rbf", tol=0.001, cache_size=128), coarse, cv=folds, n_jobs=-1).fit(x, y)
    c0, g0 = search.best_params_["C"], search.best_params_["gamma"]
    steps = [2.0 ** k for k in (-1.5, -1, -0.5, 0, 0.5, 1, 1.5)]
    fine = {"C": [c0 * s for s in steps if c0 * s <= 32768], "gamma": [g0 * s for s in steps if g0 * s <= 32]}
    search = GridSearchCV(SVC(kernel="rbf", tol=0.001, cache_size=128), fine, cv=folds, n_jobs=-1).fit(x, y)
    joblib.dump({"model": search.best_estimator_, "C": search.best_params_["C"],
                 "gamma": search.best_params_["gamma"], "rate": search.best_score_}, model)
else:
    sys.exit(__doc__)
