/*
 * Gives cells new values through remaps, attribute fields or zones. The reclass functions turn a
 * file or table rows into a Remap, which Reclassify compiles into sorted entries and searches for
 * each valid cell, while Lookup takes the number from the raster's attribute table. Slice has to
 * scan the raster for its range, and for two of its methods for a histogram, before it can assign
 * zones. Each operation ends in EvaluateBlocks with a kernel that only reads what it captured, and
 * arguments are checked before that call.
 */
#include "platform/host/rasterops/reclass_ops.h"

#include "platform/host/rasterops/raster_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace quor::raster {

namespace {

std::string Describe(const RemapEntry& e) {
  std::ostringstream s;
  s.precision(17);
  if (e.line > 0) s << "line " << e.line;
  else if (e.low == e.high) s << "the value " << e.low;
  else s << "the range " << e.low << " to " << e.high;
  return s.str();
}

bool IsIntegral(double v) {
  return std::isfinite(v) && v == std::trunc(v) && v >= -2147483648.0 && v <= 2147483647.0;
}

}  // namespace

CompiledRemap::CompiledRemap(const Remap& remap) : remap_(remap), sorted_(remap.entries) {
  for (const RemapEntry& e : sorted_) {
    // NaN compares false with everything, so it would pass the next test and upset the order the
    // sort relies on.
    if (!std::isfinite(e.low) || !std::isfinite(e.high))
      throw OpError(E_INVALIDARG, "The remap has a bound that is not a finite number at " + Describe(e) + ".");
    if (e.low > e.high)
      throw OpError(E_INVALIDARG, "The remap's low value is above its high value at " + Describe(e) + ".");
  }
  std::stable_sort(sorted_.begin(), sorted_.end(), [](const RemapEntry& a, const RemapEntry& b) {
    return a.low < b.low || (a.low == b.low && a.high < b.high);
  });
  lowExclusive_.assign(sorted_.size(), 0);
  size_t reach = 0;  // the entry reaching highest so far
  for (size_t i = 1; i < sorted_.size(); ++i) {
    const RemapEntry& prev = sorted_[reach];
    const RemapEntry& cur = sorted_[i];
    // Two real ranges may share an end: 0 to 5 and 5 to 10 are accepted, and 5 goes to the first.
    // A single value on an end, such as 5 to 5 beside 0 to 5, fails this test and is refused as an
    // overlap, as is a duplicate.
    bool touches = cur.low == prev.high && prev.low < prev.high && cur.low < cur.high;
    if (touches) lowExclusive_[i] = 1;  // the shared end stays with the lower range
    else if (cur.low <= prev.high)
      throw OpError(E_INVALIDARG, "The remap's entries overlap: " + Describe(prev) + " and " + Describe(cur) + ".");
    if (cur.high > sorted_[reach].high) reach = i;
  }
}

// Finds the last entry whose low is at most v; as entries do not overlap, an earlier one can hold
// v only at a shared end. With 0 to 5 and 5 to 10, v = 5 lands on the second, whose low is
// exclusive, and steps back to the first; 7 stays on the second; 12 is above its high and finds
// nothing.
const RemapEntry* CompiledRemap::Find(double v) const {
  auto it = std::upper_bound(sorted_.begin(), sorted_.end(), v, [](double x, const RemapEntry& e) { return x < e.low; });
  if (it == sorted_.begin()) return nullptr;
  size_t k = static_cast<size_t>(it - sorted_.begin()) - 1;
  if (v == sorted_[k].low && lowExclusive_[k]) return k > 0 && sorted_[k - 1].high == v ? &sorted_[k - 1] : nullptr;
  return v <= sorted_[k].high ? &sorted_[k] : nullptr;
}

// Drops what follows a #, skips blank lines and splits the rest at the one colon. '1 5 : 10'
// becomes low 1, high 5, to 10; '7 : NoData' becomes 7 to 7 with no new value. The first bad line
// throws, so no partly read remap is returned.
Remap ParseRemapText(std::string_view text, const std::string& sourceName) {
  Remap remap;
  int lineNo = 0;
  int noDataLine = 0;
  size_t start = 0;
  auto fail = [&](const std::string& what) {
    throw OpError(E_INVALIDARG, "The remap file '" + sourceName + "', line " + std::to_string(lineNo) + ": " + what);
  };
  auto isNoData = [](std::string_view t) { return EqualsIgnoreCase(t, "NoData"); };
  auto number = [&](std::string_view t, double& out) {
    std::string s(t);
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars stops at the first character it cannot use, so without the test on p '12abc'
    // would pass as 12. It also reads 'inf' and 'nan', which isfinite refuses.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty() || !std::isfinite(out))
      fail("'" + std::string(t) + "' is not a number.");
  };
  auto words = [](std::string_view t) {
    std::vector<std::string_view> w;
    size_t i = 0;
    while (i < t.size()) {
      while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
      size_t j = i;
      while (j < t.size() && !std::isspace(static_cast<unsigned char>(t[j]))) ++j;
      if (j > i) w.push_back(t.substr(i, j - i));
      i = j;
    }
    return w;
  };
  // With <=, an empty text or the end after a final newline still passes once as a blank line,
  // where the break ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      if (end == text.size()) break;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos)
      fail("expected 'old : new', 'low high : new' or 'NoData : new'.");
    auto left = words(line.substr(0, colon));
    auto right = words(line.substr(colon + 1));
    if (right.size() != 1) fail("expected one new value (a number or NoData) after ':'.");
    std::optional<double> to;
    if (!isNoData(right[0])) {
      double v;
      number(right[0], v);
      to = v;
    }
    if (left.size() == 1 && isNoData(left[0])) {
      if (remap.hasNoDataEntry)
        fail("NoData is given a new value twice (first on line " + std::to_string(noDataLine) + ").");
      remap.hasNoDataEntry = true;
      remap.noDataTo = to;
      noDataLine = lineNo;
    } else if (left.size() == 1 || left.size() == 2) {
      RemapEntry e;
      number(left[0], e.low);
      e.high = e.low;
      if (left.size() == 2) number(left[1], e.high);
      if (e.low > e.high) fail("the low value is above the high value.");
      e.to = to;
      e.line = lineNo;
      remap.entries.push_back(e);
    } else {
      fail("expected one value or a low and a high value before ':'.");
    }
    if (end == text.size()) break;
  }
  if (remap.entries.empty() && !remap.hasNoDataEntry)
    throw OpError(E_INVALIDARG, "The remap file '" + sourceName + "' has no entries.");
  // Compiled only for its checks, so that overlaps are reported with the file's name and the lines
  // involved.
  try {
    CompiledRemap check(remap);
  } catch (const OpError& e) {
    throw OpError(E_INVALIDARG, "The remap file '" + sourceName + "': " + e.what());
  }
  return remap;
}

Remap ReadRemapFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OpError(E_INVALIDARG, "Cannot read the remap file '" + path + "'.");
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw OpError(E_INVALIDARG, "Cannot read the remap file '" + path + "'.");
  return ParseRemapText(s.str(), path);
}

OpResult Reclassify(const Operand& input, const Remap& remap, bool keepMissing, const OutputTarget& out,
                    const RunOptions& options) {
  auto compiled = std::make_shared<CompiledRemap>(remap);
  const Operand inputs[] = {input};
  auto typed = DescribeAll(inputs);
  // S32 needs every value written to be a whole number in its range. Unmatched cells matter only
  // when they are kept, and entries that give NoData do not matter. New values 1 and 2 give S32; a
  // 2.5 among them makes the output floating point.
  bool integer = !keepMissing || typed[0].integer;
  for (const RemapEntry& e : remap.entries) integer = integer && (!e.to || IsIntegral(*e.to));
  if (remap.noDataTo) integer = integer && IsIntegral(*remap.noDataTo);
  PixelType type = integer ? PixelType::S32 : FloatType(typed);
  EvaluateSpec spec;
  spec.inputs = {input};
  spec.outType = type;
  spec.output = out;
  spec.kernel = [compiled, keepMissing](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    const Remap& r = compiled->Source();
    const size_t n = w.Count();
    for (size_t i = 0; i < n; ++i) {
      if (!in[0].valid[i]) {
        // noDataTo is empty both without a NoData entry and for 'NoData : NoData'; either way the
        // cell stays NoData.
        o.valid[i] = r.noDataTo.has_value();
        o.values[i] = r.noDataTo.value_or(0.0);
        continue;
      }
      const double v = in[0].values[i];
      if (const RemapEntry* e = compiled->Find(v)) {
        o.valid[i] = e->to.has_value();
        o.values[i] = e->to.value_or(0.0);
      } else {
        o.valid[i] = keepMissing;
        o.values[i] = v;
      }
    }
  };
  EvaluateBlocks(spec, options);
  return {type, DefaultNoData(type)};
}

OpResult ReclassByAsciiFile(const Operand& input, const std::string& remapFile, bool keepMissing,
                            const OutputTarget& out, const RunOptions& options) {
  return Reclassify(input, ReadRemapFile(remapFile), keepMissing, out, options);
}

OpResult ReclassByTable(const Operand& input, std::span<const RemapTableRow> rows, bool keepMissing,
                        const OutputTarget& out, const RunOptions& options) {
  Remap remap;
  for (const RemapTableRow& r : rows) remap.entries.push_back({r.from, r.to, r.output, 0});
  return Reclassify(input, remap, keepMissing, out, options);
}

OpResult Lookup(const Operand& input, std::string_view field, const OutputTarget& out, const RunOptions& options) {
  auto table = std::make_shared<RasterTable>(ReadRasterTable(input));
  if (table->Empty()) throw OpError(E_INVALIDARG, "'" + input.path + "' has no attribute table.");
  // Rows without an index mean that Value is absent or text. A table with columns but no rows
  // passes, and every cell becomes NoData.
  if (table->rowOfValue.empty() && !table->rows.empty())
    throw OpError(E_INVALIDARG, "The attribute table of '" + input.path + "' has no numeric field Value.");
  const int col = table->Find(field);
  if (col < 0)
    throw OpError(E_INVALIDARG, "The attribute table of '" + input.path + "' has no field '" + std::string(field) + "'.");
  const TableColumn& c = table->columns[static_cast<size_t>(col)];
  if (c.isText) throw OpError(E_INVALIDARG, "The field '" + c.name + "' holds text, not numbers.");
  PixelType type = c.isInteger ? PixelType::S32 : PixelType::F32;
  EvaluateSpec spec;
  spec.inputs = {input};
  spec.outType = type;
  spec.output = out;
  spec.kernel = [table, col](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    const size_t n = w.Count();
    for (size_t i = 0; i < n; ++i) {
      const std::vector<FieldValue>* row = in[0].valid[i] ? table->RowFor(in[0].values[i]) : nullptr;
      o.valid[i] = row && !(*row)[static_cast<size_t>(col)].isNull;
      o.values[i] = row ? (*row)[static_cast<size_t>(col)].number : 0.0;
    }
  };
  EvaluateBlocks(spec, options);
  return {type, DefaultNoData(type)};
}

// Gives whole bins to zones so that the zones hold roughly equal numbers of cells. Counts 2, 2, 4
// in 2 zones: the middles 1, 3 and 6 of 8 cells give 0.25, 0.75 and 1.5, so zones 0, 0, 1. A bin
// is not split, so a large one can leave zones unused.
std::vector<int32_t> EqualAreaZones(std::span<const int64_t> counts, int32_t zones) {
  int64_t total = 0;
  for (int64_t c : counts) total += c;
  std::vector<int32_t> out(counts.size(), 0);
  if (total == 0) return out;
  int64_t before = 0;
  for (size_t b = 0; b < counts.size(); ++b) {
    // The zone where the bin's middle cell falls.
    double mid = static_cast<double>(before) + static_cast<double>(counts[b]) / 2.0;
    out[b] = std::min<int32_t>(zones - 1, static_cast<int32_t>(std::floor(zones * mid / static_cast<double>(total))));
    before += counts[b];
  }
  return out;
}

// Cuts the non-empty bins into runs with the least total squared deviation from each run's mean,
// by dynamic programming; centres must rise. For one cell each at 1, 2 and 10 in 2 zones, cutting
// before 10 costs 0.5 and cutting before 2 costs 32, so the zones are 0, 0, 1.
std::vector<int32_t> NaturalBreaksZones(std::span<const double> centres, std::span<const int64_t> counts,
                                        int32_t zones) {
  std::vector<size_t> used;  // non-empty bins
  for (size_t b = 0; b < counts.size(); ++b)
    if (counts[b] > 0) used.push_back(b);
  std::vector<int32_t> out(counts.size(), 0);
  const size_t m = used.size();
  if (m == 0) return out;
  // Each class needs at least one non-empty bin; with fewer bins than zones, the higher zones stay
  // unused.
  const size_t k = std::min<size_t>(static_cast<size_t>(zones), m);
  // Prefix sums of weight, weighted value and weighted square.
  std::vector<double> w(m + 1, 0), wx(m + 1, 0), wxx(m + 1, 0);
  for (size_t i = 0; i < m; ++i) {
    double c = static_cast<double>(counts[used[i]]), x = centres[used[i]];
    w[i + 1] = w[i] + c;
    wx[i + 1] = wx[i] + c * x;
    wxx[i + 1] = wxx[i] + c * x * x;
  }
  // The squared deviation from the mean, taken from the prefix sums without a loop. The weight sw
  // is above 0 because empty bins were dropped, and max removes a small negative left by rounding.
  auto cost = [&](size_t a, size_t b) {  // items a..b-1
    double sw = w[b] - w[a], sx = wx[b] - wx[a];
    return std::max(0.0, (wxx[b] - wxx[a]) - sx * sx / sw);
  };
  const double inf = std::numeric_limits<double>::infinity();
  // best[j][i]: least cost of the first i items in j classes; cut[j][i]: start of the last class.
  std::vector<std::vector<double>> best(k + 1, std::vector<double>(m + 1, inf));
  std::vector<std::vector<size_t>> cut(k + 1, std::vector<size_t>(m + 1, 0));
  best[0][0] = 0;
  for (size_t j = 1; j <= k; ++j)
    for (size_t i = j; i <= m; ++i)
      for (size_t s = j - 1; s < i; ++s) {
        if (best[j - 1][s] == inf) continue;
        double c = best[j - 1][s] + cost(s, i);
        if (c < best[j][i]) {
          best[j][i] = c;
          cut[j][i] = s;
        }
      }
  // Walks the cuts back from the last class: where one class starts, the class below it ends.
  std::vector<int32_t> itemZone(m, 0);
  size_t i = m;
  for (size_t j = k; j >= 1; --j) {
    size_t s = cut[j][i];
    for (size_t t = s; t < i; ++t) itemZone[t] = static_cast<int32_t>(j - 1);
    i = s;
  }
  int32_t zone = 0;
  for (size_t b = 0, u = 0; b < counts.size(); ++b) {
    // An empty bin takes the zone of the non-empty bin before it, or 0 ahead of the first.
    if (u < m && used[u] == b) zone = itemZone[u++];
    out[b] = zone;
  }
  return out;
}

OpResult Slice(const Operand& input, int32_t method, int32_t zones, int32_t baseZone, const OutputTarget& out,
               const RunOptions& options) {
  if (method < 0 || method > 2)
    throw OpError(E_INVALIDARG, "The slice method " + std::to_string(method) + " is not known.");
  if (zones < 1) throw OpError(E_INVALIDARG, "Slice needs at least one output zone.");
  if (static_cast<int64_t>(baseZone) + zones - 1 > std::numeric_limits<int32_t>::max())
    throw OpError(E_INVALIDARG, "The base zone and the number of zones go beyond 32-bit zone numbers.");
  const auto m = static_cast<SliceMethod>(method);
  const Operand inputs[] = {input};
  const bool integer = DescribeAll(inputs)[0].integer;
  const Grid grid = ResolveGrid(inputs, options);
  const int workers = WorkerCount(grid, options, 1);
  const int passes = m == SliceMethod::EqualInterval ? 2 : 3;

  // Pass 1: the range of the valid values.
  std::vector<std::pair<double, double>> ranges(static_cast<size_t>(workers),
                                                {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
  // Each worker widens only its own slot, so the scan needs no lock; the slots are merged
  // afterwards.
  ScanBlocks(
      inputs,
      [&](int worker, const BlockWindow& w, std::span<const InputBlock> in) {
        auto& [lo, hi] = ranges[static_cast<size_t>(worker)];
        for (size_t i = 0; i < w.Count(); ++i)
          if (in[0].valid[i]) {
            lo = std::min(lo, in[0].values[i]);
            hi = std::max(hi, in[0].values[i]);
          }
      },
      options, {0, passes});
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (auto [a, b] : ranges) {
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  const bool any = lo <= hi;
  const double width = any ? hi - lo : 0.0;

  // The bin of a value: one per integer value when they fit, else equal bins.
  const size_t maxBins = m == SliceMethod::NaturalBreaks ? 1024 : 4096;
  // Integer values 3 to 7 have width 4 and get 5 bins, with 5 in bin 2.
  const bool perValue = integer && any && width + 1 <= static_cast<double>(maxBins);
  const size_t bins = !any ? 1 : perValue ? static_cast<size_t>(width) + 1 : maxBins;
  auto binOf = [=](double v) -> size_t {
    if (perValue) return static_cast<size_t>(v - lo);
    if (width == 0) return 0;
    double b = std::floor((v - lo) / width * static_cast<double>(bins));
    // The highest value computes to index bins, one past the end, and is moved into the last bin.
    return std::min(bins - 1, static_cast<size_t>(std::max(0.0, b)));
  };

  std::vector<int32_t> binZone;
  if (m != SliceMethod::EqualInterval && any) {
    std::vector<std::vector<int64_t>> partial(static_cast<size_t>(workers), std::vector<int64_t>(bins, 0));
    ScanBlocks(
        inputs,
        [&](int worker, const BlockWindow& w, std::span<const InputBlock> in) {
          auto& h = partial[static_cast<size_t>(worker)];
          for (size_t i = 0; i < w.Count(); ++i)
            if (in[0].valid[i]) ++h[binOf(in[0].values[i])];
        },
        options, {1, passes});
    std::vector<int64_t> counts(bins, 0);
    for (auto& h : partial)
      for (size_t b = 0; b < bins; ++b) counts[b] += h[b];
    if (m == SliceMethod::EqualArea) {
      binZone = EqualAreaZones(counts, zones);
    } else {
      std::vector<double> centres(bins);
      for (size_t b = 0; b < bins; ++b)
        centres[b] = perValue ? lo + static_cast<double>(b) : lo + (static_cast<double>(b) + 0.5) * width / static_cast<double>(bins);
      binZone = NaturalBreaksZones(centres, counts, zones);
    }
  }

  EvaluateSpec spec;
  spec.inputs = {input};
  spec.outType = PixelType::S32;
  spec.output = out;
  // Captures locals by reference, so the spec must not be used after Slice returns. binZone is
  // empty when no cell is valid, but then no cell reaches it.
  spec.kernel = [&, m](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    for (size_t i = 0; i < w.Count(); ++i) {
      o.valid[i] = in[0].valid[i];
      if (!in[0].valid[i]) continue;
      const double v = in[0].values[i];
      int32_t z;
      if (m == SliceMethod::EqualInterval) {
        // With lo 0, hi 10 and 5 zones, 2 gives zone 1, and 10 would give 5, which the minimum
        // brings back to 4. A raster of one value has width 0 and takes zone 0 without a division.
        z = width == 0 ? 0 : static_cast<int32_t>(std::min<double>(zones - 1, std::floor((v - lo) / width * zones)));
      } else {
        z = binZone[binOf(v)];
      }
      o.values[i] = static_cast<double>(baseZone) + z;
    }
  };
  EvaluateBlocks(spec, options, {passes - 1, passes});
  return {PixelType::S32, DefaultNoData(PixelType::S32)};
}

}  // namespace quor::raster
