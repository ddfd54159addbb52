#pragma once
// Cell conversions and cell merge rules of the output writers, one per
// (destination, source) pair of C++ cell types. Shared with the GPU code, so
// nothing here uses more of the standard library than <type_traits>.
//
// Integer to integer keeps bits: the low bits when narrowing, sign or zero
// extension when widening. Integer to floating point rounds to the nearest
// (an unsigned 32-bit value is taken as unsigned). Floating point to integer
// truncates toward zero and saturates at the destination's range, NaN
// giving 0: a height of 300 must not come out of an 8-bit output as 44.
#include "platform/com/host_device.h"
#include "GPZUFunctions/viewshed/gridindex/SightNumbers.h"

#include <cstdint>
#include <type_traits>

namespace Zu {

namespace detail {

template <class T>
struct IntRange;
template <> struct IntRange<uint8_t>  { static constexpr double lo = 0.0, hi = 255.0; };
template <> struct IntRange<int8_t>   { static constexpr double lo = -128.0, hi = 127.0; };
template <> struct IntRange<uint16_t> { static constexpr double lo = 0.0, hi = 65535.0; };
template <> struct IntRange<int16_t>  { static constexpr double lo = -32768.0, hi = 32767.0; };
template <> struct IntRange<uint32_t> { static constexpr double lo = 0.0, hi = 4294967295.0; };
template <> struct IntRange<int32_t>  { static constexpr double lo = -2147483648.0, hi = 2147483647.0; };

// Truncation toward zero, held to the range of Dst; every bound is exact in
// double, and so is every float.
template <class Dst>
GPZU_HOST_DEVICE inline Dst SaturatingTruncate(double v) {
  if (ZuGP::IsNaN(v)) return 0;
  if (v <= IntRange<Dst>::lo) return static_cast<Dst>(IntRange<Dst>::lo);
  if (v >= IntRange<Dst>::hi) return static_cast<Dst>(IntRange<Dst>::hi);
  return static_cast<Dst>(v);
}

}  // namespace detail

template <class Dst, class Src>
GPZU_HOST_DEVICE inline Dst ConvertPixel(Src v) {
  if constexpr (std::is_floating_point_v<Src> && std::is_integral_v<Dst>) {
    return detail::SaturatingTruncate<Dst>(static_cast<double>(v));
  } else if constexpr (std::is_same_v<Src, uint32_t> && std::is_same_v<Dst, float>) {
    // Exact in double first, then one rounding.
    return static_cast<float>(static_cast<double>(v));
  } else {
    return static_cast<Dst>(v);
  }
}

// The scale of counts written with a vertical error: a count of trials
// becomes a count of observers (five trials each).
inline constexpr float kTrialCountScale = 0.2f;

// The scaled writers' value: the source as a float, times the scale in
// single precision, converted as from a float source.
template <class Dst, class Src>
GPZU_HOST_DEVICE inline Dst ScaledPixel(Src v, float scale) {
  const float p = ConvertPixel<float, Src>(v) * scale;
  return ConvertPixel<Dst, float>(p);
}

// Addition in the destination's width, wrapping like the tally's counters.
template <class T>
GPZU_HOST_DEVICE inline T WrappingAdd(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
  } else {
    return a + b;
  }
}

// The type in which the interval merge compares two plane-0 values of
// different cell types without converting either to the other's type.
template <class A, class B>
struct CompareType {
  using type = std::conditional_t<
      std::is_same_v<A, double> || std::is_same_v<B, double>, double,
      std::conditional_t<std::is_same_v<A, float> || std::is_same_v<B, float>, float,
                         std::conditional_t<std::is_same_v<A, uint32_t> || std::is_same_v<B, uint32_t>, uint32_t,
                                            int32_t>>>;
};

// a < b in their common comparison type; false when either is NaN.
template <class A, class B>
GPZU_HOST_DEVICE inline bool LessInCommonType(A a, B b) {
  using C = typename CompareType<A, B>::type;
  if constexpr (std::is_floating_point_v<C>) {
    return ConvertPixel<C, A>(a) < ConvertPixel<C, B>(b);
  } else {
    return static_cast<C>(a) < static_cast<C>(b);
  }
}

// Rules for a cell that is valid in both blocks of a merge. Each takes the
// destination value and the source value and returns the merged value.
struct MinRule {
  template <class Dst, class Src>
  GPZU_HOST_DEVICE static Dst Combine(Dst d, Src s, float) {
    const Dst c = ConvertPixel<Dst, Src>(s);
    // NaN on either side keeps d; -0.0 and 0.0 are equal, so d stays.
    return c < d ? c : d;
  }
  template <class Dst, class Src>
  GPZU_HOST_DEVICE static Dst First(Src s, float) { return ConvertPixel<Dst, Src>(s); }
};

struct AddRule {
  template <class Dst, class Src>
  GPZU_HOST_DEVICE static Dst Combine(Dst d, Src s, float) { return WrappingAdd(d, ConvertPixel<Dst, Src>(s)); }
  template <class Dst, class Src>
  GPZU_HOST_DEVICE static Dst First(Src s, float) { return ConvertPixel<Dst, Src>(s); }
};

struct OrRule {
  template <class Dst, class Src>
  GPZU_HOST_DEVICE static Dst Combine(Dst d, Src s, float) {
    using U = std::make_unsigned_t<Dst>;
    return static_cast<Dst>(static_cast<U>(d) | static_cast<U>(ConvertPixel<Dst, Src>(s)));
  }
  template <class Dst, class Src>
  GPZU_HOST_DEVICE static Dst First(Src s, float) { return ConvertPixel<Dst, Src>(s); }
};

struct ScaledAddRule {
  // A double destination adds the single-precision product widened exactly.
  template <class Dst, class Src>
  GPZU_HOST_DEVICE static Dst Combine(Dst d, Src s, float scale) { return WrappingAdd(d, ScaledPixel<Dst, Src>(s, scale)); }
  template <class Dst, class Src>
  GPZU_HOST_DEVICE static Dst First(Src s, float scale) { return ScaledPixel<Dst, Src>(s, scale); }
};

}  // namespace Zu
