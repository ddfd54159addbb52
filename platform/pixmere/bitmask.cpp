/*
 * Keeps validity bits in one of two places, a pixel block's own plane or the owned_ vector, with
 * bits_ pointing at the one in use, so the other methods run alike on both. Operations between two
 * masks need equal sizes and bits on both sides; otherwise they change nothing and return false.
 * IntersectBlock wraps a plane in a short-lived view and hands it to Intersect. Mask works without
 * the class but reads the same bit order.
 */
#include "platform/pixmere/bitmask.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <cstring>
#include <new>

// An early return leaves the defaults, null bits and size 0, which Empty() reports. The view
// stores only the raw pointer, so the block must outlive it.
BitMask::BitMask(IPixelBlock* block, LONG plane) {
  if (!block) return;
  uint8_t* bits = quor::data::PixelMask(block, plane);
  LONG w = 0, h = 0;
  block->get_Width(&w);
  block->get_Height(&h);
  if (!bits || w < 0 || h < 0) return;
  bits_ = bits;
  width_ = static_cast<uint32_t>(w);
  height_ = static_cast<uint32_t>(h);
}

bool BitMask::Resize(uint32_t width, uint32_t height, bool valid) {
  try {
    // Rows run on without padding, so 3 x 3 cells take (9 + 7) / 8 = 2 bytes. The cast makes the
    // product 64-bit before it can wrap.
    owned_.assign((static_cast<size_t>(width) * height + 7) / 8, valid ? 0xFF : 0x00);
  } catch (const std::bad_alloc&) {
    owned_.clear();
    bits_ = nullptr;
    width_ = height_ = 0;
    return false;
  }
  bits_ = owned_.data();
  width_ = width;
  height_ = height;
  if (owned_.empty()) bits_ = owned_.data();
  return true;
}

void BitMask::SetAll(bool valid) {
  if (bits_) std::memset(bits_, valid ? 0xFF : 0x00, ByteCount());
}

bool BitMask::Copy(const BitMask& other) {
  if (other.width_ != width_ || other.height_ != height_ || !bits_ || !other.bits_) return false;
  std::memmove(bits_, other.bits_, ByteCount());
  return true;
}

bool BitMask::Intersect(const BitMask& other) {
  if (other.width_ != width_ || other.height_ != height_ || !bits_ || !other.bits_) return false;
  const size_t n = ByteCount();
  for (size_t i = 0; i < n; ++i) bits_[i] &= other.bits_[i];
  return true;
}

bool BitMask::Union(const BitMask& other) {
  if (other.width_ != width_ || other.height_ != height_ || !bits_ || !other.bits_) return false;
  const size_t n = ByteCount();
  for (size_t i = 0; i < n; ++i) bits_[i] |= other.bits_[i];
  return true;
}

bool BitMask::IntersectBlock(IPixelBlock* block, LONG plane) {
  BitMask view(block, plane);
  return Intersect(view);
}

HRESULT Mask(const VARIANT& noData, IPixelBlock3* block) {
  if (!block) return E_POINTER;
  double nd = 0;
  if (!quor::data::VariantToDouble(noData, &nd)) return E_INVALIDARG;
  rstPixelType type = PT_UNKNOWN;
  block->get_PixelType(0, &type);
  void* data = quor::data::PixelData(block, 0);
  const uint8_t* bits = quor::data::PixelMask(block, 0);
  if (!data || !bits) return E_INVALIDARG;
  LONG w = 0, h = 0;
  block->get_Width(&w);
  block->get_Height(&h);
  const size_t cells = static_cast<size_t>(std::max<LONG>(w, 0)) * static_cast<size_t>(std::max<LONG>(h, 0));
  // A NoData value the type cannot hold is written as the type holds it
  // nearest; the cell stays invalid either way.
  const double lo = quor::data::PixelTypeMin(type), hi = quor::data::PixelTypeMax(type);
  bool known = quor::data::DispatchPixelType(type, [&](auto tag) {
    using T = decltype(tag);
    T value;
    // Converting an out-of-range double or a NaN to an integer type is undefined, hence the clamp:
    // for unsigned 8-bit cells 300 becomes 255.
    if constexpr (std::is_integral_v<T>)
      value = static_cast<T>(std::isnan(nd) ? lo : std::clamp(nd, lo, hi));
    else
      value = static_cast<T>(nd);
    T* cells_ = static_cast<T*>(data);
    for (size_t c = 0; c < cells; ++c)
      if (!(bits[c >> 3] & (0x80u >> (c & 7)))) cells_[c] = value;
  });
  return known ? S_OK : E_INVALIDARG;
}
