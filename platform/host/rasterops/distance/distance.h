#pragma once
// Distance over a raster grid: the exact Euclidean transform with the
// nearest source of every cell, and least accumulated cost (Dijkstra over
// the eight neighbours) with back links, allocation and the source
// characteristics. Cell rules: docs/raster-operators.md, "Distance
// operator".
//
// References: the Euclidean transform is the lower envelope of parabolas of
// Felzenszwalb and Huttenlocher (2012, "Distance Transforms of Sampled
// Functions"), done by columns and then by rows, so it is exact; the cost
// spread is Dijkstra's (1959) shortest paths.
#include "platform/host/rasterops/type_rules.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quor::raster {

// The grid as the distance passes see it: cell width dx and height dy in
// map units (rows run south).
struct DistanceGrid {
  int32_t cols = 0;
  int32_t rows = 0;
  double dx = 1.0;
  double dy = 1.0;
  size_t Cells() const { return static_cast<size_t>(cols) * static_cast<size_t>(rows); }
};

inline constexpr int64_t kNoSource = -1;

// Distance (NaN beyond maxDistance or with no source), compass direction to
// the nearest source in degrees (90 east, 360 north; 0 on a source) and the
// index of that source cell (kNoSource where the distance is NaN).
struct EuclideanCells {
  std::vector<double> distance, direction;
  std::vector<int64_t> nearest;
};
EuclideanCells EuclideanTransform(const DistanceGrid& g, const std::vector<uint8_t>& isSource,
                                  std::optional<double> maxDistance, const std::function<void()>& checkCancel = {});

// The same transform a row at a time, so that a caller can write each row
// as it comes without holding the whole grid: construction keeps only the
// source rows of each column; Row finds each column's nearest source and
// runs the row pass for one row, and may be called from several threads at
// once.
class EuclideanRows {
 public:
  EuclideanRows(const DistanceGrid& g, const std::vector<uint8_t>& isSource, std::optional<double> maxDistance,
                const std::function<void()>& checkCancel = {});
  // One caller's working rows.
  struct Scratch {
    std::vector<double> f, z;
    std::vector<int32_t> near, v;
  };
  // Row r's cells, each list cols long and skipped when null: distance
  // (NaN beyond the maximum or with no source), direction and nearest
  // source as EuclideanCells holds them.
  void Row(int32_t r, Scratch& s, double* distance, double* direction, int64_t* nearest) const;

 private:
  DistanceGrid g_;
  std::optional<double> max_;
  std::vector<size_t> columnStart_;  // cols + 1: column c's rows are [start[c], start[c + 1])
  std::vector<int32_t> sourceRows_;
};

// The five source characteristics (all sources share them here).
struct SourceTravel {
  double multiplier = 1.0;   // every step's cost is multiplied by it
  double startCost = 0.0;    // the accumulated cost at the source
  double resistance = 0.0;   // a step's cost grows by exp(rate * cost accumulated so far)
  std::optional<double> capacity;  // no cell beyond this accumulated cost is reached
  bool fromSource = false;   // travel runs away from the sources (else towards them)
};

// The cost of one step between neighbours: from and to are cell indexes,
// k the neighbour code (0 east, 1 south-east, ... 7 north-east, clockwise),
// length its planar length. Infinity or NaN: the step cannot be made.
using StepCost = std::function<double(int64_t from, int64_t to, int k, double length)>;

// Accumulated cost (NaN where not reached), back link (0 on a source, 1 to
// 8 the neighbour the path goes on to: 1 east, 2 south-east, 3 south, 4
// south-west, 5 west, 6 north-west, 7 north, 8 north-east; 255 where not
// reached) and the source cell each cell is allocated to. The step cost is
// asked for the move in the direction of travel.
struct CostCells {
  std::vector<double> distance;
  std::vector<uint8_t> backLink;
  std::vector<int64_t> source;
};
CostCells CostSpread(const DistanceGrid& g, const std::vector<uint8_t>& isSource, const StepCost& step,
                     const SourceTravel& travel, std::optional<double> maxDistance,
                     const std::function<void()>& checkCancel = {});

// The cost raster's step: its two cells' mean times the step's length.
// cost: NaN for NoData (a barrier).
StepCost CostRasterStep(const std::vector<double>& cost);

// Horizontal and vertical factors of path distance, parsed from their
// text ("BINARY 1 45", "LINEAR 1 -90 90 0.011", ...).
struct TravelFactor {
  enum Kind { None, Binary, Forward, Linear, InverseLinear, SymLinear, SymInverseLinear, Cos, Sec } kind = None;
  double zero = 1.0;     // the factor at angle 0
  double low = -90.0;    // vertical: the lowest angle admitted; horizontal: unused
  double high = 90.0;    // vertical: the highest; horizontal: the cut angle
  double slope = 0.0;    // per degree
  // The factor at the angle in degrees; infinity where no step is admitted.
  double At(double angle) const;
};
// Throws OpError(E_INVALIDARG) for a text that names no factor.
TravelFactor ParseVerticalFactor(const std::string& text);
TravelFactor ParseHorizontalFactor(const std::string& text);

struct PathInputs {
  std::vector<double> cost;        // empty: 1 everywhere; NaN NoData
  std::vector<double> surface;     // empty: flat
  std::vector<double> horizontal;  // empty: no horizontal factor; azimuth in degrees
  TravelFactor horizontalFactor;
  std::vector<double> vertical;    // empty: no vertical factor
  TravelFactor verticalFactor;
};
// The path-distance step: the surface length of the move times the mean
// over its two cells of cost times horizontal factor, times the vertical
// factor of the move's slope angle.
StepCost PathStep(const DistanceGrid& g, const PathInputs& in);

// Throws OpError(E_INVALIDARG) naming the first cell that is no direction
// code (a whole number 0 to 8; NaN is NoData), or when the raster's cells
// are not integer.
void RequireBackLinkCodes(const std::vector<double>& backLink, bool integer);

// The cells of the least-cost path from each destination cell back to its
// source along the back links. pathType: 1 each cell (paths numbered 1.. in
// scan order of their destination), 2 each zone (the destination's value;
// the zone's cell of least cost distance), 3 best single (value 1, the one
// destination cell of least cost distance). NaN off the paths.
std::vector<double> TracePaths(const DistanceGrid& g, const std::vector<double>& destinations,
                               const std::vector<double>& costDistance, const std::vector<double>& backLink,
                               int32_t pathType);

// A back link step: the neighbour code 1..8 as column and row offsets.
bool BackLinkStep(int code, int* dc, int* dr);

}  // namespace quor::raster
