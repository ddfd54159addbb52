/*
 * Turns one element of a raw pixel array into a double and tells whether it is NoData.
 * ReadPixelAsDouble picks the reader for the type code; integer types go through a range check
 * first, floating types straight to the shared typed read. PixelTypeSentinel gives callers a
 * second NoData test, which they apply to the returned value themselves.
 */
#include "GPZUFunctions/regions/PixelHelpers.h"

#include <cstring>
#include <limits>

namespace regions {

bool IsUsablePixelType(int32_t type) { return type >= 3 && type <= 10; }

namespace {

template <class T>
double Read(const void* p, int64_t i, double noData, bool* flag) {
  // Copied bytewise, so the pixel array needs no particular alignment for T.
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(p) + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
  // noData converted to the pixel's type, as the raster stores it.
  *flag = v == static_cast<T>(noData);
  return static_cast<double>(v);
}

template <class T>
double ReadInteger(const void* p, int64_t i, double noData, bool* flag) {
  // Casting an out-of-range double to an integer type is undefined, so 0 stands in and the flag is
  // cleared afterwards. With uint8_t, -9999 marks nothing, not even a 0 cell; NaN fails both
  // comparisons likewise.
  const bool inRange = noData >= static_cast<double>(std::numeric_limits<T>::min()) &&
                       noData <= static_cast<double>(std::numeric_limits<T>::max());
  const double v = Read<T>(p, i, inRange ? noData : 0.0, flag);
  if (!inRange) *flag = false;
  return v;
}

}  // namespace

double ReadPixelAsDouble(const void* p, int64_t i, int32_t type, double noData, bool* flag) {
  *flag = false;
  switch (type) {
    case 3: return ReadInteger<uint8_t>(p, i, noData, flag);
    case 4: return ReadInteger<int8_t>(p, i, noData, flag);
    case 5: return ReadInteger<uint16_t>(p, i, noData, flag);
    case 6: return ReadInteger<int16_t>(p, i, noData, flag);
    case 7: return ReadInteger<uint32_t>(p, i, noData, flag);
    case 8: return ReadInteger<int32_t>(p, i, noData, flag);
    case 9: return Read<float>(p, i, noData, flag);
    case 10: return Read<double>(p, i, noData, flag);
    default: return 0.0;
  }
}

std::optional<double> PixelTypeSentinel(int32_t type, bool landUse) {
  switch (type) {
    case 3: return 255.0;
    case 4: return -128.0;
    case 5: return landUse ? std::nullopt : std::optional<double>(65535.0);
    case 6: return -32768.0;
    case 8: return -2147483648.0;
    case 9: return static_cast<double>(std::numeric_limits<float>::lowest());
    case 10: return std::numeric_limits<double>::lowest();
    default: return std::nullopt;
  }
}

}  // namespace regions
