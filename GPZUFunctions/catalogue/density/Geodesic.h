#pragma once
// Geodesic kernel density on the mean sphere: points and cell centres as
// unit vectors, caps that bound what a tile or a cell has to visit, and the
// two ways of evaluating the output (tiles sharing one selection of points,
// or cell by cell skipping caps known to be empty).
#include "platform/basalt/wks.h"

#include <cstdint>
#include <vector>

struct ISpatialReference;
struct EarthModel;

namespace GPZUFunc {

class GeodesicCellAreas;

struct GeodesicPointRecord {
  double x = 0, y = 0, z = 0;
  // Metres: of a selected record from the query; of an empty cap's centre
  // from the nearest point.
  double distance = 0;
  // An empty cap's angular radius, as its cosine.
  double cosRadius = 0;
  double weight = 1;
  // A tile's cell record: the cell's index within the tile.
  int32_t cellIndex = 0;
};
using GeodesicRecords = std::vector<GeodesicPointRecord>;

// Longitude and latitude in the geographic system's angular unit.
GeodesicPointRecord UnitRecord(double lon, double lat, double radiansPerUnit, double weight = 1.0);

// The cap around the first n records (n >= 1): centre and radius in metres.
double ComputeBoundingCap(const GeodesicRecords& records, size_t n, double R, WKSPointZ* centre);
// radius < 0: every record whose dot product with q exceeds cosLimit.
// Otherwise those at least cosLimit and closer than radius metres, each
// with its distance set.
void SelectPointsInCap(const GeodesicRecords& records, GeodesicRecords* out, const GeodesicPointRecord& q,
                       double radius, double cosLimit, double R);
// False as soon as a record lies closer than limit metres; otherwise the
// nearest distance (-1 with no record).
bool MinDistanceToPoints(const GeodesicPointRecord& p, const GeodesicRecords& records, double* distance,
                         double limit, double R);

// The output grid as the evaluation sees it.
struct GeodesicGrid {
  double xmin = 0, ymax = 0, width = 0, height = 0;
  int32_t rows = 0, columns = 0;
  // Null for a geographic output.
  ISpatialReference* projected = nullptr;
  ISpatialReference* geographic = nullptr;
  double radiansPerUnit = 0;
  double CellWidth() const { return width / columns; }
  double CellHeight() const { return height / rows; }
};

// Caps sampled over the grid inside which no point lies within r metres.
void BuildEmptyCaps(const GeodesicGrid& grid, const GeodesicRecords& points, GeodesicRecords* caps, double r,
                    double R);
// The mean ground length in metres of a cell's two sides over up to 512
// cell centres spread across the grid (for a geographic grid: the cell
// sizes in its angular unit).
double SampleGeodesicCellSizes(const GeodesicGrid& grid, const EarthModel& earth);
bool FindContainingCap(const GeodesicPointRecord& p, const GeodesicRecords& caps, int32_t* cached, bool known,
                       const GeodesicPointRecord& neighbour, double cosR);

struct GeodesicSettings {
  const GeodesicRecords* points = nullptr;
  GeodesicGrid grid;
  double rM = 0, R = 0, cosR = 0, r2 = 0;
  // 3 / (pi rM^6), times the area unit's side squared for densities.
  double K = 0;
  bool expectedCounts = false;
  // Needed for expected counts only.
  GeodesicCellAreas* areas = nullptr;
  float noData = -3.4028234663852886e38f;
};
GeodesicSettings MakeGeodesicSettings(const GeodesicRecords& points, const GeodesicGrid& grid, double rM, double R,
                                      bool expectedCounts, double areaSide, GeodesicCellAreas* areas);

// The s x s tile at (col, row), clipped to the grid, into the band buffer
// whose first row is bandRow; (x0, y0) the centre of its top-left cell.
void ComputeTileDensities(const GeodesicSettings& st, int32_t col, int32_t row, int32_t bandRow, int32_t s,
                          float* band, double x0, double y0);

struct GeodesicRowState {
  int32_t cap = -1;
  bool known = false;
  GeodesicPointRecord neighbour;
};
void EvaluateDensityRow(const GeodesicSettings& st, const GeodesicRecords& caps, GeodesicRowState* state,
                        int32_t row, int32_t bandRow, float* band, double y);

// The tile side 2..64 of the best score, or -1 when none scores 1.
int32_t ChooseGeodesicTileSize(size_t n, double rM, double cellMetres, int32_t rows, int32_t columns,
                               double* bestScore);

// Evaluates rows [row0, row0 + count) of the grid into band (count rows):
// tiled with side s > 1 (row0 a multiple of s), else cell by cell.
void EvaluateGeodesicBand(const GeodesicSettings& st, int32_t s, const GeodesicRecords& caps,
                          GeodesicRowState* state, int32_t row0, int32_t count, float* band);

}  // namespace GPZUFunc
