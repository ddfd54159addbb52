/*
 * Sets the default pool limit and readies an observer group for a pass. Envelopes grow from record
 * columns and rows, first per observer, then per group, and are cached in mutable fields.
 * Preparing fills these caches up front, so later const reads write nothing.
 */
#include "GPZUFunctions/viewshed/cpu/PassSettings.h"

#include "GPZUFunctions/framework/MemoryStatus.h"

#include <algorithm>

namespace ZuGP::Sight {

// A reported 100 MiB halves to 50 and is raised to the 64 MiB floor, which a failed query returns
// too.
uint64_t DefaultPoolBudget() {
  constexpr uint64_t kFloor = uint64_t{64} << 20;
  MEMORYSTATUSEX status{};
  if (!GetMemoryStatus(&status)) return kFloor;
  return std::max<uint64_t>(kFloor, static_cast<uint64_t>(status.ullAvailVirtual) / 2);
}

namespace {
void AddToEnvelope(WKSEnvelope& e, bool& has, double x, double y) {
  // The first point replaces whatever the envelope held, so no initial value can stretch it.
  if (!has) {
    e.XMin = e.XMax = x;
    e.YMin = e.YMax = y;
    has = true;
    return;
  }
  e.XMin = std::min(e.XMin, x);
  e.XMax = std::max(e.XMax, x);
  e.YMin = std::min(e.YMin, y);
  e.YMax = std::max(e.YMax, y);
}
}  // namespace

// Later calls return the cached box, so records must be final before the first one.
const WKSEnvelope& PassObserver::GetEnvelope() const {
  if (!hasEnvelope_) {
    bool has = false;
    for (const ObserverPointRecord& r : records) AddToEnvelope(envelope_, has, r.column, r.row);
    hasEnvelope_ = true;
  }
  return envelope_;
}

void PassObserverGroup::Prepare() {
  uint32_t slot = 0;
  for (PassObserver& o : observers) {
    o.views.clear();
    o.views.reserve(o.records.size());
    for (ObserverPointRecord& r : o.records) {
      // Slots run on across observers: with 2 and 3 records they are 0-1 and 2-4.
      r.groupIndex = static_cast<int32_t>(slot);
      ObserverPointView v;
      v.position = {r.position.X, r.position.Y, r.position.Z};
      v.radial = {r.radial.X, r.radial.Y, r.radial.Z};
      v.up = {r.normal.X, r.normal.Y, r.normal.Z};
      v.column = r.column;
      v.row = r.row;
      v.slot = slot++;
      v.surfaceOffset = o.surfaceOffset;
      v.innerRadius = o.innerRadius;
      v.inner3D = o.inner3D;
      v.verticalUpper = o.verticalUpper;
      v.verticalLower = o.verticalLower;
      v.value = o.value;
      o.views.push_back(v);
    }
    o.GetEnvelope();
  }
  // Drops a group box cached before this call.
  hasEnvelope_ = false;
  GetEnvelope();
}

const WKSEnvelope& PassObserverGroup::GetEnvelope() const {
  if (!hasEnvelope_) {
    bool has = false;
    for (const PassObserver& o : observers) {
      // An observer without records has no real box to merge.
      if (o.records.empty()) continue;
      const WKSEnvelope& e = o.GetEnvelope();
      AddToEnvelope(envelope_, has, e.XMin, e.YMin);
      AddToEnvelope(envelope_, has, e.XMax, e.YMax);
    }
    hasEnvelope_ = true;
  }
  return envelope_;
}

uint32_t PassObserverGroup::CountObserverPoints() const {
  uint32_t n = 0;
  for (const PassObserver& o : observers) n += static_cast<uint32_t>(o.records.size());
  return n;
}

}  // namespace ZuGP::Sight
