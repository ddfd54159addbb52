/*
 * Checks the functions that copy or merge one typed pixel block into another, each with its own
 * validity mask. The helpers store and read cells as double, so a single table can cover all
 * eleven pixel types. The first tests pin how one value is converted or scaled; a matrix then runs
 * each entry over each pair of types and each mix of valid and invalid cells. The last two tests
 * cover refused input, empty blocks and values at the edges of the ranges.
 */
#include "GPZUFunctions/viewshed/tally/TypedBlocks.h"

#include "GPZUFunctions/viewshed/tally/PixelConvert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Zu::PixelBlockView;
using Zu::PixelBuffer;

// Shared by the tables as input and as expected result; SameValue is what lets it match itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calls f with a value of the C++ type that belongs to the code; callers use just its type. The
// fatal assertion needs a void function and leaves OnType alone, so after an unknown code the
// caller carries on with f not run.
template <class F>
void OnType(int32_t code, F&& f) {
  ASSERT_TRUE(quor::data::DispatchPixelType(code, f)) << code;
}

// Stores v as the block's cell type; v must be representable in it.
void Put(PixelBuffer& b, int32_t plane, size_t i, double v, bool valid = true) {
  // The index i runs row by row, while the mask is addressed by column and row, hence the split
  // below: in a 4 wide block, i = 6 is x = 2, y = 1.
  OnType(b.PixelType(), [&](auto t) { b.ValuesAs<decltype(t)>(plane)[i] = static_cast<decltype(t)>(v); });
  const int32_t x = static_cast<int32_t>(i % b.Width()), y = static_cast<int32_t>(i / b.Width());
  b.SetValid(plane, x, y, valid);
}
// A double holds each 32-bit integer and each float exactly, so reading a cell this way loses
// nothing.
double Get(const PixelBuffer& b, int32_t plane, size_t i) {
  double out = 0;
  OnType(b.PixelType(), [&](auto t) { out = static_cast<double>(b.ValuesAs<decltype(t)>(plane)[i]); });
  return out;
}
bool Valid(const PixelBuffer& b, int32_t plane, size_t i) {
  return b.IsValid(plane, static_cast<int32_t>(i % b.Width()), static_cast<int32_t>(i / b.Width()));
}
// Stricter than == on zeros, where 0.0 and -0.0 must differ, and looser on NaN, where two NaNs
// count as the same.
bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)); }

// Indexed by the pixel type code itself, so the names must stay in the order of the codes, 0 to
// 10.
const char* Name(int32_t code) {
  static const char* names[] = {"u1", "u2", "u4", "u8", "i8", "u16", "i16", "u32", "i32", "f32", "f64"};
  return code >= 0 && code <= 10 ? names[code] : "?";
}

// One source cell of srcCode converted into a destination of dstCode.
double CopyOne(int32_t dstCode, int32_t srcCode, double v, float scale = 0.0f) {
  // New cells start out invalid, so the validity check further down shows that the copy set the
  // mask and not just the value.
  PixelBuffer dst(1, 1, 1, dstCode), src(1, 1, 1, srcCode);
  Put(src, 0, 0, v);
  PixelBlockView d = dst.Unpack(), s = src.Unpack();
  // A scale of 0 selects the plain copy; a real scale of 0 cannot be tested through this helper.
  const HRESULT hr = scale == 0.0f ? Zu::CopyPixelBlockAllTypes(d, s) : Zu::CopyPixelBlockScaled(d, s, scale);
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(Valid(dst, 0, 0));
  return Get(dst, 0, 0);
}

TEST(ConvertPixel, ConversionTable) {
  // Integer narrowing keeps the low bits: 70000 - 65536 = 4464, and 300 - 256 = 44. Ties to even
  // show at 2^24: 16777217 lies midway between 16777216 and 16777218 and goes down, while 16777219
  // goes up to 16777220. A PT_U1 cell holds a whole byte here, so 200 survives.
  const struct {
    int32_t dst, src;
    double in, out;
  } cases[] = {
      // Integer to integer keeps bits.
      {PT_USHORT, PT_CHAR, -1, 65535},
      {PT_UCHAR, PT_SHORT, -2, 254},
      {PT_USHORT, PT_ULONG, 70000, 4464},
      {PT_UCHAR, PT_USHORT, 300, 44},
      {PT_CHAR, PT_UCHAR, 255, -1},
      {PT_LONG, PT_CHAR, -1, -1},
      {PT_ULONG, PT_SHORT, -1, 4294967295.0},
      {PT_USHORT, PT_U1, 200, 200},
      {PT_U4, PT_USHORT, 513, 1},
      // Integer to floating point rounds to nearest, ties to even.
      {PT_FLOAT, PT_ULONG, 4294967295.0, 4294967296.0},
      {PT_DOUBLE, PT_ULONG, 4294967295.0, 4294967295.0},
      {PT_FLOAT, PT_LONG, 16777217, 16777216},
      {PT_FLOAT, PT_LONG, 16777219, 16777220},
      {PT_DOUBLE, PT_LONG, -2147483648.0, -2147483648.0},
      // Floating point to integer truncates and saturates; NaN gives 0.
      {PT_UCHAR, PT_FLOAT, 300, 255},
      {PT_UCHAR, PT_FLOAT, 300.75, 255},
      {PT_UCHAR, PT_FLOAT, -1.5, 0},
      {PT_UCHAR, PT_FLOAT, 254.9, 254},
      {PT_ULONG, PT_FLOAT, -1.5, 0},
      {PT_ULONG, PT_DOUBLE, 4294967296.0 + 5, 4294967295.0},
      {PT_ULONG, PT_DOUBLE, 4294967294.5, 4294967294.0},
      {PT_LONG, PT_FLOAT, 1e10, 2147483647.0},
      {PT_LONG, PT_DOUBLE, -1e300, -2147483648.0},
      {PT_LONG, PT_DOUBLE, -2147483648.9, -2147483648.0},
      {PT_SHORT, PT_FLOAT, -2.9, -2},
      {PT_SHORT, PT_DOUBLE, 40000, 32767},
      {PT_CHAR, PT_DOUBLE, -200, -128},
      {PT_LONG, PT_FLOAT, kNaN, 0},
      {PT_ULONG, PT_FLOAT, kNaN, 0},
      {PT_UCHAR, PT_DOUBLE, kNaN, 0},
      {PT_UCHAR, PT_DOUBLE, -std::numeric_limits<double>::infinity(), 0},
      {PT_USHORT, PT_FLOAT, std::numeric_limits<double>::infinity(), 65535},
      // Between floating types: exact widening, nearest narrowing.
      {PT_DOUBLE, PT_FLOAT, -0.0, -0.0},
      {PT_FLOAT, PT_DOUBLE, 0.1, static_cast<double>(0.1f)},
      {PT_FLOAT, PT_DOUBLE, kNaN, kNaN},
      {PT_DOUBLE, PT_DOUBLE, -0.0, -0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.src)) + " " + std::to_string(c.in) + " -> " + Name(c.dst));
    // The predicate form prints both values when it fails, and takes care of NaN and signed zero.
    EXPECT_PRED2(SameValue, CopyOne(c.dst, c.src, c.in), c.out);
  }
}

TEST(ConvertPixel, ScaledValues) {
  const float fifth = 0.2f;
  // The expected values depend on the exact float, which is slightly above one fifth, so its bits
  // are pinned before the table is used.
  ASSERT_EQ(std::bit_cast<uint32_t>(fifth), 0x3E4CCCCDu);
  // The product is formed in single precision and then converted to the destination. For integers
  // that truncates: 7 gives 1.4 and stores 1, 4 gives 0.8 and stores 0. A double destination gets
  // the widened float product, not a more precise one. 2000 gives 400, which an 8-bit cell holds
  // as 255.
  const struct {
    int32_t dst, src;
    double in, out;
  } cases[] = {
      {PT_UCHAR, PT_UCHAR, 7, 1},
      {PT_UCHAR, PT_USHORT, 4, 0},
      {PT_USHORT, PT_USHORT, 10, 2},
      {PT_LONG, PT_UCHAR, 255, 51},
      {PT_ULONG, PT_ULONG, 5999999, 1199999},
      {PT_FLOAT, PT_UCHAR, 7, static_cast<double>(7.0f * 0.2f)},
      {PT_FLOAT, PT_UCHAR, 5, 1.0},
      {PT_FLOAT, PT_USHORT, 1, static_cast<double>(0.2f)},
      {PT_DOUBLE, PT_UCHAR, 7, static_cast<double>(7.0f * 0.2f)},
      {PT_UCHAR, PT_FLOAT, 2000, 255},  // saturates, never wraps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.src)) + " " + std::to_string(c.in) + " -> " + Name(c.dst));
    EXPECT_PRED2(SameValue, CopyOne(c.dst, c.src, c.in, fifth), c.out);
  }
  EXPECT_EQ(static_cast<float>(CopyOne(PT_FLOAT, PT_UCHAR, 7, fifth)), 1.39999998f);
}

// A 4 x 4 block pair whose cells take every (source valid, destination
// valid) combination, with values exact in every cell type.
struct Pattern {
  // The remainder of i by 4 picks the combination: 0 is valid in both, 1 just in the destination,
  // 2 just in the source, 3 in neither, with four cells of each.
  static constexpr int kCells = 16;
  static bool SrcValid(int i) { return i % 2 == 0; }
  static bool DstValid(int i) { return i % 4 < 2; }
  // Values stay within 1 to 13, so even a sum fits a signed 8-bit cell. Among the cells valid in
  // both blocks, cell 0 is a tie (1 and 1), cells 4 and 8 have the smaller source (3 against 10, 5
  // against 8) and cell 12 the larger (7 against 6), so the minimum rules meet all three outcomes.
  static double SrcValue(int i, int plane = 0) { return 1 + (i * 7 + plane * 3) % 13; }
  static double DstValue(int i, int plane = 0) { return 1 + (i * 5 + plane * 11) % 11; }
};

void FillPattern(PixelBuffer& dst, PixelBuffer& src) {
  for (int p = 0; p < dst.Planes(); ++p)
    for (int i = 0; i < Pattern::kCells; ++i) Put(dst, p, i, Pattern::DstValue(i, p), Pattern::DstValid(i));
  // Only plane 0's mask counts on the source side; the others are set
  // opposite to show it.
  for (int p = 0; p < src.Planes(); ++p)
    for (int i = 0; i < Pattern::kCells; ++i)
      Put(src, p, i, Pattern::SrcValue(i, p), p == 0 ? Pattern::SrcValid(i) : !Pattern::SrcValid(i));
}

// Relies on the order of the codes: the integer types come first and end at PT_LONG, with float
// and double after it.
bool IsInt(int32_t code) { return code <= PT_LONG; }

struct EntryCase {
  const char* name;
  int planes;
  // Set for entries that refuse a floating point type on either side.
  bool integerOnly;
  // A plain function pointer, so an entry with a further argument needs a wrapper that fixes it.
  HRESULT (*run)(PixelBlockView&, const PixelBlockView&);
  // Expected plane-p value of a cell valid in both blocks.
  double (*both)(int32_t dstCode, int32_t srcCode, int i, int plane);
  // Expected value of a cell valid only in the source.
  double (*first)(int32_t dstCode, int32_t srcCode, int i, int plane);
};

// Mirrors the rule under test: multiply in float, then truncate for an integer destination.
// Saturation is left out because the pattern's largest value, 13, gives just 2.6.
double Scaled(int32_t dst, double s) {
  const float p = static_cast<float>(s) * 0.2f;
  return IsInt(dst) ? std::trunc(static_cast<double>(p)) : static_cast<double>(p);
}
double SrcP(int32_t, int32_t, int i, int p) { return Pattern::SrcValue(i, p); }
// Fixes the scale at 0.2f so that the call fits the common signature of the entry table.
HRESULT ScaledAdd(PixelBlockView& d, const PixelBlockView& s) { return Zu::MergePixelBlockScaledAdd(d, s, 0.2f); }
HRESULT Scaled02(PixelBlockView& d, const PixelBlockView& s) { return Zu::CopyPixelBlockScaled(d, s, 0.2f); }

const EntryCase kEntries[] = {
    {"CopyPixelBlock", 1, true, Zu::CopyPixelBlock, SrcP, SrcP},
    {"CopyPixelBlockAllTypes", 1, false, Zu::CopyPixelBlockAllTypes, SrcP, SrcP},
    {"CopyPixelBlockThreePlane", 3, false, Zu::CopyPixelBlockThreePlane, SrcP, SrcP},
    {"CopyPixelBlockScaled", 1, false, Scaled02,
     [](int32_t d, int32_t, int i, int) { return Scaled(d, Pattern::SrcValue(i)); },
     [](int32_t d, int32_t, int i, int) { return Scaled(d, Pattern::SrcValue(i)); }},
    {"MergePixelBlockMin", 1, false, Zu::MergePixelBlockMin,
     [](int32_t, int32_t, int i, int) { return std::min(Pattern::DstValue(i), Pattern::SrcValue(i)); }, SrcP},
    {"MergePixelBlockAdd", 1, true, Zu::MergePixelBlockAdd,
     [](int32_t, int32_t, int i, int) { return Pattern::DstValue(i) + Pattern::SrcValue(i); }, SrcP},
    {"MergePixelBlockOr", 1, true, Zu::MergePixelBlockOr,
     [](int32_t, int32_t, int i, int) {
       // Both values are small whole numbers, so the detour through int is exact: cell 4 gives 10
       // | 3 = 11.
       return static_cast<double>(static_cast<int>(Pattern::DstValue(i)) | static_cast<int>(Pattern::SrcValue(i)));
     },
     SrcP},
    {"MergePixelBlockInterval", 3, false, Zu::MergePixelBlockInterval,
     [](int32_t, int32_t, int i, int p) {
       // Plane 0 decides for all three planes, so an interval is taken or kept whole and is not
       // mixed from two sources.
       return Pattern::SrcValue(i, 0) < Pattern::DstValue(i, 0) ? Pattern::SrcValue(i, p) : Pattern::DstValue(i, p);
     },
     SrcP},
    {"MergePixelBlockScaledAdd", 1, false, ScaledAdd,
     [](int32_t d, int32_t, int i, int) {
       // A float destination adds in single precision.
       if (d == PT_FLOAT) return static_cast<double>(static_cast<float>(Pattern::DstValue(i)) +
                                                     static_cast<float>(Scaled(d, Pattern::SrcValue(i))));
       // The product is truncated before it is added: for cell 8 and an integer destination, 5 x
       // 0.2 gives 1 and 8 + 1 = 9. A double destination adds the widened float product in double
       // precision.
       return Pattern::DstValue(i) + Scaled(d, Pattern::SrcValue(i));
     },
     [](int32_t d, int32_t, int i, int) { return Scaled(d, Pattern::SrcValue(i)); }},
};

// Every entry, every pair of pixel types 0 to 10: cells the source does
// not hold stay as they were, cells only the source holds take its value,
// cells both hold follow the entry's rule; an entry's unhandled types are
// an error that leaves the destination untouched.
TEST(TypedBlocks, EveryRuleForEveryPairOfPixelTypes) {
  for (const EntryCase& e : kEntries) {
    // Counts through the codes directly, which works because they run from 0 to 10 without a gap:
    // 121 pairs for each entry.
    for (int32_t dc = PT_U1; dc <= PT_DOUBLE; ++dc) {
      for (int32_t sc = PT_U1; sc <= PT_DOUBLE; ++sc) {
        SCOPED_TRACE(std::string(e.name) + " " + Name(sc) + " -> " + Name(dc));
        PixelBuffer dst(e.planes, 4, 4, dc), src(e.planes, 4, 4, sc);
        FillPattern(dst, src);
        const PixelBuffer before = dst;
        PixelBlockView d = dst.Unpack(), s = src.Unpack();
        const HRESULT hr = e.run(d, s);
        // One floating point side is enough for an integer entry to refuse the pair.
        const bool handled = !e.integerOnly || (IsInt(dc) && IsInt(sc));
        if (!handled) {
          EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
          for (int p = 0; p < e.planes; ++p)
            for (int i = 0; i < Pattern::kCells; ++i) {
              EXPECT_EQ(Valid(dst, p, i), Valid(before, p, i));
              EXPECT_EQ(Get(dst, p, i), Get(before, p, i));
            }
          continue;
        }
        ASSERT_EQ(hr, S_OK);
        for (int p = 0; p < e.planes; ++p) {
          for (int i = 0; i < Pattern::kCells; ++i) {
            SCOPED_TRACE(::testing::Message() << "plane " << p << " cell " << i);
            // Told apart by name: a copy overwrites a valid destination cell, so its expected
            // value comes from the same rule as for an invalid one.
            const bool isCopy = std::string(e.name).rfind("Copy", 0) == 0;
            // The value is compared even where the destination is invalid too, so a cell the
            // source lacks must not be written at all.
            if (!Pattern::SrcValid(i)) {
              EXPECT_EQ(Valid(dst, p, i), Pattern::DstValid(i));
              EXPECT_EQ(Get(dst, p, i), Pattern::DstValue(i, p));
            } else {
              EXPECT_TRUE(Valid(dst, p, i));
              // Conversion needs no allowance here, since the pattern's values are exact in each
              // type.
              const double want = Pattern::DstValid(i) && !isCopy ? e.both(dc, sc, i, p) : e.first(dc, sc, i, p);
              EXPECT_EQ(Get(dst, p, i), want);
            }
          }
        }
      }
    }
  }
}

TEST(TypedBlocks, UnknownCodesShapesAndEmptyBlocks) {
  for (const EntryCase& e : kEntries) {
    SCOPED_TRACE(e.name);
    // The nearest codes on either side of the known range 0 to 10.
    for (int32_t bad : {-1, 11}) {
      PixelBuffer dst(e.planes, 4, 4, PT_UCHAR), src(e.planes, 4, 4, PT_UCHAR);
      FillPattern(dst, src);
      PixelBlockView d = dst.Unpack(), s = src.Unpack();
      // Changes the code in the view alone; the buffer keeps its own type, so the checks below can
      // still read it. The destination's code is put back before the source's is spoiled, so each
      // side is tested by itself.
      d.pixelType = bad;
      EXPECT_EQ(e.run(d, s), DISP_E_TYPEMISMATCH);
      d.pixelType = PT_UCHAR;
      s.pixelType = bad;
      EXPECT_EQ(e.run(d, s), DISP_E_TYPEMISMATCH);
      for (int i = 0; i < Pattern::kCells; ++i) EXPECT_EQ(Valid(dst, 0, i), Pattern::DstValid(i));
    }
    // Blocks of different sizes, or too few planes, would be read past
    // their ends.
    PixelBuffer dst(e.planes, 4, 4, PT_UCHAR), small(e.planes, 4, 3, PT_UCHAR), flat(1, 4, 4, PT_UCHAR);
    // The small block has 12 cells against 16, and the flat one has a single plane.
    PixelBlockView d = dst.Unpack(), s = small.Unpack(), f = flat.Unpack();
    EXPECT_EQ(e.run(d, s), E_INVALIDARG);
    // A single plane is all the other entries need, so the flat block is too small just for the
    // three-plane ones, whichever side it is on.
    if (e.planes == 3) {
      EXPECT_EQ(e.run(d, f), E_INVALIDARG);
      EXPECT_EQ(e.run(f, d), E_INVALIDARG);
    }
    // No cells: nothing to do.
    PixelBuffer none(e.planes, 0, 5, PT_UCHAR), none2(e.planes, 0, 5, PT_UCHAR);
    // A width of 0 leaves no cells although the height is 5, and this must count as success, not
    // as a bad shape.
    PixelBlockView n1 = none.Unpack(), n2 = none2.Unpack();
    EXPECT_EQ(e.run(n1, n2), S_OK);
    // A source with no valid cell changes nothing.
    PixelBuffer dst2(e.planes, 4, 4, PT_FLOAT), src2(e.planes, 4, 4, PT_UCHAR);
    FillPattern(dst2, src2);
    // Cleared after the pattern is written, so the source still holds values that would show if
    // the mask were ignored.
    src2.ClearMasks();
    const PixelBuffer before = dst2;
    PixelBlockView d2 = dst2.Unpack(), s2 = src2.Unpack();
    const HRESULT hr = e.run(d2, s2);
    // The destination is float, so an integer-only entry may report the type or may succeed
    // because there is nothing to do. Both are accepted, as long as the destination is unchanged.
    EXPECT_TRUE(hr == S_OK || (e.integerOnly && hr == DISP_E_TYPEMISMATCH));
    for (int p = 0; p < e.planes; ++p)
      for (int i = 0; i < Pattern::kCells; ++i) {
        EXPECT_EQ(Valid(dst2, p, i), Valid(before, p, i));
        EXPECT_EQ(Get(dst2, p, i), Get(before, p, i));
      }
  }
}

// The merges' own cases across types and at the edges of the ranges.
struct MergeCase {
  // Used as the trace text, so a failure names its case.
  const char* what;
  HRESULT (*run)(PixelBlockView&, const PixelBlockView&);
  int32_t dstCode, srcCode;
  std::vector<double> dst;  // one value per plane; empty: the cell is invalid
  std::vector<double> src;
  std::vector<double> want;
};

TEST(TypedBlocks, MergeCasesAtTheEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  // Minimum converts first and then compares: -1 becomes 255 in 8 bits and loses to 5. Interval
  // compares the original values and then converts: -1 is below 5, so 255 is stored. Between
  // 32-bit types the comparison follows C++ and is unsigned, so there -1 counts as 4294967295 and
  // loses to 7. The scaled add truncates its product before adding: 4 x 0.2 adds 0 to 250.
  const MergeCase cases[] = {
      {"min u8 <- i8 -1 converts to 255 first", Zu::MergePixelBlockMin, PT_UCHAR, PT_CHAR, {5}, {-1}, {5}},
      {"min into invalid", Zu::MergePixelBlockMin, PT_UCHAR, PT_CHAR, {}, {-1}, {255}},
      {"min smaller", Zu::MergePixelBlockMin, PT_UCHAR, PT_CHAR, {5}, {3}, {3}},
      {"min keeps NaN", Zu::MergePixelBlockMin, PT_FLOAT, PT_FLOAT, {kNaN}, {1.0}, {kNaN}},
      {"min NaN source", Zu::MergePixelBlockMin, PT_FLOAT, PT_FLOAT, {2.0}, {kNaN}, {2.0}},
      {"min NaN into invalid", Zu::MergePixelBlockMin, PT_FLOAT, PT_FLOAT, {}, {kNaN}, {kNaN}},
      {"min -0 vs 0", Zu::MergePixelBlockMin, PT_FLOAT, PT_FLOAT, {0.0}, {-0.0}, {0.0}},
      {"min 0 vs -0", Zu::MergePixelBlockMin, PT_FLOAT, PT_FLOAT, {-0.0}, {0.0}, {-0.0}},
      {"min f32 -1.5 into invalid u32 saturates", Zu::MergePixelBlockMin, PT_ULONG, PT_FLOAT, {}, {-1.5}, {0}},
      {"min f32 NaN into invalid u32", Zu::MergePixelBlockMin, PT_ULONG, PT_FLOAT, {}, {kNaN}, {0}},
      {"min f32 300.75 into invalid u8 saturates", Zu::MergePixelBlockMin, PT_UCHAR, PT_FLOAT, {}, {300.75}, {255}},
      {"min f64 -inf", Zu::MergePixelBlockMin, PT_DOUBLE, PT_DOUBLE, {1.0}, {-inf}, {-inf}},
      {"interval compares before converting", Zu::MergePixelBlockInterval, PT_UCHAR, PT_CHAR, {5, 7, 9}, {-1, 2, 3},
       {255, 2, 3}},
      {"interval larger source", Zu::MergePixelBlockInterval, PT_UCHAR, PT_CHAR, {5, 7, 9}, {6, 2, 3}, {5, 7, 9}},
      {"interval 300 is not below 200", Zu::MergePixelBlockInterval, PT_UCHAR, PT_USHORT, {200, 1, 1}, {300, 2, 2},
       {200, 1, 1}},
      {"interval smaller", Zu::MergePixelBlockInterval, PT_UCHAR, PT_USHORT, {200, 1, 1}, {100, 2, 2},
       {100, 2, 2}},
      {"interval into invalid keeps integer bits", Zu::MergePixelBlockInterval, PT_UCHAR, PT_USHORT, {}, {300, 2, 2},
       {44, 2, 2}},
      {"interval tie keeps all three", Zu::MergePixelBlockInterval, PT_FLOAT, PT_FLOAT, {1, 2, 3}, {1, 0, 0},
       {1, 2, 3}},
      {"interval i32 -1 as unsigned vs u32", Zu::MergePixelBlockInterval, PT_ULONG, PT_LONG, {7, 0, 0}, {-1, 1, 1},
       {7, 0, 0}},
      {"interval u32 vs float source", Zu::MergePixelBlockInterval, PT_ULONG, PT_FLOAT, {7, 0, 0}, {6.5, 1, 1},
       {6, 1, 1}},
      {"interval NaN source", Zu::MergePixelBlockInterval, PT_FLOAT, PT_FLOAT, {1, 2, 3}, {kNaN, 0, 0}, {1, 2, 3}},
      {"add wraps", Zu::MergePixelBlockAdd, PT_UCHAR, PT_UCHAR, {200}, {100}, {44}},
      {"add signed source", Zu::MergePixelBlockAdd, PT_USHORT, PT_CHAR, {5}, {-1}, {4}},
      {"add into invalid", Zu::MergePixelBlockAdd, PT_USHORT, PT_CHAR, {}, {-1}, {65535}},
      {"add i32 wraps", Zu::MergePixelBlockAdd, PT_LONG, PT_LONG, {2147483647.0}, {1}, {-2147483648.0}},
      {"or low bits only", Zu::MergePixelBlockOr, PT_UCHAR, PT_USHORT, {0x0F}, {0x01F0}, {0xFF}},
      {"or signed", Zu::MergePixelBlockOr, PT_CHAR, PT_CHAR, {1}, {-128}, {-127}},
      {"scaled add into invalid", ScaledAdd, PT_UCHAR, PT_UCHAR, {}, {7}, {1}},
      {"scaled add", ScaledAdd, PT_UCHAR, PT_UCHAR, {3}, {7}, {4}},
      {"scaled add 0.8 truncates", ScaledAdd, PT_UCHAR, PT_UCHAR, {250}, {4}, {250}},
      {"scaled add float", ScaledAdd, PT_FLOAT, PT_UCHAR, {1.0}, {7}, {static_cast<double>(1.0f + 7.0f * 0.2f)}},
      {"scaled add double", ScaledAdd, PT_DOUBLE, PT_UCHAR, {1.0}, {7}, {1.0 + static_cast<double>(7.0f * 0.2f)}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken from the expected values, because an empty dst list stands for an invalid cell and
    // says nothing about the number of planes.
    const int planes = static_cast<int>(c.want.size());
    PixelBuffer dst(planes, 1, 1, c.dstCode), src(planes, 1, 1, c.srcCode);
    for (int p = 0; p < planes; ++p) {
      // Without this call the cell stays invalid, as in a new buffer, and the merge has to store
      // the source value and set the mask.
      if (!c.dst.empty()) Put(dst, p, 0, c.dst[p]);
      Put(src, p, 0, c.src[p]);
    }
    PixelBlockView d = dst.Unpack(), s = src.Unpack();
    ASSERT_EQ(c.run(d, s), S_OK);
    for (int p = 0; p < planes; ++p) {
      EXPECT_TRUE(Valid(dst, p, 0));
      EXPECT_PRED2(SameValue, Get(dst, p, 0), c.want[p]) << "plane " << p;
    }
  }
  // Pins the sum the float case relies on: both steps round in single precision, giving 2.4000001
  // and not the float nearest to 2.4.
  EXPECT_EQ(1.0f + 7.0f * 0.2f, 2.4000001f);
}

}  // namespace
