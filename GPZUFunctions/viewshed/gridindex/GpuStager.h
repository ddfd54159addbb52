#pragma once
// The device layouts the stagers of the GPU platform's stager interface
// write by. The GPU program reports, at set-up, the size of each device
// structure and the byte offset of each field; the host keeps those words
// (one set per cell-index width, one sphere layout per process) and writes
// every field at its reported offset. Nothing here checks a layout: the
// caller's buffer must hold what the reported sizes say.
//
// Report records are 32-bit words, each record one leading word the host
// skips and then the structure's size and offsets:
//   point        size, geographic, relative position, grid, elevation, DEM cell   (7 words)
//   tagged point size, embedded point, tag block                                  (4)
//   row header   size, point count, column count, unused, unused, row number      (7, twice:
//                plain then tagged index)
//   index header size, unused, row count, column count, frame axis, centroid,
//                plane distance, x axis, y axis, cell size, angular cell size,
//                plane extent                                                     (13, twice)
//   sphere       size, 15 offsets                                                 (17)
#include "platform/tessel/gpu/gpu.h"

#include <cstdint>
#include <cstring>
#include <memory>


namespace ZuGP {

struct PointLayout {
  uint32_t size = 0, geographic = 0, relative = 0, grid = 0, elevation = 0, demCell = 0;
};
struct TaggedPointLayout {
  uint32_t size = 0, point = 0, tags = 0;
};
struct RowHeaderLayout {
  uint32_t size = 0, count = 0, columns = 0, unused0 = 0, unused1 = 0, row = 0;
};
struct IndexHeaderLayout {
  uint32_t size = 0, unused = 0, rowCount = 0, columnCount = 0, axis = 0, centroid = 0, distance = 0, xAxis = 0,
           yAxis = 0, cellSize = 0, cellAngle = 0, extent = 0;
};
struct SphereLayout {
  uint32_t size = 0;
  uint32_t offsets[15] = {};
};

// The layout set of one cell-index width.
struct DeviceLayout {
  PointLayout point;
  TaggedPointLayout tagged;
  RowHeaderLayout row;
  RowHeaderLayout taggedRow;
  IndexHeaderLayout index;
  IndexHeaderLayout taggedIndex;
};

// The process-wide sets, written by each operator's GPU set-up.
template <class IdxT>
DeviceLayout& DeviceLayoutOf() {
  static DeviceLayout layout;
  return layout;
}
inline SphereLayout& SphereLayoutOf() {
  static SphereLayout layout;
  return layout;
}

namespace layout_detail {
// Skips the record's leading word and copies the words of L.
template <class L>
inline void ReadRecord(const uint32_t*& cursor, L& l) {
  static_assert(sizeof(L) % 4 == 0);
  ++cursor;
  std::memcpy(static_cast<void*>(&l), cursor, sizeof(L));
  cursor += sizeof(L) / 4;
}
}  // namespace layout_detail

// Reads the 25-word block of point, tagged point and the two row headers.
inline void ReadPointLayouts(const uint32_t*& cursor, DeviceLayout& l) {
  layout_detail::ReadRecord(cursor, l.point);
  layout_detail::ReadRecord(cursor, l.tagged);
  layout_detail::ReadRecord(cursor, l.row);
  layout_detail::ReadRecord(cursor, l.taggedRow);
}
// One index-header record (13 words).
inline void ReadIndexHeaderLayout(const uint32_t*& cursor, IndexHeaderLayout& l) {
  layout_detail::ReadRecord(cursor, l);
}
// The sphere record (17 words).
inline void ReadStagedLayoutOffsets(const uint32_t*& cursor) { layout_detail::ReadRecord(cursor, SphereLayoutOf()); }

}  // namespace ZuGP
