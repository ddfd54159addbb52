/*
 * Copies or merges the occupied blocks of a sparse raster into an output sink, filling blocks on
 * worker threads while the calling thread writes them in the cursor's order. The templates at the
 * end pick a typed routine and a block start, then go through WriteSparseRasterBlocks, which turns
 * exceptions into results, to RunBlocks. There a ring of slots joins the two sides: lanes claim
 * bands and fill a slot's buffer, and the writer waits for the slot, runs the routine into one
 * target buffer and hands it to the sink. The counters, slot states and stop flag are shared under
 * one mutex.
 */
#include "GPZUFunctions/viewshed/tally/SparseRasterWriter.h"

#include "GPZUFunctions/viewshed/tally/TypedBlocks.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace Zu {

namespace {

// Threads that fill blocks ahead of the writes, and the most memory the
// blocks in flight may take: two count or float blocks of the host's
// default size, so that one is filled while the other is written.
constexpr size_t kMostFillLanes = 8;
constexpr size_t kFillBytes = size_t{8} << 20;
// Block rows below which a block is not split into bands.
constexpr size_t kMinBandRows = 64;

// Gives a two-argument block routine the signature of TypedBlockRoutine by dropping the scale. F
// is a template argument, so each instance is an ordinary function whose address can be passed on.
template <HRESULT (*F)(PixelBlockView&, const PixelBlockView&)>
HRESULT Unscaled(PixelBlockView& dst, const PixelBlockView& src, const float&) {
  return F(dst, src);
}

// The index width's block size and grid, as the cursor takes them; a size
// that the width cannot hold is refused rather than cut.
template <class IdxT>
bool ToIndex(int32_t v, IdxT* out) {
  // The comparison is made in 64 bits before the cast: with a 16-bit unsigned index 70000 is
  // refused here, where the cast alone would give 4464.
  if (v < 1 || static_cast<int64_t>(v) > static_cast<int64_t>(std::numeric_limits<IdxT>::max())) return false;
  *out = static_cast<IdxT>(v);
  return true;
}

template <class IdxT>
HRESULT RunBlocks(ISparseRasterImpl<IdxT>& raster, IBlockSink& output, TypedBlockRoutine routine, BlockStart start,
                  const float& scale) {
  OutputDescription out;
  HRESULT hr = output.Describe(&out);
  if (FAILED(hr)) return hr;

  CellPos<IdxT> blockSize, alignment;
  if (!ToIndex(out.blockColumns, &blockSize.column) || !ToIndex(out.blockRows, &blockSize.row) ||
      !ToIndex(out.alignColumns, &alignment.column) || !ToIndex(out.alignRows, &alignment.row))
    return E_INVALIDARG;

  const WKSPoint outputTopLeft{out.extent.XMin, out.extent.YMax};
  std::shared_ptr<ISparseRasterCursor> cursor = raster.CreateCursor(blockSize, outputTopLeft, alignment);
  // The buffers and bands below are sized from the block size the cursor reports, not from the one
  // requested of it.
  const CellPos<int32_t> step = cursor->GetBlockSize();

  // Where the sparse raster's top-left cell lies in the output's grid.
  const WKSEnvelope& sparse = raster.GetExtent();
  const double cellWidth = out.extent.Width() / static_cast<double>(out.columns);
  const double cellHeight = out.extent.Height() / static_cast<double>(out.rows);
  const int64_t columnOffset = detail::TruncateOffset((sparse.XMin - outputTopLeft.X) / cellWidth);
  // Map y grows upward while rows grow downward, hence the negation. With the output's top at
  // 6000, the sparse raster's top at 5700 and cells 30 high, the quotient is -10 and the row
  // offset becomes 10.
  const int64_t rowOffset = -detail::TruncateOffset((sparse.YMax - outputTopLeft.Y) / cellHeight);

  // The cursor's walk, positions only: the blocks are filled ahead of the
  // writes on other threads, each in a buffer of its own.
  std::vector<CellPos<int64_t>> at;
  for (; cursor->IsValid(); cursor->Next()) at.push_back(cursor->GetPosition());
  // No occupied block means nothing to write, which is a success. The return also keeps items - 1
  // below from wrapping around at zero.
  if (at.empty()) return S_OK;
  const size_t n = at.size();

  // One place in the ring. Block i uses slot i % slots.size(), and the slot is refilled only after
  // the writer has finished with the block in it.
  struct Slot {
    PixelBuffer source;
    // SIZE_MAX matches no block index, so the writer's first wait on a slot cannot end before a
    // fill has.
    size_t block = SIZE_MAX;  // the block it holds, ready
    size_t bandsDone = 0;     // of the block being filled
    HRESULT hr = S_OK;
    std::exception_ptr failure;
  };
  const size_t cells = static_cast<size_t>(step.column) * static_cast<size_t>(step.row);
  const size_t slotBytes =
      cells * static_cast<size_t>(raster.GetPlanes()) *
      (static_cast<size_t>(quor::data::PixelSize(raster.GetPixelType())) + 1);
  // FillLanes counts the calling thread, so 1 asks for no extra thread. With 0 the hardware
  // decides, and an unknown hardware count (0) is taken as 1.
  const size_t asked =
      raster.FillLanes() > 0 ? raster.FillLanes() - 1 : std::max(1u, std::thread::hardware_concurrency());
  // Few blocks fit the budget at once (two, at 4000 x 4000), so each is
  // filled by all the lanes, in bands of whole mask bytes; small blocks
  // stay whole.
  const size_t fillers = std::clamp<size_t>(asked, 1, kMostFillLanes);
  const size_t perBand = (static_cast<size_t>(step.row) + 2 * fillers - 1) / (2 * fillers);
  // Rounding to 8 rows makes every band begin at a cell index divisible by 8, so two lanes do not
  // set bits in the same mask byte. For 4000 rows and 8 fillers perBand is 250, bandRows 256 and
  // bands 16, the last one covering rows 3840 to 3999.
  const size_t bandRows = std::max<size_t>(kMinBandRows, (perBand + 7) / 8 * 8);
  const size_t bands = (static_cast<size_t>(step.row) + bandRows - 1) / bandRows;
  const size_t items = n * bands;
  // A single item gives zero lanes: the calling thread then fills and writes it without starting a
  // thread.
  const size_t lanes = std::min<size_t>({asked, kMostFillLanes, items - 1});
  // The clamp keeps one slot even where a single block exceeds the budget, and allows at most one
  // slot more than there are lanes. With a single slot, filling and writing take turns.
  const size_t slotCount = std::clamp<size_t>(kFillBytes / std::max<size_t>(slotBytes, 1), 1, lanes + 1);
  std::vector<Slot> slots(lanes > 0 ? slotCount : 1);
  for (Slot& s : slots) s.source = PixelBuffer(raster.GetPlanes(), step.column, step.row, raster.GetPixelType());
  PixelBuffer target(out.planes, step.column, step.row, out.pixelType);
  // The view is taken once for all blocks, so Reset and ReadBlock must refill the target's storage
  // in place.
  PixelBlockView targetView = target.Unpack();
  auto prepare = [&](size_t i, Slot& s) { return raster.FillPixelBlock(at[i], s.source); };
  auto prepareBand = [&](size_t i, size_t band, Slot& s) {
    const int64_t first = static_cast<int64_t>(band * bandRows);
    return raster.FillPixelRows(at[i], s.source, first,
                                std::min<int64_t>(step.row, first + static_cast<int64_t>(bandRows)));
  };
  // Called from the calling thread alone, so neither the sink nor the target needs a lock.
  auto write = [&](size_t i, Slot& s) {
    const int64_t column = columnOffset + at[i].column;
    const int64_t row = rowOffset + at[i].row;
    HRESULT r = S_OK;
    if (start == BlockStart::Reset)
      target.Reset();
    else if (FAILED(r = output.ReadBlock(column, row, target)))
      return r;
    if (FAILED(r = routine(targetView, s.source.Unpack(), scale))) return r;
    return output.WriteBlock(column, row, target);
  };

  std::mutex lock;
  std::condition_variable changed;
  size_t claimed = 0, written = 0;
  bool stop = false;
  // claimed counts bands; the band's block waits for its slot's last
  // block to be written.
  auto lane = [&] {
    for (;;) {
      size_t item;
      {
        std::unique_lock hold(lock);
        // A band may be claimed only while its block is fewer than slots.size() ahead of the first
        // unwritten one; otherwise its slot could still hold cells to be written. With 3 slots and
        // 16 bands, items 0 to 47 can be claimed at the start, and item 48 waits until block 0 is
        // written.
        changed.wait(hold, [&] { return stop || claimed >= items || claimed / bands < written + slots.size(); });
        if (stop || claimed >= items) return;
        item = claimed++;
      }
      const size_t i = item / bands;
      Slot& s = slots[i % slots.size()];
      HRESULT r = E_FAIL;
      std::exception_ptr failure;
      // An exception that leaves a thread's function ends the process, so it is kept in the slot
      // for the writer to rethrow. r stays E_FAIL in that case, but the writer looks at the
      // exception first.
      try {
        r = bands == 1 ? prepare(i, s) : prepareBand(i, item % bands, s);
      } catch (...) {
        failure = std::current_exception();
      }
      bool ready;
      {
        std::lock_guard hold(lock);
        if (failure && !s.failure) s.failure = failure;
        if (FAILED(r) && SUCCEEDED(s.hr)) s.hr = r;
        // Bands finish in any order. The lane that completes the last one clears the count for the
        // slot's next block and publishes block i.
        ready = ++s.bandsDone == bands;
        if (ready) {
          s.bandsDone = 0;
          s.block = i;
        }
      }
      if (ready) changed.notify_all();
    }
  };
  std::vector<std::jthread> threads;
  // Stops the lanes on every way out, a failure's too.
  struct Stop {
    std::mutex& lock;
    std::condition_variable& changed;
    bool& stop;
    std::vector<std::jthread>& threads;
    // Declared after the threads and the state they refer to, so it is destroyed before them. The
    // flag must be set before threads.clear() joins: a lane waiting for a free slot would
    // otherwise never wake, and an early return would hang.
    ~Stop() {
      {
        std::lock_guard hold(lock);
        stop = true;
      }
      changed.notify_all();
      threads.clear();
    }
  } stopLanes{lock, changed, stop, threads};
  try {
    for (size_t k = 0; k < lanes; ++k) threads.emplace_back(lane);
  } catch (const std::system_error&) {
    // Fewer lanes, or none: then this thread fills too.
  }

  for (size_t i = 0; i < n; ++i) {
    Slot& s = slots[i % slots.size()];
    // No lane is running, by plan or because the first thread could not be started, so the block
    // is filled here whole.
    if (threads.empty()) {
      if (FAILED(hr = prepare(i, s))) return hr;
    } else {
      {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return s.block == i; });
      }
      // Read without the lock: all bands of the block are done, and no lane can claim the slot
      // again until written moves past it.
      if (s.failure) std::rethrow_exception(s.failure);
      if (FAILED(s.hr)) return s.hr;
    }
    if (FAILED(hr = write(i, s))) return hr;
    {
      std::lock_guard hold(lock);
      // Frees the slot for block i + slots.size(); the notification below wakes the lanes waiting
      // for it.
      written = i + 1;
      s.hr = S_OK;
    }
    changed.notify_all();
  }
  return S_OK;
}

}  // namespace

template <class IdxT>
HRESULT WriteSparseRasterBlocks(ISparseRaster& raster, IBlockSink& output, TypedBlockRoutine routine,
                                BlockStart start, const float& scale) {
  auto* impl = dynamic_cast<ISparseRasterImpl<IdxT>*>(&raster);
  if (!impl) return E_NOINTERFACE;
  // The cursor and the block buffers report by exception; the callers
  // expect a result.
  try {
    // Exceptions from the fill lanes arrive here too, since RunBlocks rethrows them on the calling
    // thread.
    return RunBlocks(*impl, output, routine, start, scale);
  } catch (const quor::ResultError& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  }
}

namespace {
constexpr float kNoScale = 1.0f;
}

// Uses the integer copy, so a floating-point block on either side ends in DISP_E_TYPEMISMATCH; the
// scaled writer below accepts one.
template <class IdxT>
HRESULT WriteResultRaster(ISparseRaster& counts, IBlockSink& first) {
  return WriteSparseRasterBlocks<IdxT>(counts, first, Unscaled<CopyPixelBlock>, BlockStart::Reset, kNoScale);
}
template <class IdxT>
HRESULT WriteResultRasterScaled(ISparseRaster& counts, IBlockSink& first, const float& scale) {
  return WriteSparseRasterBlocks<IdxT>(counts, first, CopyPixelBlockScaled, BlockStart::Reset, scale);
}
template <class IdxT>
HRESULT WriteSecondResultRaster(ISparseRaster& agl, IBlockSink& second) {
  return WriteSparseRasterBlocks<IdxT>(agl, second, Unscaled<CopyPixelBlockAllTypes>, BlockStart::Reset, kNoScale);
}
template <class IdxT>
HRESULT WriteSecondResultRasterThreePlane(ISparseRaster& agl, IBlockSink& second) {
  return WriteSparseRasterBlocks<IdxT>(agl, second, Unscaled<CopyPixelBlockThreePlane>, BlockStart::Reset,
                                       kNoScale);
}
// V picks the rule at compile time: float keeps the smaller value, AglInterval keeps the whole
// interval with the smaller plane-0 value. Another V does not compile.
template <class IdxT, class V>
HRESULT MergeAglRaster(ISparseRaster& agl, IBlockSink& second) {
  static_assert(std::is_same_v<V, float> || std::is_same_v<V, AglInterval>);
  constexpr TypedBlockRoutine routine =
      std::is_same_v<V, float> ? Unscaled<MergePixelBlockMin> : Unscaled<MergePixelBlockInterval>;
  return WriteSparseRasterBlocks<IdxT>(agl, second, routine, BlockStart::ReadBack, kNoScale);
}
// Reading back is what lets calls for successive groups add up; from a reset block each group
// would replace the counts before it.
template <class IdxT>
HRESULT MergeCountRaster(ISparseRaster& counts, IBlockSink& first) {
  return WriteSparseRasterBlocks<IdxT>(counts, first, Unscaled<MergePixelBlockAdd>, BlockStart::ReadBack, kNoScale);
}
template <class IdxT>
HRESULT MergeCountRasterScaled(ISparseRaster& counts, IBlockSink& first, const float& scale) {
  return WriteSparseRasterBlocks<IdxT>(counts, first, MergePixelBlockScaledAdd, BlockStart::ReadBack, scale);
}
template <class IdxT>
HRESULT MergeObserverRaster(ISparseRaster& bits, IBlockSink& first) {
  return WriteSparseRasterBlocks<IdxT>(bits, first, Unscaled<MergePixelBlockOr>, BlockStart::ReadBack, kNoScale);
}

// The template bodies live in this source file, so callers elsewhere link against the instances
// made here. A further index type needs a line of its own below.
#define GPZU_TALLY_WRITERS(IdxT)                                                                               \
  template HRESULT WriteSparseRasterBlocks<IdxT>(ISparseRaster&, IBlockSink&, TypedBlockRoutine, BlockStart,  \
                                                 const float&);                                               \
  template HRESULT WriteResultRaster<IdxT>(ISparseRaster&, IBlockSink&);                                      \
  template HRESULT WriteResultRasterScaled<IdxT>(ISparseRaster&, IBlockSink&, const float&);                  \
  template HRESULT WriteSecondResultRaster<IdxT>(ISparseRaster&, IBlockSink&);                                \
  template HRESULT WriteSecondResultRasterThreePlane<IdxT>(ISparseRaster&, IBlockSink&);                      \
  template HRESULT MergeAglRaster<IdxT, float>(ISparseRaster&, IBlockSink&);                                  \
  template HRESULT MergeAglRaster<IdxT, AglInterval>(ISparseRaster&, IBlockSink&);                            \
  template HRESULT MergeCountRaster<IdxT>(ISparseRaster&, IBlockSink&);                                       \
  template HRESULT MergeCountRasterScaled<IdxT>(ISparseRaster&, IBlockSink&, const float&);                   \
  template HRESULT MergeObserverRaster<IdxT>(ISparseRaster&, IBlockSink&);

GPZU_TALLY_WRITERS(uint16_t)
GPZU_TALLY_WRITERS(int32_t)

#undef GPZU_TALLY_WRITERS

}  // namespace Zu
