// The zonal engine: every statistic against the same statistic computed here
// from the zone's list of values; partial results over disjoint parts,
// carried through their stream, merge into exactly one pass; damaged
// streams are refused with a reason.
#include "platform/tessel/zonal_engine.h"
#include "platform/tessel/zonal_geometry.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "platform/host/data/drivers.h"

#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>

namespace {

using quor::raster::Operand;
using quor::raster::PixelType;
using quor::raster::RunOptions;
using quor::raster::testing::ND;
using Zu::ZonalOpImpl;

// The codes start at 1, so the table in Name keeps an empty text at index 0 and can be indexed by
// the code itself. This list, that table and the switch in Reference have to change together.
constexpr int32_t kCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const char* Name(int32_t code) {
  // The index is not checked, so the code passed in must lie between 0 and 10.
  static const char* names[] = {"",        "MAJORITY", "MAXIMUM", "MEAN", "MEDIAN", "MINIMUM",
                                "MINORITY", "RANGE",    "STD",     "SUM",  "VARIETY"};
  return names[code];
}

// The statistic from the list of values, by its definition.
std::optional<double> Reference(std::vector<double> v, int32_t code) {
  // A zone without a valid cell has no statistic at all, not a zero. The check also protects
  // front(), back() and the division by n below.
  if (v.empty()) return std::nullopt;
  // The list was passed by value, so sorting leaves the caller's copy alone. Minimum, maximum,
  // range and median are then read off by position.
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  long double sum = 0;
  for (double x : v) sum += x;
  const long double mean = sum / n;
  std::map<double, int> counts;
  for (double x : v) ++counts[x];
  switch (code) {
    case 1:
    case 6: {
      // The map runs from the smallest value up and the comparison is strict, so a tie stays with
      // the smaller value. For 5 5 2 2 9 the counts are 2:2, 5:2 and 9:1: majority stays at 2, and
      // minority moves to 9.
      double best = counts.begin()->first;
      int bestCount = counts.begin()->second;
      for (auto [x, c] : counts)
        if (code == 1 ? c > bestCount : c < bestCount) best = x, bestCount = c;
      return best;
    }
    case 2: return v.back();
    case 3: return static_cast<double>(mean);
    // An even count takes the mean of the two middle values, so 1 and 4 give 2.5.
    case 4: return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    case 5: return v.front();
    case 7: return v.back() - v.front();
    case 8: {
      long double ss = 0;
      for (double x : v) ss += (x - mean) * (x - mean);
      // Divides by n and not by n - 1. For 2 and 4 the mean is 3 and the squares add up to 2, so
      // the result is 1, where n - 1 would give about 1.41.
      return static_cast<double>(std::sqrt(ss / n));
    }
    case 9: return static_cast<double>(sum);
    case 10: return static_cast<double>(counts.size());
  }
  return std::nullopt;
}

struct Cell {
  int64_t zone;
  double value;
  bool valid;
};

// Cells of a few zones: integer values with repeats (so majority, minority
// and median have work), some NoData, one zone of NoData only.
std::vector<Cell> MakeCells(size_t count, bool integer, uint32_t seed) {
  // A fixed seed, with plain remainders in place of the library's distributions, gives the same
  // cells on each platform; the results of the distributions may differ between standard
  // libraries.
  std::mt19937 rng(seed);
  std::vector<Cell> cells;
  for (size_t i = 0; i < count; ++i) {
    // The remainder is made signed before 2 is taken away. In unsigned arithmetic the negative
    // zones would wrap to huge numbers.
    const int64_t zone = static_cast<int64_t>(rng() % 6) - 2;  // -2 .. 3
    const bool valid = zone != 3 && rng() % 9 != 0;
    // Integers run from -4 to 8, so 2000 cells repeat each of them often. The floating values are
    // sevenths, which binary mostly cannot hold exactly, so their sums do round.
    const double value = integer ? static_cast<double>(static_cast<int>(rng() % 13) - 4)
                                 : static_cast<double>(rng() % 100000) / 7.0 - 3000.0;
    cells.push_back({zone, value, valid});
  }
  return cells;
}

ZonalOpImpl OnePass(const std::vector<Cell>& cells, uint32_t bits, bool ignore, bool integer) {
  ZonalOpImpl z(bits, ignore);
  // The value type is set before the first cell is added, and ComputeZonalStats2 runs after the
  // last one. The statistics are read from the returned object after that.
  EXPECT_EQ(z.SetValueType(integer, nullptr), S_OK);
  for (const Cell& c : cells) z.AddCell(c.zone, c.value, c.valid);
  EXPECT_EQ(z.ComputeZonalStats2(nullptr), S_OK);
  return z;
}

TEST(ZonalEngine, EveryStatisticMatchesItsDefinition) {
  struct Case {
    bool integer, ignore;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.integer ? "integer" : "floating") + (c.ignore ? ", NoData ignored" : ", NoData counts"));
    const auto cells = MakeCells(2000, c.integer, 7);
    // The statistics that count distinct values are left out for floating cells here. The test
    // over rasters further down covers them for float values.
    const uint32_t bits = c.integer ? Zu::kZsAllBits : Zu::kZsAllBits & ~Zu::kZsHistogramBits;
    const ZonalOpImpl z = OnePass(cells, bits, c.ignore, c.integer);
    std::map<int64_t, std::vector<double>> values;
    std::set<int64_t> sawNoData;
    for (const Cell& cell : cells) {
      // The entry is made before validity is looked at, so a zone holding nothing but NoData still
      // gets an empty list and is checked for having no statistics.
      auto& list = values[cell.zone];
      if (cell.valid)
        list.push_back(cell.value);
      else
        sawNoData.insert(cell.zone);
    }
    for (const auto& [zone, list] : values)
      for (int32_t code : kCodes) {
        if (!(bits & Zu::ZonalBit(code))) continue;
        SCOPED_TRACE(std::string(Name(code)) + " of zone " + std::to_string(zone));
        // When NoData counts, a single NoData cell takes away every statistic of its zone,
        // whatever its other cells hold.
        const auto want = (!c.ignore && sawNoData.count(zone)) ? std::nullopt : Reference(list, code);
        const auto got = z.Statistic(zone, code);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (want) {
          // The tolerance is relative for results above 1 and absolute below: a result of 10000
          // may be off by 1e-5, one of 0.01 by 1e-9.
          EXPECT_NEAR(*got, *want, 1e-9 * std::max(1.0, std::fabs(*want)));
        }
      }
  }
}

TEST(ZonalEngine, HistogramStatisticsHandleTiesAndEvenCounts) {
  // zone 1: 5 5 2 2 9 -> majority tie 2/5 gives 2, minority 9, median 5
  // zone 2: 4 1 -> median 2.5, variety 2, majority and minority tie give 1
  const std::vector<Cell> cells = {{1, 5, true}, {1, 5, true}, {1, 2, true}, {1, 2, true},
                                   {1, 9, true}, {2, 4, true}, {2, 1, true}};
  const ZonalOpImpl z = OnePass(cells, Zu::kZsAllBits, true, true);
  struct Want {
    int64_t zone;
    int32_t code;
    double value;
  } wants[] = {{1, 1, 2}, {1, 6, 9}, {1, 4, 5}, {1, 10, 3}, {2, 4, 2.5}, {2, 10, 2}, {2, 1, 1}, {2, 6, 1}};
  for (const Want& w : wants) {
    SCOPED_TRACE(std::string(Name(w.code)) + " of zone " + std::to_string(w.zone));
    // Statistic returns an optional, and an empty one is not equal to any number, so a missing
    // zone or statistic fails here too.
    EXPECT_EQ(z.Statistic(w.zone, w.code), w.value);
  }
}

// Splits the cells into k parts, saves each, loads and accumulates them.
ZonalOpImpl Merged(const std::vector<Cell>& cells, size_t k, uint32_t bits, bool ignore, bool integer) {
  std::vector<ZonalOpImpl> parts(k, ZonalOpImpl(bits, ignore));
  for (auto& p : parts) EXPECT_EQ(p.SetValueType(integer, nullptr), S_OK);
  std::mt19937 rng(static_cast<uint32_t>(k));
  // Each cell goes to a part at random, so the zones are spread over the parts and merging has to
  // combine zones, not just collect them. The split is repeatable, as k is the seed.
  for (const Cell& c : cells) parts[rng() % k].AddCell(c.zone, c.value, c.valid);
  // Built without settings: it takes the statistics and the NoData rule from the first stream it
  // loads. With k = 1 nothing is accumulated, and the test is of saving and loading alone.
  ZonalOpImpl master;
  for (size_t i = 0; i < k; ++i) {
    std::vector<uint8_t> bytes;
    // The parts are saved without ComputeZonalStats2 having run on them. That step comes once, on
    // the master, after the last part is merged.
    EXPECT_EQ(parts[i].SaveTemp(&bytes), S_OK);
    std::string why;
    if (i == 0) {
      EXPECT_EQ(master.LoadTemp(bytes.data(), bytes.size(), &why), S_OK) << why;
    } else {
      ZonalOpImpl loaded;
      EXPECT_EQ(loaded.LoadTemp(bytes.data(), bytes.size(), &why), S_OK) << why;
      EXPECT_EQ(master.Accumulate(loaded, &why), S_OK) << why;
    }
  }
  EXPECT_EQ(master.ComputeZonalStats2(nullptr), S_OK);
  return master;
}

TEST(ZonalEngine, MergingPartialResultsEqualsOnePass) {
  // Floating values in eighths keep every sum exact, so the comparison is
  // exact for them too; values without that property are compared below.
  struct Case {
    const char* name;
    bool integer;
    bool eighths;
  } cases[] = {{"integers", true, false}, {"eighths", false, true}, {"floating", false, false}};
  for (const Case& c : cases)
    for (bool ignore : {true, false})
      for (size_t k : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(std::string(c.name) + " k=" + std::to_string(k) + (ignore ? " ignore" : " count NoData"));
        auto cells = MakeCells(3000, c.integer, 11);
        // Multiples of 1/8 add without rounding as long as the sum fits in 53 bits. Here 3000
        // values below 12000 stay far under that, so the order in which parts are merged cannot
        // change a sum.
        if (c.eighths)
          for (Cell& cell : cells) cell.value = std::round(cell.value * 8.0) / 8.0;
        const uint32_t bits = c.integer ? Zu::kZsAllBits : Zu::kZsAllBits & ~Zu::kZsHistogramBits;
        const ZonalOpImpl one = OnePass(cells, bits, ignore, c.integer);
        const ZonalOpImpl merged = Merged(cells, k, bits, ignore, c.integer);
        ASSERT_EQ(merged.Zones(), one.Zones());
        for (int64_t zone : one.Zones())
          for (int32_t code : kCodes) {
            if (!(bits & Zu::ZonalBit(code))) continue;
            SCOPED_TRACE(std::string(Name(code)) + " of zone " + std::to_string(zone));
            const auto a = one.Statistic(zone, code), b = merged.Statistic(zone, code);
            ASSERT_EQ(a.has_value(), b.has_value());
            // Both sides are empty at this point, which is agreement, and there is nothing to
            // compare.
            if (!a) continue;
            if (c.integer || c.eighths)
              EXPECT_EQ(*a, *b);
            else
              EXPECT_NEAR(*a, *b, 1e-12 * std::max(1.0, std::fabs(*a)));
          }
      }
}

TEST(ZonalEngine, PartialResultsOfOtherSettingsDoNotMix) {
  ZonalOpImpl a(Zu::ZonalBit(Zu::kZsMean), true), b(Zu::ZonalBit(Zu::kZsSum), true), c(Zu::ZonalBit(Zu::kZsMean), false);
  std::string why;
  // Merging needs the same statistics, the same NoData rule and a different object. The three
  // calls break one condition each; merging an object into itself would count its cells twice.
  EXPECT_EQ(a.Accumulate(b, &why), E_INVALIDARG);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(a.Accumulate(c, &why), E_INVALIDARG);
  EXPECT_EQ(a.Accumulate(a, &why), E_INVALIDARG);
}

// FNV-1a 64 of the bytes, the checksum the stream ends with.
uint64_t Checksum(const std::vector<uint8_t>& b, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}
void Reseal(std::vector<uint8_t>& b) {
  // The last eight bytes hold the checksum and are not part of what it covers. The stream must be
  // at least eight bytes long, or the subtraction wraps round to a huge size.
  const uint64_t h = Checksum(b, b.size() - 8);
  std::memcpy(b.data() + b.size() - 8, &h, 8);
}
// Copies bytes instead of writing through a pointer, because offsets such as 32 + 97 are not
// aligned for an eight byte value. The calls name T outright, since it decides how many bytes are
// overwritten.
template <class T>
void Poke(std::vector<uint8_t>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

TEST(ZonalEngine, DamagedStreamsAreRefusedAndChangeNothing) {
  const std::vector<Cell> cells = {{1, 5, true}, {1, 2, true}, {4, 7, true}, {4, 7, true}, {9, 1, false}};
  // The median brings histogram bins into the stream, which several of the edits below need. Zone
  // 1 has two bins, zone 4 has one bin counted twice, and zone 9 has only a NoData cell.
  ZonalOpImpl source(Zu::ZonalBit(Zu::kZsMedian) | Zu::ZonalBit(Zu::kZsMean), true);
  ASSERT_EQ(source.SetValueType(true, nullptr), S_OK);
  for (const Cell& c : cells) source.AddCell(c.zone, c.value, c.valid);
  std::vector<uint8_t> good;
  ASSERT_EQ(source.SaveTemp(&good), S_OK);

  // Layout: 32 header bytes (magic, version, bits, flags, zone count,
  // payload size), then per zone 97 bytes and 16 per histogram bin.
  constexpr size_t kHeader = 32, kZone = 97;
  auto refused = [](const std::vector<uint8_t>& bytes) {
    // The target differs from the source in its statistics, NoData rule and zones, so a load that
    // gave up halfway would show in one of them. The result pairs that verdict with the reason,
    // for the failure message.
    ZonalOpImpl target(Zu::ZonalBit(Zu::kZsSum), false);
    target.SetValueType(true, nullptr);
    target.AddCell(77, 3, true);
    std::string why;
    const HRESULT hr = target.LoadTemp(bytes.data(), bytes.size(), &why);
    // A refused stream leaves the object as it was.
    const bool unchanged = target.Zones() == std::vector<int64_t>{77} &&
                           target.statisticBits() == Zu::ZonalBit(Zu::kZsSum) && !target.ignoreNoData();
    return std::make_pair(FAILED(hr) && !why.empty() && unchanged, why);
  };

  // Every truncation, each copied to a buffer of exactly its size.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(refused(cut).first) << "prefix of " << n << " bytes";
  }

  // Each edit breaks one thing in a fresh copy of the good stream, and reseal says whether the
  // checksum is written again afterwards. The flipped byte is left with the old checksum on
  // purpose. Offsets follow the layout above: the second zone starts at 32 + 97 + 2 * 16 = 161, as
  // zone 1 has two bins, and a zone's bin count fills the last eight of its 97 bytes.
  struct Forgery {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    bool reseal;
  } forgeries[] = {
      {"trailing bytes", [](auto& b) { b.insert(b.end() - 8, {0, 0, 0, 0}); }, true},
      {"payload size larger than the data", [](auto& b) { Poke<uint64_t>(b, 24, uint64_t{1} << 40); }, true},
      {"zone count larger than the data", [](auto& b) { Poke<uint64_t>(b, 16, uint64_t{1} << 60); }, true},
      {"newer version", [](auto& b) { Poke<uint32_t>(b, 4, ZonalOpImpl::kStreamVersion + 1); }, true},
      {"not a partial result", [](auto& b) { b[0] = 'X'; }, true},
      {"flipped byte", [](auto& b) { b[kHeader + 9] ^= 1; }, false},
      {"unknown statistic bits", [](auto& b) { Poke<uint32_t>(b, 8, 1u << 20); }, true},
      {"zones out of order", [](auto& b) { Poke<int64_t>(b, kHeader + kZone + 2 * 16, -5); }, true},
      {"histogram disagrees with the count", [](auto& b) { Poke<int64_t>(b, kHeader + 8, 3); }, true},
      {"bin count larger than the data", [](auto& b) { Poke<uint64_t>(b, kHeader + kZone - 8, uint64_t{1} << 59); },
       true},
  };
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.name);
    auto bytes = good;
    f.edit(bytes);
    if (f.reseal) Reseal(bytes);
    auto [ok, why] = refused(bytes);
    EXPECT_TRUE(ok) << why;
  }
  // The untouched stream loads.
  ZonalOpImpl back;
  std::string why;
  EXPECT_EQ(back.LoadTemp(good.data(), good.size(), &why), S_OK) << why;
  // Zone 9 has no valid cell, yet it is kept in the stream and listed after loading.
  EXPECT_EQ(back.Zones(), (std::vector<int64_t>{1, 4, 9}));
}

// An empty subclass, so that the tests needing raster files run under the engine's suite name with
// the fixture's Make and Path.
class ZonalEnginePass : public quor::raster::testing::RasterTest {};

TEST_F(ZonalEnginePass, APassOverRastersMatchesTheCellsAndCountsExactFloats) {
  // Zones with a NoData cell; values with NoData; 4 x 3.
  const std::vector<double> zones = {1, 1, 2, 2, 1, 3, 2, 2, ND, 3, 3, 3};
  const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, ND, 9, 10, 11, 12};
  const auto zonePath = Make("zones.tif", PixelType::S16, 4, 3, zones, ND);
  const auto valuePath = Make("values.tif", PixelType::S32, 4, 3, values, ND);
  const auto floatPath = Make("floats.tif", PixelType::F32, 4, 3, values, ND);
  RunOptions o;
  o.threads = 3;
  o.blockRows = 1;  // three blocks, so the workers' parts merge
  ZonalOpImpl z(Zu::kZsAllBits, true);
  std::string why;
  // The first call gathers the cells and the second turns them into statistics, so Statistic is
  // read only after both.
  ASSERT_EQ(z.ComputeZonalStats1(Operand::Raster(zonePath), Operand::Raster(valuePath), o, &why), S_OK) << why;
  ASSERT_EQ(z.ComputeZonalStats2(&why), S_OK);
  // The cell of value 9 lies on NoData in the zone raster, so it belongs to no zone and adds none
  // to the list.
  EXPECT_EQ(z.Zones(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(z.Statistic(1, Zu::kZsMedian), 2.0);   // 1 2 5
  EXPECT_EQ(z.Statistic(2, Zu::kZsSum), 14.0);     // 3 4 7
  EXPECT_EQ(z.Statistic(3, Zu::kZsMean), 39.0 / 4);  // 6 10 11 12

  // The counting statistics on floats: exact values, ties to the smallest,
  // and the same answers as the integer pass when the floats hold integers;
  // a partial result carries its float histograms through the stream.
  const std::vector<double> fractions = {1.5, 1.5, 0.25, 0.25, 2.75, 6, 0.25, ND, 9, 0.5, 0.5, 7.5};
  const auto fractionPath = Make("fractions.tif", PixelType::F32, 4, 3, fractions, ND);
  // In zone 3 the sorted values are 0.5 0.5 6 7.5. The median is (0.5 + 6) / 2 = 3.25, and 6 and
  // 7.5 tie for minority, which goes to the smaller.
  struct Want {
    int32_t code;
    double zone1, zone2, zone3;  // zone 1: 1.5 1.5 2.75; zone 2: 0.25 x 3; zone 3: 6 0.5 0.5 7.5
  } wants[] = {{Zu::kZsMajority, 1.5, 0.25, 0.5},
               {Zu::kZsMinority, 2.75, 0.25, 6},
               {Zu::kZsMedian, 1.5, 0.25, 3.25},
               {Zu::kZsVariety, 2, 1, 3}};
  for (const Want& w : wants) {
    SCOPED_TRACE(Name(w.code));
    ZonalOpImpl asInt(Zu::ZonalBit(w.code), true), asFloat(Zu::ZonalBit(w.code), true),
        frac(Zu::ZonalBit(w.code), true);
    ASSERT_EQ(asInt.ComputeZonalStats1(Operand::Raster(zonePath), Operand::Raster(valuePath), o, &why), S_OK) << why;
    ASSERT_EQ(asFloat.ComputeZonalStats1(Operand::Raster(zonePath), Operand::Raster(floatPath), o, &why), S_OK) << why;
    ASSERT_EQ(frac.ComputeZonalStats1(Operand::Raster(zonePath), Operand::Raster(fractionPath), o, &why), S_OK) << why;
    std::vector<uint8_t> bytes;
    // Saved before ComputeZonalStats2, as a partial result would be. The loaded copy then goes
    // through that step itself and must reach the same answers as the object it came from.
    ASSERT_EQ(frac.SaveTemp(&bytes), S_OK);
    ZonalOpImpl back;
    ASSERT_EQ(back.LoadTemp(bytes.data(), bytes.size(), &why), S_OK) << why;
    for (ZonalOpImpl* z : {&asInt, &asFloat, &frac, &back}) ASSERT_EQ(z->ComputeZonalStats2(&why), S_OK) << why;
    for (int64_t zone : {1, 2, 3}) EXPECT_EQ(asFloat.Statistic(zone, w.code), asInt.Statistic(zone, w.code)) << zone;
    for (ZonalOpImpl* z : {&frac, &back}) {
      EXPECT_EQ(z->Statistic(1, w.code), w.zone1);
      EXPECT_EQ(z->Statistic(2, w.code), w.zone2);
      EXPECT_EQ(z->Statistic(3, w.code), w.zone3);
    }
  }
  ZonalOpImpl floatZones(Zu::ZonalBit(Zu::kZsMean), true);
  // The zone raster has to hold integers: a float raster is refused even though the numbers in it
  // happen to be whole.
  EXPECT_EQ(floatZones.ComputeZonalStats1(Operand::Raster(floatPath), Operand::Raster(valuePath), o, &why),
            E_INVALIDARG);
}

}  // namespace

namespace {

// Zone shapes, boundary minima and cross counts against a walk over every
// cell and its four neighbours, with blocks of two rows so that zones cross
// block borders.
TEST_F(ZonalEnginePass, ShapesAndCrossCountsMatchACellWalk) {
  constexpr int kCols = 13, kRows = 11;
  std::mt19937 rng(5);
  std::vector<double> zones, weights;
  for (int i = 0; i < kCols * kRows; ++i) {
    const int r = i / kCols, c = i % kCols;
    // Blobs of a few zones, some NoData.
    const int z = (r / 3 + c / 4 + static_cast<int>(rng() % 2)) % 5;
    zones.push_back(rng() % 17 == 0 ? ND : z);
    weights.push_back(rng() % 11 == 0 ? ND : static_cast<double>(rng() % 50));
  }
  const auto zonePath = Make("shape_zones.tif", PixelType::S16, kCols, kRows, zones, ND);
  const auto weightPath = Make("shape_weights.tif", PixelType::S16, kCols, kRows, weights, ND);
  const std::array<double, 6> gt = {100, 10, 0, 200, 0, -10};  // the fixture's grid
  RunOptions o;
  o.threads = 3;
  // Eleven rows make six blocks, the last with a single row, so the neighbours above and below a
  // cell are often in another block.
  o.blockRows = 2;
  const auto shapes = Zu::ZoneShapes(Operand::Raster(zonePath), Operand::Raster(weightPath), o);
  const auto counts = Zu::CrossCounts(Operand::Raster(zonePath), Operand::Raster(weightPath), o);

  std::map<int64_t, Zu::ZoneShape> want;
  std::map<std::pair<int64_t, int64_t>, int64_t> wantCounts;
  auto zoneAt = [&](int r, int c) -> std::optional<int64_t> {
    // The bounds are tested before the array is read. Outside the grid and NoData give the same
    // empty answer, so both count as a border for the cell next to them.
    if (r < 0 || c < 0 || r >= kRows || c >= kCols || zones[r * kCols + c] == ND) return std::nullopt;
    return static_cast<int64_t>(zones[r * kCols + c]);
  };
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      auto z = zoneAt(r, c);
      if (!z) continue;
      const double w = weights[r * kCols + c];
      // A pair is counted only where zone and weight both have data.
      if (w != ND) ++wantCounts[{*z, static_cast<int64_t>(w)}];
      Zu::ZoneShape& s = want[*z];
      ++s.cells;
      s.sumX += gt[0] + (c + 0.5) * gt[1];
      s.sumY += gt[3] + (r + 0.5) * gt[5];
      // An empty neighbour differs from any zone, so it sets the flag too. The flags are integers
      // so that they can be added: a cell standing alone adds 2 to the row edges and 2 to the
      // column edges.
      const int up = zoneAt(r - 1, c) != z, down = zoneAt(r + 1, c) != z;
      const int left = zoneAt(r, c - 1) != z, right = zoneAt(r, c + 1) != z;
      s.rowEdges += up + down;
      s.columnEdges += left + right;
      // Only cells on the zone's border with a weight of their own take part. A zone without such
      // a cell keeps an empty minimum, and the test for that comes before the value is read.
      if ((up || down || left || right) && w != ND && (!s.boundaryMin || w < *s.boundaryMin)) s.boundaryMin = w;
    }
  // The loop below visits the expected zones only, so an extra zone in the result would go
  // unnoticed without this check.
  ASSERT_EQ(shapes.size(), want.size());
  for (const auto& [z, s] : want) {
    SCOPED_TRACE("zone " + std::to_string(z));
    const Zu::ZoneShape& got = shapes.at(z);
    EXPECT_EQ(got.cells, s.cells);
    EXPECT_EQ(got.rowEdges, s.rowEdges);
    EXPECT_EQ(got.columnEdges, s.columnEdges);
    EXPECT_NEAR(got.sumX, s.sumX, 1e-6);
    EXPECT_NEAR(got.sumY, s.sumY, 1e-6);
    EXPECT_EQ(got.boundaryMin, s.boundaryMin);
  }
  EXPECT_EQ(counts, wantCounts);
}

}  // namespace

namespace {

// Zones from features: each cell centre takes the zone of the polygon it
// lies in; a field that is not an integer field is refused.
TEST_F(ZonalEnginePass, FeatureZonesAreRasterizedByTheirField) {
  const std::string shp = Path("zones.gpkg");
  {
    GDALDriver* drv = quor::data::VectorDriverFor("gpkg");
    // The pointer closes the dataset at the end of this block. That has to happen before
    // RasterizeZones opens the file by its path.
    std::unique_ptr<GDALDataset> ds(drv->Create(shp.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(ds);
    OGRLayer* layer = ds->CreateLayer("zones", nullptr, wkbPolygon, nullptr);
    OGRFieldDefn zid("ZID", OFTInteger), name("NAME", OFTString);
    layer->CreateField(&zid);
    layer->CreateField(&name);
    // Two squares of 20 x 20 side by side over a 4 x 2 grid of 10 m cells.
    const struct {
      const char* wkt;
      // The squares meet at x = 20, which is a cell border. The cell centres lie at 5, 15, 25 and
      // 35, so each falls inside one square and none on the shared edge.
      int zone;
    } polys[] = {{"POLYGON ((0 0, 20 0, 20 20, 0 20, 0 0))", 7}, {"POLYGON ((20 0, 40 0, 40 20, 20 20, 20 0))", 9}};
    for (const auto& p : polys) {
      OGRFeature f(layer->GetLayerDefn());
      f.SetField("ZID", p.zone);
      f.SetField("NAME", "x");
      OGRGeometry* g = nullptr;
      OGRGeometryFactory::createFromWkt(p.wkt, nullptr, &g);
      // The feature takes over the geometry here and frees it, so it must not be destroyed a
      // second time.
      f.SetGeometryDirectly(g);
      ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    }
  }
  const std::array<double, 6> gt = {0, 10, 0, 20, 0, -10};
  const auto values = Make("feature_values.tif", PixelType::S16, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, ND, gt);
  quor::raster::Grid grid;
  grid.cols = 4;
  grid.rows = 2;
  grid.geotransform = gt;
  {
    std::unique_ptr<GDALDataset> v(GDALDataset::Open(values.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(v);
    // The projection is read back from the values raster, so the zones are made on the very grid
    // they are then combined with.
    grid.wkt = v->GetProjectionRef();
  }
  const Operand zones = Zu::RasterizeZones(shp, "ZID", grid, Path("zones.tif"));
  ZonalOpImpl z(Zu::ZonalBit(Zu::kZsSum), true);
  std::string why;
  RunOptions o;
  ASSERT_EQ(z.ComputeZonalStats1(zones, Operand::Raster(values), o, &why), S_OK) << why;
  ASSERT_EQ(z.ComputeZonalStats2(&why), S_OK);
  EXPECT_EQ(z.Zones(), (std::vector<int64_t>{7, 9}));
  // Zone 7 covers the two left columns: 1 and 2 in the first row, 5 and 6 in the second, 14 in
  // all. Zone 9 has the other four cells, 22.
  EXPECT_EQ(z.Statistic(7, Zu::kZsSum), 1.0 + 2 + 5 + 6);
  EXPECT_EQ(z.Statistic(9, Zu::kZsSum), 3.0 + 4 + 7 + 8);
  for (const char* field : {"NAME", "MISSING"}) {
    SCOPED_TRACE(field);
    // A text field and a field that does not exist are both reported by an exception, not by a
    // result code as in the engine's own calls.
    EXPECT_THROW(Zu::RasterizeZones(shp, field, grid, Path("bad.tif")), quor::raster::OpError);
  }
}

}  // namespace
