#pragma once
// A pixel block over plain memory: per plane one value array and one
// validity mask (one bit per cell, row by row, most significant bit first,
// set = valid), and the unpacked view through which the typed copies and
// merges reach any block's cells.
#include "platform/com/types.h"
#include "platform/host/data/pixel_type.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zu {

// Cells of one plane: extentA x extentB, cell i at i cells from values[p],
// valid when bit MaskBit(i) of masks[p][i >> 3] is set. The pointers address
// the block's own storage. The pixel type is plane 0's, taken for every plane.
struct PixelBlockView {
  int32_t extentA = 0;
  int32_t extentB = 0;
  int32_t planes = 0;
  int32_t pixelType = PT_UNKNOWN;
  std::vector<void*> values;
  std::vector<uint8_t*> masks;

  // Cells of one plane; 0 for a negative extent.
  uint32_t CellCount() const {
    return extentA > 0 && extentB > 0 ? static_cast<uint32_t>(extentA) * static_cast<uint32_t>(extentB) : 0;
  }
};

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Every value 0 and every cell invalid. Throws std::invalid_argument for
  // a negative size, no plane or an unknown pixel type.
  PixelBuffer(int32_t planes, int32_t width, int32_t height, int32_t pixelType);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Planes() const { return static_cast<int32_t>(values_.size()); }
  int32_t PixelType() const { return pixelType_; }
  size_t CellCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
  size_t MaskBytes() const { return (CellCount() + 7) / 8; }

  void* Values(int32_t plane) { return values_[plane].data(); }
  const void* Values(int32_t plane) const { return values_[plane].data(); }
  template <class T>
  T* ValuesAs(int32_t plane) { return reinterpret_cast<T*>(values_[plane].data()); }
  template <class T>
  const T* ValuesAs(int32_t plane) const { return reinterpret_cast<const T*>(values_[plane].data()); }
  uint8_t* Mask(int32_t plane) { return masks_[plane].data(); }
  const uint8_t* Mask(int32_t plane) const { return masks_[plane].data(); }

  bool IsValid(int32_t plane, int32_t x, int32_t y) const;
  void SetValid(int32_t plane, int32_t x, int32_t y, bool valid);

  // Every value 0, every cell invalid.
  void Reset();
  // Clears only the masks (every cell invalid); the values stay.
  void ClearMasks();

  PixelBlockView Unpack();

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelType_ = PT_UNKNOWN;
  // The allocator's alignment suits every cell type.
  std::vector<std::vector<std::byte>> values_;
  std::vector<std::vector<uint8_t>> masks_;
};

}  // namespace Zu
