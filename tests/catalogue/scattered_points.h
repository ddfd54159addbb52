#pragma once
// Points scattered uniformly over a square, with the height a surface
// gives each: the interpolation tests' data.
#include "platform/host/rasterops/interpolation/interpolation.h"

#include <cstdint>
#include <random>
#include <vector>

namespace gpzu::test {

template <class Surface>
std::vector<quor::raster::InterpPoint> Scatter(size_t n, double size, uint32_t seed, const Surface& f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0, size);
  std::vector<quor::raster::InterpPoint> pts;
  for (size_t i = 0; i < n; ++i) {
    const double x = u(gen), y = u(gen);
    pts.push_back({x, y, f(x, y)});
  }
  return pts;
}

}  // namespace gpzu::test
