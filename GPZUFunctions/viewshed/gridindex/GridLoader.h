#pragma once
// The grid-index loader: reads the DEM window of one observer group block
// by block and turns every cell that has a value, lies inside the analysis
// mask and inside the group's area into a point of a new grid index. Each
// block is cut into row stripes; the pool's workers read the blocks ahead
// into a few slots, several at once, and run the stripes of the blocks read,
// each converting its cells in batches of 512 and handing a batch to the
// row store, which takes the stripes' batches at once. As each block ends,
// in reading order, the loader steps the progressor and asks the cancel
// tracker; a cancel returns the index with its rows released.
//
// Coordinates: the area's rings are in the DEM's geographic system (the
// earth model's angular unit); for a projected DEM the projected rings
// mark the cells and the cell centres are projected back to geographic
// coordinates before they are placed. Heights play no part in placing a
// point: the ground position is the ellipsoid point at height 0.
//
// Failures: a host call's failing HRESULT is thrown as int32_t; a failed
// task (or a pool that runs nothing) as OrientedGridIndexLoadException;
// the store's own exceptions pass unchanged.
#include "GPZUFunctions/framework/EarthModel.h"
#include "GPZUFunctions/framework/TaskGroup.h"
#include "GPZUFunctions/framework/ThreadPool.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "platform/host/data/error.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/interfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ZuGP {

// What the loader needs of an observer group: its area as rings of
// vertices (the host polygon's vertex enumeration, in order).
struct GroupArea {
  std::vector<std::vector<WKSPoint>> rings;           // geographic, the earth model's angular unit
  std::vector<std::vector<WKSPoint>> projectedRings;  // in the DEM's projected system; empty for a geographic DEM
};

// Everything a load takes; the operator fills it per group.
struct GridLoadInputs {
  bool writeable = false;           // the tagged index of the perimeter pass
  ITrackCancel* cancel = nullptr;   // may be null; also asked for the step progressor
  int32_t stripes = 1;              // tasks per block; 0 or less loads nothing
  int32_t progressSteps = 1;        // steps the load may report
  IRaster* dem = nullptr;           // also IRasterProps; narrowed to the group's window and left so
  IRaster* mask = nullptr;          // analysis mask, may be null; narrowed likewise
  const GroupArea* area = nullptr;
  WKSEnvelope operatorExtent;       // the output grid: cell ids count from its upper-left corner
  const EarthModel* earth = nullptr;
  double cellSize = 0.0;            // DEM cell edge on the ellipsoid, unit of a
  ThreadPool* pool = nullptr;       // null: the module's pool
  int32_t blockColumns = 512;       // pixel-block size
  int32_t blockRows = 512;
  std::string scratchFolder;        // snapshot file folder; empty: $TMPDIR
};

// Sets the bits (Zu::s_Bit order) of the w x h cells whose centres
// (x0 + c cx, y0 - r cy) lie inside the rings, by the even-odd rule. Bits
// of other cells are cleared.
void RasterizeRings(const std::vector<std::vector<WKSPoint>>& rings, double x0, double y0, double cx, double cy,
                    int32_t w, int32_t h, uint8_t* mask);

// The window of the operator grid that covers the envelope, in whole
// cells: first column and row, columns and rows (0 when it misses).
struct GridWindow {
  int32_t column = 0, row = 0, columns = 0, rows = 0;
};
GridWindow WindowFor(const WKSEnvelope& area, const WKSEnvelope& extent, double cx, double cy);

// Steps to report after a block: cells read so far carry over.
struct ProgressCounter {
  uint64_t perStep = 1;
  int64_t stepsLeft = 0;
  uint64_t cells = 0;
  ProgressCounter(uint64_t windowCells, int32_t steps)
      : perStep(steps > 0 && windowCells / static_cast<uint64_t>(steps) > 0 ? windowCells / static_cast<uint64_t>(steps) : 1),
        stepsLeft(steps > 0 ? steps : 0) {}
  // Adds a block's cells; returns the steps to report now.
  int32_t Add(uint64_t blockCells) {
    cells += blockCells;
    int32_t n = 0;
    while (cells > perStep) {
      cells -= perStep;
      if (stepsLeft > 0) {
        --stepsLeft;
        ++n;
      }
    }
    return n;
  }
};

template <class IdxT, class Point>
class GridLoadBatch {
 public:
  using Index = OrientedGridIndex<IdxT, Point>;
  // A projection call has a fixed cost (it matches the two systems and
  // finds their transformation) that a batch of this many points hides.
  static constexpr int32_t kCapacity = 4096;
  // A geographic DEM's points come placed: a batch only spares the store's
  // locks, and each worker's batch is held through the load.
  static constexpr int32_t kPlacedCapacity = 512;

  explicit GridLoadBatch(Index* index)
      : index_(index), projected_(index->ProjectedSystem() != nullptr),
        capacity_(projected_ ? kCapacity : kPlacedCapacity), x_(projected_ ? capacity_ : 0),
        y_(projected_ ? capacity_ : 0), points_(static_cast<size_t>(capacity_)) {}
  // The owner flushes; what is left here could only be lost silently.
  ~GridLoadBatch() {
    if (!abandoned_ && count_ > 0) {
      try {
        Flush(true);
      } catch (...) {
      }
    }
  }
  GridLoadBatch(const GridLoadBatch&) = delete;
  GridLoadBatch& operator=(const GridLoadBatch&) = delete;

  void Abandon() { abandoned_ = true; }
  int32_t Count() const { return count_; }
  bool Projected() const { return projected_; }

  // A projected DEM's point: p holds the DEM x, y in its longitude and
  // latitude, its value and DEM cell; the batch's flush converts it.
  void Add(Point& p) {
    points_[count_] = p;
    x_[count_] = p.datum.longitude;
    y_[count_] = p.datum.latitude;
    ++count_;
    Flush(false);
  }

  // A geographic DEM's point whose radians and ground position g the
  // caller already has (EllipsoidRow, EllipsoidColumn).
  void AddPlaced(Point& p, const WKSPointZ& g) {
    Place(p.datum, g);
    points_[count_] = p;
    ++count_;
    Flush(false);
  }

  void Flush(bool force) {
    if (!force && count_ < capacity_) return;
    const int32_t n = count_;
    count_ = 0;
    if (projected_) {
      quor::data::ProjectPoints(index_->ProjectedSystem(), index_->ProjectedGeographicSystem(), static_cast<size_t>(n),
                                x_.data(), y_.data());
      for (int32_t i = 0; i < n; ++i) Convert(points_[i].datum, x_[i], y_[i]);
    }
    const GridFrame& f = index_->Frame();
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      Point& p = points_[i];
      if (!f.Inside(p.datum.column, p.datum.row)) continue;
      p.key.column = static_cast<IdxT>(p.datum.column);
      p.key.row = static_cast<IdxT>(p.datum.row);
      if (kept != i) points_[kept] = p;
      ++kept;
    }
    // The store takes batches from all stripes at once.
    index_->RowCollection()->InsertBatch(points_.data(), static_cast<size_t>(kept));
  }

 private:
  // Radians, the ground position relative to the origin and the grid
  // coordinates from geographic x, y (angular unit of the earth model).
  void Convert(DatumPayload<IdxT>& d, double x, double y) const {
    const EarthModel& m = index_->Earth();
    d.longitude = x * m.angularFactor;
    d.latitude = y * m.angularFactor;
    WKSPointZ g;
    orbis_curv_to_cart(1.0, m.e2, d.latitude, d.longitude, 0.0, &g.X, &g.Y, &g.Z);
    Place(d, g);
  }
  void Place(DatumPayload<IdxT>& d, const WKSPointZ& g) const {
    const GridFrame& f = index_->Frame();
    f.Place(g, &d.column, &d.row);
    const WKSPointZ rel = g - f.origin;
    d.ground[0] = static_cast<float>(rel.X);
    d.ground[1] = static_cast<float>(rel.Y);
    d.ground[2] = static_cast<float>(rel.Z);
  }

  Index* index_;
  bool projected_;
  int32_t capacity_;
  bool abandoned_ = false;
  int32_t count_ = 0;
  // On the heap: a stripe's batch would not fit a worker's stack.
  std::vector<double> x_;
  std::vector<double> y_;
  std::vector<Point> points_;
};

// The ellipsoid point at height 0 (a = 1) of a geographic cell, from the
// parts of orbis_curv_to_cart that depend on its latitude alone
// (EllipsoidRow) or on its longitude alone (EllipsoidColumn): the same
// operations on the same values, so the same doubles as a call per cell,
// for two trigonometric calls a row and two a column instead of four a
// cell.
struct EllipsoidRow {
  double latitude = 0.0;  // radians
  double radius = 0.0;    // distance from the axis
  double z = 0.0;
  EllipsoidRow() = default;
  EllipsoidRow(double latitudeRadians, double e2) : latitude(latitudeRadians) {
    const double sinPhi = orbis_sin(latitudeRadians);
    const double cosPhi = orbis_cos(latitudeRadians);
    const double n = orbis_nd(1.0, e2, sinPhi);
    radius = (n + 0.0) * cosPhi;
    z = (n * (1.0 - e2) + 0.0) * sinPhi;
  }
};
struct EllipsoidColumn {
  double longitude = 0.0;  // radians
  double cosLambda = 0.0, sinLambda = 0.0;
  EllipsoidColumn() = default;
  explicit EllipsoidColumn(double longitudeRadians) : longitude(longitudeRadians) {
    const double lam = orbis_delta(longitudeRadians);
    cosLambda = orbis_cos(lam);
    sinLambda = orbis_sin(lam);
  }
};
inline WKSPointZ EllipsoidPoint(const EllipsoidRow& r, const EllipsoidColumn& c) {
  WKSPointZ g;
  g.X = r.radius * c.cosLambda;
  g.Y = r.radius * c.sinLambda;
  g.Z = r.z;
  return g;
}

// The arguments of one stripe task.
template <class IdxT, class Point, class PixelT>
struct GridLoadTaskArgs {
  double cellWidth = 0.0, cellHeight = 0.0;
  int32_t stripe = 0, blockRows = 0, blockColumns = 0, stripes = 0;
  std::shared_ptr<OrientedGridIndex<IdxT, Point>> index;
  double x0 = 0.0, y0 = 0.0;  // centre of the block's top-left cell
  IdxT column0 = 0, row0 = 0;  // DEM cell of the block's top-left cell
  float verticalFactor = 1.0f;
  const PixelT* values = nullptr;
  const uint8_t* noData = nullptr;  // set: the cell has a value
  const uint8_t* analysisMask = nullptr;
  const uint8_t* areaMask = nullptr;
};

template <class PixelT>
float GridLoadSingle(PixelT v) {
  if constexpr (std::is_same_v<PixelT, uint32_t>)
    return static_cast<float>(static_cast<double>(v));
  else
    return static_cast<float>(v);
}

// One stripe of a block: its rows' usable cells into the index through the
// batch (empty, of a.index; its buffers serve every stripe a worker loads);
// -1 when it failed, with its exception in *failure and the batch abandoned.
template <class IdxT, class Point, class PixelT>
int32_t LoadGridStripe(const GridLoadTaskArgs<IdxT, Point, PixelT>& a, GridLoadBatch<IdxT, Point>& batch,
                       std::exception_ptr* failure) noexcept {
  try {
    try {
      const int32_t per = a.blockRows / a.stripes;
      const int32_t first = a.stripe * per;
      const int32_t last = a.stripe == a.stripes - 1 ? a.blockRows : first + per;
      Point p{};
      const bool geographic = !batch.Projected();
      const EarthModel& m = a.index->Earth();
      // A stripe's share of the block's columns, for a geographic DEM.
      std::vector<EllipsoidColumn> columns;
      if (geographic && first < last) {
        columns.resize(static_cast<size_t>(std::max(a.blockColumns, 0)));
        for (int32_t c = 0; c < a.blockColumns; ++c)
          columns[static_cast<size_t>(c)] =
              EllipsoidColumn((static_cast<double>(c) * a.cellWidth + a.x0) * m.angularFactor);
      }
      for (int32_t r = first; r < last; ++r) {
        const double y = a.y0 - static_cast<double>(r) * a.cellHeight;
        const EllipsoidRow row = geographic ? EllipsoidRow(y * m.angularFactor, m.e2) : EllipsoidRow();
        for (int32_t c = 0; c < a.blockColumns; ++c) {
          const uint32_t k =
              static_cast<uint32_t>(r) * static_cast<uint32_t>(a.blockColumns) + static_cast<uint32_t>(c);
          if (!Zu::TestBit(a.noData, k) || !Zu::TestBit(a.analysisMask, k) || !Zu::TestBit(a.areaMask, k)) continue;
          p.datum.value = a.verticalFactor * GridLoadSingle(a.values[k]);
          p.datum.demColumn = static_cast<IdxT>(a.column0 + static_cast<IdxT>(c));
          p.datum.demRow = static_cast<IdxT>(a.row0 + static_cast<IdxT>(r));
          if (geographic) {
            const EllipsoidColumn& column = columns[static_cast<size_t>(c)];
            p.datum.longitude = column.longitude;
            p.datum.latitude = row.latitude;
            batch.AddPlaced(p, EllipsoidPoint(row, column));
          } else {
            p.datum.longitude = static_cast<double>(c) * a.cellWidth + a.x0;
            p.datum.latitude = y;
            batch.Add(p);
          }
        }
      }
      batch.Flush(true);
    } catch (...) {
      batch.Abandon();
      throw;
    }
    return 0;
  } catch (...) {
    *failure = std::current_exception();
    return -1;
  }
}

// Blocks of a load read or being read at once.
inline constexpr int32_t kGridLoadSlots = 4;

// What the load's workers run: every worker takes the next job of the
// load's one schedule.
class GridLoadWork {
 public:
  virtual int32_t Work() noexcept = 0;

 protected:
  ~GridLoadWork() = default;
};

// One record of the load task group.
struct GridLoadTask {
  GridLoadWork* work = nullptr;
  int32_t Run(CancelCellPointer*) noexcept { return work->Work(); }
};

// Writes a row store's rows in memory as one snapshot: every worker that
// runs it takes part in the one write.
template <class Collection>
class GridLoadSnapshot final : public GridLoadWork {
 public:
  explicit GridLoadSnapshot(Collection* rows) : rows_(rows) {}
  int32_t Work() noexcept override {
    try {
      rows_->Snapshot();
    } catch (...) {
      std::lock_guard lk(mu_);
      if (!error_) error_ = std::current_exception();
    }
    return 0;
  }
  void Rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  Collection* rows_;
  std::mutex mu_;
  std::exception_ptr error_;
};

// The blocks of a load in reading order, shared by its workers. A reading
// worker reads the next unread block whenever its slot is free; every
// worker otherwise runs the next stripe of the oldest block read, so reads
// run beside each other and beside the stripes of the blocks before them,
// and no worker waits for a whole block to end. A slot is free once every
// stripe of its last block has ended. Only as many workers read as there
// are slots: a read's buffers (the rasters' cached tiles among them) come
// from its thread's allocator arena, and spread over every worker's arena
// they would hold more memory. The blocks are read in order of their
// starts; once a read has failed no later read starts, and no stripe of a
// block after it runs.
template <class IdxT, class Point, class PixelT>
class GridLoadSchedule final : public GridLoadWork {
 public:
  // One block read: its pixels, masks and area bits; hr its failure, with
  // the data layer's words for it from the reading thread.
  struct Block {
    int32_t r0 = 0, c0 = 0, w = 0, h = 0;
    quor::ComPtr<IPixelBlock> block, maskBlock;
    const PixelT* values = nullptr;
    const uint8_t* noData = nullptr;
    const uint8_t* analysis = nullptr;
    std::vector<uint8_t> areaMask;
    HRESULT hr = S_OK;
    std::string message;
    std::exception_ptr error;
  };
  using Args = GridLoadTaskArgs<IdxT, Point, PixelT>;
  // Reads block i into the slot; true with its stripes' arguments, false
  // with the slot's hr set. An exception fails the read likewise.
  using Reader = std::function<bool(int32_t i, Block& slot, Args& args)>;
  // How the wait for a block ended.
  enum class End : uint8_t { Ended, ReadFailed, Stopped };

  GridLoadSchedule(int32_t blocks, int32_t slots, int32_t stripes, Reader read)
      : slots_(static_cast<size_t>(std::max(slots, 1))), args_(slots_.size()),
        state_(static_cast<size_t>(std::max(blocks, 0)), State::Unread), left_(state_.size(), 0),
        stripes_(stripes), read_(std::move(read)) {}

  int32_t Slots() const { return static_cast<int32_t>(slots_.size()); }
  // The slot of block i; a failed read's slot keeps its failure.
  Block& SlotOf(int32_t i) { return slots_[static_cast<size_t>(i) % slots_.size()]; }

  int32_t Work() noexcept override {
    std::unique_lock lk(mu_);
    const int32_t count = static_cast<int32_t>(state_.size());
    const int32_t slots = Slots();
    // As many workers read as there are slots: the first to come.
    const bool reads = readers_++ < slots;
    std::optional<GridLoadBatch<IdxT, Point>> batch;
    for (;;) {
      // Without stripes a block ends once read.
      while (take_ < count && state_[static_cast<size_t>(take_)] == State::Done) ++take_;
      if (stop_ || take_ >= count || state_[static_cast<size_t>(take_)] == State::Failed) return 0;
      if (reads && !readFailed_ && next_ < count &&
          (next_ < slots || state_[static_cast<size_t>(next_ - slots)] == State::Done)) {
        const int32_t i = next_++;
        state_[static_cast<size_t>(i)] = State::Reading;
        lk.unlock();
        Block& b = SlotOf(i);
        Args args;
        bool read = false;
        b.error = nullptr;
        try {
          read = read_(i, b, args);
        } catch (...) {
          b.error = std::current_exception();
        }
        lk.lock();
        if (read) {
          args_[static_cast<size_t>(i) % slots_.size()] = std::move(args);
          left_[static_cast<size_t>(i)] = std::max(stripes_, 0);
          state_[static_cast<size_t>(i)] = stripes_ > 0 ? State::Ready : State::Done;
        } else {
          state_[static_cast<size_t>(i)] = State::Failed;
          readFailed_ = true;
        }
        changed_.notify_all();
        continue;
      }
      if (state_[static_cast<size_t>(take_)] != State::Ready) {
        changed_.wait(lk);
        continue;
      }
      const int32_t i = take_;
      Args a = args_[static_cast<size_t>(i) % slots_.size()];
      a.stripe = nextStripe_;
      if (++nextStripe_ >= stripes_) ++take_, nextStripe_ = 0;
      lk.unlock();
      std::exception_ptr failure;
      int32_t result = -1;
      try {
        // One batch a worker for the whole load: a new one a stripe would
        // have the kernel fault in and zero its pages each time.
        if (!batch) batch.emplace(a.index.get());
        result = LoadGridStripe(a, *batch, &failure);
      } catch (...) {
        failure = std::current_exception();
      }
      lk.lock();
      if (result != 0) {
        if (!failure_) failure_ = failure;
        stop_ = true;
        changed_.notify_all();
        return 0;
      }
      if (--left_[static_cast<size_t>(i)] == 0) {
        state_[static_cast<size_t>(i)] = State::Done;
        changed_.notify_all();
      }
    }
  }

  // Waits until block i has ended, its read failed, or a stripe failed or
  // the owner stopped the load.
  End WaitFor(int32_t i) {
    std::unique_lock lk(mu_);
    const State& s = state_[static_cast<size_t>(i)];
    changed_.wait(lk, [&] { return s == State::Done || s == State::Failed || stop_; });
    return s == State::Done ? End::Ended : s == State::Failed ? End::ReadFailed : End::Stopped;
  }
  void Stop() {
    std::lock_guard lk(mu_);
    stop_ = true;
    changed_.notify_all();
  }
  // The first failed stripe's exception, if one failed.
  std::exception_ptr Failure() {
    std::lock_guard lk(mu_);
    return failure_;
  }

 private:
  enum class State : uint8_t { Unread, Reading, Ready, Done, Failed };

  // A slot keeps its pixel blocks for the next block of its size.
  std::vector<Block> slots_;
  std::vector<Args> args_;  // of each slot's block
  std::vector<State> state_;
  std::vector<int32_t> left_;  // stripes not yet ended
  int32_t stripes_;
  Reader read_;
  int32_t next_ = 0;        // the next block to read
  bool readFailed_ = false;
  int32_t readers_ = 0;      // workers come so far
  int32_t take_ = 0;        // the block whose stripes are handed out
  int32_t nextStripe_ = 0;  // its next stripe
  bool stop_ = false;  // a stripe failed, or the owner stops the load
  std::exception_ptr failure_;
  std::mutex mu_;
  std::condition_variable changed_;
};

namespace loader_detail {
// The window's extent on the operator grid.
WKSEnvelope WindowExtent(const GridWindow& w, const WKSEnvelope& extent, double cx, double cy);
// Narrows a raster to the extent (whole cells of cx by cy); throws the HRESULT.
void NarrowRaster(IRaster* raster, const WKSEnvelope& e, int32_t columns, int32_t rows);
WKSEnvelope EnvelopeOf(const std::vector<std::vector<WKSPoint>>& rings);
}  // namespace loader_detail

template <class IdxT, class PixelT, class Point>
std::shared_ptr<OrientedGridIndex<IdxT, Point>> LoadGridIndex(const GridLoadInputs& in) {
  using Index = OrientedGridIndex<IdxT, Point>;
  const EarthModel& earth = *in.earth;

  quor::ComPtr<IStepProgressor> progressor;
  if (in.cancel) in.cancel->get_Progressor(progressor.put());

  // The area's vertices on the ellipsoid.
  std::vector<WKSPointZ> boundary;
  for (const auto& ring : in.area->rings)
    for (const WKSPoint& v : ring) {
      WKSPointZ p;
      orbis_curv_to_cart(1.0, earth.e2, v.Y * earth.angularFactor, v.X * earth.angularFactor, 0.0, &p.X, &p.Y, &p.Z);
      boundary.push_back(p);
    }

  quor::ComPtr<IRasterProps> props = quor::ComPtr<IRaster>(in.dem).template As<IRasterProps>();
  if (!props) throw static_cast<int32_t>(E_NOINTERFACE);
  quor::ComPtr<ISpatialReference> sr;
  props->get_SpatialReference(sr.put());
  quor::ComPtr<IPnt> cell;
  HRESULT hr = props->get_MeanCellSize(cell.put());
  double cx = 0, cy = 0;
  if (FAILED(hr) || !quor::data::ReadPnt(cell.get(), &cx, &cy) || !(cx > 0) || !(cy > 0))
    throw static_cast<int32_t>(FAILED(hr) ? hr : E_INVALIDARG);

  // The group's window on the operator grid, narrowed onto the rasters.
  const auto& windowRings = in.area->projectedRings.empty() ? in.area->rings : in.area->projectedRings;
  const WKSEnvelope& A = in.operatorExtent;
  const int64_t gridColumns = std::llround(A.Width() / cx), gridRows = std::llround(A.Height() / cy);
  if (gridColumns > Index::kMaxCells || gridRows > Index::kMaxCells)
    throw std::length_error("output grid too large for 16-bit cell indexes");
  const GridWindow window = WindowFor(loader_detail::EnvelopeOf(windowRings), A, cx, cy);
  WKSEnvelope E = loader_detail::WindowExtent(window, A, cx, cy);
  if (window.columns > 0) {
    loader_detail::NarrowRaster(in.dem, E, window.columns, window.rows);
    if (in.mask) loader_detail::NarrowRaster(in.mask, E, window.columns, window.rows);
    quor::ComPtr<IEnvelope> env;
    if (SUCCEEDED(props->get_Extent(env.put()))) env->QueryWKSCoords(&E);
  }
  const double columnOffset = std::floor(std::max(0.0, (E.XMin - A.XMin) / cx) + 0.5);
  const double rowOffset = std::floor(std::max(0.0, (A.YMax - E.YMax) / cy) + 0.5);

  // Reference direction: from the window's centre toward its top edge.
  WKSPoint frame[2] = {E.Centre(), {E.XMin + E.Width() / 2, E.YMax}};
  quor::ComPtr<IProjectedCoordinateSystem> pcs =
      quor::data::KindOf(sr.get()) == quor::data::SpatialReferenceKind::Projected
          ? sr.template As<IProjectedCoordinateSystem>()
          : quor::ComPtr<IProjectedCoordinateSystem>();
  if (pcs) {
    quor::ComPtr<IGeographicCoordinateSystem> gcs;
    pcs->get_GeographicCoordinateSystem(gcs.put());
    double xs[2] = {frame[0].X, frame[1].X}, ys[2] = {frame[0].Y, frame[1].Y};
    quor::data::ProjectPoints(pcs.get(), gcs.get(), 2, xs, ys);
    frame[0] = {xs[0], ys[0]};
    frame[1] = {xs[1], ys[1]};
  }
  WKSPointZ c, t;
  orbis_curv_to_cart(1.0, earth.e2, frame[0].Y * earth.angularFactor, frame[0].X * earth.angularFactor, 0.0, &c.X,
                     &c.Y, &c.Z);
  orbis_curv_to_cart(1.0, earth.e2, frame[1].Y * earth.angularFactor, frame[1].X * earth.angularFactor, 0.0, &t.X,
                     &t.Y, &t.Z);
  const WKSPointZ reference = (t - c).Unit();

  ProgressCounter progress(static_cast<uint64_t>(window.columns) * static_cast<uint64_t>(window.rows),
                           in.progressSteps);
  auto index = std::make_shared<Index>(in.writeable, sr.get(), E, static_cast<int32_t>(boundary.size()),
                                       boundary.data(), earth, reference, in.cellSize);

  const int32_t bw = std::max(1, std::min(in.blockColumns, std::max(window.columns, 1)));
  const int32_t bh = std::max(1, std::min(in.blockRows, std::max(window.rows, 1)));
  index->CreateRowCollection(in.scratchFolder);
  TaskGroup<GridLoadTask> group(in.pool ? *in.pool : static_thread_pool::Pool());

  auto fail = [&](auto&& exception) {
    index->ReleaseRowCollection();
    throw exception;
  };
  auto rethrow = [&](std::exception_ptr e) {
    index->ReleaseRowCollection();
    std::rethrow_exception(e);
  };

  using Schedule = GridLoadSchedule<IdxT, Point, PixelT>;
  using Block = typename Schedule::Block;
  // Reads a block into its slot, reusing the slot's pixel blocks when the
  // size is theirs.
  auto read = [&](Block& b, int32_t r0, int32_t c0) {
    const int32_t w = std::min(bw, window.columns - c0), h = std::min(bh, window.rows - r0);
    if (w != b.w || h != b.h) b.block = nullptr, b.maskBlock = nullptr;
    b.r0 = r0;
    b.c0 = c0;
    b.w = w;
    b.h = h;
    quor::ComPtr<IPnt> size, at;
    quor::data::CreatePnt(b.w, b.h, size.put());
    quor::data::CreatePnt(c0, r0, at.put());
    HRESULT hr = b.block ? S_OK : in.dem->CreatePixelBlock(size.get(), b.block.put());
    if (SUCCEEDED(hr)) hr = in.dem->Read(at.get(), b.block.get());
    if (SUCCEEDED(hr) && in.mask && !b.maskBlock) hr = in.mask->CreatePixelBlock(size.get(), b.maskBlock.put());
    if (SUCCEEDED(hr) && in.mask) hr = in.mask->Read(at.get(), b.maskBlock.get());
    if (SUCCEEDED(hr)) {
      rstPixelType type = PT_UNKNOWN;
      b.block->get_PixelType(0, &type);
      if (type != quor::data::PixelTraits<PixelT>::type) hr = E_INVALIDARG;
    }
    if (SUCCEEDED(hr)) {
      b.values = static_cast<const PixelT*>(quor::data::PixelData(b.block.get(), 0));
      b.noData = quor::data::PixelMask(b.block.get(), 0);
      b.analysis = in.mask ? quor::data::PixelMask(b.maskBlock.get(), 0) : b.noData;
      if (!b.values || !b.noData || !b.analysis) hr = E_POINTER;
    }
    if (SUCCEEDED(hr)) {
      b.areaMask.resize((static_cast<size_t>(bw) * bh + 7) / 8);
      RasterizeRings(windowRings, E.XMin + (c0 + 0.5) * cx, E.YMax - (r0 + 0.5) * cy, cx, cy, b.w, b.h,
                     b.areaMask.data());
    }
    b.hr = hr;
  };
  auto makeArgs = [&](const Block& b) {
    GridLoadTaskArgs<IdxT, Point, PixelT> args;
    args.cellWidth = cx;
    args.cellHeight = cy;
    args.blockRows = b.h;
    args.blockColumns = b.w;
    args.stripes = in.stripes;
    args.index = index;
    args.x0 = E.XMin + (b.c0 + 0.5) * cx;
    args.y0 = E.YMax - (b.r0 + 0.5) * cy;
    args.column0 = static_cast<IdxT>(static_cast<IdxT>(b.c0) + static_cast<IdxT>(columnOffset));
    args.row0 = static_cast<IdxT>(static_cast<IdxT>(b.r0) + static_cast<IdxT>(rowOffset));
    args.verticalFactor = static_cast<float>(earth.verticalFactor);
    args.values = b.values;
    args.noData = b.noData;
    args.analysisMask = b.analysis;
    args.areaMask = b.areaMask.data();
    return args;
  };

  // Each block is read once: the rasters' cached copies of the rows done
  // would only hold memory through the rest of the load and the passes.
  // Reads on the workers go on meanwhile: a refresh leaves the raster's
  // handles in use by a read alone, and a later one drops their copies.
  auto dropCached = [&] {
    for (IRaster* r : {in.dem, in.mask})
      if (auto edit = r ? quor::ComPtr<IRaster>(r).template As<IRasterEdit>() : quor::ComPtr<IRasterEdit>())
        edit->Refresh();
  };

  std::vector<std::pair<int32_t, int32_t>> origins;
  if (window.rows > 0 && window.columns > 0)
    for (int32_t r0 = 0; r0 < window.rows; r0 += bh)
      for (int32_t c0 = 0; c0 < window.columns; c0 += bw) origins.emplace_back(r0, c0);
  const int32_t blocks = static_cast<int32_t>(origins.size());
  const int32_t workers = std::clamp(in.stripes, 1, std::max(group.ThreadCount(), 1));
  // Runs on the workers: the data layer's words for a failure are kept for
  // this thread.
  auto readBlock = [&](int32_t i, Block& b, GridLoadTaskArgs<IdxT, Point, PixelT>& args) {
    quor::data::ClearError();
    read(b, origins[static_cast<size_t>(i)].first, origins[static_cast<size_t>(i)].second);
    if (FAILED(b.hr)) {
      b.message = quor::data::LastErrorMessage();
      return false;
    }
    args = makeArgs(b);
    return true;
  };
  Schedule schedule(blocks, kGridLoadSlots, in.stripes, readBlock);
  // Whatever leaves here, no worker may still use the schedule.
  struct StopOnExit {
    Schedule& schedule;
    TaskGroup<GridLoadTask>& group;
    ~StopOnExit() {
      schedule.Stop();
      group.Wait();
    }
  } stopOnExit{schedule, group};
  // The rows go only once no worker inserts any more.
  auto halt = [&] {
    schedule.Stop();
    group.Wait();
  };
  int32_t posted = 0;
  if (blocks > 0)
    for (int32_t k = 0; k < workers; ++k)
      if (group.Post([&](GridLoadTask& t) noexcept { t.work = &schedule; }) == 0) ++posted;
  // A pool that runs nothing fails the load.
  if (blocks > 0 && posted == 0) fail(OrientedGridIndexLoadException());

  // The blocks end in any order; they are counted, and the load cancelled,
  // in reading order, and a read's failure counts once the blocks before
  // it ended.
  for (int32_t i = 0; i < blocks; ++i) {
    const typename Schedule::End end = schedule.WaitFor(i);
    if (end == Schedule::End::ReadFailed) {
      halt();
      const Block& b = schedule.SlotOf(i);
      if (b.error) rethrow(b.error);
      if (!b.message.empty()) quor::data::Fail(b.hr, b.message);
      fail(static_cast<int32_t>(b.hr));
    }
    if (end == Schedule::End::Stopped) {
      halt();
      // The store's own failure says what went wrong (a scratch file that
      // cannot be made, a full disk).
      if (const std::exception_ptr e = schedule.Failure()) rethrow(e);
      fail(OrientedGridIndexLoadException());
    }
    // The readers' handles hold the tiles they decoded: a block's tiles
    // are seldom its next reader's, so they go after every block.
    if (i + 1 < blocks) dropCached();
    VARIANT_BOOL goOn = VARIANT_TRUE;
    if (in.cancel && SUCCEEDED(in.cancel->Continue(&goOn)) && !goOn) {
      // A cancel returns the index without its rows.
      halt();
      index->ReleaseRowCollection();
      return index;
    }
    const auto [r0, c0] = origins[static_cast<size_t>(i)];
    const uint64_t cells = static_cast<uint64_t>(std::min(bw, window.columns - c0)) *
                           static_cast<uint64_t>(std::min(bh, window.rows - r0));
    for (int32_t n = progress.Add(cells); n > 0; --n)
      if (progressor) progressor->Step();
  }
  if (group.Wait() != 0) fail(OrientedGridIndexLoadException());
  dropCached();
  auto* rows = index->RowCollection();
  if (rows->HasSnapshots()) {
    // The last snapshot is written by the workers together, not by this
    // thread alone; a failure is the store's and the finish throws it.
    GridLoadSnapshot<typename Index::Collection> last(rows);
    if (rows->RowsInMemory() != 0) {
      for (int32_t k = 0; k < workers; ++k) group.Post([&](GridLoadTask& t) noexcept { t.work = &last; });
      group.Wait();
    }
    last.Rethrow();
    rows->FinishWriting();
  }
  return index;
}

// The loader instance of a host pixel-type code (3 to 10); an empty
// pointer for any other code.
template <class IdxT, class Point>
std::shared_ptr<OrientedGridIndex<IdxT, Point>> BuildGridIndexByPixelType(const GridLoadInputs& in, int32_t type) {
  switch (type) {
    case PT_UCHAR: return LoadGridIndex<IdxT, uint8_t, Point>(in);
    case PT_CHAR: return LoadGridIndex<IdxT, int8_t, Point>(in);
    case PT_USHORT: return LoadGridIndex<IdxT, uint16_t, Point>(in);
    case PT_SHORT: return LoadGridIndex<IdxT, int16_t, Point>(in);
    case PT_ULONG: return LoadGridIndex<IdxT, uint32_t, Point>(in);
    case PT_LONG: return LoadGridIndex<IdxT, int32_t, Point>(in);
    case PT_FLOAT: return LoadGridIndex<IdxT, float, Point>(in);
    case PT_DOUBLE: return LoadGridIndex<IdxT, double, Point>(in);
    default: return nullptr;
  }
}

}  // namespace ZuGP
