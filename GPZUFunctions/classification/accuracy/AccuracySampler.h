#pragma once
// Selection sampling of raster cells by stratum: each cell is decided the
// moment it is offered, so a raster of any size is sampled in one pass
// holding only the chosen cells. Draws come from the per-thread generator
// of the original C runtime, which keeps a seeded run's points the same.
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ZuClassify {

// A raster cell, zero-based from the top-left cell.
struct SampledCell {
  int32_t Row = 0;
  int32_t Column = 0;
};

// Class values in ascending order (the stratum of a class is its
// position) and the stratum of each cell value. Hashed, so negative or very
// large values neither index outside nor size a table by their magnitude.
struct ClassStrata {
  std::unordered_map<int64_t, int32_t> ValueToStratum;
  std::vector<int64_t> StratumClassValues;

  bool empty() const { return StratumClassValues.empty(); }
  // The stratum of the value truncated toward zero; -1 for none (NaN or
  // beyond the 64-bit range included).
  int32_t StratumOf(double value) const;
};

// The value truncated toward zero, or false when it has no 64-bit integer.
bool TruncatedValue(double value, int64_t* out);

class AccuracySampler {
 public:
  static constexpr int32_t MinPerStratum = 10;

  // One stratum for the whole raster. False for no cells.
  bool InitRandom(int32_t n, double cellCount);
  // One stratum per count, the same target for each (at most its cells).
  bool InitEqualized(const std::vector<double>& counts, const ClassStrata& strata, int32_t n);
  // Targets in proportion to the counts, at least MinPerStratum (at most
  // the stratum's cells).
  bool InitStratified(const std::vector<double>& counts, const ClassStrata& strata, int32_t n);
  // True when the cell was handled (taken or passed over); false when it
  // has no stratum or its stratum cannot reach its target.
  bool OfferCell(int32_t row, int32_t column, double value);
  void Reset();

  const std::vector<double>& Targets() const { return targets_; }
  const std::vector<SampledCell>& Cells() const { return cells_; }
  const std::vector<double>& CellValues() const { return values_; }

 private:
  std::vector<double> targets_, cellCounts_, selected_, remaining_;
  ClassStrata strata_;
  std::vector<SampledCell> cells_;
  std::vector<double> values_;
};

// One of 0, 0.0001, ..., 0.9999 from the same generator.
double RandomFraction();

}  // namespace ZuClassify
