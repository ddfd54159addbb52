/*
 * Runs the sight lines of one observer group over the index rows, forward and then in reverse, and
 * merges the results into a sparse raster. Run builds one task and one row stager that both walks
 * share, so each walk has to leave the task's pool empty for the next. Within a walk the window
 * supplies batches of rows, the task builds and tests lines on them, and Pull moves the found
 * cells to the raster. A batch that finds no room is left unbuilt and uncommitted, which lets the
 * walk return to it once the pool has emptied.
 */
#include "GPZUFunctions/viewshed/gpu/GpuSightLinePass.h"

#include "GPZUFunctions/viewshed/gpu/RowWindowMarshaller.h"
#include "GPZUFunctions/viewshed/gpu/ObserverStaging.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ZuGP::Sight {

// The product is compared as a double and capped at 2^32 - 1: 8 GiB gives about 4.21e9 bytes and
// is kept, 16 GiB would give about 8.42e9 and is capped.
uint64_t GpuPassBudget(uint64_t deviceBytes) {
  const double b = static_cast<double>(deviceBytes) * 0.49;
  return b >= 4294967295.0 ? uint64_t{0xFFFFFFFFu} : static_cast<uint64_t>(b);
}

Zu::GPU::BufferPtr StagePassObservers(const Zu::GPU::ContextPtr& context, const PassObserverGroup& group) {
  const ObserverRecordLayout& l = ObserverLayout();
  // Multiplied in 64 bits so that a large group is caught by the check below instead of wrapping.
  const uint64_t size = uint64_t{l.size} * group.CountObserverPoints();
  if (size > UINT32_MAX || l.size == 0)
    throw Zu::GPU::GpuException("observer records of " + std::to_string(size) + " bytes", "staging observers",
                                Zu::GPU::kBadArgument);
  // Zeroed first: padding goes up as zeros.
  std::vector<unsigned char> image(static_cast<size_t>(size), 0);
  // k runs on across observers, so the records lie back to back in list order. The image has room
  // for CountObserverPoints records, so that count must cover every record written here.
  size_t k = 0;
  for (const PassObserver& o : group.observers) {
    const ObserverSettingsRecord settings = SettingsOf(o);
    for (const ObserverPointRecord& r : o.records)
      StageObserverPoint(image.data() + l.size * k++, r, settings, static_cast<uint32_t>(r.groupIndex));
  }
  // A group without points still gets a 4-byte buffer, and nothing is written to it.
  Zu::GPU::BufferPtr buffer = context->CreateBuffer(0, std::max<uint64_t>(image.size(), 4));
  if (!image.empty()) context->WriteBuffer(buffer, 0, image.size(), image.data());
  return buffer;
}

namespace {

template <class IdxT, class V, Analysis kAnalysis>
class GpuAllSightLinesPass {
 public:
  static constexpr bool kAgl = kAnalysis == Analysis::Agl;
  using Point = DatumPoint<IdxT>;
  using Index = OrientedGridIndex<IdxT, Point>;
  using Window = RowWindow<IdxT, Point>;
  using Task = GpuSightLineTask<IdxT, kAgl>;

  GpuAllSightLinesPass(const GpuPassInputs& in, const SightLinePassSettings& s, int32_t batchRows,
                       const PassObserverGroup& group, Index& index, Zu::SparseRaster<V, IdxT>& raster)
      : in_(in), s_(s), batchRows_(batchRows), group_(group), index_(index), raster_(raster) {}

  PassResult Run(GpuPassReport* report) {
    const Zu::GPU::ContextPtr context = in_.program->Context();
    envelope_ = group_.GetEnvelope();
    observerPoints_ = group_.CountObserverPoints();
    GpuTaskInputs t;
    t.program = in_.program;
    t.budgetBytes = in_.budgetBytes ? in_.budgetBytes : GpuPassBudget(context->DeviceMemoryBytes());
    t.valueBytes = sizeof(V);
    t.verticalError = s_.verticalError * index_.Earth().inverseA;
    t.observers = in_.observers ? in_.observers : StagePassObservers(context, group_);
    t.observerPoints = observerPoints_;
    t.randomSeed = s_.randomSeed;
    task_ = std::make_unique<Task>(t, &index_);
    stager_ = std::make_unique<typename Index::Row::Stager>(&index_);
    report_.capacity = task_->Capacity();
    report_.resultCapacity = task_->ResultCapacity();

    // P / ((H / R + 1) T) x (T / R) x B, in which the output's rows T cancel:
    // both walks together add about P.
    const double H = envelope_.YMax - envelope_.YMin;
    // With 100 ticks, 50 rows a batch, H = 900 and 100 index rows, each step adds 100 * 50 / 1000
    // = 5, so 20 steps reach 100.
    ticker_.step = static_cast<double>(s_.progressTicks) * batchRows_ / (H + index_.RowCount());
    // A cancelled forward walk skips the reverse one, but the report and the result so far are
    // still handed back.
    if (Walk<false>()) Walk<true>();
    if (report) *report = report_;
    return result_;
  }

 private:
  template <bool kDescending>
  bool PastEnvelope(int32_t row) const {
    // With YMin = 10.7 a descending walk is past at row 9 but not at 10; with YMax = 41.3 a
    // forward walk is past at row 42 but not at 41.
    return kDescending ? std::floor(envelope_.YMin) > static_cast<double>(row)
                       : static_cast<double>(row) >= std::ceil(envelope_.YMax);
  }

  // One walk; false when it ended by a cancel.
  template <bool kDescending>
  bool Walk() {
    Window window = kDescending ? Window::InitReverse(batchRows_, &index_) : Window::InitForward(batchRows_, &index_);
    RowWindowMarshaller<IdxT, Point> marshaller(stager_.get(), task_->Context(), in_.program);
    marshaller.SetWindow(&window);
    // Past the group's rows the walk is over, whatever rows follow.
    bool past = false;
    const auto ended = [&] { return past || (window.AtEnd() && !window.RowAfterIsIndexRow()); };
    bool overflow = false;
    Zu::GPU::BufferPtr image;  // the marshaller's buffer, taken afresh at each marshal
    for (;;) {
      while (!ended()) {
        if (PastEnvelope<kDescending>(window.lastRow())) {
          window.MoveToEnd();
          past = true;
          break;
        }
        // The commit marks the position before the batch about to be loaded, and Restart goes back
        // to it. It is withheld during overflow, or the rewind would miss the batch that did not
        // fit.
        if (!overflow) window.Commit();
        window.Advance();
        image = marshaller.Marshal(task_->Context());
        const WindowView<Point> view = window.View();
        task_->StageTraceWindow(view);
        // Compaction is tried first, since ended lines may still hold room. If the batch does not
        // fit even with no live line, waiting cannot help, so the pass throws; this also keeps a
        // rewind from repeating forever.
        if (!overflow && !Fits(view)) {
          task_->Compress();
          if (!Fits(view)) {
            if (task_->LiveCount() == 0) throw SightLineAlloc();
            overflow = true;
            ++result_.catchUps;
            ++report_.overflows;
          }
        }
        // The batch that overflowed builds none of its lines here, so after the rewind they are
        // built once and Frequency counts are not doubled. The lines already live are still tested
        // against it.
        if (!overflow) {
          task_->ConstructRows(kDescending, view, image);
          task_->HashSightLines();
        }
        task_->GenerateRandomNumbers();
        task_->Test(kDescending, image);
        Pull();
        if (task_->TriggerCount() > 10u * task_->WorkScale()) task_->Compress();
        // These batches are walked again after the rewind, so ticking progress here would count
        // them twice.
        if (overflow) {
          if (!GoOn()) return false;
          if (task_->LiveCount() == 0) break;
          continue;
        }
        if (!ReportProgress()) return false;
      }
      // Drain: the lines whose results did not fit are recorded now.
      ++report_.drains;
      // Tests repeat on the last uploaded image until a pull comes back empty. The image is null
      // when the walk ended before its first batch, and then there is nothing to drain.
      while (image) {
        task_->Test(kDescending, image);
        if (!Pull()) break;
        ++report_.fullResultTests;
        if (!GoOn()) return false;
      }
      // Lines still open are dropped so that the rewound batch, or the reverse walk, starts with
      // an empty pool.
      task_->ClearLiveCount();
      if (overflow) {
        window.Restart();
        past = false;
      }
      overflow = false;
      if (ended()) return true;
    }
  }

  // Whether the batch's lines fit beside the live ones.
  bool Fits(const WindowView<Point>& view) {
    // Counts one line for each pair of grid point and observer point. The batch's rows start at
    // index 1 of the view. The comparison is strict: 500 points, 8 observer points and 96 live
    // lines need 4096, which does not fit a capacity of 4096.
    uint64_t points = 0;
    for (int32_t i = 0; i < view.count; ++i)
      if (view.rows[1 + i].HasPoints()) points += view.rows[1 + i].pointCount;
    const uint64_t need = points * observerPoints_ + task_->LiveCount();
    return need < task_->Capacity();
  }

  bool Pull() {
    const bool found = PullInto();
    // A full buffer is only counted for the report; the return value alone tells the drain whether
    // to test again.
    if (task_->LastPulled() == task_->ResultCapacity()) ++report_.fullPulls;
    return found;
  }
  bool PullInto() {
    // The analysis is checked before the value type, so the minimum rule applies only to float
    // outputs that are neither Frequency nor Observers.
    return task_->template Pull<V>([&](uint32_t n, const Zu::CellPos<IdxT>* cells, const V* values) {
      if constexpr (kAnalysis == Analysis::Frequency)
        raster_.AddCounts(n, cells, values);
      else if constexpr (kAnalysis == Analysis::Observers)
        raster_.OrObserverBit(n, cells, values);
      else if constexpr (std::is_same_v<V, float>)
        raster_.SetCellsMin(n, cells, values);
      else
        raster_.SetCells(n, cells, values);
    });
  }

  // The cancel tracker alone (overflow and drain steps tick no progress).
  bool GoOn() { return GoOnAfterOverflow(s_, result_); }

  bool ReportProgress() { return ticker_.Advance(s_.progress, result_); }

  // The inputs, settings, group, index and raster are held by reference and must outlive the pass
  // object.
  const GpuPassInputs& in_;
  const SightLinePassSettings& s_;
  int32_t batchRows_;
  const PassObserverGroup& group_;
  Index& index_;
  Zu::SparseRaster<V, IdxT>& raster_;
  WKSEnvelope envelope_{};
  uint32_t observerPoints_ = 0;
  // Created in Run, and Walk uses both pointers unchecked.
  std::unique_ptr<Task> task_;
  std::unique_ptr<typename Index::Row::Stager> stager_;
  PassTicker ticker_;
  PassResult result_;
  GpuPassReport report_;
};

}  // namespace

template <class IdxT, class V, Analysis kAnalysis>
PassResult ConstructSightLinesGPU(const GpuPassInputs& in, const SightLinePassSettings& s, int32_t batchRows,
                                  const PassObserverGroup& group,
                                  OrientedGridIndex<IdxT, DatumPoint<IdxT>>& index, Zu::SparseRaster<V, IdxT>& raster,
                                  GpuPassReport* report) {
  in.program->Context()->Prepare();
  GpuAllSightLinesPass<IdxT, V, kAnalysis> pass(in, s, batchRows, group, index, raster);
  return pass.Run(report);
}

#define GPZU_GPU_SIGHT_MEMBER(IDX, V, A)                                                                   \
  template PassResult ConstructSightLinesGPU<IDX, V, Analysis::A>(                                         \
      const GpuPassInputs&, const SightLinePassSettings&, int32_t, const PassObserverGroup&,                \
      OrientedGridIndex<IDX, DatumPoint<IDX>>&, Zu::SparseRaster<V, IDX>&, GpuPassReport*);
// The template is defined only in this source file, so an output type missing from the list, or an
// index type other than these two, fails at link time.
GPZU_FOR_EACH_SIGHT_OUTPUT(GPZU_GPU_SIGHT_MEMBER, uint16_t)
GPZU_FOR_EACH_SIGHT_OUTPUT(GPZU_GPU_SIGHT_MEMBER, int32_t)

}  // namespace ZuGP::Sight
