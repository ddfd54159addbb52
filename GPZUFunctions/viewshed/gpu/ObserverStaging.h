#pragma once
// One observer point's device record, written at the observer layout the
// device program reported: the point's frame values and its observer's
// settings. The caller's image is zeroed and holds the record.
#include "GPZUFunctions/viewshed/gpu/DeviceLayout.h"
#include "GPZUFunctions/viewshed/gridindex/ObserverRecords.h"
#include "GPZUFunctions/viewshed/gridindex/Staging.h"

#include <cstdint>

namespace ZuGP {

// The observer's settings as the record keeps them: offsets in metres,
// radii in units of a, angles in radians, NaN for unset.
struct ObserverSettingsRecord {
  double observerOffset, surfaceOffset, innerRadius, outerRadius;
  double horizontalStart, horizontalEnd, verticalUpper, verticalLower;
  uint8_t inner3D, outer3D, tallyCode;
};

inline void StageObserverPoint(unsigned char* at, const ObserverPointRecord& r, const ObserverSettingsRecord& s,
                               uint32_t groupIndex) {
  using staging_detail::Put;
  const ObserverRecordLayout& l = ObserverLayout();
  const double position[3] = {r.position.X, r.position.Y, r.position.Z};
  const double radial[3] = {r.radial.X, r.radial.Y, r.radial.Z};
  const double normal[3] = {r.normal.X, r.normal.Y, r.normal.Z};
  const double geographic[2] = {r.geographic.X, r.geographic.Y};
  const float grid[2] = {r.column, r.row};
  Put(at, l.position, position);
  Put(at, l.radial, radial);
  Put(at, l.normal, normal);
  Put(at, l.geographic, geographic);
  Put(at, l.elevation, r.elevation);
  Put(at, l.grid, grid);
  Put(at, l.observerOffset, s.observerOffset);
  Put(at, l.surfaceOffset, s.surfaceOffset);
  Put(at, l.innerRadius, s.innerRadius);
  Put(at, l.outerRadius, s.outerRadius);
  Put(at, l.horizontalStart, s.horizontalStart);
  Put(at, l.horizontalEnd, s.horizontalEnd);
  Put(at, l.verticalUpper, s.verticalUpper);
  Put(at, l.verticalLower, s.verticalLower);
  Put(at, l.innerRadiusIs3D, s.inner3D);
  Put(at, l.outerRadiusIs3D, s.outer3D);
  Put(at, l.tallyCode, s.tallyCode);
  Put(at, l.groupIndex, groupIndex);
}

}  // namespace ZuGP
