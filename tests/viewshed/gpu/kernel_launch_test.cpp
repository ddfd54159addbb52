// What the kernel object hands the platform: every argument as (width,
// size, address of its value), buffers by the address of their device
// address, in kernel order; LaunchSingle resets the shape, the others keep
// it; the task kernel names from their patterns.
#include "GPZUFunctions/viewshed/gpu/GpuKernel.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

// The value is a copy of the bytes passed, widened with zeros; the address is kept to tell a
// pointer to the original from one to a copy.
struct Arg {
  uint32_t alignment, size;
  uint64_t value;
  const void* address;
};

class RecordingKernel final : public Zu::GPU::IKernel {
 public:
  uint32_t MaxGroupSize() override { return 64; }
  void PrepareShape(Zu::GPU::LaunchRange*) override {}
  void SetShape(const Zu::GPU::LaunchRange& s) override { shape = s, ++shapes; }
  void SetLocalMemory(uint32_t) override {}
  void Invoke(uint32_t count, ...) override {
    // Only the arguments of the latest launch are kept.
    args.clear();
    va_list l;
    va_start(l, count);
    for (uint32_t i = 0; i < count; ++i) {
      // Braces evaluate their items from left to right, so the width is read before the size. The
      // arguments of an ordinary function call would have no such order.
      Arg a{va_arg(l, uint32_t), va_arg(l, uint32_t), 0, nullptr};
      a.address = va_arg(l, const void*);
      // The value starts as zero, so a 4-byte argument fills the low half on a little-endian host
      // and compares as a plain number. Sizes above 8 would overrun it.
      std::memcpy(&a.value, a.address, a.size);
      args.push_back(a);
    }
    va_end(l);
  }
  Zu::GPU::LaunchRange shape;
  int shapes = 0;
  std::vector<Arg> args;
};

class FakeBuffer final : public Zu::GPU::IBuffer {
 public:
  explicit FakeBuffer(uint32_t address) : address_(address) {}
  // The pointer leads to the member itself, so it stays valid and the same for as long as the
  // buffer lives.
  const uint32_t* ArgumentPointer() const override { return &address_; }
  uint64_t Size() const override { return 1u << 30; }

 private:
  uint32_t address_;
};

TEST(GpuKernelLaunch, ArgumentsTravelAsWidthSizeAndAddress) {
  auto recorder = std::make_shared<RecordingKernel>();
  ZuGP::GpuKernel k;
  k.kernel = recorder;
  // The three addresses differ, so arguments in the wrong order show up as wrong values.
  auto a = std::make_shared<FakeBuffer>(0x100), b = std::make_shared<FakeBuffer>(0x2000),
       c = std::make_shared<FakeBuffer>(0x30000);
  Zu::GPU::LaunchRange custom = Zu::GPU::LaunchRange::Items(999);
  // The shape is set once, before all launches, with an unusual size that the loop looks for after
  // each of them.
  recorder->SetShape(custom);

  struct Case {
    const char* what;
    std::function<void()> launch;
    // One number stands for both width and size, which are equal for the 4-byte and 8-byte
    // arguments used here.
    std::vector<std::pair<uint32_t, uint64_t>> want;  // size, value
  };
  const double error = 2.5;
  uint64_t errorBits;
  // The recorder keeps raw bits, so the double is expected as its bit pattern and not as a
  // converted integer.
  std::memcpy(&errorBits, &error, 8);
  const std::vector<Case> cases = {
      {"Launch3", [&] { k.Launch3(a, b, c); }, {{4, 0x100}, {4, 0x2000}, {4, 0x30000}}},
      {"Launch2", [&] { k.Launch2(b, a); }, {{4, 0x2000}, {4, 0x100}}},
      {"Launch1", [&] { k.Launch1(c); }, {{4, 0x30000}}},
      {"LaunchWithRow", [&] { k.LaunchWithRow(a, b, 7); }, {{4, 0x100}, {4, 0x2000}, {4, 7}}},
      {"LaunchVU", [&] { k.LaunchVU(a, b, error, 11, c); }, {{4, 0x100}, {4, 0x2000}, {8, errorBits}, {4, 11}, {4, 0x30000}}},
      {"LaunchRandom", [&] { k.LaunchRandom(16, a, 4096, b); }, {{4, 16}, {4, 0x100}, {4, 4096}, {4, 0x2000}}},
  };
  // The loop's c hides the buffer c, but the lambdas captured the buffer where they were written
  // and still launch with it.
  for (const Case& c : cases) {
    c.launch();
    ASSERT_EQ(recorder->args.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(recorder->args[i].alignment, c.want[i].first) << c.what << " argument " << i;
      EXPECT_EQ(recorder->args[i].size, c.want[i].first) << c.what << " argument " << i;
      EXPECT_EQ(recorder->args[i].value, c.want[i].second) << c.what << " argument " << i;
    }
    EXPECT_EQ(recorder->shape.global[0], 999u) << c.what << " keeps the shape";
  }
  // A buffer goes by the address of its device address, not a copy.
  k.Launch1(a);
  // The values checked above would also match for a copy; only comparing the pointers tells the
  // two apart.
  EXPECT_EQ(recorder->args[0].address, a->ArgumentPointer());

  // This has to come after the loop, as it replaces the shape of 999 items by a single one.
  k.LaunchSingle(a);
  EXPECT_EQ(recorder->shape.dimensions, 1u);
  EXPECT_EQ(recorder->shape.global[0], 1u);
  EXPECT_EQ(recorder->shape.local[0], 1u);
  // A null buffer is reported by an exception before any address is taken from it.
  EXPECT_THROW(k.Launch1(nullptr), Zu::GPU::GpuException);
}

TEST(GpuKernelLaunch, NamesFromPatterns) {
  EXPECT_EQ(ZuGP::FormatKernelName("clConstruct%sTask_Init", ZuGP::kSightLinesWord), "clConstructSightLinesTask_Init");
  EXPECT_EQ(ZuGP::FormatKernelName("clConstruct%sTask_TestRowWindowReverseVU", ZuGP::kAglSightLinesWord),
            "clConstructAglSightLinesTask_TestRowWindowReverseVU");
  // A pattern without a placeholder comes back unchanged, whatever word is given.
  EXPECT_EQ(ZuGP::FormatKernelName("GPU_RNG_Generate", ZuGP::kSightLinesWord), "GPU_RNG_Generate");
}

}  // namespace
