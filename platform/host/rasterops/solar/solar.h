#pragma once
// Incoming solar radiation by the hemispherical sky-map method: per
// location the horizon angle in each calculation direction (the viewshed of
// the sky), the sun's positions over the period (the sun map) and the sky
// sectors of the diffuse model (the sky map). Beam radiation is the solar
// constant through transmittivity^(air mass) on the surface's normal where
// the sun is above the horizon; diffuse radiation is the share
// P / (1 - P) of the beam normal flux, spread over the sky sectors by the
// uniform or standard overcast weights and seen through the horizon.
#include "platform/host/rasterops/solar/solar_settings.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quor::raster::solar {

inline constexpr double kSolarConstant = 1367.0;  // W/m2

// The terrain: elevations row by row (north row first), their validity,
// the ground size of a cell and the scales from z units to ground units
// (slopes and horizons) and to metres above sea level (air mass).
struct Terrain {
  int32_t cols = 0, rows = 0;
  std::vector<double> z;
  std::vector<uint8_t> valid;
  double cellX = 1.0, cellY = 1.0;
  double zFactor = 1.0;
  double metresPerZ = 1.0;
  bool Valid(int32_t c, int32_t r) const {
    return c >= 0 && r >= 0 && c < cols && r < rows && valid[static_cast<size_t>(r) * cols + c];
  }
  double Z(int32_t c, int32_t r) const { return z[static_cast<size_t>(r) * cols + c]; }
};

struct Model {
  double latitude = 45.0;        // degrees
  double transmittivity = 0.5;
  double diffuseProportion = 0.3;
  int32_t diffuseModel = 1;      // 1 uniform, 2 standard overcast
  int32_t zenithDivisions = 8, azimuthDivisions = 8;
  int32_t directions = 32;
  int32_t skySize = 200;
};

// One sun position of the period: zenith and azimuth (radians, azimuth
// clockwise from north), the hours it stands for, its output band and the
// sun-map sector it belongs to (1...).
struct SunStep {
  double zenith = 0, azimuth = 0, hours = 0;
  double declination = 0, hour = 0;  // of its day (radians) and its middle (solar hours)
  double width = 0;                   // its hours in one day
  int32_t band = 0;
  int32_t sector = 0;
};

struct Schedule {
  std::vector<SunStep> steps;  // those with the sun above the horizontal only
  int32_t bands = 1;
  double latitude = 0;  // radians
  // Bands of the sun map: one unless the sun's tracks cross (a period that
  // runs over a solstice), then one per day sampled.
  int32_t sunMapBands = 1;
  std::vector<int32_t> sunMapBandOfSector;  // by sector - 1
};

// Declination (radians) of day `day` of the year.
double Declination(int32_t day);
// The sun's zenith and azimuth (radians) at solar hour `hour` of a day of
// declination `declination` at latitude `latitude` (radians).
void SunPosition(double latitude, double declination, double hour, double* zenith, double* azimuth);

// The steps of a period; each: a band per interval (always for special days).
Schedule MakeSchedule(const SolarPeriod& period, double latitudeDegrees, int32_t dayInterval, double hourInterval,
                      bool eachInterval);

// The sky of the diffuse model as weighted directions, each in its sector.
struct SkySample {
  double e = 0, n = 0, u = 0;  // unit direction (east, north, up)
  double weight = 0;
  double elevation = 0;        // radians above the horizontal
  int32_t dir0 = 0;            // calculation direction before it, and the share of the next
  double frac = 0;
};
std::vector<SkySample> MakeSky(const Model& model);

// Horizon angles (radians, not below 0) in `directions` azimuths from north,
// seen from (col, row) (cell centres at whole numbers) at height z0 (z units).
std::vector<double> HorizonAngles(const Terrain& t, double col, double row, double z0, int32_t directions);

// The same search for many locations of one terrain: the steps along each
// direction and a NoData-padded copy of the surface are made once, and a
// direction's search ends where even the highest cell of the surface could
// no longer raise its horizon. The angles are those of HorizonAngles.
class HorizonSearch {
 public:
  HorizonSearch(const Terrain& t, int32_t directions);
  void Angles(double col, double row, double z0, std::vector<double>* horizon) const;

 private:
  struct Step {
    double dx, dy, s;
  };
  std::vector<std::vector<Step>> steps_;  // by direction
  std::vector<double> padded_;            // NaN where no value, one cell around
  int32_t cols_, rows_, stride_;
  double zFactor_, highest_;
};
double HorizonAt(const std::vector<double>& horizon, int32_t dir0, double frac);
void DirectionOf(double azimuth, int32_t directions, int32_t* dir0, double* frac);

// The unit normal (east, north, up) of the surface at a cell from its
// neighbours (Horn's weights), with the terrain's z factor.
void NormalAt(const Terrain& t, int32_t col, int32_t row, double n[3]);
// From a slope and aspect in degrees (aspect: the downslope azimuth).
void NormalOf(double slopeDegrees, double aspectDegrees, double n[3]);

struct Radiation {
  std::vector<double> global, direct, diffuse, duration;  // by band: Wh/m2, Wh/m2, Wh/m2, hours
};

// The radiation on a surface of normal n at elevation z (metres) under the
// horizon given, over the schedule.
void Radiate(const Schedule& s, const std::vector<SkySample>& sky, const Model& m, const double n[3],
             double elevationMetres, const std::vector<double>& horizon, Radiation* out);

// The graphics on a sky grid of size x size cells (north up, the zenith in
// the middle, the horizon on the circle; NaN outside it).
std::vector<double> ViewshedGraphic(const std::vector<double>& horizon, int32_t size);
std::vector<double> SunMapGraphic(const Schedule& s, int32_t size, int32_t band);
std::vector<double> SkyMapGraphic(const Model& m, int32_t size);
// The zenith and azimuth (radians) of the centre of sky-grid cell (c, r);
// false outside the hemisphere.
bool SkyCellDirection(int32_t c, int32_t r, int32_t size, double* zenith, double* azimuth);

// Runs body(row) for every row on `threads` threads (0: one per processor).
void ForRows(int32_t rows, int threads, const std::function<void(int32_t)>& body,
             const std::function<bool()>& cancelled);

}  // namespace quor::raster::solar
