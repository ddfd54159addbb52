/*
 * Runs sight lines from observers to the vertices of their perimeters on the device, one batch of
 * grid rows after another. The task class holds the device buffers: the state with its pool of
 * lines, the observers and the current window. GpuPerimeterPass walks the grid forward and then in
 * reverse; for a batch it stages the window, builds lines, sorts and tests them, reads the tags
 * back and compresses the pool if needed. When the pool overflows, the walk stops building,
 * carries the live lines on until they are done, then goes back and takes the batch again.
 */
#include "GPZUFunctions/viewshed/gpu/GpuPerimeterPass.h"

#include "GPZUFunctions/viewshed/gpu/ObserverStaging.h"
#include "GPZUFunctions/viewshed/gpu/PerimeterKernels.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace ZuGP {

namespace {

using Zu::GPU::LaunchRange;

GpuKernel PerimeterKernel(const Zu::GPU::ProgramPtr& program, const char* step) {
  return CreateKernelByName(program, std::string("clConstructPerimeterSightLinesTask_") + step);
}

uint64_t Align8(uint64_t x) { return (x + 7u) & ~uint64_t{7}; }
uint64_t Align16(uint64_t x) { return (x + 15u) & ~uint64_t{15}; }

}  // namespace

// The kernels are all looked up before the body runs, so a missing name throws before a buffer is
// made. The body then builds the perimeters and marshals the state, which leaves the task ready
// for its first window.
template <class IdxT>
ConstructPerimeterSightLinesTaskGPU<IdxT>::ConstructPerimeterSightLinesTaskGPU(
    Sight::PassObserverGroup& group, Index& index, uint64_t budget, bool agl, Zu::GPU::ProgramPtr program,
    double cellWidth, double cellHeight)
    : group_(group),
      index_(index),
      program_(program),
      context_(program->Context()),
      budget_(budget),
      agl_(agl),
      init_(PerimeterKernel(program, "Init")),
      forward_(PerimeterKernel(program, "ConstructForwardSightLines")),
      reverse_(PerimeterKernel(program, "ConstructReverseSightLines")),
      hash_{PerimeterKernel(program, "HashSightLinesPass1"), PerimeterKernel(program, "HashSightLinesPass2"),
            PerimeterKernel(program, "HashSightLinesPass3")},
      testForward_(PerimeterKernel(program, "TestRowWindowForward")),
      testReverse_(PerimeterKernel(program, "TestRowWindowReverse")),
      begin_(PerimeterKernel(program, "BeginCompressSightLines")),
      compress1_(PerimeterKernel(program, "CompressSightLinesPass1")),
      compress2_(PerimeterKernel(program, "CompressSightLinesPass2")),
      end_(PerimeterKernel(program, "EndCompressSightLines")) {
  // The perimeters as the CPU pass builds them.
  Sight::PerimeterFrame f;
  f.earth = &index.Earth();
  f.extent = index.DemExtent();
  f.projected = index.ProjectedSystem();
  f.projectedGeographic = index.ProjectedGeographicSystem();
  f.cellWidth = cellWidth;
  f.cellHeight = cellHeight;
  const double af = index.Earth().angularFactor;
  // perimeters[k] belongs to records[k]; StageObservers walks them by the same index. The
  // observer's position is divided by the angular factor, and the outer radius is multiplied by
  // the earth's a, before the polygon is built.
  for (Sight::PassObserver& o : group.observers) {
    o.perimeters.assign(o.records.size(), {});
    for (size_t k = 0; k < o.records.size(); ++k) {
      const ObserverPointRecord& r = o.records[k];
      o.perimeters[k] =
          Sight::BuildPerimeterPolygon(f, r.geographic.X / af, r.geographic.Y / af, index.Earth().a * o.outerRadius);
      maxPerimeterVertexCount = std::max(maxPerimeterVertexCount, static_cast<int32_t>(o.perimeters[k].size()));
    }
  }
  context_->SetExecutionMode(1);
  localLimit_ = context_->LocalMemoryLimit();
  // A kernel keeps its shape, so the begin and end steps can later be launched without setting it
  // again.
  for (GpuKernel* k : {&begin_, &end_, &init_}) k->kernel->SetShape(LaunchRange::Single());
  Marshal(context_);
}

// The group's points in slot order: each record, then its perimeter's
// vertices (longitude, latitude) at the next 16-byte boundary.
template <class IdxT>
Zu::GPU::BufferPtr ConstructPerimeterSightLinesTaskGPU<IdxT>::StageObservers() {
  const ObserverRecordLayout& l = ObserverLayout();
  uint64_t size = 0;
  // Measures with the same roundings as the fill below, which writes into an image of exactly this
  // size. A 100-byte record with 5 vertices takes 112 + 80 = 192 bytes.
  for (const Sight::PassObserver& o : group_.observers)
    for (const auto& ring : o.perimeters) size = Align16(Align16(size + l.size) + ring.size() * 16u);
  if (size > UINT32_MAX || l.size == 0)
    throw Zu::GPU::GpuException("observer records of " + std::to_string(size) + " bytes", "staging observers",
                                Zu::GPU::kBadArgument);
  std::vector<unsigned char> image(static_cast<size_t>(size), 0);
  uint64_t at = 0;
  for (const Sight::PassObserver& o : group_.observers) {
    const ObserverSettingsRecord settings = SettingsOf(o);
    for (size_t k = 0; k < o.records.size(); ++k) {
      const ObserverPointRecord& r = o.records[k];
      StageObserverPoint(image.data() + at, r, settings, static_cast<uint32_t>(r.groupIndex));
      const uint32_t n = static_cast<uint32_t>(o.perimeters[k].size());
      staging_detail::Put(image.data() + at, l.perimeterCount, n);
      const uint32_t slot = static_cast<uint32_t>(r.groupIndex), offset = static_cast<uint32_t>(at);
      // Slot groupIndex holds the record's offset in the observers buffer. Marshal copies the
      // first entries up to the point count, so the group indexes have to run from 0 without gaps.
      if (slot < 12) std::memcpy(entries_ + slot, &offset, 4);
      at = Align16(at + l.size);
      for (const WKSPoint& v : o.perimeters[k]) {
        const double xy[2] = {v.X, v.Y};
        std::memcpy(image.data() + at, xy, 16);
        at += 16;
      }
      at = Align16(at);
    }
  }
  Zu::GPU::BufferPtr buffer = context_->CreateBuffer(0, std::max<uint64_t>(image.size(), 16));
  if (!image.empty()) context_->WriteBuffer(buffer, 0, image.size(), image.data());
  return buffer;
}

// Lays out the state buffer as a header followed by the pool of lines, and launches the init
// kernel on it. Throws SightLineAlloc if the budget does not reach one record or exceeds 32 bits.
template <class IdxT>
Zu::GPU::BufferPtr ConstructPerimeterSightLinesTaskGPU<IdxT>::Marshal(Zu::GPU::ContextPtr c) {
  const PerimeterTaskLayout& l = layout();
  const uint32_t points = group_.CountObserverPoints();
  if (points > 12) throw std::invalid_argument("too many observer points for one perimeter pass");
  std::memset(entries_, 0, sizeof entries_);
  // Comes before the image is filled, because it writes the entries copied below.
  observers_ = StageObservers();
  const uint32_t R = RecordBytes();
  // A budget that holds no line leaves the pass nothing to build with.
  if (R == 0 || budget_ < uint64_t{PoolOffset()} + R || budget_ > UINT32_MAX) throw Sight::SightLineAlloc();
  // With a budget of 1000000 bytes, a pool offset of 1000 and records of 100 bytes the pool holds
  // 9990 lines.
  capacity_ = static_cast<uint32_t>((budget_ - PoolOffset()) / R);

  std::vector<unsigned char> image(l.size, 0);
  const uint32_t zero = 0;
  const uint8_t agl = agl_ ? 1 : 0;
  std::memcpy(image.data() + l.capacity, &capacity_, 4);
  std::memcpy(image.data() + l.count, &zero, 4);
  std::memcpy(image.data() + l.observerCount, &points, 4);
  std::memcpy(image.data() + l.agl, &agl, 1);
  std::memcpy(image.data() + l.entries, entries_, 4u * points);
  uint32_t bytes = 0;
  index_.Stage(c, image.data() + l.gridIndex, bytes);
  state_ = c->CreateBuffer(2, budget_);
  c->WriteBuffer(state_, 0, image.size(), image.data());
  init_.kernel->SetShape(LaunchRange::Single());
  // The observers are an argument of this launch alone; later kernels get the state without them,
  // while observers_ goes on holding the buffer.
  init_.Launch2(state_, observers_);
  return state_;
}

template <class IdxT>
uint32_t ConstructPerimeterSightLinesTaskGPU<IdxT>::Read(uint32_t offset) {
  uint32_t v = 0;
  context_->ReadBuffer(state_, offset, 4, &v);
  return v;
}

template <class IdxT>
void ConstructPerimeterSightLinesTaskGPU<IdxT>::Write(uint32_t offset, uint32_t value) {
  context_->WriteBuffer(state_, offset, 4, &value);
}

// Packs the window's rows into one image and uploads it. Rows with points lie back to back, so
// point i and side group i belong together, and ReadWindowBack can count along. Needs the state
// buffer, which receives the window's address.
template <class IdxT>
void ConstructPerimeterSightLinesTaskGPU<IdxT>::StageWindow(const Sight::WindowView<Point>& view) {
  using ZuDevice::PerimeterWindowRecord;
  const int32_t slots = std::min(view.count + 2, 18);
  uint64_t points = 0, starts = 0;
  for (int32_t k = 0; k < slots; ++k) {
    const auto& r = view.rows[k];
    if (!r.HasPoints()) continue;
    points += r.pointCount;
    // Each row's starts are padded to 8 bytes: three 16-bit starts take 8 bytes, not 6.
    starts = Align8(starts + uint64_t{r.startCount} * sizeof(IdxT));
  }
  // Header, the points, the column starts, then the side words.
  const uint64_t pointsAt = Align8(sizeof(PerimeterWindowRecord));
  const uint64_t startsAt = pointsAt + points * sizeof(Point);
  const uint64_t sidesAt = Align8(startsAt + starts);
  const uint64_t total = sidesAt + (agl_ ? points * ZuDevice::kAglSideWords * 8u : 0u);
  if (total > UINT32_MAX)
    throw Zu::GPU::GpuException("a window image of " + std::to_string(total) + " bytes", "staging a row window",
                                Zu::GPU::kBadArgument);
  // The buffer is kept between batches and replaced when too small, with a quarter to spare: 8000
  // bytes give 10000, and small images get 4096. The task lets go of the old one before it asks
  // for the new.
  if (!window_ || window_->Size() < total) {
    window_.reset();
    window_ = context_->CreateBuffer(2, std::max<uint64_t>(total * 5 / 4, 4096));
  }
  image_.assign(static_cast<size_t>(total), 0);
  PerimeterWindowRecord header{};
  header.window.count = view.count;
  header.window.lastRow = view.lastRow;
  header.window.batchSize = view.batchSize;
  // The header stores absolute device addresses, so the base is read after a possible replacement
  // of the buffer.
  const uint32_t base = *window_->ArgumentPointer();
  header.points = base + static_cast<uint32_t>(pointsAt);
  header.pointCount = static_cast<uint32_t>(points);
  header.sides = base + static_cast<uint32_t>(sidesAt);
  uint64_t p = pointsAt, s = startsAt;
  for (int32_t k = 0; k < slots; ++k) {
    const auto& r = view.rows[k];
    // A skipped row keeps the zeros of header{}, and the other rows keep their slot numbers.
    if (!r.HasPoints()) continue;
    header.window.rows[k].points = base + static_cast<uint32_t>(p);
    header.window.rows[k].pointCount = r.pointCount;
    std::memcpy(image_.data() + p, r.points, size_t{r.pointCount} * sizeof(Point));
    p += uint64_t{r.pointCount} * sizeof(Point);
    header.window.rows[k].starts = base + static_cast<uint32_t>(s);
    header.window.rows[k].startCount = r.startCount;
    std::memcpy(image_.data() + s, r.starts, size_t{r.startCount} * sizeof(IdxT));
    s = Align8(s + uint64_t{r.startCount} * sizeof(IdxT));
  }
  if (agl_) {
    // The sides as the tags hold them, so the device's minimum keeps what
    // earlier batches left.
    uint64_t* words = reinterpret_cast<uint64_t*>(image_.data() + sidesAt);
    for (uint64_t i = 0; i < points; ++i) {
      Point q;
      std::memcpy(&q, image_.data() + pointsAt + i * sizeof(Point), sizeof(Point));
      for (uint32_t k = 0; k < kAglSlots; ++k) {
        const SlotSides held = AglSides(q.tags, k);
        // Side 1 of slot 2 lies at word 5 of the point's group.
        for (uint32_t side = 0; side < 2; ++side)
          words[i * ZuDevice::kAglSideWords + 2 * k + side] = ZuDevice::AglSideWord(held.key[side], held.value[side]);
      }
    }
  }
  std::memcpy(image_.data(), &header, sizeof header);
  context_->WriteBuffer(window_, 0, image_.size(), image_.data());
  // The construct kernels receive the state alone, so the window's address has to be renewed there
  // for each batch.
  Write(ZuDevice::kPerimeterWindowWord, base);
  pointsAt_ = static_cast<uint32_t>(pointsAt);
  sidesAt_ = static_cast<uint32_t>(sidesAt);
  pointCount_ = static_cast<uint32_t>(points);
}

// Builds the lines of the staged batch, one launch item per pair of vertex number and observer
// point. Returns false when the pool was full. StageWindow uploads a fresh header, so the flags
// read here speak of this batch; it has to be called first.
template <class IdxT>
bool ConstructPerimeterSightLinesTaskGPU<IdxT>::ConstructSightLines(bool descending) {
  const uint32_t points = group_.CountObserverPoints();
  if (points == 0 || maxPerimeterVertexCount <= 0) return true;
  GpuKernel& k = descending ? reverse_ : forward_;
  LaunchRange shape;
  shape.dimensions = 2;
  shape.global[0] = static_cast<uint32_t>(maxPerimeterVertexCount);
  shape.global[1] = points;
  shape.local[0] = shape.local[1] = shape.local[2] = 0;
  FitShape(k, shape);
  k.Launch1(state_);
  ZuDevice::PerimeterWindowRecord header{};
  context_->ReadBuffer(window_, 0, sizeof header, &header);
  // Throws rather than return false: going back and trying again would meet the same step count.
  if (header.window.failure & ZuDevice::kStepOverflowFlag)
    throw std::length_error("a sight line has more steps than 16-bit cell indexes count");
  return header.poolFull == 0;
}

template <class IdxT>
void ConstructPerimeterSightLinesTaskGPU<IdxT>::HashSightLines() {
  HashPool(context_, hash_, state_, static_cast<uint32_t>(index_.ColumnCount()), localLimit_, PoolOffset(),
           RecordBytes(), ReadLiveCount());
}

// Drops ended lines once they are more than a tenth of the live count: of 1000, 100 are left alone
// and 101 start it. After a true result the caller sorts the pool again.
template <class IdxT>
bool ConstructPerimeterSightLinesTaskGPU<IdxT>::CompressIfNeeded() {
  const uint32_t n = ReadLiveCount();
  const uint32_t d = Read(layout().ended);
  if (!(static_cast<double>(d) > static_cast<double>(n) * 0.1)) return false;
  try {
    // A platform failure here comes before a kernel has run; the method then returns false and the
    // pool stays uncompressed.
    Zu::GPU::BufferPtr scratch = context_->CreateBuffer(2, uint64_t{RecordBytes()} * n);
    begin_.Launch1(state_);
    FitShape(compress1_, LaunchRange::Items(n));
    compress1_.Launch2(state_, scratch);
    // Read between the passes, as the second runs over the kept lines. With none kept it is
    // skipped, but the end step still runs.
    const uint32_t kept = Read(layout().kept);
    if (kept != 0) {
      FitShape(compress2_, LaunchRange::Items(kept));
      compress2_.Launch2(state_, scratch);
    }
    end_.Launch1(state_);
  } catch (const Zu::GPU::GpuException&) {
    return false;
  }
  return true;
}

template <class IdxT>
void ConstructPerimeterSightLinesTaskGPU<IdxT>::TestRowWindow(bool descending) {
  const uint32_t n = ReadLiveCount();
  if (n == 0) return;
  LaunchRange shape = LaunchRange::Items(n);
  shape.local[0] = 64;
  GpuKernel& k = descending ? testReverse_ : testForward_;
  FitShape(k, shape);
  k.Launch2(state_, window_);
}

// Brings the results of the test back into the host rows. It needs the view that StageWindow
// packed, with its rows unchanged, because rows are matched by counting alone. Visibility reads
// the points, and AGL reads the side words.
template <class IdxT>
void ConstructPerimeterSightLinesTaskGPU<IdxT>::ReadWindowBack(const Sight::WindowView<Point>& view) {
  if (pointCount_ == 0) return;
  const uint64_t bytes = agl_ ? uint64_t{pointCount_} * ZuDevice::kAglSideWords * 8u : uint64_t{pointCount_} * sizeof(Point);
  std::vector<unsigned char> back(static_cast<size_t>(bytes));
  context_->ReadBuffer(window_, agl_ ? sidesAt_ : pointsAt_, bytes, back.data());
  // The points come back in the order they went up.
  const int32_t slots = std::min(view.count + 2, 18);
  uint64_t i = 0;
  for (int32_t k = 0; k < slots; ++k) {
    const auto& r = view.rows[k];
    if (!r.HasPoints()) continue;
    Point* row = const_cast<Point*>(r.points);
    for (uint32_t j = 0; j < r.pointCount; ++j, ++i) {
      if (!agl_) {
        // Takes the tags and leaves the rest of the host point as it is.
        std::memcpy(&row[j].tags, back.data() + i * sizeof(Point) + offsetof(Point, tags), sizeof(TagBlock));
        continue;
      }
      const uint64_t* words = reinterpret_cast<const uint64_t*>(back.data()) + i * ZuDevice::kAglSideWords;
      for (uint32_t s = 0; s < kAglSlots; ++s)
        for (uint32_t side = 0; side < 2; ++side) {
          if (words[2 * s + side] == ZuDevice::kNoSide) continue;
          uint16_t key;
          float nadir;
          ZuDevice::AglSideOf(words[2 * s + side], &key, &nadir);
          PutAglSide(row[j].tags, s, side ? TagSide::Right : TagSide::Left, key, nadir);
        }
    }
  }
}

template class ConstructPerimeterSightLinesTaskGPU<uint16_t>;
template class ConstructPerimeterSightLinesTaskGPU<int32_t>;

}  // namespace ZuGP

namespace ZuGP::Sight {

// Takes 35 % of the device memory, capped at the 32-bit limit that Marshal accepts: 10000000000
// bytes give 3500000000, while 16000000000 would give 5600000000 and are held at 4294967295.
uint64_t GpuPerimeterBudget(uint64_t deviceBytes) {
  const double b = static_cast<double>(deviceBytes) * 0.35;
  return b >= 4294967295.0 ? uint64_t{0xFFFFFFFFu} : static_cast<uint64_t>(b);
}

namespace {

// One object serves one Run: the counters, ticks and result build up in its members, and the
// inputs are held by reference.
template <class IdxT, PerimeterFlavour kFlavour>
class GpuPerimeterPass {
 public:
  using Task = ConstructPerimeterSightLinesTaskGPU<IdxT>;
  using Point = TaggedDatumPoint<IdxT>;
  using Index = OrientedGridIndex<IdxT, Point>;
  using Window = RowWindow<IdxT, Point>;
  static constexpr bool kAgl = kFlavour == PerimeterFlavour::Agl;
  static constexpr uint32_t kMaxPoints = kAgl ? kAglSlots : kVisibilitySlots;

  GpuPerimeterPass(const GpuPassInputs& in, const SightLinePassSettings& s, int32_t batchRows,
                   PassObserverGroup& observers, Index& index)
      : in_(in), s_(s), batchRows_(batchRows), observers_(observers), index_(index) {}

  // Runs the forward walk, and the reverse one unless the first was cancelled. The report is
  // filled after a cancel too.
  PassResult Run(GpuPerimeterReport* report) {
    // Slots index the tag block: more points would write past it.
    if (observers_.CountObserverPoints() > kMaxPoints)
      throw std::invalid_argument("too many observer points for one perimeter pass");
    for (const PassObserver& o : observers_.observers)
      if (o.views.size() != o.records.size()) throw std::logic_error("observer group not prepared for the pass");
    const Zu::GPU::ContextPtr context = in_.program->Context();
    const uint64_t budget = in_.budgetBytes ? in_.budgetBytes : GpuPerimeterBudget(context->DeviceMemoryBytes());
    Task task(observers_, index_, budget, kAgl, in_.program, s_.cellWidth, s_.cellHeight);
    report_.capacity = task.Capacity();
    const WKSEnvelope E = observers_.GetEnvelope();
    // The forward walk can reach from the first row to E.YMax and the reverse from the last row to
    // E.YMin, together the envelope's height plus the row count. With 1000 ticks, 16 rows a batch,
    // height 300 and 500 rows, a step is 20.
    ticker_.step = static_cast<double>(s_.progressTicks) * batchRows_ / ((E.YMax - E.YMin) + index_.RowCount());
    if (Walk<false>(task, E)) {
      task.ClearLiveCount();
      Walk<true>(task, E);
    }
    if (report) *report = report_;
    return result_;
  }

 private:
  // One walk; false when it ended by a cancel.
  template <bool kDescending>
  bool Walk(Task& task, const WKSEnvelope& E) {
    Window window = kDescending ? Window::InitReverse(batchRows_, &index_) : Window::InitForward(batchRows_, &index_);
    // The window as it stood before the current batch was loaded: where an
    // overflowing batch is built again from.
    std::optional<Window> before, rewind;
    const auto next = [&] {
      window.Commit();
      // Copied after Commit and before Advance, so that advancing the copy loads the same batch
      // again.
      before.emplace(window);
      window.Advance();
    };
    // Batches wholly before the group's rows are loaded and left untouched.
    do next();
    // The do loads a first batch in either case. With E.YMin at 40.7 a forward batch ending at row
    // 39 is skipped and one ending at row 40 is used.
    while (kDescending ? static_cast<double>(window.lastRow()) > std::floor(E.YMax)
                       : std::floor(E.YMin) > static_cast<double>(window.lastRow()));
    for (;;) {
      const WindowView<Point> view = window.View();
      task.StageWindow(view);
      // While rewind is set the walk only carries existing lines on and builds no new ones.
      if (!rewind) {
        // Read before building: a batch that overflows an empty pool would do so again after each
        // rewind, so that case throws.
        const uint32_t live = task.ReadLiveCount();
        if (!task.ConstructSightLines(kDescending)) {
          if (live == 0) throw SightLineAlloc();
          rewind = before;
          ++result_.catchUps;
          ++report_.overflows;
        }
        task.HashSightLines();
      }
      task.TestRowWindow(kDescending);
      task.ReadWindowBack(view);
      window.WriteBack();
      if (task.CompressIfNeeded()) {
        ++report_.compressions;
        task.HashSightLines();
      }
      const bool atEnd = window.AtEnd() && !window.RowAfterIsIndexRow();
      if (rewind) {
        if (!GoOn()) return false;
        if (atEnd || task.ReadLiveCount() == 0) {
          // Every line is done: the batch that did not fit is built again.
          ++report_.drains;
          task.ClearLiveCount();
          // Must use the draining window, so it comes before the saved one takes its place.
          KeepRowAfter(window, next);
          window = std::move(*rewind);
          rewind.reset();
          // rewind is now empty, so the batch loaded by next is built again, this time into an
          // empty pool.
          window.Restart();
        }
        next();
        continue;
      }
      if (atEnd) return true;
      const double last = static_cast<double>(window.lastRow());
      // Past the observers' envelope and with no live line, the remaining rows have nothing to
      // build or test.
      if ((kDescending ? last < E.YMin : last > E.YMax) && task.ReadLiveCount() == 0) {
        ++report_.earlyEnds;
        KeepRowAfter(window, next);
        return true;
      }
      next();
      if (!ticker_.Advance(s_.progress, result_)) return false;
    }
  }

  // A walk left before its end: the row after the last batch holds what
  // that batch's lines left on it, which the window writes back only as a
  // batch row of its own.
  template <class Next>
  static void KeepRowAfter(Window& window, Next& next) {
    if (!window.RowAfterIsIndexRow()) return;
    // Advancing turns the row after into a batch row, which WriteBack then covers.
    next();
    window.WriteBack();
  }

  // The cancel tracker alone (steps after an overflow tick no progress).
  bool GoOn() {
    return GoOnAfterOverflow(s_, result_);
  }

  const GpuPassInputs& in_;
  const SightLinePassSettings& s_;
  int32_t batchRows_;
  PassObserverGroup& observers_;
  Index& index_;
  PassTicker ticker_;
  PassResult result_;
  GpuPerimeterReport report_;
};

}  // namespace

template <class IdxT, PerimeterFlavour kFlavour>
PassResult ConstructPerimeterSightLinesGPU(const GpuPassInputs& in, const SightLinePassSettings& s,
                                           int32_t batchRows, PassObserverGroup& observers,
                                           OrientedGridIndex<IdxT, TaggedDatumPoint<IdxT>>& index,
                                           GpuPerimeterReport* report) {
  in.program->Context()->Prepare();
  GpuPerimeterPass<IdxT, kFlavour> pass(in, s, batchRows, observers, index);
  return pass.Run(report);
}

// Each pair of width and flavour has to be listed here to be linked from elsewhere.
#define GPZU_GPU_PERIMETER(IDX, F)                                                                          \
  template PassResult ConstructPerimeterSightLinesGPU<IDX, PerimeterFlavour::F>(                            \
      const GpuPassInputs&, const SightLinePassSettings&, int32_t, PassObserverGroup&,                      \
      OrientedGridIndex<IDX, TaggedDatumPoint<IDX>>&, GpuPerimeterReport*);
GPZU_GPU_PERIMETER(uint16_t, Visibility)
GPZU_GPU_PERIMETER(uint16_t, Agl)
GPZU_GPU_PERIMETER(int32_t, Visibility)
GPZU_GPU_PERIMETER(int32_t, Agl)
#undef GPZU_GPU_PERIMETER

}  // namespace ZuGP::Sight
