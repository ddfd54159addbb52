#!/usr/bin/python3
"""Generates fractal terrain as a GeoTIFF in geographic coordinates.

    make_dem.py OUT.tif [--size 4000] [--seed 11] [--relief 1200]

Spectral synthesis: white noise shaped by a 1/f^beta power spectrum
(beta 3.2: smooth hills with some rough ridges), scaled to 0..relief metres above a 400 m base.
Cells are 1 arc-second, WGS 84 (EPSG:4326), the grid's upper left corner
at 106 W, 40 N; Float32 with NoData -9999.
"""
import argparse

import numpy as np
from osgeo import gdal, osr


def terrain(size, seed, relief):
    rng = np.random.default_rng(seed)
    noise = rng.standard_normal((size, size))
    fy = np.fft.fftfreq(size)[:, None]
    fx = np.fft.rfftfreq(size)[None, :]
    f = np.sqrt(fx * fx + fy * fy)
    f[0, 0] = 1.0
    spectrum = np.fft.rfft2(noise) / f ** 1.6  # amplitude f^-(beta/2)
    spectrum[0, 0] = 0.0
    z = np.fft.irfft2(spectrum, s=(size, size))
    z -= z.min()
    z *= relief / z.max()
    return (z + 400.0).astype(np.float32)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--size", type=int, default=4000)
    p.add_argument("--seed", type=int, default=11)
    p.add_argument("--relief", type=float, default=1200.0)
    a = p.parse_args()
    z = terrain(a.size, a.seed, a.relief)
    cell = 1.0 / 3600.0
    ds = gdal.GetDriverByName("GTiff").Create(a.out, a.size, a.size, 1, gdal.GDT_Float32,
                                              ["TILED=YES", "COMPRESS=DEFLATE", "PREDICTOR=3"])
    ds.SetGeoTransform((-106.0, cell, 0.0, 40.0, 0.0, -cell))
    sr = osr.SpatialReference()
    sr.ImportFromEPSG(4326)
    ds.SetProjection(sr.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(-9999.0)
    band.WriteArray(z)
    ds = None


if __name__ == "__main__":
    main()
