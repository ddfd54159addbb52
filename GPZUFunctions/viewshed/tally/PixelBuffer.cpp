/*
 * Holds one block of raster cells as a separate value array and validity bit mask per plane, both
 * row by row. A mask bit that is set marks a valid cell, so a new or reset buffer has no valid
 * cells until SetValid or a write through Unpack's pointers marks some.
 */
#include "GPZUFunctions/viewshed/tally/PixelBuffer.h"

#include "GPZUFunctions/viewshed/tally/TallyTypes.h"

#include <algorithm>
#include <stdexcept>

namespace Zu {

PixelBuffer::PixelBuffer(int32_t planes, int32_t width, int32_t height, int32_t pixelType)
    : width_(width), height_(height), pixelType_(pixelType) {
  // Checked before the sizes are computed, since a negative width or height would turn into a huge
  // size_t; zero is allowed.
  if (planes < 1 || width < 0 || height < 0 || quor::data::PixelSize(pixelType) == 0)
    throw std::invalid_argument("pixel buffer: bad shape or pixel type");
  const size_t bytes = CellCount() * static_cast<size_t>(quor::data::PixelSize(pixelType));
  values_.assign(static_cast<size_t>(planes), std::vector<std::byte>(bytes));
  masks_.assign(static_cast<size_t>(planes), std::vector<uint8_t>(MaskBytes()));
}

bool PixelBuffer::IsValid(int32_t plane, int32_t x, int32_t y) const {
  // With width 10, cell x 3, y 2 has index 23, in mask byte 2. Coordinates are not range-checked.
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  return (masks_[plane][i >> 3] & MaskBit(static_cast<uint32_t>(i))) != 0;
}

void PixelBuffer::SetValid(int32_t plane, int32_t x, int32_t y, bool valid) {
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  const uint8_t bit = MaskBit(static_cast<uint32_t>(i));
  if (valid)
    masks_[plane][i >> 3] |= bit;
  else
    masks_[plane][i >> 3] &= static_cast<uint8_t>(~bit);
}

void PixelBuffer::Reset() {
  for (auto& v : values_) std::fill(v.begin(), v.end(), std::byte{0});
  ClearMasks();
}

// Values stay in place; only their validity goes.
void PixelBuffer::ClearMasks() {
  for (auto& m : masks_) std::fill(m.begin(), m.end(), uint8_t{0});
}

// The view borrows this buffer's storage; Reset and ClearMasks refill in place, so its pointers
// survive them.
PixelBlockView PixelBuffer::Unpack() {
  PixelBlockView view;
  view.extentA = width_;
  view.extentB = height_;
  view.planes = Planes();
  view.pixelType = pixelType_;
  view.values.reserve(values_.size());
  view.masks.reserve(masks_.size());
  for (auto& v : values_) view.values.push_back(v.data());
  for (auto& m : masks_) view.masks.push_back(m.data());
  return view;
}

}  // namespace Zu
