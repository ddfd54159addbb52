#pragma once
// Kernel bodies of the GPU sight-line tasks (visibility and above ground
// level), shared by the device program and the emulator. Each sample
// follows the CPU passes' own rules through their headers: the target rule
// (TargetRule.h), the line's start (SightLineRecords.h) and the traces
// (SightLineTrace.h), so both roads agree line for line.
//
// The pool holds device records (DeviceSightLine, DeviceAglSightLine);
// a body loads one into the CPU's line, runs the CPU rule and stores it
// back. Line states: 1 open, 2 visible and not yet recorded, 4 recorded,
// 8 blocked (or, above ground level, a height that says nothing).
//
// The traces read the rows of the window in the grid index's own point
// layout (key and payload, as the CPU holds them): the trace image, which
// the pass stages beside the row-window image and whose address the task
// record's word at kTraceWindowWord carries. The sampler needs the points'
// grid cells, which the 48-byte device point record does not hold.
#include "GPZUFunctions/viewshed/cpu/SightLineTrace.h"
#include "GPZUFunctions/viewshed/cpu/TargetRule.h"
#include "GPZUFunctions/viewshed/gpu/DeviceRecords.h"
#include "GPZUFunctions/viewshed/gridindex/DatumPoint.h"
#include "platform/tessel/gpu/device.h"

namespace ZuDevice {

using Zu::GPU::DeviceArena;
using Zu::GPU::KernelThread;
using ZuGP::Sight::AglSightLine;
using ZuGP::Sight::GridGeometry;
using ZuGP::Sight::ObserverPointView;
using ZuGP::Sight::RowSpan;
using ZuGP::Sight::SightLine;
using ZuGP::Sight::Vec3;
using ZuGP::Sight::WindowView;

inline constexpr uint8_t kLineOpen = 1;
inline constexpr uint8_t kLineVisible = 2;
inline constexpr uint8_t kLineRecorded = 4;
inline constexpr uint8_t kLineBlocked = 8;

// Byte offset, in the task record, of the trace image's address (the
// record's padding word after the counters).
inline constexpr uint32_t kTraceWindowWord = 28;
// Set by the construction when a line has more steps than the cell-index
// type counts; the host fails the pass on it.
inline constexpr uint32_t kStepOverflowFlag = 1;

// One row of the trace image: its points (grid index layout) and its
// column-start table.
struct TraceRowRecord {
  Address points;
  Address starts;
  uint32_t pointCount;
  uint32_t startCount;
};
// The trace image: the window as the traces read it, then the rows' data.
struct TraceWindowRecord {
  int32_t count;
  int32_t lastRow;
  int32_t batchSize;
  uint32_t failure;  // kStepOverflowFlag
  TraceRowRecord rows[18];
};

// What the target rule reads of an observer's limits.
struct ObserverLimits {
  double surfaceOffset, innerRadius, outerRadius, horizontalStart, horizontalEnd, verticalUpper, verticalLower;
  uint8_t inner3D, outer3D;
};

GPZU_HOST_DEVICE inline Vec3 Vec3Of(const double v[3]) { return Vec3{v[0], v[1], v[2]}; }

// An observer point's record as the CPU tasks see it. A NaN surface offset
// is none.
GPZU_HOST_DEVICE inline void ObserverOf(const DeviceObserverRecord& r, ObserverPointView* view, ObserverLimits* limits) {
  const double s = !ZuGP::IsNaN(r.surfaceOffset) ? r.surfaceOffset : 0.0;
  view->position = Vec3Of(r.position);
  view->radial = Vec3Of(r.radial);
  view->up = Vec3Of(r.normal);
  view->column = r.grid[0];
  view->row = r.grid[1];
  view->slot = r.groupIndex;
  view->surfaceOffset = s;
  view->innerRadius = r.innerRadius;
  view->inner3D = r.innerRadiusIs3D;
  view->verticalUpper = r.verticalUpper;
  view->verticalLower = r.verticalLower;
  view->value = r.tallyCode;
  if (!limits) return;
  limits->surfaceOffset = s;
  limits->innerRadius = r.innerRadius;
  limits->outerRadius = r.outerRadius;
  limits->horizontalStart = r.horizontalStart;
  limits->horizontalEnd = r.horizontalEnd;
  limits->verticalUpper = r.verticalUpper;
  limits->verticalLower = r.verticalLower;
  limits->inner3D = r.innerRadiusIs3D;
  limits->outer3D = r.outerRadiusIs3D;
}

// The traces' geometry from the staged grid-index record.
template <class IdxT>
GPZU_HOST_DEVICE inline GridGeometry GeometryOf(const GridIndexRecord<IdxT>& r) {
  GridGeometry g;
  g.origin = Vec3Of(r.centre);
  g.normal = Vec3Of(r.axis);
  g.distance = r.planeDistance;
  g.uAxis = Vec3{r.xAxis[0], r.xAxis[1], r.xAxis[2]};
  g.vAxis = Vec3{r.yAxis[0], r.yAxis[1], r.yAxis[2]};
  for (int k = 0; k < 3; ++k) {
    g.uAxisF[k] = r.xAxis[k];
    g.vAxisF[k] = r.yAxis[k];
  }
  g.cellSize = r.cellSize;
  g.uMin = r.bounds.xmin;
  g.vMax = r.bounds.ymax;
  g.columns = static_cast<int32_t>(r.columns);
  g.rows = static_cast<int32_t>(r.rows);
  g.a = r.sphere.a;
  g.inverseA = r.sphere.inverseA;
  g.a2OverB2 = r.sphere.a2OverB2;
  g.e2 = r.sphere.e2;
  g.stepAngle = r.cellAngle;
  g.cellsPerRadian = r.inverseAngle;
  g.halfRefraction = r.sphere.halfRefraction;
  const double v = r.sphere.inverseVerticalFactor;
  g.inverseVertical = !ZuGP::IsNaN(v) ? v : 1.0;
  return g;
}

template <class IdxT>
using GridPoint = ZuGP::DatumPoint<IdxT>;

// Point: the layout of the rows' points (tagged ones for the perimeter).
template <class IdxT, class Point = GridPoint<IdxT>>
GPZU_HOST_DEVICE inline WindowView<Point> TraceWindowOf(DeviceArena a, const TraceWindowRecord& w) {
  WindowView<Point> v;
  v.count = w.count;
  v.lastRow = w.lastRow;
  v.batchSize = w.batchSize;
  for (int k = 0; k < 18; ++k) {
    const TraceRowRecord& r = w.rows[k];
    if (r.pointCount == 0 || r.startCount == 0) continue;
    v.rows[k].points = a.At<const Point>(r.points);
    v.rows[k].starts = a.At<const IdxT>(r.starts);
    v.rows[k].pointCount = r.pointCount;
    v.rows[k].startCount = r.startCount;
  }
  return v;
}

// ---- the line records

template <class IdxT>
GPZU_HOST_DEVICE inline void Load(const DeviceSightLine<IdxT>& d, SightLine<IdxT>& l) {
  l.centralAngle = d.distance;
  for (int k = 0; k < 3; ++k) {
    l.direction[k] = d.direction[k];
    l.targetOffset[k] = d.start[k];
  }
  l.startColumn = d.grid[0];
  l.startRow = d.grid[1];
  l.columnStep = d.step[0];
  l.rowStep = d.step[1];
  l.sampleColumn = ZuGP::Sight::StepPosition(l.startColumn, l.columnStep, d.k);
  l.sampleRow = ZuGP::Sight::StepPosition(l.startRow, l.rowStep, d.k);
  l.targetCell.column = d.cell.column;
  l.targetCell.row = d.cell.row;
  l.stepIndex = d.k;
  l.lastStep = d.last;
  l.flags = ZuGP::Sight::kVisibleBit;
  l.observerValue = d.value;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void Store(const SightLine<IdxT>& l, uint8_t state, DeviceSightLine<IdxT>& d) {
  d.distance = l.centralAngle;
  for (int k = 0; k < 3; ++k) {
    d.direction[k] = l.direction[k];
    d.start[k] = l.targetOffset[k];
  }
  d.grid[0] = l.startColumn;
  d.grid[1] = l.startRow;
  d.step[0] = l.columnStep;
  d.step[1] = l.rowStep;
  d.cell.column = l.targetCell.column;
  d.cell.row = l.targetCell.row;
  d.k = l.stepIndex;
  d.last = l.lastStep;
  d.flags = state;
  d.value = l.observerValue;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void Load(const DeviceAglSightLine<IdxT>& d, const ObserverPointView* observer,
                                  AglSightLine<IdxT>& l) {
  l.angle = d.distance;
  l.observer = observer;
  for (int k = 0; k < 3; ++k) {
    l.target[k] = d.start[k];
    l.obstruction[k] = d.highest[k];
  }
  l.start[0] = d.grid[0];
  l.start[1] = d.grid[1];
  l.step[0] = d.step[0];
  l.step[1] = d.step[1];
  l.position[0] = ZuGP::Sight::StepPosition(l.start[0], l.step[0], d.k);
  l.position[1] = ZuGP::Sight::StepPosition(l.start[1], l.step[1], d.k);
  l.maxNadir = d.highestAngle;
  l.cell.column = d.cell.column;
  l.cell.row = d.cell.row;
  l.stepIndex = d.k;
  l.stepCount = d.last;
  l.visible = d.clear;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void Store(const AglSightLine<IdxT>& l, Address observer, uint8_t state,
                                   DeviceAglSightLine<IdxT>& d) {
  d.distance = l.angle;
  for (int k = 0; k < 3; ++k) {
    d.start[k] = l.target[k];
    d.highest[k] = l.obstruction[k];
  }
  d.grid[0] = l.start[0];
  d.grid[1] = l.start[1];
  d.step[0] = l.step[0];
  d.step[1] = l.step[1];
  d.highestAngle = l.maxNadir;
  d.cell.column = l.cell.column;
  d.cell.row = l.cell.row;
  d.k = l.stepIndex;
  d.last = l.stepCount;
  d.flags = state;
  d.clear = l.visible;
  d.observer = observer;
}

// The device record and the CPU line of a task kind.
template <class Task>
struct TaskKind;
template <class IdxT>
struct TaskKind<SightLineTaskRecord<IdxT>> {
  using Device = DeviceSightLine<IdxT>;
  using Line = SightLine<IdxT>;
  static constexpr bool kAgl = false;
};
template <class IdxT>
struct TaskKind<AglSightLineTaskRecord<IdxT>> {
  using Device = DeviceAglSightLine<IdxT>;
  using Line = AglSightLine<IdxT>;
  static constexpr bool kAgl = true;
};

GPZU_HOST_DEVICE inline uint32_t Stride(const KernelThread& t) { return t.gridWidth * t.blockWidth; }

// ---- construction: item (i, j) pairs point i of batch row r with
// observer point j.
template <class Task, class IdxT, bool kDescending>
GPZU_HOST_DEVICE inline void ConstructBody(DeviceArena a, const KernelThread& t, Address state, Address, uint32_t r) {
  using Kind = TaskKind<Task>;
  Task* task = a.At<Task>(state);
  TraceWindowRecord* w = a.At<TraceWindowRecord>(*a.At<uint32_t>(state + kTraceWindowWord));
  const uint32_t i = t.GlobalX(), j = t.GlobalY();
  if (r >= 16 || static_cast<int32_t>(r) >= w->count || j >= task->observerCount) return;
  const TraceRowRecord& row = w->rows[1 + r];
  if (i >= row.pointCount) return;
  const GridPoint<IdxT>& p = a.At<const GridPoint<IdxT>>(row.points)[i];
  const DeviceObserverRecord& o = a.At<const DeviceObserverRecord>(task->observers)[j];
  ObserverPointView view;
  ObserverLimits limits;
  ObserverOf(o, &view, &limits);
  // Forward: targets at or below the observer's row position; reverse:
  // above it. A NaN position goes nowhere.
  if (kDescending ? !(p.datum.row > view.row) : !(view.row >= p.datum.row)) return;
  const GridGeometry g = GeometryOf(task->index);
  Vec3 raised;
  double angle = 0.0;
  if (!ZuGP::Sight::TargetRule(p.datum, limits, view, g, &raised, &angle)) return;
  const int32_t perCell = ZuGP::Sight::kStepsPerCell;
  if (!ZuGP::Sight::StepsFit<IdxT>(ZuGP::Sight::StepCountOf(angle, g.cellsPerRadian, perCell))) {
    w->failure = kStepOverflowFlag;
    return;
  }
  const uint32_t slot = Zu::GPU::AtomicAdd(&task->liveCount, 1u);
  typename Kind::Device* pool = a.At<typename Kind::Device>(task->pool);
  typename Kind::Line line;
  if constexpr (Kind::kAgl) {
    ZuGP::Sight::InitAglSightLine(line, p, raised, view, angle, g.origin, g.cellsPerRadian);
    Store(line, task->observers + j * static_cast<uint32_t>(sizeof(DeviceObserverRecord)), kLineOpen, pool[slot]);
  } else {
    ZuGP::Sight::InitSightLine(line, p, raised, view, angle, g.origin, g.cellsPerRadian);
    Store(line, kLineOpen, pool[slot]);
  }
}

// ---- reordering by column

// The column of a device line's next sample (its grid is the target's).
template <class Device>
GPZU_HOST_DEVICE inline float SampleColumnOf(const Device& d) {
  return ZuGP::Sight::StepPosition(d.grid[0], d.step[0], d.k);
}

template <class Task, class IdxT>
GPZU_HOST_DEVICE inline uint32_t ColumnOf(const Task& task, float x) {
  const uint32_t columns = static_cast<uint32_t>(task.index.columns);
  if (!(x >= 0.0f)) return 0;
  const uint32_t c = x < 4294967040.0f ? static_cast<uint32_t>(x) : columns;
  return c < columns ? c : columns - 1;
}

// Counts the lines of each column (the per-column table in global memory).
template <class Task, class IdxT>
GPZU_HOST_DEVICE inline void HashPass1Body(DeviceArena a, const KernelThread& t, Address state, Address counts) {
  Task* task = a.At<Task>(state);
  const auto* pool = a.At<const typename TaskKind<Task>::Device>(task->pool);
  uint32_t* c = a.At<uint32_t>(counts);
  for (uint32_t i = t.GlobalX(); i < task->liveCount; i += Stride(t))
    Zu::GPU::AtomicAdd(&c[ColumnOf<Task, IdxT>(*task, SampleColumnOf(pool[i]))], 1u);
}
// The counts become starting positions (exclusive prefix sum).
template <class Task, class IdxT>
GPZU_HOST_DEVICE inline void HashPass2Body(DeviceArena a, const KernelThread& t, Address state, Address counts) {
  if (t.GlobalX() != 0 || t.GlobalY() != 0) return;
  const Task* task = a.At<const Task>(state);
  uint32_t* c = a.At<uint32_t>(counts);
  uint32_t sum = 0;
  for (uint32_t k = 0; k < static_cast<uint32_t>(task->index.columns); ++k) {
    const uint32_t n = c[k];
    c[k] = sum;
    sum += n;
  }
}
template <class Task, class IdxT>
GPZU_HOST_DEVICE inline void HashPass3Body(DeviceArena a, const KernelThread& t, Address state, Address counts,
                                           Address scratch) {
  Task* task = a.At<Task>(state);
  using Device = typename TaskKind<Task>::Device;
  const Device* pool = a.At<const Device>(task->pool);
  Device* out = a.At<Device>(scratch);
  uint32_t* c = a.At<uint32_t>(counts);
  for (uint32_t i = t.GlobalX(); i < task->liveCount; i += Stride(t))
    out[Zu::GPU::AtomicAdd(&c[ColumnOf<Task, IdxT>(*task, SampleColumnOf(pool[i]))], 1u)] = pool[i];
}

// ---- the test

// Random numbers from the buffer, from the item's place on, wrapping.
struct BufferRandom {
  const float* numbers;
  uint32_t count;
  uint32_t next;
  GPZU_HOST_DEVICE double Uniform01() {
    const double v = count ? static_cast<double>(numbers[next]) : 0.5;
    if (count && ++next == count) next = 0;
    return v;
  }
};

// Records a visible line's result while the results buffer has room.
template <class Task, class IdxT>
GPZU_HOST_DEVICE inline uint32_t TakeResultSlot(Task* task) {
  const uint32_t s = Zu::GPU::AtomicAdd(&task->resultCount, 1u);
  if (s < task->resultCapacity) return s;
  Zu::GPU::AtomicSub(&task->resultCount, 1u);
  return UINT32_MAX;
}

// kInterval: an above-ground-level task whose values are intervals (the
// test for vertical uncertainty); else plain heights.
template <class Task, class IdxT, bool kDescending, bool kInterval>
GPZU_HOST_DEVICE inline void TestBody(DeviceArena a, const KernelThread& t, Address state, Address, double e,
                                      uint32_t randomCount, Address randoms) {
  using Kind = TaskKind<Task>;
  Task* task = a.At<Task>(state);
  const TraceWindowRecord& tw = *a.At<const TraceWindowRecord>(*a.At<uint32_t>(state + kTraceWindowWord));
  const WindowView<GridPoint<IdxT>> w = TraceWindowOf<IdxT>(a, tw);
  const GridGeometry g = GeometryOf(task->index);
  const double bound = w.template Bound<kDescending>();
  ZuGP::Sight::IDWAccumulator<GridPoint<IdxT>> acc;
  ZuGP::Sight::PrepareSampler(acc, g.stepAngle);
  auto* pool = a.At<typename Kind::Device>(task->pool);
  auto* ids = a.At<CellPosRecord<IdxT>>(task->results);
  for (uint32_t i = t.GlobalX(); i < task->liveCount; i += Stride(t)) {
    auto& d = pool[i];
    if (d.flags != kLineOpen && d.flags != kLineVisible) continue;
    BufferRandom random{randoms ? a.At<const float>(randoms) : nullptr, randoms ? randomCount : 0u,
                        randomCount ? i % randomCount : 0u};
    typename Kind::Line line;
    if constexpr (Kind::kAgl) {
      ObserverPointView view;
      ObserverOf(*a.At<const DeviceObserverRecord>(d.observer), &view, nullptr);
      Load(d, &view, line);
      uint8_t s = d.flags;
      if (s == kLineOpen) {
        ZuGP::Sight::TraceAglSightLine<kDescending>(line, w, acc, g, bound);
        if (line.stepIndex == line.stepCount) s = kLineVisible;
      }
      if (s == kLineVisible) {
        // The value is made when it can be recorded; a NaN height says
        // nothing about the cell, which stays NoData.
        bool nan;
        if constexpr (kInterval) {
          const Zu::AglInterval v = ZuGP::Sight::AglIntervalOf(line, g, random, e);
          nan = ZuGP::IsNaN(v.meanAgl) || ZuGP::IsNaN(v.minTrialAgl) || ZuGP::IsNaN(v.maxTrialAgl);
          if (!nan) {
            const uint32_t slot = TakeResultSlot<Task, IdxT>(task);
            if (slot != UINT32_MAX) {
              ids[slot].column = line.cell.column, ids[slot].row = line.cell.row;
              a.At<Zu::AglInterval>(task->values)[slot] = v;
              s = kLineRecorded;
            }
          }
        } else {
          const float v = ZuGP::Sight::AglValue(line, g);
          nan = ZuGP::IsNaN(v);
          if (!nan) {
            const uint32_t slot = TakeResultSlot<Task, IdxT>(task);
            if (slot != UINT32_MAX) {
              ids[slot].column = line.cell.column, ids[slot].row = line.cell.row;
              a.At<float>(task->values)[slot] = v;
              s = kLineRecorded;
            }
          }
        }
        if (nan) {
          s = kLineBlocked;
          Zu::GPU::AtomicAdd(&task->triggerCount, 1u);
        }
      }
      Store(line, d.observer, s, d);
    } else {
      Load(d, line);
      uint8_t s = d.flags;
      if (s == kLineOpen) {
        ZuGP::Sight::TraceSightLine<kDescending>(line, w, random, acc, g, e, bound);
        if (!(line.flags & ZuGP::Sight::kVisibleBit)) {
          s = kLineBlocked;
          Zu::GPU::AtomicAdd(&task->triggerCount, 1u);
        } else if (line.stepIndex == line.lastStep) {
          s = kLineVisible;
        }
      }
      if (s == kLineVisible) {
        const uint32_t slot = TakeResultSlot<Task, IdxT>(task);
        if (slot != UINT32_MAX) {
          ids[slot].column = line.targetCell.column, ids[slot].row = line.targetCell.row;
          a.At<uint8_t>(task->values)[slot] = line.observerValue;
          s = kLineRecorded;
        }
      }
      Store(line, s, d);
    }
  }
}

// ---- compaction

template <class Task>
GPZU_HOST_DEVICE inline void BeginCompressBody(DeviceArena a, const KernelThread& t, Address state) {
  if (t.GlobalX() != 0 || t.GlobalY() != 0) return;
  Task* task = a.At<Task>(state);
  task->resultCount = 0;
  task->pass2Count = 0;
  task->triggerCount = 0;
}
// Keeps the open lines and the visible ones not yet recorded.
template <class Task>
GPZU_HOST_DEVICE inline void CompressPass1Body(DeviceArena a, const KernelThread& t, Address state, Address scratch) {
  Task* task = a.At<Task>(state);
  using Device = typename TaskKind<Task>::Device;
  const Device* pool = a.At<const Device>(task->pool);
  Device* out = a.At<Device>(scratch);
  for (uint32_t i = t.GlobalX(); i < task->liveCount; i += Stride(t))
    if (pool[i].flags & (kLineOpen | kLineVisible)) out[Zu::GPU::AtomicAdd(&task->pass2Count, 1u)] = pool[i];
}
template <class Task>
GPZU_HOST_DEVICE inline void CompressPass2Body(DeviceArena a, const KernelThread& t, Address state, Address scratch) {
  Task* task = a.At<Task>(state);
  using Device = typename TaskKind<Task>::Device;
  Device* pool = a.At<Device>(task->pool);
  const Device* kept = a.At<const Device>(scratch);
  for (uint32_t i = t.GlobalX(); i < task->pass2Count; i += Stride(t)) pool[i] = kept[i];
}
template <class Task>
GPZU_HOST_DEVICE inline void EndCompressBody(DeviceArena a, const KernelThread& t, Address state) {
  if (t.GlobalX() != 0 || t.GlobalY() != 0) return;
  Task* task = a.At<Task>(state);
  task->liveCount = task->pass2Count;
}

}  // namespace ZuDevice
