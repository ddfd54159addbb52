#pragma once
// The host's pixel-type codes and the one place where a code becomes a C++
// type. Codes 0 to 2 (1-, 2- and 4-bit) are stored and read as unsigned
// 8-bit.
#include "platform/com/variant.h"

#include <cstdint>
#include <limits>
#include <utility>

enum rstPixelType : int32_t {
  PT_U1 = 0,
  PT_U2 = 1,
  PT_U4 = 2,
  PT_UCHAR = 3,
  PT_CHAR = 4,
  PT_USHORT = 5,
  PT_SHORT = 6,
  PT_ULONG = 7,
  PT_LONG = 8,
  PT_FLOAT = 9,
  PT_DOUBLE = 10,
  PT_UNKNOWN = -1,
};

namespace quor::data {

constexpr bool IsValidPixelType(int32_t t) { return t >= PT_U1 && t <= PT_DOUBLE; }
constexpr bool IsIntegerPixelType(int32_t t) { return t >= PT_U1 && t <= PT_LONG; }

template <class T>
struct PixelTraits;
template <> struct PixelTraits<uint8_t>  { static constexpr VARTYPE vt = VT_UI1; static constexpr rstPixelType type = PT_UCHAR; };
template <> struct PixelTraits<int8_t>   { static constexpr VARTYPE vt = VT_I1;  static constexpr rstPixelType type = PT_CHAR; };
template <> struct PixelTraits<uint16_t> { static constexpr VARTYPE vt = VT_UI2; static constexpr rstPixelType type = PT_USHORT; };
template <> struct PixelTraits<int16_t>  { static constexpr VARTYPE vt = VT_I2;  static constexpr rstPixelType type = PT_SHORT; };
template <> struct PixelTraits<uint32_t> { static constexpr VARTYPE vt = VT_UI4; static constexpr rstPixelType type = PT_ULONG; };
template <> struct PixelTraits<int32_t>  { static constexpr VARTYPE vt = VT_I4;  static constexpr rstPixelType type = PT_LONG; };
template <> struct PixelTraits<float>    { static constexpr VARTYPE vt = VT_R4;  static constexpr rstPixelType type = PT_FLOAT; };
template <> struct PixelTraits<double>   { static constexpr VARTYPE vt = VT_R8;  static constexpr rstPixelType type = PT_DOUBLE; };

// Calls f(T{}) with the C++ type of the code; false for an unknown code.
template <class F>
bool DispatchPixelType(int32_t type, F&& f) {
  switch (type) {
    case PT_U1: case PT_U2: case PT_U4: case PT_UCHAR: f(uint8_t{}); return true;
    case PT_CHAR: f(int8_t{}); return true;
    case PT_USHORT: f(uint16_t{}); return true;
    case PT_SHORT: f(int16_t{}); return true;
    case PT_ULONG: f(uint32_t{}); return true;
    case PT_LONG: f(int32_t{}); return true;
    case PT_FLOAT: f(float{}); return true;
    case PT_DOUBLE: f(double{}); return true;
    default: return false;
  }
}

// Bytes per stored cell; 0 for an unknown code.
constexpr int PixelSize(int32_t type) {
  switch (type) {
    case PT_U1: case PT_U2: case PT_U4: case PT_UCHAR: case PT_CHAR: return 1;
    case PT_USHORT: case PT_SHORT: return 2;
    case PT_ULONG: case PT_LONG: case PT_FLOAT: return 4;
    case PT_DOUBLE: return 8;
    default: return 0;
  }
}

// The element type of a pixel array of this code.
VARTYPE PixelVarType(int32_t type);

// Range of values a code can hold (the bit types: 0 to 2^n - 1).
double PixelTypeMin(int32_t type);
double PixelTypeMax(int32_t type);

// The NoData value a new dataset of this type gets when none is given:
// the lowest value of a signed type, the highest of an unsigned one, and
// the lowest finite value of a floating type.
double DefaultNoData(int32_t type);

// The value converted to the code's range (rounded for integers); false
// when it lies outside the range or is not a number for an integer type.
bool FitsPixelType(int32_t type, double v);

// A VARIANT holding v as the code's element type.
HRESULT MakePixelVariant(int32_t type, double v, VARIANT* out);
// Any numeric VARIANT (or an array of them, first element) as a double.
bool VariantToDouble(const VARIANT& v, double* out);

}  // namespace quor::data
