#include "GPZUFunctions/viewshed/op/RegionTable.h"

#include "GPZUFunctions/viewshed/op/Observer.h"
#include "platform/basalt/variant.h"
#include "platform/host/data/raster.h"

namespace GPZUViewshed {

const wchar_t* GetRegionFieldName() { return L"Region"; }
const wchar_t* GetObserverFieldName() { return L"Observer"; }

void CollectRegionValues(IPixelBlock* block, std::unordered_set<uint32_t>* values) {
  if (!block || !values) return;
  LONG w = 0, h = 0;
  rstPixelType type = PT_UNKNOWN;
  block->get_Width(&w);
  block->get_Height(&h);
  block->get_PixelType(0, &type);
  if (type == PT_FLOAT || type == PT_DOUBLE || type < PT_U1) return;
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      Variant v;
      if (FAILED(block->GetVal(0, x, y, &v)) || v.IsEmpty() || v.IsNull()) continue;
      // Signed cells wrap as the unsigned 32-bit value of their bits.
      values->insert(static_cast<uint32_t>(static_cast<int64_t>(v.AsDouble())));
    }
}

std::vector<std::pair<uint32_t, int32_t>> RegionRows(const std::vector<uint32_t>& values,
                                                     const std::vector<std::shared_ptr<Observer>>& byObjectId) {
  std::vector<std::pair<uint32_t, int32_t>> rows;
  for (uint32_t v : values)
    for (const auto& o : byObjectId)
      if (o->tallyCode < 32 && ((v >> o->tallyCode) & 1u) != 0) rows.emplace_back(v, o->objectId);
  return rows;
}

}  // namespace GPZUViewshed
