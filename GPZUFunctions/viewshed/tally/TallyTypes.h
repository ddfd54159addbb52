#pragma once
// Value types of the visibility tally, shared with the GPU code.
#include "platform/tessel/bits.h"
#include "platform/com/host_device.h"

#include <cstdint>

namespace Zu {

// A cell position (column, row), also used as a size (columns, rows). With
// 16-bit indexes a position is one 32-bit word, the column in the low half.
template <class IdxT>
struct CellPos {
  IdxT column = 0;
  IdxT row = 0;

  GPZU_HOST_DEVICE constexpr bool operator==(const CellPos& o) const { return column == o.column && row == o.row; }
};

// What the above-ground-level test finds for a target cell. meanAgl is the
// key by which two intervals of one cell are merged.
struct AglInterval {
  float meanAgl = 0.0f;
  float minTrialAgl = 0.0f;
  float maxTrialAgl = 0.0f;
};

// Tile presence masks and the host's pixel-block validity masks share one
// bit order: cell i is bit s_Bit[i & 7] of byte i >> 3, most significant
// bit first (s_Bit of platform/tessel/bits.h).

GPZU_HOST_DEVICE constexpr uint8_t MaskBit(uint32_t i) { return static_cast<uint8_t>(0x80u >> (i & 7u)); }

}  // namespace Zu
