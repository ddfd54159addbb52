/*
 * Checks how the operator is built from its inputs, the registry and the raster size, and how it
 * behaves when it is cancelled early or lacks outputs. The fixture gives each test a 7 x 5 memory
 * raster and an empty registry file in a temporary directory shared by the suite. Inputs bundles
 * pointers to the fixture's members, so an operator built from it must be gone before the fixture
 * is. The progress arithmetic is tested apart, on bare numbers.
 */
#include "GPZUFunctions/viewshed/op/GeodesicViewshedOp.h"

#include "GPZUFunctions/viewshed/op/ObserverGroups.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using quor::ComPtr;
using namespace GPZUViewshed;

namespace {

class GeodesicViewshedOpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running side by side out of each other's registry file.
    dir_ = fs::temp_directory_path() / ("gpzu_viewshed_op_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // The variable has to be set before the reload, which then picks up the file in the temporary
    // directory.
    setenv("QUOR_REGISTRY", (dir_ / "registry.json").c_str(), 1);
    quor::ReloadRegistry();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload does not throw for file system errors, so a failed clean-up cannot
    // bring down the finished suite.
    fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    // Values written by one test would otherwise change the defaults expected by the next.
    // Deleting the file is not enough: the reload drops what was already read.
    fs::remove(dir_ / "registry.json");
    quor::ReloadRegistry();
    quor::data::RasterCreateOptions o;
    // Seven columns of 10 and five rows of 20 from the lower left corner (100, 200) span x 100 to
    // 170 and y 200 to 300. Unequal sides make a swap of width and height visible.
    o.originX = 100;
    o.originY = 200;
    o.columns = 7;
    o.rows = 5;
    o.cellX = 10;
    o.cellY = 20;
    o.pixelType = PT_FLOAT;
    ASSERT_EQ(quor::data::CreateMemoryRasterDataset("dem", o, dataset_.put()), S_OK);
    ASSERT_EQ(dataset_->CreateDefaultRaster(raster_.put()), S_OK);
    messages_ = quor::host::MakeMessages();
    earth_.a = 6378137.0;
  }

  // Static and void because ASSERT_EQ returns from the function. The key is created if absent and
  // opened if present, so calls add up within one test.
  static void SetRegistry(const wchar_t* name, uint32_t value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
  }

  OperatorInputs Inputs(ITrackCancel* cancel = nullptr) {
    OperatorInputs in;
    in.cancel = cancel;
    in.analysisMode = kModeFrequency;
    in.outputPixelType = 3;
    in.threadCount = 8;
    in.messages = messages_.get();
    in.analysisDataset = dataset_.get();
    in.analysisRaster = raster_.get();
    in.observers = &observers_;
    in.earth = &earth_;
    // Unlike either side of the raster's cells, so a test can tell that this value is passed
    // through and not derived from the raster.
    in.cellSize = 25.0;
    return in;
  }

  static fs::path dir_;
  ComPtr<IRasterDataset> dataset_;
  ComPtr<IRaster> raster_;
  ComPtr<IGPMessages> messages_;
  ObserverGroups observers_;
  EarthModel earth_;
};

fs::path GeodesicViewshedOpTest::dir_;

}  // namespace

TEST_F(GeodesicViewshedOpTest, ConstructionOnTheCpu) {
  GeodesicViewshedOp<uint16_t> op(Inputs());
  EXPECT_FALSE(op.IsCancelled());
  EXPECT_EQ(op.ProcessingMode(), kProcessOnCpu);
  // Registry values absent: five tasks a thread, one core a thread.
  EXPECT_EQ(op.CpuTasks(), 40);
  // Both follow from the thread count of 8 in Inputs: 8 * 5 = 40 tasks and 8 * 1 = 8 cores.
  EXPECT_EQ(op.CpuCores(), 8);
  EXPECT_EQ(op.Columns(), 7);
  EXPECT_EQ(op.Rows(), 5);
  EXPECT_EQ(op.MeanCellWidth(), 10.0);
  EXPECT_EQ(op.MeanCellHeight(), 20.0);
  EXPECT_EQ(op.ExtentCoordinates().XMin, 100.0);
  // The top edge comes from the origin and the rows: 200 + 5 * 20 = 300.
  EXPECT_EQ(op.ExtentCoordinates().YMax, 300.0);
  EXPECT_EQ(op.GetCellSize(), 25.0);
  EXPECT_EQ(op.GetEarthModel()->a, 6378137.0);
  ASSERT_NE(op.CountRaster(), nullptr);
  EXPECT_EQ(op.CountRaster()->GetPixelType(), 3);
  ASSERT_TRUE(op.GetExtent());
  // No device: the run is told it runs on the CPU.
  const auto m = quor::host::ReadMessages(messages_.get());
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, 10452);
  EXPECT_EQ(m[0].type, 0);
}

TEST_F(GeodesicViewshedOpTest, CpuSettingsFromTheRegistry) {
  // Both numbers differ from the 40 and 8 that eight threads would give, so a pass means the
  // registry values were used.
  SetRegistry(L"CPUTasks", 7);
  SetRegistry(L"CPUCores", 3);
  SetRegistry(L"UseCPUForZU", 1);
  GeodesicViewshedOp<int32_t> op(Inputs());
  EXPECT_EQ(op.CpuTasks(), 7);
  EXPECT_EQ(op.CpuCores(), 3);
  EXPECT_EQ(op.ProcessingMode(), kProcessOnCpu);
  EXPECT_EQ(quor::host::ReadMessages(messages_.get()).at(0).code, 10452);
  // A thread count that would wrap at five a thread is held at the limit.
  fs::remove(dir_ / "registry.json");
  // Without the reload the 7 and 3 set above would still apply, and the limits below would not be
  // reached.
  quor::ReloadRegistry();
  EXPECT_EQ(ReadCpuSettings(INT32_MAX).tasks, INT32_MAX);
  // Even a thread count of 0 leaves one core.
  EXPECT_EQ(ReadCpuSettings(0).cores, 1);
  // Cores beyond the machine's are held to its processors: 2^30 of them
  // had the grid loaders spin for minutes on one lock.
  SetRegistry(L"CPUCores", 1 << 30);
  EXPECT_EQ(ReadCpuSettings(4).cores, static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST_F(GeodesicViewshedOpTest, CancelWhileFindingADevice) {
  std::vector<std::wstring> shown;
  auto tracker = quor::host::MakeCancelTracker([&](const quor::host::ProgressEvent& e) {
    if (e.kind == quor::host::ProgressEvent::kMessage) shown.push_back(e.message);
  });
  // Cancelled before the operator exists, so the constructor itself meets the refusal: it creates
  // no count raster and does not add the CPU message.
  tracker->Cancel();
  GeodesicViewshedOp<uint16_t> op(Inputs(tracker.get()));
  EXPECT_TRUE(op.IsCancelled());
  EXPECT_EQ(op.CountRaster(), nullptr);
  EXPECT_TRUE(quor::host::ReadMessages(messages_.get()).empty());
}

TEST_F(GeodesicViewshedOpTest, WidthByRasterSize) {
  // The sizes are arguments of their own and need not match the 7 x 5 raster. 65534 in both
  // directions still fits 16-bit indexes; 65535 columns need 32-bit ones, however few the rows.
  auto narrow = CreateGeodesicViewshedOp(Inputs(), 65534, 65534);
  EXPECT_NE(dynamic_cast<GeodesicViewshedOp<uint16_t>*>(narrow.get()), nullptr);
  auto wide = CreateGeodesicViewshedOp(Inputs(), 65535, 3);
  EXPECT_NE(dynamic_cast<GeodesicViewshedOp<int32_t>*>(wide.get()), nullptr);
}

TEST_F(GeodesicViewshedOpTest, AboveGroundRasterFollowsTheVerticalError) {
  struct Case {
    double verticalError;
    bool interval;
  } cases[] = {{0.0, false}, {0.5, true}, {std::nan(""), true}};
  for (const Case& c : cases) {
    GeodesicViewshedOp<uint16_t> op(Inputs());
    // Must come before CreateAglRaster, which picks the cell type from the error: a single value
    // for 0, an interval otherwise. NaN counts as an error that is present.
    op.SetVerticalError(c.verticalError, nullptr);
    op.CreateAglRaster();
    ASSERT_NE(op.AglRaster(), nullptr);
    // The pixel type is 9 in both cases, so only the dynamic_cast below tells the two kinds of
    // raster apart.
    EXPECT_EQ(op.AglRaster()->GetPixelType(), 9);
    const bool interval = dynamic_cast<Zu::SparseRaster<Zu::AglInterval, uint16_t>*>(op.AglRaster()) != nullptr;
    EXPECT_EQ(interval, c.interval);
    EXPECT_EQ(op.AglRaster()->GetSize().column, 7);
  }
}

TEST_F(GeodesicViewshedOpTest, WritersNeedTheirOutputs) {
  GeodesicViewshedOp<uint16_t> op(Inputs());
  // SetRasters was not called, so both writers report E_POINTER instead of touching a null raster.
  EXPECT_EQ(op.WriteFirstOutput(), E_POINTER);
  EXPECT_EQ(op.WriteSecondOutput(), E_POINTER);
  // No group: nothing to do.
  op.Run();
  EXPECT_FALSE(op.IsCancelled());
  OperatorInputs in = Inputs();
  in.allSightLines = false;
  GeodesicViewshedOp<uint16_t> perimeter(in);
  perimeter.Run();
  EXPECT_FALSE(perimeter.IsCancelled());
}

// Load steps are cells divided by block cells, rounded down and held to 1 to 100; sight-line steps
// are rows / 48, at most 100. For 100 x 4799 with 100 x 100 blocks that is 47 and 99, and two
// groups total 2 * (47 + 99) = 292. With agl the sight lines count twice: 48 + 2 * 100 = 248.
TEST(RunSteps, ByRasterAndBlockSize) {
  struct Case {
    int32_t columns, rows;
    int64_t bw, bh;
    bool agl;
    std::size_t groups;
    int32_t gridLoad, sightLine, total;
  } cases[] = {
      {100, 47, 128, 128, false, 1, 1, 0, 1},           // under 48 rows: no sight-line steps
      {100, 4799, 100, 100, false, 2, 47, 99, 292},
      {100, 4800, 100, 100, true, 1, 48, 100, 248},     // agl counts a second walk
      {10000, 10000, 100, 100, false, 1, 100, 100, 200},
      {100, 100, 0, 256, false, 3, 1, 2, 9},            // no block size divides by nothing
      // 100,000 x 100,000 cells pass 2^32: counted wide, not wrapped.
      {100000, 100000, 65536, 65536, false, 1, 2, 100, 102},
  };
  for (const Case& c : cases) {
    const RunSteps s = ComputeRunSteps(c.columns, c.rows, c.bw, c.bh, c.agl, c.groups);
    EXPECT_EQ(s.gridLoad, c.gridLoad) << c.columns << "x" << c.rows;
    EXPECT_EQ(s.sightLine, c.sightLine) << c.columns << "x" << c.rows;
    EXPECT_EQ(s.total, c.total) << c.columns << "x" << c.rows;
  }
  // Steps a group times SIZE_MAX groups is far beyond the type, so the total must stop at
  // INT32_MAX and not wrap into a small or negative range.
  EXPECT_EQ(ComputeRunSteps(100, 4800, 1, 1, true, SIZE_MAX).total, INT32_MAX);
}

TEST_F(GeodesicViewshedOpTest, RunAsksToGoOnBeforeAnyPass) {
  std::vector<quor::host::ProgressEvent> events;
  auto tracker = quor::host::MakeCancelTracker([&](const quor::host::ProgressEvent& e) { events.push_back(e); });
  GeodesicViewshedOp<uint16_t> op(Inputs(tracker.get()));
  ASSERT_FALSE(op.IsCancelled());
  // Cancelled only after construction went through, so it is Run that notices.
  tracker->Cancel();
  op.Run();  // no pass runs, nothing thrown
  EXPECT_TRUE(op.IsCancelled());
  // The steps are worked out and the progress range is set before Run first asks: 35 cells give
  // the minimum of 1 load step, and 5 rows give no sight-line step.
  EXPECT_EQ(op.GridLoadSteps(), 1);
  EXPECT_EQ(op.SightLineSteps(), 0);
  bool ranged = false;
  for (const auto& e : events)
    if (e.kind == quor::host::ProgressEvent::kRange) ranged = true;
  EXPECT_TRUE(ranged);
}
