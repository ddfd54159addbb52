#pragma once
// Kernel bodies of the GPU perimeter task, shared by the device program
// and the emulator. They follow the CPU perimeter pass line for line: its
// construction (the lines of the batch's observer points to their
// perimeter vertices on the walk's side), its stepper and trace
// (SightLineRecords.h, SightLineTrace.h) and its tag rule
// (PerimeterTags.h, made atomic in PerimeterDeviceTags.h).
//
// The window image is the batch in the traces' own point layout (tagged
// grid-index points, with their grid cells and tag blocks), every point of
// the window in one run, then each row's column starts and, above ground
// level, the side words; the host reads the points (or the side words)
// back after the test. The task record's padding word at
// kPerimeterWindowWord carries the image's address for the construction,
// which takes the batch's rows from it.
//
// Line states: 1 walking, 16 finished (counted in `ended`).
#include "GPZUFunctions/viewshed/gpu/Kernels.h"
#include "GPZUFunctions/viewshed/gpu/PerimeterDeviceTags.h"
#include "GPZUFunctions/viewshed/gpu/SightLineKernels.h"
#include "platform/orbis/orbis.h"

namespace ZuDevice {

using ZuGP::Sight::PerimeterSightLine;
using ZuGP::Sight::PerimeterTagUpdate;

inline constexpr uint8_t kLineFinished = 16;
inline constexpr uint32_t kPerimeterWindowWord =
    static_cast<uint32_t>(offsetof(PerimeterTaskRecord<uint16_t>, pool)) + 4;
static_assert(kPerimeterWindowWord + 4 <= sizeof(PerimeterTaskRecord<uint16_t>) &&
              kPerimeterWindowWord == offsetof(PerimeterTaskRecord<int32_t>, pool) + 4);

// The window image's header.
struct PerimeterWindowRecord {
  TraceWindowRecord window;  // failure: kStepOverflowFlag
  Address points;            // every point of the window, row after row
  uint32_t pointCount;
  Address sides;             // above ground level: kAglSideWords a point
  uint32_t poolFull;         // set when a line found no room in the pool
};

template <class IdxT>
using TaggedPoint = ZuGP::TaggedDatumPoint<IdxT>;

template <class IdxT>
struct TaskKind<PerimeterTaskRecord<IdxT>> {
  using Device = DevicePerimeterSightLine<IdxT>;
  using Line = PerimeterSightLine<IdxT>;
  static constexpr bool kAgl = false;
};

// GridFrame::Place from the staged record, in the same operations (the
// axes are the frame's single-precision values, so the doubles agree).
template <class IdxT>
GPZU_HOST_DEVICE inline void PlaceOnGrid(const GridIndexRecord<IdxT>& r, const double g[3], float* column,
                                         float* row) {
  const double t = r.planeDistance / (r.axis[0] * g[0] + r.axis[1] * g[1] + r.axis[2] * g[2]);
  const double q[3] = {g[0] * t - r.centre[0], g[1] * t - r.centre[1], g[2] * t - r.centre[2]};
  const double u = q[0] * static_cast<double>(r.xAxis[0]) + q[1] * static_cast<double>(r.xAxis[1]) +
                   q[2] * static_cast<double>(r.xAxis[2]);
  const double v = q[0] * static_cast<double>(r.yAxis[0]) + q[1] * static_cast<double>(r.yAxis[1]) +
                   q[2] * static_cast<double>(r.yAxis[2]);
  *column = (static_cast<float>(u) - r.bounds.xmin) / r.cellSize;
  *row = (r.bounds.ymax - static_cast<float>(v)) / r.cellSize;
}

template <class IdxT>
GPZU_HOST_DEVICE inline void Load(const DevicePerimeterSightLine<IdxT>& d, const ObserverPointView* observer,
                                  PerimeterSightLine<IdxT>& l) {
  l.angle = d.distance;
  l.position[0] = d.grid[0];
  l.position[1] = d.grid[1];
  l.step[0] = d.step[0];
  l.step[1] = d.step[1];
  l.maxNadir = d.highestAngle;
  l.horizon = d.horizon;
  l.observer = observer;
  l.stepIndex = d.k;
  l.stepCount = d.last;
}
template <class IdxT>
GPZU_HOST_DEVICE inline void Store(const PerimeterSightLine<IdxT>& l, Address observer, uint8_t state,
                                   DevicePerimeterSightLine<IdxT>& d) {
  d.distance = l.angle;
  d.grid[0] = l.position[0];
  d.grid[1] = l.position[1];
  d.step[0] = l.step[0];
  d.step[1] = l.step[1];
  d.highestAngle = l.maxNadir;
  d.horizon = l.horizon;
  d.k = l.stepIndex;
  d.last = l.stepCount;
  d.flags = state;
  d.observer = observer;
}

// Init: the pool's address, the observer records' addresses (the host
// wrote their offsets in the observer buffer) and their vertices', and the
// index's reciprocal step.
template <class IdxT>
GPZU_HOST_DEVICE inline void PerimeterInitBody(DeviceArena a, const KernelThread& t, Address state, Address observers) {
  if (t.GlobalX() != 0 || t.GlobalY() != 0) return;
  PerimeterTaskRecord<IdxT>* task = a.At<PerimeterTaskRecord<IdxT>>(state);
  task->pool = Align8(state + static_cast<uint32_t>(sizeof(PerimeterTaskRecord<IdxT>)));
  task->ended = 0;
  const uint32_t n = task->observerCount < 12u ? task->observerCount : 12u;
  for (uint32_t i = 0; i < n; ++i) {
    task->entries[i] += observers;
    DeviceObserverRecord* o = a.At<DeviceObserverRecord>(task->entries[i]);
    o->vertices = (task->entries[i] + static_cast<uint32_t>(sizeof(DeviceObserverRecord)) + 15u) & ~15u;
  }
  task->index.inverseAngle = 1.0 / task->index.cellAngle;
}

// Construction: item (x, j) is vertex x of observer point j; only points
// whose row lies in the batch build lines, as on the CPU.
template <class IdxT, bool kDescending>
GPZU_HOST_DEVICE inline void PerimeterConstructBody(DeviceArena a, const KernelThread& t, Address state) {
  using ZuGP::Sight::Vec3;
  PerimeterTaskRecord<IdxT>* task = a.At<PerimeterTaskRecord<IdxT>>(state);
  PerimeterWindowRecord* w = a.At<PerimeterWindowRecord>(*a.At<uint32_t>(state + kPerimeterWindowWord));
  const uint32_t x = t.GlobalX(), j = t.GlobalY();
  if (j >= task->observerCount || j >= 12u) return;
  const DeviceObserverRecord& o = *a.At<const DeviceObserverRecord>(task->entries[j]);
  if (x >= o.perimeterCount) return;
  WindowView<TaggedPoint<IdxT>> batch;
  batch.count = w->window.count;
  batch.lastRow = w->window.lastRow;
  batch.batchSize = w->window.batchSize;
  const int32_t r0 = batch.template FirstRow<kDescending>(), r1 = batch.template LastBatchRow<kDescending>();
  const float lo = static_cast<float>(kDescending ? r1 : r0), hi = static_cast<float>((kDescending ? r0 : r1) + 1);
  if (!(lo <= o.grid[1] && o.grid[1] < hi)) return;

  const GridIndexRecord<IdxT>& index = task->index;
  const WKSPointRecord& vtx = a.At<const WKSPointRecord>(o.vertices)[x];
  const double af = index.sphere.angularFactor;
  double S[3];
  orbis_curv_to_cart(1.0, index.sphere.e2, vtx.y * af, vtx.x * af, 0.0, &S[0], &S[1], &S[2]);
  float column, row;
  PlaceOnGrid(index, S, &column, &row);
  if (kDescending ? !(row < o.grid[1]) : !(row >= o.grid[1])) return;
  if (!ZuGP::IsNaN(o.horizontalStart)) {
    // The frame with a usable north at a pole too.
    double az = ZuGP::Sight::HorizontalAngle(Vec3Of(o.position), Vec3Of(o.normal), Vec3Of(S));
    if (o.horizontalStart > az) az += ZuGP::kTwoPi;
    if (!(az <= o.horizontalEnd)) return;
  }
  ObserverPointView view;
  ObserverOf(o, &view, nullptr);
  const double cellsPerRadian = index.inverseAngle;
  const double theta = ZuGP::Sight::CentralAngle(ZuGP::Sight::UnitVectorOrFallback(Vec3Of(S)), view.radial);
  if (!ZuGP::Sight::StepsFit<IdxT>(
          ZuGP::Sight::StepCountOf(theta, cellsPerRadian, ZuGP::Sight::kPerimeterStepsPerCell))) {
    w->window.failure = kStepOverflowFlag;
    return;
  }
  const uint32_t slot = Zu::GPU::AtomicAdd(&task->liveCount, 1u);
  if (slot >= task->capacity) {
    Zu::GPU::AtomicSub(&task->liveCount, 1u);
    w->poolFull = 1;
    return;
  }
  PerimeterSightLine<IdxT> line;
  ZuGP::Sight::SightLineStepper(line, column, row, view, theta, cellsPerRadian);
  Store(line, task->entries[j], kLineOpen, a.At<DevicePerimeterSightLine<IdxT>>(task->pool)[slot]);
}

// The test: each walking line through the batch, its updates into the
// image's tag blocks (or side words).
template <class IdxT, bool kDescending>
GPZU_HOST_DEVICE inline void PerimeterTestBody(DeviceArena a, const KernelThread& t, Address state, Address image) {
  using Point = TaggedPoint<IdxT>;
  PerimeterTaskRecord<IdxT>* task = a.At<PerimeterTaskRecord<IdxT>>(state);
  const PerimeterWindowRecord& pw = *a.At<const PerimeterWindowRecord>(image);
  const WindowView<Point> w = TraceWindowOf<IdxT, Point>(a, pw.window);
  const GridGeometry g = GeometryOf(task->index);
  const double bound = w.template Bound<kDescending>();
  const bool agl = task->agl != 0;
  uint64_t* sides = agl ? a.At<uint64_t>(pw.sides) : nullptr;
  ZuGP::Sight::IDWAccumulator<Point> acc;
  ZuGP::Sight::PrepareSampler(acc, g.stepAngle);
  auto* pool = a.At<DevicePerimeterSightLine<IdxT>>(task->pool);
  const auto apply = [&](const PerimeterTagUpdate<Point>& u) {
    const uint16_t key = ZuGP::SideKey(static_cast<double>(u.distance));
    if (!agl) {
      if (u.slot < ZuGP::kVisibilitySlots)
        ZuGP::PutVisibilitySideShared(u.point->tags, u.slot, u.side ? ZuGP::TagSide::Right : ZuGP::TagSide::Left, key,
                                u.margin);
      return;
    }
    if (u.slot >= ZuGP::kAglSlots) return;
    const uint32_t p = (a.OffsetOf(u.point) - pw.points) / static_cast<uint32_t>(sizeof(Point));
    if (p < pw.pointCount) AtomicMin64(&sides[p * kAglSideWords + 2 * u.slot + u.side], AglSideWord(key, u.nadir));
  };
  for (uint32_t i = t.GlobalX(); i < task->liveCount; i += Stride(t)) {
    DevicePerimeterSightLine<IdxT>& d = pool[i];
    if (d.flags != kLineOpen) continue;
    ObserverPointView view;
    ObserverOf(*a.At<const DeviceObserverRecord>(d.observer), &view, nullptr);
    PerimeterSightLine<IdxT> line;
    Load(d, &view, line);
    ZuGP::Sight::TracePerimeterSightLine<kDescending>(line, apply, w, acc, g, bound);
    uint8_t s = kLineOpen;
    if (line.stepIndex == line.stepCount) {
      s = kLineFinished;
      Zu::GPU::AtomicAdd(&task->ended, 1u);
    }
    Store(line, d.observer, s, d);
  }
}

template <class IdxT>
GPZU_HOST_DEVICE inline void PerimeterBeginCompressBody(DeviceArena a, const KernelThread& t, Address state) {
  if (t.GlobalX() != 0 || t.GlobalY() != 0) return;
  PerimeterTaskRecord<IdxT>* task = a.At<PerimeterTaskRecord<IdxT>>(state);
  task->pass2Count = 0;
  task->ended = 0;
}

}  // namespace ZuDevice
