#!/usr/bin/python3
"""Helpers of compare_viewshed.sh.

    viewshed_helpers.py observers DEM N OUT.shp [OTHER_SRS]
        Picks N observers, the highest valid cell of each of N tiles of the
        DEM (the middle tile for N = 1; a 5 x 2 layout for 10), writes them
        as points in the DEM's system and prints one line per observer:
        x y in the DEM's system, then x y in OTHER_SRS (an EPSG code or a
        file whose system to take) when it is given.

    viewshed_helpers.py compare OURS OTHER RADIUS OBS.shp
        Compares two viewshed rasters on OURS's cells whose centre lies
        within RADIUS metres (less one cell) of an observer: a cell is seen
        where its value is valid and above 0. Cells of OTHER are found by
        their centres (both systems may differ). Prints: cells in range,
        share agreeing on seen / not seen, share agreeing among cells that
        either sees, share of equal counts.

    viewshed_helpers.py overlap EXACT OTHER
        Seen-cell overlap (intersection over union) of OTHER with EXACT, the
        output of exact_viewshed, on the cells EXACT judged; OTHER's cells
        are found by EXACT's cell centres.
"""
import os
import sys

import numpy as np
from osgeo import gdal, ogr, osr

gdal.UseExceptions()


def srs_of(text):
    sr = osr.SpatialReference()
    if text.upper().startswith("EPSG:"):
        sr.ImportFromEPSG(int(text[5:]))
    else:
        sr.ImportFromWkt(gdal.Open(text).GetProjection())
    sr.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return sr


def vector_driver_for(path):
    """The vector driver that creates files of the path's extension."""
    ext = os.path.splitext(path)[1].lstrip(".").lower()
    for i in range(gdal.GetDriverCount()):
        md = gdal.GetDriver(i).GetMetadata() or {}
        if (md.get(gdal.DCAP_VECTOR) == "YES" and md.get(gdal.DCAP_CREATE) == "YES"
                and ext in (md.get(gdal.DMD_EXTENSIONS) or "").split()):
            return gdal.GetDriver(i)
    sys.exit(f"no vector driver writes .{ext} files")


def observers(dem_path, n, out_path, other=None):
    ds = gdal.Open(dem_path)
    band = ds.GetRasterBand(1)
    z = band.ReadAsArray().astype(np.float64)
    nodata = band.GetNoDataValue()
    if nodata is not None:
        z[z == nodata] = -np.inf
    rows, cols = z.shape
    t = ds.GetGeoTransform()
    if n == 1:
        tiles = [(cols * 2 // 5, rows * 2 // 5, cols * 3 // 5, rows * 3 // 5)]
    else:
        across = 5 if n >= 5 else n
        down = (n + across - 1) // across
        tiles = []
        for j in range(down):
            for i in range(across):
                if len(tiles) < n:
                    # Keep a margin of a tenth around the grid.
                    c0 = cols // 10 + (cols * 8 // 10) * i // across
                    r0 = rows // 10 + (rows * 8 // 10) * j // down
                    tiles.append((c0, r0, c0 + (cols * 8 // 10) // across, r0 + (rows * 8 // 10) // down))
    points = []
    for c0, r0, c1, r1 in tiles:
        w = z[r0:r1, c0:c1]
        r, c = np.unravel_index(np.argmax(w), w.shape)
        points.append((t[0] + (c0 + c + 0.5) * t[1], t[3] + (r0 + r + 0.5) * t[5]))
    sr = srs_of(dem_path)
    out = vector_driver_for(out_path).Create(out_path, 0, 0, 0, gdal.GDT_Unknown)
    layer = out.CreateLayer("observers", sr, ogr.wkbPoint)
    layer.CreateField(ogr.FieldDefn("ID", ogr.OFTInteger))
    for k, (x, y) in enumerate(points):
        f = ogr.Feature(layer.GetLayerDefn())
        f.SetField("ID", k + 1)
        g = ogr.Geometry(ogr.wkbPoint)
        g.AddPoint_2D(x, y)
        f.SetGeometry(g)
        layer.CreateFeature(f)
    out = None
    to = osr.CoordinateTransformation(sr, srs_of(other)) if other else None
    for x, y in points:
        if to:
            ox, oy, _ = to.TransformPoint(x, y)
            print(f"{x:.9f} {y:.9f} {ox:.3f} {oy:.3f}")
        else:
            print(f"{x:.9f} {y:.9f} {x:.9f} {y:.9f}")


def read(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    a = band.ReadAsArray().astype(np.float64)
    nodata = band.GetNoDataValue()
    valid = np.isfinite(a)
    if nodata is not None:
        valid &= a != nodata
    return ds, np.where(valid, a, 0.0)


def centres(ds):
    """The cell centres of a raster, row by row, as an n x 2 array."""
    t = ds.GetGeoTransform()
    cc, rr = np.meshgrid(np.arange(ds.RasterXSize) + 0.5, np.arange(ds.RasterYSize) + 0.5)
    return np.column_stack([(t[0] + cc * t[1]).ravel(), (t[3] + rr * t[5]).ravel()])


def values_at(other_path, other_ds, other, pts, sr):
    """OTHER's values (0 where invalid or outside) at points of system sr."""
    opts = np.array(osr.CoordinateTransformation(sr, srs_of(other_path)).TransformPoints(pts))[:, :2]
    ot = other_ds.GetGeoTransform()
    oc = np.floor((opts[:, 0] - ot[0]) / ot[1]).astype(np.int64)
    orow = np.floor((opts[:, 1] - ot[3]) / ot[5]).astype(np.int64)
    inside = (oc >= 0) & (orow >= 0) & (oc < other.shape[1]) & (orow < other.shape[0])
    theirs = np.zeros(len(pts))
    theirs[inside] = other[orow[inside], oc[inside]]
    return theirs


def overlap(exact_path, other_path):
    """Seen-cell overlap (intersection over union) of OTHER with the exact
    line of sight, on the cells the exact program judged."""
    ds = gdal.Open(exact_path)
    exact = ds.GetRasterBand(1).ReadAsArray().ravel()
    judged = exact != 255
    other_ds, other = read(other_path)
    theirs = values_at(other_path, other_ds, other, centres(ds), srs_of(exact_path))
    a, b = exact[judged] == 1, theirs[judged] > 0
    union = int((a | b).sum())
    print(f"{(a & b).sum() / union:.4f}" if union else "nan")


def compare(ours_path, other_path, radius, obs_path):
    ours_ds, ours = read(ours_path)
    other_ds, other = read(other_path)
    t = ours_ds.GetGeoTransform()
    rows, cols = ours.shape
    cc, rr = np.meshgrid(np.arange(cols) + 0.5, np.arange(rows) + 0.5)
    x = t[0] + cc * t[1]
    y = t[3] + rr * t[5]
    sr = srs_of(ours_path)
    geo = osr.SpatialReference()
    geo.ImportFromEPSG(4326)
    geo.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    pts = np.column_stack([x.ravel(), y.ravel()])
    lonlat = np.array(osr.CoordinateTransformation(sr, geo).TransformPoints(pts))[:, :2]
    obs_ds = ogr.Open(obs_path)  # the layer lives as long as its source
    layer = obs_ds.GetLayer(0)
    obs_sr = layer.GetSpatialRef().Clone()
    obs_sr.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to_geo = osr.CoordinateTransformation(obs_sr, geo)
    in_range = np.zeros(rows * cols, dtype=bool)
    lat = np.radians(lonlat[:, 1])
    lon = np.radians(lonlat[:, 0])
    cell_m = abs(t[1]) * (111320.0 if sr.IsGeographic() else 1.0)
    for f in layer:
        g = f.GetGeometryRef()
        olon, olat, _ = to_geo.TransformPoint(g.GetX(), g.GetY())
        p1, l1 = np.radians(olat), np.radians(olon)
        # Haversine on the mean radius: good to a few metres at 20 km.
        h = np.sin((lat - p1) / 2) ** 2 + np.cos(lat) * np.cos(p1) * np.sin((lon - l1) / 2) ** 2
        d = 2 * 6371008.8 * np.arcsin(np.sqrt(h))
        in_range |= d <= radius - cell_m
    theirs = values_at(other_path, other_ds, other, pts, sr)
    mine = ours.ravel()
    m = in_range
    a, b = mine[m] > 0, theirs[m] > 0
    either = a | b
    n = int(m.sum())
    agree = float((a == b).mean()) if n else float("nan")
    agree_either = float((a == b)[either].mean()) if either.any() else float("nan")
    counts = float((np.rint(mine[m]) == np.rint(theirs[m])).mean()) if n else float("nan")
    print(f"{n} {agree:.4f} {agree_either:.4f} {counts:.4f} {int(a.sum())} {int(b.sum())}")


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "observers":
        observers(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else None)
    elif len(sys.argv) == 4 and sys.argv[1] == "overlap":
        overlap(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 6 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
