#pragma once
// What the perimeter pass leaves in a grid point's tag block, and the rule
// that decides the point from it, for the CPU and the device alike (plain
// data in, no allocation).
//
// A point is judged by the two perimeter lines that pass nearest it, one
// on either side: each gives the horizon it carried to the point's
// distance, and the point's horizon is the two interpolated by how near
// each line passes (the lines fan out from the observer point, so their
// perpendicular distances at the point stand for the azimuths). Votes of
// every nearby line instead let a line beside a crest outvote the one over
// it. A point that only one side reaches (on the DEM's edge) takes that
// line alone.
//
// Per observer slot a side is its line's perpendicular distance, quantised
// (kPerimeterSideUnits a cell, 0 for no line yet), and:
//   Visibility (kVisibilitySlots): the point's nadir angle less the
//     line's horizon, as the upper half of a float (rounded to nearest; the
//     sign, which decides, is kept); the slot's four 16-bit words at 4 k.
//   Agl (kAglSlots): the line's largest nadir angle before the point (a
//     float); the two distances at 3 k, the two angles at 3 k + 1, 3 k + 2.
#include "GPZUFunctions/viewshed/gridindex/DatumPoint.h"
#include "GPZUFunctions/viewshed/gridindex/SightNumbers.h"
#include "platform/com/host_device.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#if !defined(__CUDA_ARCH__)
#include <atomic>
#endif

namespace ZuGP {

inline constexpr uint32_t kTagWords = sizeof(TagBlock) / sizeof(float);
// Observer points one tag block holds.
inline constexpr uint32_t kVisibilitySlots = kTagWords / 2;  // 12: four half words each
inline constexpr uint32_t kAglSlots = kTagWords / 3;         // 8: three words each
static_assert(kVisibilitySlots == 12 && kAglSlots == 8);
// Quantisation of a side's distance: 1/16384 cell, up to about 4 cells.
inline constexpr float kPerimeterSideUnits = 16384.0f;

enum class TagSide : uint32_t { Left = 0, Right = 1 };

// A side's distance as stored: 1 + the quantised distance, capped.
GPZU_HOST_DEVICE inline uint16_t SideKey(double distance) {
  const double q = distance * static_cast<double>(kPerimeterSideUnits);
  if (!(q < 65533.0)) return 65535;
  return static_cast<uint16_t>(1 + static_cast<uint32_t>(q + 0.5));
}
// True when a line whose squared distance is sideSq / stepSq (as
// distance = float(sqrt(sideSq / stepSq)) gives it) is sure to get a key
// above heldKey, without the division and the root: the key exceeds
// heldKey once the float distance reaches t = (heldKey - 1/2) / units
// (exact in float and its square in double), and every rounding on the
// way to it is monotone, so sideSq / stepSq >= t^2 suffices; the product's
// rounding is covered by 1e-15. A side with no line, or held at the cap,
// is never beaten. NaN is not sure.
// Whether a line at `key` loses to the key a side holds (0: none).
GPZU_HOST_DEVICE inline bool HeldKeyBeats(uint16_t heldKey, uint16_t key) { return heldKey != 0 && key > heldKey; }
GPZU_HOST_DEVICE inline bool SideSurelyBeaten(uint16_t heldKey, double sideSq, double stepSq) {
  if (heldKey == 0 || heldKey == 65535) return false;
  const double t = (static_cast<double>(heldKey) - 0.5) / static_cast<double>(kPerimeterSideUnits);
  return sideSq >= (t * t * stepSq) * (1.0 + 1e-15);
}
GPZU_HOST_DEVICE inline double SideDistance(uint16_t key) {
  return static_cast<double>(key - 1) / static_cast<double>(kPerimeterSideUnits);
}

// The upper half of a float, rounded to nearest (ties away): a margin's
// sign and magnitude to about 0.4 %. NaN stays NaN.
GPZU_HOST_DEVICE inline uint16_t HalfOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  if (IsNaN(v)) return static_cast<uint16_t>((b >> 16) | 0x40u);
  const uint32_t r = b + 0x8000u;
  // Rounding must not carry a finite value into the infinities' exponent.
  if (((r >> 23) & 0xffu) == 0xffu && ((b >> 23) & 0xffu) != 0xffu) return static_cast<uint16_t>(b >> 16);
  return static_cast<uint16_t>(r >> 16);
}
GPZU_HOST_DEVICE inline float FromHalf(uint16_t h) {
  const uint32_t b = static_cast<uint32_t>(h) << 16;
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

// The two sides of one slot, unpacked.
struct SlotSides {
  uint16_t key[2] = {0, 0};
  float value[2] = {0.0f, 0.0f};
};

// The value interpolated between the sides by nearness; false when no side
// holds a line. One side alone gives its own value.
GPZU_HOST_DEVICE inline bool InterpolateSides(const SlotSides& s, double* value) {
  const bool l = s.key[0] != 0, r = s.key[1] != 0;
  if (!l && !r) return false;
  if (!r) {
    *value = static_cast<double>(s.value[0]);
    return true;
  }
  if (!l) {
    *value = static_cast<double>(s.value[1]);
    return true;
  }
  const double dl = SideDistance(s.key[0]), dr = SideDistance(s.key[1]);
  const double w = dl + dr > 0.0 ? dr / (dl + dr) : 0.5;  // the left line's weight
  *value = w * static_cast<double>(s.value[0]) + (1.0 - w) * static_cast<double>(s.value[1]);
  return true;
}

// Whether a side's new line replaces the one held: nearer wins; at equal
// distance the smaller value for visibility (hidden wins a tie), the larger
// angle for the above-ground level, so that the order of lanes never shows.
GPZU_HOST_DEVICE inline bool SideTakes(uint16_t heldKey, float heldValue, uint16_t key, float value, bool keepLarger) {
  if (heldKey == 0 || key < heldKey) return true;
  if (key > heldKey) return false;
  return keepLarger ? value > heldValue : value < heldValue;
}

// The 16-bit words of a tag block (the block is 8-byte aligned words).
GPZU_HOST_DEVICE inline void ReadHalfWords(const TagBlock& b, uint32_t first, uint16_t* out, uint32_t n) {
  std::memcpy(out, reinterpret_cast<const unsigned char*>(b.t) + 2 * first, 2 * n);
}
GPZU_HOST_DEVICE inline void WriteHalfWords(TagBlock& b, uint32_t first, const uint16_t* in, uint32_t n) {
  std::memcpy(reinterpret_cast<unsigned char*>(b.t) + 2 * first, in, 2 * n);
}

// Visibility slot k: keys at half words 4k, 4k + 1; margins at 4k + 2, 4k + 3.
GPZU_HOST_DEVICE inline SlotSides VisibilitySides(const TagBlock& b, uint32_t k) {
  uint16_t w[4];
  ReadHalfWords(b, 4 * k, w, 4);
  SlotSides s;
  s.key[0] = w[0], s.key[1] = w[1];
  s.value[0] = FromHalf(w[2]), s.value[1] = FromHalf(w[3]);
  return s;
}
GPZU_HOST_DEVICE inline void PutVisibilitySide(TagBlock& b, uint32_t k, TagSide side, uint16_t key, float margin) {
  const uint32_t i = static_cast<uint32_t>(side);
  uint16_t w[4];
  ReadHalfWords(b, 4 * k, w, 4);
  if (!SideTakes(w[i], FromHalf(w[2 + i]), key, FromHalf(HalfOf(margin)), false)) return;
  w[i] = key;
  w[2 + i] = HalfOf(margin);
  WriteHalfWords(b, 4 * k, w, 4);
}

// Agl slot k: keys in word 3k, largest nadir angles in 3k + 1, 3k + 2.
GPZU_HOST_DEVICE inline SlotSides AglSides(const TagBlock& b, uint32_t k) {
  SlotSides s;
  ReadHalfWords(b, 6 * k, s.key, 2);
  s.value[0] = b.t[3 * k + 1], s.value[1] = b.t[3 * k + 2];
  return s;
}
GPZU_HOST_DEVICE inline void PutAglSide(TagBlock& b, uint32_t k, TagSide side, uint16_t key, float nadir) {
  const uint32_t i = static_cast<uint32_t>(side);
  uint16_t w[2];
  ReadHalfWords(b, 6 * k, w, 2);
  if (!SideTakes(w[i], b.t[3 * k + 1 + i], key, nadir, true)) return;
  w[i] = key;
  WriteHalfWords(b, 6 * k, w, 2);
  b.t[3 * k + 1 + i] = nadir;
}

// The decision of slot k of a visibility block: seen when the interpolated
// margin is not negative; a slot no line reached is not seen.
GPZU_HOST_DEVICE inline bool PerimeterSlotSees(const TagBlock& b, uint32_t k) {
  double m = 0.0;
  return InterpolateSides(VisibilitySides(b, k), &m) && m >= 0.0;
}
// Whether any line of slot k reached the point.
GPZU_HOST_DEVICE inline bool PerimeterSlotReached(const TagBlock& b, uint32_t k) {
  const SlotSides s = VisibilitySides(b, k);
  return s.key[0] != 0 || s.key[1] != 0;
}
// The largest nadir angle in front of an Agl block's point for slot k,
// interpolated; false when no line reached it.
GPZU_HOST_DEVICE inline bool PerimeterSlotNadir(const TagBlock& b, uint32_t k, double* nadir) {
  return InterpolateSides(AglSides(b, k), nadir);
}

// The visibility slot k as one 64-bit word (its four half words in memory
// order, little-endian): lanes update it by compare-and-swap, no lock.
static_assert(sizeof(TagBlock) % 8 == 0 && alignof(TagBlock) >= 8, "visibility slots are aligned 64-bit words");
#if !defined(__CUDA_ARCH__)
static_assert(std::endian::native == std::endian::little, "half word 0 of a slot is the word's low bits");
#endif
GPZU_HOST_DEVICE inline uint64_t* VisibilityWord(TagBlock& b, uint32_t k) {
  return reinterpret_cast<uint64_t*>(b.t) + k;
}
// The word with the side's key and margin put in, when the new line takes
// the side (SideTakes); false leaves `word` as it was.
GPZU_HOST_DEVICE inline bool PutVisibilitySideWord(uint64_t& word, TagSide side, uint16_t key, float margin) {
  const uint32_t i = static_cast<uint32_t>(side);
  const uint16_t half = HalfOf(margin);
  const uint16_t heldKey = static_cast<uint16_t>(word >> (16 * i));
  const uint16_t heldHalf = static_cast<uint16_t>(word >> (16 * (2 + i)));
  if (!SideTakes(heldKey, FromHalf(heldHalf), key, FromHalf(half), false)) return false;
  const uint64_t keyMask = uint64_t{0xffff} << (16 * i), halfMask = uint64_t{0xffff} << (16 * (2 + i));
  word = (word & ~(keyMask | halfMask)) | (uint64_t{key} << (16 * i)) | (uint64_t{half} << (16 * (2 + i)));
  return true;
}
// PutVisibilitySideWord on a slot word that lanes update at the same
// time: read, decided and swapped in as one word, retried while another
// lane changed it in between. A line that cannot take the side costs one
// read. The outcome does not depend on the lanes' order (SideTakes is a
// strict order on key and margin).
GPZU_HOST_DEVICE inline void PutVisibilitySideAt(uint64_t* at, TagSide side, uint16_t key, float margin) {
#if defined(__CUDA_ARCH__)
  auto* cell = reinterpret_cast<unsigned long long*>(at);
  unsigned long long held = *reinterpret_cast<volatile unsigned long long*>(cell);
  for (;;) {
    uint64_t next = held;
    if (!PutVisibilitySideWord(next, side, key, margin)) return;
    const unsigned long long seen = atomicCAS(cell, held, static_cast<unsigned long long>(next));
    if (seen == held) return;
    held = seen;
  }
#else
  std::atomic_ref<uint64_t> cell(*at);
  uint64_t held = cell.load(std::memory_order_relaxed);
  for (;;) {
    uint64_t next = held;
    if (!PutVisibilitySideWord(next, side, key, margin)) return;
    if (cell.compare_exchange_weak(held, next, std::memory_order_relaxed, std::memory_order_relaxed)) return;
  }
#endif
}
// PutVisibilitySide for lanes that update one block at the same time.
GPZU_HOST_DEVICE inline void PutVisibilitySideShared(TagBlock& b, uint32_t k, TagSide side, uint16_t key,
                                                     float margin) {
  PutVisibilitySideAt(VisibilityWord(b, k), side, key, margin);
}

// A pass's table of slot words: per point and observer slot, `words`
// 64-bit words that hold what the slot's part of the tag block holds, read
// from a block by load and put back by store. Lanes vote on a row's table,
// where one point's words lie side by side and the next point's beside
// them, rather than on tag blocks a record apart; the blocks are filled
// from the table when the row is written back.
//   Visibility: one word, the slot's own (VisibilityWord).
//   Agl: a word a side, its key in the low half word and its angle's bits
//     in the upper half, so that each side is swapped in alone.
struct SlotWordLayout {
  uint32_t words;
  void (*load)(const TagBlock&, uint32_t k, uint64_t* out);
  void (*store)(TagBlock&, uint32_t k, const uint64_t* in);
};

inline void LoadVisibilityWords(const TagBlock& b, uint32_t k, uint64_t* out) {
  std::memcpy(out, reinterpret_cast<const unsigned char*>(b.t) + 8 * k, 8);
}
inline void StoreVisibilityWords(TagBlock& b, uint32_t k, const uint64_t* in) {
  std::memcpy(reinterpret_cast<unsigned char*>(b.t) + 8 * k, in, 8);
}
GPZU_HOST_DEVICE inline uint64_t AglWordOf(uint16_t key, float nadir) {
  uint32_t bits;
  std::memcpy(&bits, &nadir, 4);
  return uint64_t{key} | (uint64_t{bits} << 32);
}
GPZU_HOST_DEVICE inline float AglWordNadir(uint64_t word) {
  const uint32_t bits = static_cast<uint32_t>(word >> 32);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}
inline void LoadAglWords(const TagBlock& b, uint32_t k, uint64_t* out) {
  uint16_t keys[2];
  ReadHalfWords(b, 6 * k, keys, 2);
  out[0] = AglWordOf(keys[0], b.t[3 * k + 1]);
  out[1] = AglWordOf(keys[1], b.t[3 * k + 2]);
}
inline void StoreAglWords(TagBlock& b, uint32_t k, const uint64_t* in) {
  const uint16_t keys[2] = {static_cast<uint16_t>(in[0]), static_cast<uint16_t>(in[1])};
  WriteHalfWords(b, 6 * k, keys, 2);
  b.t[3 * k + 1] = AglWordNadir(in[0]);
  b.t[3 * k + 2] = AglWordNadir(in[1]);
}
// The key a table's slot words hold for a side (0: none).
GPZU_HOST_DEVICE inline uint16_t VisibilityWordKey(uint64_t word, TagSide side) {
  return static_cast<uint16_t>(word >> (16 * static_cast<uint32_t>(side)));
}
GPZU_HOST_DEVICE inline uint16_t AglWordKey(uint64_t sideWord) { return static_cast<uint16_t>(sideWord); }

#if !defined(__CUDA_ARCH__)
// Whether a line at `key` can no longer take a side: a side's key only
// falls once set (SideTakes), so one already nearer than `key` stays so,
// and the line's angle need not be computed. Read with the atomics the
// writers use; a stale read only lets a hopeless update through.
// keys: a word whose low half words hold the left and right keys.
inline uint16_t HeldSideKey(uint64_t keys, TagSide side) {
  return static_cast<uint16_t>(keys >> (16 * static_cast<uint32_t>(side)));
}
inline bool SideKeyBeaten(uint64_t keys, TagSide side, uint16_t key) {
  return HeldKeyBeats(HeldSideKey(keys, side), key);
}
inline bool VisibilitySideBeaten(TagBlock& b, uint32_t k, TagSide side, uint16_t key) {
  return SideKeyBeaten(std::atomic_ref<uint64_t>(*VisibilityWord(b, k)).load(std::memory_order_relaxed), side, key);
}
// The key a visibility side holds (0: none), read as VisibilitySideBeaten
// reads it.
inline uint16_t VisibilityHeldKey(TagBlock& b, uint32_t k, TagSide side) {
  return HeldSideKey(std::atomic_ref<uint64_t>(*VisibilityWord(b, k)).load(std::memory_order_relaxed), side);
}

// The Agl slot k's two keys as one 32-bit word (word 3k).
inline std::atomic_ref<uint32_t> AglKeyWord(TagBlock& b, uint32_t k) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(b.t + 3 * k));
}
inline bool AglSideBeaten(TagBlock& b, uint32_t k, TagSide side, uint16_t key) {
  return SideKeyBeaten(AglKeyWord(b, k).load(std::memory_order_relaxed), side, key);
}
inline uint16_t AglHeldKey(TagBlock& b, uint32_t k, TagSide side) {
  return HeldSideKey(AglKeyWord(b, k).load(std::memory_order_relaxed), side);
}
inline constexpr SlotWordLayout kVisibilitySlotWords{1, &LoadVisibilityWords, &StoreVisibilityWords};
inline constexpr SlotWordLayout kAglSlotWords{2, &LoadAglWords, &StoreAglWords};

// PutAglSide on a side's word of a table that lanes update at the same
// time (as PutVisibilitySideAt).
inline void PutAglSideAt(uint64_t* at, uint16_t key, float nadir) {
  std::atomic_ref<uint64_t> cell(*at);
  const uint64_t next = AglWordOf(key, nadir);
  uint64_t held = cell.load(std::memory_order_relaxed);
  while (SideTakes(AglWordKey(held), AglWordNadir(held), key, nadir, true)) {
    if (cell.compare_exchange_weak(held, next, std::memory_order_relaxed, std::memory_order_relaxed)) return;
  }
}

// PutAglSide for lanes that hold the block's lock: the keys are stored
// atomically so that AglSideBeaten may read them without it; the angles are
// read and written under the lock only.
inline void PutAglSideLocked(TagBlock& b, uint32_t k, TagSide side, uint16_t key, float nadir) {
  const uint32_t i = static_cast<uint32_t>(side);
  std::atomic_ref<uint32_t> keys = AglKeyWord(b, k);
  const uint32_t held = keys.load(std::memory_order_relaxed);
  if (!SideTakes(static_cast<uint16_t>(held >> (16 * i)), b.t[3 * k + 1 + i], key, nadir, true)) return;
  keys.store((held & ~(uint32_t{0xffff} << (16 * i))) | (uint32_t{key} << (16 * i)), std::memory_order_relaxed);
  b.t[3 * k + 1 + i] = nadir;
}
#endif

}  // namespace ZuGP
