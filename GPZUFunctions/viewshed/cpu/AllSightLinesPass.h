#pragma once
// The all-sight-lines pass on the CPU: for one observer group and its grid
// index, a sight line from every target point towards every observer point
// its target test accepts, traced through the rows and counted into the
// output raster when it arrives unblocked.
//
// Steps, per walk (forward: ascending rows, then reverse: descending):
//   commit -> advance the window -> construction phase -> test phase (the
//   next batch's rows read and its clear tiles made meanwhile) ->
//   progress (and cancel).
// A construction phase that runs out of pool room drops its new lines and
// the pass catches up: test phases only until the older lines are done,
// then back to the committed position to build the failed batch again.
//
// Failures: SightLineAlloc when a batch does not fit even into empty
// pools; GeodesicViewshedException when the walk's first batch does not
// fit; SightLinePassError when a body fails otherwise (its text, or
// "unknown error"). A cancel ends the pass normally with result.cancelled.
#include "GPZUFunctions/viewshed/cpu/SightLineTasks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace ZuGP::Sight {

// One phase of a batch as the workers share it: the tasks in the order
// they start, taken one at a time by whichever worker is free. A worker
// that finishes a task takes the next itself instead of waiting for the
// posting thread to hand it one; after a failure no task starts.
template <class Task>
struct SightLinePhase {
  using Point = typename Task::Point;
  const WindowView<Point>* window = nullptr;  // stays put until the wait
  int32_t (Task::*body)(const WindowView<Point>&) noexcept = nullptr;
  Task* const* tasks = nullptr;
  uint32_t count = 0;
  std::atomic<uint32_t> next{0};
  std::atomic<int32_t> failed{0};
};

template <class Task>
struct SightLineTaskSlot {
  SightLinePhase<Task>* phase = nullptr;
  int32_t Run(CancelCellPointer*) {
    SightLinePhase<Task>& p = *phase;
    for (;;) {
      if (p.failed.load(std::memory_order_relaxed) != 0) return 0;
      const uint32_t k = p.next.fetch_add(1, std::memory_order_relaxed);
      if (k >= p.count) return 0;
      const int32_t r = (p.tasks[k]->*p.body)(*p.window);
      if (r != 0) {
        p.failed.store(r, std::memory_order_relaxed);
        return r;
      }
    }
  }
};

template <class Task>
using SightLineTaskGroup = TaskGroup<SightLineTaskSlot<Task>>;

template <class Task>
std::vector<std::shared_ptr<Task>> CreateSightLineTasks(const SightLinePassSettings& s, const GridGeometry* g,
                                                        const PassObserverGroup* group,
                                                        typename Task::Raster* raster, PoolBudget* budget) {
  using IdxT = typename Task::Point::Index;
  std::vector<std::shared_ptr<Task>> tasks;
  uint32_t k = 0;
  // More tasks than columns only adds empty ones: a registry's CPUTasks of
  // 2^30 made a task object for each.
  const int32_t count = std::min(s.taskCount, std::max<int32_t>(g->columns, 1));
  for (const auto& [first, end] : SplitColumns(g->columns, count))
    tasks.push_back(std::make_shared<Task>(s, static_cast<IdxT>(first), static_cast<IdxT>(end), g, group, raster,
                                           budget, k++));
  return tasks;
}

template <class IdxT, class V, class Line, Analysis kAnalysis>
class AllSightLinesPass {
 public:
  using Task = ConstructSightLinesTask<IdxT, V, Line, kAnalysis>;
  using Point = DatumPoint<IdxT>;
  using Index = OrientedGridIndex<IdxT, Point>;
  using Window = RowWindow<IdxT, Point>;

  AllSightLinesPass(const SightLinePassSettings& s, int32_t batchRows, const PassObserverGroup& group, Index& index,
                    typename Task::Raster& raster)
      : s_(s), batchRows_(batchRows), group_(group), index_(index), raster_(raster),
        geometry_(GridGeometryOf(index)),
        budget_(s.poolBudgetBytes ? s.poolBudgetBytes : DefaultPoolBudget()),
        taskGroup_(s.pool ? *s.pool : static_thread_pool::Pool()) {}

  PassResult Run() {
    for (const PassObserver& o : group_.observers)
      if (o.views.size() != o.records.size()) throw std::logic_error("observer group not prepared for the pass");
    envelope_ = group_.GetEnvelope();
    tasks_ = CreateSightLineTasks<Task>(s_, &geometry_, &group_, &raster_, &budget_);
    const double H = envelope_.YMax - envelope_.YMin;
    ticker_.step = static_cast<double>(s_.progressTicks) * batchRows_ / (H + index_.RowCount());
    if (Walk<false>()) Walk<true>();
    tasks_.clear();
    return result_;
  }

 private:
  // One walk; false when it ended by a cancel.
  template <bool kDescending>
  bool Walk() {
    Window window = kDescending ? Window::InitReverse(batchRows_, &index_) : Window::InitForward(batchRows_, &index_);
    bool catchUp = false;
    next_.ready = false;
    for (;;) {
      bool ended = window.AtEnd() && !window.RowAfterIsIndexRow();
      if (!ended && PastEnvelope<kDescending>(window.lastRow())) {
        window.MoveToEnd();
        ended = true;
      }
      if (ended) {
        if (!catchUp) return true;
        window.Restart();
        catchUp = false;
        continue;
      }
      if (!catchUp) window.Commit();
      window.Advance();
      WindowView<Point> view = window.View();
      // The tiles were made while the batch before was traced, or are made
      // while the lines are built.
      ClearTiles tiles;
      auto makeTiles = [&] { tiles = TilesOf<kDescending>(view); };
      if (!catchUp)
        catchUp = !ConstructionPhase<kDescending>(view, makeTiles);
      else
        makeTiles();
      view.clearTiles = tiles;
      TestPhase<kDescending>(view, [&] {
        window.Prefetch();
        PrebuildTiles<kDescending>(window);
      });
      if (catchUp) {
        if (LiveCount() == 0) {
          window.Restart();
          catchUp = false;
        }
        continue;
      }
      if (!ReportProgress()) return false;
    }
  }

  template <bool kDescending>
  bool PastEnvelope(int32_t lastRow) const {
    return kDescending ? std::floor(envelope_.YMin) > static_cast<double>(lastRow)
                       : static_cast<double>(lastRow) >= std::ceil(envelope_.YMax);
  }

  // False when the batch ran out of room and must be built again;
  // meanwhile runs on this thread while the workers build.
  template <bool kDescending, class Meanwhile>
  bool ConstructionPhase(const WindowView<Point>& view, Meanwhile&& meanwhile) {
    for (auto& t : tasks_) t->sightLines.set_mark(1);
    // The test phase that always follows keeps the new lines (clears their
    // marks) on the workers.
    if (Phase(view, &Task::template Construct<kDescending>, meanwhile) == 0) return true;
    bool outOfRoom = false;
    for (auto& t : tasks_) outOfRoom = outOfRoom || t->outOfRoom;
    if (!outOfRoom) throw SightLinePassError(FirstFailure());
    for (auto& t : tasks_) t->DiscardNewSightLines();
    if (LiveCount() == 0) throw SightLineAlloc();
    ++result_.catchUps;
    return false;
  }

  template <bool kDescending, class Meanwhile>
  void TestPhase(const WindowView<Point>& view, Meanwhile&& meanwhile) {
    // A failed output update (a tile that cannot be allocated) fails the
    // pass: its lines are gone and the raster would be short of them.
    if (Phase(view, &Task::template Test<kDescending>, meanwhile) != 0) throw SightLinePassError(FirstFailure());
  }

  // The visibility lines without a vertical error pass the tiles they
  // stand high above, the above-ground lines those below their highest
  // sample.
  bool TilesWanted() const { return kAnalysis == Analysis::Agl || !(s_.verticalError > 0.0); }

  // The clear tiles of the batch in view: those made ahead when they were
  // made for these very rows, else made now. The summary in use is
  // current_; the one made ahead is the other.
  template <bool kDescending>
  ClearTiles TilesOf(const WindowView<Point>& view) {
    if (!TilesWanted()) return {};
    const bool ahead = next_.ready && next_.view.SameRows(view);
    next_.ready = false;
    if (ahead) {
      current_ ^= 1;
      return next_.tiles;
    }
    return BuildTiles<kDescending>(clearTiles_[current_], view);
  }

  // The next batch's tiles, into the summary not in use, once its rows
  // are staged.
  template <bool kDescending>
  void PrebuildTiles(const Window& window) {
    next_.ready = false;
    if (!TilesWanted() || !window.NextView(&next_.view)) return;
    next_.tiles = BuildTiles<kDescending>(clearTiles_[current_ ^ 1], next_.view);
    next_.ready = true;
  }

  template <bool kDescending>
  ClearTiles BuildTiles(ClearTileSummary<Point>& summary, const WindowView<Point>& view) {
    return summary.Build(view, geometry_, view.template FirstRow<kDescending>(), view.template LastBatchRow<kDescending>());
  }

  template <class Meanwhile = void (*)()>
  int32_t Phase(const WindowView<Point>& view, int32_t (Task::*body)(const WindowView<Point>&) noexcept,
                Meanwhile&& meanwhile = [] {}) {
    // Tasks with the most lines start first, so the batch does not wait on
    // a long one posted last. Each task keeps its own lines and generator
    // and the raster's updates commute: the order changes no result.
    order_.clear();
    for (auto& t : tasks_) order_.push_back({t->sightLines.LiveCount(), t.get()});
    std::stable_sort(order_.begin(), order_.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    ordered_.clear();
    for (const auto& entry : order_) ordered_.push_back(entry.second);
    SightLinePhase<Task> phase;
    phase.window = &view;
    phase.body = body;
    phase.tasks = ordered_.data();
    phase.count = static_cast<uint32_t>(ordered_.size());
    // One runner a worker at most: each takes tasks until none is left.
    const uint32_t runners = std::min<uint32_t>(phase.count, static_cast<uint32_t>(std::max(taskGroup_.ThreadCount(), 1)));
    for (uint32_t k = 0; k < runners; ++k)
      taskGroup_.Post([&](SightLineTaskSlot<Task>& slot) noexcept { slot.phase = &phase; });
    try {
      meanwhile();
    } catch (...) {
      // The phase lives here: the workers finish with it first.
      taskGroup_.Wait();
      throw;
    }
    // Then this thread takes tasks too, rather than wait for the workers
    // with nothing to do (a task is taken once, whoever takes it).
    const int32_t own = SightLineTaskSlot<Task>{&phase}.Run(nullptr);
    const int32_t workers = taskGroup_.Wait();
    return workers != 0 ? workers : own;
  }

  std::string FirstFailure() const {
    for (const auto& t : tasks_)
      if (!t->failure.empty()) return t->failure;
    return "unknown error";
  }

  uint64_t LiveCount() const {
    uint64_t n = 0;
    for (const auto& t : tasks_) n += t->sightLines.LiveCount();
    return n;
  }

  bool ReportProgress() { return ticker_.Advance(s_.progress, result_); }

  const SightLinePassSettings& s_;
  int32_t batchRows_;
  const PassObserverGroup& group_;
  Index& index_;
  typename Task::Raster& raster_;
  GridGeometry geometry_;
  PoolBudget budget_;
  WKSEnvelope envelope_;
  std::vector<std::shared_ptr<Task>> tasks_;
  std::vector<std::pair<uint64_t, Task*>> order_;
  std::vector<Task*> ordered_;
  ClearTileSummary<Point> clearTiles_[2];
  int current_ = 0;
  // Tiles made ahead, and the rows they were made for (within one walk).
  struct {
    WindowView<Point> view;
    ClearTiles tiles;
    bool ready = false;
  } next_;
  PassTicker ticker_;
  PassResult result_;
  SightLineTaskGroup<Task> taskGroup_;
};

// The pass of one output: FREQUENCY counts or OBSERVERS bits in 8-, 16- or
// 32-bit cells, or AGL heights (float, or intervals with a vertical error).
template <class IdxT, class V, Analysis kAnalysis>
PassResult ConstructSightLinesCPU(const SightLinePassSettings& s, int32_t batchRows, const PassObserverGroup& group,
                                  OrientedGridIndex<IdxT, DatumPoint<IdxT>>& index, Zu::SparseRaster<V, IdxT>& raster) {
  using Line = std::conditional_t<kAnalysis == Analysis::Agl, AglSightLine<IdxT>, SightLine<IdxT>>;
  AllSightLinesPass<IdxT, V, Line, kAnalysis> pass(s, batchRows, group, index, raster);
  return pass.Run();
}

}  // namespace ZuGP::Sight
