#pragma once
// Existing land use: the mask read from the existing regions, the grouping
// of the working cells on it into 4-connected areas, and the exclusion of
// the free cells within the minimum distance of them (great circles on a
// sphere of radius R, between cell centres given in degrees).
#include "GPZUFunctions/regions/RegionSettings.h"
#include "GPZUFunctions/regions/Tiles.h"

#include <array>
#include <functional>
#include <unordered_map>

namespace regions {

class RegionBitArray {
 public:
  // False when the bytes cannot be had.
  static bool Create(std::unique_ptr<RegionBitArray>& out, uint64_t bits);
  bool Get(uint64_t i) const { return bytes_[i >> 3] & (1u << (i & 7)); }
  void Set(uint64_t i) { bytes_[i >> 3] |= static_cast<uint8_t>(1u << (i & 7)); }

 private:
  std::vector<uint8_t> bytes_;
};

struct LandUseMask {
  std::unique_ptr<RegionBitArray> bits;  // set: no land use there
  int32_t columns = 0, rows = 0;
  bool loaded = false;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  // Geographic (longitude, latitude) to the mask's map coordinates; false
  // when the point cannot be converted.
  std::function<bool(double lon, double lat, double* x, double* y)> toMap;
};

// True when the point lies on land use; outside is set for a point off the mask.
bool LandUseAt(const LandUseMask& mask, double latitude, double longitude, bool* outside);

struct Sphere {
  double radius;         // (a + b) / 2, metres
  double angularFactor;  // radians per degree
};

using UnitVector = std::array<double, 3>;
using UnitVectorCache = std::unordered_map<int64_t, UnitVector>;
using LandUseArea = std::vector<uint32_t>;

UnitVector UnitVectorOf(double latitude, double longitude, double angularFactor);
double GreatCircle(const UnitVector& u, const UnitVector& v, double radius);

LandUseArea FindLandUseArea(Grid& grid);
size_t FindLandUseAreas(Grid& grid, std::vector<LandUseArea>& areas);
// The area's centre; radius receives its largest distance from it.
UnitVector LandUseAreaCap(Grid& grid, UnitVectorCache& cache, LandUseArea& area, double* radius, const Sphere& s);
void MarkExistingLandUse(Grid& grid, UnitVectorCache& cache, double minimumDistanceMeters, const Sphere& s,
                         Progress* progress);
// The cells reached from cell 0 through 4-connected zero bytes (set to 2).
std::vector<uint32_t> GridFloodFill(std::vector<uint8_t>& grid, int32_t columns, int32_t rows);

}  // namespace regions
