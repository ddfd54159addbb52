#pragma once
// Tag updates of the perimeter test kernels, made by many work items at
// once. Each keeps the CPU pass's rule (PerimeterTags.h: the nearest line
// of a side wins, a tie goes to the smaller margin or the larger angle);
// since that rule is a total order on what a side holds, the result does
// not depend on the order in which the items arrive.
//
// Visibility: the slot's four 16-bit words (two keys, two margins) are one
// 8-byte-aligned word, replaced whole by a 64-bit compare-and-swap, as the
// CPU lanes do (PutVisibilitySideShared).
// Above ground level: a side's key and angle lie in different words of the
// block, so no single word holds them. The window image carries, beside
// the points, one 64-bit side word per slot and side, ordered so that the
// winner is the smallest (key above, angle below, inverted), and taken by
// an atomic minimum; the host puts the winners back into the tag blocks
// with the CPU's own update when it reads the window back.
#include "GPZUFunctions/viewshed/gridindex/PerimeterTags.h"

#include <cstdint>
#include <cstring>

#if !defined(__CUDA_ARCH__)
#include <atomic>
#endif

namespace ZuDevice {

// Side words a point carries in the above-ground-level image.
inline constexpr uint32_t kAglSideWords = 2 * ZuGP::kAglSlots;
// A side no line reached.
inline constexpr uint64_t kNoSide = ~uint64_t{0};

GPZU_HOST_DEVICE inline void AtomicMin64(uint64_t* p, uint64_t v) {
#if defined(__CUDA_ARCH__)
  atomicMin(reinterpret_cast<unsigned long long*>(p), static_cast<unsigned long long>(v));
#else
  std::atomic_ref<uint64_t> a(*p);
  uint64_t held = a.load(std::memory_order_relaxed);
  while (v < held && !a.compare_exchange_weak(held, v)) {
  }
#endif
}

// A float's bits in an order that grows with its value.
GPZU_HOST_DEVICE inline uint32_t OrderedBits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}
GPZU_HOST_DEVICE inline float FromOrderedBits(uint32_t o) {
  const uint32_t b = (o & 0x80000000u) ? (o & 0x7FFFFFFFu) : ~o;
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

// The side word of a line: smaller is nearer, and at one distance a larger
// angle; a key of 0 (no line) is kNoSide.
GPZU_HOST_DEVICE inline uint64_t AglSideWord(uint16_t key, float nadir) {
  if (key == 0) return kNoSide;
  return (static_cast<uint64_t>(key) << 32) | (0xFFFFFFFFu - OrderedBits(nadir));
}
GPZU_HOST_DEVICE inline void AglSideOf(uint64_t word, uint16_t* key, float* nadir) {
  *key = static_cast<uint16_t>(word >> 32);
  *nadir = FromOrderedBits(0xFFFFFFFFu - static_cast<uint32_t>(word & 0xFFFFFFFFu));
}

}  // namespace ZuDevice
