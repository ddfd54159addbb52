#pragma once
// Generated DEMs the GPU passes' differential tests share.
#include "../cpu/terrain_fixture.h"

#include <algorithm>
#include <cmath>

namespace gputest {

using sighttest::Dem;

inline Dem Cone() {
  Dem d;
  d.height = [](int32_t c, int32_t r) { return 80.0 * std::max(0.0, 1.0 - std::hypot(c - 25.0, r - 22.0) / 10.0); };
  return d;
}
// Rough hills with a few cells of no data.
inline Dem Hills() {
  Dem d;
  d.w = 48, d.h = 36;
  d.height = [](int32_t c, int32_t r) {
    if ((c * 7 + r * 13) % 97 == 0) return std::nan("");
    return 30.0 * std::sin(c * 0.31) * std::cos(r * 0.23) + 12.0 * std::sin((c + 2 * r) * 0.7) + 40.0;
  };
  return d;
}

}  // namespace gputest
