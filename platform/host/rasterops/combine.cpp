/*
 * Numbers the distinct combinations of integer cell values across the inputs and writes those
 * numbers as a raster with an attribute table. Combine and Combinatorial differ only in the filter
 * they hand to Run, which reads the inputs twice: the first pass collects the combinations and
 * their counts, the second writes each cell's number. Between the passes the combinations are
 * sorted, and both the cell numbers and the table rows follow that one order, so it must stay the
 * same in both places.
 */
#include "platform/host/rasterops/combine.h"

#include "platform/host/rasterops/raster_table.h"

#include <gdal_priv.h>
#include <gdal_rat.h>

#include <cctype>
#include <map>
#include <unordered_map>

namespace quor::raster {

namespace {

using Key = std::vector<int64_t>;

// Mixes the values in sequence, so the position of a value matters as well as the value itself.
// The final shift folds the high bits, where the multiplications gather most of the mixing, back
// into the low ones.
struct KeyHash {
  size_t operator()(const Key& k) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int64_t v : k) {
      h ^= static_cast<uint64_t>(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      h *= 0xBF58476D1CE4E5B9ull;
    }
    return static_cast<size_t>(h ^ (h >> 31));
  }
};

// Which cells take part: all for Combine, the combinatorial rule for two.
using Filter = bool (*)(const Key&);
bool PassAll(const Key&) { return true; }
// Reads the first two entries, so it needs a key from two inputs, as do the other two-input
// filters below.
bool PassAnd(const Key& k) { return k[0] != 0 && k[1] != 0; }
bool PassOr(const Key& k) { return k[0] != 0 || k[1] != 0; }
// Compares whether each value is nonzero, not the values themselves: 3 and 5 fail since both are
// nonzero, while 0 and 5 pass.
bool PassXOr(const Key& k) { return (k[0] != 0) != (k[1] != 0); }

OpResult Run(std::span<const Operand> rasters, Filter filter, const char* what, const OutputTarget& out,
             const RunOptions& options) {
  if (rasters.empty()) throw OpError(E_INVALIDARG, std::string(what) + " needs at least one input raster.");
  std::vector<std::string> names;
  for (const Operand& r : rasters) {
    if (!r.IsRaster()) throw OpError(E_INVALIDARG, std::string(what) + " takes rasters only, not constants.");
    InputInfo info = DescribeInput(r);
    // The keys hold int64 values, so fractions would be cut off and different cell values would
    // fall together.
    if (IsFloat(info.type))
      throw OpError(E_INVALIDARG, std::string(what) + " takes integer rasters only; '" + r.path + "' has " +
                                      PixelTypeName(info.type) + " cells.");
    names.push_back(info.name);
  }
  const size_t n = rasters.size();
  const Grid grid = ResolveGrid(rasters, options);
  const int workers = WorkerCount(grid, options, rasters.size());

  // Pass 1: the distinct combinations with their cell counts.
  std::vector<std::unordered_map<Key, int64_t, KeyHash>> partial(static_cast<size_t>(workers));
  // Each worker counts into its own map, which avoids a lock in the cell loop. A cell with NoData
  // in any input is left out, and so is one the filter rejects.
  ScanBlocks(
      rasters,
      [&](int worker, const BlockWindow& w, std::span<const InputBlock> in) {
        auto& map = partial[static_cast<size_t>(worker)];
        Key key(n);
        const size_t cells = w.Count();
        for (size_t i = 0; i < cells; ++i) {
          bool valid = true;
          for (size_t k = 0; k < n && valid; ++k) {
            valid = in[k].valid[i];
            key[k] = static_cast<int64_t>(in[k].values[i]);
          }
          if (!valid || !filter(key)) continue;
          auto it = map.find(key);
          if (it != map.end()) ++it->second;
          else map.emplace(key, 1);
        }
      },
      options, {0, 2});
  // The ordered map adds up the workers' counts and sorts the keys by first input, then second and
  // so on. The numbering therefore doesn't depend on which worker met a combination first.
  std::map<Key, int64_t> all;
  for (auto& m : partial)
    for (auto& [k, c] : m) all[k] += c;
  partial.clear();
  // The numbers and the table's row count are both 32-bit signed, so this check has to come before
  // either is made.
  if (all.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw OpError(E_FAIL, std::string(what) + " found more combinations than a 32-bit raster can number.");
  std::unordered_map<Key, int32_t, KeyHash> ids;
  ids.reserve(all.size());
  int32_t next = 1;
  // Numbers start at 1 because 0 is kept for filtered cells. Keys (1,5), (2,3) and (2,4) become 1,
  // 2 and 3.
  for (auto& [k, c] : all) ids.emplace(k, next++);

  // Pass 2: the numbers, and the table.
  EvaluateSpec spec;
  spec.inputs.assign(rasters.begin(), rasters.end());
  spec.outType = PixelType::S32;
  spec.output = out;
  // Works on captured references, so ids and the other locals must stay alive and unchanged until
  // EvaluateBlocks is done.
  spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    Key key(n);
    const size_t cells = w.Count();
    for (size_t i = 0; i < cells; ++i) {
      bool valid = true;
      for (size_t k = 0; k < n && valid; ++k) {
        valid = in[k].valid[i];
        key[k] = static_cast<int64_t>(in[k].values[i]);
      }
      o.valid[i] = valid;
      if (!valid) continue;
      // A valid cell that the filter rejects becomes 0, not NoData. With And, inputs 0 and 7 give
      // 0, while NoData in either input gives NoData.
      auto it = filter(key) ? ids.find(key) : ids.end();
      o.values[i] = it == ids.end() ? 0.0 : static_cast<double>(it->second);
    }
  };
  std::vector<std::string> columns = CombineColumnNames(names);
  spec.finish = [&](GDALDataset& ds) {
    // Integer columns unless a value needs more than 32 bits.
    auto fits = [](int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); };
    // The choice is made per column over all rows, before the columns are created. A count of
    // 3,000,000,000 is above 2,147,483,647 and turns the whole Count column into a real one.
    std::vector<bool> integer(n + 1, true);  // [0]: Count, [j + 1]: input j
    for (auto& [k, c] : all) {
      integer[0] = integer[0] && fits(c);
      for (size_t j = 0; j < n; ++j) integer[j + 1] = integer[j + 1] && fits(k[j]);
    }
    GDALDefaultRasterAttributeTable rat;
    rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
    rat.CreateColumn("Count", integer[0] ? GFT_Integer : GFT_Real, GFU_PixelCount);
    for (size_t j = 0; j < n; ++j)
      rat.CreateColumn(columns[j].c_str(), integer[j + 1] ? GFT_Integer : GFT_Real, GFU_Generic);
    rat.SetRowCount(static_cast<int>(all.size()));
    int row = 0;
    // Walks the map in the same order that numbered the combinations, so row + 1 is the number
    // written to the cells.
    for (auto& [k, c] : all) {
      rat.SetValue(row, 0, row + 1);
      if (integer[0]) rat.SetValue(row, 1, static_cast<int>(c));
      else rat.SetValue(row, 1, static_cast<double>(c));
      for (size_t j = 0; j < n; ++j) {
        if (integer[j + 1]) rat.SetValue(row, static_cast<int>(j + 2), static_cast<int>(k[j]));
        else rat.SetValue(row, static_cast<int>(j + 2), static_cast<double>(k[j]));
      }
      ++row;
    }
    if (ds.GetRasterBand(1)->SetDefaultRAT(&rat) != CE_None)
      throw OpError(E_FAIL, "Cannot write the attribute table of '" + out.path + "'.");
  };
  EvaluateBlocks(spec, options, {1, 2});
  return {PixelType::S32, DefaultNoData(PixelType::S32)};
}

}  // namespace

// Makes each name usable and unique, ignoring case, against the two fixed columns and the names
// already given out. "land use" becomes "land_use", "2020" becomes "R2020" and "count" becomes
// "count_1". An empty name becomes "R".
std::vector<std::string> CombineColumnNames(std::span<const std::string> inputNames) {
  std::vector<std::string> out;
  auto taken = [&](const std::string& name) {
    if (EqualsIgnoreCase(name, "Value") || EqualsIgnoreCase(name, "Count")) return true;
    for (const std::string& o : out)
      if (EqualsIgnoreCase(o, name)) return true;
    return false;
  };
  for (const std::string& raw : inputNames) {
    std::string name;
    // The cast matters because isalnum is undefined for negative char values, which bytes beyond
    // ASCII can be.
    for (char c : raw) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name = "R" + name;
    if (name.size() > 64) name.resize(64);
    std::string unique = name;
    // The suffix is added after the cut to 64 characters, so the cut can't remove what makes the
    // name unique.
    for (int k = 1; taken(unique); ++k) unique = name + "_" + std::to_string(k);
    out.push_back(unique);
  }
  return out;
}

OpResult Combine(std::span<const Operand> rasters, const OutputTarget& out, const RunOptions& options) {
  return Run(rasters, PassAll, "Combine", out, options);
}

OpResult Combinatorial(CombinatorialOp op, const Operand& a, const Operand& b, const OutputTarget& out,
                       const RunOptions& options) {
  const Operand both[] = {a, b};
  switch (op) {
    case CombinatorialOp::And: return Run(both, PassAnd, "Combinatorial And", out, options);
    case CombinatorialOp::Or: return Run(both, PassOr, "Combinatorial Or", out, options);
    case CombinatorialOp::XOr: break;
  }
  return Run(both, PassXOr, "Combinatorial XOr", out, options);
}

}  // namespace quor::raster
