#pragma once
// Pixmere: the raster core's bit masks over pixel blocks. A BitMask holds
// one bit per cell of a width x height block, row by row, most significant
// bit first (Zu::s_Bit order); a set bit means the cell is valid. Made on a
// pixel block's plane it works on that plane's own validity, so changing
// its bits changes the block.
#include "platform/host/data/raster.h"

#include <cstdint>
#include <vector>

class BitMask {
 public:
  BitMask() = default;
  // A view over plane 0 (or the given plane) of the block; an empty mask
  // when the block is null or not one of this library's.
  explicit BitMask(IPixelBlock* block, LONG plane = 0);
  BitMask(const BitMask&) = delete;
  BitMask& operator=(const BitMask&) = delete;

  // An owned mask of the size, every bit cleared (or set). False when it
  // cannot be allocated; the mask is then empty.
  bool Resize(uint32_t width, uint32_t height, bool valid = false);
  void SetAll(bool valid);
  // Copies another mask of the same size (false otherwise).
  bool Copy(const BitMask& other);
  // this &= other; this |= other (same size, else false).
  bool Intersect(const BitMask& other);
  bool Union(const BitMask& other);
  // Over a block's plane without a view object.
  bool IntersectBlock(IPixelBlock* block, LONG plane = 0);

  uint8_t* Bits() { return bits_; }
  const uint8_t* Bits() const { return bits_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  size_t ByteCount() const { return (static_cast<size_t>(width_) * height_ + 7) / 8; }
  bool Empty() const { return bits_ == nullptr; }
  bool Get(size_t cell) const { return (bits_[cell >> 3] & (0x80u >> (cell & 7))) != 0; }

 private:
  std::vector<uint8_t> owned_;
  uint8_t* bits_ = nullptr;
  uint32_t width_ = 0, height_ = 0;
};

// Puts the NoData value into every cell of plane 0 that the block's
// validity marks invalid. E_POINTER for a null block, E_INVALIDARG for a
// NoData value that is no number.
HRESULT Mask(const VARIANT& noData, IPixelBlock3* block);
