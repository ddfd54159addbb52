#include "platform/host/rasterops/generalization/zones.h"

#include "platform/host/rasterops/whole_band.h"

#include <limits>

namespace quor::raster {

OpResult RegionGroups(const Operand& input, bool eight, bool within, std::optional<int64_t> excluded,
                      const OutputTarget& out, const RunOptions& options) {
  WholeBand b = ReadWhole(input, options);
  if (!b.type.integer) throw OpError(E_INVALIDARG, "Region group takes an integer raster.");
  auto member = [&](int64_t j, int64_t from) {
    if (!b.valid[j] || (excluded && b.values[j] == static_cast<double>(*excluded))) return false;
    return !within || b.values[j] == b.values[from];
  };
  const auto labels = LabelGroups(b.grid, member, eight);
  std::vector<double> cells(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) cells[i] = !b.valid[i] ? std::numeric_limits<double>::quiet_NaN() : labels[i];
  const OutType t{PixelType::S32, std::nullopt};
  WriteWhole(b.grid, t, cells, out, options);
  return ResultOf(t);
}

}  // namespace quor::raster
