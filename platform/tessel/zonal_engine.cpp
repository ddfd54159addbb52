/*
 * Gathers counts, sums, extremes and histograms of a value raster per zone, derives statistics
 * from them and writes these back as a raster. Cells arrive through ComputeZonalStats1, AddCell,
 * Accumulate or LoadTemp and end up in zones_; ComputeZonalStats2 turns that into results_, which
 * Statistic and WriteZonalStatsRaster read. Each of those entry points clears computed_, so
 * Statistic answers nothing until the results are computed again. The integer flag must stay the
 * same from the first cell to the last merge, because it picks which pair of sums is filled and
 * read. SaveTemp carries accumulators, not results. Separate functions build zone rasters from a
 * table field or from features.
 */
#include "platform/tessel/zonal_engine.h"

#include "platform/host/rasterops/feature_raster.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/host/rasterops/raster_table.h"

#include <gdal_utils.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace Zu {

using quor::raster::BlockWindow;
using quor::raster::InputBlock;
using quor::raster::Operand;
using quor::raster::OpError;
using quor::raster::PixelType;

namespace {

// Adds x to s and collects in c the digits the rounded addition lost, so the true total is s + c.
// With s = 1e16 and x = 1, t rounds back to 1e16 and c grows by 1. Subtracting from the larger
// operand first is what recovers the lost part exactly; s is assigned last because the correction
// needs its old value. Compiler modes that reassociate floating-point arithmetic would cancel the
// correction to zero.
void CompensatedAdd(double& s, double& c, double x) {
  const double t = s + x;
  c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
  s = t;
}

// Hands hr back so that a caller can record the reason and leave in one return statement; a null
// why just drops the text.
HRESULT Refuse(std::string* why, HRESULT hr, const std::string& text) {
  if (why) *why = text;
  return hr;
}

// The stream: header, zones, checksum (FNV-1a 64 of all bytes before it).
constexpr char kMagic[4] = {'Q', 'Z', 'S', 'P'};
// 32 bytes: magic, version, statistic bits, the two flags, a reserved field, zone count and
// payload size. SaveTemp's Put calls must add up to this.
constexpr size_t kHeaderBytes = 4 + 4 + 4 + 1 + 1 + 2 + 8 + 8;
// 97 bytes: key, count, NoData flag, minimum, maximum, integer sum, the 128-bit sum of squares,
// four floating sums and the number of bins. The order of Put in SaveTemp and of Get in LoadTemp
// has to agree with it field by field.
constexpr size_t kZoneBytes = 8 + 8 + 1 + 8 + 8 + 8 + 16 + 8 * 4 + 8;
constexpr size_t kBinBytes = 16;

// SaveTemp and LoadTemp both hash through here, so a change to either constant makes streams
// already stored fail the checksum. The unsigned product wraps modulo 2^64 by definition.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Appends the raw bytes of each value in the host's byte order. Fields are put one at a time, so
// no struct padding enters the stream. It keeps only a reference, so the vector must outlive it.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  template <class T>
  void Put(T v) {
    // The offset is remembered rather than a pointer, since resize may move the buffer.
    const size_t at = out_.size();
    out_.resize(at + sizeof(T));
    std::memcpy(out_.data() + at, &v, sizeof(T));
  }

 private:
  std::vector<uint8_t>& out_;
};

// Every read checks what is left first.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), left_(n) {}
  template <class T>
  bool Get(T* v) {
    // On too few bytes neither *v nor the position changes, so the caller's initial value stays.
    if (left_ < sizeof(T)) return false;
    // A copy instead of a cast, because fields are not aligned: a zone's minimum starts 17 bytes
    // into its record.
    std::memcpy(v, p_, sizeof(T));
    p_ += sizeof(T);
    left_ -= sizeof(T);
    return true;
  }
  size_t left() const { return left_; }

 private:
  const uint8_t* p_;
  size_t left_;
};

}  // namespace

void ZoneAccumulator::Add(double v, bool integer, bool keepHistogram) {
  // The first value sets both extremes; comparing with the initial 0.0 would give values 5 and 7 a
  // minimum of 0.
  if (count == 0) {
    min = max = v;
  } else {
    min = std::min(min, v);
    max = std::max(max, v);
  }
  ++count;
  if (keepHistogram) ++histogram[v];
  if (integer) {
    const auto i = static_cast<int64_t>(v);
    isum += i;
    // Widened before multiplying: 4,000,000,000 squared is 1.6e19, more than int64_t holds.
    isumSq += static_cast<__int128>(i) * i;
  } else {
    CompensatedAdd(sum, sumComp, v);
    CompensatedAdd(sumSq, sumSqComp, v * v);
  }
}

void ZoneAccumulator::Merge(const ZoneAccumulator& o, bool integer) {
  // Taken before the early return, since a part may have seen nothing but NoData in this zone and
  // must still mark it.
  sawNoData = sawNoData || o.sawNoData;
  if (o.count == 0) return;
  if (count == 0) {
    min = o.min;
    max = o.max;
  } else {
    min = std::min(min, o.min);
    max = std::max(max, o.max);
  }
  count += o.count;
  for (const auto& [v, n] : o.histogram) histogram[v] += n;
  if (integer) {
    isum += o.isum;
    isumSq += o.isumSq;
  } else {
    // The other part's main sum is added with compensation, then its own collected remainder goes
    // straight into ours. Leaving out the second step would lose the digits that part had saved.
    CompensatedAdd(sum, sumComp, o.sum);
    sumComp += o.sumComp;
    CompensatedAdd(sumSq, sumSqComp, o.sumSq);
    sumSqComp += o.sumSqComp;
  }
}

std::optional<double> ZoneStatistic(const ZoneAccumulator& z, int32_t code, bool integer, bool ignoreNoData) {
  // With NoData not ignored, a single NoData cell voids every statistic of the zone, not just the
  // sums.
  if (z.count == 0 || (z.sawNoData && !ignoreNoData)) return std::nullopt;
  const auto n = static_cast<long double>(z.count);
  const long double total = integer ? static_cast<long double>(z.isum)
                                    : static_cast<long double>(z.sum) + static_cast<long double>(z.sumComp);
  switch (code) {
    case kZsMaximum: return z.max;
    case kZsMinimum: return z.min;
    case kZsRange: return z.max - z.min;
    case kZsSum: return static_cast<double>(total);
    case kZsMean: return static_cast<double>(total / n);
    // Population deviation, dividing by n and not n - 1. For the integers 1, 2, 3, 4 the numerator
    // is 4 * 30 - 10 * 10 = 20, the variance 20 / 16 = 1.25 and the result about 1.118. The count
    // limit keeps the integer numerator for smaller zones; larger zones and floating values use
    // the mean of squares minus the squared mean.
    case kZsStd: {
      long double var;
      if (integer && z.count < (int64_t{1} << 30)) {
        // Exact numerator n*Σx² - (Σx)² while it fits.
        const __int128 num = static_cast<__int128>(z.count) * z.isumSq -
                             static_cast<__int128>(z.isum) * static_cast<__int128>(z.isum);
        var = static_cast<long double>(num) / (n * n);
      } else {
        const long double sq = integer ? static_cast<long double>(z.isumSq)
                                       : static_cast<long double>(z.sumSq) + static_cast<long double>(z.sumSqComp);
        const long double mean = total / n;
        var = sq / n - mean * mean;
      }
      // Rounding in the floating branch can leave a variance slightly below zero for nearly equal
      // values; the clamp keeps the root from becoming NaN.
      return static_cast<double>(std::sqrt(std::max<long double>(0.0L, var)));
    }
    case kZsVariety: return static_cast<double>(z.histogram.size());
    case kZsMajority:
    case kZsMinority: {
      if (z.histogram.empty()) return std::nullopt;
      auto best = z.histogram.begin();
      // The map runs from the lowest value up and the comparison is strict, so a tie keeps the
      // earlier, smaller value. Using >= or <= would turn the tie rule round.
      for (auto it = z.histogram.begin(); it != z.histogram.end(); ++it)
        if (code == kZsMajority ? it->second > best->second : it->second < best->second) best = it;
      return best->first;
    }
    case kZsMedian: {
      if (z.histogram.empty()) return std::nullopt;
      // The values at sorted positions (n-1)/2 and n/2.
      const int64_t lo = (z.count - 1) / 2, hi = z.count / 2;
      // Walks the bins with seen as the number of cells before the current one. For values 1, 1,
      // 4, 9 the positions are 1 and 2: the bin of 1 covers position 1, the bin of 4 covers
      // position 2, and the median is 2.5. With an odd count both positions are equal and fall in
      // the same bin.
      std::optional<double> a, b;
      int64_t seen = 0;
      for (const auto& [v, c] : z.histogram) {
        if (!a && lo < seen + c) a = v;
        if (hi < seen + c) {
          b = v;
          break;
        }
        seen += c;
      }
      if (!a || !b) return std::nullopt;
      return (*a + *b) / 2.0;
    }
    default: return std::nullopt;
  }
}

// Bits outside codes 1 to 10 are dropped silently; if nothing remains, ComputeZonalStats1 refuses
// to run.
ZonalOpImpl::ZonalOpImpl(uint32_t statisticBits, bool ignoreNoData)
    : bits_(statisticBits & kZsAllBits), ignoreNoData_(ignoreNoData) {}

// Belongs before the first AddCell: it does not convert sums already gathered under the other
// type.
HRESULT ZonalOpImpl::SetValueType(bool integerValues, std::string*) {
  integer_ = integerValues;
  typeKnown_ = true;
  return S_OK;
}

void ZonalOpImpl::AddCell(int64_t zone, double value, bool valid) {
  computed_ = false;
  // Creates the zone even when the cell is NoData, so Zones also lists zones without a single
  // value.
  ZoneAccumulator& z = zones_[zone];
  if (valid)
    z.Add(value, integer_, KeepHistogram());
  else
    z.sawNoData = true;
}

// Scans the blocks into one partial result per worker and then merges these into this object.
// Zones already held are kept, so a second call adds to the first instead of replacing it. An
// OpError or a failed allocation becomes a return code here.
HRESULT ZonalOpImpl::ComputeZonalStats1(const Operand& zones, const Operand& values,
                                        const quor::raster::RunOptions& options, std::string* why) {
  if (bits_ == 0) return Refuse(why, E_INVALIDARG, "No zonal statistic is asked for.");
  try {
    const Operand inputs[] = {zones, values};
    if (quor::raster::IsFloat(quor::raster::DescribeInput(zones).type))
      return Refuse(why, E_INVALIDARG, "The zone raster must hold integers.");
    HRESULT hr = SetValueType(!quor::raster::IsFloat(quor::raster::DescribeInput(values).type), why);
    if (FAILED(hr)) return hr;
    quor::raster::ResolveGrid(inputs, options);
    const int workers = quor::raster::WorkerCount(quor::raster::ResolveGrid(inputs, options), options, 2);
    // The kernel below takes no lock; it relies on no two calls running at once under the same
    // worker number. At least one part exists even if the worker count comes back as zero.
    std::vector<ZonalOpImpl> parts(static_cast<size_t>(std::max(workers, 1)), ZonalOpImpl(bits_, ignoreNoData_));
    for (auto& p : parts) {
      // The constructor leaves the type at integer, and Accumulate refuses a part whose type
      // differs from ours.
      p.integer_ = integer_;
      p.typeKnown_ = true;
    }
    quor::raster::ScanBlocks(
        inputs,
        [&](int worker, const BlockWindow& w, std::span<const InputBlock> in) {
          ZonalOpImpl& part = parts[static_cast<size_t>(worker)];
          const bool hist = part.KeepHistogram();
          // Remembers the accumulator of the previous cell to spare a hash lookup. The pointer
          // survives later insertions, as unordered_map does not move its elements when it
          // rehashes. It starts null for each block; otherwise a first cell in zone 0 would match
          // the initial lastZone.
          ZoneAccumulator* last = nullptr;
          int64_t lastZone = 0;
          const size_t n = w.Count();
          for (size_t i = 0; i < n; ++i) {
            if (!in[0].valid[i]) continue;
            const auto zone = static_cast<int64_t>(in[0].values[i]);
            // Neighbouring cells mostly share a zone.
            if (!last || zone != lastZone) {
              last = &part.zones_[zone];
              lastZone = zone;
            }
            if (in[1].valid[i])
              last->Add(in[1].values[i], part.integer_, hist);
            else
              last->sawNoData = true;
          }
        },
        options, {0, 2});
    for (auto& p : parts) {
      hr = Accumulate(p, why);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (const OpError& e) {
    return Refuse(why, e.hr(), e.what());
  } catch (const std::bad_alloc&) {
    return Refuse(why, E_OUTOFMEMORY, "Out of memory while computing zonal statistics.");
  }
}

HRESULT ZonalOpImpl::Accumulate(const ZonalOpImpl& other, std::string* why) {
  // Merging an object into itself would count its cells twice.
  if (&other == this) return Refuse(why, E_INVALIDARG, "A partial result cannot be added to itself.");
  // An object without a type or zones takes over the type of the first part. A default object
  // starts as integer, so without this it would refuse a part of floating values.
  if (!typeKnown_ && zones_.empty()) {
    integer_ = other.integer_;
    typeKnown_ = other.typeKnown_;
  }
  // Different types fill different sums, and different bits may leave one side without histograms,
  // so such parts cannot be merged meaningfully.
  if (other.bits_ != bits_ || other.ignoreNoData_ != ignoreNoData_ || other.integer_ != integer_)
    return Refuse(why, E_INVALIDARG, "The partial zonal results were computed with different settings.");
  // A zone new to this object starts with count 0, and Merge then copies the extremes instead of
  // comparing with 0.0.
  for (const auto& [key, z] : other.zones_) zones_[key].Merge(z, integer_);
  computed_ = false;
  return S_OK;
}

// Rebuilds the results from scratch and leaves the accumulators alone, so more parts may be added
// afterwards and this called again.
HRESULT ZonalOpImpl::ComputeZonalStats2(std::string*) {
  results_.clear();
  for (const auto& [key, z] : zones_) {
    auto& r = results_[key];
    // Eleven slots let a code from 1 to 10 serve as the index; slot 0 stays empty, as do
    // statistics not asked for.
    r.assign(11, std::nullopt);
    for (int32_t code = 1; code <= 10; ++code)
      if (bits_ & ZonalBit(code)) r[static_cast<size_t>(code)] = ZoneStatistic(z, code, integer_, ignoreNoData_);
  }
  computed_ = true;
  return S_OK;
}

std::optional<double> ZonalOpImpl::Statistic(int64_t zone, int32_t code) const {
  if (!computed_ || code < 1 || code > 10) return std::nullopt;
  auto it = results_.find(zone);
  if (it == results_.end()) return std::nullopt;
  return it->second[static_cast<size_t>(code)];
}

// Sorted because the hash map has no useful order and SaveTemp writes zones in this one; LoadTemp
// refuses keys that do not rise.
std::vector<int64_t> ZonalOpImpl::Zones() const {
  std::vector<int64_t> keys;
  keys.reserve(zones_.size());
  for (const auto& kv : zones_) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The pointer refers into zones_, so it must not be used after LoadTemp has replaced the map.
const ZoneAccumulator* ZonalOpImpl::Zone(int64_t zone) const {
  auto it = zones_.find(zone);
  return it == zones_.end() ? nullptr : &it->second;
}

HRESULT ZonalOpImpl::GetPixelTypeAndNoData(bool integerValues, PixelType* type, double* noData) const {
  if (!type || !noData) return E_POINTER;
  // Statistics that pick a value (or count) stay integers on integer values.
  const uint32_t integerKinds = ZonalBit(kZsMajority) | ZonalBit(kZsMaximum) | ZonalBit(kZsMinimum) |
                                ZonalBit(kZsMinority) | ZonalBit(kZsRange) | ZonalBit(kZsVariety);
  // A variety is a count and therefore integral even on floating values. Otherwise the values must
  // be integers and every requested statistic must be in the list: maximum alone gives S32,
  // maximum together with mean gives F64.
  const bool integral = bits_ != 0 && (bits_ == ZonalBit(kZsVariety) || (integerValues && (bits_ & ~integerKinds) == 0));
  // Means, medians, deviations and sums keep every digit.
  *type = integral ? PixelType::S32 : PixelType::F64;
  *noData = quor::raster::DefaultNoData(*type);
  return S_OK;
}

HRESULT ZonalOpImpl::WriteZonalStatsRaster(const Operand& zones, const quor::raster::OutputTarget& output,
                                           const quor::raster::RunOptions& options, std::string* why) {
  int32_t code = 0;
  // Compares the whole bit field, so code stays 0 for two or more statistics as well as for none.
  for (int32_t c = 1; c <= 10; ++c)
    if (bits_ == ZonalBit(c)) code = c;
  if (code == 0) return Refuse(why, E_INVALIDARG, "A zonal statistics raster holds exactly one statistic.");
  if (!computed_) {
    HRESULT hr = ComputeZonalStats2(why);
    if (FAILED(hr)) return hr;
  }
  try {
    std::unordered_map<int64_t, double> lookup;
    lookup.reserve(results_.size());
    // Zones without a statistic are left out, which makes WriteZoneValues mark their cells as
    // NoData.
    for (const auto& [key, r] : results_)
      if (r[static_cast<size_t>(code)]) lookup.emplace(key, *r[static_cast<size_t>(code)]);
    PixelType type = PixelType::F64;
    double noData = 0.0;
    GetPixelTypeAndNoData(integer_, &type, &noData);
    WriteZoneValues(zones, lookup, type, output, options);
    return S_OK;
  } catch (const OpError& e) {
    return Refuse(why, e.hr(), e.what());
  } catch (const std::bad_alloc&) {
    return Refuse(why, E_OUTOFMEMORY, "Out of memory while writing the zonal statistics raster.");
  }
}

void WriteZoneValues(const Operand& zones, const std::unordered_map<int64_t, double>& lookup, PixelType type,
                     const quor::raster::OutputTarget& output, const quor::raster::RunOptions& options,
                     quor::raster::PassProgress pass) {
  quor::raster::EvaluateSpec spec;
  spec.inputs = {zones};
  spec.outType = type;
  spec.output = output;
  // The kernel holds the lookup by reference, so the map has to live until EvaluateBlocks has
  // returned.
  spec.kernel = [&lookup](const BlockWindow& w, std::span<const InputBlock> in, quor::raster::OutputBlock out) {
    const size_t n = w.Count();
    // Keeps the last lookup for runs of equal zones, misses included: an end iterator is
    // remembered just like a hit. haveLast is needed because lastZone starts at 0, a possible zone
    // number.
    auto it = lookup.end();
    int64_t lastZone = 0;
    bool haveLast = false;
    for (size_t i = 0; i < n; ++i) {
      // Cleared first, so both early exits below leave the cell as NoData.
      out.valid[i] = 0;
      if (!in[0].valid[i]) continue;
      const auto zone = static_cast<int64_t>(in[0].values[i]);
      if (!haveLast || zone != lastZone) {
        it = lookup.find(zone);
        lastZone = zone;
        haveLast = true;
      }
      if (it == lookup.end()) continue;
      out.values[i] = it->second;
      out.valid[i] = 1;
    }
  };
  quor::raster::EvaluateBlocks(spec, options, pass);
}

// Turns the table into a map from cell value to field value and lets WriteZoneValues write it. The
// checks run from the table to the field and its type, so each failure has its own message, and
// nothing is written before the last row has passed.
Operand ZonesFromTableField(const Operand& zones, const std::string& zoneField, const std::string& outPath) {
  const quor::raster::RasterTable table = quor::raster::ReadRasterTable(zones);
  if (table.Empty()) throw OpError(E_INVALIDARG, "The zone raster has no attribute table to take the zone field '" +
                                                     zoneField + "' from.");
  if (table.rowOfValue.empty())
    throw OpError(E_INVALIDARG, "The attribute table of the zone raster has no Value field.");
  const int at = table.Find(zoneField);
  if (at < 0) throw OpError(E_INVALIDARG, "The attribute table of the zone raster has no field '" + zoneField + "'.");
  if (table.columns[static_cast<size_t>(at)].isText)
    throw OpError(E_INVALIDARG, "The zone field '" + zoneField + "' holds text; zones are whole numbers.");
  std::unordered_map<int64_t, double> lookup;
  for (const auto& [value, row] : table.rowOfValue) {
    const quor::raster::FieldValue& f = table.rows[row][static_cast<size_t>(at)];
    if (f.isNull) continue;
    // NaN fails the first test because it is unequal to itself, and infinity fails the second.
    // 12.5 is refused as fractional; the limit is on the magnitude, so -2147483648 is refused too.
    if (f.number != std::floor(f.number) || std::abs(f.number) > 2147483647.0)
      throw OpError(E_INVALIDARG, "The zone field '" + zoneField + "' holds a value that is no 32-bit whole number.");
    // Zone cells are looked up as whole numbers. Without this test a row with Value 2.5 would be
    // truncated to 2 and could take the place of the real row 2.
    if (value == std::floor(value)) lookup.emplace(static_cast<int64_t>(value), f.number);
  }
  quor::raster::OutputTarget target;
  target.path = outPath;
  target.keepStatistics = false;
  WriteZoneValues(zones, lookup, PixelType::S32, target, quor::raster::RunOptions{});
  return Operand::Raster(outPath);
}

Operand RasterizeZones(const std::string& featuresPath, const std::string& zoneField, const quor::raster::Grid& grid,
                       const std::string& outPath) {
  const quor::data::VectorInput src = quor::raster::ReadFeatureLayer(featuresPath);
  OGRLayer* l = src.layer();
  const int at = l->GetLayerDefn()->GetFieldIndex(zoneField.c_str());
  // GetFieldIndex gives -1 for an unknown name, which must be caught before the index is used to
  // fetch the definition.
  if (at < 0) throw OpError(E_INVALIDARG, "The zone features have no field '" + zoneField + "'.");
  const OGRFieldType type = l->GetLayerDefn()->GetFieldDefn(at)->GetType();
  if (type != OFTInteger && type != OFTInteger64)
    throw OpError(E_INVALIDARG, "The zone field '" + zoneField + "' must hold integers.");
  quor::raster::BurnFieldOnGrid(src, zoneField, grid, outPath, "the zone features '" + featuresPath + "'");
  return Operand::Raster(outPath);
}

// Two zones with three bins in all take 32 + 2 * 97 + 3 * 16 + 8 = 282 bytes, the last 8 being the
// checksum. The 128-bit arithmetic cannot overflow for 64-bit arguments, so only the final
// narrowing needs the cap.
uint64_t ZonalOpImpl::StreamBytes(uint64_t zones, uint64_t bins) {
  const unsigned __int128 n = static_cast<unsigned __int128>(zones) * kZoneBytes +
                              static_cast<unsigned __int128>(bins) * kBinBytes + kHeaderBytes + 8;
  return n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
}

HRESULT ZonalOpImpl::SaveTemp(std::vector<uint8_t>* out) const {
  if (!out) return E_POINTER;
  try {
    out->clear();
    Writer w(*out);
    const auto keys = Zones();
    // The payload size stands in the header before the zones, so it is worked out in a pass of its
    // own. It covers neither header nor checksum.
    size_t payload = 0;
    for (int64_t k : keys) payload += kZoneBytes + kBinBytes * zones_.at(k).histogram.size();
    out->reserve(kHeaderBytes + payload + 8);
    for (char c : kMagic) w.Put(c);
    w.Put<uint32_t>(kStreamVersion);
    w.Put<uint32_t>(bits_);
    w.Put<uint8_t>(ignoreNoData_ ? 1 : 0);
    w.Put<uint8_t>(integer_ ? 1 : 0);
    w.Put<uint16_t>(0);
    w.Put<uint64_t>(keys.size());
    w.Put<uint64_t>(payload);
    for (int64_t k : keys) {
      const ZoneAccumulator& z = zones_.at(k);
      w.Put<int64_t>(k);
      w.Put<int64_t>(z.count);
      w.Put<uint8_t>(z.sawNoData ? 1 : 0);
      w.Put<double>(z.min);
      w.Put<double>(z.max);
      w.Put<int64_t>(z.isum);
      // The 128-bit sum goes out as low half, then high half. The cast to unsigned keeps the shift
      // a plain move of bits.
      w.Put<uint64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(z.isumSq)));
      w.Put<uint64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(z.isumSq) >> 64));
      w.Put<double>(z.sum);
      w.Put<double>(z.sumComp);
      w.Put<double>(z.sumSq);
      w.Put<double>(z.sumSqComp);
      w.Put<uint64_t>(z.histogram.size());
      for (const auto& [v, c] : z.histogram) {
        w.Put<double>(v);
        w.Put<int64_t>(c);
      }
    }
    // The hash is computed before Put enlarges the buffer, so it covers everything up to, but not
    // including, itself.
    w.Put<uint64_t>(Fnv1a(out->data(), out->size()));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Checks sizes, version and checksum first, then parses into a local map and assigns the members
// only once the whole stream has passed. That order is what leaves the object unchanged on
// failure.
HRESULT ZonalOpImpl::LoadTemp(const uint8_t* data, size_t size, std::string* why) {
  const HRESULT bad = E_INVALIDARG;
  if (!data && size) return E_POINTER;
  if (size > kMaxStreamBytes)
    return Refuse(why, bad, "The partial zonal result is larger than any this version writes.");
  // Guarantees at least 40 bytes, so the header reads below need no check of their own and left()
  // - 8 cannot wrap below zero.
  if (size < kHeaderBytes + 8) return Refuse(why, bad, "The partial zonal result is truncated.");
  Reader r(data, size);
  char magic[4];
  for (char& c : magic) r.Get(&c);
  if (std::memcmp(magic, kMagic, 4) != 0) return Refuse(why, bad, "The data is not a partial zonal result.");
  uint32_t version = 0, bits = 0;
  uint8_t ignore = 0, integer = 0;
  uint16_t reserved = 0;
  uint64_t zoneCount = 0, payload = 0;
  r.Get(&version);
  if (version != kStreamVersion)
    return Refuse(why, bad, "The partial zonal result has version " + std::to_string(version) + "; this reads version " +
                                std::to_string(kStreamVersion) + ".");
  r.Get(&bits);
  r.Get(&ignore);
  r.Get(&integer);
  r.Get(&reserved);
  r.Get(&zoneCount);
  r.Get(&payload);
  if (payload > r.left() - 8) return Refuse(why, bad, "The partial zonal result is truncated.");
  if (payload < r.left() - 8) return Refuse(why, bad, "The partial zonal result has bytes after its end.");
  uint64_t stored = 0;
  std::memcpy(&stored, data + size - 8, 8);
  if (stored != Fnv1a(data, size - 8)) return Refuse(why, bad, "The partial zonal result is damaged (checksum).");
  if ((bits & ~kZsAllBits) || bits == 0 || ignore > 1 || integer > 1 || reserved != 0)
    return Refuse(why, bad, "The partial zonal result has an invalid header.");
  // Bounds the count before it reaches reserve: a payload of 970 bytes holds at most 10 zones, so
  // a larger claim is refused without allocating for it.
  if (zoneCount > payload / kZoneBytes) return Refuse(why, bad, "The partial zonal result claims more zones than it holds.");
  const bool isInteger = integer == 1;
  const bool keepHist = (bits & kZsHistogramBits) != 0;
  Reader body(data + kHeaderBytes, static_cast<size_t>(payload));
  auto invalid = [&](uint64_t index, const char* what) {
    return Refuse(why, bad, "The partial zonal result is inconsistent at zone " + std::to_string(index) + ": " + what + ".");
  };
  try {
    std::unordered_map<int64_t, ZoneAccumulator> zones;
    zones.reserve(static_cast<size_t>(zoneCount));
    bool haveKey = false;
    int64_t lastKey = 0;
    for (uint64_t i = 0; i < zoneCount; ++i) {
      if (body.left() < kZoneBytes) return Refuse(why, bad, "The partial zonal result is truncated.");
      int64_t key = 0;
      ZoneAccumulator z;
      uint8_t saw = 0;
      uint64_t sqLo = 0, sqHi = 0, bins = 0;
      body.Get(&key);
      body.Get(&z.count);
      body.Get(&saw);
      body.Get(&z.min);
      body.Get(&z.max);
      body.Get(&z.isum);
      body.Get(&sqLo);
      body.Get(&sqHi);
      body.Get(&z.sum);
      body.Get(&z.sumComp);
      body.Get(&z.sumSq);
      body.Get(&z.sumSqComp);
      body.Get(&bins);
      z.isumSq = static_cast<__int128>((static_cast<unsigned __int128>(sqHi) << 64) | sqLo);
      z.sawNoData = saw == 1;
      // Strictly rising keys also rule out duplicates, which emplace would otherwise drop without
      // notice.
      if (haveKey && key <= lastKey) return invalid(i, "zones out of order");
      haveKey = true;
      lastKey = key;
      if (saw > 1 || z.count < 0) return invalid(i, "bad count");
      // Written as a negation so that a NaN in either extreme is refused as well.
      if (z.count > 0 && !(z.min <= z.max)) return invalid(i, "minimum above maximum");
      if (!isInteger && (z.isum != 0 || z.isumSq != 0)) return invalid(i, "integer sums on floating values");
      // Divides what is left instead of multiplying bins, since the product could overflow and
      // pass the test.
      if (bins > body.left() / kBinBytes) return Refuse(why, bad, "The partial zonal result is truncated.");
      if (!keepHist && bins != 0) return invalid(i, "a histogram that was not asked for");
      int64_t total = 0;
      bool haveValue = false;
      double lastValue = 0;
      // Each bin may hold no more cells than the count still allows: with a count of 10 and 7
      // already seen, a bin of 4 is refused. Subtracting in that test keeps total from ever
      // overflowing.
      for (uint64_t b = 0; b < bins; ++b) {
        double v = 0;
        int64_t c = 0;
        body.Get(&v);
        body.Get(&c);
        // Rising values; a NaN is never a cell's value.
        if (c <= 0 || std::isnan(v) || (haveValue && !(v > lastValue)) || c > z.count - total)
          return invalid(i, "bad histogram");
        haveValue = true;
        lastValue = v;
        total += c;
        // Values rise, so the end is the right hint and each insertion takes constant time.
        z.histogram.emplace_hint(z.histogram.end(), v, c);
      }
      // The median walks the histogram by positions taken from the count, so the two must agree
      // exactly.
      if (keepHist && total != z.count) return invalid(i, "histogram and count disagree");
      zones.emplace(key, std::move(z));
    }
    if (body.left() != 0) return Refuse(why, bad, "The partial zonal result has bytes after its last zone.");
    // From here on nothing allocates, so the members change together. Old results are dropped
    // because they belong to the replaced zones.
    bits_ = bits;
    ignoreNoData_ = ignore == 1;
    integer_ = isInteger;
    typeKnown_ = true;
    computed_ = false;
    zones_ = std::move(zones);
    results_.clear();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return Refuse(why, E_OUTOFMEMORY, "Out of memory while reading a partial zonal result.");
  }
}

}  // namespace Zu
