#pragma once
// The records the host and the device program share, as the device lays
// them out. Both compilers read this header: the device program for its
// kernels, the host for the emulator, which must lay them out alike (the
// static_asserts at the end hold the sizes of both widths). IdxT is the
// cell-index type: uint16_t or int32_t. Every address field is a 32-bit
// offset into the context's arena. The host never stages by these
// declarations: it writes at the offsets DescribeDeviceStructs reports.
#include "platform/com/host_device.h"

#include <cstddef>
#include <cstdint>

namespace ZuDevice {

using Address = uint32_t;

struct WKSPointRecord {
  double x, y;
};
struct WKSPointZfRecord {
  float x, y, z;
};
struct WKSPointZRecord {
  double x, y, z;
};
struct WKSEnvelopefRecord {
  float xmin, ymin, xmax, ymax;
};

template <class IdxT>
struct CellPosRecord {
  IdxT column, row;
};

// One observer point with its analysis limits; distances in units of a,
// angles in radians. The perimeter's vertices (two doubles each) follow
// the record in the observer buffer at the next 16-byte boundary.
struct DeviceObserverRecord {
  double geographic[2];  // longitude, latitude
  float grid[2];         // column, row
  double position[3];    // the eye, earth-centred
  double radial[3];
  double normal[3];
  double observerOffset;
  double surfaceOffset;
  double innerRadius;
  double outerRadius;
  double horizontalStart;
  double horizontalEnd;
  double verticalUpper;
  double verticalLower;
  float elevation;
  uint32_t groupIndex;
  uint8_t innerRadiusIs3D;
  uint8_t outerRadiusIs3D;
  uint8_t tallyCode;
  uint8_t pad0;
  uint32_t perimeterCount;
  Address vertices;  // set on the device
  uint8_t pad1[12];
};

template <class IdxT>
struct DevicePointRecord {
  double geographic[2];  // radians
  float grid[2];         // column, row
  float relative[3];     // on the ellipsoid, minus the index origin
  float elevation;       // units of a
  CellPosRecord<IdxT> cell;
};

template <class IdxT>
struct DeviceTaggedPointRecord {
  DevicePointRecord<IdxT> point;
  float tags[24];
};

template <class IdxT>
struct RowRecord {
  uint32_t row;  // the largest IdxT value for an absent row
  IdxT count;
  IdxT columns;
  Address columnIndex;  // set by clRowWindow_Init
  Address points;       // set by clRowWindow_Init
  Address pointsAgain;
  uint8_t pad[32 - 20 - 2 * (sizeof(IdxT) - 2)];
};

struct SphereRecord {
  double refraction, rayRadius, curvature, inverseRefraction, halfRefraction;
  double a, b, e2, f, angularFactor, verticalFactor;
  double inverseA, inverseB, inverseVerticalFactor, a2OverB2;
};

template <class IdxT>
struct GridIndexRecord {
  SphereRecord sphere;
  IdxT rows;
  IdxT columns;
  double axis[3];
  double centre[3];
  double planeDistance;
  double cellAngle;     // the sight-line step, radians on the unit sphere
  double inverseAngle;  // set on the device
  float xAxis[3];
  float yAxis[3];
  float cellSize;
  WKSEnvelopefRecord bounds;
};

template <class IdxT>
struct DeviceSightLine {
  double distance;
  float grid[2];  // the target's; the sample of step k is StepPosition(grid, step, k)
  float step[2];
  float start[3];
  float direction[3];
  CellPosRecord<IdxT> cell;
  IdxT k;
  IdxT last;
  uint8_t flags;
  uint8_t value;
};

template <class IdxT>
struct DeviceAglSightLine {
  double distance;
  float grid[2];  // the target's, as DeviceSightLine's
  float step[2];
  float start[3];
  float highest[3];
  float highestAngle;
  CellPosRecord<IdxT> cell;
  IdxT k;
  IdxT last;
  uint8_t flags;
  uint8_t clear;
  Address observer;
};

template <class IdxT>
struct DevicePerimeterSightLine {
  double distance;
  float grid[2];
  float step[2];
  float highestAngle;
  float horizon;  // the largest nadir angle against the ellipsoid normal
  IdxT k;
  IdxT last;
  uint8_t flags;
  Address observer;
};

// The task records: counters, then the grid index, then what the Init
// kernel fills in. The pool follows the record in the same buffer.
template <class IdxT, int Kind>
struct SightLineTaskRecordOf {
  uint32_t capacity;
  uint32_t resultCapacity;
  uint32_t liveCount;
  uint32_t observerCount;
  uint32_t resultCount;
  uint32_t pass2Count;
  uint32_t triggerCount;
  uint32_t pad;
  GridIndexRecord<IdxT> index;
  Address observers;
  Address results;
  Address pool;
  Address values;
};
template <class IdxT>
using SightLineTaskRecord = SightLineTaskRecordOf<IdxT, 0>;
template <class IdxT>
using AglSightLineTaskRecord = SightLineTaskRecordOf<IdxT, 1>;

template <class IdxT>
struct PerimeterTaskRecord {
  uint32_t capacity;
  uint32_t liveCount;
  uint32_t observerCount;
  uint32_t pass2Count;  // the lines a compression keeps
  uint32_t ended;
  uint8_t agl;
  GridIndexRecord<IdxT> index;
  Address entries[12];
  Address pool;
};

// One header of a staged row window; rows follow at 32-byte boundaries.
struct RowWindowHeader {
  uint16_t count;      // batch rows L
  uint16_t batchSize;  // the window's configured batch size
  Address slots[18];   // lengths from the host, addresses after init
  Address batchRows;   // the address of slot 1
  uint8_t pad[16];
};

// One state of the generator: KISS plus a subtract-with-borrow table.
struct GPU_RNG {
  float scale;
  uint32_t z, w, jsr, jcong, a, b;
  uint32_t t[256];
  uint32_t x, y, borrow;
  uint8_t c;
};

inline constexpr uint32_t kDescribeMarker = 0xDEADBEEFu;
inline constexpr uint32_t kDescribeBufferBytes = 4000;
inline constexpr uint32_t kDescribeWords = 192;
inline constexpr uint32_t kRowWindowHeaderBytes = 96;
inline constexpr uint32_t kRngStatesPerGroup = 16;

namespace detail {
GPZU_HOST_DEVICE inline uint32_t* Begin(uint32_t* out, uint32_t size) {
  out[0] = kDescribeMarker;
  out[1] = size;
  return out + 2;
}
}  // namespace detail

#define GPZU_OFF(T, f) static_cast<uint32_t>(offsetof(T, f))

// Each writes marker, size and field offsets in its own order, and the
// words written through n.
GPZU_HOST_DEVICE inline void WKSPoint_Describe(uint32_t* out, uint32_t* n) {
  using T = WKSPointRecord;
  uint32_t* p = detail::Begin(out, sizeof(T));
  p[0] = GPZU_OFF(T, x), p[1] = GPZU_OFF(T, y);
  *n = 4;
}
GPZU_HOST_DEVICE inline void WKSPointZf_Describe(uint32_t* out, uint32_t* n) {
  using T = WKSPointZfRecord;
  uint32_t* p = detail::Begin(out, sizeof(T));
  p[0] = GPZU_OFF(T, x), p[1] = GPZU_OFF(T, y), p[2] = GPZU_OFF(T, z);
  *n = 5;
}
GPZU_HOST_DEVICE inline void WKSPointZ_Describe(uint32_t* out, uint32_t* n) {
  using T = WKSPointZRecord;
  uint32_t* p = detail::Begin(out, sizeof(T));
  p[0] = GPZU_OFF(T, x), p[1] = GPZU_OFF(T, y), p[2] = GPZU_OFF(T, z);
  *n = 5;
}
GPZU_HOST_DEVICE inline void WKSEnvelopef_Describe(uint32_t* out, uint32_t* n) {
  using T = WKSEnvelopefRecord;
  uint32_t* p = detail::Begin(out, sizeof(T));
  p[0] = GPZU_OFF(T, xmin), p[1] = GPZU_OFF(T, ymin), p[2] = GPZU_OFF(T, xmax), p[3] = GPZU_OFF(T, ymax);
  *n = 6;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void CellPos_Describe(uint32_t* out, uint32_t* n) {
  using T = CellPosRecord<IdxT>;
  uint32_t* p = detail::Begin(out, sizeof(T));
  p[0] = GPZU_OFF(T, column), p[1] = GPZU_OFF(T, row);
  *n = 4;
}
GPZU_HOST_DEVICE inline void Observer_Describe(uint32_t* out, uint32_t* n) {
  using T = DeviceObserverRecord;
  uint32_t* p = detail::Begin(out, sizeof(T));
  const uint32_t v[19] = {GPZU_OFF(T, position),        GPZU_OFF(T, radial),          GPZU_OFF(T, normal),
                          GPZU_OFF(T, geographic),      GPZU_OFF(T, elevation),       GPZU_OFF(T, grid),
                          GPZU_OFF(T, observerOffset),  GPZU_OFF(T, surfaceOffset),   GPZU_OFF(T, innerRadius),
                          GPZU_OFF(T, outerRadius),     GPZU_OFF(T, horizontalStart), GPZU_OFF(T, horizontalEnd),
                          GPZU_OFF(T, verticalUpper),   GPZU_OFF(T, verticalLower),   GPZU_OFF(T, innerRadiusIs3D),
                          GPZU_OFF(T, outerRadiusIs3D), GPZU_OFF(T, tallyCode),       GPZU_OFF(T, groupIndex),
                          GPZU_OFF(T, perimeterCount)};
  for (int i = 0; i < 19; ++i) p[i] = v[i];
  *n = 21;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void DatumPoint_Describe(uint32_t* out, uint32_t* n) {
  using T = DevicePointRecord<IdxT>;
  uint32_t* p = detail::Begin(out, sizeof(T));
  p[0] = GPZU_OFF(T, geographic), p[1] = GPZU_OFF(T, relative), p[2] = GPZU_OFF(T, grid);
  p[3] = GPZU_OFF(T, elevation), p[4] = GPZU_OFF(T, cell);
  *n = 7;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void TaggedDatumPoint_Describe(uint32_t* out, uint32_t* n) {
  using T = DeviceTaggedPointRecord<IdxT>;
  uint32_t* p = detail::Begin(out, sizeof(T));
  p[0] = GPZU_OFF(T, point), p[1] = GPZU_OFF(T, tags);
  *n = 4;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void Row_Describe(uint32_t* out, uint32_t* n) {
  using T = RowRecord<IdxT>;
  uint32_t* p = detail::Begin(out, sizeof(T));
  p[0] = GPZU_OFF(T, count), p[1] = GPZU_OFF(T, columns), p[2] = GPZU_OFF(T, columnIndex);
  p[3] = GPZU_OFF(T, points), p[4] = GPZU_OFF(T, row);
  *n = 7;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void OrientedGridIndex_Describe(uint32_t* out, uint32_t* n) {
  using T = GridIndexRecord<IdxT>;
  uint32_t* p = detail::Begin(out, sizeof(T));
  const uint32_t v[11] = {GPZU_OFF(T, sphere),        GPZU_OFF(T, rows),     GPZU_OFF(T, columns),
                          GPZU_OFF(T, axis),          GPZU_OFF(T, centre),   GPZU_OFF(T, planeDistance),
                          GPZU_OFF(T, xAxis),         GPZU_OFF(T, yAxis),    GPZU_OFF(T, cellSize),
                          GPZU_OFF(T, cellAngle),     GPZU_OFF(T, bounds)};
  for (int i = 0; i < 11; ++i) p[i] = v[i];
  *n = 13;
}
GPZU_HOST_DEVICE inline void Sphere_Describe(uint32_t* out, uint32_t* n) {
  using T = SphereRecord;
  uint32_t* p = detail::Begin(out, sizeof(T));
  const uint32_t v[15] = {GPZU_OFF(T, refraction),     GPZU_OFF(T, rayRadius),      GPZU_OFF(T, curvature),
                          GPZU_OFF(T, inverseRefraction), GPZU_OFF(T, halfRefraction), GPZU_OFF(T, a),
                          GPZU_OFF(T, b),              GPZU_OFF(T, e2),             GPZU_OFF(T, f),
                          GPZU_OFF(T, angularFactor),  GPZU_OFF(T, verticalFactor),
                          GPZU_OFF(T, inverseVerticalFactor), GPZU_OFF(T, inverseA), GPZU_OFF(T, inverseB),
                          GPZU_OFF(T, a2OverB2)};
  for (int i = 0; i < 15; ++i) p[i] = v[i];
  *n = 17;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void SightLine_Describe(uint32_t* out, uint32_t* n) {
  using T = DeviceSightLine<IdxT>;
  uint32_t* p = detail::Begin(out, sizeof(T));
  const uint32_t v[10] = {GPZU_OFF(T, distance), GPZU_OFF(T, grid), GPZU_OFF(T, step), GPZU_OFF(T, direction),
                          GPZU_OFF(T, start),    GPZU_OFF(T, cell), GPZU_OFF(T, k),    GPZU_OFF(T, last),
                          GPZU_OFF(T, flags),    GPZU_OFF(T, value)};
  for (int i = 0; i < 10; ++i) p[i] = v[i];
  *n = 12;
}
template <class T>
GPZU_HOST_DEVICE inline void SizeOnly_Describe(uint32_t* out, uint32_t* n) {
  detail::Begin(out, sizeof(T));
  *n = 2;
}
template <class T>
GPZU_HOST_DEVICE inline void TaskRecord_Describe(uint32_t* out, uint32_t* n) {
  uint32_t* p = detail::Begin(out, sizeof(T));
  const uint32_t v[12] = {GPZU_OFF(T, capacity),     GPZU_OFF(T, resultCapacity), GPZU_OFF(T, liveCount),
                          GPZU_OFF(T, pass2Count),   GPZU_OFF(T, triggerCount),   GPZU_OFF(T, observerCount),
                          GPZU_OFF(T, resultCount),  GPZU_OFF(T, index),          GPZU_OFF(T, observers),
                          GPZU_OFF(T, results),      GPZU_OFF(T, values),         GPZU_OFF(T, pool)};
  for (int i = 0; i < 12; ++i) p[i] = v[i];
  *n = 14;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void PerimeterTask_Describe(uint32_t* out, uint32_t* n) {
  using T = PerimeterTaskRecord<IdxT>;
  uint32_t* p = detail::Begin(out, sizeof(T));
  const uint32_t v[9] = {GPZU_OFF(T, capacity),   GPZU_OFF(T, liveCount), GPZU_OFF(T, observerCount),
                         GPZU_OFF(T, pass2Count), GPZU_OFF(T, ended),     GPZU_OFF(T, index),
                         GPZU_OFF(T, entries),  GPZU_OFF(T, pool),  GPZU_OFF(T, agl)};
  for (int i = 0; i < 9; ++i) p[i] = v[i];
  *n = 11;
}
GPZU_HOST_DEVICE inline void RowWindow_Describe(uint32_t* out, uint32_t* n) {
  using T = RowWindowHeader;
  uint32_t* p = detail::Begin(out, sizeof(T));
  p[0] = GPZU_OFF(T, slots), p[1] = GPZU_OFF(T, count), p[2] = GPZU_OFF(T, batchSize);
  *n = 5;
}
GPZU_HOST_DEVICE inline void GPU_RNG_Describe(uint32_t* out, uint32_t* n) {
  using T = GPU_RNG;
  uint32_t* p = detail::Begin(out, sizeof(T));
  const uint32_t v[12] = {GPZU_OFF(T, z), GPZU_OFF(T, w), GPZU_OFF(T, jsr), GPZU_OFF(T, jcong),
                          GPZU_OFF(T, a), GPZU_OFF(T, b), GPZU_OFF(T, t),   GPZU_OFF(T, x),
                          GPZU_OFF(T, y), GPZU_OFF(T, borrow), GPZU_OFF(T, c), GPZU_OFF(T, scale)};
  for (int i = 0; i < 12; ++i) p[i] = v[i];
  *n = 14;
}

#undef GPZU_OFF

// The description stream: 22 records, 192 words.
template <class IdxT>
GPZU_HOST_DEVICE inline void DescribeDeviceStructs(uint32_t* out) {
  uint32_t n = 0;
  WKSPoint_Describe(out, &n), out += n;
  WKSPointZf_Describe(out, &n), out += n;
  WKSPointZ_Describe(out, &n), out += n;
  WKSEnvelopef_Describe(out, &n), out += n;
  CellPos_Describe<IdxT>(out, &n), out += n;
  Observer_Describe(out, &n), out += n;
  DatumPoint_Describe<IdxT>(out, &n), out += n;
  TaggedDatumPoint_Describe<IdxT>(out, &n), out += n;
  Row_Describe<IdxT>(out, &n), out += n;
  Row_Describe<IdxT>(out, &n), out += n;
  OrientedGridIndex_Describe<IdxT>(out, &n), out += n;
  OrientedGridIndex_Describe<IdxT>(out, &n), out += n;
  Sphere_Describe(out, &n), out += n;
  SightLine_Describe<IdxT>(out, &n), out += n;
  SizeOnly_Describe<DeviceAglSightLine<IdxT>>(out, &n), out += n;
  SizeOnly_Describe<DevicePerimeterSightLine<IdxT>>(out, &n), out += n;
  TaskRecord_Describe<SightLineTaskRecord<IdxT>>(out, &n), out += n;
  TaskRecord_Describe<AglSightLineTaskRecord<IdxT>>(out, &n), out += n;
  PerimeterTask_Describe<IdxT>(out, &n), out += n;
  RowWindow_Describe(out, &n), out += n;
  RowWindow_Describe(out, &n), out += n;
  GPU_RNG_Describe(out, &n), out += n;
}

// Both compilers must agree on these; the device program is built from the
// same declarations.
#define GPZU_RECORD_SIZES(IdxT, cell, line, agl, perimeter)                        \
  static_assert(sizeof(CellPosRecord<IdxT>) == cell);                             \
  static_assert(sizeof(DevicePointRecord<IdxT>) == 48);                           \
  static_assert(sizeof(DeviceTaggedPointRecord<IdxT>) == 144);                    \
  static_assert(sizeof(RowRecord<IdxT>) == 32);                                   \
  static_assert(sizeof(GridIndexRecord<IdxT>) == 248);                            \
  static_assert(sizeof(DeviceSightLine<IdxT>) == line);                           \
  static_assert(sizeof(DeviceAglSightLine<IdxT>) == agl);                         \
  static_assert(sizeof(DevicePerimeterSightLine<IdxT>) == perimeter);             \
  static_assert(sizeof(SightLineTaskRecord<IdxT>) == 296);                        \
  static_assert(sizeof(PerimeterTaskRecord<IdxT>) == 328);
GPZU_RECORD_SIZES(uint16_t, 4, 64, 72, 48)
GPZU_RECORD_SIZES(int32_t, 8, 72, 80, 48)
#undef GPZU_RECORD_SIZES
static_assert(sizeof(DeviceObserverRecord) == 192);
static_assert(sizeof(SphereRecord) == 120);
static_assert(sizeof(RowWindowHeader) == 96);
static_assert(sizeof(GPU_RNG) == 1068);

}  // namespace ZuDevice
