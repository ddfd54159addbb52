#pragma once
// The few numbers and tests every part of the viewshed spells, once, for
// the CPU and the device alike: NaN stands for an unset limit throughout,
// and angles are radians.
#include "platform/com/host_device.h"

#include <numbers>

namespace ZuGP {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kHalfPi = std::numbers::pi / 2.0;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// NaN test that the device compilers and -ffinite-math-free host builds
// read alike (a NaN is the one value unequal to itself).
template <class T>
GPZU_HOST_DEVICE inline bool IsNaN(T v) {
  return v != v;
}

}  // namespace ZuGP
