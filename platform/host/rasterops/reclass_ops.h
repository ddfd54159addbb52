#pragma once
// The reclass operator: remaps of single values and ranges, lookup by a
// table field, reclass by table and by ASCII remap file, and slice.
#include "platform/host/rasterops/type_rules.h"

namespace quor::raster {

struct RemapEntry {
  double low = 0;
  double high = 0;            // low == high: a single value
  std::optional<double> to;   // none: NoData
  int line = 0;               // source line of a remap file (0: none)
};

struct Remap {
  std::vector<RemapEntry> entries;
  bool hasNoDataEntry = false;
  std::optional<double> noDataTo;  // the new value of NoData cells
};

// Ends are inclusive; a range starting where a lower range ends leaves that
// value to the lower range. Throws OpError for low above high or overlapping
// entries (naming both).
class CompiledRemap {
 public:
  explicit CompiledRemap(const Remap& remap);
  // The entry covering v, or nullptr.
  const RemapEntry* Find(double v) const;
  const Remap& Source() const { return remap_; }

 private:
  Remap remap_;
  std::vector<RemapEntry> sorted_;
  std::vector<uint8_t> lowExclusive_;
};

// Reads an ASCII remap file ("old : new", "low high : new", "NoData : new",
// '#' comments). Throws OpError naming the file and the line.
Remap ReadRemapFile(const std::string& path);
Remap ParseRemapText(std::string_view text, const std::string& sourceName);

// keepMissing: values no entry covers keep their value; else NoData.
OpResult Reclassify(const Operand& input, const Remap& remap, bool keepMissing, const OutputTarget& out,
                    const RunOptions& options);
OpResult ReclassByAsciiFile(const Operand& input, const std::string& remapFile, bool keepMissing,
                            const OutputTarget& out, const RunOptions& options);

struct RemapTableRow {
  double from = 0;
  double to = 0;
  std::optional<double> output;  // none: NoData
};
OpResult ReclassByTable(const Operand& input, std::span<const RemapTableRow> rows, bool keepMissing,
                        const OutputTarget& out, const RunOptions& options);

// The field of the input's attribute table for each cell's value.
OpResult Lookup(const Operand& input, std::string_view field, const OutputTarget& out, const RunOptions& options);

enum class SliceMethod : int32_t { EqualInterval = 0, EqualArea = 1, NaturalBreaks = 2 };

// Zones baseZone .. baseZone + zones - 1.
OpResult Slice(const Operand& input, int32_t method, int32_t zones, int32_t baseZone, const OutputTarget& out,
               const RunOptions& options);

// The slice rules over a histogram, for tests: bin counts in value order;
// the zone (0-based) of each bin.
std::vector<int32_t> EqualAreaZones(std::span<const int64_t> counts, int32_t zones);
std::vector<int32_t> NaturalBreaksZones(std::span<const double> centres, std::span<const int64_t> counts,
                                        int32_t zones);

}  // namespace quor::raster
