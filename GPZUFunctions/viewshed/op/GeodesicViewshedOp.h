#pragma once
// The geodesic viewshed operator: made once per run after the observers are
// grouped; owns the count and above-ground-level sparse rasters and the
// output rasters, and runs the passes over every group. One template over
// the width of the cell indexes (16-bit below 65,535 columns and rows,
// else 32-bit). The constructor chooses the CPU or a device (the GPU
// platform's, or its emulator) and, for a device, loads the program, reads
// its layouts and takes the device's lock. Every pass runs on the CPU
// here: the perimeter method (tagged grid index, perimeter tallies,
// above-ground-level tag pass) and all sight lines; with a device the
// passes that have no device form yet fall back to the CPU.
#include "GPZUFunctions/framework/EarthModel.h"
#include "GPZUFunctions/viewshed/gridindex/DatumPoint.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "GPZUFunctions/viewshed/tally/SparseRaster.h"
#include "platform/basalt/wks.h"
#include "platform/com/ptr.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/interfaces.h"
#include "platform/tessel/gpu/gpu.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class ObserverGroups;
struct IGPMessageService;
namespace ZuGP {
class DeviceLock;
}
namespace Observers {
class ObserverGroup;
}

class IGeodesicViewshedOp {
 public:
  virtual void SetRasters(IRasterDataset* firstDataset, IRaster* first, IRasterDataset* secondDataset,
                          IRaster* second) = 0;
  virtual void SetVerticalError(double verticalError, IUnknown* randomGenerator) = 0;
  virtual void CreateAglRaster() = 0;
  virtual void Run() = 0;
  virtual HRESULT WriteFirstOutput() = 0;
  virtual HRESULT WriteSecondOutput() = 0;
  virtual bool IsCancelled() const = 0;
  // The thread still freeing the last group's rows (their scratch files
  // with them), for the caller to outlive the outputs' writing; joined on
  // destruction.
  virtual std::jthread TakeRowRelease() = 0;
  virtual quor::ComPtr<IEnvelope> GetExtent() const = 0;
  virtual double GetCellSize() const = 0;
  virtual const EarthModel* GetEarthModel() const = 0;
  virtual ~IGeodesicViewshedOp() = default;
};

namespace GPZUViewshed {

// Processing modes: the CPU, or a device's capability value of 2 or more.
inline constexpr int32_t kProcessOnCpu = 1;

// What the constructor takes.
struct OperatorInputs {
  ITrackCancel* cancel = nullptr;
  int32_t analysisMode = 0;
  int32_t outputPixelType = 3;
  int32_t threadCount = 1;
  IGPMessages* messages = nullptr;
  IRasterDataset* analysisDataset = nullptr;
  IRaster* analysisRaster = nullptr;
  IRaster* mask = nullptr;
  ObserverGroups* observers = nullptr;  // outlives the operator
  bool allSightLines = true;
  bool frequency = true;
  const EarthModel* earth = nullptr;  // copied
  double cellSize = 0.0;              // metres
};

}  // namespace GPZUViewshed

template <class IdxT>
class GeodesicViewshedOp final : public IGeodesicViewshedOp {
 public:
  using GridIndex = ZuGP::OrientedGridIndex<IdxT, ZuGP::DatumPoint<IdxT>>;
  using TaggedGridIndex = ZuGP::OrientedGridIndex<IdxT, ZuGP::TaggedDatumPoint<IdxT>>;

  // Never fails by exception for a cancel: a cancel at the device query
  // leaves IsCancelled true and no count raster.
  explicit GeodesicViewshedOp(const GPZUViewshed::OperatorInputs& in);
  ~GeodesicViewshedOp() override;

  void SetRasters(IRasterDataset* firstDataset, IRaster* first, IRasterDataset* secondDataset,
                  IRaster* second) override;
  void SetVerticalError(double verticalError, IUnknown* randomGenerator) override;
  void CreateAglRaster() override;
  void Run() override;
  HRESULT WriteFirstOutput() override;
  HRESULT WriteSecondOutput() override;
  bool IsCancelled() const override { return cancelled_ != 0; }
  std::jthread TakeRowRelease() override { return std::move(rowRelease_); }
  quor::ComPtr<IEnvelope> GetExtent() const override { return extent_; }
  double GetCellSize() const override { return cellSize_; }
  const EarthModel* GetEarthModel() const override { return &earth_; }

  // ---- what the passes and tests read
  int32_t CpuTasks() const { return cpuTasks_; }
  int32_t CpuCores() const { return cpuCores_; }
  int32_t ProcessingMode() const { return processingMode_; }
  int32_t Columns() const { return columns_; }
  int32_t Rows() const { return rows_; }
  const WKSEnvelope& ExtentCoordinates() const { return extentCoords_; }
  double MeanCellWidth() const { return meanCellX_; }
  double MeanCellHeight() const { return meanCellY_; }
  double VerticalError() const { return verticalError_; }
  int32_t AnalysisMode() const { return analysisMode_; }
  Zu::ISparseRaster* CountRaster() const { return counts_.get(); }
  Zu::ISparseRaster* AglRaster() const { return agl_.get(); }
  IStepProgressor* StepProgressor() const { return progressor_.get(); }
  ITrackCancel* CancelTracker() const { return cancel_.get(); }
  ObserverGroups* Observers() const { return observers_; }
  IRaster* AnalysisRaster() const { return analysisRaster_.get(); }
  IRaster* MaskRaster() const { return mask_.get(); }
  void SetCancelled() { cancelled_ = 1; }
  int32_t GridLoadSteps() const { return gridLoadSteps_; }
  int32_t SightLineSteps() const { return sightLineSteps_; }
  uint32_t SightLineBudget() const { return sightLineBudget_; }
  const Zu::GPU::ContextPtr& GpuContext() const { return gpuContext_; }
  const Zu::GPU::ProgramPtr& GpuProgram() const { return gpuProgram_; }
  bool HoldsDeviceLock() const { return deviceLock_ != nullptr; }

  // The group's DEM as a grid index (string 3482 with the group number
  // while it loads), finished, and the group's observers placed in its
  // frame (records built, shapes released, radii in units of a). A
  // cancelled load comes back with LoadFailed() set and the observers
  // untouched. Throws std::invalid_argument for a DEM cell type that
  // cannot be indexed; the loader's and the store's exceptions pass.
  std::shared_ptr<GridIndex> CreateGridIndex(int32_t groupNumber, Observers::ObserverGroup& group,
                                             int32_t progressSteps);
  std::shared_ptr<TaggedGridIndex> CreateTaggedGridIndex(int32_t groupNumber, Observers::ObserverGroup& group,
                                                         int32_t progressSteps);

 private:
  template <class Point>
  std::shared_ptr<ZuGP::OrientedGridIndex<IdxT, Point>> CreateIndex(int32_t groupNumber,
                                                                    Observers::ObserverGroup& group,
                                                                    int32_t progressSteps);
  void RunAllSightLinesCPU();
  // Waits for the device's lock, telling the run every 2 seconds; false
  // when the user cancels or the lock cannot be had.
  bool AcquireDevice();
  void RunPerimeterPass();
  // Writes the group's sparse rasters into the outputs and empties them.
  void MergeGroup();
  // Raises the progress range for the batches past the first.
  void WidenProgress(std::size_t batches);
  quor::ComPtr<IGPMessages> messages_;
  quor::ComPtr<IGPMessageService> utilities_;
  EarthModel earth_;
  double cellSize_ = 0.0;
  double meanCellX_ = 0.0, meanCellY_ = 0.0;
  double verticalError_ = 0.0;
  int32_t cpuTasks_ = 0;
  int32_t cpuCores_ = 0;
  uint32_t sightLineBudget_ = 0;
  int32_t columns_ = 0, rows_ = 0;
  int32_t processingMode_ = GPZUViewshed::kProcessOnCpu;
  Zu::GPU::ContextPtr gpuContext_;
  Zu::GPU::ProgramPtr gpuProgram_;
  std::unique_ptr<ZuGP::DeviceLock> deviceLock_;  // held from construction to destruction
  rstPixelType analysisPixelType_ = PT_UNKNOWN;
  int32_t outputPixelType_ = 3;
  quor::ComPtr<ISpatialReference> spatialReference_;
  quor::ComPtr<IRaster> analysisRaster_;
  quor::ComPtr<IRaster> mask_;
  quor::ComPtr<IRaster> firstRaster_;
  quor::ComPtr<IRaster> secondRaster_;
  quor::ComPtr<IRasterProps> analysisProps_;
  quor::ComPtr<IRasterDataset> analysisDataset_;
  quor::ComPtr<IRasterDataset> firstDataset_;
  quor::ComPtr<IRasterDataset> secondDataset_;
  ObserverGroups* observers_ = nullptr;
  std::shared_ptr<Zu::ISparseRaster> counts_;
  std::shared_ptr<Zu::ISparseRaster> agl_;
  quor::ComPtr<ITrackCancel> cancel_;
  quor::ComPtr<IStepProgressor> progressor_;
  quor::ComPtr<IUnknown> random_;
  int32_t analysisMode_ = 0;
  quor::ComPtr<IEnvelope> extent_;
  WKSEnvelope extentCoords_;
  uint8_t cancelled_ = 0;
  int32_t gridLoadSteps_ = 5;
  int32_t sightLineSteps_ = 10;
  int32_t progressMax_ = 0;
  bool frequency_ = true;
  bool allSightLines_ = true;
  // Releases the last row store dropped aside; joined before the next and
  // on destruction, unless taken.
  std::jthread rowRelease_;
};

extern template class GeodesicViewshedOp<uint16_t>;
extern template class GeodesicViewshedOp<int32_t>;

namespace GPZUViewshed {

// The operator of the width the raster's size calls for.
std::shared_ptr<IGeodesicViewshedOp> CreateGeodesicViewshedOp(const OperatorInputs& in, int32_t columns, int32_t rows);

// A finished run's row release, kept past the tool's return: dropping the
// scratch files' pages (and the disk's discards of their blocks) goes on
// while the host finishes the outputs. The next run's start, the next kept
// release or the module's unloading waits for it.
void KeepRowRelease(std::jthread release);
void AwaitRowRelease();

// The progress steps of a run: grid loading per group from the pixel
// blocks the raster takes (1 to 100; 1 when the block size is 0), sight
// lines per row walk from the rows (rows / 48, at most 100), and the total
// over all groups. Products are 64-bit, so large rasters cannot wrap.
struct RunSteps {
  int32_t gridLoad = 1;
  int32_t sightLine = 0;
  int32_t total = 0;  // held at the 32-bit limit
};
RunSteps ComputeRunSteps(int32_t columns, int32_t rows, int64_t blockWidth, int64_t blockHeight, bool agl,
                         std::size_t groups);

// The sight-line budget of a CPU pass: the available virtual memory over
// 144 (16-bit cell indexes) or 160 (32-bit), held at the 32-bit limit
// rather than cut to 32 bits.
uint32_t CpuSightLineBudget(uint64_t availableVirtual, bool shortIndexes);

// How a group's sight lines are cut to fit the budget: rows per step of
// the row loops, and the observer points per batch (0: the group is one
// batch). pointsPerRow: the grid points over the index's rows.
struct BatchPlan {
  uint16_t rows = 16;
  std::size_t batchSize = 0;
};
BatchPlan PlanSightLineBatchesCpu(double pointsPerRow, uint32_t budget, uint32_t observerPoints);

// Whether a host block of the bytes can be had (a trial: freed at once).
using TrialAllocation = std::function<bool(std::size_t bytes)>;
bool TryHostBlock(std::size_t bytes);
// The GPU plan: the budget's (the device's), with the rows also held to
// what a trial host block of rows x points per row x 1.5 x 48 bytes
// allows, halved while it cannot be had; throws std::bad_alloc when not
// even one row can.
BatchPlan PlanSightLineBatchesGpu(double pointsPerRow, uint32_t budget, uint32_t observerPoints,
                                  const TrialAllocation& allocate = TryHostBlock);
// Rows of a GPU perimeter batch: 16, halved while a trial host block of
// rows x points per row x 1.5 x 144 bytes cannot be had; std::bad_alloc
// when not even one row can.
uint16_t PlanPerimeterBatchRowsGpu(double pointsPerRow, const TrialAllocation& allocate = TryHostBlock);
// Whether a group's perimeter passes go to the device in GPU mode: small
// observers run faster on the CPU's cores, so the device takes a group
// only with 45 cells or more of outer radius per observer per core on
// average (a NaN mean takes the device).
bool PerimeterGroupOnDevice(double meanOuterRadiusCells, int32_t cpuCores);

// The registry's CPU settings: tasks default 5 x threads, cores default
// threads (never below 1 thread).
struct CpuSettings {
  int32_t tasks = 5;
  int32_t cores = 1;
};
CpuSettings ReadCpuSettings(int32_t threadCount);

}  // namespace GPZUViewshed
