#include "GPZUFunctions/viewshed/cpu/AllSightLinesPass.h"

namespace ZuGP::Sight {

std::vector<std::pair<int32_t, int32_t>> SplitColumns(int32_t columns, int32_t tasks) {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  if (tasks < 1) return ranges;
  const int32_t q = columns / tasks;
  int32_t m = columns % tasks;
  int32_t start = 0;
  for (int32_t t = 0; t < tasks; ++t) {
    const int32_t w = m > 0 ? q + 1 : q;
    if (m > 0) --m;
    ranges.emplace_back(start, start + w);
    start += w;
  }
  return ranges;
}

// The members the operator runs: counts and observer bits in 8-, 16- and
// 32-bit cells, and the two AGL outputs, for both cell-index widths.
#define GPZU_SIGHT_MEMBER(IDX, V, A)                                                                         \
  template PassResult ConstructSightLinesCPU<IDX, V, Analysis::A>(                                          \
      const SightLinePassSettings&, int32_t, const PassObserverGroup&, OrientedGridIndex<IDX, DatumPoint<IDX>>&, \
      Zu::SparseRaster<V, IDX>&);
GPZU_FOR_EACH_SIGHT_OUTPUT(GPZU_SIGHT_MEMBER, uint16_t)
GPZU_FOR_EACH_SIGHT_OUTPUT(GPZU_SIGHT_MEMBER, int32_t)

}  // namespace ZuGP::Sight
