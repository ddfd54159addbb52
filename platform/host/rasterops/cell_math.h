#pragma once
// The cell functions that the math operators and the map-algebra engine
// both compute, kept in one place so that the two agree cell by cell. NaN
// marks a cell as NoData (domain errors).
#include <cmath>
#include <cstdint>
#include <limits>

namespace quor::raster::cell {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Signed 32-bit view of a cell for the bitwise operations (toward zero).
inline bool ToInt32(double v, int64_t& out) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  out = static_cast<int64_t>(v);
  return true;
}

inline double Divide(double a, double b) { return b == 0.0 ? kNaN : a / b; }
inline double Mod(double a, double b) { return b == 0.0 ? kNaN : std::fmod(a, b); }
inline double BitAnd(double a, double b) {
  int64_t x, y;
  return ToInt32(a, x) && ToInt32(b, y) ? static_cast<double>(static_cast<int32_t>(x & y)) : kNaN;
}
inline double BitOr(double a, double b) {
  int64_t x, y;
  return ToInt32(a, x) && ToInt32(b, y) ? static_cast<double>(static_cast<int32_t>(x | y)) : kNaN;
}
inline double BitXOr(double a, double b) {
  int64_t x, y;
  return ToInt32(a, x) && ToInt32(b, y) ? static_cast<double>(static_cast<int32_t>(x ^ y)) : kNaN;
}
inline double LeftShift(double a, double b) {
  int64_t x, n;
  if (!ToInt32(a, x) || !ToInt32(b, n) || n < 0 || n > 31) return kNaN;
  return static_cast<double>(x * (int64_t{1} << n));  // beyond 32 bits: NoData in an S32 output
}
inline double RightShift(double a, double b) {
  int64_t x, n;
  if (!ToInt32(a, x) || !ToInt32(b, n) || n < 0 || n > 31) return kNaN;
  return static_cast<double>(static_cast<int32_t>(x) >> n);
}
inline double BitNot(double a) {
  int64_t x;
  return ToInt32(a, x) ? static_cast<double>(~static_cast<int32_t>(x)) : kNaN;
}

}  // namespace quor::raster::cell
