/*
 * Builds the tables that let the platform's emulator run the viewshed kernels, one table per index
 * width. Small adapters unpack a launch's arguments by position and call the shared ZuDevice
 * bodies; MakeTable pairs them with the names in kViewshedKernels. RegisterViewshedEmulator hands
 * both tables over once and installs PoolExecutor, which spreads an emulated launch over the
 * worker pool. The argument positions in an adapter have to agree with the order in which the
 * launching code passes them.
 */
#include "GPZUFunctions/viewshed/gpu/EmulatedProgram.h"

#include "GPZUFunctions/framework/TaskGroup.h"
#include "GPZUFunctions/viewshed/gpu/KernelNames.h"
#include "GPZUFunctions/viewshed/gpu/Kernels.h"
#include "GPZUFunctions/viewshed/gpu/PerimeterKernels.h"
#include "GPZUFunctions/viewshed/gpu/SightLineKernels.h"
#include "platform/tessel/gpu/emulator.h"

#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ZuGP {

namespace {

using Zu::GPU::EmulatedCall;
using Zu::GPU::EmulatedKernel;
using Zu::GPU::KernelThread;

// The number given to U32 or F64 is the argument's place in the launch. Buffers arrive as 32-bit
// device addresses, which the bodies use together with c.arena.
template <class IdxT>
void Describe(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::DescribeDeviceStructsBody<IdxT>(c.arena, t, c.U32(0));
}
template <class IdxT>
void RowWindowInit(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::RowWindowInitBody<IdxT>(c.arena, t, c.U32(0));
}
// Takes its arguments in the order LaunchRandom passes them: generators, states, count, numbers.
// The two counts are cast to signed for the body.
void Generate(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::GPU_RNG_GenerateBody(c.arena, t, static_cast<int32_t>(c.U32(0)), c.U32(1), static_cast<int32_t>(c.U32(2)),
                                 c.U32(3));
}
template <class Task, class IdxT>
void TaskInit(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::TaskInitBody<Task, IdxT>(c.arena, t, c.U32(0), c.U32(1), c.U32(2));
}
template <class Task, class IdxT, bool kDescending>
void Construct(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::ConstructBody<Task, IdxT, kDescending>(c.arena, t, c.U32(0), c.U32(1), c.U32(2));
}
template <class Task, class IdxT>
void Hash1(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::HashPass1Body<Task, IdxT>(c.arena, t, c.U32(0), c.U32(1));
}
template <class Task, class IdxT>
void Hash2(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::HashPass2Body<Task, IdxT>(c.arena, t, c.U32(0), c.U32(1));
}
template <class Task, class IdxT>
void Hash3(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::HashPass3Body<Task, IdxT>(c.arena, t, c.U32(0), c.U32(1), c.U32(2));
}
// The plain test shares TestBody with the VU variant: false turns that part off, and the three
// zeros fill the parameters that TestVU takes from its launch.
template <class Task, class IdxT, bool kDescending>
void Test(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::TestBody<Task, IdxT, kDescending, false>(c.arena, t, c.U32(0), c.U32(1), 0.0, 0, 0);
}
// Reads five arguments in LaunchVU's order, so the double is argument 2 and counts as one place,
// not as two 32-bit words.
template <class Task, class IdxT, bool kDescending>
void TestVU(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::TestBody<Task, IdxT, kDescending, ZuDevice::TaskKind<Task>::kAgl>(c.arena, t, c.U32(0), c.U32(1), c.F64(2),
                                                                              c.U32(3), c.U32(4));
}
template <class Task>
void BeginCompress(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::BeginCompressBody<Task>(c.arena, t, c.U32(0));
}
template <class Task>
void Compress1(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::CompressPass1Body<Task>(c.arena, t, c.U32(0), c.U32(1));
}
template <class Task>
void Compress2(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::CompressPass2Body<Task>(c.arena, t, c.U32(0), c.U32(1));
}
template <class Task>
void EndCompress(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::EndCompressBody<Task>(c.arena, t, c.U32(0));
}

template <class IdxT>
void PerimeterInit(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::PerimeterInitBody<IdxT>(c.arena, t, c.U32(0), c.U32(1));
}
// Gets the state buffer alone: StageWindow puts the window's address into a word of that state
// before the launch.
template <class IdxT, bool kDescending>
void PerimeterConstruct(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::PerimeterConstructBody<IdxT, kDescending>(c.arena, t, c.U32(0));
}
template <class IdxT, bool kDescending>
void PerimeterTest(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::PerimeterTestBody<IdxT, kDescending>(c.arena, t, c.U32(0), c.U32(1));
}
template <class IdxT>
void PerimeterBeginCompress(const EmulatedCall& c, KernelThread& t) {
  ZuDevice::PerimeterBeginCompressBody<IdxT>(c.arena, t, c.U32(0));
}

// An entry whose body is not part of the program yet: the launch fails
// rather than leave its effect out unseen.
void NotBuilt(const EmulatedCall&, KernelThread&) {
  throw std::logic_error("the kernel's body is not part of this program");
}

struct Built {
  const char* name;
  Zu::GPU::EmulatedBody body;
  uint32_t shared;
};

// Fills the table in the order of kViewshedKernels, which also supplies the names and parameter
// lists. The adapters are found by name, so the order of the lists below does not matter, and a
// name that kViewshedKernels lacks finds no entry.
template <class IdxT>
std::array<EmulatedKernel, kViewshedKernelCount> MakeTable() {
  const Built built[] = {
      {"DescribeDeviceStructs", &Describe<IdxT>, 0},
      {"clRowWindow_Init", &RowWindowInit<IdxT>, 0},
      {"GPU_RNG_Generate", &Generate, ZuDevice::kRngSharedBytes},
      {"clConstructSightLinesTask_Init", &TaskInit<ZuDevice::SightLineTaskRecord<IdxT>, IdxT>, 0},
      {"clConstructAglSightLinesTask_Init", &TaskInit<ZuDevice::AglSightLineTaskRecord<IdxT>, IdxT>, 0},
  };
  // task is passed for its type alone; its value is never read.
  const auto steps = [&](const char* word, auto task) {
    using Task = decltype(task);
    const std::string w = word;
    // With the word AglSightLines and the step HashSightLinesPass1 this gives
    // clConstructAglSightLinesTask_HashSightLinesPass1.
    const auto name = [&](const char* step) { return "clConstruct" + w + "Task_" + step; };
    return std::vector<std::pair<std::string, Zu::GPU::EmulatedBody>>{
        {name("ConstructForwardSightLinesForRow"), &Construct<Task, IdxT, false>},
        {name("ConstructReverseSightLinesForRow"), &Construct<Task, IdxT, true>},
        {name("HashSightLinesPass1"), &Hash1<Task, IdxT>},
        {name("HashSightLinesPass2"), &Hash2<Task, IdxT>},
        {name("HashSightLinesPass3"), &Hash3<Task, IdxT>},
        {name("TestRowWindowForward"), &Test<Task, IdxT, false>},
        {name("TestRowWindowReverse"), &Test<Task, IdxT, true>},
        {name("TestRowWindowForwardVU"), &TestVU<Task, IdxT, false>},
        {name("TestRowWindowReverseVU"), &TestVU<Task, IdxT, true>},
        {name("BeginCompressSightLines"), &BeginCompress<Task>},
        {name("CompressSightLinesPass1"), &Compress1<Task>},
        {name("CompressSightLinesPass2"), &Compress2<Task>},
        {name("EndCompressSightLines"), &EndCompress<Task>},
    };
  };
  auto taskSteps = steps("SightLines", ZuDevice::SightLineTaskRecord<IdxT>{});
  const auto aglSteps = steps("AglSightLines", ZuDevice::AglSightLineTaskRecord<IdxT>{});
  taskSteps.insert(taskSteps.end(), aglSteps.begin(), aglSteps.end());
  using Perimeter = ZuDevice::PerimeterTaskRecord<IdxT>;
  // The steps that differ for perimeters have adapters of their own; the hash passes and the later
  // compress passes reuse the templates above on the perimeter record. There are no VU steps in
  // this list.
  const std::pair<std::string, Zu::GPU::EmulatedBody> perimeter[] = {
      {"Init", &PerimeterInit<IdxT>},
      {"ConstructForwardSightLines", &PerimeterConstruct<IdxT, false>},
      {"ConstructReverseSightLines", &PerimeterConstruct<IdxT, true>},
      {"HashSightLinesPass1", &Hash1<Perimeter, IdxT>},
      {"HashSightLinesPass2", &Hash2<Perimeter, IdxT>},
      {"HashSightLinesPass3", &Hash3<Perimeter, IdxT>},
      {"TestRowWindowForward", &PerimeterTest<IdxT, false>},
      {"TestRowWindowReverse", &PerimeterTest<IdxT, true>},
      {"BeginCompressSightLines", &PerimeterBeginCompress<IdxT>},
      {"CompressSightLinesPass1", &Compress1<Perimeter>},
      {"CompressSightLinesPass2", &Compress2<Perimeter>},
      {"EndCompressSightLines", &EndCompress<Perimeter>},
  };
  for (const auto& [step, body] : perimeter) taskSteps.emplace_back("clConstructPerimeterSightLinesTask_" + step, body);
  std::array<EmulatedKernel, kViewshedKernelCount> table{};
  for (std::size_t i = 0; i < kViewshedKernelCount; ++i) {
    // Every entry starts as NotBuilt, so a kernel that is listed but has no adapter throws when it
    // is launched.
    table[i] = EmulatedKernel{kViewshedKernels[i].name, kViewshedKernels[i].parameters, &NotBuilt, 0, false};
    for (const Built& b : built)
      if (std::strcmp(b.name, kViewshedKernels[i].name) == 0) {
        table[i].body = b.body;
        table[i].staticShared = b.shared;
      }
    for (const auto& [name, body] : taskSteps)
      if (name == kViewshedKernels[i].name) table[i].body = body;
  }
  return table;
}

// Runs the emulator's groups on the module's pool, a share per worker.
// Launches come from a pass's driving thread, never from a pool worker,
// which would wait for itself.
class PoolExecutor final : public Zu::GPU::IExecutor {
 public:
  // Splits n groups into interleaved shares and returns when all have run. With n = 10 and 4
  // workers, share 0 takes groups 0, 4 and 8, share 1 takes 1, 5 and 9, share 2 takes 2 and 6, and
  // share 3 takes 3 and 7.
  void Run(uint32_t n, const std::function<void(uint32_t)>& work) override {
    struct Share {
      // Points to the caller's function, which stays valid because Run waits for the group before
      // it returns.
      const std::function<void(uint32_t)>* work = nullptr;
      uint32_t first = 0, step = 1, n = 0;
      int32_t Run(CancelCellPointer*) {
        for (uint32_t i = first; i < n; i += step) (*work)(i);
        return 0;
      }
    };
    TaskGroup<Share> group;
    const uint32_t workers = group.ThreadCount() > 0 ? static_cast<uint32_t>(group.ThreadCount()) : 0;
    // No more shares than groups, so no worker is posted an empty one.
    const uint32_t shares = std::min<uint32_t>(n, workers);
    uint32_t posted = 0;
    for (; posted < shares; ++posted) {
      const int32_t r = group.Post([&](Share& s) noexcept {
        s.work = &work;
        s.first = posted;
        s.step = shares;
        s.n = n;
      });
      // posted then names the first share without a worker, where the loop after Wait picks up.
      if (r != 0) break;
    }
    group.Wait();
    // Shares no worker took run here.
    for (uint32_t first = posted; first < std::max<uint32_t>(shares, 1); ++first)
      for (uint32_t i = first; i < n; i += std::max<uint32_t>(shares, 1)) work(i);
  }
};

}  // namespace

void RegisterViewshedEmulator() {
  static std::once_flag once;
  // A throw inside leaves the flag unset, so the next call tries again. Concurrent callers wait
  // until the first is done.
  std::call_once(once, [] {
    // Static, so the pointers handed to the platform below stay valid after the call.
    static const auto t16 = MakeTable<uint16_t>();
    static const auto t32 = MakeTable<int32_t>();
    Zu::GPU::RegisterEmulatedProgram(kGpuProgramResourceType, kGpuProgram16, t16.data(), t16.size());
    Zu::GPU::RegisterEmulatedProgram(kGpuProgramResourceType, kGpuProgram32, t32.data(), t32.size());
    // The pool is started before the executor that posts to it is installed.
    static_thread_pool::Init();
    Zu::GPU::Platform::s_SetExecutor(std::make_shared<PoolExecutor>());
  });
}

}  // namespace ZuGP
