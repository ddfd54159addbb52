#pragma once
// What a kernel body sees of the platform, alike on a device and in the
// emulator: the arena its 32-bit addresses point into, its place in the
// launch, the group's shared memory, a group barrier and atomics. Kernel
// bodies are GPZU_HOST_DEVICE functions over these; a device program
// wraps them in thin __global__ entries, the emulator calls them itself.
#include "platform/com/host_device.h"

#include <cstdint>
#if !defined(__CUDA_ARCH__)
#include <atomic>
#include <cstring>
#endif

namespace Zu::GPU {

// Device addresses are byte offsets from base; 0 is no buffer.
struct DeviceArena {
  unsigned char* base;
  template <class T>
  GPZU_HOST_DEVICE T* At(uint32_t offset) const {
    return reinterpret_cast<T*>(base + offset);
  }
  GPZU_HOST_DEVICE uint32_t OffsetOf(const void* p) const {
    return static_cast<uint32_t>(static_cast<const unsigned char*>(p) - base);
  }
};

struct KernelThread {
  uint32_t threadX, threadY;
  uint32_t blockX, blockY;
  uint32_t blockWidth, blockHeight;
  uint32_t gridWidth, gridHeight;
  unsigned char* shared;  // the group's shared memory
  void* group;            // the emulator's group; null on a device
  GPZU_HOST_DEVICE uint32_t GlobalX() const { return blockX * blockWidth + threadX; }
  GPZU_HOST_DEVICE uint32_t GlobalY() const { return blockY * blockHeight + threadY; }
};

#if !defined(__CUDA_ARCH__)
// The emulator's barrier: every thread of the group reaches it before any
// goes on.
void EmulatorBarrier(void* group);
#endif

GPZU_HOST_DEVICE inline void GroupBarrier(const KernelThread& t) {
#if defined(__CUDA_ARCH__)
  (void)t;
  __syncthreads();
#else
  EmulatorBarrier(t.group);
#endif
}

GPZU_HOST_DEVICE inline uint32_t AtomicAdd(uint32_t* p, uint32_t v) {
#if defined(__CUDA_ARCH__)
  return atomicAdd(p, v);
#else
  return std::atomic_ref<uint32_t>(*p).fetch_add(v);
#endif
}

GPZU_HOST_DEVICE inline uint32_t AtomicSub(uint32_t* p, uint32_t v) {
#if defined(__CUDA_ARCH__)
  return atomicSub(p, v);
#else
  return std::atomic_ref<uint32_t>(*p).fetch_sub(v);
#endif
}

GPZU_HOST_DEVICE inline float AtomicAdd(float* p, float v) {
#if defined(__CUDA_ARCH__)
  return atomicAdd(p, v);
#else
  return std::atomic_ref<float>(*p).fetch_add(v);
#endif
}

}  // namespace Zu::GPU
