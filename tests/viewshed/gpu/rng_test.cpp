// The generator: its seed from the ring of primes, its steps against a
// plain host transcription of the algorithm, and the emulator's kernel
// against the host stepping the same states.
#include "gpu_fixture.h"

#include "GPZUFunctions/viewshed/gpu/GpuRng.h"
#include "GPZUFunctions/viewshed/gpu/Kernels.h"

#include <set>

namespace {

using gputest::Emulated;

// The textbook KISS step, written out apart from the code under test.
struct Kiss {
  uint32_t z, w, jsr, jcong;
  uint32_t Next() {
    z = 36969u * (z & 65535u) + (z >> 16);
    w = 18000u * (w & 65535u) + (w >> 16);
    jcong = 69069u * jcong + 1234567u;
    jsr ^= (jsr << 17), jsr ^= (jsr >> 13), jsr ^= (jsr << 5);
    return (((z << 16) + w) ^ jcong) + jsr;
  }
};

TEST(GpuRng, SeedReadsTheRingOfPrimesAndFillsTheTableByKiss) {
  const uint32_t q = 78 + 81 * 1000;  // q mod 81 = 78: the ring wraps after two entries
  ZuGP::GPU_RNG r(q);
  const uint32_t* T = ZuGP::kGpuRngSeedTable;
  EXPECT_EQ(r.a, T[0]);
  EXPECT_EQ(r.b, T[1]);
  EXPECT_EQ(r.x, 0u);
  EXPECT_EQ(r.y, 0u);
  EXPECT_EQ(r.borrow, 0u);
  EXPECT_EQ(r.c, 0u);
  Kiss k{q, T[78], T[79], T[80]};
  for (int i = 0; i < 256; ++i) ASSERT_EQ(r.t[i], k.Next()) << i;
  // The KISS part goes on from where the table's filling left it.
  EXPECT_EQ(r.z, k.z);
  EXPECT_EQ(r.w, k.w);
  EXPECT_EQ(r.jsr, k.jsr);
  EXPECT_EQ(r.jcong, k.jcong);
  EXPECT_EQ(r.scale, 0x1p-32f);
  // The table's fixed ends, distinct odd primes in three bands.
  EXPECT_EQ((std::vector<uint32_t>(T, T + 6)),
            (std::vector<uint32_t>{86028157, 472882199, 979137877, 86028329, 472882049, 979138009}));
  EXPECT_EQ((std::vector<uint32_t>(T + 77, T + 81)), (std::vector<uint32_t>{86028829, 472882517, 979138219, 472882661}));
  std::set<uint32_t> distinct(T, T + 81);
  EXPECT_EQ(distinct.size(), 81u);
  for (int i = 0; i < 81; ++i) {
    const uint32_t p = T[i];
    const bool band = (p >= 86028157 && p <= 86028829) || (p >= 472882049 && p <= 472882661) ||
                      (p >= 979137877 && p <= 979138219);
    EXPECT_TRUE(band) << p;
    for (uint32_t d = 2; d * d <= p; ++d) ASSERT_NE(p % d, 0u) << p << " is not prime";
  }
}

TEST(GpuRng, FirstStepAndRange) {
  ZuGP::GPU_RNG r(12345);
  ZuDevice::GPU_RNG s = r.Record();
  const uint32_t t35 = s.t[35], t20 = s.t[20];
  Kiss k{s.z, s.w, s.jsr, s.jcong};
  const float v = ZuDevice::GPU_RNG_Next(&s);
  EXPECT_EQ(s.borrow, 0u);
  EXPECT_EQ(s.c, 1u);
  EXPECT_EQ(s.t[1], t35 - t20);
  EXPECT_EQ(v, 0x1p-32f * static_cast<float>(k.Next() + (t35 - t20)));
  for (int i = 0; i < 100000; ++i) {
    const float u = ZuDevice::GPU_RNG_Next(&s);
    ASSERT_GE(u, 0.0f);
    ASSERT_LE(u, 1.0f);
  }
  // Sums at the top of the range round up to 1 exactly.
  EXPECT_EQ(0x1p-32f * static_cast<float>(4294967168u), 1.0f);
}

// A counter that has not moved between seeds still gives distinct states.
TEST(GpuRng, SeedsTakenInATightLoopDiffer) {
  const uint32_t base = ZuGP::GPU_RNG::SeedValue(0x40000000u);
  std::set<uint32_t> values = {base};
  for (int i = 0; i < 100; ++i) values.insert(ZuGP::GPU_RNG::SeedValue(base));
  EXPECT_EQ(values.size(), 101u);
  EXPECT_EQ(*values.rbegin(), base + 100);
  // A counter that moved on is taken as it reads.
  EXPECT_EQ(ZuGP::GPU_RNG::SeedValue(base + 1000), base + 1000);
  std::set<uint32_t> states;
  for (int i = 0; i < 500; ++i) states.insert(ZuGP::GPU_RNG().t[0]);
  EXPECT_EQ(states.size(), 500u);
}

// The kernel on the emulator, states staged at the reported layout, against
// the host stepping copies of the same states: value j from state j mod n,
// and a second launch going on where the first ended.
TEST(GpuRng, EmulatorSequencesEqualHostSequences) {
  Emulated<uint16_t> gpu;
  const uint32_t n = 37, values = 1000;
  std::vector<ZuGP::GPU_RNG> states;
  for (uint32_t i = 0; i < n; ++i) states.emplace_back(1000u + 7u * i);
  const uint32_t size = states[0].GetStagedSize(gpu.context);
  ASSERT_EQ(size, 1068u);
  std::vector<unsigned char> image(size * n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t written = 0;
    states[i].Stage(gpu.context, image.data() + i * size, written);
    ASSERT_EQ(written, size);
  }
  auto stateBuffer = gpu.context->CreateBuffer(0, image.size());
  gpu.context->WriteBuffer(stateBuffer, 0, image.size(), image.data());
  auto out = gpu.context->CreateBuffer(0, values * 4);
  auto k = ZuGP::CreateKernelByName(gpu.program, "GPU_RNG_Generate");
  Zu::GPU::LaunchRange shape = Zu::GPU::LaunchRange::Items(n);
  shape.local[0] = ZuDevice::kRngStatesPerGroup;
  k.kernel->SetShape(shape);

  std::vector<ZuDevice::GPU_RNG> host;
  for (const auto& s : states) host.push_back(s.Record());
  for (int launch = 0; launch < 2; ++launch) {
    k.LaunchRandom(n, stateBuffer, values, out);
    std::vector<float> got(values);
    gpu.context->ReadBuffer(out, 0, values * 4, got.data());
    for (uint32_t j = 0; j < values; ++j) {
      const float want = ZuDevice::GPU_RNG_Next(&host[j % n]);
      ASSERT_EQ(std::memcmp(&got[j], &want, 4), 0) << "launch " << launch << " value " << j;
    }
  }
}

}  // namespace
