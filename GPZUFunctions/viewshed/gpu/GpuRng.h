#pragma once
// The host copy of one device random-number state (KISS plus a
// subtract-with-borrow table, Kernels.h), seeded on the host and staged at
// the offsets the device program reports. The states live on in device
// memory afterwards and are never read back.
#include "GPZUFunctions/viewshed/gpu/DeviceRecords.h"
#include "platform/tessel/gpu/gpu.h"

#include <cstdint>

namespace ZuGP {

// The ring of 81 primes the seed reads from.
extern const uint32_t kGpuRngSeedTable[81];

class GPU_RNG final : public Zu::GPU::IStager {
 public:
  GPU_RNG() { Seed(); }
  explicit GPU_RNG(uint32_t counter) { SeedFrom(counter); }

  // Seeds from the performance counter. Seeds taken in a tight loop use
  // distinct counter values (one past the last when the counter has not
  // moved), so no two states of a task are alike.
  void Seed();
  // The counter value a seed uses for a reading of the counter: the
  // reading, or one past the last value used when the reading is not
  // after it.
  static uint32_t SeedValue(uint32_t counter);
  // The seed of one counter value q.
  void SeedFrom(uint32_t q);

  uint32_t GetStagedSize(Zu::GPU::ContextPtr context) override;
  void Stage(Zu::GPU::ContextPtr context, void* destination, uint32_t& size) override;
  void Unstage(Zu::GPU::ContextPtr, void*, uint32_t&) override {}

  // The state as the device record (for host-side stepping and checks).
  ZuDevice::GPU_RNG Record() const;

  float scale = 0x1p-32f;
  uint32_t z = 0, w = 0, jsr = 0, jcong = 0, a = 0, b = 0;
  uint32_t t[256] = {};
  uint32_t x = 0, y = 0, borrow = 0;
  uint8_t c = 0;
};

}  // namespace ZuGP
