#pragma once
// Validity masks of pixel blocks: cell k is bit s_Bit[k % 8] of byte k / 8,
// the first cell of a byte its most significant bit. Header only, so device
// code and the grid index can use it without linking the library.
#include <cstdint>

namespace Zu {

inline constexpr uint8_t s_Bit[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

}  // namespace Zu
