/*
 * Copies or merges one pixel block into another under the source's validity mask, for a pair of
 * cell types known only at run time. Each public entry names a rule and a highest type code;
 * TypedEntry checks the blocks, two nested DispatchCellType calls turn the destination's and the
 * source's codes into types, and MaskedPixelLoop applies the rule to the valid cells. The rules
 * hold what differs between the operations: the planes they touch and how a cell gets its value.
 * No cell is written before the checks have passed and both types are found.
 */
#include "GPZUFunctions/viewshed/tally/TypedBlocks.h"

#include "GPZUFunctions/viewshed/tally/PixelConvert.h"
#include "GPZUFunctions/viewshed/tally/TallyTypes.h"

namespace Zu {

namespace {

// Highest type code an entry accepts. It also bounds the loops compiled for a rule: 6 x 6 type
// pairs for the integers, 8 x 8 for all types.
constexpr int32_t kIntegerCodes = PT_LONG;
constexpr int32_t kAllCodes = PT_DOUBLE;

// The cell of one destination position: the source marks it valid. Each
// rule writes planes [0, kPlanes) and is told whether the destination cell
// was valid before.
struct CopyRule {
  static constexpr int kPlanes = 1;
  template <class Dst, class Src>
  static void Apply(bool, Dst* const* d, const Src* const* s, uint32_t i, float) {
    d[0][i] = ConvertPixel<Dst, Src>(s[0][i]);
  }
};

// The copy rule that uses the scale; the other two leave the parameter unnamed and take it only so
// that the loop can call every rule alike.
struct ScaledCopyRule {
  static constexpr int kPlanes = 1;
  template <class Dst, class Src>
  static void Apply(bool, Dst* const* d, const Src* const* s, uint32_t i, float scale) {
    d[0][i] = ScaledPixel<Dst, Src>(s[0][i], scale);
  }
};

struct ThreePlaneCopyRule {
  static constexpr int kPlanes = 3;
  template <class Dst, class Src>
  static void Apply(bool, Dst* const* d, const Src* const* s, uint32_t i, float) {
    for (int p = 0; p < 3; ++p) d[p][i] = ConvertPixel<Dst, Src>(s[p][i]);
  }
};

// Cell supplies First for a position the destination does not hold yet and Combine for one it
// does, so the leftover value of an invalid destination cell is not read.
template <class Cell>
struct MergeRule {
  static constexpr int kPlanes = 1;
  template <class Dst, class Src>
  static void Apply(bool dstValid, Dst* const* d, const Src* const* s, uint32_t i, float scale) {
    d[0][i] = dstValid ? Cell::template Combine<Dst, Src>(d[0][i], s[0][i], scale)
                       : Cell::template First<Dst, Src>(s[0][i], scale);
  }
};

struct IntervalRule {
  static constexpr int kPlanes = 3;
  template <class Dst, class Src>
  static void Apply(bool dstValid, Dst* const* d, const Src* const* s, uint32_t i, float) {
    // Ties and NaN keep the destination's interval whole.
    if (dstValid && !LessInCommonType(s[0][i], d[0][i])) return;
    // The three planes describe one interval and are replaced together; picking planes singly
    // would mix the bounds of different groups. With 5 in the destination's plane 0 and 3 in the
    // source's, all three planes change.
    for (int p = 0; p < 3; ++p) d[p][i] = ConvertPixel<Dst, Src>(s[p][i]);
  }
};

template <class Dst, class Src, class Rule>
void MaskedPixelLoop(uint32_t n, PixelBlockView& dst, const PixelBlockView& src, float scale) {
  constexpr int P = Rule::kPlanes;
  Dst* d[P];
  const Src* s[P];
  uint8_t* dm[P];
  for (int p = 0; p < P; ++p) {
    d[p] = static_cast<Dst*>(dst.values[p]);
    s[p] = static_cast<const Src*>(src.values[p]);
    dm[p] = dst.masks[p];
  }
  // Only the source's plane-0 mask decides.
  const uint8_t* sm = src.masks[0];
  const uint32_t bytes = (n + 7) / 8;
  for (uint32_t k = 0; k < bytes; ++k) {
    const uint8_t byte = sm[k];
    // Passes over eight cells at once where none is valid, which is common in blocks of a sparse
    // raster.
    if (byte == 0) continue;
    // Limits the last byte to cells that exist: n = 20 gives 3 bytes, and the third covers just 4
    // cells, so stray mask bits past the end are ignored.
    const uint32_t last = n - k * 8 < 8 ? n - k * 8 : 8;
    for (uint32_t j = 0; j < last; ++j) {
      const uint8_t b = MaskBit(j);
      if ((byte & b) == 0) continue;
      const uint32_t i = k * 8 + j;
      // Must be read before the bits are set below, or every cell would look valid already and be
      // combined with leftover data. Plane 0's mask speaks for the destination's other planes too.
      const bool dstValid = (dm[0][k] & b) != 0;
      Rule::template Apply<Dst, Src>(dstValid, d, s, i, scale);
      for (int p = 0; p < P; ++p) dm[p][k] |= b;
    }
  }
}

// Codes 0 to 2 are stored as unsigned 8-bit. Only the types up to MaxCode
// get a loop instance.
template <int32_t MaxCode, class F>
bool DispatchCellType(int32_t code, F&& f) {
  // f receives a zero whose type is all that matters; the return value tells whether f was called.
  if (code < PT_U1 || code > MaxCode) return false;
  switch (code) {
    case PT_U1: case PT_U2: case PT_U4: case PT_UCHAR: f(uint8_t{}); return true;
    case PT_CHAR: f(int8_t{}); return true;
    case PT_USHORT: f(uint16_t{}); return true;
    case PT_SHORT: f(int16_t{}); return true;
    case PT_ULONG: f(uint32_t{}); return true;
    case PT_LONG: f(int32_t{}); return true;
    default: break;
  }
  // Keeps f from being compiled for float and double in the integer-only entries, as a bitwise OR
  // needs, being undefined for those types.
  if constexpr (MaxCode >= PT_DOUBLE) {
    if (code == PT_FLOAT) { f(float{}); return true; }
    if (code == PT_DOUBLE) { f(double{}); return true; }
  }
  return false;
}

template <class Dst, class Rule, int32_t MaxCode>
HRESULT FromSourceBlock(uint32_t n, PixelBlockView& dst, const PixelBlockView& src, float scale) {
  const bool handled = DispatchCellType<MaxCode>(src.pixelType, [&](auto srcTag) {
    MaskedPixelLoop<Dst, decltype(srcTag), Rule>(n, dst, src, scale);
  });
  return handled ? S_OK : DISP_E_TYPEMISMATCH;
}

template <class Rule, int32_t MaxCode>
HRESULT TypedEntry(PixelBlockView& dst, const PixelBlockView& src, float scale = 1.0f) {
  constexpr int P = Rule::kPlanes;
  // Of the source's masks only plane 0's has to exist, while the destination needs one for each
  // plane the rule writes.
  if (dst.planes < P || src.planes < P || static_cast<int32_t>(dst.values.size()) < P ||
      static_cast<int32_t>(dst.masks.size()) < P || static_cast<int32_t>(src.values.size()) < P ||
      src.masks.empty())
    return E_INVALIDARG;
  // The cell count is the destination's; a smaller source would be read
  // past its end.
  const uint32_t n = dst.CellCount();
  if (src.CellCount() != n) return E_INVALIDARG;
  // An empty block may come without storage; it still has its types checked and gives S_OK when
  // they are handled.
  if (n > 0) {
    for (int p = 0; p < P; ++p)
      if (!dst.values[p] || !dst.masks[p] || !src.values[p]) return E_POINTER;
    if (!src.masks[0]) return E_POINTER;
  }
  // Remains the result when the destination's code is refused, because the callback then does not
  // run.
  HRESULT hr = DISP_E_TYPEMISMATCH;
  DispatchCellType<MaxCode>(dst.pixelType, [&](auto dstTag) {
    hr = FromSourceBlock<decltype(dstTag), Rule, MaxCode>(n, dst, src, scale);
  });
  return hr;
}

}  // namespace

HRESULT CopyPixelBlock(PixelBlockView& dst, const PixelBlockView& src) {
  return TypedEntry<CopyRule, kIntegerCodes>(dst, src);
}
HRESULT CopyPixelBlockScaled(PixelBlockView& dst, const PixelBlockView& src, const float& scale) {
  return TypedEntry<ScaledCopyRule, kAllCodes>(dst, src, scale);
}
HRESULT CopyPixelBlockAllTypes(PixelBlockView& dst, const PixelBlockView& src) {
  return TypedEntry<CopyRule, kAllCodes>(dst, src);
}
HRESULT CopyPixelBlockThreePlane(PixelBlockView& dst, const PixelBlockView& src) {
  return TypedEntry<ThreePlaneCopyRule, kAllCodes>(dst, src);
}

HRESULT MergePixelBlockMin(PixelBlockView& dst, const PixelBlockView& src) {
  return TypedEntry<MergeRule<MinRule>, kAllCodes>(dst, src);
}
// Plain sums are limited to integer blocks; MergePixelBlockScaledAdd also takes floating-point
// ones.
HRESULT MergePixelBlockAdd(PixelBlockView& dst, const PixelBlockView& src) {
  return TypedEntry<MergeRule<AddRule>, kIntegerCodes>(dst, src);
}
HRESULT MergePixelBlockOr(PixelBlockView& dst, const PixelBlockView& src) {
  return TypedEntry<MergeRule<OrRule>, kIntegerCodes>(dst, src);
}
HRESULT MergePixelBlockInterval(PixelBlockView& dst, const PixelBlockView& src) {
  return TypedEntry<IntervalRule, kAllCodes>(dst, src);
}
HRESULT MergePixelBlockScaledAdd(PixelBlockView& dst, const PixelBlockView& src, const float& scale) {
  return TypedEntry<MergeRule<ScaledAddRule>, kAllCodes>(dst, src, scale);
}

}  // namespace Zu
