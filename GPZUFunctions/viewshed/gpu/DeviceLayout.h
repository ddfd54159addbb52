#pragma once
// The layouts of the device records the GPU passes fill and read, as the
// device program reports them (DescribeDeviceStructs), beside the grid
// index's own (gridindex/GpuStager.h). One set per cell-index width; the
// observer record and the generator state have one set for the process,
// since both programs describe them alike. Each reader skips its record's
// marker, copies the size and offsets in stream order and leaves the
// cursor on the next record.
#include "GPZUFunctions/viewshed/gridindex/GpuStager.h"
#include "platform/tessel/gpu/gpu.h"

#include <cstdint>

namespace ZuGP {

struct ObserverRecordLayout {
  uint32_t size = 0, position = 0, radial = 0, normal = 0, geographic = 0, elevation = 0, grid = 0,
           observerOffset = 0, surfaceOffset = 0, innerRadius = 0, outerRadius = 0, horizontalStart = 0,
           horizontalEnd = 0, verticalUpper = 0, verticalLower = 0, innerRadiusIs3D = 0, outerRadiusIs3D = 0,
           tallyCode = 0, groupIndex = 0, perimeterCount = 0;
};
struct SightLineLayout {
  uint32_t size = 0, distance = 0, grid = 0, step = 0, direction = 0, start = 0, cell = 0, k = 0, last = 0,
           flags = 0, value = 0;
};
// `SightLineTaskRecord` and `AglSightLineTaskRecord`.
struct TaskRecordLayout {
  uint32_t size = 0, capacity = 0, resultCapacity = 0, liveCount = 0, pass2Count = 0, triggerCount = 0,
           observerCount = 0, resultCount = 0, gridIndex = 0, observers = 0, results = 0, values = 0, pool = 0;
};
struct PerimeterTaskLayout {
  uint32_t size = 0, capacity = 0, count = 0, observerCount = 0, kept = 0, ended = 0, gridIndex = 0, entries = 0,
           pool = 0, agl = 0;
};
struct RowWindowLayout {
  uint32_t size = 0, slots = 0, count = 0, batchSize = 0;
};
struct RngLayout {
  uint32_t size = 0, z = 0, w = 0, jsr = 0, jcong = 0, a = 0, b = 0, t = 0, x = 0, y = 0, borrow = 0, c = 0,
           scale = 0;
};

struct GpuLayoutSet {
  SightLineLayout sightLine;
  uint32_t aglSightLineSize = 0;
  uint32_t perimeterSightLineSize = 0;
  TaskRecordLayout task;
  TaskRecordLayout aglTask;
  PerimeterTaskLayout perimeterTask;
  RowWindowLayout window;        // DatumPoint rows
  RowWindowLayout taggedWindow;  // tagged rows
};

template <class IdxT>
GpuLayoutSet& GpuLayoutsOf() {
  static GpuLayoutSet set;
  return set;
}
ObserverRecordLayout& ObserverLayout();
RngLayout& GpuRngLayout();

void ReadObserverRecordLayout(const uint32_t*& cursor);
void ReadSightLineLayout(const uint32_t*& cursor, SightLineLayout& l);
void ReadTaskRecordLayout(const uint32_t*& cursor, TaskRecordLayout& l);
void ReadPerimeterTaskLayout(const uint32_t*& cursor, PerimeterTaskLayout& l);
void ReadRowWindowLayout(const uint32_t*& cursor, RowWindowLayout& l);
void ReadGpuRngLayout(const uint32_t*& cursor);
// A record that reports its size alone.
uint32_t ReadRecordSize(const uint32_t*& cursor);

// Reads a description stream (the device buffer's words) from byte 96 on
// into the layouts of the width: records 6 to 22.
template <class IdxT>
void ReadDeviceLayouts(const uint32_t* stream);

// Runs "DescribeDeviceStructs" once on the program and reads what it
// reports into the layouts of the width. Platform exceptions pass.
template <class IdxT>
void QueryDeviceLayout(const Zu::GPU::ContextPtr& context, const Zu::GPU::ProgramPtr& program);

extern template void ReadDeviceLayouts<uint16_t>(const uint32_t*);
extern template void ReadDeviceLayouts<int32_t>(const uint32_t*);
extern template void QueryDeviceLayout<uint16_t>(const Zu::GPU::ContextPtr&, const Zu::GPU::ProgramPtr&);
extern template void QueryDeviceLayout<int32_t>(const Zu::GPU::ContextPtr&, const Zu::GPU::ProgramPtr&);

}  // namespace ZuGP
