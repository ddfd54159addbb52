#pragma once
// The row window of a pass: one batch of up to 16 consecutive rows of a
// grid index, with the row before and the row after it, walked in batches
// ascending (forward) or descending (reverse). Each row is loaded once per
// walk and handed on as the same shared object: the row after a batch is
// the next batch's first row, its last row the next row before. Commit
// records the position a failed batch rewinds to (Restart*).
#include "GPZUFunctions/viewshed/cpu/SightLineTrace.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"

#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace ZuGP::Sight {

class GeodesicViewshedException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The rows a walk reads and drops leave free pieces in every arena of the
// heap, which later rows of other sizes and the lanes' blocks do not fit:
// at most once a second (from any walk) their pages go back. A trim takes
// some 20 ms on the thread that loads rows, beside the lanes' traces;
// without it ten observers' walks held ~100 MB of freed rows.
inline void ReturnFreedRowPages() {
  static std::atomic<int64_t> last{0};
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  int64_t before = last.load(std::memory_order_relaxed);
  if (now - before < 1000 || !last.compare_exchange_strong(before, now, std::memory_order_relaxed)) return;
  malloc_trim(0);
}

template <class IdxT, class Point>
class RowWindow {
 public:
  using Index = OrientedGridIndex<IdxT, Point>;
  using RowPtr = typename Index::RowPtr;
  using Iterator = typename Index::RowIterator;
  static constexpr int32_t kMaxBatch = 16;

  // n: rows of a full batch, 1 to 16.
  static RowWindow InitForward(int32_t n, Index* index) {
    return RowWindow(n, index, index->BeginRows(), index->EndRows(), false);
  }
  static RowWindow InitReverse(int32_t n, Index* index) {
    return RowWindow(n, index, index->ReverseBeginRows(), index->ReverseEndRows(), true);
  }

  // Row i of the batch; -1 the row before, count the row after.
  const RowPtr& Batch(int32_t i) const { return rows_[static_cast<size_t>(1 + i)]; }
  int32_t count() const { return count_; }
  int32_t first() const { return first_; }
  int32_t last() const { return last_; }
  int32_t batchSize() const { return batchSize_; }
  int32_t lastRow() const { return lastRow_; }
  int32_t savedRow() const { return savedRow_; }
  bool Reverse() const { return reverse_; }
  const Iterator& Cursor() const { return cursor_; }
  // The last advance left nothing to load.
  bool AtEnd() const { return cursor_ == end_; }
  // The row after the batch is a row of the index (not yet a batch row).
  bool RowAfterIsIndexRow() const { return afterIsRow_; }
  // The walk's end marker takes the cursor (a pass's own extent limit).
  void MoveToEnd() { cursor_ = end_; }
  // Rows before `row` in walk order (below it forward, above it reverse)
  // are stepped over without reading their points: they come as empty
  // rows. For the batches a pass passes untouched.
  void LoadOnlyFrom(int32_t row) { loadFrom_ = row; }
  // Tagged rows: the views carry each row's slot words for `slots`
  // observer slots in a perimeter pass's layout, made from the tags when
  // a row first enters a view or is staged; the write-back puts them back
  // into the tags.
  void KeepSlotWords(uint32_t slots, const SlotWordLayout* layout) {
    wordSlots_ = slots;
    slotLayout_ = layout;
  }

  void Commit() {
    savedRowIter_ = lastRowIter_;
    savedRow_ = lastRow_;
  }

  void Advance() {
    const int32_t n = batchSize_;
    if (lastRow_ == StartRow()) {
      count_ = 0;
      rows_[0] = Index::MakeEmptyRow();
    } else {
      rows_[0] = Batch(count_ - 1);
      rows_[1] = Batch(count_);
      count_ = 1;
    }
    lastRow_ += reverse_ ? -n : n;
    // With one row a batch, the batch row was loaded as the last row after.
    if (afterIter_.RowNumber() == lastRow_) lastRowIter_ = afterIter_;
    if (staged_.ready) {
      // Prefetch loaded this batch's rows already.
      if (staged_.hasLast) lastRowIter_ = staged_.lastRowIter;
      if (staged_.hasAfter) afterIter_ = staged_.afterIter;
      for (; count_ < staged_.count; ++count_)
        rows_[static_cast<size_t>(1 + count_)] = std::move(staged_.rows[static_cast<size_t>(count_)]);
      staged_.ready = false;
    }
    while (count_ <= n) {
      if (AtEnd()) break;
      if (cursor_.RowNumber() == lastRow_) lastRowIter_ = cursor_;
      if (count_ == n) afterIter_ = cursor_;
      rows_[static_cast<size_t>(1 + count_)] = cursor_.GetRow();
      ++count_;
      Step(cursor_);
    }
    if (count_ == n + 1) {
      count_ = n;
      afterIsRow_ = true;
    } else {
      rows_[static_cast<size_t>(1 + count_)] = Index::MakeEmptyRow();
      afterIsRow_ = false;
    }
    first_ = count_ == 0 ? -1 : 0;
    last_ = count_ - 1;
  }

  // Loads the rows the next Advance takes beyond the row after the batch,
  // and their packed terrain, while the batch's lines are traced (the
  // batch's rows, the committed position and the write-back are left as
  // they are). Not before the first batch; AtEnd then tells whether rows
  // remain beyond the staged ones, which with a row after the batch
  // changes nothing for the walk.
  void Prefetch() {
    ReturnFreedRowPages();
    if (staged_.ready || lastRow_ == StartRow() || !afterIsRow_) return;
    const int32_t n = batchSize_;
    const int32_t nextLast = lastRow_ + (reverse_ ? -n : n);
    staged_.hasLast = staged_.hasAfter = false;
    int32_t count = 1;
    while (count <= n && !AtEnd()) {
      if (cursor_.RowNumber() == nextLast) {
        staged_.lastRowIter = cursor_;
        staged_.hasLast = true;
      }
      if (count == n) {
        staged_.afterIter = cursor_;
        staged_.hasAfter = true;
      }
      staged_.rows[static_cast<size_t>(count)] = cursor_.GetRow();
      // Its packed terrain too, beside the lanes: made when the batch's
      // view is, it held them up. No lane reads a staged row yet.
      if (const RowPtr& row = staged_.rows[static_cast<size_t>(count)]) {
        row->Terrain();
        if (slotLayout_) row->SlotWords(wordSlots_, *slotLayout_);
      }
      ++count;
      Step(cursor_);
    }
    staged_.count = count;
    staged_.ready = true;
  }

  // The view the next Advance makes, once a prefetch staged its rows;
  // false otherwise (nothing staged, or a restart dropped the rows).
  bool NextView(WindowView<Point>* v) const {
    if (!staged_.ready) return false;
    const int32_t n = batchSize_;
    // As Advance: this batch's last row and the row after it, then the
    // staged rows; a prefetch stops only at the end of the index short of
    // a row after.
    v->rows[0] = SpanOf(Batch(count_ - 1));
    v->rows[1] = SpanOf(Batch(count_));
    int32_t count = 1;
    for (; count < staged_.count; ++count)
      v->rows[static_cast<size_t>(1 + count)] = SpanOf(staged_.rows[static_cast<size_t>(count)]);
    if (count == n + 1)
      count = n;
    else
      v->rows[static_cast<size_t>(1 + count)] = RowSpan<Point>{};
    v->count = count;
    v->lastRow = lastRow_ + (reverse_ ? -n : n);
    v->batchSize = n;
    v->clearTiles = {};
    return true;
  }

  // Back to the committed position: the next Advance loads the batch that
  // followed it again. Throws when nothing was committed before.
  void Restart() {
    staged_.ready = false;
    lastRow_ = savedRow_;
    lastRowIter_ = savedRowIter_;
    cursor_ = lastRowIter_;
    if (lastRow_ == StartRow())
      throw GeodesicViewshedException("not enough room for a single batch of sightlines");
    count_ = 1;
    rows_[1] = cursor_.GetRow();
    Step(cursor_);
    afterIter_ = cursor_;
    rows_[2] = AtEnd() ? Index::MakeEmptyRow() : cursor_.GetRow();
    if (!AtEnd()) Step(cursor_);
    // The failed batch's first row is a row of the index still to be built.
    afterIsRow_ = true;
  }

  // The batch as the traces read it.
  WindowView<Point> View() const {
    WindowView<Point> v;
    v.count = count_;
    v.lastRow = lastRow_;
    v.batchSize = batchSize_;
    for (int32_t i = -1; i <= count_; ++i) v.rows[1 + i] = SpanOf(Batch(i));
    return v;
  }
  RowSpan<Point> SpanOf(const RowPtr& row) const {
    RowSpan<Point> s;
    if (!row || !row->data || row->data->points.empty() || row->data->columnStarts.empty()) return s;
    s.points = row->data->points.data();
    s.terrain = row->Terrain();
    if (slotLayout_) {
      s.slotWords = row->SlotWords(wordSlots_, *slotLayout_);
      s.wordSlots = s.slotWords ? wordSlots_ : 0;
      s.slotWordCount = slotLayout_->words;
    }
    s.pointCount = static_cast<uint32_t>(row->data->points.size());
    s.starts = row->data->columnStarts.data();
    s.startCount = static_cast<uint32_t>(row->data->columnStarts.size());
    return s;
  }

  // Tagged indexes: the batch rows' points go back to the row store, in
  // walk order, and with them the row before the batch, which the batch's
  // lines may have voted on after it was written with its own batch. The
  // committed position (the driver commits before every advance) is that
  // row; the walk's first batch has none and starts at its first row.
  void WriteBack() requires Point::kTagged {
    HoldWriteBack();
    WriteHeld(true);
  }

  // The same write-back in two steps, for a walk that writes a batch while
  // it traces the next: Hold takes the rows and where they go (before
  // Commit and Advance); WriteHeld writes them, but for the batch's last
  // row when !withLast: that row is the next batch's row before, which
  // its lines vote on, and its write-back writes it. Holding writes what
  // an earlier hold still has first.
  void HoldWriteBack() requires Point::kTagged {
    WriteHeld(false);
    held_.rows.clear();
    if (count_ <= 0) return;
    const bool withRowBefore = savedRowIter_.RowNumber() != Iterator::kUnpositioned && Batch(-1) && Batch(-1)->data;
    auto first = rows_.begin() + (withRowBefore ? 0 : 1);
    // Only rows of the index: a walk that ran past its last row holds
    // empty rows, which have nothing to write.
    auto last = first;
    while (last != rows_.begin() + 1 + count_ && *last && (*last)->data) ++last;
    if (first == last) return;
    held_.start = withRowBefore ? Iterator(savedRowIter_)
                                : (reverse_ ? index_->ReverseBeginRows() : index_->BeginRows());
    held_.rows.assign(first, last);
    // A walk past the index's last row holds no empty rows: its last held
    // row is then not the batch's last.
    held_.lastIsBatchRow = last == rows_.begin() + 1 + count_;
  }
  void WriteHeld(bool withLast) requires Point::kTagged {
    if (held_.rows.empty()) return;
    std::vector<RowPtr> rows = std::move(held_.rows);
    held_.rows.clear();
    if (!withLast && held_.lastIsBatchRow) rows.pop_back();
    if (rows.empty()) return;
    // The lanes voted on the rows' slot words; the tags go back.
    for (const RowPtr& r : rows)
      if (r) r->StoreSlotWords();
    Iterator start = std::move(held_.start);
    if (!reverse_) {
      index_->UpdateRows(start, rows.begin(), rows.end());
      return;
    }
    auto* store = index_->RowCollection();
    if (!store) throw std::logic_error("grid index has no rows");
    if (!store->Writeable()) throw typename Index::Collection::UpdateException();
    if (!start.GetCursor()) throw std::logic_error("write-back iterator is not on a row");
    std::vector<std::shared_ptr<typename Index::CollectionRow>> data;
    for (const RowPtr& r : rows) data.push_back(r->data);
    store->Update(*start.GetCursor(), data.begin(), data.end());
  }

 private:
  RowWindow(int32_t n, Index* index, Iterator begin, Iterator end, bool reverse)
      : batchSize_(n), index_(index), lastRowIter_(index, reverse), savedRowIter_(index, reverse),
        afterIter_(index, reverse), staged_{Iterator(index, reverse), Iterator(index, reverse)},
        held_{Iterator(index, reverse), {}, false},
        cursor_(std::move(begin)), end_(std::move(end)), reverse_(reverse) {
    if (n < 1 || n > kMaxBatch) throw std::invalid_argument("row window batch size must be 1 to 16");
    last_ = n - 1;
    lastRow_ = StartRow();
    loadFrom_ = reverse ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  }
  int32_t StartRow() const { return reverse_ ? index_->RowCount() : -1; }
  void Step(Iterator& it) const {
    if (reverse_) {
      if (it.RowNumber() - 1 > loadFrom_)
        it.RetreatSkipping();
      else
        it.Retreat();
    } else {
      if (it.RowNumber() + 1 < loadFrom_)
        it.AdvanceSkipping();
      else
        it.Advance();
    }
  }

  std::array<RowPtr, 18> rows_{};
  int32_t count_ = 0;
  int32_t first_ = 0;
  int32_t last_ = 0;
  int32_t batchSize_;
  Index* index_;
  Iterator lastRowIter_;
  Iterator savedRowIter_;
  Iterator afterIter_;  // where the row after the batch was loaded
  // Rows a prefetch loaded for the next batch, at the indexes Advance
  // gives them, and the positions it met on the way.
  struct Staged {
    Iterator lastRowIter, afterIter;
    std::array<RowPtr, 18> rows{};
    int32_t count = 0;
    bool hasLast = false, hasAfter = false, ready = false;
  } staged_;
  // Rows a write-back holds, from the one `start` is on.
  struct Held {
    Iterator start;
    std::vector<RowPtr> rows;
    bool lastIsBatchRow = false;
  } held_;
  Iterator cursor_;
  Iterator end_;
  int32_t lastRow_ = -1;
  int32_t savedRow_ = -1;
  int32_t loadFrom_;
  bool reverse_;
  bool afterIsRow_ = false;
  uint32_t wordSlots_ = 0;
  const SlotWordLayout* slotLayout_ = nullptr;
};

// The clear tiles of a window's batch (ClearTiles), made once a window
// advance for all the lines traced through it. A tile is usable when the
// batch has two rows or more and every point of the batch rows within four
// columns of it has its four DEM blocks whole among the window's points,
// each within two grid rows and columns: no edge or hole is near, and a
// sample's search there meets its DEM block, whose blend stays within the
// corners' elevations (the highest within four columns is the bound).
template <class Point>
class ClearTileSummary {
 public:
  // The tiles of the batch of v (v's rows and these, first and last
  // batch row, are read); they stay until the next Build.
  ClearTiles Build(const WindowView<Point>& v, const GridGeometry& g, int32_t firstRow, int32_t lastRow) {
    const int32_t k = (g.columns + kClearTileColumns - 1) / kClearTileColumns;
    if (v.count < 2 || k <= 0) return {};
    tiles_.assign(static_cast<size_t>(k), ClearTile{});
    low_.resize(static_cast<size_t>(k) + 1);
    high_.resize(static_cast<size_t>(k) + 1);
    // Per window row i, rowLowest_[i k + t] and rowHighest_[i k + t].
    const size_t rowCount = static_cast<size_t>(v.count) + 2;
    rowLowest_.assign(rowCount * static_cast<size_t>(k), 1e300);
    rowHighest_.assign(rowCount * static_cast<size_t>(k), -1e300);
    const int32_t top = firstRow < lastRow ? firstRow : lastRow, bottom = firstRow < lastRow ? lastRow : firstRow;
    // A row 0 sample may stand just above the row (its row is truncated).
    const double yLow = top == 0 ? -1.0 : static_cast<double>(top), yHigh = static_cast<double>(bottom) + 1.0;
    for (int32_t j = 0; j <= k; ++j) {
      const float x = static_cast<float>(j * kClearTileColumns);
      low_[static_cast<size_t>(j)] = SurfaceFrameAt(g, x, static_cast<float>(yLow)).S;
      high_[static_cast<size_t>(j)] = SurfaceFrameAt(g, x, static_cast<float>(yHigh)).S;
    }
    std::vector<uint8_t>& broken = broken_;
    broken.assign(static_cast<size_t>(k), 0);
    // Each tile's elevations within four columns, row by window row, and
    // the window's range of DEM cells.
    int64_t c0 = INT64_MAX, c1 = INT64_MIN, r0 = INT64_MAX, r1 = INT64_MIN;
    for (int32_t i = 0; i <= v.count + 1; ++i) {
      const RowSpan<Point>& row = v.rows[i];
      if (!row.HasPoints()) continue;
      double* lowest = rowLowest_.data() + static_cast<size_t>(i) * static_cast<size_t>(k);
      double* highest = rowHighest_.data() + static_cast<size_t>(i) * static_cast<size_t>(k);
      for (uint32_t n = 0; n < row.pointCount; ++n) {
        const auto& d = row.points[n].datum;
        const int64_t c = static_cast<int64_t>(d.demColumn), r = static_cast<int64_t>(d.demRow);
        c0 = c < c0 ? c : c0, c1 = c > c1 ? c : c1, r0 = r < r0 ? r : r0, r1 = r > r1 ? r : r1;
        const double col = static_cast<double>(d.column), value = static_cast<double>(d.value);
        for (int64_t t = First(col, k), e = Tile(col + 4.0, k); t <= e; ++t) {
          if (!(value == value)) broken[static_cast<size_t>(t)] = 1;
          lowest[t] = value < lowest[t] ? value : lowest[t];
          highest[t] = value > highest[t] ? value : highest[t];
        }
      }
    }
    // Over every window row for the tiles; the sub-tiles' further down.
    lowest_.assign(static_cast<size_t>(k), 1e300);
    highest_.assign(static_cast<size_t>(k), -1e300);
    for (size_t i = 0; i < rowCount; ++i)
      for (size_t t = 0; t < static_cast<size_t>(k); ++t) {
        const double lo = rowLowest_[i * static_cast<size_t>(k) + t], hi = rowHighest_[i * static_cast<size_t>(k) + t];
        lowest_[t] = lo < lowest_[t] ? lo : lowest_[t];
        highest_[t] = hi > highest_[t] ? hi : highest_[t];
      }
    if (c0 > c1) return {};
    const int64_t width = c1 - c0 + 1, height = r1 - r0 + 1;
    if (width > (int64_t{1} << 22) / height) return {};  // a window across the DEM's grain: no tiles
    // Each DEM cell's grid cell (column, row), or kAbsent.
    cells_.assign(static_cast<size_t>(width * height), Cell{});
    auto at = [&](int64_t c, int64_t r) -> Cell& { return cells_[static_cast<size_t>((c - c0) + (r - r0) * width)]; };
    for (int32_t i = 0; i <= v.count + 1; ++i) {
      const RowSpan<Point>& row = v.rows[i];
      if (!row.HasPoints()) continue;
      for (uint32_t n = 0; n < row.pointCount; ++n) {
        const Point& q = row.points[n];
        at(q.datum.demColumn, q.datum.demRow) = Cell{static_cast<int32_t>(q.key.column), static_cast<int32_t>(q.key.row)};
      }
    }
    // A point of the batch rows whose four DEM blocks are not all there,
    // or one of them spans more than two grid rows or columns (a search
    // reads the rows next to the sample's and the columns next to its
    // cell), breaks the tiles around it.
    for (int32_t i = 1; i <= v.count; ++i) {
      const RowSpan<Point>& row = v.rows[i];
      if (!row.HasPoints()) continue;
      for (uint32_t n = 0; n < row.pointCount; ++n) {
        const auto& d = row.points[n].datum;
        const int64_t c = static_cast<int64_t>(d.demColumn), r = static_cast<int64_t>(d.demRow);
        bool whole = c > c0 && c < c1 && r > r0 && r < r1;
        for (int64_t b = 0; b < 4 && whole; ++b) {
          const int64_t bc = c - (b & 1), br = r - (b >> 1);
          int64_t colLow = INT64_MAX, colHigh = INT64_MIN, rowLow = INT64_MAX, rowHigh = INT64_MIN;
          for (int64_t j = 0; j < 4 && whole; ++j) {
            const Cell& q = at(bc + (j & 1), br + (j >> 1));
            whole = q.column != Cell::kAbsent;
            colLow = q.column < colLow ? q.column : colLow, colHigh = q.column > colHigh ? q.column : colHigh;
            rowLow = q.row < rowLow ? q.row : rowLow, rowHigh = q.row > rowHigh ? q.row : rowHigh;
          }
          whole = whole && colHigh - colLow <= 1 && rowHigh - rowLow <= 1;
        }
        if (whole) continue;
        const double col = static_cast<double>(d.column);
        for (int64_t t = First(col, k), e = Tile(col + 4.0, k); t <= e; ++t) broken[static_cast<size_t>(t)] = 1;
      }
    }
    for (int32_t j = 0; j < k; ++j)
      if (!broken[static_cast<size_t>(j)])
        tiles_[static_cast<size_t>(j)] = Bound(g, lowest_[static_cast<size_t>(j)], highest_[static_cast<size_t>(j)],
                                               yHigh - yLow, low_[static_cast<size_t>(j)],
                                               low_[static_cast<size_t>(j) + 1], high_[static_cast<size_t>(j)],
                                               high_[static_cast<size_t>(j) + 1]);
    ClearTiles out;
    out.tiles = tiles_.data();
    out.low = low_.data();
    out.high = high_.data();
    out.count = k;
    out.yLow = yLow;
    out.yHigh = yHigh;
    // The sub-tiles: kClearSubTileRows batch rows each from the batch's
    // top, the last one shorter. A sample in batch row r has its search
    // read rows r - 1 to r + 1 and meets a block within two grid rows of
    // it, which holds the sample's row, so a sub-tile of rows [a, b) is
    // bounded by rows a - 1 to b (the rows before and after the batch at
    // its ends). The tile's own test stands for the columns, the edges
    // and the holes.
    constexpr int32_t R = kClearSubTileRows;
    const int32_t m = (bottom - top + R) / R;
    if (m < 2) return out;
    const size_t mk = static_cast<size_t>(m) * static_cast<size_t>(k);
    subTiles_.assign(mk, ClearTile{});
    subEdges_.resize(static_cast<size_t>(m + 1) * (static_cast<size_t>(k) + 1));
    out.subCount = m;
    out.subTop = static_cast<double>(top);
    out.subRows = R;
    for (int32_t j = 0; j <= k; ++j) {
      const float x = static_cast<float>(j * kClearTileColumns);
      Vec3* edge = subEdges_.data() + static_cast<size_t>(j) * static_cast<size_t>(m + 1);
      edge[0] = low_[static_cast<size_t>(j)];
      edge[m] = high_[static_cast<size_t>(j)];
      for (int32_t s = 1; s < m; ++s) edge[s] = SurfaceFrameAt(g, x, static_cast<float>(out.SubY(s))).S;
    }
    // The window row of grid row n: the batch's first row in pass order
    // is window row 1.
    const bool descending = firstRow > lastRow;
    for (int32_t s = 0; s < m; ++s) {
      const int32_t a = top + s * R, b = a + R < bottom + 1 ? a + R : bottom + 1;
      lowest_.assign(static_cast<size_t>(k), 1e300);
      highest_.assign(static_cast<size_t>(k), -1e300);
      for (int32_t n = a - 1; n <= b; ++n) {
        const int32_t i = 1 + (descending ? firstRow - n : n - firstRow);
        if (i < 0 || i > v.count + 1) continue;
        const double* lo = rowLowest_.data() + static_cast<size_t>(i) * static_cast<size_t>(k);
        const double* hi = rowHighest_.data() + static_cast<size_t>(i) * static_cast<size_t>(k);
        for (size_t t = 0; t < static_cast<size_t>(k); ++t) {
          lowest_[t] = lo[t] < lowest_[t] ? lo[t] : lowest_[t];
          highest_[t] = hi[t] > highest_[t] ? hi[t] : highest_[t];
        }
      }
      const double y0 = out.SubY(s), y1 = out.SubY(s + 1);
      for (int32_t j = 0; j < k; ++j) {
        if (!tiles_[static_cast<size_t>(j)].usable) continue;
        const Vec3* e = subEdges_.data() + static_cast<size_t>(j) * static_cast<size_t>(m + 1) + static_cast<size_t>(s);
        const Vec3* f = e + (m + 1);
        subTiles_[static_cast<size_t>(j) * static_cast<size_t>(m) + static_cast<size_t>(s)] =
            Bound(g, lowest_[static_cast<size_t>(j)], highest_[static_cast<size_t>(j)], y1 - y0, e[0], f[0], e[1], f[1]);
      }
    }
    out.subTiles = subTiles_.data();
    out.subEdges = subEdges_.data();
    return out;
  }

 private:
  // The tile of column x, clamped to [-1, k - 1] (-1: left of the grid).
  static int64_t Tile(double x, int32_t k) {
    const int64_t t = static_cast<int64_t>(std::floor(x / kClearTileColumns));
    return t < -1 ? -1 : (t >= k ? k - 1 : t);
  }

  // The first tile within four columns of x.
  static int64_t First(double x, int32_t k) {
    const int64_t t = Tile(x - 4.0, k);
    return t < 0 ? 0 : t;
  }

  // The bound of a tile whose elevations are [lo, hi], rows tall, its
  // corners c0 to c3 (unusable when it holds no elevation).
  static ClearTile Bound(const GridGeometry& g, double lo, double hi, double rows, const Vec3& c0, const Vec3& c1,
                         const Vec3& c2, const Vec3& c3) {
    ClearTile t;
    if (!(hi >= lo)) return t;
    const double lu = kClearTileColumns * static_cast<double>(g.cellSize);
    const double lv = rows * static_cast<double>(g.cellSize);
    // Twice the bilinear blend's error for the map's second derivatives
    // (about 6 at the earth's surface, units of a), and 1e-6 of the
    // frames' reach from o for their float rounding.
    const double bend = 2.0 * (lu * lu + lv * lv);
    double reach = 0.0;
    for (const Vec3* p : {&c0, &c1, &c2, &c3}) {
      const Vec3 d = *p - g.origin;
      const double r = std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z);
      reach = r > reach ? r : reach;
    }
    t.height = hi;
    t.low = lo;
    t.turn = 1.1 * (lu + lv) + 1e-9;
    t.margin = bend + 1e-6 * (reach + lu + lv) + 1e-12;
    t.usable = true;
    return t;
  }

  std::vector<ClearTile> tiles_, subTiles_;
  std::vector<Vec3> low_, high_, subEdges_;
  std::vector<double> lowest_, highest_, rowLowest_, rowHighest_;
  std::vector<uint8_t> broken_;
  struct Cell {
    static constexpr int64_t kAbsent = INT32_MIN;
    int32_t column = INT32_MIN, row = INT32_MIN;
  };
  std::vector<Cell> cells_;
};

}  // namespace ZuGP::Sight
