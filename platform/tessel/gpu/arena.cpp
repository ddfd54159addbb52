/*
 * Hands out blocks of a 32-bit offset range from two ordered maps, one of free ranges and one of
 * blocks in use. Allocate moves a range from the first to the second, and Free moves it back,
 * merged with the free ranges that touch it. One mutex guards both maps.
 */
#include "platform/tessel/gpu/arena.h"

#include <algorithm>

namespace Zu::GPU {

ArenaAllocator::ArenaAllocator(uint64_t capacity) : capacity_(std::min<uint64_t>(capacity, uint64_t{1} << 32)) {
  capacity_ &= ~(kAlignment - 1);
  // The first 256 bytes never enter the map: a capacity of 1000 rounds down to 768 and leaves 512
  // bytes free at offset 256.
  if (capacity_ > kAlignment) free_[kAlignment] = capacity_ - kAlignment;
}

std::optional<uint32_t> ArenaAllocator::Allocate(uint64_t bytes) {
  // A zero-byte buffer still gets an address of its own.
  const uint64_t need = std::max<uint64_t>(kAlignment, (bytes + kAlignment - 1) & ~(kAlignment - 1));
  // Tests bytes rather than need, because rounding up a size near 2^64 wraps to a small need.
  if (bytes > capacity_) return std::nullopt;
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < need) continue;
    const uint64_t at = it->first, left = it->second - need;
    free_.erase(it);
    if (left) free_[at + need] = left;
    used_[at] = need;
    return static_cast<uint32_t>(at);
  }
  return std::nullopt;
}

void ArenaAllocator::Free(uint32_t offset) {
  std::lock_guard<std::mutex> hold(lock_);
  auto u = used_.find(offset);
  if (u == used_.end()) return;
  uint64_t at = u->first, size = u->second;
  used_.erase(u);
  auto next = free_.lower_bound(at);
  if (next != free_.end() && next->first == at + size) {
    size += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == at) {
      at = prev->first;
      size += prev->second;
      free_.erase(prev);
    }
  }
  free_[at] = size;
}

uint64_t ArenaAllocator::FreeBytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  uint64_t n = 0;
  for (const auto& [at, size] : free_) n += size;
  return n;
}

}  // namespace Zu::GPU
