#pragma once
// The operator's side of the perimeter method: how a group's observer
// points are cut into batches that fit a tag block, and the
// above-ground-level tag pass that turns a batch's votes into heights.
//
// Tag layouts in PerimeterTags.h.
#include "GPZUFunctions/viewshed/cpu/PassSettings.h"
#include "GPZUFunctions/viewshed/cpu/SightLineGeometry.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "GPZUFunctions/viewshed/op/ObserverGroups.h"
#include "GPZUFunctions/viewshed/tally/PerimeterTally.h"
#include "GPZUFunctions/viewshed/tally/SparseRaster.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace GPZUViewshed {

// Observer points of one batch: as many as a tag block holds, 12 in the
// visibility stage, 8 in the above-ground-level stage.
inline constexpr uint32_t kVisibilityBatchPoints = ZuGP::kVisibilitySlots;
inline constexpr uint32_t kAglBatchPoints = ZuGP::kAglSlots;
// Rows per step of the CPU constructions, tallies and tag passes.
inline constexpr uint16_t kPerimeterBatchRows = 16;

// The group itself when its points fit, else runs of at most maxPoints
// observer points in order.
inline std::vector<std::shared_ptr<Observers::ObserverGroup>> PlanPerimeterBatches(
    const std::shared_ptr<Observers::ObserverGroup>& group, uint32_t maxPoints) {
  if (group->CountObserverPoints() > maxPoints) return group->SplitIntoBatches(maxPoints);
  return {group};
}

// The point's above-ground-level height from its batch's tags, in the
// DEM's z units: 0 when a slot sees it (the point stands at or above the
// largest nadir angle in front of it, interpolated between the nearest
// line on either side); none when no line reached it, or when every slot
// gives NaN (the cell then stays NoData rather than read as the largest
// float). slots[i]: the observer point of slot i.
template <class IdxT>
std::optional<float> AglEntryOf(const ZuGP::TaggedDatumPoint<IdxT>& p,
                                const std::vector<const ZuGP::Sight::ObserverPointView*>& slots,
                                const ZuGP::GridFrame& frame, const EarthModel& earth) {
  using namespace ZuGP::Sight;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(slots.size(), kAglBatchPoints));
  const double inverseVertical = std::isnan(earth.inverseVerticalFactor) ? 1.0 : earth.inverseVerticalFactor;
  float entry = std::numeric_limits<float>::max();
  bool any = false;
  for (uint32_t i = 0; i < n; ++i) {
    double m = 0.0;
    if (!ZuGP::PerimeterSlotNadir(p.tags, i, &m)) continue;
    const ObserverPointView& R = *slots[i];
    const Vec3 P = Vec3{frame.origin.X, frame.origin.Y, frame.origin.Z} + FromFloats(p.datum.ground);
    const Vec3 u = UnitVectorOrFallback(P);
    const double theta = CentralAngle(u, R.radial);
    const double s = R.surfaceOffset;
    const double tn = std::tan(theta);
    const double h = earth.inverseA * (static_cast<double>(p.datum.value) + s + tn * tn * earth.halfRefraction * earth.a);
    Vec3 T;
    orbis_curv_to_cart(1.0, earth.e2, p.datum.latitude, p.datum.longitude, h, &T.x, &T.y, &T.z);
    // Seen: the target stands at or above what lies in front of it.
    if (NadirAngle(R.position, UnitVectorOrFallback(R.position), T) >= m) return 0.0f;
    double r = AglHeightAtTarget(T, R.position, s, earth.a, inverseVertical, m);
    if (std::isnan(r)) continue;
    any = true;
    if (r < 0.0) r = 0.0;
    const float f = static_cast<float>(r);
    if (f < entry) entry = f;
  }
  if (!any) return std::nullopt;
  return entry;
}

// One walk over the rows of the tagged index after a batch's
// above-ground-level construction: every point's height goes into the
// raster (the smaller value kept per cell), every tag block is zeroed and
// the rows are written back rowsPerBatch at a time (unless walk says no
// pass follows).
template <class IdxT>
void TagPass(const ZuGP::Sight::PassObserverGroup& batch, uint16_t rowsPerBatch,
             ZuGP::OrientedGridIndex<IdxT, ZuGP::TaggedDatumPoint<IdxT>>& index, Zu::SparseRaster<float, IdxT>& agl,
             const Zu::TallyWalk& walk = {}) {
  std::vector<const ZuGP::Sight::ObserverPointView*> slots;
  for (const ZuGP::Sight::PassObserver& o : batch.observers)
    for (const ZuGP::Sight::ObserverPointView& v : o.views) {
      if (v.slot >= kAglBatchPoints) throw std::invalid_argument("too many observer points for one tag pass");
      if (slots.size() <= v.slot) slots.resize(v.slot + 1, nullptr);
      slots[v.slot] = &v;
    }
  for (const auto* v : slots)
    if (!v) throw std::logic_error("observer batch not prepared for the tag pass");
  const ZuGP::GridFrame& frame = index.Frame();
  const EarthModel& earth = index.Earth();
  Zu::detail::TallyRows<float>(
      rowsPerBatch, index,
      [&](const ZuGP::TaggedDatumPoint<IdxT>& p, float* value) {
        const std::optional<float> e = AglEntryOf(p, slots, frame, earth);
        if (e) *value = *e;
        return e.has_value();
      },
      [&](uint32_t n, const Zu::CellPos<IdxT>* cells, const float* values) { agl.SetCellsMin(n, cells, values); },
      walk);
}

}  // namespace GPZUViewshed
