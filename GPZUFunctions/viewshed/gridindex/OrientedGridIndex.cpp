#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"

#include "GPZUFunctions/framework/MemoryStatus.h"
#include "platform/basalt/regint.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ZuGP {

uint32_t RowStoreCapacity(uint64_t availableBytes, uint64_t divisor) {
  const double capacity = std::trunc(static_cast<double>(availableBytes / divisor) * 0.6);
  constexpr double kMax = std::numeric_limits<uint32_t>::max();
  // Never 0: the store must hold at least the point it is given.
  return capacity < 1.0 ? 1u : capacity >= kMax ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(capacity);
}

uint32_t RowStoreCapacityNow(uint64_t divisor) {
  MEMORYSTATUSEX status;
  GetMemoryStatus(&status);
  return RowStoreCapacity(status.ullAvailVirtual, divisor);
}

double CellLoadingFactorSetting() {
  int32_t v = GetRegInt(L"CellLoadingFactor", 25);
  // A cell of no size would make the grid endless.
  if (v <= 0) v = 25;
  return v / 10.0;
}

template class OrientedGridIndex<uint16_t, DatumPoint<uint16_t>>;
template class OrientedGridIndex<int32_t, DatumPoint<int32_t>>;
template class OrientedGridIndex<uint16_t, TaggedDatumPoint<uint16_t>>;
template class OrientedGridIndex<int32_t, TaggedDatumPoint<int32_t>>;

}  // namespace ZuGP
