/*
 * Drives the device through one observer group's sight lines. Marshal, called by the constructor,
 * sizes the pool from the byte budget, writes the task record and launches Init; the batch methods
 * then work on that one state buffer. StageTraceWindow has to precede ConstructRows, whose
 * overflow check reads the trace image, and with a vertical error Test takes the numbers that
 * GenerateRandomNumbers writes. The line counts live on the device and are read back to size the
 * launches.
 */
#include "GPZUFunctions/viewshed/gpu/GpuSightLineTask.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ZuGP {

namespace {

using Zu::GPU::LaunchRange;

// The step is joined to the format before %s is filled, so a step name must hold no percent sign.
// "Init" gives clConstructSightLinesTask_Init, or clConstructAglSightLinesTask_Init when agl is
// set.
GpuKernel TaskKernel(const Zu::GPU::ProgramPtr& program, const char* step, bool agl) {
  return CreateKernelByName(program, FormatKernelName((std::string("clConstruct%sTask_") + step).c_str(),
                                                      agl ? kAglSightLinesWord : kSightLinesWord));
}

}  // namespace

// Members initialise in declaration order and program_ is declared after the kernels, so they are
// built from in.program; program_ can be used only from the constructor's body on.
template <class IdxT, bool kAgl>
GpuSightLineTask<IdxT, kAgl>::GpuSightLineTask(const GpuTaskInputs& in, Index* index)
    : init_(TaskKernel(in.program, "Init", kAgl)),
      random_(CreateKernelByName(in.program, "GPU_RNG_Generate")),
      forward_(TaskKernel(in.program, "ConstructForwardSightLinesForRow", kAgl)),
      reverse_(TaskKernel(in.program, "ConstructReverseSightLinesForRow", kAgl)),
      hash_{TaskKernel(in.program, "HashSightLinesPass1", kAgl), TaskKernel(in.program, "HashSightLinesPass2", kAgl),
            TaskKernel(in.program, "HashSightLinesPass3", kAgl)},
      testForward_(TaskKernel(in.program, "TestRowWindowForward", kAgl)),
      testReverse_(TaskKernel(in.program, "TestRowWindowReverse", kAgl)),
      begin_(TaskKernel(in.program, "BeginCompressSightLines", kAgl)),
      compress1_(TaskKernel(in.program, "CompressSightLinesPass1", kAgl)),
      compress2_(TaskKernel(in.program, "CompressSightLinesPass2", kAgl)),
      end_(TaskKernel(in.program, "EndCompressSightLines", kAgl)),
      verticalError_(in.verticalError),
      budget_(in.budgetBytes),
      valueBytes_(in.valueBytes),
      observerPoints_(in.observerPoints),
      randomSeed_(in.randomSeed),
      index_(index),
      context_(in.program->Context()),
      program_(in.program),
      observers_(in.observers) {
  // Test dereferences these two kernels under the same condition, so the two checks must change
  // together.
  if (verticalError_ > 0.0) {
    testForwardVU_ = std::make_shared<GpuKernel>(TaskKernel(program_, "TestRowWindowForwardVU", kAgl));
    testReverseVU_ = std::make_shared<GpuKernel>(TaskKernel(program_, "TestRowWindowReverseVU", kAgl));
  }
  // Has to be set before Marshal runs below, which derives randomCount_ from it.
  workScale_ = context_->WorkScale();
  localLimit_ = context_->LocalMemoryLimit();
  for (GpuKernel* k : {&init_, &begin_, &end_}) k->kernel->SetShape(LaunchRange::Single());
  Marshal(context_);
}

template <class IdxT, bool kAgl>
GpuSightLineTask<IdxT, kAgl>::~GpuSightLineTask() = default;

template <class IdxT, bool kAgl>
Zu::GPU::BufferPtr GpuSightLineTask<IdxT, kAgl>::Marshal(Zu::GPU::ContextPtr c) {
  const TaskRecordLayout& l = layout();
  randomCount_ = 80u * workScale_;
  generatorCount_ = 16u * c->GeneratorScale();
  const uint32_t R = RecordBytes(), S = l.size;
  // A budget that holds no line leaves the pass nothing to build with.
  if (R == 0 || budget_ < uint64_t{PoolOffset()} + R || budget_ > UINT32_MAX) throw Sight::SightLineAlloc();
  // Whole records that fit behind the task record: a budget of 1,000,000 with a pool offset of 200
  // and 96-byte records gives 10,414 lines and, at a quarter, 2,603 results. The floor of 1
  // matters below a capacity of 4, where the quarter truncates to 0.
  capacity_ = static_cast<uint32_t>((static_cast<int64_t>(budget_) - static_cast<int64_t>(PoolOffset())) / R);
  resultCapacity_ = std::max<uint32_t>(1u, static_cast<uint32_t>(static_cast<double>(capacity_) * 0.25));

  std::vector<unsigned char> image(S, 0);
  const uint32_t zero = 0;
  std::memcpy(image.data() + l.capacity, &capacity_, 4);
  std::memcpy(image.data() + l.resultCapacity, &resultCapacity_, 4);
  std::memcpy(image.data() + l.liveCount, &zero, 4);
  std::memcpy(image.data() + l.observerCount, &observerPoints_, 4);
  std::memcpy(image.data() + l.resultCount, &zero, 4);
  uint32_t bytes = 0;
  index_->Stage(c, image.data() + l.gridIndex, bytes);
  state_ = c->CreateBuffer(2, budget_);
  // Only the record is written. The pool's bytes stay unset, and the zero live count makes
  // Compress and Test return before they launch anything over them.
  c->WriteBuffer(state_, 0, S, image.data());

  if (verticalError_ > 0.0) {
    std::vector<GPU_RNG> generators(generatorCount_);
    const uint32_t G = generators.front().GetStagedSize(c);
    generators_ = c->CreateBuffer(2, uint64_t{generatorCount_} * G);
    randoms_ = c->CreateBuffer(0, uint64_t{4} * randomCount_);
    std::vector<unsigned char> block(static_cast<size_t>(generatorCount_) * G, 0);
    uint32_t at = 0;
    for (GPU_RNG& g : generators) {
      uint32_t n = 0;
      g.Stage(c, block.data() + at, n);
      at += n;
    }
    c->WriteBuffer(generators_, 0, block.size(), block.data());
  }
  // An id takes 4 or 8 bytes, so the values start at resultCapacity_ * kIdBytes without padding,
  // which is the offset Pull reads them from.
  results_ = c->CreateBuffer(2, uint64_t{valueBytes_ + kIdBytes} * resultCapacity_ + 8);
  init_.kernel->SetShape(LaunchRange::Single());
  // Init computes addresses from the result capacity and the reciprocal step from the index's cell
  // angle, so it must follow the write of the record.
  init_.Launch3(state_, results_, observers_);
  return state_;
}

template <class IdxT, bool kAgl>
uint32_t GpuSightLineTask<IdxT, kAgl>::Read(uint32_t offset) {
  uint32_t v = 0;
  context_->ReadBuffer(state_, offset, 4, &v);
  return v;
}

template <class IdxT, bool kAgl>
void GpuSightLineTask<IdxT, kAgl>::Write(uint32_t offset, uint32_t value) {
  context_->WriteBuffer(state_, offset, 4, &value);
}

// Walks the rows twice with the same skips and the same rounding, first to size the image and then
// to fill it. A change to one loop must be made in the other, or the copies run past the sized
// image.
template <class IdxT, bool kAgl>
void GpuSightLineTask<IdxT, kAgl>::StageTraceWindow(const Sight::WindowView<Point>& view) {
  using ZuDevice::TraceWindowRecord;
  // Header, then each row's points and column starts at 8-byte boundaries.
  const auto align = [](uint64_t x) { return (x + 7u) & ~uint64_t{7}; };
  uint64_t total = align(sizeof(TraceWindowRecord));
  // Slot 0 and slot count + 1 hold the rows on either side of the batch: a count of 4 uses slots 0
  // to 5, with the batch in 1 to 4.
  const int32_t slots = std::min(view.count + 2, 18);
  for (int32_t k = 0; k < slots; ++k) {
    const auto& r = view.rows[k];
    if (!r.HasPoints()) continue;
    total = align(total + uint64_t{r.pointCount} * sizeof(Point));
    total = align(total + uint64_t{r.startCount} * sizeof(IdxT));
  }
  // Row addresses are 32-bit words, so an offset into the image has to fit in one.
  if (total > UINT32_MAX)
    throw Zu::GPU::GpuException("a trace window of " + std::to_string(total) + " bytes", "staging a row window",
                                Zu::GPU::kBadArgument);
  // The buffer is reused while it is large enough and otherwise grows with a quarter to spare: an
  // image of 8,000 bytes allocates 10,000. The old buffer is let go first, so this task doesn't
  // hold both at once.
  if (!trace_ || trace_->Size() < total) {
    trace_.reset();
    trace_ = context_->CreateBuffer(2, std::max<uint64_t>(total * 5 / 4, 4096));
  }
  traceImage_.assign(static_cast<size_t>(total), 0);
  // A fresh header for each window also clears the failure word left by the one before. Slots
  // without points keep their empty entries.
  TraceWindowRecord header{};
  header.count = view.count;
  header.lastRow = view.lastRow;
  header.batchSize = view.batchSize;
  const uint32_t base = *trace_->ArgumentPointer();
  uint64_t at = align(sizeof(TraceWindowRecord));
  for (int32_t k = 0; k < slots; ++k) {
    const auto& r = view.rows[k];
    if (!r.HasPoints()) continue;
    header.rows[k].points = base + static_cast<uint32_t>(at);
    header.rows[k].pointCount = r.pointCount;
    std::memcpy(traceImage_.data() + at, r.points, size_t{r.pointCount} * sizeof(Point));
    at = align(at + uint64_t{r.pointCount} * sizeof(Point));
    header.rows[k].starts = base + static_cast<uint32_t>(at);
    header.rows[k].startCount = r.startCount;
    std::memcpy(traceImage_.data() + at, r.starts, size_t{r.startCount} * sizeof(IdxT));
    at = align(at + uint64_t{r.startCount} * sizeof(IdxT));
  }
  // The header goes in last because the loop above fills in its row addresses.
  std::memcpy(traceImage_.data(), &header, sizeof header);
  context_->WriteBuffer(trace_, 0, traceImage_.size(), traceImage_.data());
  // Repeated for each window, since a reallocation can move the image.
  Write(ZuDevice::kTraceWindowWord, base);
}

// Runs the compaction as Begin, one or two passes and End. The second pass is sized by a count
// that the first leaves in the record, so that count can't be read any earlier.
template <class IdxT, bool kAgl>
void GpuSightLineTask<IdxT, kAgl>::Compress() {
  const uint32_t live = LiveCount();
  if (live == 0) return;
  Zu::GPU::BufferPtr scratch;
  try {
    // Allocated before Begin is launched, so a failure here leaves the record and its live count
    // untouched and the caller simply goes on with an uncompacted pool.
    scratch = context_->CreateBuffer(2, uint64_t{RecordBytes()} * live);
  } catch (const Zu::GPU::GpuException&) {
    return;  // the pool stays as it is
  }
  begin_.Launch1(state_);
  FitShape(compress1_, LaunchRange::Items(live));
  compress1_.Launch2(state_, scratch);
  const uint32_t kept = Read(layout().pass2Count);
  if (kept != 0) {
    FitShape(compress2_, LaunchRange::Items(kept));
    compress2_.Launch2(state_, scratch);
  }
  end_.Launch1(state_);
}

// Launches one item per pair of row point and observer point: 300 points and 12 observer points
// make 3,600 items. Rows are launched in ascending order either way; descending only selects the
// kernel.
template <class IdxT, bool kAgl>
void GpuSightLineTask<IdxT, kAgl>::ConstructRows(bool descending, const Sight::WindowView<Point>& view,
                                                 const Zu::GPU::BufferPtr& window) {
  GpuKernel& k = descending ? reverse_ : forward_;
  for (int32_t r = 0; r < view.count; ++r) {
    const uint32_t points = view.rows[1 + r].HasPoints() ? view.rows[1 + r].pointCount : 0u;
    if (points == 0 || observerPoints_ == 0) continue;
    LaunchRange shape;
    shape.dimensions = 2;
    shape.global[0] = points;
    shape.global[1] = observerPoints_;
    shape.local[0] = shape.local[1] = shape.local[2] = 0;
    FitShape(k, shape);
    k.LaunchWithRow(state_, window, static_cast<uint32_t>(r));
  }
  // Checked once after all the rows, so lines built before the overflow are already in the pool
  // when this throws.
  uint32_t failure = 0;
  context_->ReadBuffer(trace_, offsetof(ZuDevice::TraceWindowRecord, failure), 4, &failure);
  if (failure & ZuDevice::kStepOverflowFlag)
    throw Sight::SightLinePassError("a sight line has more steps than 16-bit cell indexes count");
}

template <class IdxT, bool kAgl>
void GpuSightLineTask<IdxT, kAgl>::HashSightLines() {
  HashPool(context_, hash_, state_, static_cast<uint32_t>(index_->ColumnCount()), localLimit_, PoolOffset(),
           RecordBytes(), LiveCount());
}

// Does nothing unless the error is positive, NaN included, matching Marshal, which creates the
// generator and number buffers only in that case.
template <class IdxT, bool kAgl>
void GpuSightLineTask<IdxT, kAgl>::GenerateRandomNumbers() {
  if (!(verticalError_ > 0.0)) return;
  LaunchRange shape;
  // One item per generator state, in groups of 16 because the group's shared copy holds 16 states.
  // With 64 states, state 3 writes numbers 3, 67, 131 and so on; the advanced states are stored
  // back, so the next call continues the sequences.
  shape.global[0] = generatorCount_;
  shape.local[0] = 16;
  random_.kernel->SetShape(shape);
  random_.LaunchRandom(generatorCount_, generators_, randomCount_, randoms_);
}

// Sizes the launch by the live count read just before it, so it covers the lines of every earlier
// construction still in the pool.
template <class IdxT, bool kAgl>
void GpuSightLineTask<IdxT, kAgl>::Test(bool descending, const Zu::GPU::BufferPtr& window) {
  const uint32_t live = LiveCount();
  if (live == 0) return;
  LaunchRange shape = LaunchRange::Items(live);
  shape.local[0] = 256;
  if (verticalError_ > 0.0) {
    GpuKernel& k = descending ? *testReverseVU_ : *testForwardVU_;
    FitShape(k, shape);
    k.LaunchVU(state_, window, verticalError_, randomCount_, randoms_);
  } else {
    GpuKernel& k = descending ? testReverse_ : testForward_;
    FitShape(k, shape);
    k.Launch2(state_, window);
  }
}

// The members defined above are compiled only for these four combinations; another index type
// needs its own line here. Pull is a member template in the header and is instantiated where it is
// called.
template class GpuSightLineTask<uint16_t, false>;
template class GpuSightLineTask<uint16_t, true>;
template class GpuSightLineTask<int32_t, false>;
template class GpuSightLineTask<int32_t, true>;

}  // namespace ZuGP
