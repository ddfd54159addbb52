#pragma once
// The worker tasks of the all-sight-lines pass: each owns one range of
// grid columns, a pool of sight lines and a random generator. Per batch of
// the row window a construction body builds the lines whose targets lie in
// the batch rows and the task's columns; a test body traces every live line
// through the batch and hands the finished visible ones (or the AGL values)
// to the output raster in batches of 10.
//
// Bodies never let an exception out (they run on pool workers): they
// return -1 and keep what happened in outOfRoom (memory) or failure.
#include "GPZUFunctions/framework/TaskGroup.h"
#include "GPZUFunctions/viewshed/cpu/PassSettings.h"
#include "GPZUFunctions/viewshed/cpu/RandomGenerator.h"
#include "GPZUFunctions/viewshed/cpu/RowWindow.h"
#include "GPZUFunctions/viewshed/cpu/SightLineTrace.h"
#include "GPZUFunctions/viewshed/cpu/TargetTest.h"
#include "GPZUFunctions/viewshed/tally/SparseRaster.h"

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace ZuGP::Sight {

enum class Analysis { Frequency, Observers, Agl };

// The outputs a sight-line pass is made for, as M(IDX, V, A): counts and
// observer bits in 8-, 16- and 32-bit cells, and the two AGL outputs.
#define GPZU_FOR_EACH_SIGHT_OUTPUT(M, IDX) \
  M(IDX, uint8_t, Frequency)               \
  M(IDX, uint16_t, Frequency)              \
  M(IDX, uint32_t, Frequency)              \
  M(IDX, uint8_t, Observers)               \
  M(IDX, uint16_t, Observers)              \
  M(IDX, uint32_t, Observers)              \
  M(IDX, float, Agl)                       \
  M(IDX, Zu::AglInterval, Agl)

inline bool IsNaNHeight(float h) { return IsNaN(h); }
inline bool IsNaNHeight(const Zu::AglInterval& v) {
  return IsNaNHeight(v.meanAgl) || IsNaNHeight(v.minTrialAgl) || IsNaNHeight(v.maxTrialAgl);
}

// The column ranges of k tasks over C columns: floor(C / k) each, the
// first C mod k one more, in order from column 0. No range for k < 1.
std::vector<std::pair<int32_t, int32_t>> SplitColumns(int32_t columns, int32_t tasks);

template <class IdxT, class V, class Line, Analysis kAnalysis>
class ConstructSightLinesTask {
 public:
  using Point = DatumPoint<IdxT>;
  using Index = OrientedGridIndex<IdxT, Point>;
  using Raster = Zu::SparseRaster<V, IdxT>;
  using Cell = Zu::CellPos<IdxT>;
  static constexpr bool kAgl = kAnalysis == Analysis::Agl;
  static_assert(kAgl == std::is_same_v<Line, AglSightLine<IdxT>>);

  // seedOffset: the task's creation index in its pass.
  ConstructSightLinesTask(const SightLinePassSettings& s, IdxT firstColumn, IdxT endColumn, const GridGeometry* g,
                          const PassObserverGroup* group, Raster* raster, PoolBudget* budget, uint32_t seedOffset)
      : sightLines(s.chunkCapacity), verticalError(g->inverseA * s.verticalError), random(1, 1),
        outputRaster(raster), geometry(g), observerGroup(group), firstColumn(firstColumn), endColumn(endColumn),
        budget_(budget) {
    if (s.verticalError > 0.0) random.Initialize(s.randomType, s.randomSeed + seedOffset);
  }
  ~ConstructSightLinesTask() { budget_->Give(ChunkBytes(sightLines) * sightLines.chunks().size()); }

  template <bool kDescending>
  int32_t Construct(const WindowView<Point>& w) noexcept {
    outOfRoom = 0;
    try {
      const int32_t firstRow = w.template FirstRow<kDescending>();
      for (int32_t i = 0; i < w.count; ++i) {
        const RowSpan<Point>& row = w.rows[1 + i];
        if (!row.HasPoints()) continue;
        const int32_t r = kDescending ? firstRow - i : firstRow + i;
        const uint32_t s = row.Start(firstColumn), e = row.Start(endColumn);
        // Each point's place, made the first time an observer point asks.
        placed_.assign(e > s ? e - s : 0, 0);
        places_.resize(placed_.size());
        for (const PassObserver& o : observerGroup->observers) {
          const WKSEnvelope& env = o.GetEnvelope();
          if (kDescending ? !(static_cast<double>(r) >= std::floor(env.YMin)) : !(env.YMax >= static_cast<double>(r)))
            continue;
          for (uint32_t k = s; k < e; ++k) {
            const Point& p = row.points[k];
            for (const ObserverPointView& rec : o.views) {
              if (kDescending ? !(p.datum.row > rec.row) : !(rec.row >= p.datum.row)) continue;
              if (!placed_[k - s]) {
                places_[k - s] = TargetPlaceOf(p.datum, *geometry);
                placed_[k - s] = 1;
              }
              Vec3 t;
              double angle;
              if (!TestSightLineTarget(places_[k - s], p, o, rec, *geometry, &t, &angle)) continue;
              if (!StepsFit<IdxT>(StepCountOf(angle, geometry->cellsPerRadian, kStepsPerCell)))
                throw std::length_error("a sight line has more steps than 16-bit cell indexes count");
              Line* line = TakeBudgetedSlot(sightLines, *budget_);
              if constexpr (kAgl)
                InitAglSightLine(*line, p, t, rec, angle, geometry->origin, geometry->cellsPerRadian);
              else
                InitSightLine(*line, p, t, rec, angle, geometry->origin, geometry->cellsPerRadian);
            }
          }
        }
      }
    } catch (const std::bad_alloc&) {
      outOfRoom = 1;
      return -1;
    } catch (const std::exception& x) {
      failure = x.what();
      return -1;
    } catch (...) {
      failure.clear();
      return -1;
    }
    return 0;
  }

  template <bool kDescending>
  int32_t Test(const WindowView<Point>& w) noexcept {
    try {
      const double bound = w.template Bound<kDescending>();
      IDWAccumulator<Point> acc;
      PrepareSampler(acc, geometry->stepAngle);
      // The corners found before are of other rows.
      cornerMemo_->NextBatch();
      acc.cornerMemo = cornerMemo_.get();
      Cell cells[10];
      V values[10];
      uint32_t n = 0;
      ShadowHint hint;
      // The lines of the construction before are kept: its marks go here,
      // on the task's own thread, instead of in a serial walk of all lines.
      sightLines.set_mark(0);
      for (auto it = sightLines.begin(); it != sightLines.end();) {
        it.Unmark();
        Line& line = *it;
        if constexpr (kAgl) {
          TraceAglSightLine<kDescending>(line, w, acc, *geometry, bound);
          if (line.stepIndex != line.stepCount) {
            ++it;
            continue;
          }
          cells[n] = line.cell;
          if constexpr (std::is_same_v<V, float>)
            values[n] = AglValue(line, *geometry);
          else
            values[n] = AglIntervalOf(line, *geometry, random, verticalError);
          // A NaN height says nothing about the cell: it stays NoData (the
          // raster would keep it as a valid cell that no later height
          // replaces).
          if (IsNaNHeight(values[n])) {
            it.Erase();
            continue;
          }
        } else {
          TraceSightLine<kDescending>(line, w, random, acc, *geometry, verticalError, bound, &hint);
          if (!(line.flags & kVisibleBit)) {
            it.Erase();
            continue;
          }
          if (line.stepIndex != line.lastStep) {
            ++it;
            continue;
          }
          cells[n] = line.targetCell;
          values[n] = static_cast<V>(line.observerValue);
        }
        if (++n == 10) {
          Hand(n, cells, values);
          n = 0;
        }
        it.Erase();
      }
      if (n > 0) Hand(n, cells, values);
      // Chunks the batch emptied go back now, to the system and the budget:
      // kept, each task's would hold its pages at its own peak while the
      // others' and the output grow.
      if (const size_t freed = sightLines.FreeEmptyChunks()) budget_->Give(ChunkBytes(sightLines) * freed);
    } catch (const std::exception& x) {
      failure = x.what();
      return -1;
    } catch (...) {
      failure.clear();
      return -1;
    }
    return 0;
  }

  // Drops the lines of a batch that did not fit and frees empty chunks.
  void DiscardNewSightLines() {
    for (auto it = sightLines.begin(); it != sightLines.end();) {
      if (it.marked())
        it.Erase();
      else
        ++it;
    }
    sightLines.set_mark(0);
    const size_t before = sightLines.chunks().size();
    sightLines.ReleaseEmptyChunks();
    const size_t after = sightLines.chunks().size();
    const uint64_t bytes = ChunkBytes(sightLines);
    if (after < before) budget_->Give(bytes * (before - after));
    if (after > before && !budget_->Take(bytes * (after - before))) {
      // The chunk exists whatever the budget says; count it.
      budget_->Charge(bytes * (after - before));
      throw SightLineAlloc();
    }
  }

  Zu::ValueSet<Line> sightLines;
  double verticalError;  // units of a
  RandomGenerator random;
  Raster* outputRaster;
  const GridGeometry* geometry;
  const PassObserverGroup* observerGroup;
  IdxT firstColumn, endColumn;
  uint8_t outOfRoom = 0;
  std::string failure;  // what a failed body met besides memory

 private:
  void Hand(uint32_t n, const Cell* cells, const V* values) {
    if constexpr (kAnalysis == Analysis::Frequency)
      outputRaster->AddCounts(n, cells, values);
    else if constexpr (kAnalysis == Analysis::Observers)
      outputRaster->OrObserverBit(n, cells, values);
    else if constexpr (std::is_same_v<V, float>)
      outputRaster->SetCellsMin(n, cells, values);
    else
      outputRaster->SetCells(n, cells, values);
  }

  PoolBudget* budget_;
  std::vector<TargetPlace> places_;  // of a batch row's points in the task's columns
  std::vector<uint8_t> placed_;
  std::unique_ptr<CornerMemo<Point>> cornerMemo_ = std::make_unique<CornerMemo<Point>>();
};

}  // namespace ZuGP::Sight
