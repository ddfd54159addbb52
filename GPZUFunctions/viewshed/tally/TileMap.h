#pragma once
// The tile store of a sparse raster: 4 x 4-cell tiles in a chained hash map
// keyed by (column >> 2, row >> 2). Tiles are only ever added, until Clear
// drops them all, so they live in chunks allocated in bulk, and the chunks
// in their order are the list of tiles.
#include "GPZUFunctions/viewshed/tally/TallyTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zu {

template <class V, class IdxT>
struct SparseRasterTile {
  CellPos<IdxT> key;
  // Cell k = (column & 3) + 4 * (row & 3) is present when bit MaskBit(k)
  // of byte k >> 3 is set: the bit order of pixel-block masks.
  uint8_t mask[2] = {0, 0};
  V values[16];

  bool Has(uint32_t k) const { return (mask[k >> 3] & MaskBit(k)) != 0; }
  // Marks the cell present; returns whether it was present before.
  bool Mark(uint32_t k) {
    const uint8_t bit = MaskBit(k);
    const bool had = (mask[k >> 3] & bit) != 0;
    mask[k >> 3] |= bit;
    return had;
  }
  bool Empty() const { return (mask[0] | mask[1]) == 0; }
};

template <class V, class IdxT>
class TileMap {
 public:
  using Tile = SparseRasterTile<V, IdxT>;

  TileMap() { buckets_.assign(kInitialBuckets, nullptr); }
  TileMap(const TileMap&) = delete;
  TileMap& operator=(const TileMap&) = delete;

  // The key as one 64-bit word, hashed by 32-bit FNV-1a over its 8 bytes,
  // low byte first.
  static uint64_t KeyWord(CellPos<IdxT> key) {
    if constexpr (sizeof(IdxT) == 2) {
      return static_cast<uint64_t>(static_cast<uint16_t>(key.column)) |
             (static_cast<uint64_t>(static_cast<uint16_t>(key.row)) << 16);
    } else {
      return static_cast<uint64_t>(static_cast<uint32_t>(key.column)) |
             (static_cast<uint64_t>(static_cast<uint32_t>(key.row)) << 32);
    }
  }
  static uint32_t Hash(CellPos<IdxT> key) {
    uint64_t w = KeyWord(key);
    uint32_t h = 2166136261u;
    for (int i = 0; i < 8; ++i, w >>= 8) {
      h ^= static_cast<uint32_t>(w & 0xFF);
      h *= 16777619u;
    }
    return h;
  }

  Tile* Find(CellPos<IdxT> key) const {
    for (Node* n = buckets_[Hash(key) & (buckets_.size() - 1)]; n; n = n->next)
      if (n->tile.key == key) return &n->tile;
    return nullptr;
  }

  // A new tile with no cell present; the key must not be in the map. Its
  // values are zero, though nothing reads them before they are set.
  Tile* Insert(CellPos<IdxT> key) {
    if (count_ + 1 > buckets_.size() * kMaxLoad) Grow();
    Node* n = NewNode();
    n->tile.key = key;
    Node*& head = buckets_[Hash(key) & (buckets_.size() - 1)];
    n->next = head;
    head = n;
    ++count_;
    return &n->tile;
  }

  size_t Size() const { return count_; }
  size_t BucketCount() const { return buckets_.size(); }
  static constexpr double MaxLoadFactor() { return kMaxLoad; }

  void Clear() {
    chunks_.clear();
    usedInLast_ = 0;
    count_ = 0;
    buckets_.assign(kInitialBuckets, nullptr);
  }

  template <class F>
  void ForEach(F&& f) const {
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const size_t used = c + 1 == chunks_.size() ? usedInLast_ : kChunk;
      for (size_t i = 0; i < used; ++i) f(static_cast<const Tile&>(chunks_[c][i].tile));
    }
  }

 private:
  struct Node {
    Node* next = nullptr;
    Tile tile{};
  };
  static constexpr size_t kInitialBuckets = 8;
  // Up to two tiles per bucket on average: the writers look up every tile
  // position under a block, most of them absent, and a miss walks the
  // whole chain.
  static constexpr size_t kMaxLoad = 2;
  static constexpr size_t kChunk = 1024;

  Node* NewNode() {
    if (chunks_.empty() || usedInLast_ == kChunk) {
      chunks_.push_back(std::make_unique<Node[]>(kChunk));
      usedInLast_ = 0;
    }
    return &chunks_.back()[usedInLast_++];
  }

  void Grow() {
    std::vector<Node*> grown(buckets_.size() * 2, nullptr);
    const size_t mask = grown.size() - 1;
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const size_t used = c + 1 == chunks_.size() ? usedInLast_ : kChunk;
      for (size_t i = 0; i < used; ++i) {
        Node* n = &chunks_[c][i];
        Node*& head = grown[Hash(n->tile.key) & mask];
        n->next = head;
        head = n;
      }
    }
    buckets_.swap(grown);
  }

  std::vector<Node*> buckets_;
  std::vector<std::unique_ptr<Node[]>> chunks_;
  size_t usedInLast_ = 0;
  size_t count_ = 0;
};

}  // namespace Zu
