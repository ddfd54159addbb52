#pragma once
// The address space of one context: a range of 32-bit offsets handed out
// first-fit in 256-byte steps and merged with its neighbours when freed.
// Offset 0 is kept back, so no buffer has the address 0.
#include "platform/tessel/gpu/gpu.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace Zu::GPU {

class ArenaAllocator {
 public:
  static constexpr uint64_t kAlignment = 256;
  // capacity: the bytes of the arena, at most 2^32.
  explicit ArenaAllocator(uint64_t capacity);
  // The offset of a new block, or none when no free range holds it.
  std::optional<uint32_t> Allocate(uint64_t bytes);
  void Free(uint32_t offset);
  uint64_t Capacity() const { return capacity_; }
  uint64_t FreeBytes() const;

 private:
  uint64_t capacity_;
  std::map<uint64_t, uint64_t> free_;  // offset -> size
  std::map<uint64_t, uint64_t> used_;
  mutable std::mutex lock_;
};

// A buffer of either backend: a block of its context's arena, given back
// when the last share goes.
class ArenaBuffer final : public IBuffer {
 public:
  ArenaBuffer(std::shared_ptr<ArenaAllocator> arena, uint32_t offset, uint64_t size)
      : arena_(std::move(arena)), offset_(offset), size_(size) {}
  ~ArenaBuffer() override { arena_->Free(offset_); }
  const uint32_t* ArgumentPointer() const override { return &offset_; }
  uint64_t Size() const override { return size_; }
  uint32_t Offset() const { return offset_; }
  const ArenaAllocator* Arena() const { return arena_.get(); }

 private:
  std::shared_ptr<ArenaAllocator> arena_;
  uint32_t offset_;
  uint64_t size_;
};

}  // namespace Zu::GPU
