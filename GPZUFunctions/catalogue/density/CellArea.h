#pragma once
// The area on the sphere of an output cell: its four corners as unit
// vectors, the cell split along the diagonal into two spherical triangles,
// each triangle's excess by L'Huilier's theorem. Neighbouring cells share
// corners, so a corner is converted once and kept until its fourth cell.
#include "platform/com/ptr.h"

#include <array>
#include <cstdint>
#include <unordered_map>

struct ISpatialReference;

namespace GPZUFunc {

class GeodesicCellAreas {
 public:
  // R: the mean sphere radius in metres; radiansPerUnit: the angular unit of
  // the geographic system; projected: the output's projected system, or null
  // when the output is geographic (then geographic may be null too).
  GeodesicCellAreas(double R, double radiansPerUnit, ISpatialReference* projected, ISpatialReference* geographic);

  // The cell centred at (x, y) of size cw x ch (map units), shrunk by the
  // factor h (0.5 for the whole cell) about its centre; square metres.
  // column -1: measured without the cache.
  double Area(int64_t column, int64_t row, double x, double y, double cw, double ch, double h = 0.5);

  size_t CachedCorners() const { return cache_.size(); }
  // Corners converted so far (each cached corner once).
  uint64_t Conversions() const { return conversions_; }
  void Clear() { cache_.clear(); }

 private:
  struct Corner {
    std::array<double, 3> unit{};
    int32_t uses = 0;
  };
  // Row and column in 32 bits each: distinct for every grid position.
  static uint64_t Key(int64_t column, int64_t row) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(column);
  }

  double R_, radians_;
  quor::ComPtr<ISpatialReference> projected_, geographic_;
  std::unordered_map<uint64_t, Corner> cache_;
  uint64_t conversions_ = 0;
};

// The spherical excess of the triangle of unit vectors a, b, c.
double SphericalExcess(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c);

}  // namespace GPZUFunc
