// The GPU perimeter pass on the emulator against the CPU perimeter pass,
// as it is called, on generated DEMs: what every grid point's tag block
// holds after the pass (the nearest line of each side per observer point,
// its margin or its largest nadir angle) and the decisions the tallies take
// from it, both tag layouts, both cell-index widths, several batch sizes;
// a small pool that forces rewinds, a batch that fits no pool, cancel at
// the steps after an overflow. The CPU pass is itself held to the exact
// line of sight by its own tests.
#include "../cpu/terrain_fixture.h"
#include "gpu_fixture.h"
#include "test_dems.h"

#include "GPZUFunctions/viewshed/gpu/DeviceSetup.h"
#include "GPZUFunctions/viewshed/gpu/GpuPerimeterPass.h"
#include "platform/host/data/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace sighttest;
using gputest::Cone;
using gputest::Hills;

ThreadPool& Pool() {
  static ThreadPool pool(3);
  return pool;
}

SightLinePassSettings Settings() {
  SightLinePassSettings s;
  s.laneCount = 3;
  s.pool = &Pool();
  s.cellWidth = s.cellHeight = 0.001;
  s.progressTicks = 10;
  return s;
}

Dem Wall() {
  Dem d;
  d.height = [](int32_t c, int32_t) { return c >= 20 && c <= 22 ? 60.0 : 0.0; };
  return d;
}

template <class IdxT>
using Tagged = Terrain<IdxT, ZuGP::TaggedDatumPoint<IdxT>>;

// Observer points of several kinds: one whose circle holds the whole DEM
// (its perimeter is the DEM's border), one of a small radius, one with a
// horizontal sector and one with an inner radius.
template <class IdxT>
PassObserverGroup Observers(const Tagged<IdxT>& t, int32_t points) {
  PassObserverGroup g;
  const double a = t.earth.a;
  g.observers.push_back(t.ObserverAt(8, 20, 2.0));
  g.observers.back().outerRadius = 20000.0 / a;
  g.observers.push_back(t.ObserverAt(t.dem.w - 8, t.dem.h - 6, 5.0));
  g.observers.back().outerRadius = 1500.0 / a;
  g.observers.push_back(t.ObserverAt(t.dem.w / 2, 4, 1.5));
  g.observers.back().outerRadius = 20000.0 / a;
  g.observers.back().horizontalStart = 1.0;
  g.observers.back().horizontalEnd = 4.0;
  g.observers.push_back(t.ObserverAt(30, 12, 3.0));
  g.observers.back().outerRadius = 20000.0 / a;
  g.observers.back().innerRadius = 800.0 / a;
  g.observers.resize(static_cast<size_t>(points));
  g.Prepare();
  return g;
}

using Tags = std::map<std::pair<int, int>, ZuGP::TagBlock>;

template <class IdxT>
Tags TagsOf(Tagged<IdxT>& t) {
  Tags out;
  for (auto it = t.index->BeginRows(); !(it == t.index->EndRows()); it.Advance())
    for (const auto& p : it.GetRow()->data->points) out[{p.datum.demColumn, p.datum.demRow}] = p.tags;
  return out;
}

template <class IdxT, PerimeterFlavour F>
Tags RunCpu(const Dem& dem, int32_t points, int32_t rows) {
  Tagged<IdxT> t(dem, 0.13);
  PassObserverGroup g = Observers(t, points);
  PerimeterTaskGroup group(Pool());
  ConstructPerimeterSightLinesCPU<IdxT, F>(Settings(), group, rows, g, *t.index);
  return TagsOf(t);
}

template <class IdxT, PerimeterFlavour F>
Tags RunGpu(const Dem& dem, int32_t points, int32_t rows, uint64_t budget = 0,
            ZuGP::Sight::GpuPerimeterReport* report = nullptr, PassResult* result = nullptr,
            const SightLinePassSettings& s = Settings()) {
  gputest::Emulated<IdxT> device;
  Tagged<IdxT> t(dem, 0.13);
  PassObserverGroup g = Observers(t, points);
  ZuGP::Sight::GpuPassInputs in;
  in.program = device.program;
  in.budgetBytes = budget;
  const PassResult r = ZuGP::Sight::ConstructPerimeterSightLinesGPU<IdxT, F>(in, s, rows, g, *t.index, report);
  if (result) *result = r;
  return TagsOf(t);
}

// Keys (which line is nearest on each side) and the decisions equal; the
// values of the two passes come from the same arithmetic, held to float
// rounding.
void ExpectSameTags(const Tags& cpu, const Tags& gpu, bool agl, const std::string& where) {
  ASSERT_EQ(cpu.size(), gpu.size()) << where;
  size_t reached = 0;
  for (const auto& [cell, want] : cpu) {
    const ZuGP::TagBlock& got = gpu.at(cell);
    const std::string at = where + " cell " + std::to_string(cell.first) + "," + std::to_string(cell.second);
    const uint32_t slots = agl ? ZuGP::kAglSlots : ZuGP::kVisibilitySlots;
    for (uint32_t k = 0; k < slots; ++k) {
      const ZuGP::SlotSides x = agl ? ZuGP::AglSides(want, k) : ZuGP::VisibilitySides(want, k);
      const ZuGP::SlotSides y = agl ? ZuGP::AglSides(got, k) : ZuGP::VisibilitySides(got, k);
      for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(x.key[s], y.key[s]) << at << " slot " << k << " side " << s;
        ASSERT_NEAR(x.value[s], y.value[s], 1e-6 * std::fabs(x.value[s]) + 1e-9) << at << " slot " << k;
        reached += x.key[s] != 0;
      }
      if (agl) {
        double a = 0.0, b = 0.0;
        ASSERT_EQ(ZuGP::PerimeterSlotNadir(want, k, &a), ZuGP::PerimeterSlotNadir(got, k, &b)) << at;
        ASSERT_NEAR(a, b, 1e-6 * std::fabs(a) + 1e-9) << at << " slot " << k;
      } else {
        ASSERT_EQ(ZuGP::PerimeterSlotSees(want, k), ZuGP::PerimeterSlotSees(got, k)) << at << " slot " << k;
      }
    }
  }
  EXPECT_GT(reached, cpu.size()) << where << ": the lines reach most points";
}

struct Case {
  const char* name;
  Dem (*make)();
  int32_t points;
  int32_t rows;
};
const Case kCases[] = {
    {"wall", &Wall, 4, 4},
    {"cone", &Cone, 3, 1},
    {"hills", &Hills, 4, 16},
    {"hills", &Hills, 2, 3},
};

template <class IdxT>
void ExpectBothLayoutsEqual() {
  for (const Case& c : kCases) {
    const std::string where = std::string(c.name) + " rows " + std::to_string(c.rows) +
                              (sizeof(IdxT) == 2 ? " 16-bit" : " 32-bit");
    ExpectSameTags(RunCpu<IdxT, PerimeterFlavour::Visibility>(c.make(), c.points, c.rows),
                   RunGpu<IdxT, PerimeterFlavour::Visibility>(c.make(), c.points, c.rows), false,
                   where + " visibility");
    ExpectSameTags(RunCpu<IdxT, PerimeterFlavour::Agl>(c.make(), c.points, c.rows),
                   RunGpu<IdxT, PerimeterFlavour::Agl>(c.make(), c.points, c.rows), true, where + " agl");
  }
}

// Small circles end their lines inside the DEM: each walk stops once no
// line is left, which must not lose what the last lines left on the row
// after their batch.
PassObserverGroup SmallCircles(const Tagged<uint16_t>& t) {
  PassObserverGroup g;
  for (const auto& [c, r] : {std::pair{12, 14}, std::pair{26, 22}}) {
    g.observers.push_back(t.ObserverAt(c, r, 2.0));
    g.observers.back().outerRadius = 700.0 / t.earth.a;
  }
  g.Prepare();
  return g;
}

TEST(GpuPerimeterPass, WalksThatEndEarlyKeepTheRowAfterTheirLastBatch) {
  gputest::Emulated<uint16_t> device;
  for (int32_t rows : {1, 2, 3, 5}) {
    Tagged<uint16_t> a(Hills(), 0.13), b(Hills(), 0.13);
    PassObserverGroup ga = SmallCircles(a), gb = SmallCircles(b);
    PerimeterTaskGroup group(Pool());
    ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(Settings(), group, rows, ga, *a.index);
    ZuGP::Sight::GpuPassInputs in;
    in.program = device.program;
    ZuGP::Sight::GpuPerimeterReport report;
    ZuGP::Sight::ConstructPerimeterSightLinesGPU<uint16_t, PerimeterFlavour::Visibility>(in, Settings(), rows, gb,
                                                                                        *b.index, &report);
    EXPECT_EQ(report.earlyEnds, 2) << "rows " << rows;
    const Tags cpu = TagsOf(a), gpu = TagsOf(b);
    size_t reached = 0;
    for (const auto& [cell, want] : cpu)
      for (uint32_t k = 0; k < 2; ++k) {
        reached += ZuGP::PerimeterSlotReached(want, k);
        ASSERT_EQ(ZuGP::PerimeterSlotReached(want, k), ZuGP::PerimeterSlotReached(gpu.at(cell), k))
            << "rows " << rows << " cell " << cell.first << "," << cell.second << " slot " << k;
      }
    EXPECT_GT(reached, 100u);
  }
}

TEST(GpuPerimeterPass, SixteenBitTagsEqualTheCpuPass) { ExpectBothLayoutsEqual<uint16_t>(); }
TEST(GpuPerimeterPass, ThirtyTwoBitTagsEqualTheCpuPass) { ExpectBothLayoutsEqual<int32_t>(); }

uint64_t BudgetFor(uint32_t lines) {
  return 336 + uint64_t{ZuGP::GpuLayoutsOf<uint16_t>().perimeterSightLineSize} * lines;
}

// A pool that holds a batch's lines but not two batches' rewinds; the
// lines built twice leave the same tags.
TEST(GpuPerimeterPass, ASmallPoolRewindsAndLeavesTheSameTags) {
  gputest::Emulated<uint16_t> layouts;
  for (PerimeterFlavour f : {PerimeterFlavour::Visibility, PerimeterFlavour::Agl}) {
    ZuGP::Sight::GpuPerimeterReport report;
    PassResult result;
    const bool agl = f == PerimeterFlavour::Agl;
    const Tags cpu = agl ? RunCpu<uint16_t, PerimeterFlavour::Agl>(Hills(), 4, 2)
                         : RunCpu<uint16_t, PerimeterFlavour::Visibility>(Hills(), 4, 2);
    // A batch's lines number up to about 175 here (1.4 perimeter vertices
    // a cell): a pool of 215 overflows more than once.
    const Tags gpu = agl ? RunGpu<uint16_t, PerimeterFlavour::Agl>(Hills(), 4, 2, BudgetFor(215), &report, &result)
                         : RunGpu<uint16_t, PerimeterFlavour::Visibility>(Hills(), 4, 2, BudgetFor(215), &report,
                                                                         &result);
    ExpectSameTags(cpu, gpu, agl, agl ? "agl" : "visibility");
    EXPECT_GT(report.overflows, 1);
    EXPECT_EQ(report.drains, report.overflows);
    EXPECT_EQ(result.catchUps, report.overflows);
    EXPECT_GT(report.compressions, 0);
    EXPECT_EQ(report.capacity, 215u);
  }
}

TEST(GpuPerimeterPass, ABatchThatFitsNoPoolFailsWithTheSightLineException) {
  gputest::Emulated<uint16_t> layouts;
  // One observer point's lines to the DEM's border need several hundred.
  EXPECT_THROW((RunGpu<uint16_t, PerimeterFlavour::Visibility>(Wall(), 1, 4, BudgetFor(50))), SightLineAlloc);
  // Less than one line.
  EXPECT_THROW((RunGpu<uint16_t, PerimeterFlavour::Agl>(Wall(), 1, 4, 64)), SightLineAlloc);
}

TEST(GpuPerimeterPass, MorePointsThanTheTagBlockHoldsAreRefused) {
  gputest::Emulated<uint16_t> device;
  Tagged<uint16_t> t(Wall());
  PassObserverGroup g;
  for (int k = 0; k < 9; ++k) g.observers.push_back(t.ObserverAt(5 + 3 * k, 20, 2.0));
  g.Prepare();
  ZuGP::Sight::GpuPassInputs in;
  in.program = device.program;
  EXPECT_THROW((ZuGP::Sight::ConstructPerimeterSightLinesGPU<uint16_t, PerimeterFlavour::Agl>(in, Settings(), 4, g,
                                                                                              *t.index)),
               std::invalid_argument);
}

// Without progress ticks only the steps after an overflow ask; the second
// question stops the pass there, before the reverse walk.
TEST(GpuPerimeterPass, CancelIsHonouredAtTheStepsAfterAnOverflow) {
  gputest::Emulated<uint16_t> layouts;
  SightLinePassSettings s = Settings();
  s.progressTicks = 0;
  auto cancel = quor::ComPtr<gputest::CountingCancel>(new gputest::CountingCancel);
  s.progress.cancel = cancel.get();
  ZuGP::Sight::GpuPerimeterReport report;
  PassResult result;
  RunGpu<uint16_t, PerimeterFlavour::Visibility>(Hills(), 4, 2, BudgetFor(250), &report, &result, s);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(cancel->asked, 2);
  EXPECT_EQ(report.drains, 0);
}

// On a real device the pass gives the emulator's tags.
TEST(GpuPerimeterPass, ARealDeviceGivesTheEmulatorsTags) {
  if (Zu::GPU::Platform::s_CudaCapability() < 2) GTEST_SKIP() << "no CUDA device on this machine";
  ZuGP::DeviceChoice choice = ZuGP::ChooseDevice();
  if (!choice.context) GTEST_SKIP() << "no CUDA device context on this machine";
  ZuGP::SetUpDevice<uint16_t>(choice, nullptr);
  Tagged<uint16_t> t(Hills(), 0.13);
  PassObserverGroup g = Observers(t, 4);
  ZuGP::Sight::GpuPassInputs in;
  in.program = choice.program;
  ZuGP::Sight::ConstructPerimeterSightLinesGPU<uint16_t, PerimeterFlavour::Visibility>(in, Settings(), 16, g,
                                                                                      *t.index);
  ExpectSameTags(RunGpu<uint16_t, PerimeterFlavour::Visibility>(Hills(), 4, 16), TagsOf(t), false, "device");
}

}  // namespace
