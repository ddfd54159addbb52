// The GPU all-sight-lines pass on the emulator against the CPU pass, as it
// is called, on generated DEMs: counts, observer bits and above-ground-level
// heights for both cell-index widths and several batch sizes; a small
// state budget that forces rewinds, a batch that fits no pool, a results
// buffer too small for one test (drained), and cancel at overflow steps.
// The CPU pass is itself held to the exact line of sight by its own tests.
#include "../cpu/terrain_fixture.h"
#include "gpu_fixture.h"
#include "test_dems.h"

#include "GPZUFunctions/viewshed/gpu/GpuSightLinePass.h"
#include "platform/host/data/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace sighttest;
using gputest::Cone;
using gputest::Hills;

SightLinePassSettings Settings() { return TestSettings(5); }

Dem Ridge() {
  Dem d;
  d.height = [](int32_t, int32_t r) { return 50.0 * std::max(0.0, 1.0 - std::fabs(r - 25.0) / 6.0); };
  return d;
}

template <class IdxT>
PassObserverGroup Observers(const Terrain<IdxT>& t, bool bits) {
  PassObserverGroup g;
  g.observers.push_back(t.ObserverAt(10, 10, 2.0, bits ? 0 : 1));
  g.observers.push_back(t.ObserverAt(t.dem.w - 8, t.dem.h - 6, 5.0, bits ? 3 : 1));
  g.observers.back().outerRadius = 30 * t.dem.cellDeg * t.earth.angularFactor;
  g.observers.push_back(t.ObserverAt(t.dem.w / 2, 4, 1.5, bits ? 5 : 1));
  g.observers.back().horizontalStart = 1.0;
  g.observers.back().horizontalEnd = 4.0;
  g.Prepare();
  return g;
}

template <class IdxT>
struct Road {
  gputest::Emulated<IdxT> device;
  ZuGP::Sight::GpuPassInputs Inputs(uint64_t budget = 0) const {
    ZuGP::Sight::GpuPassInputs in;
    in.program = device.program;
    in.budgetBytes = budget;
    return in;
  }
};

template <class IdxT, class V, Analysis A>
std::vector<V> RunCpu(Terrain<IdxT>& t, const PassObserverGroup& g, int32_t rows, std::vector<uint8_t>* present,
                      const SightLinePassSettings& s = Settings()) {
  auto raster = RasterFor<V, IdxT>(t.dem);
  ConstructSightLinesCPU<IdxT, V, A>(s, rows, g, *t.index, raster);
  return Cells(raster, t.dem, present);
}

template <class IdxT, class V, Analysis A>
std::vector<V> RunGpu(Road<IdxT>& road, Terrain<IdxT>& t, const PassObserverGroup& g, int32_t rows,
                      std::vector<uint8_t>* present, uint64_t budget = 0, ZuGP::Sight::GpuPassReport* report = nullptr,
                      PassResult* result = nullptr, const SightLinePassSettings& s = Settings()) {
  auto raster = RasterFor<V, IdxT>(t.dem);
  const PassResult r = ConstructSightLinesGPU<IdxT, V, A>(road.Inputs(budget), s, rows, g, *t.index, raster, report);
  if (result) *result = r;
  return Cells(raster, t.dem, present);
}

// The visibility outputs, both widths, against the CPU pass.
template <class IdxT>
void ExpectVisibilityEqual(const char* name, const Dem& dem, int32_t rows) {
  Road<IdxT> road;
  Terrain<IdxT> t(dem, 0.13);
  for (bool bits : {false, true}) {
    const PassObserverGroup g = Observers(t, bits);
    std::vector<uint8_t> cpuHas, gpuHas;
    std::vector<uint8_t> cpu, gpu;
    if (bits) {
      cpu = RunCpu<IdxT, uint8_t, Analysis::Observers>(t, g, rows, &cpuHas);
      gpu = RunGpu<IdxT, uint8_t, Analysis::Observers>(road, t, g, rows, &gpuHas);
    } else {
      cpu = RunCpu<IdxT, uint8_t, Analysis::Frequency>(t, g, rows, &cpuHas);
      gpu = RunGpu<IdxT, uint8_t, Analysis::Frequency>(road, t, g, rows, &gpuHas);
    }
    EXPECT_EQ(gpu, cpu) << name << (bits ? " observers" : " frequency") << " rows " << rows;
    EXPECT_EQ(gpuHas, cpuHas) << name;
    EXPECT_GT(std::count_if(cpu.begin(), cpu.end(), [](uint8_t v) { return v != 0; }), 20) << name;
  }
}

struct DemCase {
  const char* name;
  Dem (*make)();
  int32_t rows;
};

const DemCase kDems[] = {
    {"cone", &Cone, 4},
    {"ridge", &Ridge, 1},
    {"hills", &Hills, 16},
    {"hills", &Hills, 3},
};

TEST(GpuAllSightLinesPass, VisibilityEqualsTheCpuPassOnSixteenBitIndexes) {
  for (const DemCase& c : kDems) ExpectVisibilityEqual<uint16_t>(c.name, c.make(), c.rows);
}

TEST(GpuAllSightLinesPass, VisibilityEqualsTheCpuPassOnThirtyTwoBitIndexes) {
  for (const DemCase& c : kDems) ExpectVisibilityEqual<int32_t>(c.name, c.make(), c.rows);
}

// Heights above ground level: the same lines, so the same cells, and the
// heights within float rounding of the CPU's.
TEST(GpuAllSightLinesPass, AboveGroundLevelHeightsEqualTheCpuPass) {
  Road<uint16_t> road;
  for (const DemCase& c : kDems) {
    Terrain<uint16_t> t(c.make(), 0.13);
    const PassObserverGroup g = Observers(t, false);
    std::vector<uint8_t> cpuHas, gpuHas;
    const auto cpu = RunCpu<uint16_t, float, Analysis::Agl>(t, g, c.rows, &cpuHas);
    const auto gpu = RunGpu<uint16_t, float, Analysis::Agl>(road, t, g, c.rows, &gpuHas);
    EXPECT_EQ(gpuHas, cpuHas) << c.name;
    size_t lifted = 0;
    for (size_t k = 0; k < cpu.size(); ++k) {
      EXPECT_NEAR(gpu[k], cpu[k], 1e-4 + 1e-6 * std::fabs(cpu[k])) << c.name << " cell " << k;
      lifted += cpu[k] > 0.0f;
    }
    EXPECT_GT(lifted, 0u) << c.name;
  }
}

// With a vertical error the trials draw different numbers on the two roads:
// the counts of surviving trials agree in sum within 5 % and never pass the
// trials of the observers; the intervals are ordered.
TEST(GpuAllSightLinesPass, VerticalErrorTrialsAgreeWithTheCpuPassInSum) {
  Road<uint16_t> road;
  Terrain<uint16_t> t(Hills(), 0.13);
  PassObserverGroup g = Observers(t, false);
  for (PassObserver& o : g.observers) o.value = 5;
  g.Prepare();
  SightLinePassSettings s = Settings();
  s.verticalError = 2.0;
  std::vector<uint8_t> cpuHas, gpuHas;
  const auto cpu = RunCpu<uint16_t, uint8_t, Analysis::Frequency>(t, g, 4, &cpuHas, s);
  const auto gpu = RunGpu<uint16_t, uint8_t, Analysis::Frequency>(road, t, g, 4, &gpuHas, 0, nullptr, nullptr, s);
  double sumCpu = 0, sumGpu = 0;
  for (size_t k = 0; k < cpu.size(); ++k) {
    sumCpu += cpu[k];
    sumGpu += gpu[k];
    EXPECT_LE(gpu[k], 15) << k;
  }
  EXPECT_GT(sumCpu, 100);
  EXPECT_NEAR(sumGpu, sumCpu, 0.05 * sumCpu);

  const auto bands = RunGpu<uint16_t, Zu::AglInterval, Analysis::Agl>(road, t, g, 4, &gpuHas, 0, nullptr, nullptr, s);
  size_t hidden = 0;
  for (const Zu::AglInterval& v : bands) {
    EXPECT_LE(v.minTrialAgl, v.maxTrialAgl);
    EXPECT_GE(v.minTrialAgl, 0.0f);
    hidden += v.maxTrialAgl > 0.0f;
  }
  EXPECT_GT(hidden, 0u);
}

// A budget of a few batches: the pass rewinds to the batches that did not
// fit, and the output is the one of ample memory.
TEST(GpuAllSightLinesPass, ASmallBudgetRewindsAndGivesTheSameOutput) {
  Road<uint16_t> road;
  Terrain<uint16_t> t(Hills(), 0.13);
  const PassObserverGroup g = Observers(t, false);
  std::vector<uint8_t> has;
  const auto want = RunCpu<uint16_t, uint8_t, Analysis::Frequency>(t, g, 2, &has);
  const uint32_t R = ZuGP::GpuLayoutsOf<uint16_t>().sightLine.size;
  // Two rows of lines to three observer points, and some room.
  const uint64_t budget = 512 + uint64_t{R} * (2 * 48 * 3 + 200);
  ZuGP::Sight::GpuPassReport report;
  PassResult result;
  const auto got = RunGpu<uint16_t, uint8_t, Analysis::Frequency>(road, t, g, 2, &has, budget, &report, &result);
  EXPECT_EQ(got, want);
  EXPECT_GT(report.overflows, 0);
  EXPECT_EQ(result.catchUps, report.overflows);
  EXPECT_LT(report.capacity, 2 * 48 * 3 * 2u);
}

// The results buffer holds a quarter of the pool: with a pool of one
// batch the lines that end together overflow it and wait for later tests
// and the drains; none is lost.
TEST(GpuAllSightLinesPass, AFullResultsBufferIsDrainedWithoutLoss) {
  Road<int32_t> road;
  Terrain<int32_t> t(Ridge(), 0.13);
  const PassObserverGroup g = Observers(t, false);
  std::vector<uint8_t> has;
  const auto want = RunCpu<int32_t, uint8_t, Analysis::Frequency>(t, g, 16, &has);
  const uint32_t R = ZuGP::GpuLayoutsOf<int32_t>().sightLine.size;
  const uint64_t budget = 512 + uint64_t{R} * (16 * 40 * 3 + 10);
  ZuGP::Sight::GpuPassReport report;
  const auto got = RunGpu<int32_t, uint8_t, Analysis::Frequency>(road, t, g, 16, &has, budget, &report);
  EXPECT_EQ(got, want);
  EXPECT_GT(report.fullPulls, 2);
  EXPECT_GT(report.fullResultTests, 0);
}

TEST(GpuAllSightLinesPass, ABatchThatFitsNoPoolFailsWithTheSightLineException) {
  Road<uint16_t> road;
  Terrain<uint16_t> t(Cone(), 0.13);
  const PassObserverGroup g = Observers(t, false);
  const uint32_t R = ZuGP::GpuLayoutsOf<uint16_t>().sightLine.size;
  std::vector<uint8_t> has;
  // Room for 50 lines; one row to three observer points needs 120.
  EXPECT_THROW((RunGpu<uint16_t, uint8_t, Analysis::Frequency>(road, t, g, 1, &has, 512 + uint64_t{R} * 50)),
               SightLineAlloc);
  // Less than one line.
  EXPECT_THROW((RunGpu<uint16_t, uint8_t, Analysis::Frequency>(road, t, g, 1, &has, 64)), SightLineAlloc);
}

// Without progress ticks the walk asks once; a cancel after that is seen at
// the overflow and drain steps.
TEST(GpuAllSightLinesPass, CancelIsHonouredAtOverflowAndDrainSteps) {
  Road<uint16_t> road;
  Terrain<uint16_t> t(Hills(), 0.13);
  const PassObserverGroup g = Observers(t, false);
  const uint32_t R = ZuGP::GpuLayoutsOf<uint16_t>().sightLine.size;
  SightLinePassSettings s = Settings();
  s.progressTicks = 0;
  auto cancel = quor::ComPtr<gputest::CountingCancel>(new gputest::CountingCancel);
  s.progress.cancel = cancel.get();
  std::vector<uint8_t> has;
  PassResult result;
  RunGpu<uint16_t, uint8_t, Analysis::Frequency>(road, t, g, 2, &has, 512 + uint64_t{R} * (2 * 48 * 3 + 200), nullptr,
                                                 &result, s);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(cancel->asked, 2);
}

}  // namespace
