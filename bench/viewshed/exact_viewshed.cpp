// The seen cells of one observer by the exact line of sight (the
// earth-centred chord on WGS 84 over the terrain bilinear between cell
// centres), for measuring viewsheds against.
//
//   exact_viewshed DEM OUT.tif X Y OFFSET K RADIUS [STRIDE]
//
// X Y: the observer in the DEM's system, OFFSET metres above the terrain;
// K: refraction coefficient; RADIUS: metres (geodesic); STRIDE: judge
// every STRIDE-th row and column only. OUT: bytes, 1 seen, 0 not seen,
// 255 not judged (beyond the radius, left out by the stride, NoData).
#include "tests/support/exact_sight.h"

#include <GeographicLib/Geodesic.hpp>
#include <gdal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: exact_viewshed DEM OUT.tif X Y OFFSET K RADIUS [STRIDE]\n");
    return 2;
  }
  const std::string demPath = argv[1], outPath = argv[2];
  const double ox = std::atof(argv[3]), oy = std::atof(argv[4]), offset = std::atof(argv[5]);
  const double k = std::atof(argv[6]), radius = std::atof(argv[7]);
  const int stride = argc > 8 ? std::max(1, std::atoi(argv[8])) : 1;
  gpzu::test::Grid dem = gpzu::test::ReadGrid(demPath);
  if (dem.cells.empty()) {
    std::fprintf(stderr, "cannot read %s\n", demPath.c_str());
    return 1;
  }
  const gpzu::test::ExactSight sight(dem);
  const double ground = sight.Terrain(ox, oy);
  if (ground != ground) {
    std::fprintf(stderr, "the observer is not on the DEM\n");
    return 1;
  }
  const auto observer = sight.At(ox, oy, ground + offset);
  const auto [olon, olat] = sight.ToGeographic(ox, oy);
  const int cols = dem.cols, rows = dem.rows;
  std::vector<unsigned char> out(static_cast<size_t>(cols) * rows, 255);
  std::atomic<int> next{0};
  auto work = [&] {
    // Transformations are not shared between threads.
    const gpzu::test::ExactSight mine(dem);
    for (int r = next.fetch_add(stride); r < rows; r = next.fetch_add(stride))
      for (int c = 0; c < cols; c += stride) {
        const size_t i = static_cast<size_t>(r) * cols + c;
        if (!dem.valid[i]) continue;
        const double x = mine.X(c), y = mine.Y(r);
        const auto [lon, lat] = mine.ToGeographic(x, y);
        double s = 0;
        GeographicLib::Geodesic::WGS84().Inverse(olat, olon, lat, lon, s);
        if (s > radius) continue;
        out[i] = mine.Sees(observer, x, y, 0.0, k) ? 1 : 0;
      }
  };
  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();

  GDALDriverH driver = GDALGetDriverByName("GTiff");
  GDALDatasetH ds = GDALCreate(driver, outPath.c_str(), cols, rows, 1, GDT_Byte, nullptr);
  if (!ds) {
    std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
    return 1;
  }
  GDALSetGeoTransform(ds, dem.gt);
  GDALSetProjection(ds, dem.wkt.c_str());
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  GDALSetRasterNoDataValue(band, 255);
  const CPLErr e = GDALRasterIO(band, GF_Write, 0, 0, cols, rows, out.data(), cols, rows, GDT_Byte, 0, 0);
  GDALClose(ds);
  return e == CE_None ? 0 : 1;
}
