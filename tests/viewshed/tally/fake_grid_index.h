#pragma once
// A tagged grid index in memory with the grid index's row walk and
// write-back, for the perimeter tallies. Loading a row copies it out of the
// store, so only what UpdateRows writes back persists; the write-back
// checks that its rows are consecutive from the first-row iterator and
// records each run. Loads and write-backs may come from several threads
// (the lanes of a tally), so they are serialised.
#include "GPZUFunctions/viewshed/gridindex/DatumPoint.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tally_test {

template <class IdxT>
class FakeGridIndex {
 public:
  using PointType = ZuGP::TaggedDatumPoint<IdxT>;
  struct CollectionRow {
    int32_t number = 0;
    std::vector<PointType> points;
  };
  struct Row {
    std::shared_ptr<CollectionRow> data;
  };
  using RowPtr = std::shared_ptr<Row>;

  class RowIterator {
   public:
    RowIterator(FakeGridIndex* index, int32_t number) : index_(index), number_(number) {
      if (number_ < index_->RowCount()) row_ = index_->Load(number_);
    }
    RowPtr GetRow() const { return row_; }
    int32_t RowNumber() const { return number_; }
    void Advance() {
      row_.reset();
      if (++number_ < index_->RowCount()) row_ = index_->Load(number_);
    }
    // Onto the next row without loading it (no data).
    void AdvanceSkipping() {
      row_.reset();
      ++number_;
    }

   private:
    friend class FakeGridIndex;
    FakeGridIndex* index_;
    int32_t number_;
    RowPtr row_;
  };

  explicit FakeGridIndex(int32_t rows) : store_(static_cast<size_t>(rows)) {}

  int32_t RowCount() const { return static_cast<int32_t>(store_.size()); }
  RowIterator BeginRows() { return RowIterator(this, 0); }
  RowIterator EndRows() { return RowIterator(this, RowCount()); }

  template <class It>
  void UpdateRows(RowIterator& at, It first, It last) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (onUpdate) onUpdate();
    int32_t n = 0;
    for (It i = first; i != last; ++i, ++n) {
      const auto& row = *i;
      if (!row || !row->data || row->data->number != at.number_ + n)
        throw std::logic_error("write-back of rows that are not consecutive from the first-row iterator");
    }
    if (failAfterRuns >= 0 && static_cast<int>(runs.size()) == failAfterRuns)
      throw std::logic_error("row collection not writeable");
    for (It i = first; i != last; ++i) store_[static_cast<size_t>((*i)->data->number)] = (*i)->data->points;
    runs.emplace_back(at.number_, n);
    at.number_ += n;
  }

  // A point of the DEM cell (column, row) in grid row r; its grid cell id is
  // set apart from the DEM cell so that a tally that used it would miss.
  PointType& Add(int32_t r, IdxT column, IdxT row) {
    PointType p;
    p.key.column = static_cast<IdxT>(column / 2);
    p.key.row = static_cast<IdxT>(r);
    p.datum.demColumn = column;
    p.datum.demRow = row;
    store_[static_cast<size_t>(r)].push_back(p);
    return store_[static_cast<size_t>(r)].back();
  }
  std::vector<PointType>& Stored(int32_t r) { return store_[static_cast<size_t>(r)]; }

  int loads = 0;
  int liveRows() const {
    int n = 0;
    for (const auto& w : loaded_) n += !w.expired();
    return n;
  }
  int mostLiveRows = 0;
  // (first row, rows) of every write-back.
  std::vector<std::pair<int32_t, int32_t>> runs;
  int failAfterRuns = -1;
  std::function<void()> onUpdate;

 private:
  RowPtr Load(int32_t r) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++loads;
    auto data = std::make_shared<CollectionRow>();
    data->number = r;
    data->points = store_[static_cast<size_t>(r)];
    loaded_.push_back(data);
    mostLiveRows = std::max(mostLiveRows, liveRows());
    auto row = std::make_shared<Row>();
    row->data = std::move(data);
    return row;
  }

  std::vector<std::vector<PointType>> store_;
  std::vector<std::weak_ptr<CollectionRow>> loaded_;
  std::mutex mutex_;
};

}  // namespace tally_test
