// The emulator's own machinery, with kernels of the test's: group shapes
// and shared memory, barriers, atomics across groups running in parallel,
// argument checking, transfers held to their buffers, and a full arena.
#include "gpu_fixture.h"

#include "GPZUFunctions/viewshed/gpu/GpuKernel.h"

#include <numeric>

namespace {

using Zu::GPU::EmulatedCall;
using Zu::GPU::KernelThread;

// Reverses each group's slice through shared memory: every thread writes,
// waits at the barrier, then reads its mirror's value.
void ReverseInGroups(const EmulatedCall& c, KernelThread& t) {
  // The launch arguments are 32-bit device addresses, and the arena turns each into a host
  // pointer.
  const uint32_t* in = c.arena.At<uint32_t>(c.U32(0));
  uint32_t* out = c.arena.At<uint32_t>(c.U32(1));
  auto* shared = reinterpret_cast<uint32_t*>(t.shared);
  // The shared slot is picked by the place within the group, the input by the place in the whole
  // launch, so each group fills its own slots 0 to blockWidth - 1.
  shared[t.threadX] = in[t.GlobalX()];
  // Without this wait a thread could read its mirror's slot before the mirror has written it.
  Zu::GPU::GroupBarrier(t);
  // In groups of 64, item 67 is thread 3 of the second group. It reads slot 64 - 1 - 3 = 60, which
  // item 124 filled.
  out[t.GlobalX()] = shared[t.blockWidth - 1 - t.threadX];
}
// Counts the items and sums a double argument into a float.
void Count(const EmulatedCall& c, KernelThread& t) {
  uint32_t* counter = c.arena.At<uint32_t>(c.U32(0));
  // The limit keeps threads beyond the item count from being counted, should the launch be made up
  // of whole groups.
  if (t.GlobalX() < c.U32(1)) Zu::GPU::AtomicAdd(counter, 1u);
  // One thread per launch adds the double, so the float in the word after the counter grows by the
  // argument once, however many items run.
  if (t.GlobalX() == 0) Zu::GPU::AtomicAdd(c.arena.At<float>(c.U32(0) + 4), static_cast<float>(c.F64(2)));
}
// Records its launch shape for the 2-D check.
void Mark(const EmulatedCall& c, KernelThread& t) {
  const uint32_t x = t.GlobalX(), y = t.GlobalY();
  // Threads outside the 5 by 3 grid must not write: x = 5, y = 0 would land on index 5, the cell
  // of x = 0, y = 1.
  if (x < 5 && y < 3) Zu::GPU::AtomicAdd(c.arena.At<uint32_t>(c.U32(0)) + y * 5 + x, 1u);
}

// Each row gives the name, the declared arguments in order (u for a 32-bit value, d for a double)
// and the body. The last flag is true for the one kernel that waits at a barrier.
const Zu::GPU::EmulatedKernel kTestKernels[] = {
    {"Reverse", "uu", &ReverseInGroups, 0, true},
    {"Count", "uud", &Count, 0, false},
    {"Mark", "u", &Mark, 0, false},
};
constexpr uint32_t kTestProgram = 9001;

struct Fixture : ::testing::Test {
  void SetUp() override {
    ZuGP::RegisterViewshedEmulator();  // the pool as executor
    // The resource type 412 and the program number must be the same here and in CreateProgram
    // below, and the registration has to come first.
    Zu::GPU::RegisterEmulatedProgram(412, kTestProgram, kTestKernels, std::size(kTestKernels));
    // The arena is 8 MiB, which the test that fills it with 1 MiB buffers relies on.
    context = Zu::GPU::CreateEmulatorContext(8u << 20);
    program = context->CreateProgram(nullptr, kTestProgram, 412, 0);
  }
  Zu::GPU::ContextPtr context;
  Zu::GPU::ProgramPtr program;
};

TEST_F(Fixture, BarriersAndSharedMemoryWithinGroups) {
  // The count is a whole multiple of the group, 2560 items, because the kernel indexes both
  // buffers without a bounds check.
  const uint32_t group = 64, n = group * 40;
  std::vector<uint32_t> in(n);
  std::iota(in.begin(), in.end(), 0u);
  auto a = context->CreateBuffer(0, n * 4), b = context->CreateBuffer(0, n * 4);
  context->WriteBuffer(a, 0, n * 4, in.data());
  auto k = ZuGP::CreateKernelByName(program, "Reverse");
  Zu::GPU::LaunchRange shape = Zu::GPU::LaunchRange::Items(n);
  shape.local[0] = group;
  k.kernel->SetShape(shape);
  // One 32-bit slot per thread, 256 bytes for a group of 64; it has to follow the group size set
  // in the shape.
  k.kernel->SetLocalMemory(group * 4);
  k.Launch2(a, b);
  std::vector<uint32_t> out(n);
  context->ReadBuffer(b, 0, n * 4, out.data());
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], (i / group) * group + (group - 1 - i % group)) << i;
}

TEST_F(Fixture, AtomicsAcrossParallelGroups) {
  // Two zeroed words: the counter, then the float sum at byte 4.
  auto counter = context->CreateFilledBuffer(0, 8, 0);
  auto k = ZuGP::CreateKernelByName(program, "Count");
  // An odd count does not split evenly into groups of an even size, so the limit in the kernel
  // matters.
  const uint32_t items = 100003;
  k.kernel->SetShape(Zu::GPU::LaunchRange::Items(items));
  for (int i = 0; i < 3; ++i) {
    const uint32_t limit = items;
    const double add = 0.5;
    // Each argument is a width, a size and the address of its value. The call is variadic, so
    // nothing converts the types: hence the unsigned literals and the casts to const void*.
    k.kernel->Invoke(3, 4u, 4u, counter->ArgumentPointer(), 4u, 4u, static_cast<const void*>(&limit), 8u, 8u,
                     static_cast<const void*>(&add));
  }
  uint32_t got[2];
  context->ReadBuffer(counter, 0, 8, got);
  EXPECT_EQ(got[0], 3 * items);
  float sum;
  // The second word holds the bits of a float, so they are copied, not converted. Three times 0.5
  // is exact in binary, which allows the comparison for equality.
  std::memcpy(&sum, &got[1], 4);
  EXPECT_EQ(sum, 1.5f);
}

TEST_F(Fixture, TwoDimensionalShapeCoversEveryItemOnce) {
  auto marks = context->CreateFilledBuffer(0, 15 * 4, 0);
  auto k = ZuGP::CreateKernelByName(program, "Mark");
  // Items sets the first dimension; the second is added by hand, which makes 5 by 3 = 15 items.
  Zu::GPU::LaunchRange shape = Zu::GPU::LaunchRange::Items(5);
  shape.dimensions = 2;
  shape.global[1] = 3;
  k.kernel->PrepareShape(&shape);
  EXPECT_GT(shape.local[0], 0u);
  EXPECT_GT(shape.local[1], 0u);
  k.kernel->SetShape(shape);
  k.Launch1(marks);
  std::vector<uint32_t> got(15);
  context->ReadBuffer(marks, 0, 60, got.data());
  // A missed item would leave a 0 and one run twice a 2, so comparing with all ones catches both.
  EXPECT_EQ(got, std::vector<uint32_t>(15, 1u));
}

TEST_F(Fixture, LaunchesAndTransfersAreChecked) {
  auto a = context->CreateBuffer(0, 64);
  auto k = ZuGP::CreateKernelByName(program, "Count");
  const uint32_t v = 1;
  // Too few arguments; a 32-bit value where a double is declared.
  EXPECT_THROW(k.Launch2(a, a), Zu::GPU::GpuException);
  // The first two arguments are well formed, so the throw can only come from the width of the
  // third.
  EXPECT_THROW(k.kernel->Invoke(3, 4u, 4u, a->ArgumentPointer(), 4u, 4u, static_cast<const void*>(&v), 4u, 4u,
                                static_cast<const void*>(&v)),
               Zu::GPU::GpuException);
  // A group larger than the emulator runs.
  Zu::GPU::LaunchRange big = Zu::GPU::LaunchRange::Items(4096);
  big.local[0] = 1024;
  k.kernel->SetShape(big);
  const double d = 0;
  // The arguments now match the declaration, which leaves the group size as the reason to throw.
  EXPECT_THROW(k.kernel->Invoke(3, 4u, 4u, a->ArgumentPointer(), 4u, 4u, static_cast<const void*>(&v), 8u, 8u,
                                static_cast<const void*>(&d)),
               Zu::GPU::GpuException);
  // Every kernel of the program has its body: the perimeter task's last
  // one to come runs too.
  auto vs = context->CreateProgram(nullptr, ZuGP::kGpuProgram16, 412, 0);
  auto compress = ZuGP::CreateKernelByName(vs, "clConstructPerimeterSightLinesTask_BeginCompressSightLines");
  EXPECT_NO_THROW(compress.LaunchSingle(a));

  std::vector<unsigned char> host(128, 0);
  // The host vector is larger than the device buffer, so it is the 64 bytes of the buffer that set
  // the limit here.
  EXPECT_THROW(context->WriteBuffer(a, 0, 65, host.data()), Zu::GPU::GpuException);
  // The range starts inside the buffer but ends at 60 + 8 = 68.
  EXPECT_THROW(context->ReadBuffer(a, 60, 8, host.data()), Zu::GPU::GpuException);
  EXPECT_THROW(context->CopyBuffer(a, 1, 0, 64, a), Zu::GPU::GpuException);
  // The offset plus 2 wraps round to 1, so a check that simply added the two would let this
  // through.
  EXPECT_THROW(context->WriteBuffer(a, UINT64_MAX, 2, host.data()), Zu::GPU::GpuException);
  // A transfer that ends exactly at the buffer's end is allowed.
  EXPECT_NO_THROW(context->WriteBuffer(a, 0, 64, host.data()));
}

TEST_F(Fixture, ArenaRunsOutAndTakesFreedRoomBack) {
  std::vector<Zu::GPU::BufferPtr> held;
  try {
    // The loop has no other way out than the exception of a full arena.
    for (;;) held.push_back(context->CreateBuffer(0, 1u << 20));
  } catch (const Zu::GPU::GpuException& e) {
    EXPECT_EQ(e.Code(), Zu::GPU::kOutOfDeviceMemory);
  }
  // Up to two of the eight possible buffers may be missing, since the arena need not give all its
  // room to them.
  EXPECT_GE(held.size(), 6u);
  std::set<uint32_t> addresses;
  for (const auto& b : held) {
    EXPECT_NE(*b->ArgumentPointer(), 0u);
    addresses.insert(*b->ArgumentPointer());
  }
  // The set drops duplicates, so equal sizes mean that no two live buffers share an address.
  EXPECT_EQ(addresses.size(), held.size());
  held.pop_back();
  held.pop_back();
  // Twice the size of a freed buffer: the request fits only if the room of the last two is joined
  // again.
  EXPECT_NO_THROW(held.push_back(context->CreateBuffer(0, 2u << 20)));
}

}  // namespace
