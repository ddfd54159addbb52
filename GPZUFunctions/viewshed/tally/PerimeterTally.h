#pragma once
// Perimeter tallies: after a perimeter pass every point of the observer
// group's tagged grid index carries, per observer slot, the horizons of the
// nearest line on either side (PerimeterTags.h). A tally turns them into what the output stores for the
// point's cell (the number of slots that see it, or the bits of the
// observers that see it), zeroes every tag block and writes the rows back,
// so that the next pass over the index starts from zero weights (a tally
// after which no pass reads the index skips both).
//
// The row source is a template argument: any index with the grid index's
// row walk (BeginRows, EndRows, RowIterator GetRow / Advance / RowNumber and
// copies) and write-back (UpdateRows(first-row iterator, rows begin, rows
// end)), whose rows hold their points in row->data->points. A grid index
// whose store keeps its tags apart from its records is tallied from the
// tags alone (TallyTagFrames), and its tags are zeroed without a write.
//
// Failures of the write-back or of a cell update pass out unchanged; cells
// still in the batch and rows still pending are dropped.
#include "GPZUFunctions/viewshed/gridindex/DatumPoint.h"
#include "GPZUFunctions/viewshed/gridindex/PerimeterTags.h"
#include "GPZUFunctions/viewshed/tally/SparseRaster.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zu {

using ZuGP::kVisibilitySlots;
// Cells handed to one cell update, so the raster's lock is taken once per
// batch rather than per cell.
inline constexpr uint32_t kTallyBatch = 10;

// The output cell of a grid-index point: the DEM cell it was made from (its
// grid cell id is the index's own frame cell).
template <class IdxT>
inline CellPos<IdxT> OutputCellOf(const ZuGP::TaggedDatumPoint<IdxT>& p) {
  return {p.datum.demColumn, p.datum.demRow};
}

// How a tally walks the index.
struct TallyWalk {
  // Zero the tags and write the rows back; only needed when another pass
  // reads the index after this one.
  bool writeBack = true;
  // Threads that walk the rows, each its own rows; 1: the calling thread
  // alone, in batches of kTallyBatch cells.
  uint32_t lanes = 1;
  // No walk reads the rows after this one: with several lanes, the scratch
  // file regions all lanes have passed are given back during the walk
  // rather than all at once when the store closes.
  bool dropRead = false;
  // Observer slots the pass filled (the others are zero): a store that
  // keeps its tags apart reads only these.
  uint32_t slots = kVisibilitySlots;
};

// Cells a lane hands to one cell update: the raster's lock is shared by
// every lane, so it is taken rarely.
inline constexpr uint32_t kLaneTallyBatch = 1024;

// Rows a lane writes back at a time, at most.
inline constexpr uint32_t kLaneRowBatch = 2;

namespace detail {

// Gives back, on a thread of its own, the file regions below every lane's
// read positions: each lane publishes where its cursor stands before it
// reads a run, and never reads below that again, nor walks over what lies
// below (its later skips start there too).
template <class Index, class Positions>
class ReadDropper {
 public:
  ReadDropper(Index& index, const Positions& start, uint32_t lanes)
      : index_(index), dropped_(start), lanes_(lanes, start), active_(lanes, true) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread: nothing is given back before the store closes.
    }
  }
  ~ReadDropper() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    stop_ = true;
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Publish(uint32_t lane, const Positions& at) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      lanes_[lane] = at;
      moved_ = true;
    }
    wake_.notify_all();
  }
  void Leave(uint32_t lane) {
    std::lock_guard<std::mutex> hold(lock_);
    active_[lane] = false;
  }

 private:
  void Run() {
    try {
      Drop();
    } catch (...) {
      // Out of memory for the positions: the rest goes when the store closes.
    }
  }
  void Drop() {
    for (;;) {
      Positions from, to;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return done_ || moved_; });
        if (done_) return;
        moved_ = false;
        to = dropped_;
        bool any = false;
        for (size_t l = 0; l < lanes_.size(); ++l) {
          if (!active_[l]) continue;
          if (!any) to = lanes_[l];
          for (size_t k = 0; k < to.size(); ++k) to[k].offset = std::min(to[k].offset, lanes_[l][k].offset);
          any = true;
        }
        if (!any) continue;
        for (size_t k = 0; k < to.size(); ++k) to[k].offset = std::max(to[k].offset, dropped_[k].offset);
        from = std::exchange(dropped_, to);
      }
      index_.RowCollection()->DropRead(from, to, stop_);
    }
  }

  Index& index_;
  Positions dropped_;
  std::vector<Positions> lanes_;
  std::vector<bool> active_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool moved_ = false, done_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline bool SlotSees(const ZuGP::TagBlock& tags, uint32_t slot) { return ZuGP::PerimeterSlotSees(tags, slot); }

// Runs lane on `lanes` threads, this one among them, until all return.
template <class Lane>
void RunLanes(uint32_t lanes, Lane& lane) {
  std::vector<std::thread> threads;
  try {
    for (uint32_t i = 1; i < lanes; ++i) threads.emplace_back(lane);
  } catch (...) {
    // No thread to be had: the lanes already started and this one do it all.
  }
  lane();
  for (std::thread& t : threads) t.join();
}

// An index whose store hands out the frames with tags written back, each
// frame's output cells and its tags' first lanes.
template <class Index>
concept TagFrameStore = requires(Index& index, const typename std::remove_cvref_t<
                                                   decltype(*index.RowCollection())>::TagFrame& f) {
  index.RowCollection()->TaggedFrames();
  index.RowCollection()->ReadTagFrame(f, 1u, static_cast<unsigned char*>(nullptr));
  index.RowCollection()->ClearTags();
  index.RowCollection()->DropRecords();
};

// Tag frames a lane claims at a time.
inline constexpr size_t kTagFramesAClaim = 64;

// The tally of a store whose tags lie apart from its records (TagFrameStore,
// rows in its snapshots): only the frames that have tags are read, and of
// them the points' output cells and the first `slots` lanes (a visibility
// slot is a lane), never the records. valueOf(tags, &value) sees a block
// whose other lanes are zero. With writeBack every tag is then zero; with
// dropRead the records go at once (the tally reads none) and each claim's
// tags once read.
template <class T, class Store, class ValueOf, class Update>
void TallyTagFrames(Store& store, uint32_t slots, ValueOf& valueOf, Update& update, const TallyWalk& walk) {
  using IdxT = typename Store::Index;
  using Frame = typename Store::TagFrame;
  if (walk.writeBack && !store.Writeable()) throw typename Store::UpdateException();
  const uint32_t lanesWanted = std::min<uint32_t>(slots, Store::kTagLanes);
  // The records' pages go beside the walk.
  if (walk.dropRead) store.DropRecords();

  const std::vector<Frame> frames = store.TaggedFrames();
  std::atomic<size_t> nextClaim{0};
  std::atomic<bool> stop{false};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto lane = [&] {
    try {
      std::vector<CellPos<IdxT>> cells(kLaneTallyBatch);
      std::vector<T> values(kLaneTallyBatch);
      std::vector<unsigned char> bytes;
      ZuGP::TagBlock tags{};
      uint32_t filled = 0;  // lanes of tags set
      uint32_t batch = 0;
      for (;;) {
        const size_t begin = nextClaim.fetch_add(kTagFramesAClaim, std::memory_order_relaxed);
        if (begin >= frames.size() || stop.load(std::memory_order_relaxed)) break;
        const size_t end = std::min(frames.size(), begin + kTagFramesAClaim);
        for (size_t k = begin; k < end; ++k) {
          const Frame& f = frames[k];
          const uint32_t lanes = std::min(lanesWanted, f.lanes);
          // Lanes an earlier frame filled and this one lacks are zero.
          if (lanes < filled)
            std::memset(reinterpret_cast<unsigned char*>(tags.t) + 8 * lanes, 0, 8 * (filled - lanes));
          filled = lanes;
          bytes.resize(Store::TagFrameBytes(f, lanesWanted));
          store.ReadTagFrame(f, lanesWanted, bytes.data());
          const unsigned char* const words = bytes.data() + size_t{f.count} * Store::kCellBytes;
          for (size_t i = 0; i < f.count; ++i) {
            for (uint32_t j = 0; j < lanes; ++j)
              std::memcpy(reinterpret_cast<unsigned char*>(tags.t) + 8 * j, words + (j * size_t{f.count} + i) * 8, 8);
            T value{};
            if (!valueOf(static_cast<const ZuGP::TagBlock&>(tags), &value)) continue;
            CellPos<IdxT>& c = cells[batch];
            std::memcpy(&c.column, bytes.data() + i * Store::kCellBytes, sizeof(IdxT));
            std::memcpy(&c.row, bytes.data() + i * Store::kCellBytes + sizeof(IdxT), sizeof(IdxT));
            values[batch] = value;
            if (++batch == kLaneTallyBatch) {
              update(batch, cells.data(), values.data());
              batch = 0;
            }
          }
        }
        // The claim's regions lie side by side in the tag file.
        if (walk.dropRead && !walk.writeBack)
          store.DropTags(frames[begin].place, frames[end - 1].place + Store::TagFrameBytes(frames[end - 1], Store::kTagLanes));
      }
      if (batch > 0) update(batch, cells.data(), values.data());
    } catch (...) {
      stop = true;
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  RunLanes(static_cast<uint32_t>(std::clamp<size_t>(walk.lanes, 1, std::max<size_t>(1, frames.size() / kTagFramesAClaim))),
           lane);
  if (failure) std::rethrow_exception(failure);
  if (walk.writeBack) store.ClearTags();
}

// Tallies the points' tags: over the tag frames of a store that keeps them
// apart, else over the rows (TallyRows).
template <class T, class Index, class ValueOf, class Update>
void TallyTags(uint32_t rowBatch, Index& index, uint32_t slots, ValueOf&& valueOf, Update&& update,
               const TallyWalk& walk) {
  if constexpr (TagFrameStore<Index>) {
    auto* store = index.RowCollection();
    if (store && store->HasSnapshots() && store->Finished()) {
      if (rowBatch < 1) throw std::invalid_argument("perimeter tally: a row batch of at least one row");
      TallyTagFrames<T>(*store, slots, valueOf, update, walk);
      return;
    }
  }
  TallyRows<T>(
      rowBatch, index, [&](const auto& p, T* value) { return valueOf(static_cast<const ZuGP::TagBlock&>(p.tags), value); },
      update, walk);
}

// Moves the iterator one row on; a row that will not be tallied is not read
// when the index can pass over it.
template <class Iterator>
void StepOver(Iterator& it) {
  if constexpr (requires { it.AdvanceSkipping(); })
    it.AdvanceSkipping();
  else
    it.Advance();
}

// Tallies rows [it's row, endRow) with the cell batch cells/values of
// batchSize entries; rows go back rowBatch at a time when writeBack (a
// lane's last rows of a run fewer).
// Stops early, between rows, when *stop is set.
template <class T, class Index, class Iterator, class ValueOf, class Update>
void TallyRange(Index& index, Iterator& it, int32_t endRow, uint32_t rowBatch, bool writeBack, uint32_t batchSize,
                CellPos<typename Index::PointType::Index>* cells, T* values, ValueOf& valueOf, Update& update,
                const std::atomic<bool>* stop) {
  using Point = typename Index::PointType;
  using RowPtr = decltype(it.GetRow());
  // Allocated before anything is read.
  std::vector<RowPtr> pending(writeBack ? rowBatch : 0);
  uint32_t pendingCount = 0;
  uint32_t batch = 0;
  std::optional<Iterator> first;
  auto writeRows = [&] {
    index.UpdateRows(*first, pending.begin(), pending.begin() + pendingCount);
    for (uint32_t i = 0; i < pendingCount; ++i) pending[i] = nullptr;
    pendingCount = 0;
  };

  while (it.RowNumber() < endRow) {
    if (stop && stop->load(std::memory_order_relaxed)) return;
    RowPtr row = it.GetRow();
    if (row && row->data) {
      for (Point& p : row->data->points) {
        T value{};
        if (valueOf(static_cast<const Point&>(p), &value)) {
          cells[batch] = OutputCellOf(p);
          values[batch] = value;
          if (++batch == batchSize) {
            update(batch, cells, values);
            batch = 0;
          }
        }
        if (writeBack) p.tags = ZuGP::TagBlock{};
      }
    }
    if (writeBack) {
      if (pendingCount == 0) {
        if (first)
          *first = it;
        else
          first.emplace(it);
      }
      pending[pendingCount++] = std::move(row);
      if (pendingCount == rowBatch) writeRows();
    }
    // Not held while the next row loads: a lane then holds one row, not two.
    row = nullptr;
    it.Advance();
  }
  // Every count reaches the raster before the last rows go back.
  if (batch > 0) update(batch, cells, values);
  if (pendingCount > 0) writeRows();
}

// One walk over the index. valueOf(point, &value) says whether the point
// gives an entry (read before its tags are zeroed); update(n, cells, values)
// takes each batch. With several lanes, valueOf and update run on several
// threads at once, and the entries reach update in no fixed order: the
// cell updates must not depend on it (each point is its own DEM cell, and
// counts and bits combine in any order).
template <class T, class Index, class ValueOf, class Update>
void TallyRows(uint32_t rowBatch, Index& index, ValueOf&& valueOf, Update&& update, const TallyWalk& walk = {}) {
  using IdxT = typename Index::PointType::Index;
  using Iterator = decltype(index.BeginRows());
  if (rowBatch < 1) throw std::invalid_argument("perimeter tally: a row batch of at least one row");
  const int32_t rows = index.EndRows().RowNumber();

  if (walk.lanes <= 1 || rows < 2) {
    CellPos<IdxT> cells[kTallyBatch];
    T values[kTallyBatch];
    Iterator it = index.BeginRows();
    TallyRange<T>(index, it, rows, rowBatch, walk.writeBack, kTallyBatch, cells, values, valueOf, update, nullptr);
    return;
  }

  // The rows go in runs, claimed in rising order, so each lane's iterator
  // only moves forward, passing over the rows of the other lanes. Lanes
  // share only the claim counter, the stop flag and the first failure;
  // every row is read, tallied and written back by one lane, and the
  // index's reads and write-backs of distinct rows go through each lane's
  // own cursor.
  const uint32_t lanes = std::min<uint32_t>(walk.lanes, static_cast<uint32_t>(rows));
  const int32_t run = std::max<int32_t>(static_cast<int32_t>(rowBatch), rows / static_cast<int32_t>(lanes * 8));
  // Every lane holds its own pending rows: fewer each, so that the lanes
  // together hold not many more than one walk would.
  const uint32_t laneRowBatch = std::min(rowBatch, kLaneRowBatch);
  std::atomic<int32_t> nextRun{0};
  std::atomic<bool> stop{false};
  std::mutex failureLock;
  std::exception_ptr failure;
  // Only an index whose rows lie in a store of read positions gives
  // regions back.
  constexpr bool kDrops = requires(Iterator& i) {
    index.RowCollection()->SnapshotIndex();
    index.RowCollection()->DropRead(i.GetCursor()->readPositions(), i.GetCursor()->readPositions(), stop);
  };
  auto makeDropper = [&] {
    if constexpr (kDrops) {
      using Positions = std::remove_cvref_t<decltype(index.RowCollection()->SnapshotIndex())>;
      using Dropper = ReadDropper<Index, Positions>;
      const auto* store = index.RowCollection();
      return walk.dropRead && store && store->HasSnapshots()
                 ? std::make_unique<Dropper>(index, store->SnapshotIndex(), lanes)
                 : std::unique_ptr<Dropper>();
    } else {
      return 0;
    }
  };
  auto dropper = makeDropper();
  std::atomic<uint32_t> laneNumbers{0};
  auto lane = [&] {
    const uint32_t self = laneNumbers.fetch_add(1, std::memory_order_relaxed);
    struct Leave {
      decltype(dropper)& d;
      uint32_t lane;
      ~Leave() {
        if constexpr (kDrops)
          if (d) d->Leave(lane);
      }
    } leave{dropper, self};
    try {
      std::vector<CellPos<IdxT>> cells(kLaneTallyBatch);
      std::vector<T> values(kLaneTallyBatch);
      std::optional<Iterator> it;
      for (;;) {
        const int32_t begin = nextRun.fetch_add(run, std::memory_order_relaxed);
        if (begin >= rows || stop.load(std::memory_order_relaxed)) return;
        if (!it) it.emplace(index.BeginRows());
        while (it->RowNumber() + 1 < begin) StepOver(*it);
        // Rows below are read (the one it stands on is held): its frames
        // and all below are this lane's no more.
        if constexpr (kDrops)
          if (dropper && it->GetCursor()) dropper->Publish(self, it->GetCursor()->readPositions());
        if (it->RowNumber() < begin) it->Advance();
        TallyRange<T>(index, *it, std::min(rows, begin + run), laneRowBatch, walk.writeBack, kLaneTallyBatch,
                      cells.data(), values.data(), valueOf, update, &stop);
      }
    } catch (...) {
      stop = true;
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  RunLanes(lanes, lane);
  // Lanes that never started hold the dropper back; it stops here.
  if constexpr (kDrops) dropper.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

// FREQUENCY: the cell gets the number of slots that see it (added to what
// earlier sub-groups of the group left).
template <class T, class Index>
void TallyVisibleCounts(SparseRaster<T, typename Index::PointType::Index>& counts, uint32_t rowBatch, Index& index,
                        const TallyWalk& walk = {}) {
  detail::TallyTags<T>(
      rowBatch, index, std::min(walk.slots, kVisibilitySlots),
      [](const ZuGP::TagBlock& tags, T* value) {
        uint32_t k = 0;
        for (uint32_t i = 0; i < kVisibilitySlots; ++i) k += detail::SlotSees(tags, i);
        *value = static_cast<T>(k);
        return k > 0;
      },
      [&](uint32_t n, const auto* cells, const T* values) { counts.AddCounts(n, cells, values); }, walk);
}

// OBSERVERS: the cell gets bit (n mod 32) of each observer n that sees it,
// cut to the width of T (ORed into what earlier sub-groups left).
// slotOrdinals[i] is the ordinal number of the observer to which the
// sub-group's observer point in slot i belongs; slots past its end never
// count.
template <class T, class Index>
void TallyVisibleObservers(SparseRaster<T, typename Index::PointType::Index>& bits,
                           std::span<const uint8_t> slotOrdinals, uint32_t rowBatch, Index& index,
                           const TallyWalk& walk = {}) {
  const uint32_t slots = static_cast<uint32_t>(std::min<size_t>(slotOrdinals.size(), kVisibilitySlots));
  detail::TallyTags<T>(
      rowBatch, index, std::min(walk.slots, slots),
      [&](const ZuGP::TagBlock& tags, T* value) {
        bool any = false;
        uint32_t mask = 0;
        for (uint32_t i = 0; i < slots; ++i) {
          if (!detail::SlotSees(tags, i)) continue;
          any = true;
          mask |= uint32_t{1} << (slotOrdinals[i] & 31u);
        }
        *value = static_cast<T>(mask);
        return any;
      },
      [&](uint32_t n, const auto* cells, const T* values) { bits.OrMasks(n, cells, values); }, walk);
}

// The tally of an output pixel type and analysis type: 8-bit values for
// codes 3 and 4, 16-bit for 5 and 6, 32-bit for 7 and 8; any other code
// has no tally. Throws std::invalid_argument when the count raster's cells
// are not of that width.
template <class Index>
void TallyPerimeter(ISparseRaster& counts, int32_t outputPixelType, bool frequency,
                    std::span<const uint8_t> slotOrdinals, uint32_t rowBatch, Index& index,
                    const TallyWalk& walk = {}) {
  using IdxT = typename Index::PointType::Index;
  auto run = [&](auto zero) {
    using T = decltype(zero);
    auto* raster = dynamic_cast<SparseRaster<T, IdxT>*>(&counts);
    if (!raster) throw std::invalid_argument("perimeter tally: the count raster does not match the output");
    if (frequency)
      TallyVisibleCounts<T>(*raster, rowBatch, index, walk);
    else
      TallyVisibleObservers<T>(*raster, slotOrdinals, rowBatch, index, walk);
  };
  switch (outputPixelType) {
    case PT_UCHAR: case PT_CHAR: run(uint8_t{}); break;
    case PT_USHORT: case PT_SHORT: run(uint16_t{}); break;
    case PT_ULONG: case PT_LONG: run(uint32_t{}); break;
    default: break;
  }
}

}  // namespace Zu
