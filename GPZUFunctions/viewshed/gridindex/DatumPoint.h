#pragma once
// The points of a geodesic grid index and their snapshot records.
//
// A point is its grid cell (column, row of the index's frame grid) and a
// 48-byte datum payload; a tagged point adds 24 floats of tag weights.
// Geocentric fields are in units of the semi-major axis a (the ellipsoid
// is scaled to a = 1); angles are radians.
//
// Record layout (little-endian, IEEE 754), written by DefaultValueSerializer:
//   key: column, row (IdxT each: 2 + 2 or 4 + 4 bytes)
//   payload, 48 bytes at record offset sizeof key:
//     0 longitude f64 | 8 latitude f64 | 16 ground position - origin, 3 f32
//     28 column coordinate f32 | 32 row coordinate f32 | 36 value f32
//     40 DEM column IdxT | 40 + w DEM row IdxT | (16-bit: 44..47 zero padding)
//   tag block (tagged points only): 24 f32
// Record sizes: 52, 56 (plain, 16/32-bit), 148, 152 (tagged).
#include "platform/com/host_device.h"
#include "platform/orbis/orbis.h"
#include "platform/tessel/bits.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ZuGP {

// 8-byte aligned: a visibility slot is one word the lanes swap in whole.
struct alignas(8) TagBlock {
  float t[24] = {};
};
static_assert(sizeof(TagBlock) == 96);

template <class IdxT>
struct GridCell {
  IdxT column = 0;
  IdxT row = 0;
};

template <class IdxT>
struct alignas(8) DatumPayload {
  double longitude = 0.0;  // radians (DEM x while a load batch holds it)
  double latitude = 0.0;   // radians (DEM y while a load batch holds it)
  float ground[3] = {0.0f, 0.0f, 0.0f};  // ellipsoid point at height 0 minus the index origin
  float column = 0.0f;     // fractional grid column
  float row = 0.0f;        // fractional grid row, from the top edge
  float value = 0.0f;      // elevation: DEM value times the vertical unit factor
  IdxT demColumn = 0;      // cell of the output raster grid
  IdxT demRow = 0;
};
static_assert(sizeof(DatumPayload<uint16_t>) == 48 && sizeof(DatumPayload<int32_t>) == 48);
static_assert(offsetof(DatumPayload<uint16_t>, demColumn) == 40 && offsetof(DatumPayload<int32_t>, demRow) == 44);

// What the terrain samples read of a point, packed: ground position - origin,
// column and row coordinates and value (the payload's bytes 16 to 40), and
// its DEM cell. A window row keeps its points' copies side by side, so that
// a sample's visit of the cells around it, and a terrain block's search for
// the DEM cell beside it, read a few cache lines, not one a point.
struct PointTerrain {
  float ground[3];
  float column;
  float row;
  float value;
  // The DEM cell as the cell-index type's bits (a 16-bit index
  // zero-extended): two cells are equal exactly when their indexes are.
  uint32_t demColumn;
  uint32_t demRow;
};
static_assert(sizeof(PointTerrain) == 32);
static_assert(offsetof(DatumPayload<uint16_t>, ground) == 16 && offsetof(DatumPayload<uint16_t>, value) == 36 &&
              offsetof(DatumPayload<int32_t>, ground) == 16 && offsetof(DatumPayload<int32_t>, value) == 36);

template <class IdxT>
GPZU_HOST_DEVICE inline PointTerrain TerrainOf(const DatumPayload<IdxT>& d) {
  PointTerrain t;
  std::memcpy(&t, &d.ground, offsetof(PointTerrain, demColumn));
  t.demColumn = static_cast<uint32_t>(static_cast<std::make_unsigned_t<IdxT>>(d.demColumn));
  t.demRow = static_cast<uint32_t>(static_cast<std::make_unsigned_t<IdxT>>(d.demRow));
  return t;
}

template <class IdxT>
struct DatumPoint {
  using Index = IdxT;
  using Payload = DatumPayload<IdxT>;
  static constexpr bool kTagged = false;
  GridCell<IdxT> key;
  Payload datum;
};

template <class IdxT>
struct TaggedDatumPoint {
  using Index = IdxT;
  using Payload = DatumPayload<IdxT>;
  static constexpr bool kTagged = true;
  GridCell<IdxT> key;
  Payload datum;
  TagBlock tags;
};
static_assert(sizeof(DatumPoint<uint16_t>) == 56 && sizeof(DatumPoint<int32_t>) == 56);
static_assert(sizeof(TaggedDatumPoint<uint16_t>) == 152 && sizeof(TaggedDatumPoint<int32_t>) == 152);

}  // namespace ZuGP

namespace Zu {

// Writes and reads a point as its fixed-size snapshot record.
template <class Point>
struct DefaultValueSerializer {
  using IdxT = typename Point::Index;
  static_assert(std::endian::native == std::endian::little, "records are little-endian");
  static constexpr size_t kKeySize = 2 * sizeof(IdxT);
  static constexpr size_t kPayloadSize = 48;
  static constexpr size_t kTagSize = Point::kTagged ? sizeof(ZuGP::TagBlock) : 0;
  static constexpr size_t kRecordSize = kKeySize + kPayloadSize + kTagSize;
  // Bytes of the payload that hold data; the rest is padding, written as 0.
  static constexpr size_t kPayloadUsed = 40 + 2 * sizeof(IdxT);

  // The row store's scratch records are key and payload only (the tags,
  // zero while loading, are kept apart): kDatumSize bytes.
  static constexpr size_t kDatumSize = kKeySize + kPayloadSize;

  static void Write(const Point& p, unsigned char* out) {
    WriteDatum(p, out);
    if constexpr (Point::kTagged) std::memcpy(out + kKeySize + kPayloadSize, &p.tags, kTagSize);
  }
  static void WriteDatum(const Point& p, unsigned char* out) {
    std::memcpy(out, &p.key.column, sizeof(IdxT));
    std::memcpy(out + sizeof(IdxT), &p.key.row, sizeof(IdxT));
    std::memcpy(out + kKeySize, &p.datum, kPayloadUsed);
    std::memset(out + kKeySize + kPayloadUsed, 0, kPayloadSize - kPayloadUsed);
  }
  // The key's column alone, for sorting records before they are read.
  static IdxT ReadColumn(const unsigned char* in) {
    IdxT c;
    std::memcpy(&c, in, sizeof(IdxT));
    return c;
  }
  static void Read(const unsigned char* in, Point& p) {
    ReadDatum(in, p);
    if constexpr (Point::kTagged) std::memcpy(static_cast<void*>(&p.tags), in + kKeySize + kPayloadSize, kTagSize);
  }
  // Key and payload; the tags are left as they are.
  static void ReadDatum(const unsigned char* in, Point& p) {
    std::memcpy(&p.key.column, in, sizeof(IdxT));
    std::memcpy(&p.key.row, in + sizeof(IdxT), sizeof(IdxT));
    std::memcpy(static_cast<void*>(&p.datum), in + kKeySize, kPayloadUsed);
  }
};

static_assert(DefaultValueSerializer<ZuGP::DatumPoint<uint16_t>>::kRecordSize == 52);
static_assert(DefaultValueSerializer<ZuGP::DatumPoint<int32_t>>::kRecordSize == 56);
static_assert(DefaultValueSerializer<ZuGP::TaggedDatumPoint<uint16_t>>::kRecordSize == 148);
static_assert(DefaultValueSerializer<ZuGP::TaggedDatumPoint<int32_t>>::kRecordSize == 152);

// Mask bits of pixel blocks and area masks, in the data layer's order.
GPZU_HOST_DEVICE inline bool TestBit(const uint8_t* mask, uint32_t k) { return (mask[k >> 3] & s_Bit[k & 7]) != 0; }

}  // namespace Zu
