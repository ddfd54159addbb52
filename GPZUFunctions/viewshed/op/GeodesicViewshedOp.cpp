/*
 * Runs a geodesic viewshed for groups of observers, on the CPU or a device. The constructor
 * chooses the processor, reads the analysis raster's geometry and creates the in-memory count
 * raster; the vertical error must be set before CreateAglRaster, and both before Run. Run sizes
 * the progress bar and hands over to the all-sight-lines or the perimeter method. Both load a grid
 * index per group, run the passes in batches that fit memory and collect into counts_ and, if
 * present, agl_. Several groups are merged into the output rasters one by one; the totals of a
 * single group wait for the Write methods. A stop is signalled through cancelled_, not by an
 * exception.
 */
#include "GPZUFunctions/viewshed/op/GeodesicViewshedOp.h"
#include "GPZUFunctions/viewshed/gpu/DeviceLock.h"
#include "GPZUFunctions/viewshed/gpu/DeviceSetup.h"
#include "GPZUFunctions/viewshed/gpu/GpuPerimeterPass.h"
#include "GPZUFunctions/viewshed/gpu/GpuSightLinePass.h"

#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/viewshed/cpu/AllSightLinesPass.h"
#include "GPZUFunctions/viewshed/gridindex/GridLoader.h"
#include "GPZUFunctions/viewshed/cpu/PerimeterPass.h"
#include "GPZUFunctions/viewshed/op/ObserverGroups.h"
#include "GPZUFunctions/viewshed/op/PerimeterStages.h"
#include "GPZUFunctions/viewshed/tally/PixelConvert.h"
#include "GPZUFunctions/viewshed/tally/HostRasterSink.h"
#include "GPZUFunctions/framework/MemoryStatus.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/basalt/regint.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/services.h"
#include "platform/win/debug.h"

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

using quor::ComPtr;
using quor::host::As;

namespace GPZUViewshed {

// The thread count only supplies the defaults; the registry values CPUTasks and CPUCores of the
// current user are read over them. Eight threads give defaults of 40 tasks and 8 cores, and a
// count of zero or less is taken as 1.
CpuSettings ReadCpuSettings(int32_t threadCount) {
  const int64_t threads = std::max<int64_t>(threadCount, 1);
  // Five tasks a thread, computed wide so a large count cannot wrap.
  const int32_t tasks = static_cast<int32_t>(std::min<int64_t>(threads * 5, INT32_MAX));
  CpuSettings s;
  s.tasks = GetRegInt(L"Software\\QUOR", L"CPUTasks", tasks, HKEY_CURRENT_USER);
  s.cores = GetRegThreadCount(L"Software\\QUOR", L"CPUCores", static_cast<int32_t>(std::min<int64_t>(threads, INT32_MAX)),
                              HKEY_CURRENT_USER);
  return s;
}

// Progress steps for one pass per group. Example: 4800 x 4800 cells in 512 x 512 blocks give
// 23040000 / 262144 = 87 grid steps, and 4800 / 48 = 100 sight-line steps. With above-ground level
// and two groups the total is (100 + 100 + 87) x 2 = 574. Fewer than 48 rows give no sight-line
// steps, while the grid load has at least one.
RunSteps ComputeRunSteps(int32_t columns, int32_t rows, int64_t blockWidth, int64_t blockHeight, bool agl,
                         std::size_t groups) {
  RunSteps s;
  const uint64_t cells = static_cast<uint64_t>(std::max(columns, 0)) * static_cast<uint64_t>(std::max(rows, 0));
  const uint64_t block = static_cast<uint64_t>(std::max<int64_t>(blockWidth, 0)) *
                         static_cast<uint64_t>(std::max<int64_t>(blockHeight, 0));
  // A zero block size counts as one block, which also avoids the division by zero.
  const uint64_t blocks = block == 0 ? 1 : cells / block;
  s.gridLoad = static_cast<int32_t>(std::clamp<uint64_t>(blocks, 1, 100));
  s.sightLine = static_cast<int32_t>(std::min(std::trunc(std::max(rows, 0) / 48.0), 100.0));
  const int64_t perGroup = static_cast<int64_t>(s.sightLine) + (agl ? s.sightLine : 0) + s.gridLoad;
  // The group count is capped before the multiplication, so the 64-bit product cannot overflow;
  // the total is then capped to 32 bits.
  const int64_t total = perGroup * static_cast<int64_t>(std::min<std::size_t>(groups, INT32_MAX));
  s.total = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  return s;
}

uint32_t CpuSightLineBudget(uint64_t availableVirtual, bool shortIndexes) {
  // Each sight line is charged 144 bytes with short indexes and 160 otherwise: 1440000000 free
  // bytes allow 10000000 or 9000000 sight lines. The cap keeps a large address space from wrapping
  // the 32-bit result.
  const uint64_t b = availableVirtual / (shortIndexes ? 144u : 160u);
  return static_cast<uint32_t>(std::min<uint64_t>(b, UINT32_MAX));
}

namespace {

// Halves the rows until rows x p x 3 x N sight lines fit the budget; true
// when it halved.
bool FitRowsToBudget(double p, double B, double N, uint32_t& r) {
  bool halved = false;
  // With 1000 points a row, 10 observer points and a budget of 200000, 16 rows need 480000 and 8
  // need 240000, so it stops at 4 rows with 120000. If not even one row fits, r ends at 0, and the
  // callers must replace it.
  while (r > 0 && r * p * 3.0 * N > B) {
    r >>= 1;
    halved = true;
  }
  return halved;
}

// Few rows left: 16 rows again, and the observer points cut into runs
// that fit (at least one point in 2 rows).
std::size_t ObserverRunForBudget(double p, double B, double N, uint32_t& r) {
  r = 16;
  // Continues the example of 1000 points a row and a budget of 200000: 200000 / 48000 truncates to
  // 4 observer points at 16 rows, which need 192000. With a budget of 20000, 16 and 8 rows give 0
  // points and 4 rows give 1.
  double n = std::trunc(B / (p * 3.0 * 16.0));
  while (n == 0) {
    r >>= 1;
    // The smallest plan, taken even if it exceeds the budget, so that the run always has rows and
    // points to work on.
    if (r < 2) {
      r = 2;
      n = 1;
      break;
    }
    n = std::trunc(B / (r * p * 3.0));
  }
  return static_cast<std::size_t>(std::min(n, N));
}

// Halves r while the trial block of r x p x 1.5 x bytes cannot be had;
// true when it halved.
bool TrialRows(uint32_t& r, double p, double bytes, const TrialAllocation& allocate) {
  bool halved = false;
  // 1000 points a row at 48 bytes ask for 16 x 1000 x 1.5 x 48 = 1152000 bytes first, then for
  // half as much after each refusal. r reaches 0 when a single row is refused too.
  while (r > 0 && !allocate(static_cast<std::size_t>(std::trunc(r * p * 1.5 * bytes)))) {
    r >>= 1;
    halved = true;
  }
  return halved;
}

}  // namespace

// The block is freed at once, so the answer holds only for this moment and reserves nothing. Zero
// bytes ask for one, because malloc(0) may return null without having failed.
bool TryHostBlock(std::size_t bytes) {
  // Kept in a volatile, so the block is really asked for.
  void* volatile block = std::malloc(bytes ? bytes : 1);
  const bool ok = block != nullptr;
  std::free(block);
  return ok;
}

BatchPlan PlanSightLineBatchesCpu(double pointsPerRow, uint32_t budget, uint32_t observerPoints) {
  BatchPlan plan;
  const double p = pointsPerRow, B = budget, N = observerPoints;
  // No points in the rows: nothing to budget for (and nothing to divide by).
  if (!(p > 0.0) || observerPoints == 0) return plan;
  uint32_t r = 16;
  // The left call changes r, so the order of the two tests matters. Eight rows are kept with all
  // observer points together; at 4 or fewer the points are split instead and the rows start from
  // 16 again. Where batchSize is not set here, the caller runs the group whole.
  if (FitRowsToBudget(p, B, N, r) && r <= 4) plan.batchSize = ObserverRunForBudget(p, B, N, r);
  plan.rows = static_cast<uint16_t>(r);
  return plan;
}

BatchPlan PlanSightLineBatchesGpu(double pointsPerRow, uint32_t budget, uint32_t observerPoints,
                                  const TrialAllocation& allocate) {
  BatchPlan plan;
  const double p = pointsPerRow, B = budget, N = observerPoints;
  if (!(p > 0.0) || observerPoints == 0) return plan;
  uint32_t r = 16;
  const bool fitted = FitRowsToBudget(p, B, N, r);
  // The rows must satisfy two limits: the sight-line budget and a block of memory that can really
  // be had. The trial starts from the rows the budget left.
  const bool trimmed = TrialRows(r, p, 48.0, allocate);
  if (fitted && r <= 4) plan.batchSize = ObserverRunForBudget(p, B, N, r);
  // Rows the trial cut, or none left: try again from where the plan ended.
  if (trimmed) {
    // ObserverRunForBudget may have put r back up to 16 after the first trial, so the rows have to
    // be tried again. Zero rows would give batches that never advance, hence the exception.
    TrialRows(r, p, 48.0, allocate);
    if (r == 0) throw std::bad_alloc();
  }
  plan.rows = static_cast<uint16_t>(r);
  return plan;
}

bool PerimeterGroupOnDevice(double meanOuterRadiusCells, int32_t cpuCores) {
  // At least 45 cells of mean radius per core send a group to the device: with 8 cores the limit
  // is 360 cells. The negated comparison lets a NaN answer true as well.
  return !(meanOuterRadiusCells / static_cast<double>(cpuCores) < 45.0);
}

uint16_t PlanPerimeterBatchRowsGpu(double pointsPerRow, const TrialAllocation& allocate) {
  uint32_t r = 16;
  // Negative or NaN points count as 0. With 1000 points a row the first request is 16 x 1000 x 1.5
  // x 144 = 3456000 bytes; unlike the sight-line plan, only the rows can shrink here.
  TrialRows(r, pointsPerRow > 0.0 ? pointsPerRow : 0.0, 144.0, allocate);
  if (r == 0) throw std::bad_alloc();
  return static_cast<uint16_t>(r);
}

namespace {

// Joined by its destructor when the module unloads, so the thread never
// outlives the code it runs.
struct KeptRelease {
  std::mutex lock;
  std::jthread thread;
};
KeptRelease& Kept() {
  static KeptRelease kept;
  return kept;
}

}  // namespace

void KeepRowRelease(std::jthread release) {
  std::jthread before;
  {
    std::lock_guard hold(Kept().lock);
    // The old thread is moved out before the new one goes in: assigning over a joinable jthread
    // would join it right here, with the lock held. Joining after the block keeps other callers
    // from waiting on the lock meanwhile.
    before = std::exchange(Kept().thread, std::move(release));
  }
  if (before.joinable()) before.join();
}

// Waits until the kept release has finished, and returns at once if there is none. The thread is
// taken out under the lock, so only one caller joins it.
void AwaitRowRelease() {
  std::jthread kept;
  {
    std::lock_guard hold(Kept().lock);
    kept = std::move(Kept().thread);
  }
  if (kept.joinable()) kept.join();
}

std::shared_ptr<IGeodesicViewshedOp> CreateGeodesicViewshedOp(const OperatorInputs& in, int32_t columns, int32_t rows) {
  // Rasters that fit 16-bit cell indexes get the smaller index type throughout. Both variants sit
  // behind the same interface, so the caller does not see which one runs.
  if (UsesShortCellIndexes(columns, rows)) return std::make_shared<GeodesicViewshedOp<uint16_t>>(in);
  return std::make_shared<GeodesicViewshedOp<int32_t>>(in);
}

}  // namespace GPZUViewshed

// A stop request during construction returns early with cancelled_ set. The raster geometry is
// then unread and counts_ is null, so cancelled_ has to be checked before Run. The device lock is
// taken last, when everything else is ready.
template <class IdxT>
GeodesicViewshedOp<IdxT>::GeodesicViewshedOp(const GPZUViewshed::OperatorInputs& in) {
  messages_ = in.messages;
  ComPtr<IUnknown> utilities;
  // Without the utilities object the run still works: each message below is sent only when both
  // utilities_ and messages_ exist.
  if (SUCCEEDED(quor::host::CreateByClass(quor::host::CLSID_GPUtilities, &utilities)))
    utilities_ = As<IGPMessageService>(utilities.get());
  if (in.earth) earth_ = *in.earth;
  cellSize_ = in.cellSize;
  const GPZUViewshed::CpuSettings cpu = GPZUViewshed::ReadCpuSettings(in.threadCount);
  cpuTasks_ = cpu.tasks;
  cpuCores_ = cpu.cores;
  outputPixelType_ = in.outputPixelType;
  analysisRaster_ = in.analysisRaster;
  mask_ = in.mask;
  if (in.analysisRaster) analysisProps_ = As<IRasterProps>(in.analysisRaster);
  analysisDataset_ = in.analysisDataset;
  observers_ = in.observers;
  cancel_ = in.cancel;
  analysisMode_ = in.analysisMode;
  frequency_ = in.frequency;
  allSightLines_ = in.allSightLines;

  if (cancel_) {
    ComPtr<IStepProgressor> progressor;
    if (SUCCEEDED(cancel_->get_Progressor(progressor.put()))) progressor_ = progressor;
  }
  if (progressor_) {
    BString text(gpzu::module::ModuleText(3069));
    progressor_->put_Message(text);
  }
  if (cancel_) {
    VARIANT_BOOL goOn = VARIANT_TRUE;
    cancel_->Continue(&goOn);
    if (goOn != VARIANT_TRUE) {
      cancelled_ = 1;
      return;
    }
  }
  // The CPU, or a device: the platform's (capability 2 is a device whose
  // long kernels a display watchdog may end) or its emulator.
  ZuGP::DeviceChoice device = ZuGP::ChooseDevice();
  // A capability of 1 or less means the CPU; larger values are kept as the mode, so later tests
  // for a device compare with "greater than kProcessOnCpu".
  processingMode_ = device.capability > 1 ? device.capability : GPZUViewshed::kProcessOnCpu;
  if (processingMode_ == GPZUViewshed::kProcessOnCpu) {
    // Which of the two reasons: the user can act on either.
    const wchar_t* why = device.cpuBySetting
                             ? L"The setting UseCPUForZU is 1."
                             : L"No CUDA device was found (the setting UseGPUEmulator = 1 runs the GPU road on "
                               L"its CPU emulator instead).";
    if (utilities_ && messages_)
      utilities_->AddMessage1(quorGPMessageTypeInformative, 10452, BString(why), messages_.get());
  } else {
    if (processingMode_ == 2 && utilities_ && messages_)
      utilities_->AddMessage(quorGPMessageTypeWarning, 10453, messages_.get());
    // Set up for this index type, since the device code depends on it. The context and program are
    // taken from the choice only after this call.
    ZuGP::SetUpDevice<IdxT>(device, gpzu::module::ResourceModuleHandle());
    gpuContext_ = device.context;
    gpuProgram_ = device.program;
    if (utilities_ && messages_) {
      const std::wstring road = L"Running on the GPU: " + quor::FromUtf8Lossy(gpuContext_->DeviceDescription()) + L".";
      utilities_->AddTextMessage(quorGPMessageTypeInformative, 0, BString(road.c_str()), messages_.get());
    }
  }

  if (analysisProps_) {
    analysisProps_->get_PixelType(&analysisPixelType_);
    analysisProps_->get_SpatialReference(spatialReference_.put());
    analysisProps_->get_Extent(extent_.put());
    LONG w = 0, h = 0;
    analysisProps_->get_Width(&w);
    analysisProps_->get_Height(&h);
    columns_ = static_cast<int32_t>(w);
    rows_ = static_cast<int32_t>(h);
    if (extent_) extent_->QueryWKSCoords(&extentCoords_);
    ComPtr<IPnt> cell;
    if (SUCCEEDED(analysisProps_->get_MeanCellSize(cell.put())) && cell) cell->QueryCoords(&meanCellX_, &meanCellY_);
  }
  // Needs the extent and size read just above. The cell type follows the output pixel type, and
  // the sight-line passes later cast the raster to the type they expect for it.
  counts_ = Zu::s_MakeSparseRaster<IdxT>(outputPixelType_, extentCoords_, Zu::CellPos<int32_t>{columns_, rows_});
  if (counts_) counts_->SetFillLanes(static_cast<uint32_t>(std::max(1, cpuCores_)));
  // A device that cannot be locked ends the run like a cancel; it does not fall back to the CPU.
  if (processingMode_ > GPZUViewshed::kProcessOnCpu && !AcquireDevice()) cancelled_ = 1;
}

template <class IdxT>
bool GeodesicViewshedOp<IdxT>::AcquireDevice() {
  // The lock stays in deviceLock_ after a successful return, so the device is kept for this
  // operator beyond the call. Each failing path resets it first.
  deviceLock_ = std::make_unique<ZuGP::DeviceLock>(gpuContext_->DeviceDescription());
  if (!deviceLock_->Opened()) {
    deviceLock_.reset();
    return false;
  }
  for (;;) {
    // Waiting in bounded slices gives the user a chance to cancel between them. Without a cancel
    // tracker the loop goes on until the lock is obtained or the wait fails, with a message after
    // each timeout.
    switch (deviceLock_->Wait(2000)) {
      case ZuGP::DeviceLock::WaitResult::Obtained:
        return true;
      case ZuGP::DeviceLock::WaitResult::Failed:
        deviceLock_.reset();
        return false;
      case ZuGP::DeviceLock::WaitResult::TimedOut:
        if (cancel_) {
          VARIANT_BOOL goOn = VARIANT_TRUE;
          cancel_->Continue(&goOn);
          if (goOn != VARIANT_TRUE) {
            deviceLock_.reset();
            return false;
          }
        }
        if (utilities_ && messages_) utilities_->AddMessage(quorGPMessageTypeInformative, 10460, messages_.get());
        break;
    }
  }
}

template <class IdxT>
GeodesicViewshedOp<IdxT>::~GeodesicViewshedOp() = default;

namespace {

// Drops the index's row store on the release thread (the one before it
// first gone) once no pass reads it: closing its scratch file (the kernel
// dropping its pages) then runs beside the outputs' writes.
template <class Index>
void ReleaseRowsOn(std::jthread& release, Index& index) {
  // The last reference: the walks and their cursors are gone, so the
  // other thread is the store's only user.
  std::shared_ptr<typename Index::Collection> rows = index.RowCollectionPtr();
  // The local copy is taken before the index gives up its own, so a count of 1 afterwards proves
  // that no one else holds the store. With another holder the function just drops its copy, and
  // the last holder frees the store.
  index.ReleaseRowCollection();
  if (rows.use_count() != 1) return;
  // At most one release runs at a time for this thread object; the wait also bounds how many
  // stores are waiting to be freed.
  if (release.joinable()) release.join();
  try {
    release = std::jthread([held = std::move(rows)]() mutable {
      // Freed explicitly before the mark, so that the mark in the trace tells when the rows are
      // gone and not when the thread began.
      held.reset();
      OutputDebugMark("viewshed: rows freed");
    });
  } catch (const std::system_error&) {
    // No thread: the store went with the lambda, here.
  }
}

// A pass frees its rows and sight lines in every arena of the heap, in
// pieces that the tally's and the output's blocks do not fit: without
// giving their pages back first, those phases add their own on top.
void ReturnFreedPages() { malloc_trim(0); }

}  // namespace

// The first pair receives the counts or observer bits, the second the above-ground levels. With
// several groups MergeGroup writes into them during the run, so they must be set before Run and
// not just before the Write methods.
template <class IdxT>
void GeodesicViewshedOp<IdxT>::SetRasters(IRasterDataset* firstDataset, IRaster* first, IRasterDataset* secondDataset,
                                          IRaster* second) {
  firstDataset_ = firstDataset;
  firstRaster_ = first;
  secondDataset_ = secondDataset;
  secondRaster_ = second;
}

// Call it before CreateAglRaster, which chooses its cell type from this value. A change between
// zero and nonzero afterwards would make the above-ground-level pass ask for another cell type and
// throw.
template <class IdxT>
void GeodesicViewshedOp<IdxT>::SetVerticalError(double verticalError, IUnknown* randomGenerator) {
  verticalError_ = verticalError;
  random_ = randomGenerator;
}

// Creating the raster is what switches the above-ground-level output on: Run and both methods test
// agl_ for null, and there is no separate flag.
template <class IdxT>
void GeodesicViewshedOp<IdxT>::CreateAglRaster() {
  const Zu::CellPos<int32_t> size{columns_, rows_};
  // The same test as the writers', so the cell type, the bands and the
  // writer always agree (NaN is not 0).
  if (verticalError_ == 0.0)
    agl_ = std::make_shared<Zu::SparseRaster<float, IdxT>>(extentCoords_, size);
  else
    agl_ = std::make_shared<Zu::SparseRaster<Zu::AglInterval, IdxT>>(extentCoords_, size);
  // At least one lane, also when the configured core count is zero or negative.
  agl_->SetFillLanes(static_cast<uint32_t>(std::max(1, cpuCores_)));
}

template <class IdxT>
void GeodesicViewshedOp<IdxT>::Run() {
  LONG w = 0, h = 0;
  {
    ComPtr<IRawBlocks> blocks = analysisProps_ ? As<IRawBlocks>(analysisProps_.get()) : nullptr;
    GEOUTIL_GetDefaultPBSize(blocks.get(), analysisPixelType_, 0.5, 1, &w, &h);
  }
  // In this method the block size serves only to estimate the grid-load steps; it does not set how
  // the index reads the raster.
  GEOUTIL_ClampPBSizeToISDataset(analysisDataset_.get(), 0, 0, &w, &h);
  const std::size_t observerCount = observers_ ? observers_->observers.size() : 0;
  const std::size_t groupCount = observers_ ? observers_->groups.size() : 0;
  String format(gpzu::module::ModuleText(3067));
  String text;
  text.Format(format.c_str(), static_cast<int32_t>(observerCount));
  const GPZUViewshed::RunSteps steps =
      GPZUViewshed::ComputeRunSteps(columns_, rows_, w, h, agl_ != nullptr, groupCount);
  // Kept in fields because the index loads and the passes report their progress in these units,
  // and WidenProgress needs them when a group is split.
  gridLoadSteps_ = steps.gridLoad;
  sightLineSteps_ = steps.sightLine;
  if (progressor_) {
    progressor_->put_Message(BString(text.c_str()));
    progressor_->put_MinRange(0);
    progressor_->put_MaxRange(steps.total);
    progressMax_ = steps.total;
    progressor_->put_StepValue(1);
    progressor_->put_Position(0);
    progressor_->Show();
  }
  if (cancel_) {
    VARIANT_BOOL goOn = VARIANT_TRUE;
    cancel_->Continue(&goOn);
    if (goOn != VARIANT_TRUE) {
      cancelled_ = 1;
      return;
    }
  }
  if (allSightLines_)
    RunAllSightLinesCPU();
  else
    RunPerimeterPass();
}

namespace {

// The pass's view of a group's observers, radii already in units of a.
ZuGP::Sight::PassObserverGroup PassGroupOf(const Observers::ObserverGroup& group) {
  // Valid only after CreateIndex has run for the group: that step builds the records and scales
  // the radii which are taken over here. Prepare comes last, once all the observers are in.
  ZuGP::Sight::PassObserverGroup g;
  for (const auto& o : group.GetObservers()) {
    ZuGP::Sight::PassObserver p;
    p.records = o->records;
    // NaN stands for an offset that was not given and must become 0 here, or it would spread
    // through the height calculations.
    p.surfaceOffset = std::isnan(o->surfaceOffset) ? 0.0 : o->surfaceOffset;
    p.innerRadius = o->innerRadius;
    p.outerRadius = o->outerRadius;
    p.inner3D = o->innerRadiusIs3D ? 1 : 0;
    p.outer3D = o->outerRadiusIs3D ? 1 : 0;
    p.horizontalStart = o->horizontalStartAngle;
    p.horizontalEnd = o->horizontalEndAngle;
    p.verticalUpper = o->verticalUpperAngle;
    p.verticalLower = o->verticalLowerAngle;
    p.value = o->tallyCode;
    g.observers.push_back(std::move(p));
  }
  g.Prepare();
  return g;
}

// The pass of one output on the CPU, or on the device when gpu is given.
template <class IdxT, class V, ZuGP::Sight::Analysis A>
ZuGP::Sight::PassResult RunSightLinePass(const ZuGP::Sight::SightLinePassSettings& s, int32_t batchRows,
                                         const ZuGP::Sight::PassObserverGroup& group,
                                         ZuGP::OrientedGridIndex<IdxT, ZuGP::DatumPoint<IdxT>>& index,
                                         Zu::ISparseRaster& raster, const ZuGP::Sight::GpuPassInputs* gpu) {
  // V must be the cell type the raster was created with. A mismatch is a programming error and
  // throws instead of writing cells of the wrong size.
  auto* typed = dynamic_cast<Zu::SparseRaster<V, IdxT>*>(&raster);
  if (!typed) throw std::logic_error("output raster of another cell type");
  if (gpu) return ZuGP::Sight::ConstructSightLinesGPU<IdxT, V, A>(*gpu, s, batchRows, group, index, *typed);
  return ZuGP::Sight::ConstructSightLinesCPU<IdxT, V, A>(s, batchRows, group, index, *typed);
}

template <class IdxT, class V>
ZuGP::Sight::PassResult RunCountPass(const ZuGP::Sight::SightLinePassSettings& s, int32_t batchRows,
                                     const ZuGP::Sight::PassObserverGroup& group,
                                     ZuGP::OrientedGridIndex<IdxT, ZuGP::DatumPoint<IdxT>>& index,
                                     Zu::ISparseRaster& raster, bool frequency,
                                     const ZuGP::Sight::GpuPassInputs* gpu) {
  using ZuGP::Sight::Analysis;
  // The analysis kind is a template argument, so the run-time flag is turned into one of two
  // instantiations here, once per pass.
  if (frequency) return RunSightLinePass<IdxT, V, Analysis::Frequency>(s, batchRows, group, index, raster, gpu);
  return RunSightLinePass<IdxT, V, Analysis::Observers>(s, batchRows, group, index, raster, gpu);
}

template <class IdxT>
ZuGP::Sight::PassResult RunAglPass(const ZuGP::Sight::SightLinePassSettings& s, int32_t batchRows,
                                   const ZuGP::Sight::PassObserverGroup& group,
                                   ZuGP::OrientedGridIndex<IdxT, ZuGP::DatumPoint<IdxT>>& index,
                                   Zu::ISparseRaster& raster, double verticalError,
                                   const ZuGP::Sight::GpuPassInputs* gpu) {
  using ZuGP::Sight::Analysis;
  // The same exact comparison as in CreateAglRaster, so the type asked for is the type created; a
  // NaN error selects intervals in both places.
  if (verticalError == 0.0) return RunSightLinePass<IdxT, float, Analysis::Agl>(s, batchRows, group, index, raster, gpu);
  return RunSightLinePass<IdxT, Zu::AglInterval, Analysis::Agl>(s, batchRows, group, index, raster, gpu);
}

}  // namespace

template <class IdxT>
template <class Point>
std::shared_ptr<ZuGP::OrientedGridIndex<IdxT, Point>> GeodesicViewshedOp<IdxT>::CreateIndex(
    int32_t groupNumber, Observers::ObserverGroup& group, int32_t progressSteps) {
  String text;
  text.Format(gpzu::module::ModuleText(3482).c_str(), groupNumber);
  GEOUTIL_AutoMsg message(text.c_str(), cancel_.get(), true);
  // Made before the loop below, which clears the shapes and rescales the radii the area depends
  // on.
  const ZuGP::GroupArea area = group.MakeGroupArea();
  ZuGP::GridLoadInputs in;
  // Only the perimeter method writes tags back into the rows.
  in.writeable = Point::kTagged;
  in.cancel = cancel_.get();
  in.stripes = cpuCores_;
  in.progressSteps = progressSteps;
  in.dem = analysisRaster_.get();
  in.mask = mask_.get();
  in.area = &area;
  in.operatorExtent = extentCoords_;
  in.earth = &earth_;
  in.cellSize = cellSize_;
  auto index = ZuGP::BuildGridIndexByPixelType<IdxT, Point>(in, analysisPixelType_);
  if (!index)
    throw std::invalid_argument("a DEM of pixel type " + std::to_string(static_cast<int32_t>(analysisPixelType_)) +
                                " cannot be indexed");
  // The caller gets the index without observer records and must test LoadFailed before using it;
  // both run methods treat it as a cancel.
  if (index->LoadFailed()) return index;
  index->FinishLoad();
  // Changes the observers in place, so it may run only once for a group: a second call would find
  // no vertices and would scale the radii again. If a is 6378137, a radius of 6378.137 becomes
  // 0.001.
  for (const auto& o : group.GetObservers()) {
    o->records = ZuGP::BuildObserverRecords(*index, o->shape.Vertices(), o.get());
    o->shape.parts.clear();
    o->innerRadius *= earth_.inverseA;
    o->outerRadius *= earth_.inverseA;
  }
  return index;
}

template <class IdxT>
std::shared_ptr<typename GeodesicViewshedOp<IdxT>::GridIndex> GeodesicViewshedOp<IdxT>::CreateGridIndex(
    int32_t groupNumber, Observers::ObserverGroup& group, int32_t progressSteps) {
  return CreateIndex<ZuGP::DatumPoint<IdxT>>(groupNumber, group, progressSteps);
}

template <class IdxT>
std::shared_ptr<typename GeodesicViewshedOp<IdxT>::TaggedGridIndex> GeodesicViewshedOp<IdxT>::CreateTaggedGridIndex(
    int32_t groupNumber, Observers::ObserverGroup& group, int32_t progressSteps) {
  return CreateIndex<ZuGP::TaggedDatumPoint<IdxT>>(groupNumber, group, progressSteps);
}

namespace {

// The pass settings from the operator's fields.
template <class Op>
ZuGP::Sight::SightLinePassSettings PassSettingsOf(const Op& op) {
  ZuGP::Sight::SightLinePassSettings s;
  s.taskCount = op.CpuTasks();
  // At least one lane, for the same reason as with the rasters: the setting may hold zero or less.
  s.laneCount = std::max(op.CpuCores(), 1);
  s.progressTicks = op.SightLineSteps();
  s.verticalError = op.VerticalError();
  s.cellWidth = op.MeanCellWidth();
  s.cellHeight = op.MeanCellHeight();
  s.progress.progressor = op.StepProgressor();
  s.progress.cancel = op.CancelTracker();
  return s;
}

uint32_t BudgetNow(bool shortIndexes) {
  MEMORYSTATUSEX memory{};
  // The structure's size has to be filled in before the query. Memory is measured at the time of
  // the call, which both run methods make after the index is loaded, so the budget covers what the
  // index left over.
  memory.dwLength = sizeof memory;
  GetMemoryStatus(&memory);
  return GPZUViewshed::CpuSightLineBudget(memory.ullAvailVirtual, shortIndexes);
}

}  // namespace

template <class IdxT>
void GeodesicViewshedOp<IdxT>::MergeGroup() {
  // Adds one group's results to the output rasters and empties the in-memory ones. Without the
  // Clear calls the next merge would write this group's results a second time. A failed write
  // throws, since the output would lack a group.
  if (agl_) {
    const HRESULT hr =
        verticalError_ == 0.0
            ? Zu::MergeAglRaster<IdxT, float>(*agl_, secondDataset_.get(), secondRaster_.get())
            : Zu::MergeAglRaster<IdxT, Zu::AglInterval>(*agl_, secondDataset_.get(), secondRaster_.get());
    if (FAILED(hr)) throw std::runtime_error("cannot write the observer group into the above-ground-level output");
    agl_->Clear();
  }
  const HRESULT hr =
      frequency_ ? (verticalError_ == 0.0
                        ? Zu::MergeCountRaster<IdxT>(*counts_, firstDataset_.get(), firstRaster_.get())
                        : Zu::MergeCountRasterScaled<IdxT>(*counts_, firstDataset_.get(), firstRaster_.get(), Zu::kTrialCountScale))
                 : Zu::MergeObserverRaster<IdxT>(*counts_, firstDataset_.get(), firstRaster_.get());
  if (FAILED(hr)) throw std::runtime_error("cannot write the observer group into the output");
  counts_->Clear();
}

// Also serves the device: the loop is the same for both, and only the budget, the batch plan and
// the gpu pointer handed to the passes differ.
template <class IdxT>
void GeodesicViewshedOp<IdxT>::RunAllSightLinesCPU() {
  if (!observers_) return;
  const bool several = observers_->groups.size() > 1;
  int32_t number = 0;
  for (const auto& group : observers_->groups) {
    ++number;
    // The last group's rows are still being freed: a load beside them
    // would hold both.
    if (rowRelease_.joinable()) rowRelease_.join();
    OutputDebugMark("viewshed: group");
    const auto index = CreateGridIndex(number, *group, gridLoadSteps_);
    OutputDebugMark("viewshed: grid loaded");
    if (index->LoadFailed()) {
      cancelled_ = 1;
      return;
    }
    const ZuGP::Sight::SightLinePassSettings s = PassSettingsOf(*this);
    const bool device = processingMode_ > GPZUViewshed::kProcessOnCpu && gpuContext_ && gpuProgram_;

    // Batches that fit the budget (the device's, on a device).
    const auto* rows = index->RowCollection();
    // The mean number of stored points per row, on which the batch plan rests. An index without
    // rows gives 0, and the planners then return their default plan.
    const double pointsPerRow =
        rows && index->RowCount() > 0 ? static_cast<double>(rows->PointsInserted()) / index->RowCount() : 0.0;
    GPZUViewshed::BatchPlan plan;
    if (device) {
      // The device's budget comes from its own memory and the size of a sight line in its layout,
      // not from the host's free memory.
      sightLineBudget_ = ZuGP::GpuSightLineBudget(gpuContext_->DeviceMemoryBytes(),
                                                  ZuGP::GpuLayoutsOf<IdxT>().sightLine.size);
      plan = GPZUViewshed::PlanSightLineBatchesGpu(pointsPerRow, sightLineBudget_, group->CountObserverPoints());
    } else {
      sightLineBudget_ = BudgetNow(std::is_same_v<IdxT, uint16_t>);
      plan = GPZUViewshed::PlanSightLineBatchesCpu(pointsPerRow, sightLineBudget_, group->CountObserverPoints());
    }
    std::vector<std::shared_ptr<Observers::ObserverGroup>> batches;
    // A batch size of 0 means that the whole group fits, so the group itself is the only batch.
    // Otherwise each batch gets its own passes over the same index, and their results build up in
    // the same rasters.
    if (plan.batchSize > 0)
      batches = group->SplitIntoBatches(plan.batchSize);
    else
      batches.push_back(group);
    WidenProgress(batches.size());
    const int32_t batchRows = plan.rows;
    for (const auto& batch : batches) {
      batch->IndexObserverPoints();
      const ZuGP::Sight::PassObserverGroup passGroup = PassGroupOf(*batch);
      ZuGP::Sight::GpuPassInputs gpuInputs;
      gpuInputs.program = gpuProgram_;
      const ZuGP::Sight::GpuPassInputs* gpu = device ? &gpuInputs : nullptr;
      ZuGP::Sight::PassResult r;
      // The five smallest pixel types share 8-bit cells in memory. The chosen type must agree with
      // the cells of counts_, or RunSightLinePass throws.
      switch (outputPixelType_) {
        case PT_U1: case PT_U2: case PT_U4: case PT_UCHAR: case PT_CHAR:
          r = RunCountPass<IdxT, uint8_t>(s, batchRows, passGroup, *index, *counts_, frequency_, gpu);
          break;
        case PT_USHORT: case PT_SHORT:
          r = RunCountPass<IdxT, uint16_t>(s, batchRows, passGroup, *index, *counts_, frequency_, gpu);
          break;
        case PT_ULONG: case PT_LONG:
          r = RunCountPass<IdxT, uint32_t>(s, batchRows, passGroup, *index, *counts_, frequency_, gpu);
          break;
        default:
          break;  // floating-point outputs take no counts
      }
      OutputDebugMark("viewshed: sight-line pass");
      // The second pass reuses the batch and the index but is skipped after a cancel; r then holds
      // the result of the pass that ran last.
      if (!r.cancelled && agl_) r = RunAglPass<IdxT>(s, batchRows, passGroup, *index, *agl_, verticalError_, gpu);
      if (r.cancelled) {
        cancelled_ = 1;
        return;
      }
    }
    ReturnFreedPages();
    // Its scratch file's pages are dropped beside the output's write.
    ReleaseRowsOn(rowRelease_, *index);
    OutputDebugMark("viewshed: rows released");
    // A single group is not merged: its totals stay in counts_ and agl_ for WriteFirstOutput and
    // WriteSecondOutput.
    if (several) MergeGroup();
    OutputDebugMark("viewshed: group done");
  }
}

template <class IdxT>
void GeodesicViewshedOp<IdxT>::WidenProgress(std::size_t batches) {
  if (batches <= 1 || !progressor_) return;
  // Run planned one pass per group, so only the extra batches are added: a maximum of 187 with 100
  // sight-line steps and 3 batches grows to 387.
  const int64_t more = static_cast<int64_t>(batches - 1) * sightLineSteps_;
  progressMax_ = static_cast<int32_t>(std::min<int64_t>(progressMax_ + more, INT32_MAX));
  progressor_->put_MaxRange(progressMax_);
}

template <class IdxT>
void GeodesicViewshedOp<IdxT>::RunPerimeterPass() {
  if (!observers_) return;
  using ZuGP::Sight::PerimeterFlavour;
  // The pool must be initialised before the task group takes it; the task group then serves all
  // observer groups.
  static_thread_pool::Init();
  ZuGP::Sight::PerimeterTaskGroup tasks(static_thread_pool::Pool());
  const bool several = observers_->groups.size() > 1;
  auto* aglFloat = agl_ ? dynamic_cast<Zu::SparseRaster<float, IdxT>*>(agl_.get()) : nullptr;
  // The perimeter method has no vertical error: its heights are floats.
  if (agl_ && !aglFloat) throw std::logic_error("the perimeter method keeps float above-ground-level values");
  const uint16_t cpuRows = GPZUViewshed::kPerimeterBatchRows;
  // The tallies walk the rows on a few threads: each holds rows of its own
  // (and its allocator arena), and at 4000 x 4000 more than four added
  // ~100 MB of peak memory for a fraction of a second.
  const uint32_t lanes = static_cast<uint32_t>(std::clamp(cpuCores_, 1, 4));
  int32_t number = 0;
  for (const auto& group : observers_->groups) {
    ++number;
    OutputDebugMark("viewshed: group");
    const auto index = CreateTaggedGridIndex(number, *group, gridLoadSteps_);
    OutputDebugMark("viewshed: grid loaded");
    if (index->LoadFailed()) {
      cancelled_ = 1;
      return;
    }
    sightLineBudget_ = BudgetNow(std::is_same_v<IdxT, uint16_t>);
    const ZuGP::Sight::SightLinePassSettings s = PassSettingsOf(*this);
    // In GPU mode the device runs the group's passes.
    ZuGP::Sight::GpuPassInputs gpu;
    // A null program means the CPU. The choice is made anew for each group, so one run can use the
    // device for wide groups and the CPU for small ones.
    gpu.program = processingMode_ > GPZUViewshed::kProcessOnCpu && gpuContext_ ? gpuProgram_ : nullptr;
    if (gpu.program) {
      // Outer radii are in units of a here.
      double cells = 0.0;
      // Both the radius and the cell size are brought to units of a, so the quotient is in cells:
      // a radius of 10800 with cells of 30 gives 360. On 8 cores that is exactly the limit for the
      // device.
      for (const auto& o : group->GetObservers()) cells += o->outerRadius / (cellSize_ * earth_.inverseA);
      cells /= static_cast<double>(static_cast<uint32_t>(group->GetObservers().size()));
      if (!GPZUViewshed::PerimeterGroupOnDevice(cells, cpuCores_)) {
        gpu.program = nullptr;
        OutputDebugStringA("Viewshed2: the group's observers are small: its perimeter passes run on the CPU\n");
      }
    }
    if (gpu.program) OutputDebugStringA("Viewshed2: the perimeter passes run on the device\n");
    // A device batch's rows are those a trial host block of their points allows.
    const auto* stored = index->RowCollection();
    // The tally and the tag pass below receive this same number, so they step through the rows in
    // the batches that construction used; changing it in one place only would break that match.
    const uint16_t rows = gpu.program && stored && index->RowCount() > 0
                              ? GPZUViewshed::PlanPerimeterBatchRowsGpu(
                                    static_cast<double>(stored->PointsInserted()) / index->RowCount())
                              : cpuRows;
    // Captures by reference, so gpu and rows must be settled before the first call. The flavour is
    // a template argument of the lambda, hence the explicit operator() at the call sites.
    const auto construct = [&]<PerimeterFlavour F>(ZuGP::Sight::PassObserverGroup& g) {
      if (gpu.program) return ZuGP::Sight::ConstructPerimeterSightLinesGPU<IdxT, F>(gpu, s, rows, g, *index);
      return ZuGP::Sight::ConstructPerimeterSightLinesCPU<IdxT, F>(s, tasks, rows, g, *index);
    };

    // Visibility: votes of up to 12 observer points a batch, tallied into
    // the counts (or observer bits) before the next batch.
    const auto batches = GPZUViewshed::PlanPerimeterBatches(group, GPZUViewshed::kVisibilityBatchPoints);
    WidenProgress(batches.size());
    for (std::size_t b = 0; b < batches.size(); ++b) {
      const auto& batch = batches[b];
      batch->IndexObserverPoints();
      ZuGP::Sight::PassObserverGroup passGroup = PassGroupOf(*batch);
      const ZuGP::Sight::PassResult r = construct.template operator()<PerimeterFlavour::Visibility>(passGroup);
      OutputDebugMark("viewshed: perimeter pass");
      std::vector<uint8_t> codes;
      // One code for each observer point, in the order of the records: two observers with 3 and 2
      // records and codes 1 and 2 give 1, 1, 1, 2, 2. An observer with several points thus appears
      // under one code in several slots.
      for (const auto& o : passGroup.observers) codes.insert(codes.end(), o.records.size(), o.value);
      // The tally also clears the tags, so it runs after a cancel too; the
      // index goes with the group, so the last pass over it leaves its tags.
      const bool readLater = b + 1 < batches.size() || aglFloat;
      Zu::TallyWalk walk{readLater, lanes, !readLater};
      walk.slots = static_cast<uint32_t>(codes.size());
      ReturnFreedPages();
      Zu::TallyPerimeter(*counts_, outputPixelType_, frequency_, codes, rows, *index, walk);
      OutputDebugMark("viewshed: tally");
      if (r.cancelled) {
        cancelled_ = 1;
        return;
      }
    }

    // Above ground level: up to 8 points a batch, each turned into heights
    // by the tag pass.
    if (aglFloat) {
      // Planned separately from the visibility batches, because the limit on points differs. These
      // passes begin with rows whose tags the last tally has cleared, which is why readLater
      // includes aglFloat.
      const auto aglBatches = GPZUViewshed::PlanPerimeterBatches(group, GPZUViewshed::kAglBatchPoints);
      for (std::size_t b = 0; b < aglBatches.size(); ++b) {
        const auto& batch = aglBatches[b];
        batch->IndexObserverPoints();
        ZuGP::Sight::PassObserverGroup passGroup = PassGroupOf(*batch);
        const ZuGP::Sight::PassResult r = construct.template operator()<PerimeterFlavour::Agl>(passGroup);
        // A stopped construction left part of its votes: its heights would
        // be wrong, so none are taken.
        if (r.cancelled) {
          cancelled_ = 1;
          return;
        }
        ReturnFreedPages();
        // The first walk flag is false for the last batch, after which the rows of this group are
        // released.
        GPZUViewshed::TagPass(passGroup, rows, *index, *aglFloat, Zu::TallyWalk{b + 1 < aglBatches.size(), lanes});
      }
    }
    // Comes after the last walk over the index and before the merge, so the store can be freed on
    // its own thread while the output is written.
    ReleaseRowsOn(rowRelease_, *index);
    OutputDebugMark("viewshed: rows released");
    if (several) MergeGroup();
    OutputDebugMark("viewshed: group done");
  }
}

// Writes what is held in counts_ and answers E_POINTER if the raster or the output is missing, for
// instance after a cancelled construction. Counts gathered with a vertical error are scaled as in
// MergeGroup.
template <class IdxT>
HRESULT GeodesicViewshedOp<IdxT>::WriteFirstOutput() {
  if (!counts_ || !firstRaster_) return E_POINTER;
  if (verticalError_ == 0.0) return Zu::WriteResultRaster<IdxT>(*counts_, firstDataset_.get(), firstRaster_.get());
  return Zu::WriteResultRasterScaled<IdxT>(*counts_, firstDataset_.get(), firstRaster_.get(), Zu::kTrialCountScale);
}

template <class IdxT>
HRESULT GeodesicViewshedOp<IdxT>::WriteSecondOutput() {
  if (!agl_ || !secondRaster_) return E_POINTER;
  // The writer must suit the cells CreateAglRaster chose: one float for an error of exactly 0,
  // otherwise an interval, written as three planes.
  if (verticalError_ == 0.0) return Zu::WriteSecondResultRaster<IdxT>(*agl_, secondDataset_.get(), secondRaster_.get());
  return Zu::WriteSecondResultRasterThreePlane<IdxT>(*agl_, secondDataset_.get(), secondRaster_.get());
}

// The two index types CreateGeodesicViewshedOp can choose. The member templates are defined in
// this source file, so a further index type needs its own line here.
template class GeodesicViewshedOp<uint16_t>;
template class GeodesicViewshedOp<int32_t>;
