#pragma once
// ZonalOpImpl: zonal statistics of a value raster within the zones of an
// integer zone raster on one grid. A pass keeps, per zone, the count, the
// sums, the extremes and (when an order statistic is asked for) the
// histogram of the values; partial results of disjoint parts of the raster
// merge into exactly what one pass over the whole gives, and travel between
// processes as a versioned, checksummed byte stream.
#include "platform/host/rasterops/engine.h"
#include "platform/host/rasterops/types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zu {

// Statistics codes (the bit field holds 1 << code).
enum ZonalStatistic : int32_t {
  kZsMajority = 1,
  kZsMaximum = 2,
  kZsMean = 3,
  kZsMedian = 4,
  kZsMinimum = 5,
  kZsMinority = 6,
  kZsRange = 7,
  kZsStd = 8,
  kZsSum = 9,
  kZsVariety = 10,
};
inline constexpr uint32_t ZonalBit(int32_t code) { return 1u << code; }
// MAJORITY, MEDIAN, MINORITY and VARIETY: counted from histograms.
inline constexpr uint32_t kZsHistogramBits =
    ZonalBit(kZsMajority) | ZonalBit(kZsMedian) | ZonalBit(kZsMinority) | ZonalBit(kZsVariety);
inline constexpr uint32_t kZsAllBits = 0x7FEu;  // codes 1 .. 10

// What one zone has seen.
struct ZoneAccumulator {
  int64_t count = 0;        // valid value cells
  bool sawNoData = false;   // a NoData value cell lies in the zone
  double min = 0.0, max = 0.0;
  // Integer values: exact sums. Floating values: compensated sums.
  int64_t isum = 0;
  __int128 isumSq = 0;
  double sum = 0.0, sumComp = 0.0, sumSq = 0.0, sumSqComp = 0.0;
  // Cells by value, when asked for; floats count as one value when equal.
  std::map<double, int64_t> histogram;

  void Add(double v, bool integer, bool keepHistogram);
  void Merge(const ZoneAccumulator& o, bool integer);
};

class ZonalOpImpl {
 public:
  // Empty: for LoadTemp.
  ZonalOpImpl() = default;
  // statisticBits: 1 << code for each statistic wanted (codes 1..10).
  ZonalOpImpl(uint32_t statisticBits, bool ignoreNoData);

  // A pass over the value raster within the zones: both operands on one
  // grid; a zone cell that is NoData belongs to no zone.
  HRESULT ComputeZonalStats1(const quor::raster::Operand& zones, const quor::raster::Operand& values,
                             const quor::raster::RunOptions& options, std::string* why);
  // For parts computed by hand (tests, other readers): the value type.
  HRESULT SetValueType(bool integerValues, std::string* why);
  // One cell: its zone, its value and whether the value is data.
  void AddCell(int64_t zone, double value, bool valid);

  // Adds another partial result of the same statistics and settings.
  HRESULT Accumulate(const ZonalOpImpl& other, std::string* why);
  // The final statistics of every zone (after the last Accumulate).
  HRESULT ComputeZonalStats2(std::string* why);

  // The statistic of a zone after ComputeZonalStats2; none when the zone
  // has no value, or saw NoData while NoData is not ignored. MAJORITY and
  // MINORITY ties go to the smallest of the tied values.
  std::optional<double> Statistic(int64_t zone, int32_t code) const;
  std::vector<int64_t> Zones() const;
  const ZoneAccumulator* Zone(int64_t zone) const;

  // The output cell type and NoData of the (one) statistic asked for.
  HRESULT GetPixelTypeAndNoData(bool integerValues, quor::raster::PixelType* type, double* noData) const;
  // The zone raster with each cell holding its zone's statistic (the one
  // statistic of the bit field); NoData where none.
  HRESULT WriteZonalStatsRaster(const quor::raster::Operand& zones, const quor::raster::OutputTarget& output,
                                const quor::raster::RunOptions& options, std::string* why);

  // The partial result as a stream, and back. LoadTemp refuses a stream
  // that is truncated, oversized, of another version or inconsistent, and
  // never reads past its end; on failure the object is unchanged.
  HRESULT SaveTemp(std::vector<uint8_t>* out) const;
  HRESULT LoadTemp(const uint8_t* data, size_t size, std::string* why);

  uint32_t statisticBits() const { return bits_; }
  bool ignoreNoData() const { return ignoreNoData_; }
  bool integerValues() const { return integer_; }
  bool SetWriteStats(bool write) { return writeStats_ = write; }

  // The stream's format version and the largest stream LoadTemp reads.
  static constexpr uint32_t kStreamVersion = 2;
  static constexpr uint64_t kMaxStreamBytes = uint64_t{1} << 34;
  // The size of the stream of so many zones holding so many histogram bins
  // in all (saturating).
  static uint64_t StreamBytes(uint64_t zones, uint64_t bins);

 private:
  bool KeepHistogram() const { return (bits_ & kZsHistogramBits) != 0; }

  uint32_t bits_ = 0;
  bool ignoreNoData_ = true;
  bool integer_ = true;
  bool typeKnown_ = false;
  bool writeStats_ = true;
  bool computed_ = false;
  std::unordered_map<int64_t, ZoneAccumulator> zones_;
  std::unordered_map<int64_t, std::vector<std::optional<double>>> results_;  // code-indexed
};

// Writes the zone raster with each cell holding its zone's value from the
// lookup; NoData for NoData zones and zones the lookup lacks.
void WriteZoneValues(const quor::raster::Operand& zones, const std::unordered_map<int64_t, double>& lookup,
                     quor::raster::PixelType type, const quor::raster::OutputTarget& output,
                     const quor::raster::RunOptions& options, quor::raster::PassProgress pass = {1, 2});

// Zones given as features (a path as the feature opener takes it): every
// cell whose centre lies in a feature gets the feature's integer zone field
// (a later feature over an earlier one), written as an Int32 raster on the
// grid at outPath; the raster's operand. A field that is missing or not an
// integer field is refused.
quor::raster::Operand RasterizeZones(const std::string& featuresPath, const std::string& zoneField,
                                     const quor::raster::Grid& grid, const std::string& outPath);

// Zones given by a field of the zone raster's attribute table other than
// its Value: each cell's zone is that field of the row whose Value is the
// cell's; cells without a row, or whose row has no value there, are NoData.
// Written as an Int32 raster on the zones' grid at outPath. A missing
// table or field, a text field or a value that is no 32-bit whole number
// is refused.
quor::raster::Operand ZonesFromTableField(const quor::raster::Operand& zones, const std::string& zoneField,
                                          const std::string& outPath);

// The statistic of one accumulator, as ComputeZonalStats2 gives it.
std::optional<double> ZoneStatistic(const ZoneAccumulator& z, int32_t code, bool integer, bool ignoreNoData);

}  // namespace Zu
