#pragma once
// The default search radius of kernel density: a spatial rule of thumb,
// 0.9 min(standard distance, sqrt(1 / ln 2) median distance to the mean
// centre) N^-0.2, N the count or the sum of the weights.
#include <array>
#include <cstdint>
#include <vector>

namespace GPZUFunc {

// Weights: empty for none; weights summing to exactly 0 count as none.
// Planar: positions in map units; the radius in the same units.
double PlanarDefaultRadius(const std::vector<std::array<double, 2>>& xy, const std::vector<double>& weights);

// Geodesic: unit vectors of the sphere of radius R (metres); the radius in
// metres. Below 1500 points the standard distance sums every pair; from
// 1500 on it samples 1,125,000 pairs with a 15-bit generator seeded 100, so
// two runs give the same radius.
double GeodesicDefaultRadius(const std::vector<std::array<double, 3>>& unit, const std::vector<double>& weights,
                             double R);

// The pairs the geodesic sampling takes: the C standard's example
// generator (15-bit values), the same on every platform.
class Rand15 {
 public:
  explicit Rand15(uint32_t seed) : next_(seed) {}
  uint32_t operator()() {
    next_ = next_ * 1103515245u + 12345u;
    return (next_ / 65536u) % 32768u;
  }
  // (first << 15) xor second: a 30-bit number.
  uint32_t Next30() {
    const uint32_t a = (*this)();
    return (a << 15) ^ (*this)();
  }

 private:
  uint32_t next_;
};

inline constexpr int32_t kExactPairsBelow = 1500;
inline constexpr int32_t kSampledPairs = 1125000;

}  // namespace GPZUFunc
