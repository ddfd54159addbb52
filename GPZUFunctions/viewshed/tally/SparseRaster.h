#pragma once
// The visibility tally's store: a raster of the output's size whose cells
// live in 4 x 4 tiles made on first touch. The sight-line passes fold their
// results in through the batched cell updates, many threads at once, each
// batch under the raster's lock; after a pass a cursor walks the occupied
// area block by block and fills a pixel block (values and validity) for the
// writers. Readers take no lock: no update may run while a raster is read
// or cleared.
#include "GPZUFunctions/viewshed/tally/PixelBuffer.h"
#include "GPZUFunctions/viewshed/tally/TallyTypes.h"
#include "GPZUFunctions/viewshed/tally/TileMap.h"
#include "platform/basalt/wks.h"
#include "platform/com/result_error.h"
#include "platform/gridwork/geoutil.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Zu {

// How a cell value reaches the planes of a pixel block.
template <class V>
struct TypeTraits {
  static_assert(std::is_integral_v<V> && std::is_unsigned_v<V>, "count cells are unsigned integers");
  using Elem = V;
  static constexpr int32_t kPlanes = 1;
  static constexpr int32_t kPixelType = quor::data::PixelTraits<V>::type;
  static void Write(const std::array<Elem*, kPlanes>& planes, size_t i, const V& v) { planes[0][i] = v; }
};

template <>
struct TypeTraits<float> {
  using Elem = float;
  static constexpr int32_t kPlanes = 1;
  static constexpr int32_t kPixelType = PT_FLOAT;
  static void Write(const std::array<Elem*, kPlanes>& planes, size_t i, const float& v) { planes[0][i] = v; }
};

// Bands 1 to 3: meanAgl, minTrialAgl, maxTrialAgl, with identical masks.
template <>
struct TypeTraits<AglInterval> {
  using Elem = float;
  static constexpr int32_t kPlanes = 3;
  static constexpr int32_t kPixelType = PT_FLOAT;
  static void Write(const std::array<Elem*, kPlanes>& planes, size_t i, const AglInterval& v) {
    planes[0][i] = v.meanAgl;
    planes[1][i] = v.minTrialAgl;
    planes[2][i] = v.maxTrialAgl;
  }
};

class ISparseRaster {
 public:
  template <class V>
  using TypeTraits = Zu::TypeTraits<V>;

  virtual const WKSEnvelope& GetExtent() const = 0;
  // (columns, rows).
  virtual CellPos<int32_t> GetSize() const = 0;
  virtual void Clear() = 0;
  // rstPixelType of the cursor's blocks: 3, 5 or 7 for counts, 9 for float
  // and interval values.
  virtual int32_t GetPixelType() const = 0;
  // Planes of the cursor's blocks: 3 for interval values, else 1.
  virtual int32_t GetPlanes() const = 0;
  virtual ~ISparseRaster() = default;

  // Threads a write of the raster may use, its own among them (0: one
  // per processor): the run's thread count sizes it.
  void SetFillLanes(uint32_t lanes) { fillLanes_ = lanes; }
  uint32_t FillLanes() const { return fillLanes_; }

 private:
  uint32_t fillLanes_ = 0;
};

// Thrown values of the cursor are HRESULTs. A block is filled when it is
// first asked for, so a walk over the positions alone costs no fill.
class ISparseRasterCursor {
 public:
  virtual bool IsValid() const = 0;
  virtual bool Next() = 0;
  virtual PixelBuffer& GetPixelBlock() = 0;
  // Top-left cell of the current block in the sparse raster's own grid.
  virtual CellPos<int64_t> GetPosition() const = 0;
  // The step: the requested block size rounded up to multiples of 4.
  virtual CellPos<int32_t> GetBlockSize() const = 0;
  virtual ~ISparseRasterCursor() = default;
};

template <class IdxT>
class ISparseRasterImpl : public ISparseRaster {
 public:
  using Index = IdxT;
  // Bounds cover whole tiles (max exclusive). They are 64-bit so that the
  // bound past a tile at the top of the 16-bit range (65536) is exact. An
  // empty raster gives min = (columns, rows), max = (0, 0).
  virtual CellPos<int64_t> GetOccupiedSize() const = 0;
  // blockSize and alignment: (columns, rows), each at least 1; origin: the
  // output's top-left corner in map units. Throws E_INVALIDARG otherwise.
  virtual std::shared_ptr<ISparseRasterCursor> CreateCursor(CellPos<IdxT> blockSize, const WKSPoint& origin,
                                                            CellPos<IdxT> alignment) = 0;
  virtual void GetOccupiedBounds(CellPos<int64_t>& min, CellPos<int64_t>& max) const = 0;
  // Fills a block of the cursor's at a position of its walk; several
  // threads may fill blocks at once (no update may run meanwhile).
  virtual HRESULT FillPixelBlock(CellPos<int64_t> position, PixelBuffer& block) const = 0;
  // The same for rows [firstRow, endRow) of the block alone, their mask
  // bits cleared first and the other rows untouched, so that several
  // threads may fill bands of one block. A band starts and ends on a whole
  // mask byte (or at the block's end): E_INVALIDARG otherwise.
  virtual HRESULT FillPixelRows(CellPos<int64_t> position, PixelBuffer& block, int64_t firstRow,
                                int64_t endRow) const = 0;
};

namespace detail {
// Truncation toward zero of a cell offset; a non-finite or huge value means
// the grids do not fit together. Grids on one lattice give whole numbers
// that the division lands a hair below: those are taken as the whole
// number, or the output would move by a cell.
inline int64_t TruncateOffset(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 9.0e15) throw quor::ResultError(E_INVALIDARG, "the grids do not fit together");
  const double whole = std::round(v);
  if (std::fabs(v - whole) <= 1e-6 * std::max(1.0, std::fabs(whole))) return static_cast<int64_t>(whole);
  return static_cast<int64_t>(v);
}
inline int64_t FloorDiv4(int64_t v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }
}  // namespace detail

template <class V, class IdxT, class Traits = TypeTraits<V>>
class SparseRaster final : public ISparseRasterImpl<IdxT> {
 public:
  using Value = V;
  using Tile = SparseRasterTile<V, IdxT>;
  using Cell = CellPos<IdxT>;

  SparseRaster(const WKSEnvelope& extent, CellPos<int32_t> size) : size_(size), extent_(extent) {}

  const WKSEnvelope& GetExtent() const override { return extent_; }
  CellPos<int32_t> GetSize() const override { return size_; }
  void Clear() override {
    tiles_.Clear();
    keyLo_ = {INT64_MAX, INT64_MAX};
    keyHi_ = {INT64_MIN, INT64_MIN};
    ++tilesVersion_;
    rowTiles_.clear();
    rowStarts_.clear();
  }
  int32_t GetPixelType() const override { return Traits::kPixelType; }
  int32_t GetPlanes() const override { return Traits::kPlanes; }

  CellPos<int64_t> GetOccupiedSize() const override {
    CellPos<int64_t> lo, hi;
    GetOccupiedBounds(lo, hi);
    return {hi.column > lo.column ? hi.column - lo.column : 0, hi.row > lo.row ? hi.row - lo.row : 0};
  }
  void GetOccupiedBounds(CellPos<int64_t>& min, CellPos<int64_t>& max) const override;
  std::shared_ptr<ISparseRasterCursor> CreateCursor(Cell blockSize, const WKSPoint& origin, Cell alignment) override;

  // Cell updates. Each holds the lock for its whole batch and applies the
  // entries in order, so a later entry for a cell sees the earlier one.
  // A cell seen for the first time is set, never combined. Each is a member
  // template, so that an explicit instantiation of the class leaves out
  // those its cell type does not have (clang 14 instantiates them all).

  // Present: old + v in the width of V (wrapping).
  template <class W = V>
    requires std::is_integral_v<W>
  void AddCounts(uint32_t n, const Cell* cells, const V* values) {
    Update(n, cells, [&](uint32_t i, bool had, V& cell) { cell = had ? static_cast<V>(cell + values[i]) : values[i]; });
  }
  // Present: old | v.
  template <class W = V>
    requires std::is_integral_v<W>
  void OrMasks(uint32_t n, const Cell* cells, const V* values) {
    Update(n, cells, [&](uint32_t i, bool had, V& cell) { cell = had ? static_cast<V>(cell | values[i]) : values[i]; });
  }
  // v is an observer's bit index: bit (v mod 32), cut to the width of V, so
  // an index at or past the width makes the cell present with no new bit.
  template <class W = V>
    requires std::is_integral_v<W>
  void OrObserverBit(uint32_t n, const Cell* cells, const V* values) {
    Update(n, cells, [&](uint32_t i, bool had, V& cell) {
      const V bit = static_cast<V>(uint64_t{1} << (static_cast<uint32_t>(values[i]) & 31u));
      cell = had ? static_cast<V>(cell | bit) : bit;
    });
  }
  // The GPU's count-only results: every listed cell counts one more.
  template <class W = V>
    requires std::is_integral_v<W>
  void IncrementCells(uint32_t n, const Cell* cells) {
    Update(n, cells, [&](uint32_t, bool had, V& cell) { cell = had ? static_cast<V>(cell + 1) : V{1}; });
  }
  // Keeps the smaller height; ties and NaN on either side keep the old one.
  template <class W = V>
    requires std::is_same_v<W, float>
  void SetCellsMin(uint32_t n, const Cell* cells, const float* values) {
    Update(n, cells, [&](uint32_t i, bool had, V& cell) {
      if (!had || cell > values[i]) cell = values[i];
    });
  }
  // Keeps whole the interval with the smaller meanAgl; ties and NaN keep
  // the old one.
  template <class W = V>
    requires std::is_same_v<W, AglInterval>
  void SetCells(uint32_t n, const Cell* cells, const AglInterval* values) {
    Update(n, cells, [&](uint32_t i, bool had, V& cell) {
      if (!had || cell.meanAgl > values[i].meanAgl) cell = values[i];
    });
  }

  // Fills the block whose top-left cell is `position` (in this raster's
  // grid): a cell is valid exactly when its sparse cell is present. Values
  // behind clear bits are left as they were.
  HRESULT FillPixelBlock(CellPos<int64_t> position, PixelBuffer& block) const override;
  HRESULT FillPixelRows(CellPos<int64_t> position, PixelBuffer& block, int64_t firstRow,
                        int64_t endRow) const override;

  // Reading helpers (unlocked, like every reader).
  size_t TileCount() const { return tiles_.Size(); }
  size_t BucketCount() const { return tiles_.BucketCount(); }
  template <class F>
  void ForEachTile(F&& f) const { tiles_.ForEach(f); }
  bool GetCell(int64_t column, int64_t row, V* value) const;

  class SparseRasterCursor;

 private:
  // With signed indexes the shift is arithmetic: negative positions keep
  // keys of their own.
  static Cell KeyOf(Cell c) { return {static_cast<IdxT>(c.column >> 2), static_cast<IdxT>(c.row >> 2)}; }
  static uint32_t SlotOf(Cell c) {
    return (static_cast<uint32_t>(c.column) & 3u) + 4u * (static_cast<uint32_t>(c.row) & 3u);
  }

  // Sets the present cells of block rows [r0, r1); clears nothing.
  void FillRows(CellPos<int64_t> position, PixelBuffer& block, int64_t r0, int64_t r1) const;

  template <class Rule>
  void Update(uint32_t n, const Cell* cells, Rule&& rule) {
    std::lock_guard<GEOUTIL_LightWeightLock> hold(lock_);
    // Consecutive cells of a sight line mostly share a tile.
    Tile* last = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
      const Cell key = KeyOf(cells[i]);
      Tile* tile = last && last->key == key ? last : tiles_.Find(key);
      if (!tile) tile = InsertTile(key);
      last = tile;
      const uint32_t k = SlotOf(cells[i]);
      const bool had = tile->Mark(k);
      rule(i, had, tile->values[k]);
    }
  }

  Tile* InsertTile(Cell key) {
    Tile* tile = tiles_.Insert(key);
    ++tilesVersion_;
    keyLo_ = {std::min<int64_t>(keyLo_.column, key.column), std::min<int64_t>(keyLo_.row, key.row)};
    keyHi_ = {std::max<int64_t>(keyHi_.column, key.column), std::max<int64_t>(keyHi_.row, key.row)};
    return tile;
  }

  // The tiles by key row, each row's by column, made for a cursor's walk so
  // that a fill visits the tiles under its block, not every key position
  // there (most of them empty): rowTiles_[rowStarts_[r - keyLo_.row] ..)
  // are the tiles of key row r. Kept while no tile is added.
  void IndexRows();
  bool RowsIndexed() const { return indexVersion_ == tilesVersion_; }

  TileMap<V, IdxT> tiles_;
  std::vector<const Tile*> rowTiles_;
  std::vector<size_t> rowStarts_;
  uint64_t tilesVersion_ = 0;
  uint64_t indexVersion_ = UINT64_MAX;
  // Lowest and highest tile keys, kept as tiles are made, so that the
  // bounds cost nothing per block.
  CellPos<int64_t> keyLo_{INT64_MAX, INT64_MAX};
  CellPos<int64_t> keyHi_{INT64_MIN, INT64_MIN};
  CellPos<int32_t> size_;
  WKSEnvelope extent_;
  GEOUTIL_LightWeightLock lock_;
};

template <class V, class IdxT, class Traits>
class SparseRaster<V, IdxT, Traits>::SparseRasterCursor final : public ISparseRasterCursor {
 public:
  SparseRasterCursor(const SparseRaster& owner, CellPos<int32_t> step, const WKSPoint& origin,
                     CellPos<int64_t> alignment)
      : origin_(origin), alignment_(alignment), step_(step), owner_(&owner) {
    InitFromRaster();
  }

  bool IsValid() const override { return valid_; }
  bool Next() override {
    column_ += step_.column;
    if (column_ >= max_.column) {
      // Later block rows start at the occupied minimum itself, not on the
      // output's block grid.
      column_ = min_.column;
      row_ += step_.row;
      if (row_ >= max_.row) {
        valid_ = false;
        return false;
      }
    }
    filled_ = false;
    valid_ = true;
    return true;
  }
  PixelBuffer& GetPixelBlock() override {
    // Made on first use: a walk over the positions alone holds no block.
    if (block_.Planes() == 0) block_ = PixelBuffer(Traits::kPlanes, step_.column, step_.row, Traits::kPixelType);
    if (valid_ && !filled_) {
      const HRESULT hr = owner_->FillPixelBlock({column_, row_}, block_);
      if (FAILED(hr)) throw quor::ResultError(hr, "a block of the sparse raster cannot be filled");
      filled_ = true;
    }
    return block_;
  }
  CellPos<int64_t> GetPosition() const override { return {column_, row_}; }
  CellPos<int32_t> GetBlockSize() const override { return step_; }

 private:
  void InitFromRaster() {
    owner_->GetOccupiedBounds(min_, max_);
    if (owner_->TileCount() == 0) {
      valid_ = false;
      return;
    }
    // One cell size, from the columns, serves both axes.
    const CellPos<int32_t> size = owner_->GetSize();
    const double cell = owner_->GetExtent().Width() / static_cast<double>(size.column);
    const int64_t dx = detail::TruncateOffset((owner_->GetExtent().XMin - origin_.X) / cell);
    const int64_t dy = detail::TruncateOffset((origin_.Y - owner_->GetExtent().YMax) / cell);
    // The first block row starts on the output's block grid; Next adds the
    // step before the first fill.
    column_ = ((min_.column + dx) / alignment_.column) * alignment_.column - step_.column - dx;
    row_ = ((min_.row + dy) / alignment_.row) * alignment_.row - dy;
    valid_ = true;
    Next();
  }

  PixelBuffer block_;
  CellPos<int64_t> min_, max_;
  WKSPoint origin_;
  CellPos<int64_t> alignment_;
  int64_t column_ = 0;
  int64_t row_ = 0;
  CellPos<int32_t> step_;
  bool valid_ = false;
  bool filled_ = false;
  const SparseRaster* owner_;
};

template <class V, class IdxT, class Traits>
void SparseRaster<V, IdxT, Traits>::GetOccupiedBounds(CellPos<int64_t>& min, CellPos<int64_t>& max) const {
  if (tiles_.Size() == 0) {
    min = {size_.column, size_.row};
    max = {0, 0};
    return;
  }
  const CellPos<int64_t> lo = keyLo_, hi = keyHi_;
  min = {lo.column * 4, lo.row * 4};
  max = {(hi.column + 1) * 4, (hi.row + 1) * 4};
}

template <class V, class IdxT, class Traits>
std::shared_ptr<ISparseRasterCursor> SparseRaster<V, IdxT, Traits>::CreateCursor(Cell blockSize,
                                                                                 const WKSPoint& origin,
                                                                                 Cell alignment) {
  // A zero step would never leave its block row, a zero grid divides by 0.
  if (blockSize.column < 1 || blockSize.row < 1 || alignment.column < 1 || alignment.row < 1)
    throw quor::ResultError(E_INVALIDARG, "an empty block or grid step");
  const int64_t w = (static_cast<int64_t>(blockSize.column) + 3) / 4 * 4;
  const int64_t h = (static_cast<int64_t>(blockSize.row) + 3) / 4 * 4;
  if (w > INT32_MAX || h > INT32_MAX) throw quor::ResultError(E_INVALIDARG, "a block too large to address");
  IndexRows();
  return std::make_shared<SparseRasterCursor>(*this, CellPos<int32_t>{static_cast<int32_t>(w), static_cast<int32_t>(h)},
                                              origin, CellPos<int64_t>{alignment.column, alignment.row});
}

template <class V, class IdxT, class Traits>
void SparseRaster<V, IdxT, Traits>::IndexRows() {
  if (RowsIndexed()) return;
  rowTiles_.clear();
  rowStarts_.clear();
  if (tiles_.Size() > 0) {
    const int64_t row0 = keyLo_.row, rows = keyHi_.row - keyLo_.row + 1;
    rowStarts_.assign(static_cast<size_t>(rows) + 1, 0);
    tiles_.ForEach([&](const Tile& t) { ++rowStarts_[static_cast<size_t>(int64_t{t.key.row} - row0) + 1]; });
    for (size_t r = 1; r < rowStarts_.size(); ++r) rowStarts_[r] += rowStarts_[r - 1];
    rowTiles_.resize(tiles_.Size());
    std::vector<size_t> next(rowStarts_.begin(), rowStarts_.end() - 1);
    tiles_.ForEach([&](const Tile& t) { rowTiles_[next[static_cast<size_t>(int64_t{t.key.row} - row0)]++] = &t; });
    for (size_t r = 0; r + 1 < rowStarts_.size(); ++r)
      std::sort(rowTiles_.begin() + static_cast<std::ptrdiff_t>(rowStarts_[r]),
                rowTiles_.begin() + static_cast<std::ptrdiff_t>(rowStarts_[r + 1]),
                [](const Tile* a, const Tile* b) { return a->key.column < b->key.column; });
  }
  indexVersion_ = tilesVersion_;
}

template <class V, class IdxT, class Traits>
HRESULT SparseRaster<V, IdxT, Traits>::FillPixelBlock(CellPos<int64_t> position, PixelBuffer& block) const {
  block.ClearMasks();
  FillRows(position, block, 0, block.Height());
  return S_OK;
}

template <class V, class IdxT, class Traits>
HRESULT SparseRaster<V, IdxT, Traits>::FillPixelRows(CellPos<int64_t> position, PixelBuffer& block,
                                                     int64_t firstRow, int64_t endRow) const {
  const int64_t w = block.Width(), h = block.Height();
  if (firstRow < 0 || endRow > h || firstRow > endRow || (firstRow * w) % 8 != 0 ||
      (endRow != h && (endRow * w) % 8 != 0))
    return E_INVALIDARG;
  const size_t from = static_cast<size_t>(firstRow * w / 8);
  const size_t to = endRow == h ? block.MaskBytes() : static_cast<size_t>(endRow * w / 8);
  for (int32_t p = 0; p < Traits::kPlanes; ++p) std::memset(block.Mask(p) + from, 0, to - from);
  FillRows(position, block, firstRow, endRow);
  return S_OK;
}

template <class V, class IdxT, class Traits>
void SparseRaster<V, IdxT, Traits>::FillRows(CellPos<int64_t> position, PixelBuffer& block, int64_t r0,
                                             int64_t r1) const {
  const int64_t w = block.Width();
  if (w == 0 || r0 >= r1 || tiles_.Size() == 0) return;
  std::array<typename Traits::Elem*, Traits::kPlanes> planes;
  std::array<uint8_t*, Traits::kPlanes> masks;
  for (int32_t p = 0; p < Traits::kPlanes; ++p) {
    planes[p] = block.template ValuesAs<typename Traits::Elem>(p);
    masks[p] = block.Mask(p);
  }
  // Only the tiles under the block are visited, never the whole tile list:
  // through the row index when it is current, else by key.
  CellPos<int64_t> lo, hi;
  GetOccupiedBounds(lo, hi);
  const int64_t kc0 = std::max(detail::FloorDiv4(position.column), lo.column / 4);
  const int64_t kc1 = std::min(detail::FloorDiv4(position.column + w - 1), hi.column / 4 - 1);
  const int64_t kr0 = std::max(detail::FloorDiv4(position.row + r0), lo.row / 4);
  const int64_t kr1 = std::min(detail::FloorDiv4(position.row + r1 - 1), hi.row / 4 - 1);
  auto fill = [&](const Tile* tile, int64_t kc, int64_t kr) {
    if (!tile || tile->Empty()) return;
    const int64_t tc = 4 * kc - position.column;
    const int64_t tr = 4 * kr - position.row;
    if (tc >= 0 && tr >= r0 && tc + 3 < w && tr + 3 < r1) {
      // Wholly inside: four values a row, present or not, and the row's
      // four presence bits at once.
      for (int64_t r = 0; r < 4; ++r) {
        const size_t i0 = static_cast<size_t>((tr + r) * w + tc);
        for (uint32_t c = 0; c < 4; ++c) Traits::Write(planes, i0 + c, tile->values[4 * r + c]);
        const uint32_t nibble = (tile->mask[r >> 1] >> ((r & 1) ? 0 : 4)) & 0xFu;
        if (!nibble) continue;
        const uint32_t bits = nibble << (12 - (i0 & 7));
        for (int32_t p = 0; p < Traits::kPlanes; ++p) {
          masks[p][i0 >> 3] |= static_cast<uint8_t>(bits >> 8);
          if (bits & 0xFFu) masks[p][(i0 >> 3) + 1] |= static_cast<uint8_t>(bits);
        }
      }
      return;
    }
    const int64_t tr0 = std::max<int64_t>(0, r0 - tr), tr1 = std::min<int64_t>(4, r1 - tr);
    const int64_t c0 = std::max<int64_t>(0, -tc), c1 = std::min<int64_t>(4, w - tc);
    for (int64_t r = tr0; r < tr1; ++r) {
      for (int64_t c = c0; c < c1; ++c) {
        const uint32_t k = static_cast<uint32_t>(c + 4 * r);
        if (!tile->Has(k)) continue;
        const size_t i = static_cast<size_t>((tr + r) * w + tc + c);
        Traits::Write(planes, i, tile->values[k]);
        const uint8_t bit = MaskBit(static_cast<uint32_t>(i));
        for (int32_t p = 0; p < Traits::kPlanes; ++p) masks[p][i >> 3] |= bit;
      }
    }
  };
  if (RowsIndexed()) {
    for (int64_t kr = kr0; kr <= kr1; ++kr) {
      const size_t r = static_cast<size_t>(kr - lo.row / 4);
      const auto end = rowTiles_.begin() + static_cast<std::ptrdiff_t>(rowStarts_[r + 1]);
      auto it = std::lower_bound(rowTiles_.begin() + static_cast<std::ptrdiff_t>(rowStarts_[r]), end, kc0,
                                 [](const Tile* t, int64_t c) { return int64_t{t->key.column} < c; });
      for (; it != end && int64_t{(*it)->key.column} <= kc1; ++it) fill(*it, (*it)->key.column, kr);
    }
    return;
  }
  for (int64_t kr = kr0; kr <= kr1; ++kr)
    for (int64_t kc = kc0; kc <= kc1; ++kc) fill(tiles_.Find({static_cast<IdxT>(kc), static_cast<IdxT>(kr)}), kc, kr);
}

template <class V, class IdxT, class Traits>
bool SparseRaster<V, IdxT, Traits>::GetCell(int64_t column, int64_t row, V* value) const {
  const Cell c{static_cast<IdxT>(column), static_cast<IdxT>(row)};
  const Tile* tile = tiles_.Find(KeyOf(c));
  if (!tile || !tile->Has(SlotOf(c))) return false;
  if (value) *value = tile->values[SlotOf(c)];
  return true;
}

// The count and observer-bit rasters of an output pixel type: 8-bit cells
// for codes 0 to 4, 16-bit for 5 and 6, 32-bit for 7 and 8; the keys are
// IdxT wide. Throws std::invalid_argument for any other code.
template <class IdxT>
std::shared_ptr<ISparseRaster> s_MakeSparseRaster(int32_t pixelType, const WKSEnvelope& extent,
                                                  CellPos<int32_t> size);

extern template class SparseRaster<uint8_t, uint16_t>;
extern template class SparseRaster<uint16_t, uint16_t>;
extern template class SparseRaster<uint32_t, uint16_t>;
extern template class SparseRaster<float, uint16_t>;
extern template class SparseRaster<AglInterval, uint16_t>;
extern template class SparseRaster<uint8_t, int32_t>;
extern template class SparseRaster<uint16_t, int32_t>;
extern template class SparseRaster<uint32_t, int32_t>;
extern template class SparseRaster<float, int32_t>;
extern template class SparseRaster<AglInterval, int32_t>;

}  // namespace Zu
