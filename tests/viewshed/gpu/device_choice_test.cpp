// The operator's device choice: the emulator selected takes the GPU road
// (program, layouts, the device's lock), "UseCPUForZU" keeps the CPU, the
// program comes from the process's cache, a held device makes the
// operator wait (telling the run) until the user cancels; the lock file's
// name and the device budget.
#include "gpu_fixture.h"

#include "GPZUFunctions/viewshed/gpu/DeviceLock.h"
#include "GPZUFunctions/viewshed/gpu/DeviceSetup.h"
#include "operator_inputs.h"
#include "tests/support/registry_values.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using quor::ComPtr;

namespace {

// Answers "go on" for the first n questions, then "stop".
class CountingTracker final : public ITrackCancel {
 public:
  explicit CountingTracker(int n) : left_(n) {}
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Cancel() override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Continue(VARIANT_BOOL* goOn) override {
    ++asked;
    *goOn = left_-- > 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Progressor(IStepProgressor** p) override {
    *p = nullptr;
    return E_NOTIMPL;
  }
  int asked = 0;

 private:
  int left_;
};

class DeviceChoice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "gpzu-gpu-choice-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    // A registry and a runtime folder of this process alone.
    setenv("QUOR_REGISTRY", (dir_ / "registry.json").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    fs::remove(dir_ / "registry.json");
    quor::ReloadRegistry();
    Zu::GPU::Platform::s_Reset();
  }
  void TearDown() override { Zu::GPU::Platform::s_Reset(); }

  static void SetRegistry(const wchar_t* name, uint32_t value) { gpzu::test::SetQuorSetting(name, value); }
  GPZUViewshed::OperatorInputs Inputs(ITrackCancel* cancel = nullptr) { return small_.Inputs(cancel); }
  std::vector<int32_t> Codes() { return small_.Codes(); }

  static fs::path dir_;
  gputest::SmallOperator small_;
};
fs::path DeviceChoice::dir_;

TEST_F(DeviceChoice, EmulatorSelectedTakesTheGpuRoad) {
  SetRegistry(L"UseGPUEmulator", 1);
  {
    GeodesicViewshedOp<uint16_t> op(Inputs());
    EXPECT_EQ(op.ProcessingMode(), 3);
    // One informative line names the road taken, nothing else is said.
    const auto said = quor::host::ReadMessages(small_.messages.get());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].type, quorGPMessageTypeInformative);
    EXPECT_EQ(said[0].text, L"Running on the GPU: GPU emulator.");
  }
  ZuGP::DeviceLayoutOf<uint16_t>() = {};
  {
    GeodesicViewshedOp<uint16_t> op(Inputs());
    EXPECT_EQ(op.GpuContext()->DeviceDescription(), "GPU emulator");
    EXPECT_TRUE(op.HoldsDeviceLock());
    EXPECT_EQ(ZuGP::DeviceLayoutOf<uint16_t>().point.size, 48u);
    EXPECT_EQ(ZuGP::GpuLayoutsOf<uint16_t>().sightLine.size, 64u);
  }
  {
    ZuGP::GpuLayoutsOf<int32_t>() = {};
    GeodesicViewshedOp<int32_t> op(Inputs());
    EXPECT_EQ(op.ProcessingMode(), 3);
    EXPECT_EQ(ZuGP::GpuLayoutsOf<int32_t>().sightLine.size, 72u);
    ZuGP::DeviceLock other(op.GpuContext()->DeviceDescription());
    EXPECT_EQ(other.Wait(0), ZuGP::DeviceLock::WaitResult::TimedOut);
  }
  // Released with the operator.
  ZuGP::DeviceLock after("GPU emulator");
  EXPECT_EQ(after.Wait(0), ZuGP::DeviceLock::WaitResult::Obtained);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{0, 0, 0}));  // the road line of each operator
}

TEST_F(DeviceChoice, ProgramComesFromTheCacheTheSecondTime) {
  SetRegistry(L"UseGPUEmulator", 1);
  Zu::GPU::ProgramPtr first;
  {
    GeodesicViewshedOp<uint16_t> op(Inputs());
    first = op.GpuProgram();
  }
  GeodesicViewshedOp<uint16_t> op(Inputs());
  EXPECT_EQ(op.GpuProgram(), first);
}

TEST_F(DeviceChoice, UseCpuForZuKeepsTheCpu) {
  SetRegistry(L"UseGPUEmulator", 1);
  SetRegistry(L"UseCPUForZU", 1);
  GeodesicViewshedOp<uint16_t> op(Inputs());
  EXPECT_EQ(op.ProcessingMode(), GPZUViewshed::kProcessOnCpu);
  EXPECT_FALSE(op.GpuContext());
  EXPECT_FALSE(op.HoldsDeviceLock());
  EXPECT_EQ(Codes(), std::vector<int32_t>{10452});
  // The reason is the setting, not a missing device.
  EXPECT_EQ(quor::host::ReadMessages(small_.messages.get()).at(0).text,
            L"Running on the CPU. The setting UseCPUForZU is 1.");
}

TEST_F(DeviceChoice, NoDeviceRunsOnTheCpuAndSaysSo) {
  ASSERT_EQ(Zu::GPU::Platform::s_CudaCapability(), Zu::GPU::Platform::NoDevice)
      << "this test expects a machine without a CUDA device";
  GeodesicViewshedOp<int32_t> op(Inputs());
  EXPECT_EQ(op.ProcessingMode(), GPZUViewshed::kProcessOnCpu);
  EXPECT_EQ(Codes(), std::vector<int32_t>{10452});
  EXPECT_EQ(quor::host::ReadMessages(small_.messages.get()).at(0).text.rfind(
                L"Running on the CPU. No CUDA device was found (the setting UseGPUEmulator = 1", 0),
            0u);
  EXPECT_THROW(Zu::GPU::Platform::s_CreateDefaultCudaContext(), Zu::GPU::GpuException);
}

// The device held elsewhere: every 2-second wait tells the run (10460)
// until the user's cancel, which leaves the operator cancelled, without
// the lock but with its count raster.
TEST_F(DeviceChoice, WaitingForAHeldDeviceEndsOnCancel) {
  SetRegistry(L"UseGPUEmulator", 1);
  ZuGP::DeviceLock holder("GPU emulator");
  ASSERT_EQ(holder.Wait(0), ZuGP::DeviceLock::WaitResult::Obtained);
  CountingTracker tracker(2);  // "Finding a GPU...", one wait, then stop
  GeodesicViewshedOp<uint16_t> op(Inputs(&tracker));
  EXPECT_TRUE(op.IsCancelled());
  EXPECT_FALSE(op.HoldsDeviceLock());
  EXPECT_NE(op.CountRaster(), nullptr);
  EXPECT_EQ(tracker.asked, 3);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{0, 10460}));
}

TEST(DeviceLockFile, NamesStayInTheFolderAndApart) {
  const std::string a = ZuGP::DeviceLock::FileName("../../etc/passwd");
  EXPECT_EQ(a.find('/'), std::string::npos);
  EXPECT_EQ(a.rfind("gpzu-gpu-", 0), 0u);
  EXPECT_NE(ZuGP::DeviceLock::FileName("card 0/a"), ZuGP::DeviceLock::FileName("card 0:a"));
  EXPECT_EQ(ZuGP::DeviceLock::FileName("GPU emulator"), ZuGP::DeviceLock::FileName("GPU emulator"));
  EXPECT_LT(ZuGP::DeviceLock::FileName(std::string(5000, 'x')).size(), 160u);
}

// 49 % of the device's memory over the record size, in 64 bits.
TEST(GpuBudget, WorkedOutInSixtyFourBits) {
  struct Case {
    uint64_t bytes;
    uint32_t record;
  };
  for (const Case& c : {Case{uint64_t{16} << 30, 64}, Case{uint64_t{6} << 30, 72}, Case{(uint64_t{1} << 32) + 100, 64},
                        Case{uint64_t{1} << 40, 64}, Case{12345, 72}, Case{0, 64}}) {
    const unsigned __int128 want = static_cast<unsigned __int128>(c.bytes) * 49 / 100 / c.record;
    const uint64_t held = want > UINT32_MAX ? UINT32_MAX : static_cast<uint64_t>(want);
    EXPECT_EQ(ZuGP::GpuSightLineBudget(c.bytes, c.record), held) << c.bytes;
  }
  EXPECT_EQ(ZuGP::GpuSightLineBudget(1000, 0), 0u);
}

}  // namespace

namespace {

// A host that grants blocks up to a size only, counting the trials.
struct LimitedHost {
  std::size_t limit;
  std::vector<std::size_t> asked;
  GPZUViewshed::TrialAllocation Allocation() {
    return [this](std::size_t bytes) {
      asked.push_back(bytes);
      return bytes <= limit;
    };
  }
};

TEST(GpuBatchTrial, RowsHalveWhileTheTrialBlockIsRefused) {
  const double p = 1000.0;  // points per row
  struct Case {
    std::size_t limit;
    uint16_t rows;
  };
  // 16 rows want 16 x 1000 x 1.5 x 48 = 1,152,000 bytes.
  for (const Case& c : {Case{1u << 30, 16}, Case{1152000, 16}, Case{1151999, 8}, Case{300000, 4}, Case{72000, 1}}) {
    LimitedHost host{c.limit, {}};
    const GPZUViewshed::BatchPlan plan = GPZUViewshed::PlanSightLineBatchesGpu(p, UINT32_MAX, 1, host.Allocation());
    EXPECT_EQ(plan.rows, c.rows) << c.limit;
    EXPECT_EQ(plan.batchSize, 0u);
    EXPECT_EQ(host.asked.front(), 1152000u);
  }
  LimitedHost none{71999, {}};
  EXPECT_THROW(GPZUViewshed::PlanSightLineBatchesGpu(p, UINT32_MAX, 1, none.Allocation()), std::bad_alloc);
  // The budget's own cut comes first and is what the CPU plan gives.
  LimitedHost ample{1u << 30, {}};
  const auto gpu = GPZUViewshed::PlanSightLineBatchesGpu(p, 100000, 40, ample.Allocation());
  const auto cpu = GPZUViewshed::PlanSightLineBatchesCpu(p, 100000, 40);
  EXPECT_EQ(gpu.rows, cpu.rows);
  EXPECT_EQ(gpu.batchSize, cpu.batchSize);
  // Perimeter batches: 144 bytes a point.
  LimitedHost perimeter{4 * 1000 * 3 * 144 / 2, {}};  // 4 rows x 1000 x 1.5 x 144
  EXPECT_EQ(GPZUViewshed::PlanPerimeterBatchRowsGpu(p, perimeter.Allocation()), 4);
  LimitedHost tiny{10, {}};
  EXPECT_THROW(GPZUViewshed::PlanPerimeterBatchRowsGpu(p, tiny.Allocation()), std::bad_alloc);
  EXPECT_TRUE(GPZUViewshed::TryHostBlock(1 << 20));
}

// The device takes a perimeter group at 45 cells of outer radius or more
// per observer per core; a NaN mean takes it too.
TEST(GpuPerimeterChoice, DeviceFromFortyFiveCellsACore) {
  struct Case {
    double cells;
    int32_t cores;
    bool device;
  };
  const Case cases[] = {{44.9, 1, false}, {45.0, 1, true}, {673.5, 15, false}, {675.0, 15, true},
                        {1e6, 15, true},  {0.0, 1, false}, {std::nan(""), 4, true}};
  for (const Case& c : cases)
    EXPECT_EQ(GPZUViewshed::PerimeterGroupOnDevice(c.cells, c.cores), c.device) << c.cells << " / " << c.cores;
}

}  // namespace
