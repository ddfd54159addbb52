/*
 * Seeds one random-number state on the host and writes it out in the device's byte layout. Seed
 * takes a clock reading, SeedValue turns it into a value after the last one handed out, and
 * SeedFrom derives the seeded words and the table from that value alone, so equal values give
 * equal states. g_lastSeed is shared by the whole process; calling SeedFrom directly bypasses it.
 */
#include "GPZUFunctions/viewshed/gpu/GpuRng.h"

#include "GPZUFunctions/viewshed/gpu/DeviceLayout.h"
#include "GPZUFunctions/viewshed/gpu/Kernels.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace ZuGP {

// Odd primes in three bands, interleaved.
const uint32_t kGpuRngSeedTable[81] = {
    86028157u, 472882199u, 979137877u, 86028329u, 472882049u, 979138009u,
    86028221u, 472882073u, 979137893u, 86028223u, 472882099u, 979137917u,
    86028259u, 472882103u, 979137923u, 86028269u, 472882117u, 979137947u,
    86028277u, 472882141u, 979137949u, 86028301u, 472882169u, 979137959u,
    86028323u, 472882171u, 979137989u, 86028343u, 472882219u, 979138033u,
    86028353u, 472882253u, 979138073u, 86028389u, 472882259u, 979138081u,
    86028401u, 472882283u, 979138091u, 86028419u, 472882297u, 979138093u,
    86028433u, 472882337u, 979138117u, 86028451u, 472882391u, 979138133u,
    86028479u, 472882411u, 979138151u, 86028511u, 472882429u, 979138163u,
    86028539u, 472882447u, 979138183u, 86028563u, 472882453u, 979138187u,
    86028581u, 472882477u, 979138189u, 86028583u, 472882499u, 979138207u,
    86028611u, 472882511u, 979138213u, 86028643u, 472882537u, 86028673u,
    472882559u, 86028697u, 472882573u, 86028731u, 86028743u, 86028829u,
    472882517u, 979138219u, 472882661u,
};

namespace {
uint32_t CounterLow() {
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}
std::atomic<uint32_t> g_lastSeed{0};
}  // namespace

uint32_t GPU_RNG::SeedValue(uint32_t counter) {
  uint32_t previous = g_lastSeed.load();
  uint32_t q;
  // The signed difference keeps the order across a wrap of the 32-bit counter: after 0xFFFFFFFF a
  // reading of 2 is 3 ahead and is taken, while a reading of 100 after 100 becomes 101. A failed
  // exchange reloads previous, so q is worked out again and two racing threads do not leave with
  // the same value.
  do {
    q = counter;
    // Not after the last seed (the counter has not moved): one past it.
    if (static_cast<int32_t>(q - previous) <= 0) q = previous + 1;
  } while (!g_lastSeed.compare_exchange_weak(previous, q));
  return q;
}

void GPU_RNG::Seed() { SeedFrom(SeedValue(CounterLow())); }

void GPU_RNG::SeedFrom(uint32_t q) {
  x = y = 0;
  c = 0;
  // Recomputed by the first step, but staged before it: never left unset.
  borrow = 0;
  z = q;
  // Five neighbouring entries are used, wrapping at the end of the table: q = 161 gives k = 80, so
  // w takes the last entry and jsr the first.
  const uint32_t k = q % 81u;
  w = kGpuRngSeedTable[k];
  jsr = kGpuRngSeedTable[(k + 1) % 81u];
  jcong = kGpuRngSeedTable[(k + 2) % 81u];
  a = kGpuRngSeedTable[(k + 3) % 81u];
  b = kGpuRngSeedTable[(k + 4) % 81u];
  // Filled last, because the steps start from the four words set above.
  for (uint32_t i = 0; i < 256; ++i) t[i] = ZuDevice::KissStep(z, w, jsr, jcong);
}

uint32_t GPU_RNG::GetStagedSize(Zu::GPU::ContextPtr) { return GpuRngLayout().size; }

// Only the fields are written; any bytes between them keep what the destination held.
void GPU_RNG::Stage(Zu::GPU::ContextPtr, void* destination, uint32_t& size) {
  const RngLayout& l = GpuRngLayout();
  auto* d = static_cast<unsigned char*>(destination);
  std::memcpy(d + l.scale, &scale, 4);
  std::memcpy(d + l.z, &z, 4);
  std::memcpy(d + l.w, &w, 4);
  std::memcpy(d + l.jsr, &jsr, 4);
  std::memcpy(d + l.jcong, &jcong, 4);
  std::memcpy(d + l.a, &a, 4);
  std::memcpy(d + l.b, &b, 4);
  std::memcpy(d + l.t, t, sizeof t);
  std::memcpy(d + l.x, &x, 4);
  std::memcpy(d + l.y, &y, 4);
  std::memcpy(d + l.borrow, &borrow, 4);
  std::memcpy(d + l.c, &c, 1);
  size = l.size;
}

ZuDevice::GPU_RNG GPU_RNG::Record() const {
  ZuDevice::GPU_RNG r{};
  r.scale = scale;
  r.z = z, r.w = w, r.jsr = jsr, r.jcong = jcong, r.a = a, r.b = b;
  std::memcpy(r.t, t, sizeof t);
  r.x = x, r.y = y, r.borrow = borrow, r.c = c;
  return r;
}

}  // namespace ZuGP
