#pragma once
// Zu::HashedRowCollection: the row store of a geodesic grid index. Points
// are kept per grid row in value sets, at most `capacity` of them in memory;
// when that many are held (or an allocation fails) every row in memory is
// written to the scratch file as one snapshot, a run of row frames in
// rising row order:
//     [row i32][B i32][B bytes: n records][B i32][row i32]    B = n * record size
// A record is a point's key and payload. After FinishWriting every row is
// read back from the file by cursors that keep one position per snapshot,
// so a walk reads each snapshot in one direction without searching.
//
// Tagged points' tags are zero while loading, and go to the file without
// them: a writeable store takes the passes' tags back (tag write-back) into
// a file of their own, only for frames whose tags are not all zero (the
// others read as zero tags without a read). A frame's records are never
// rewritten: its tags go back in its records' order. A frame's tag region
// holds its points' output cells, then its tag blocks as 8-byte lanes,
// lane by lane (lane j of every point, then lane j + 1), up to the last
// lane any of its points holds; so a reader of the first few lanes (a
// tally of a few observer slots) reads only those and the cells.
//
// Loading threads insert at once (Insert, InsertBatch): a snapshot takes
// the full rows out in a short exclusive step that also reserves their
// file region, then they are written while the others go on filling new
// rows. Rows being written count against the capacity until freed (with
// the free slots of their chunks), so what is held stays within it; a
// thread that finds no room helps write.
//
// Row numbers are IdxT (uint16_t or int32_t). With 16-bit indexes a row of
// more than 65,535 points cannot be counted; loading such a row throws
// std::length_error rather than cutting its count.
#include "GPZUFunctions/viewshed/gridindex/DatumPoint.h"
#include "GPZUFunctions/viewshed/gridindex/SnapshotFile.h"
#include "GPZUFunctions/viewshed/gridindex/ValueSet.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <malloc.h>
#include <mutex>
#include <shared_mutex>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zu {

// One snapshot of the file: where it starts, its lowest and highest row.
// The closing entry holds the file size and rows 0, 0.
struct SnapshotRecord {
  uint64_t offset = 0;
  int32_t firstRow = 0;
  int32_t lastRow = 0;
  bool operator==(const SnapshotRecord&) const = default;
};
static_assert(sizeof(SnapshotRecord) == 16);

template <class IdxT, class Point, class Serializer = DefaultValueSerializer<Point>>
class HashedRowCollection {
 public:
  using Index = IdxT;
  using PointType = Point;
  // A point's record in the scratch file: key and payload.
  static constexpr size_t kRecordSize = Serializer::kDatumSize;
  // A point's tags in the tag file (none for plain points).
  static constexpr size_t kTagBytes = Serializer::kTagSize;
  // A point as a row in memory holds it: a tagged point's tags, zero while
  // a grid loads, are not held with it (the few that are not zero are kept
  // apart), so loading holds as many tagged points as plain ones.
  struct KeyAndPayload {
    decltype(Point::key) key;
    decltype(Point::datum) datum;
  };
  using Stored = std::conditional_t<Point::kTagged, KeyAndPayload, Point>;
  static constexpr size_t kStoredSize = Point::kTagged ? Serializer::kDatumSize : Serializer::kRecordSize;
  // The most points of one chunk of a row's value set: 256 KiB of whole
  // point records.
  static constexpr int16_t kChunkCap = static_cast<int16_t>(262144 / kStoredSize);
  // Points of a row and column starts are IdxT wide.
  static constexpr uint64_t kMaxRowPoints = std::is_same_v<IdxT, uint16_t> ? 65535u : 0x7FFFFFFFu;

  class UpdateException : public std::logic_error {
   public:
    UpdateException() : std::logic_error("row collection not writeable") {}
  };

  // A loaded row: its points sorted by column and where each column starts.
  struct Row {
    std::vector<Point> points;
    std::vector<IdxT> columnStarts;
    IdxT row = 0;

    // Stable counting sort by column; columnStarts gets m + 2 entries, m the
    // highest column, entry c the number of points left of column c.
    void IndexColumns() {
      IndexBy(points.size(), [&](size_t i) { return points[i].key.column; });
      std::vector<IdxT> next(columnStarts);
      std::vector<Point> sorted(points.size());
      for (const Point& p : points) sorted[static_cast<size_t>(next[static_cast<size_t>(p.key.column)]++)] = p;
      points.swap(sorted);
    }

    // Where each record read sits in points (ReadIndexed with keepOrder):
    // the write-back puts the tags back in the records' order.
    std::vector<uint32_t> recordOrder;

    // The same rows from n records as the file holds them: each record is
    // read once, straight into its sorted place (no unsorted copy first).
    // tags: the records' tag blocks in record order, or none (zero tags).
    void ReadIndexed(const unsigned char* records, size_t n, const unsigned char* tags = nullptr,
                     bool keepOrder = false) {
      IndexBy(n, [&](size_t i) { return Serializer::ReadColumn(records + i * kRecordSize); });
      std::vector<IdxT> next(columnStarts);
      points.clear();
      points.resize(n);
      if (keepOrder) recordOrder.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const unsigned char* in = records + i * kRecordSize;
        const size_t at = static_cast<size_t>(next[static_cast<size_t>(Serializer::ReadColumn(in))]++);
        if (keepOrder) recordOrder[i] = static_cast<uint32_t>(at);
        Point& p = points[at];
        Serializer::ReadDatum(in, p);
        if constexpr (Point::kTagged)
          if (tags) std::memcpy(static_cast<void*>(&p.tags), tags + i * kTagBytes, kTagBytes);
      }
    }

   private:
    // columnStarts of n points whose columns column(i) gives.
    template <class ColumnOf>
    void IndexBy(size_t n, ColumnOf&& column) {
      if (n > kMaxRowPoints)
        throw std::length_error("grid row " + std::to_string(row) + " holds more points than its index can count");
      int64_t m = 0;
      for (size_t i = 0; i < n; ++i) {
        const IdxT c = column(i);
        if constexpr (std::is_signed_v<IdxT>)
          if (c < 0) throw std::runtime_error("grid row with a negative column");
        m = std::max<int64_t>(m, c);
      }
      columnStarts.assign(static_cast<size_t>(m) + 2, IdxT{0});
      for (size_t i = 0; i < n; ++i) ++columnStarts[static_cast<size_t>(column(i))];
      IdxT total = 0;
      for (IdxT& e : columnStarts) {
        const IdxT count = e;
        e = total;
        total = static_cast<IdxT>(total + count);
      }
      columnStarts.back() = static_cast<IdxT>(n);
    }
  };
  using RowPtr = std::shared_ptr<Row>;

  static RowPtr MakeRow(IdxT row, size_t count) {
    auto r = std::make_shared<Row>();
    r->points.resize(count);
    r->row = row;
    return r;
  }

  // Walks the rows up (StepForward) or down (StepBackward); its read
  // positions start as a copy of the snapshot index. On a writeable store
  // rowPositions keeps where the current row was read, for the write-back.
  class Cursor {
   public:
    // A cursor on no row yet (assignment fills it).
    explicit Cursor(HashedRowCollection* c) : collection_(c) {
      if (c->writeable_) rowPositions_ = std::make_unique<std::vector<SnapshotRecord>>(c->index_.size());
    }
    Cursor(const Cursor& o)
        : collection_(o.collection_), readPositions_(o.readPositions_),
          rowPositions_(o.rowPositions_ ? std::make_unique<std::vector<SnapshotRecord>>(*o.rowPositions_) : nullptr),
          data_(o.data_), row_(o.row_) {}
    Cursor& operator=(const Cursor&) = delete;

    // Copies position, row and data of another cursor of the same store;
    // the row positions only when this cursor keeps them.
    void AssignFrom(const Cursor& o) {
      readPositions_ = o.readPositions_;
      row_ = o.row_;
      data_ = o.data_;
      if (rowPositions_ && o.rowPositions_) *rowPositions_ = *o.rowPositions_;
    }

    void StepForward() {
      if (++row_ == collection_->RowCount())
        data_.reset();
      else
        collection_->LoadRowForward(*this);
    }
    void StepBackward() {
      if (--row_ == -1)
        data_.reset();
      else
        collection_->LoadRowBackward(*this);
    }
    // The same steps over a row that is not wanted: the read positions
    // move past it, nothing is read; GetRowData is then null.
    void StepForwardSkipping() {
      data_.reset();
      if (++row_ != collection_->RowCount()) collection_->SkipRow(*this, false);
    }
    void StepBackwardSkipping() {
      data_.reset();
      if (--row_ != -1) collection_->SkipRow(*this, true);
    }
    RowPtr GetRowData() const { return data_; }

    int32_t row() const { return row_; }
    void set_row(int32_t r) { row_ = r; }
    const std::vector<SnapshotRecord>& readPositions() const { return readPositions_; }
    const std::vector<SnapshotRecord>* rowPositions() const { return rowPositions_.get(); }
    HashedRowCollection* collection() const { return collection_; }

   private:
    friend class HashedRowCollection;
    HashedRowCollection* collection_;
    std::vector<SnapshotRecord> readPositions_;
    std::unique_ptr<std::vector<SnapshotRecord>> rowPositions_;
    RowPtr data_;
    int32_t row_ = 0;
  };

  // capacity: points held in memory at most (0 is taken as 1); the chunk
  // size of each row's value set is the row's even share of it, at most
  // 32,767 slots and 256 KiB of records, at least 1.
  HashedRowCollection(IdxT rowCount, uint32_t capacity, bool writeable, std::string folder = {})
      : chunkPool_(ValueSet<Stored>::ChunkBytes(ChunkSizeFor(std::max<uint32_t>(capacity, 1), rowCount)),
                   ValueSet<Stored>::kAlign),
        rows_(static_cast<size_t>(rowCount)), rowCount_(rowCount), capacity_(std::max<uint32_t>(capacity, 1)),
        chunkSize_(ChunkSizeFor(capacity_, rowCount)), writeable_(writeable), folder_(std::move(folder)) {}
  ~HashedRowCollection() { ReleaseMemoryRows(); }
  HashedRowCollection(const HashedRowCollection&) = delete;
  HashedRowCollection& operator=(const HashedRowCollection&) = delete;

  static int16_t ChunkSizeFor(uint32_t capacity, IdxT rowCount) {
    double v = static_cast<double>(capacity) / static_cast<double>(rowCount);
    if (!(v <= 32767.0)) v = 32767.0;  // also for 0 rows
    auto size = static_cast<int16_t>(v);
    if (static_cast<uint64_t>(size) * kStoredSize > 262144) size = kChunkCap;
    return size < 1 ? int16_t{1} : size;
  }

  int32_t RowCount() const { return static_cast<int32_t>(rowCount_); }
  uint32_t Capacity() const { return capacity_; }
  uint32_t PointsInMemory() const { return pointsInMemory_.load(std::memory_order_relaxed); }
  uint32_t PointsInserted() const { return pointsInserted_.load(std::memory_order_relaxed); }
  uint32_t RowsInMemory() const { return rowsInMemory_.load(std::memory_order_relaxed); }
  int16_t ChunkSize() const { return chunkSize_; }
  bool HasSnapshots() const { return hasSnapshots_; }
  bool Writeable() const { return writeable_; }
  bool Finished() const { return finished_; }
  const std::string& FilePath() const { return file_.Path(); }
  const SnapshotFile& File() const { return file_; }
  // The tags written back; not open until a frame's tags were not zero.
  const SnapshotFile& TagFile() const { return tagFile_; }
  // A tag block's 8-byte lanes, and a point's output cell in a tag region.
  static constexpr uint32_t kTagLanes = static_cast<uint32_t>(kTagBytes / 8);
  static constexpr size_t kCellBytes = 2 * sizeof(IdxT);
  // A frame whose tags were written back: its tag region, its points, and
  // the lanes the region holds (the others are zero).
  struct TagFrame {
    uint64_t place = 0;
    uint32_t count = 0;
    uint32_t lanes = 0;
  };
  const std::vector<SnapshotRecord>& SnapshotIndex() const { return index_; }
  const ValueSet<Stored>* RowSet(int32_t r) const { return rows_[static_cast<size_t>(r)].get(); }

  // Stores the point in the row of its key.
  void Insert(const Point& p) { InsertBatch(&p, 1); }

  // Stores the points, each in the row of its key. Safe from many threads
  // at once; within a row the points of one call keep their order.
  void InsertBatch(const Point* points, size_t n) {
    if (finished_) throw std::logic_error("row collection already finished");
    bool retried = false;
    size_t i = 0;
    while (i < n) {
      if (failed_.load(std::memory_order_acquire)) RethrowFailure();
      bool full = false, outOfMemory = false;
      {
        // Shared: rows are added under their own locks; a swap waits.
        std::shared_lock fill(fill_);
        const size_t take = Reserve(n - i);
        full = take == 0;
        size_t added = 0;
        // Points of a batch come in runs of one row: one lock per run.
        std::unique_lock<std::mutex> row;
        size_t locked = kRowLocks;
        try {
          for (; added < take; ++added) {
            const Point& p = points[i + added];
            if (static_cast<int64_t>(p.key.row) < 0 ||
                static_cast<int64_t>(p.key.row) >= static_cast<int64_t>(rowCount_))
              throw std::out_of_range("point outside the rows of its grid index");
            const size_t r = static_cast<size_t>(p.key.row);
            if (r % kRowLocks != locked) {
              if (row.owns_lock()) row.unlock();
              locked = r % kRowLocks;
              row = std::unique_lock(rowLocks_[locked]);
            }
            AddInMemory(p);
          }
        } catch (const std::bad_alloc&) {
          // Make room once; a second failure with nothing left to free passes.
          if (retried) {
            Count(take, added);
            throw;
          }
          retried = outOfMemory = true;
        } catch (...) {
          Count(take, added);
          throw;
        }
        Count(take, added);
        i += added;
      }
      if (full || outOfMemory) MakeRoom(outOfMemory);
    }
  }

  // Writes every row in memory as one snapshot at the end of the file
  // (created on the first call) and frees them, after any snapshot being
  // written. A failure to extend the file keeps the rows in memory and
  // records no snapshot; a failed write fails the store: this and every
  // later insert or finish throw it.
  void Snapshot() {
    std::unique_lock lk(control_);
    FinishSpill(lk);
    std::shared_ptr<Spill> s = SwapOut(lk, true);
    if (!s) {
      if (rowsInMemory_ == 0) ReleaseMemoryRows();
      return;
    }
    lk.unlock();
    WriteSpill(s);
    lk.lock();
    FinishSpill(lk);
  }

  // Ends loading: the rows still in memory become the last snapshot and the
  // closing entry is added. A store that never received a point has no file
  // and stays finished with every row empty.
  void FinishWriting() {
    if (finished_) return;
    if (RowsInMemory() != 0) Snapshot();
    {
      std::unique_lock lk(control_);
      FinishSpill(lk);
    }
    if (hasSnapshots_) index_.push_back({fileEnd_, 0, 0});
    finished_ = true;
    // The chunks kept for rows to come go back to the heap, and their
    // pages to the system.
    if (hasSnapshots_) {
      chunkPool_.Release();
      malloc_trim(0);
    }
  }

  void ReleaseMemoryRows() {
    if constexpr (Point::kTagged) {
      std::lock_guard g(heldTagsMu_);
      tagsHeld_.clear();
    }
    uint64_t n = 0;
    for (auto& set : rows_)
      if (set) {
        n += set->LiveCount();
        set.reset();
      }
    held_.fetch_sub(n, std::memory_order_relaxed);
    pointsInMemory_ = 0;
    rowsInMemory_ = 0;
    chunkPool_.Release();
  }

  // A cursor on row 0 (forward) or on the last row (reverse), that row loaded.
  std::unique_ptr<Cursor> BeginCursor() { return MakeCursor(false); }
  std::unique_ptr<Cursor> ReverseBeginCursor() { return MakeCursor(true); }

  RowPtr LoadRowFromMemory(int32_t r) const {
    const ValueSet<Stored>* set = rows_[static_cast<size_t>(r)].get();
    if (!set) return MakeRow(static_cast<IdxT>(r), 0);
    RowPtr row = MakeRow(static_cast<IdxT>(r), static_cast<size_t>(set->LiveCount()));
    size_t i = 0;
    for (const Stored& p : const_cast<ValueSet<Stored>&>(*set)) row->points[i++] = PointOf(p);
    row->IndexColumns();
    return row;
  }

  void LoadRowForward(Cursor& c) { LoadRow(c, false); }
  void LoadRowBackward(Cursor& c) { LoadRow(c, true); }

  // Writes rows back as the rows from the cursor's row upward (forward
  // walks) or downward (Update, reverse walks), into the frames they were
  // read from, and moves the cursor on by one row per row.
  template <class It>
  void UpdateRows(Cursor& c, It first, It last) {
    WriteBack(c, first, last, false);
  }
  template <class It>
  void Update(Cursor& c, It first, It last) {
    WriteBack(c, first, last, true);
  }

  // The frames a forward walk passed between two of its read positions
  // are read by no one again: their file regions are given back, at most
  // kDropBytes a call, until *stop is set. Later reads of them find zeros.
  // (Their tags go when the store closes.)
  static constexpr uint64_t kDropBytes = uint64_t{16} << 20;
  void DropRead(const std::vector<SnapshotRecord>& from, const std::vector<SnapshotRecord>& to,
                const std::atomic<bool>& stop) {
    if (!hasSnapshots_ || from.size() != index_.size() || to.size() != index_.size()) return;
    for (size_t k = 0; k + 1 < index_.size(); ++k) {
      for (uint64_t at = from[k].offset; at < to[k].offset; at += kDropBytes) {
        if (stop.load(std::memory_order_relaxed)) return;
        file_.Drop(at, std::min(kDropBytes, to[k].offset - at));
      }
    }
  }

  // The frames with tags written back, in the order of their tag regions.
  std::vector<TagFrame> TaggedFrames() const requires Point::kTagged {
    std::vector<TagFrame> frames;
    {
      std::lock_guard g(tagMu_);
      frames.reserve(tagFrames_.size());
      for (const auto& [at, f] : tagFrames_)
        if (f.lanes) frames.push_back({f.place, f.count, f.lanes});
    }
    std::sort(frames.begin(), frames.end(), [](const TagFrame& a, const TagFrame& b) { return a.place < b.place; });
    return frames;
  }
  // Bytes ReadTagFrame reads of f for `lanes` lanes.
  static size_t TagFrameBytes(const TagFrame& f, uint32_t lanes) {
    return static_cast<size_t>(f.count) * (kCellBytes + 8 * std::min(lanes, f.lanes));
  }
  // The frame's output cells (column and row of each point, IdxT each),
  // then its first `lanes` lanes as far as it holds them (lane by lane,
  // 8 bytes a point): TagFrameBytes(f, lanes) bytes into out.
  void ReadTagFrame(const TagFrame& f, uint32_t lanes, unsigned char* out) const requires Point::kTagged {
    if (const size_t n = TagFrameBytes(f, lanes)) tagFile_.ReadAt(f.place, out, n);
  }
  // Gives back the tag file between two places that no one reads again.
  void DropTags(uint64_t from, uint64_t to) requires Point::kTagged {
    if (to > from && TagFileOpen()) tagFile_.Drop(from, to - from);
  }
  // Every point's tags become zero, without a write: the tag file is
  // emptied (its pages go) for the next pass's tags.
  void ClearTags() requires Point::kTagged {
    if (!writeable_) throw UpdateException();
    std::lock_guard g(tagMu_);
    tagFrames_.clear();
    tagEnd_ = 0;
    if (tagFile_.IsOpen()) tagFile_.Resize(0);
  }
  // Gives back the records' file when no one reads a row again (the last
  // tally reads the tags alone): its pages go on threads of their own, which
  // the store's end waits for; a walk afterwards throws.
  void DropRecords() {
    if (!hasSnapshots_ || !finished_) return;
    recordsDropped_ = true;
    file_.Release();
  }

  // Overwrites the points of row r's value set, in its iteration order,
  // with the row's points.
  void UpdateRowInMemory(int32_t r, RowPtr row) {
    ValueSet<Stored>* set = rows_[static_cast<size_t>(r)].get();
    if (!set || !row) return;
    size_t i = 0;
    for (Stored& p : *set) {
      if (i == row->points.size()) break;
      Keep(p, row->points[i++]);
    }
  }

 private:
  static void Put32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }
  static int32_t Get32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  // With the row's lock held.
  void AddInMemory(const Point& p) {
    auto& set = rows_[static_cast<size_t>(p.key.row)];
    if (!set) {
      set = std::make_unique<ValueSet<Stored>>(chunkSize_, &chunkPool_);
      rowsInMemory_.fetch_add(1, std::memory_order_relaxed);
    }
    Stored* slot = set->TakeSlot();
    if constexpr (Point::kTagged) {
      // A slot is raw memory: a tag kept for a record it held before goes.
      slot->key = p.key;
      slot->datum = p.datum;
      if (heldTags_.load(std::memory_order_relaxed) || !AllZero(&p.tags, kTagBytes)) Keep(*slot, p);
    } else {
      *slot = p;
    }
  }

  // A tagged point from its record in memory and its tags kept apart.
  Point PointOf(const Stored& s) const {
    if constexpr (Point::kTagged) {
      Point p{};
      p.key = s.key;
      p.datum = s.datum;
      if (heldTags_.load(std::memory_order_relaxed)) {
        std::lock_guard g(heldTagsMu_);
        if (const auto it = tagsHeld_.find(&s); it != tagsHeld_.end()) p.tags = it->second;
      }
      return p;
    } else {
      return s;
    }
  }
  // Puts a point into its record in memory, its tags apart when not zero.
  void Keep(Stored& s, const Point& p) {
    if constexpr (Point::kTagged) {
      s.key = p.key;
      s.datum = p.datum;
      const bool zero = AllZero(&p.tags, kTagBytes);
      std::lock_guard g(heldTagsMu_);
      if (zero) {
        tagsHeld_.erase(&s);
      } else {
        tagsHeld_[&s] = p.tags;
        heldTags_.store(true, std::memory_order_relaxed);
      }
    } else {
      s = p;
    }
  }
  // Forgets the tags kept for a row's records before the row goes.
  void ForgetTags(const ValueSet<Stored>& set) {
    if constexpr (Point::kTagged) {
      if (!heldTags_.load(std::memory_order_relaxed)) return;
      std::lock_guard g(heldTagsMu_);
      for (const Stored& p : const_cast<ValueSet<Stored>&>(set)) tagsHeld_.erase(&p);
    }
  }

  // Books `added` of the `taken` points reserved; returns the others.
  void Count(size_t taken, size_t added) {
    if (taken > added) held_.fetch_sub(taken - added, std::memory_order_relaxed);
    pointsInMemory_.fetch_add(static_cast<uint32_t>(added), std::memory_order_relaxed);
    pointsInserted_.fetch_add(static_cast<uint32_t>(added), std::memory_order_relaxed);
  }

  // Slots of a row's chunks.
  static uint64_t Slots(const ValueSet<Stored>& set) {
    return static_cast<uint64_t>(set.chunks().size()) * static_cast<uint64_t>(set.capacity());
  }

  // Counts up to `want` points against the capacity; how many fit.
  size_t Reserve(size_t want) {
    uint64_t h = held_.load(std::memory_order_relaxed);
    for (;;) {
      if (h >= capacity_) return 0;
      const uint64_t take = std::min<uint64_t>(want, capacity_ - h);
      if (held_.compare_exchange_weak(h, h + take, std::memory_order_relaxed)) return static_cast<size_t>(take);
    }
  }

  // The rows of one snapshot being written: each frame's place in the file
  // was fixed when the rows were taken out.
  struct SpillRow {
    std::unique_ptr<ValueSet<Stored>> set;
    uint64_t offset = 0;
    int32_t row = 0;
  };
  struct Spill {
    std::vector<SpillRow> rows;
    size_t step = 1;  // rows a writer takes at a time
    std::atomic<size_t> next{0};
    std::atomic<size_t> left{0};
  };
  // About this many bytes of frames per write.
  static constexpr uint64_t kWriteBytes = 1u << 18;

  // No room for an insert: help write the snapshot in progress, wait for
  // its rows to be freed, or take the full rows out and write them.
  // force: an allocation failed, take the rows out whatever the count.
  void MakeRoom(bool force) {
    std::unique_lock lk(control_);
    for (;;) {
      if (failure_) std::rethrow_exception(failure_);
      if (spill_) {
        std::shared_ptr<Spill> s = spill_;
        if (s->next.load(std::memory_order_relaxed) < s->rows.size()) {
          lk.unlock();
          WriteSpill(s);
          lk.lock();
        } else {
          room_.wait(lk, [&] { return spill_ != s || failure_ || (!force && held_.load() < capacity_); });
        }
        if (!force && !failure_ && held_.load() < capacity_) return;
        continue;
      }
      std::shared_ptr<Spill> s = SwapOut(lk, force);
      if (!s) return;
      lk.unlock();
      WriteSpill(s);
      return;
    }
  }

  // With control_ held and no snapshot in progress: takes the rows out as
  // the next snapshot when the store is full (or force) and reserves its
  // region at the end of the file. Null when there was nothing to take.
  std::shared_ptr<Spill> SwapOut(std::unique_lock<std::mutex>&, bool force) {
    // Exclusive: no insert is between reserving and adding its points.
    std::unique_lock fill(fill_);
    if (!force && held_.load() < capacity_) return nullptr;
    uint64_t bytes = 0, points = 0, slots = 0;
    int32_t first = RowCount(), last = 0;
    size_t count = 0;
    for (int32_t r = 0; r < RowCount(); ++r) {
      const ValueSet<Stored>* set = rows_[static_cast<size_t>(r)].get();
      if (!set) continue;
      const uint64_t n = set->LiveCount();
      if (n * kRecordSize > 0x7FFFFFFFu) throw std::length_error("grid row too large for a snapshot frame");
      first = std::min(first, r);
      last = std::max(last, r);
      bytes += 16 + n * kRecordSize;
      points += n;
      slots += Slots(*set);
      ++count;
    }
    if (count == 0) return nullptr;
    if (!hasSnapshots_) {
      file_.Create(folder_);
      hasSnapshots_ = true;
    }
    const uint64_t start = fileEnd_;
    file_.Resize(start + bytes);
    auto s = std::make_shared<Spill>();
    s->rows.reserve(count);
    uint64_t offset = start;
    for (int32_t r = first; r <= last; ++r) {
      auto& set = rows_[static_cast<size_t>(r)];
      if (!set) continue;
      const uint64_t size = 16 + set->LiveCount() * kRecordSize;
      s->rows.push_back({std::move(set), offset, r});
      offset += size;
    }
    s->left = s->rows.size();
    s->step = static_cast<size_t>(std::max<uint64_t>(1, s->rows.size() * kWriteBytes / bytes));
    fileEnd_ = start + bytes;
    index_.push_back({start, first, last});
    // Until freed the rows count what their chunks take, free slots too:
    // the rows filling meanwhile make chunks of their own for the same rows.
    held_.fetch_add(slots - points, std::memory_order_relaxed);
    pointsInMemory_ = 0;
    rowsInMemory_ = 0;
    spill_ = s;
    return s;
  }

  // The tags of a spilled row's frame, in the order its records go; the
  // tags kept apart for them are forgotten.
  void WriteSpillTags(const SpillRow& e) {
    std::vector<Point> points;
    points.reserve(static_cast<size_t>(e.set->LiveCount()));
    for (const Stored& p : *e.set) points.push_back(PointOf(p));
    ForgetTags(*e.set);
    FrameBuffer buffer;
    WriteFrameTags(e.offset + 8, points.size(), [&](size_t i) -> const Point& { return points[i]; }, buffer);
  }

  static void WriteStored(const Stored& s, unsigned char* out) {
    if constexpr (Point::kTagged) {
      Point p;
      p.key = s.key;
      p.datum = s.datum;
      Serializer::WriteDatum(p, out);
    } else {
      Serializer::WriteDatum(s, out);
    }
  }

  // Writes and frees rows of the snapshot until none is left to take.
  // Each run of rows is taken by one thread and its region is its own, so
  // runs are serialised and written at once. The last run done ends the
  // snapshot.
  void WriteSpill(const std::shared_ptr<Spill>& s) {
    FrameBuffer buffer;
    const size_t total = s->rows.size();
    for (;;) {
      const size_t i = s->next.fetch_add(s->step, std::memory_order_relaxed);
      if (i >= total) return;
      const size_t end = std::min(total, i + s->step);
      uint64_t points = 0, slots = 0;
      for (size_t k = i; k < end; ++k) {
        points += s->rows[k].set->LiveCount();
        slots += Slots(*s->rows[k].set);
      }
      if (!failed_.load(std::memory_order_relaxed)) {
        try {
          const size_t runBytes = static_cast<size_t>((end - i) * 16 + points * kRecordSize);
          unsigned char* f = nullptr;
          try {
            f = buffer.Room(runBytes);
          } catch (const std::bad_alloc&) {
            throw BadAllocation();
          }
          unsigned char* const start = f;
          for (size_t k = i; k < end; ++k) {
            const SpillRow& e = s->rows[k];
            const int32_t bytes = static_cast<int32_t>(e.set->LiveCount() * kRecordSize);
            Put32(f, e.row);
            Put32(f + 4, bytes);
            f += 8;
            for (const Stored& p : *e.set) {
              WriteStored(p, f);
              f += kRecordSize;
            }
            // Points loaded with tags (none while a grid loads) keep them.
            if constexpr (Point::kTagged)
              if (heldTags_.load(std::memory_order_relaxed)) WriteSpillTags(e);
            Put32(f, bytes);
            Put32(f + 4, e.row);
            f += 8;
          }
          file_.WriteAt(s->rows[i].offset, start, runBytes);
        } catch (...) {
          std::lock_guard g(control_);
          if (!failure_) failure_ = std::current_exception();
          failed_.store(true, std::memory_order_release);
        }
      }
      for (size_t k = i; k < end; ++k) s->rows[k].set.reset();
      held_.fetch_sub(slots, std::memory_order_relaxed);
      const bool whole = s->left.fetch_sub(end - i, std::memory_order_acq_rel) == end - i;
      {
        std::lock_guard g(control_);
        if (whole && spill_ == s) spill_.reset();
      }
      room_.notify_all();
      // The loader's threads allocated what the rows held besides their
      // chunks (which the pool keeps), each in its own arena: hand the
      // freed pages back, or every arena keeps its peak.
      if (whole) malloc_trim(0);
    }
  }

  // With control_ held: helps write and waits until no snapshot is in
  // progress; throws a failed write.
  void FinishSpill(std::unique_lock<std::mutex>& lk) {
    while (spill_) {
      std::shared_ptr<Spill> s = spill_;
      lk.unlock();
      WriteSpill(s);
      lk.lock();
      room_.wait(lk, [&] { return spill_ != s; });
    }
    if (failure_) std::rethrow_exception(failure_);
  }

  [[noreturn]] void RethrowFailure() {
    std::lock_guard g(control_);
    std::rethrow_exception(failure_);
  }

  std::unique_ptr<Cursor> MakeCursor(bool reverse) {
    if (hasSnapshots_ && !finished_) throw std::logic_error("row collection still loading");
    if (recordsDropped_) throw std::logic_error("row collection's records already given back");
    auto c = std::make_unique<Cursor>(this);
    c->readPositions_ = index_;
    c->row_ = reverse ? RowCount() - 1 : 0;
    if (rowCount_ != 0) LoadRow(*c, reverse);
    return c;
  }

  bool TagFileOpen() const {
    std::lock_guard g(tagMu_);
    return tagFile_.IsOpen();
  }

  [[noreturn]] void Corrupt() const { throw std::runtime_error("corrupt snapshots file: " + file_.Path()); }

  // The frame of row r next to pos in snapshot k, reading forward from pos
  // or backward from it; its record bytes and where the frame starts. False
  // when the snapshot has no frame of r there.
  bool FrameAt(size_t k, uint64_t pos, bool backward, int32_t r, int32_t* bytes, uint64_t* frameStart) const {
    const uint64_t begin = index_[k].offset, end = index_[k + 1].offset;
    unsigned char w[8];
    if (!backward) {
      if (pos < begin || pos + 16 > end) return false;
      file_.ReadAt(pos, w, 8);
      if (Get32(w) != r) return false;
      *bytes = Get32(w + 4);
      *frameStart = pos;
    } else {
      if (pos > end || pos < begin + 16) return false;
      file_.ReadAt(pos - 8, w, 8);
      if (Get32(w + 4) != r) return false;
      *bytes = Get32(w);
      *frameStart = pos - 16 - static_cast<uint64_t>(std::max(*bytes, 0));
    }
    if (*bytes < 0 || static_cast<uint64_t>(*bytes) % kRecordSize != 0 ||
        static_cast<uint64_t>(*bytes) + 16 > (backward ? pos - begin : end - pos))
      Corrupt();
    return true;
  }

  static bool InRange(const SnapshotRecord& s, int32_t r) { return r >= s.firstRow && r <= s.lastRow; }

  void LoadRow(Cursor& c, bool backward) {
    const int32_t r = c.row_;
    if (!hasSnapshots_) {
      c.data_ = LoadRowFromMemory(r);
      return;
    }
    c.data_.reset();
    if (c.rowPositions_) *c.rowPositions_ = c.readPositions_;
    // The row's frames in walk order, then their records side by side in
    // one buffer that is never zeroed (every byte of it is read into).
    struct Frame {
      uint64_t at;
      size_t bytes;
      TagFrame tags;  // lanes 0: none written back
    };
    std::vector<Frame> frames;
    size_t total = 0;
    bool anyTags = false;
    ForEachFrame(c.readPositions_, r, backward, [&](int32_t bytes, uint64_t frame) {
      const size_t count = static_cast<size_t>(bytes) / kRecordSize;
      if (total / kRecordSize + count > kMaxRowPoints)
        throw std::length_error("grid row " + std::to_string(r) + " holds more points than its index can count");
      if (bytes) {
        frames.push_back({frame + 8, static_cast<size_t>(bytes), TagsOf(frame + 8)});
        anyTags = anyTags || frames.back().tags.lanes != 0;
      }
      total += static_cast<size_t>(bytes);
    });
    std::unique_ptr<unsigned char[]> records, tags;
    std::vector<uint64_t> lanes;
    if (total) records = std::make_unique_for_overwrite<unsigned char[]>(total);
    if (anyTags) tags = std::make_unique_for_overwrite<unsigned char[]>(total / kRecordSize * kTagBytes);
    size_t at = 0, tagAt = 0;
    for (const Frame& f : frames) {
      file_.ReadAt(f.at, records.get() + at, f.bytes);
      at += f.bytes;
      if constexpr (Point::kTagged) {
        if (tags) ReadFrameLanes(f.tags, f.bytes / kRecordSize, tags.get() + tagAt, lanes);
      }
      if (tags) tagAt += f.bytes / kRecordSize * kTagBytes;
    }
    RowPtr row = MakeRow(static_cast<IdxT>(r), 0);
    row->ReadIndexed(records.get(), total / kRecordSize, tags.get(), writeable_);
    c.data_ = std::move(row);
  }

  // A frame's tag blocks, n of them, from its region's lanes (zero blocks
  // for a frame without).
  void ReadFrameLanes(const TagFrame& f, size_t n, unsigned char* out, std::vector<uint64_t>& lanes) const
      requires Point::kTagged {
    if (f.lanes == 0) {
      std::memset(out, 0, n * kTagBytes);
      return;
    }
    // The region's lanes, lane by lane, into each record's block.
    if (f.count != n || f.lanes > kTagLanes) Corrupt();
    const uint32_t held = f.lanes;
    lanes.resize(n * held);
    tagFile_.ReadAt(f.place + n * kCellBytes, lanes.data(), n * held * 8);
    for (size_t i = 0; i < n; ++i) {
      unsigned char* block = out + i * kTagBytes;
      for (uint32_t j = 0; j < held; ++j) std::memcpy(block + 8 * j, &lanes[j * n + i], 8);
      std::memset(block + 8 * held, 0, kTagBytes - 8 * held);
    }
  }

  // Moves the cursor's read positions past row r's frames, reading only
  // their headers (a row in memory has none to pass).
  void SkipRow(Cursor& c, bool backward) {
    if (!hasSnapshots_) return;
    const int32_t r = c.row_;
    if (c.rowPositions_) *c.rowPositions_ = c.readPositions_;
    ForEachFrame(c.readPositions_, r, backward, [](int32_t, uint64_t) {});
  }

  // Visits the frames of row r at the positions, a snapshot at a time in
  // walk order (forward oldest first, backward newest first, whose unread
  // end is the next entry), with their record bytes and where they start,
  // and moves each position past its frame.
  template <class Visit>
  void ForEachFrame(std::vector<SnapshotRecord>& positions, int32_t r, bool backward, Visit&& visit) const {
    const size_t n = positions.size();
    for (size_t step = 0; step + 1 < n; ++step) {
      const size_t k = backward ? n - 2 - step : step;
      SnapshotRecord& pos = positions[backward ? k + 1 : k];
      if (!InRange(positions[k], r)) continue;
      int32_t bytes;
      uint64_t frame;
      if (!FrameAt(k, pos.offset, backward, r, &bytes, &frame)) continue;
      visit(bytes, frame);
      pos.offset = backward ? frame : frame + static_cast<uint64_t>(bytes) + 16;
    }
  }

  template <class It>
  void WriteBack(Cursor& c, It first, It last, bool backward) {
    if (!writeable_) throw UpdateException();
    FrameBuffer buffer;
    for (; first != last; ++first) {
      RowPtr row = *first;
      c.data_ = row;
      const int32_t r = c.row_;
      if (!hasSnapshots_) {
        UpdateRowInMemory(r, row);
      } else if (c.rowPositions_ && row) {
        const auto mismatch = [&] {
          return std::runtime_error("grid row " + std::to_string(r) + " does not match its stored pieces");
        };
        size_t next = 0;
        if constexpr (Point::kTagged) {
          // The records stay; each frame's tags go back in its records'
          // order, which the row read kept.
          const std::vector<uint32_t>& order = row->recordOrder;
          if (order.size() != row->points.size()) throw mismatch();
          ForEachFrame(*c.rowPositions_, r, backward, [&](int32_t bytes, uint64_t frame) {
            const size_t count = static_cast<size_t>(bytes) / kRecordSize;
            if (next + count > order.size()) throw mismatch();
            WriteFrameTags(
                frame + 8, count, [&](size_t i) -> const Point& { return row->points[order[next + i]]; }, buffer);
            next += count;
          });
        } else {
          ForEachFrame(*c.rowPositions_, r, backward, [&](int32_t bytes, uint64_t frame) {
            const size_t count = static_cast<size_t>(bytes) / kRecordSize;
            // A row with fewer points than its frames would write stale bytes.
            if (next + count > row->points.size()) throw mismatch();
            unsigned char* const f = buffer.Room(static_cast<size_t>(bytes));
            for (size_t i = 0; i < count; ++i) Serializer::WriteDatum(row->points[next + i], f + i * kRecordSize);
            if (bytes) file_.WriteAt(frame + 8, f, static_cast<size_t>(bytes));
            next += count;
          });
        }
      }
      c.row_ += backward ? -1 : 1;
    }
  }

  static constexpr size_t kRowLocks = 1024;

  // The bytes of the frames a spill or write-back sends, grown as they
  // need and never zeroed: every byte is written before it goes out.
  struct FrameBuffer {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    unsigned char* Room(size_t n) {
      if (n > size) {
        bytes = std::make_unique_for_overwrite<unsigned char[]>(n);
        size = n;
      }
      return bytes.get();
    }
  };

  // The tag region of the records at `at`; lanes 0 when they have none.
  TagFrame TagsOf(uint64_t at) const {
    if constexpr (!Point::kTagged) {
      return {};
    } else {
      std::lock_guard g(tagMu_);
      const auto it = tagFrames_.find(at);
      if (it == tagFrames_.end()) return {};
      return {it->second.place, it->second.count, it->second.lanes};
    }
  }

  static bool AllZero(const void* p, size_t bytes) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < bytes; i += 8) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      if (w != 0) return false;
    }
    return true;
  }

  static uint64_t Lane(const ZuGP::TagBlock& b, uint32_t j) {
    uint64_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(b.t) + 8 * j, 8);
    return w;
  }

  // The tags of the `count` records at `at`, pointOf(i) the point of
  // record i: written up to the last lane one of them holds, with their
  // cells when the frame gets a new region; a frame of zero tags only
  // loses its region. A region is reused while its lanes suffice; a frame
  // that needs more gets room for every lane.
  template <class PointOf>
  void WriteFrameTags(uint64_t at, size_t count, PointOf&& pointOf, FrameBuffer& buffer) {
    uint32_t lanes = 0;
    for (size_t i = 0; i < count && lanes < kTagLanes; ++i) {
      const ZuGP::TagBlock& b = pointOf(i).tags;
      for (uint32_t j = kTagLanes; j > lanes; --j)
        if (Lane(b, j - 1) != 0) {
          lanes = j;
          break;
        }
    }
    TagFrame f;
    bool fresh = false;
    {
      std::lock_guard g(tagMu_);
      if (lanes == 0) {
        if (const auto it = tagFrames_.find(at); it != tagFrames_.end()) it->second.lanes = 0;
        return;
      }
      if (!tagFile_.IsOpen()) tagFile_.Create(folder_);
      auto [it, made] = tagFrames_.try_emplace(at);
      TagRegion& room = it->second;
      if (made || room.count != count || room.room < lanes) {
        room.room = static_cast<uint16_t>(made ? lanes : kTagLanes);
        room.count = static_cast<uint32_t>(count);
        room.place = tagEnd_;
        room.lanes = 0;  // until its lanes are written
        tagEnd_ += count * (kCellBytes + 8 * room.room);
        fresh = true;
      }
      f = {room.place, static_cast<uint32_t>(count), lanes};
    }
    // The region is this frame's alone: written outside the lock, and
    // found by readers once its entry is in.
    const size_t cellBytes = fresh ? count * kCellBytes : 0;
    unsigned char* const out = buffer.Room(cellBytes + count * 8 * lanes);
    for (size_t i = 0; i < count && fresh; ++i) {
      const auto& d = pointOf(i).datum;
      std::memcpy(out + i * kCellBytes, &d.demColumn, sizeof(IdxT));
      std::memcpy(out + i * kCellBytes + sizeof(IdxT), &d.demRow, sizeof(IdxT));
    }
    for (size_t i = 0; i < count; ++i) {
      const ZuGP::TagBlock& b = pointOf(i).tags;
      for (uint32_t j = 0; j < lanes; ++j)
        std::memcpy(out + cellBytes + (j * count + i) * 8, reinterpret_cast<const unsigned char*>(b.t) + 8 * j, 8);
    }
    tagFile_.WriteAt(f.place + count * kCellBytes - cellBytes, out, cellBytes + count * 8 * lanes);
    std::lock_guard g(tagMu_);
    tagFrames_[at].lanes = static_cast<uint16_t>(lanes);
  }

  // The chunks of the rows written, for the rows filled after them: kept
  // mapped, the loader does not have the kernel zero their pages again.
  // Before rows_ and spill_, whose chunks come back to it as they go.
  ChunkPool chunkPool_;
  std::vector<std::unique_ptr<ValueSet<Stored>>> rows_;
  // Tags not zero of tagged points in memory (loaded with them, or written
  // back before any snapshot), by their records.
  mutable std::mutex heldTagsMu_;
  std::unordered_map<const Stored*, ZuGP::TagBlock> tagsHeld_;
  std::atomic<bool> heldTags_{false};
  IdxT rowCount_;
  uint32_t capacity_;
  std::atomic<uint32_t> pointsInMemory_{0};
  std::atomic<uint32_t> pointsInserted_{0};
  // Points of the rows filling and slots of the rows being written.
  std::atomic<uint64_t> held_{0};
  int16_t chunkSize_;
  bool hasSnapshots_ = false;
  bool writeable_;
  bool finished_ = false;
  std::atomic<uint32_t> rowsInMemory_{0};
  std::string folder_;
  SnapshotFile file_;
  // Tagged points: the tags written back; by where their records start,
  // each frame's region in the tag file, the lanes it has room for and
  // the lanes written (0: the frame's tags are zero).
  SnapshotFile tagFile_;
  mutable std::mutex tagMu_;
  struct TagRegion {
    uint64_t place = 0;
    uint32_t count = 0;
    uint16_t room = 0;
    uint16_t lanes = 0;
  };
  std::unordered_map<uint64_t, TagRegion> tagFrames_;
  uint64_t tagEnd_ = 0;
  std::atomic<bool> recordsDropped_{false};
  std::vector<SnapshotRecord> index_;
  uint64_t fileEnd_ = 0;  // end of the last reserved snapshot
  // Inserts hold fill_ shared, a swap holds it alone; control_ (taken
  // before fill_) guards the snapshot in progress and the failure.
  std::shared_mutex fill_;
  std::mutex control_;
  std::condition_variable room_;
  std::unique_ptr<std::mutex[]> rowLocks_{new std::mutex[kRowLocks]};
  std::shared_ptr<Spill> spill_;
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};
};

template <class IdxT, class Point>
using RowCursor = typename HashedRowCollection<IdxT, Point>::Cursor;

}  // namespace Zu
