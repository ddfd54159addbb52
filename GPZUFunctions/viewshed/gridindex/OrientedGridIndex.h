#pragma once
// ZuGP::OrientedGridIndex: the DEM points of one observer group on the
// ellipsoid, indexed by the square grid of a plane that faces the group
// (GridFrame.h), stored row by row in a Zu::HashedRowCollection.
//
// IdxT is the cell-index type: uint16_t (16-bit operator) or int32_t
// (32-bit operator); Point is DatumPoint<IdxT> or TaggedDatumPoint<IdxT>.
// A 16-bit index refuses a grid of more than 65,535 rows or columns
// (std::length_error): its keys could not hold them.
//
// Rows are walked with RowIterator (ascending or descending); each step
// hands out a new shared Row that shares the loaded collection row, so a
// row stays alive as long as anyone holds it.
#include "GPZUFunctions/framework/EarthModel.h"
#include "GPZUFunctions/viewshed/gridindex/GpuStager.h"
#include "GPZUFunctions/viewshed/gridindex/GridFrame.h"
#include "GPZUFunctions/viewshed/gridindex/HashedRowCollection.h"
#include "GPZUFunctions/viewshed/gridindex/PerimeterTags.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/spatial_reference.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace ZuGP {

class OrientedGridIndexLoadException : public std::runtime_error {
 public:
  OrientedGridIndexLoadException() : std::runtime_error("unknown error in loading geocentric grid index") {}
};

// Points held in memory by a row store, from the available memory in bytes
// and the payload size (48 plain, 144 tagged): 60 % of available / divisor,
// at least 1 and at most 2^32 - 1.
uint32_t RowStoreCapacity(uint64_t availableBytes, uint64_t divisor);
// The same from the memory status (available physical memory, lowered by
// GPZU_MEMORY_LIMIT_MB).
uint32_t RowStoreCapacityNow(uint64_t divisor);
// Tagged points a row store holds in memory at most: 32 MiB of points as
// loading holds them, without their tags (zero until a pass), so as many as
// plain points. A store writes all its rows to the snapshots file when
// loading ends and the perimeter walks read and write them there, so the
// budget only bounds what loading holds before that; a smaller one costs
// only more, smaller snapshots. While a snapshot is
// written the loading threads fill new rows and the heap keeps what the
// written rows freed until the snapshot ends, so a load that keeps every
// core busy peaks near twice the budget: at 64 MiB ten observers' load
// (10.4 million points) was the run's peak, ~40 MB above this budget's.
inline constexpr uint32_t kTaggedPointsInMemory = (32u << 20) / 56u;
// Plain points a row store holds in memory at most, 32 MiB, for the same
// reasons: the rows all go to the snapshots file when loading ends, so a
// larger budget only let the load hold every cell at once (4.7 GB at
// 8000 x 8000) before writing it out, and at 128 MiB, and again with ten
// observers at 64 MiB, the load's peak (near twice the budget) was the
// whole run's.
inline constexpr uint32_t kPlainPointsInMemory = (32u << 20) / 56u;
// "CellLoadingFactor" of the registry (default 25) divided by 10; a value
// of 0 or below gives the default.
double CellLoadingFactorSetting();

template <class IdxT, class Point>
class OrientedGridIndex : public Zu::GPU::IStager {
 public:
  static_assert(std::is_same_v<IdxT, uint16_t> || std::is_same_v<IdxT, int32_t>);
  using Collection = Zu::HashedRowCollection<IdxT, Point>;
  using CollectionRow = typename Collection::Row;
  using Cursor = typename Collection::Cursor;
  using PointType = Point;
  static constexpr int32_t kMaxCells = std::is_same_v<IdxT, uint16_t> ? 65535 : 0x7FFFFFFF;
  // Payload bytes a point in memory takes (tags are not held while loading).
  static constexpr uint64_t kBudgetDivisor = 48;

  // A row handed to the passes: shares a loaded row, or none (the rows
  // before the first and after the last of a row window).
  struct Row {
    std::shared_ptr<CollectionRow> data;
    // The points' PointTerrain, in point order; made by Terrain.
    std::vector<PointTerrain> terrain;
    class Stager;

    // The points' packed terrain, made at the first call (before the row's
    // samples are read: not safe against a concurrent first call).
    const PointTerrain* Terrain() {
      if (!data) return nullptr;
      const auto& pts = data->points;
      if (terrain.size() != pts.size()) {
        terrain.resize(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) terrain[i] = TerrainOf(pts[i].datum);
      }
      return terrain.data();
    }

    // Per observer slot the points' slot words (point i's words of slot k
    // at w (k n + i), w the layout's words a slot): a perimeter pass's
    // lanes vote on these rather than on the tag blocks, which lie a record
    // apart. Made from the tags at the first call for `slots` slots, as
    // the terrain is; StoreSlotWords puts them back into the tags, which
    // the lanes leave alone meanwhile.
    std::vector<uint64_t> slotWords;
    uint32_t slotWordSlots = 0;
    const SlotWordLayout* slotLayout = nullptr;
    uint64_t* SlotWords(uint32_t slots, const SlotWordLayout& layout) {
      if constexpr (!Point::kTagged) {
        return nullptr;
      } else {
        if (!data || slots == 0) return nullptr;
        const auto& pts = data->points;
        const size_t n = pts.size(), w = layout.words;
        if (slotLayout != &layout || slotWordSlots != slots || slotWords.size() != w * slots * n) {
          StoreSlotWords();  // another layout's votes are not lost
          slotWords.resize(w * slots * n);
          slotWordSlots = slots;
          slotLayout = &layout;
          for (size_t i = 0; i < n; ++i)
            for (uint32_t k = 0; k < slots; ++k) layout.load(pts[i].tags, k, slotWords.data() + w * (k * n + i));
        }
        return slotWords.data();
      }
    }
    // The tags from the slot words, before the row is written back.
    void StoreSlotWords() {
      if constexpr (Point::kTagged) {
        if (!data || !slotLayout) return;
        auto& pts = data->points;
        const size_t n = pts.size(), w = slotLayout->words;
        if (slotWords.size() != w * slotWordSlots * n) return;
        for (size_t i = 0; i < n; ++i)
          for (uint32_t k = 0; k < slotWordSlots; ++k)
            slotLayout->store(pts[i].tags, k, slotWords.data() + w * (k * n + i));
      }
    }
  };
  using RowPtr = std::shared_ptr<Row>;

  static RowPtr MakeRow(std::shared_ptr<CollectionRow> data) {
    auto r = std::make_shared<Row>();
    r->data = std::move(data);
    return r;
  }
  static RowPtr MakeEmptyRow() { return std::make_shared<Row>(); }

  class RowIterator;

  // writeable: the store takes tag write-back. demSr may be null. vertices:
  // the area's vertices on the ellipsoid (a = 1). demCellSize: the DEM
  // cell's edge length on the ellipsoid, in the unit of a.
  OrientedGridIndex(bool writeable, ISpatialReference* demSr, const WKSEnvelope& demExtent, int32_t vertexCount,
                    const WKSPointZ* vertices, const EarthModel& earth, WKSPointZ reference, double demCellSize,
                    double loadingFactor = CellLoadingFactorSetting())
      : earth_(earth), loadingFactor_(loadingFactor), writeable_(writeable), demExtent_(demExtent) {
    if (demSr) {
      demSr_ = demSr;
      if (quor::data::KindOf(demSr) == quor::data::SpatialReferenceKind::Projected) {
        pcs_ = quor::ComPtr<ISpatialReference>(demSr).template As<IProjectedCoordinateSystem>();
        if (pcs_) {
          quor::ComPtr<IGeographicCoordinateSystem> g;
          pcs_->get_GeographicCoordinateSystem(g.put());
          pcsGeographic_ = g;
        }
      }
    }
    frame_ = BuildGridFrame(vertices, vertexCount, reference, demCellSize / earth.a, loadingFactor);
    frame_.cellsPerRadian = earth.a / demCellSize;
    if (frame_.rows > kMaxCells || frame_.columns > kMaxCells)
      throw std::length_error("grid of " + std::to_string(frame_.rows) + " x " + std::to_string(frame_.columns) +
                              " cells is too large for 16-bit cell indexes");
  }

  const GridFrame& Frame() const { return frame_; }
  const EarthModel& Earth() const { return earth_; }
  int32_t RowCount() const { return frame_.rows; }
  int32_t ColumnCount() const { return frame_.columns; }
  double LoadingFactor() const { return loadingFactor_; }
  const WKSEnvelope& DemExtent() const { return demExtent_; }
  ISpatialReference* DemSpatialReference() const { return demSr_.get(); }
  // The DEM's projected system and its geographic system; null for a
  // geographic DEM.
  IProjectedCoordinateSystem* ProjectedSystem() const { return pcs_.get(); }
  ISpatialReference* ProjectedGeographicSystem() const { return pcsGeographic_.get(); }
  bool Writeable() const { return writeable_; }
  bool LoadFailed() const { return loadFailed_; }

  Collection* RowCollection() const { return rows_.get(); }
  const std::shared_ptr<Collection>& RowCollectionPtr() const { return rows_; }

  // A new, empty store with the budget from the memory available now, at
  // most kTaggedPointsInMemory or kPlainPointsInMemory.
  void CreateRowCollection(std::string folder = {}) {
    const uint32_t capacity =
        std::min(RowStoreCapacityNow(kBudgetDivisor), Point::kTagged ? kTaggedPointsInMemory : kPlainPointsInMemory);
    rows_ = std::make_shared<Collection>(static_cast<IdxT>(frame_.rows), capacity, writeable_, std::move(folder));
  }
  void ReleaseRowCollection() {
    rows_.reset();
    loadFailed_ = true;
  }
  // Ends the store's writing phase when the loader has not; a failure drops
  // the store and marks the load failed before it passes on.
  void FinishLoad() {
    if (!rows_ || rows_->Finished()) return;
    try {
      rows_->FinishWriting();
    } catch (...) {
      ReleaseRowCollection();
      throw;
    }
  }

  RowIterator BeginRows() { return RowIterator(this, true, false); }
  RowIterator EndRows() { return RowIterator(this, false, false); }
  RowIterator ReverseBeginRows() { return RowIterator(this, true, true); }
  RowIterator ReverseEndRows() { return RowIterator(this, false, true); }

  // Writes the rows back from the write-back iterator's row upward and
  // moves its row number on by their count; the iterator keeps its row.
  template <class It>
  void UpdateRows(RowIterator& at, It first, It last) requires Point::kTagged {
    std::vector<std::shared_ptr<CollectionRow>> data;
    for (; first != last; ++first) data.push_back(*first ? (*first)->data : nullptr);
    if (!rows_) throw std::logic_error("grid index has no rows");
    if (!rows_->Writeable()) throw typename Collection::UpdateException();
    if (data.empty()) return;
    if (!at.cursor_) throw std::logic_error("write-back iterator is not on a row");
    rows_->UpdateRows(*at.cursor_, data.begin(), data.end());
    at.rowNumber_ += static_cast<int32_t>(data.size());
  }

  // Stager of the index header: the sphere block, then the frame.
  uint32_t GetStagedSize(Zu::GPU::ContextPtr) override { return Layout().size; }
  void Stage(Zu::GPU::ContextPtr context, void* destination, uint32_t& size) override;
  void Unstage(Zu::GPU::ContextPtr, void*, uint32_t&) override {}

  // This index's header layout in the process-wide set of its width.
  static IndexHeaderLayout& Layout() {
    DeviceLayout& l = DeviceLayoutOf<IdxT>();
    return Point::kTagged ? l.taggedIndex : l.index;
  }
  // Reads this index kind's header record from the device's report.
  static void ReadStagedLayout(const uint32_t*& cursor) { ReadIndexHeaderLayout(cursor, Layout()); }

 private:
  EarthModel earth_;
  GridFrame frame_;
  double loadingFactor_;
  quor::ComPtr<IProjectedCoordinateSystem> pcs_;
  quor::ComPtr<ISpatialReference> pcsGeographic_;
  quor::ComPtr<ISpatialReference> demSr_;
  std::shared_ptr<Collection> rows_;
  bool loadFailed_ = false;
  bool writeable_;
  WKSEnvelope demExtent_;
};

// A position in a walk over the rows of an index, ascending or descending.
// Row number -2: not positioned; the row count (ascending) or -1
// (descending): the end. Iterators compare by row number alone.
template <class IdxT, class Point>
class OrientedGridIndex<IdxT, Point>::RowIterator {
 public:
  static constexpr int32_t kUnpositioned = -2;

  RowIterator(OrientedGridIndex* index, bool begin, bool reverse) : index_(index), reverse_(reverse) {
    const int32_t count = index->RowCount();
    rowNumber_ = begin ? (reverse ? count - 1 : 0) : (reverse ? -1 : count);
    if (!begin) return;
    Collection* c = index->RowCollection();
    if (!c) throw std::logic_error("grid index has no rows");
    cursor_ = reverse ? c->ReverseBeginCursor() : c->BeginCursor();
    row_ = MakeRow(cursor_->GetRowData());
  }
  // Not positioned; an assignment places it later.
  RowIterator(OrientedGridIndex* index, bool reverse) : index_(index), rowNumber_(kUnpositioned), reverse_(reverse) {}

  RowIterator(const RowIterator& o) : index_(o.index_), rowNumber_(o.rowNumber_), reverse_(o.reverse_) {
    if (o.cursor_ && rowNumber_ != kUnpositioned && rowNumber_ != EndNumber()) {
      cursor_ = std::make_unique<Cursor>(*o.cursor_);
      row_ = o.row_;
    }
  }
  RowIterator& operator=(const RowIterator& o) {
    if (this == &o) return *this;
    if (cursor_ && !o.cursor_) cursor_.reset();
    if (!cursor_ && o.cursor_) cursor_ = std::make_unique<Cursor>(index_->RowCollection());
    rowNumber_ = o.rowNumber_;
    if (o.cursor_) cursor_->AssignFrom(*o.cursor_);
    row_ = o.row_;
    return *this;
  }

  bool operator==(const RowIterator& o) const { return rowNumber_ == o.rowNumber_; }

  void Advance() { Step(true, true); }
  void Retreat() { Step(false, true); }
  // Steps onto a row without reading its points: the row is an empty one
  // (no data); a walk passes rows it has no use for this way.
  void AdvanceSkipping() { Step(true, false); }
  void RetreatSkipping() { Step(false, false); }

  RowPtr GetRow() const { return row_; }
  int32_t RowNumber() const { return rowNumber_; }
  bool Reverse() const { return reverse_; }
  // The cursor, for the store's write-back; null when not on a row.
  Cursor* GetCursor() const { return cursor_.get(); }

 private:
  friend class OrientedGridIndex;
  int32_t EndNumber() const { return reverse_ ? -1 : index_->RowCount(); }
  void Step(bool forward, bool read) {
    rowNumber_ += forward ? 1 : -1;
    if (rowNumber_ == (forward ? index_->RowCount() : -1)) {
      row_.reset();
      cursor_.reset();
      return;
    }
    if (forward)
      read ? cursor_->StepForward() : cursor_->StepForwardSkipping();
    else
      read ? cursor_->StepBackward() : cursor_->StepBackwardSkipping();
    row_ = MakeRow(read ? cursor_->GetRowData() : nullptr);
  }

  std::unique_ptr<Cursor> cursor_;
  OrientedGridIndex* index_;
  RowPtr row_;
  int32_t rowNumber_;
  bool reverse_;
};

}  // namespace ZuGP

#include "GPZUFunctions/viewshed/gridindex/Staging.h"
