#pragma once
// The sight-line records kept in the tasks' value sets, and what the
// traces read of an observer point. Plain records for the CPU and the CUDA
// kernels alike.
//
// Geometry: positions are earth-centred in units of a and kept as floats
// relative to the grid index's origin o; planar positions (column, row) in
// cells. A line of n steps walks from its target (step 0) towards its
// observer point (step n); the samples are the steps 1 to n - 1, the step
// next to the observer included: on a slope the ground within a cell of a
// low observer is what hides most. n is trunc(angle * cells per radian *
// steps per cell + 0.5); a line with n <= 2 has no sample.
#include "GPZUFunctions/viewshed/cpu/SightLineGeometry.h"
#include "GPZUFunctions/viewshed/tally/TallyTypes.h"

#include <cstdint>

namespace ZuGP::Sight {

// One observer point with the settings of its observer that the traces
// read; made by the pass settings (PassSettings.h) for every record.
struct ObserverPointView {
  Vec3 position;  // at the observer point's height
  Vec3 radial;    // unit direction of its surface point
  Vec3 up;        // unit ellipsoid normal at its foot
  float column = 0.0f, row = 0.0f;
  uint32_t slot = 0;  // place in the group's tag block (perimeter passes)
  double surfaceOffset = 0.0;  // metres, added to every target
  double innerRadius = QuietNaN();  // units of a (chord or central angle)
  uint8_t inner3D = 0;
  double verticalUpper = QuietNaN();  // radians
  double verticalLower = QuietNaN();
  uint8_t value = 1;  // the observer's value byte
};

// Bit 0 of SightLine::flags: not blocked so far.
constexpr uint8_t kVisibleBit = 1;

template <class IdxT>
struct SightLine {
  double centralAngle;
  float direction[3];     // unit, from the raised target towards the observer point
  float targetOffset[3];  // raised target - o
  float startColumn, startRow;    // the target's planar position
  float sampleColumn, sampleRow;  // the next sample: StepPosition of stepIndex
  float columnStep, rowStep;
  Zu::CellPos<IdxT> targetCell;
  IdxT stepIndex;  // the next step; 1 at construction, 0 without steps
  IdxT lastStep;   // finished when stepIndex reaches it
  uint8_t flags;
  uint8_t observerValue;
};

template <class IdxT>
struct AglSightLine {
  double angle;
  const ObserverPointView* observer;
  float target[3];       // raised target - o
  float obstruction[3];  // highest sample so far - o
  float start[2];        // the target's planar position
  float position[2];     // the next sample: StepPosition of stepIndex
  float step[2];
  float maxNadir;
  Zu::CellPos<IdxT> cell;
  IdxT stepIndex;
  IdxT stepCount;
  uint8_t visible;
};

template <class IdxT>
struct PerimeterSightLine {
  double angle;
  float position[2];
  float step[2];
  float maxNadir;  // from the observer point's radial direction
  float horizon;   // the same against the ellipsoid normal at its foot
  const ObserverPointView* observer;
  IdxT stepIndex;
  IdxT stepCount;
};

// What a perimeter line leaves on a grid point it passes: its distance
// from the point and side of it, the point's nadir angle less the line's
// horizon there, and the line's largest nadir angle before the point.
template <class Point>
struct PerimeterTagUpdate {
  Point* point;
  float distance;  // perpendicular, in grid cells
  uint16_t key;    // SideKey(distance) where the trace has it already, else 0
  float margin;    // radians; not negative: the point stands at or above the horizon
  float nadir;     // from the observer point's radial direction
  uint32_t slot;
  uint8_t side;    // which side of the line the point lies on (0 or 1; the same for every line)
  uint64_t* words;  // the slot's words in the pass's table (Beaten's HeldSide), or null: the tag block
};

// Samples per cell along a line. At one a line crossing a crest between
// two samples misses it by up to half a cell of its slope, metres on
// rugged ground; the terrain between cell centres is bilinear, so more
// samples close in on its true profile.
constexpr int32_t kStepsPerCell = 3;
// Perimeter lines take two: they meet the ground where they cross a row or
// column of cell centres as well (the trace's crossings), so a crest no
// longer slips between samples, and every truth figure holds there; at
// one a cell they fall short.
constexpr int32_t kPerimeterStepsPerCell = 2;

// Steps of a line: trunc(angle * cellsPerRadian * stepsPerCell + 0.5);
// NaN gives 0.
GPZU_HOST_DEVICE inline int64_t StepCountOf(double angle, double cellsPerRadian, int32_t stepsPerCell) {
  const double n = angle * cellsPerRadian * stepsPerCell + 0.5;
  if (!(n >= 0.0)) return 0;
  if (n > 9.0e18) return INT64_MAX;
  return static_cast<int64_t>(n);
}

// Whether a line of n steps fits the counters of IdxT (n itself is kept
// by the perimeter lines).
template <class IdxT>
GPZU_HOST_DEVICE inline bool StepsFit(int64_t n) {
  return n <= (sizeof(IdxT) == 2 ? int64_t{65535} : int64_t{0x7FFFFFFF});
}

// The planar coordinate of step k of a line from start by step: in
// double, rounded once. A float sum of the step drifts by cells over the
// tens of thousands of steps of a long line.
GPZU_HOST_DEVICE inline float StepPosition(float start, float step, int64_t k) {
  return static_cast<float>(static_cast<double>(start) + static_cast<double>(k) * static_cast<double>(step));
}

// A SightLine from the target's grid point p (planar position and output
// cell), the raised target t and the observer point, at central angle
// `angle`. The caller checks StepsFit first.
template <class IdxT, class Point>
GPZU_HOST_DEVICE inline void InitSightLine(SightLine<IdxT>& line, const Point& p, const Vec3& t,
                                           const ObserverPointView& obs, double angle, const Vec3& origin,
                                           double cellsPerRadian) {
  line.centralAngle = angle;
  ToFloats(UnitVectorOrFallback(obs.position - t), line.direction);
  ToFloats(t - origin, line.targetOffset);
  line.startColumn = line.sampleColumn = p.datum.column;
  line.startRow = line.sampleRow = p.datum.row;
  line.columnStep = line.rowStep = 0.0f;
  line.targetCell.column = p.datum.demColumn;
  line.targetCell.row = p.datum.demRow;
  line.flags = 0;
  line.stepIndex = 1;
  const int64_t n = StepCountOf(angle, cellsPerRadian, kStepsPerCell);
  if (n >= 3) {
    line.lastStep = static_cast<IdxT>(n);
    const float nf = static_cast<float>(n);
    line.columnStep = (obs.column - line.startColumn) / nf;
    line.rowStep = (obs.row - line.startRow) / nf;
    line.sampleColumn = StepPosition(line.startColumn, line.columnStep, 1);
    line.sampleRow = StepPosition(line.startRow, line.rowStep, 1);
  } else {
    line.stepIndex = 0;
    line.lastStep = 0;
  }
  line.flags |= kVisibleBit;
  line.observerValue = obs.value;
}

template <class IdxT, class Point>
GPZU_HOST_DEVICE inline void InitAglSightLine(AglSightLine<IdxT>& line, const Point& p, const Vec3& t,
                                              const ObserverPointView& obs, double angle, const Vec3& origin,
                                              double cellsPerRadian) {
  line.angle = angle;
  line.observer = &obs;
  ToFloats(t - origin, line.target);
  line.obstruction[0] = line.obstruction[1] = line.obstruction[2] = 0.0f;
  line.step[0] = line.step[1] = 0.0f;
  line.maxNadir = 0.0f;
  line.start[0] = line.position[0] = p.datum.column;
  line.start[1] = line.position[1] = p.datum.row;
  line.cell.column = p.datum.demColumn;
  line.cell.row = p.datum.demRow;
  line.stepIndex = 1;
  line.visible = 1;
  const int64_t n = StepCountOf(angle, cellsPerRadian, kStepsPerCell);
  if (n >= 3) {
    line.stepCount = static_cast<IdxT>(n);
    const float nf = static_cast<float>(n);
    line.step[0] = (obs.column - line.start[0]) / nf;
    line.step[1] = (obs.row - line.start[1]) / nf;
    line.position[0] = StepPosition(line.start[0], line.step[0], 1);
    line.position[1] = StepPosition(line.start[1], line.step[1], 1);
  } else {
    line.stepIndex = 0;
    line.stepCount = 0;
  }
}

// A perimeter line from the observer point towards the vertex at the
// planar position (column, row), at central angle `angle`.
template <class IdxT>
GPZU_HOST_DEVICE inline void SightLineStepper(PerimeterSightLine<IdxT>& line, float column, float row,
                                              const ObserverPointView& obs, double angle, double cellsPerRadian) {
  line.angle = angle;
  line.position[0] = obs.column;
  line.position[1] = obs.row;
  line.step[0] = line.step[1] = 0.0f;
  line.maxNadir = 0.0f;
  line.horizon = 0.0f;
  line.observer = &obs;
  line.stepIndex = 1;
  const int64_t n = StepCountOf(angle, cellsPerRadian, kPerimeterStepsPerCell);
  if (n <= 2) {
    line.stepIndex = 0;
    line.stepCount = 0;
    return;
  }
  line.stepCount = static_cast<IdxT>(n);
  const float nf = static_cast<float>(n);
  line.step[0] = (column - line.position[0]) / nf;
  line.step[1] = (row - line.position[1]) / nf;
  line.position[0] += line.step[0];
  line.position[1] += line.step[1];
}

}  // namespace ZuGP::Sight
