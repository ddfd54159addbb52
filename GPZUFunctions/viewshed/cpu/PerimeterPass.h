#pragma once
// The perimeter pass on the CPU: sight lines from every observer point of
// a group to the vertices of its perimeter, traced through the tagged grid
// index batch by batch; every grid point used for the terrain under a line
// keeps, per observer slot and side, the nearest line's horizon in its tag
// block (layout and decision in PerimeterTags.h), which the operator
// tallies after the pass.
//
// Steps, per walk (forward for the vertices not below their point's row,
// then reverse for the others):
//   skip the batches before the group (unread) -> build the batch's new
//   lines -> trace every lane (writing the batch before back and reading
//   the next batch's rows meanwhile) -> hold the batch's write-back ->
//   commit, advance -> progress; a walk ends when every line of the group
//   has ended, and writes its last batch back whole.
//
// A line that cannot get a pool slot fails the pass (SightLineAlloc)
// rather than leave its points unjudged.
#include "GPZUFunctions/viewshed/cpu/PerimeterBuilder.h"
#include "GPZUFunctions/viewshed/cpu/SightLineTasks.h"
#include "GPZUFunctions/viewshed/cpu/TargetRule.h"
#include "GPZUFunctions/viewshed/gridindex/PerimeterTags.h"
#include "platform/gridwork/geoutil.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <cmath>
#include <memory>
#include <vector>

namespace ZuGP::Sight {

enum class PerimeterFlavour { Visibility, Agl };

// One record per pool worker of the perimeter task group: a lane and the
// batch it traces.
struct PerimeterTaskSlot {
  uint32_t lane = 0;
  const void* window = nullptr;
  void* task = nullptr;
  int32_t (*body)(void* task, uint32_t lane, const void* window) noexcept = nullptr;
  int32_t Run(CancelCellPointer*) { return body(task, lane, window); }
};
using PerimeterTaskGroup = TaskGroup<PerimeterTaskSlot>;

template <class IdxT>
class ConstructPerimeterSightLinesTaskCPU {
 public:
  using Point = TaggedDatumPoint<IdxT>;
  using Index = OrientedGridIndex<IdxT, Point>;
  using Line = PerimeterSightLine<IdxT>;
  using Update = PerimeterTagUpdate<Point>;

  // Builds the perimeter of every observer point of the group (throws
  // PerimeterConstructionError) and n lanes.
  ConstructPerimeterSightLinesTaskCPU(const SightLinePassSettings& s, int32_t lanes, PassObserverGroup& group,
                                      Index& index, PoolBudget& budget)
      : group_(group), index_(index), geometry_(GridGeometryOf(index)), budget_(budget) {
    if (lanes < 1) throw std::invalid_argument("the perimeter pass needs at least one lane");
    PerimeterFrame f;
    f.earth = &index.Earth();
    f.extent = index.DemExtent();
    f.projected = index.ProjectedSystem();
    f.projectedGeographic = index.ProjectedGeographicSystem();
    f.cellWidth = s.cellWidth;
    f.cellHeight = s.cellHeight;
    const double af = index.Earth().angularFactor;
    for (PassObserver& o : group.observers) {
      o.perimeters.assign(o.records.size(), {});
      for (size_t k = 0; k < o.records.size(); ++k) {
        const ObserverPointRecord& r = o.records[k];
        o.perimeters[k] = BuildPerimeterPolygon(f, r.geographic.X / af, r.geographic.Y / af,
                                                index.Earth().a * o.outerRadius,
                                                static_cast<unsigned>(lanes));
        maxPerimeterVertexCount = std::max(maxPerimeterVertexCount, static_cast<int32_t>(o.perimeters[k].size()));
      }
    }
    workers_ = lanes;
    // One more memo for the posting thread, which traces too once its own
    // part of a batch is done (Walk).
    for (int32_t k = 0; k <= lanes; ++k) cornerMemos_.push_back(std::make_unique<CornerMemo<Point>>());
    for (int32_t k = 0; k < lanes * kSetsPerLane; ++k) {
      lanes_.push_back(std::make_shared<Zu::ValueSet<Line>>(s.perimeterChunkCapacity));
    }
  }
  ~ConstructPerimeterSightLinesTaskCPU() { ClearSightLines(); }

  uint64_t CountSightLines() const {
    uint64_t n = 0;
    for (const auto& l : lanes_) n += l->LiveCount();
    return n;
  }
  void ClearSightLines() {
    for (auto& l : lanes_) {
      budget_.Give(ChunkBytes(*l) * l->chunks().size());
      l->Clear();
    }
  }
  int32_t LaneCount() const { return workers_; }
  // The lane number of the posting thread's own share of a batch.
  uint32_t PosterLane() const { return static_cast<uint32_t>(workers_); }
  const GridGeometry& Geometry() const { return geometry_; }

  // The lines of the batch's observer points to the vertices on the
  // walk's side of them, dealt round robin to the line sets.
  template <bool kDescending>
  void Build(const WindowView<Point>& w) {
    const size_t L = lanes_.size();
    PendingRun run;
    nextSet_.store(0, std::memory_order_relaxed);
    size_t j = 0;
    const int32_t r0 = w.template FirstRow<kDescending>(), r1 = w.template LastBatchRow<kDescending>();
    const float lo = static_cast<float>(kDescending ? r1 : r0), hi = static_cast<float>((kDescending ? r0 : r1) + 1);
    const GridFrame& frame = index_.Frame();
    const double af = index_.Earth().angularFactor;
    for (const PassObserver& o : group_.observers) {
      const bool hasSector = !IsNaN(o.horizontalStart);
      for (size_t k = 0; k < o.records.size(); ++k) {
        const ObserverPointRecord& R = o.records[k];
        const ObserverPointView& view = o.views[k];
        if (!(lo <= R.row && R.row < hi)) continue;
        for (const WKSPoint& vtx : o.perimeters[k]) {
          WKSPointZ S;
          orbis_curv_to_cart(1.0, geometry_.e2, vtx.Y * af, vtx.X * af, 0.0, &S.X, &S.Y, &S.Z);
          float column, row;
          frame.Place(S, &column, &row);
          if (kDescending ? !(row < R.row) : !(row >= R.row)) continue;
          if (hasSector) {
            // The frame with a usable north at a pole too.
            double a = HorizontalAngle(Vec3{R.position.X, R.position.Y, R.position.Z},
                                       Vec3{R.normal.X, R.normal.Y, R.normal.Z}, Vec3{S.X, S.Y, S.Z});
            if (o.horizontalStart > a) a += kTwoPi;
            if (!(a <= o.horizontalEnd)) continue;
          }
          // Runs of neighbouring lines to a set: they read the same
          // rows and mostly vote on points no other lane touches.
          Zu::ValueSet<Line>& lane = *lanes_[(j / kLinesPerRun) % L];
          ++j;
          const double theta = CentralAngle(UnitVectorOrFallback(Vec3{S.X, S.Y, S.Z}), view.radial);
          if (!StepsFit<IdxT>(StepCountOf(theta, geometry_.cellsPerRadian, kPerimeterStepsPerCell)))
            throw std::length_error("a sight line has more steps than 16-bit cell indexes count");
          run.lane = &lane;
          run.lines[run.count++] = {column, row, &view, theta};
          if (run.count == kLinesPerRun) Flush(run);
        }
      }
    }
    Flush(run);
  }

  // A lane traces line sets through the batch, taking the next untraced
  // set until none is left, and adds their votes. Sets differ in work
  // (their lines' steps inside the batch): taken one by one, the lanes end
  // together. Each set is taken once (the counter), so one lane alone
  // changes it; the counter is reset by Build before the lanes start.
  // Sets taken at about the same time hold lines far apart (SetTaken).
  template <bool kDescending, PerimeterFlavour kFlavour>
  static int32_t Trace(void* self, uint32_t lane, const void* window) noexcept {
    auto& task = *static_cast<ConstructPerimeterSightLinesTaskCPU*>(self);
    const auto& w = *static_cast<const WindowView<Point>*>(window);
    try {
      const double rowLimit = w.template Bound<kDescending>();
      IDWAccumulator<Point> acc;
      PrepareSampler(acc, task.geometry_.stepAngle);
      // Neighbouring lines of a set cross the same DEM blocks; the corners
      // found before are of this batch's rows only.
      CornerMemo<Point>& memo = *task.cornerMemos_[lane];
      memo.NextBatch();
      acc.cornerMemo = &memo;
      const auto put = [&](const Update& u) { task.template Put<kFlavour>(u); };
      const HeldKeys<kDescending, kFlavour> beaten{&w};
      for (size_t k = task.nextSet_.fetch_add(1, std::memory_order_relaxed); k < task.lanes_.size();
           k = task.nextSet_.fetch_add(1, std::memory_order_relaxed)) {
        Zu::ValueSet<Line>& V = *task.lanes_[task.SetTaken(k)];
        for (auto it = V.begin(); it != V.end();) {
          TracePerimeterSightLine<kDescending>(*it, put, w, acc, task.geometry_, rowLimit, beaten);
          if (it->stepIndex == it->stepCount)
            it.Erase();
          else
            ++it;
        }
      }
    } catch (...) {
      return -1;
    }
    return 0;
  }

  int32_t maxPerimeterVertexCount = 0;

 private:
  static constexpr size_t kLinesPerRun = 8;

  // The lines of a run before they take their slots.
  struct PendingRun {
    struct Start {
      float column, row;
      const ObserverPointView* view;
      double theta;
    };
    Zu::ValueSet<Line>* lane = nullptr;
    Start lines[kLinesPerRun];
    size_t count = 0;
  };
  // A run's lines into its set, not in the order of their azimuths but
  // halving the run (the order of three bits reversed): a point beside the
  // run meets its nearer lines sooner, and more of the farther ones are
  // refused before their angle. The tags do not depend on the order.
  void Flush(PendingRun& run) {
    static constexpr size_t kOrder[kLinesPerRun] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (const size_t k : kOrder) {
      if (k >= run.count) continue;
      const typename PendingRun::Start& a = run.lines[k];
      Line* line;
      try {
        line = TakeBudgetedSlot(*run.lane, budget_);
      } catch (const std::bad_alloc&) {
        throw SightLineAlloc();
      }
      SightLineStepper(*line, a.column, a.row, *a.view, a.theta, geometry_.cellsPerRadian);
    }
    run.count = 0;
  }
  // Line sets per lane: enough for the lanes to end a batch together (the
  // last set a lane takes is a sixteenth of its share).
  static constexpr int32_t kSetsPerLane = 16;

  // The set the k-th take gets: takes k and k + 1 get sets kSetsPerLane
  // apart, whose runs of lines lie that many runs apart, so that lanes
  // tracing at the same time rarely vote on one tag block (the compare and
  // swap then finds its cache line where the last vote left it). A
  // permutation of the sets.
  size_t SetTaken(size_t k) const {
    const size_t w = static_cast<size_t>(workers_);
    return (k % w) * kSetsPerLane + k / w;
  }

  // What the sides hold, for the trace's refusals of updates whose side a
  // nearer line already holds (the keys only fall), read where the update
  // would go: the window's table of slot words, where the rows have one
  // (all but a pass's odd rows), else the tag block. The point's row is
  // its packed terrain's (a grid cell is its coordinates' whole part): its
  // record is not read.
  template <bool kDescending, PerimeterFlavour kFlavour>
  struct HeldKeys {
    explicit HeldKeys(const WindowView<Point>* view)
        : w(view),
          origin(kDescending ? view->template FirstRow<true>() + 1 : view->template FirstRow<false>() - 1),
          last(static_cast<uint32_t>(view->count + 1)) {}
    const WindowView<Point>* w;
    int32_t origin;  // the grid row of window row 0, the row before the batch
    uint32_t last;   // the window row after the batch

    // Where the window's table keeps the words of a slot of point q, of
    // grid row r, or null (no table, or q not of a window row).
    uint64_t* TableWords(const Point& q, int32_t r, uint32_t slot) const {
      const uint32_t i = static_cast<uint32_t>(kDescending ? origin - r : r - origin);
      if (i > last) return nullptr;
      const RowSpan<Point>& row = w->rows[i];
      if (!row.slotWords || slot >= row.wordSlots) return nullptr;
      const size_t j = (reinterpret_cast<uintptr_t>(&q) - reinterpret_cast<uintptr_t>(row.points)) / sizeof(Point);
      if (j >= row.pointCount) return nullptr;
      return row.slotWords + row.slotWordCount * (static_cast<size_t>(slot) * row.pointCount + j);
    }

    HeldSide Held(const Point& q, const PointTerrain& t, uint32_t slot, uint8_t side) const {
      const int32_t r = static_cast<int32_t>(static_cast<IdxT>(t.row));
      const TagSide s = side ? TagSide::Right : TagSide::Left;
      if (uint64_t* words = TableWords(q, r, slot)) {
        if constexpr (kFlavour == PerimeterFlavour::Visibility)
          return {VisibilityWordKey(std::atomic_ref<uint64_t>(words[0]).load(std::memory_order_relaxed), s), words};
        else
          return {AglWordKey(std::atomic_ref<uint64_t>(words[side]).load(std::memory_order_relaxed)), words};
      }
      TagBlock& b = const_cast<Point&>(q).tags;
      if constexpr (kFlavour == PerimeterFlavour::Visibility)
        return {VisibilityHeldKey(b, slot, s), nullptr};
      else
        return {AglHeldKey(b, slot, s), nullptr};
    }
  };

  // Lanes update the same slots. In the window's table a slot's words are
  // swapped in by compare-and-swap (a visibility slot whole, an
  // above-ground-level side alone). In a tag block a visibility slot is
  // one word, swapped in likewise (PutVisibilitySideShared); an
  // above-ground-level side spans two words and is changed under one of a
  // set of small locks picked by the block's address, rather than one lock
  // for the pass; its keys are stored atomically, for Held reads them
  // without the lock.
  static constexpr size_t kTagLocks = 4096;
  std::atomic_flag& LockOf(const void* p) {
    return tagLocks_[(reinterpret_cast<uintptr_t>(p) / sizeof(Point)) % kTagLocks];
  }

  template <PerimeterFlavour kFlavour>
  void Put(const Update& u) {
    const uint16_t key = u.key != 0 ? u.key : SideKey(static_cast<double>(u.distance));
    const TagSide side = u.side ? TagSide::Right : TagSide::Left;
    if (u.words) {
      if constexpr (kFlavour == PerimeterFlavour::Visibility)
        PutVisibilitySideAt(u.words, side, key, u.margin);
      else
        PutAglSideAt(u.words + u.side, key, u.nadir);
      return;
    }
    if constexpr (kFlavour == PerimeterFlavour::Visibility) {
      PutVisibilitySideShared(u.point->tags, u.slot, side, key, u.margin);
    } else {
      std::atomic_flag& lock = LockOf(u.point);
      while (lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
      PutAglSideLocked(u.point->tags, u.slot, side, key, u.nadir);
      lock.clear(std::memory_order_release);
    }
  }

  PassObserverGroup& group_;
  Index& index_;
  GridGeometry geometry_;
  PoolBudget& budget_;
  // Line sets, kSetsPerLane for each of workers_ lanes.
  std::vector<std::shared_ptr<Zu::ValueSet<Line>>> lanes_;
  int32_t workers_ = 1;
  // One for each lane and the posting thread: a lane's lines keep finding
  // the same block corners.
  std::vector<std::unique_ptr<CornerMemo<Point>>> cornerMemos_;
  std::atomic<size_t> nextSet_{0};
  std::array<std::atomic_flag, kTagLocks> tagLocks_{};
};

template <class IdxT, PerimeterFlavour kFlavour>
class PerimeterPass {
 public:
  using Task = ConstructPerimeterSightLinesTaskCPU<IdxT>;
  using Point = TaggedDatumPoint<IdxT>;
  using Index = OrientedGridIndex<IdxT, Point>;
  using Window = RowWindow<IdxT, Point>;
  static constexpr uint32_t kMaxPoints = kFlavour == PerimeterFlavour::Visibility ? kVisibilitySlots : kAglSlots;

  PerimeterPass(const SightLinePassSettings& s, PerimeterTaskGroup& group, int32_t batchRows,
                PassObserverGroup& observers, Index& index)
      : s_(s), taskGroup_(group), batchRows_(batchRows), observers_(observers), index_(index),
        budget_(s.poolBudgetBytes ? s.poolBudgetBytes : DefaultPoolBudget()) {}

  PassResult Run() {
    // Slots index the tag block: more points would write past it.
    if (observers_.CountObserverPoints() > kMaxPoints)
      throw std::invalid_argument("too many observer points for one perimeter pass");
    for (const PassObserver& o : observers_.observers)
      if (o.views.size() != o.records.size()) throw std::logic_error("observer group not prepared for the pass");
    const WKSEnvelope E = observers_.GetEnvelope();
    Task task(s_, s_.laneCount, observers_, index_, budget_);
    ticker_.step = static_cast<double>(s_.progressTicks) * batchRows_ / ((E.YMax - E.YMin) + index_.RowCount());
    if (Walk<false>(task, E)) {
      task.ClearSightLines();
      Walk<true>(task, E);
    }
    return result_;
  }

 private:
  template <bool kDescending>
  bool Walk(Task& task, const WKSEnvelope& E) {
    Window window = kDescending ? Window::InitReverse(batchRows_, &index_) : Window::InitForward(batchRows_, &index_);
    window.KeepSlotWords(static_cast<uint32_t>(observers_.CountObserverPoints()),
                         kFlavour == PerimeterFlavour::Visibility ? &kVisibilitySlotWords : &kAglSlotWords);
    // Batches wholly before the group's rows are passed untouched, and but
    // for the last of them (the first batch's row before) not even read.
    // Descending, a batch whose lowest row holds a point on E.YMax itself
    // is not skipped.
    const double loadFrom = kDescending ? std::floor(E.YMax) + batchRows_ + 1 : std::floor(E.YMin) - batchRows_ - 1;
    window.LoadOnlyFrom(static_cast<int32_t>(std::clamp(loadFrom, -1.0, static_cast<double>(index_.RowCount()))));
    do {
      window.Commit();
      window.Advance();
    } while (kDescending ? static_cast<double>(window.lastRow()) > std::floor(E.YMax)
                         : std::floor(E.YMin) > static_cast<double>(window.lastRow()));
    for (;;) {
      const WindowView<typename Task::Point> view = window.View();
      task.template Build<kDescending>(view);
      for (int32_t lane = 0; lane < task.LaneCount(); ++lane) {
        taskGroup_.Post([&](PerimeterTaskSlot& slot) noexcept {
          slot.lane = static_cast<uint32_t>(lane);
          slot.window = &view;
          slot.task = &task;
          slot.body = &Task::template Trace<kDescending, kFlavour>;
        });
      }
      // While the lanes trace this batch, the batch before is written back
      // (but for its last row, this batch's row before) and the next
      // batch's rows are read; the lanes end before a failed write or read
      // leaves (they use the task).
      try {
        window.WriteHeld(false);
        window.Prefetch();
      } catch (...) {
        taskGroup_.Wait();
        throw;
      }
      // Then this thread traces the sets no lane has taken yet, rather than
      // wait for the lanes with nothing to do.
      const int32_t own = Task::template Trace<kDescending, kFlavour>(&task, task.PosterLane(), &view);
      // A lane that failed left its lines half traced.
      const int32_t lanes = taskGroup_.Wait();
      if (lanes != 0 || own != 0) throw SightLinePassError("a perimeter lane failed");
      if (window.AtEnd() && !window.RowAfterIsIndexRow()) {
        window.WriteBack();
        return true;
      }
      // Every line of the group built and ended: the rest of the walk
      // would only read and write rows back unchanged.
      if (AllBuilt<kDescending>(window, E) && task.CountSightLines() == 0) {
        window.WriteBack();
        return FinishProgress<kDescending>(window);
      }
      window.HoldWriteBack();
      window.Commit();
      window.Advance();
      if (!ReportProgress()) {
        // No lane votes any more: the batch's last row too.
        window.WriteHeld(true);
        return false;
      }
    }
  }

  bool ReportProgress() { return ticker_.Advance(s_.progress, result_); }

  // The batch just traced held the group's last rows in walk order.
  template <bool kDescending>
  static bool AllBuilt(const Window& w, const WKSEnvelope& E) {
    return kDescending ? static_cast<double>(w.lastRow()) <= std::floor(E.YMin)
                       : static_cast<double>(w.lastRow()) >= std::floor(E.YMax);
  }
  // The progress of the batches a walk that ended early leaves out.
  template <bool kDescending>
  bool FinishProgress(const Window& w) {
    const int32_t rowsLeft = kDescending ? w.lastRow() : index_.RowCount() - 1 - w.lastRow();
    for (int32_t k = 0; k < rowsLeft; k += batchRows_)
      if (!ReportProgress()) return false;
    return true;
  }

  const SightLinePassSettings& s_;
  PerimeterTaskGroup& taskGroup_;
  int32_t batchRows_;
  PassObserverGroup& observers_;
  Index& index_;
  PoolBudget budget_;
  PassTicker ticker_;
  PassResult result_;
};

template <class IdxT, PerimeterFlavour kFlavour>
PassResult ConstructPerimeterSightLinesCPU(const SightLinePassSettings& s, PerimeterTaskGroup& group,
                                           int32_t batchRows, PassObserverGroup& observers,
                                           OrientedGridIndex<IdxT, TaggedDatumPoint<IdxT>>& index) {
  PerimeterPass<IdxT, kFlavour> pass(s, group, batchRows, observers, index);
  return pass.Run();
}

}  // namespace ZuGP::Sight
