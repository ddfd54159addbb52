#!/usr/bin/env python3
"""A suitability raster of SIDE x SIDE cells of 10 m on UTM 16N: three
hills of different heights over a gentle ramp, written as a float GeoTIFF
through a raw ENVI file and gdal_translate.

Usage: make_suitability.py SIDE OUT.tif
"""
import array
import math
import os
import subprocess
import sys


def main():
    side, out = int(sys.argv[1]), sys.argv[2]
    raw = out + ".raw"
    hills = [(0.7, 0.3, 100.0, 0.08), (0.25, 0.65, 80.0, 0.06), (0.55, 0.8, 60.0, 0.05)]
    with open(raw, "wb") as f:
        for r in range(side):
            y = (r + 0.5) / side
            row = array.array("f")
            gy = [(h, (y - hy) ** 2, 2 * (s ** 2)) for hx, hy, h, s in hills for _ in [0]]
            for c in range(side):
                x = (c + 0.5) / side
                v = 10.0 * x
                for (hx, hy, h, s), (_, dy2, two_s2) in zip(hills, gy):
                    v += h * math.exp(-((x - hx) ** 2 + dy2) / two_s2)
                row.append(v)
            row.tofile(f)
    with open(out + ".hdr", "w") as h:
        h.write("ENVI\nsamples = %d\nlines = %d\nbands = 1\nheader offset = 0\n"
                "file type = ENVI Standard\ndata type = 4\ninterleave = bsq\nbyte order = 0\n" % (side, side))
    x0, y0 = 700000.0, 4050000.0
    subprocess.run(["gdal_translate", "-q", "-of", "GTiff", "-co", "TILED=YES", "-a_srs", "EPSG:32616",
                    "-a_ullr", str(x0), str(y0), str(x0 + 10 * side), str(y0 - 10 * side), raw, out], check=True)
    for p in (raw, out + ".hdr", raw + ".aux.xml"):
        if os.path.exists(p):
            os.remove(p)


if __name__ == "__main__":
    main()
