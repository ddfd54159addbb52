/*
 * Computes a raster band's statistics and histogram by cutting the band into pieces that several
 * threads read and accumulate, then writes both back through GDAL. Each worker fills an
 * accumulator of its own, and these are merged after the threads are joined, so the counting
 * itself takes no lock. Statistics come first because the histogram's bins are laid over the
 * stored minimum and maximum. The statistics pass can leave the cells in memory, so that the
 * histogram can be counted from there instead of from a second read. Cancellation, an unreadable
 * band and success reach the caller as distinct Gathered values.
 */
#include "platform/host/data/band_statistics.h"

#include "platform/host/data/direct_blocks.h"
#include "platform/host/data/gdal_source.h"
#include "platform/win/sysinfo.h"

#include <gdal_priv.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <thread>

namespace quor::data {

namespace {
// Shared by the allocation in ReadInParallel and by KeptCells::Release: aligned delete must be
// given the same alignment as the aligned new.
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

// Merges without revisiting cells. Example: {0, 2} has count 2, mean 1, m2 2, and {4, 6} has count
// 2, mean 5, m2 2. Then delta is 4, the mean becomes 1 + 4 * 2/4 = 3, and m2 becomes 2 + 2 + 16 *
// (2 * 2 / 4) = 20, the same as computed from the four values directly.
void BandStatistics::Combine(uint64_t k, double m, double d2) {
  if (count == 0) {
    count = k;
    mean = m;
    m2 = d2;
    return;
  }
  // Two groups' means and squared deviations make those of their union.
  const double n = static_cast<double>(count) + static_cast<double>(k);
  const double delta = m - mean;
  mean += delta * (static_cast<double>(k) / n);
  m2 += d2 + delta * delta * (static_cast<double>(count) * static_cast<double>(k) / n);
  count += k;
}

void BandStatistics::Merge(const BandStatistics& other) {
  // Cells are added even when the other part has no valid ones, since StoreStatistics divides by
  // this total for the valid percentage.
  cells += other.cells;
  if (other.count == 0) return;
  minimum = std::min(minimum, other.minimum);
  maximum = std::max(maximum, other.maximum);
  Combine(other.count, other.mean, other.m2);
}

// Whole-number cells spanning fewer than 65536 values get one bin per value, with the value at the
// bin's centre: 0 to 255 gives 256 bins from -0.5 to 255.5. Otherwise the default bin count stays
// and the limits are the minimum and maximum themselves.
HistogramBins DefaultHistogramBins(bool integerCells, double minimum, double maximum) {
  HistogramBins b;
  b.low = minimum;
  b.high = maximum;
  if (integerCells && maximum - minimum < 65536) {
    b.count = static_cast<int>(maximum - minimum) + 1;
    b.low = minimum - 0.5;
    b.high = maximum + 0.5;
  } else if (b.high <= b.low) {
    // A band of one constant value would give bins of zero width, so the range is opened to 1.
    b.high = b.low + 1;
  }
  return b;
}

namespace {

// GDAL keeps its error handler stack per thread, so each worker needs its own instance, destroyed
// on the thread that made it. Copying is barred because a second destructor would pop a handler it
// never pushed.
struct QuietErrors {
  QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~QuietErrors() { CPLPopErrorHandler(); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
};

using Dataset = std::unique_ptr<GDALDataset, void (*)(GDALDataset*)>;

// Every call opens a separate handle, null on failure. Workers depend on this, as one GDAL dataset
// must not be used from several threads at once.
Dataset OpenReadOnly(const std::string& path) {
  return {static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)),
          [](GDALDataset* d) {
            if (d) GDALClose(d);
          }};
}

// Runs visit(worker, cells, count) over every row band of the band on the
// workers; visit is made for the cells' C++ type by make(T{}) on each
// worker. NotStored when unreadable or of a type without cells. With keep,
// the cells are read into a buffer of the whole band there when it fits.
// With anyOrder (and no keep), the pieces are windows of whole stored
// blocks, a column of blocks wide, of about a quarter million cells: each
// worker's buffer stays small, for a visit whose result does not depend on
// how the cells are cut.
template <class Visit>
Gathered ReadInParallel(const std::string& path, int bandIndex, int threads, const std::function<bool()>& cancelled,
                        Visit visit, KeptCells* keep = nullptr, bool anyOrder = false) {
  Dataset first = OpenReadOnly(path);
  if (!first || bandIndex < 1 || bandIndex > first->GetRasterCount()) return Gathered::NotStored;
  GDALRasterBand& probe = *first->GetRasterBand(bandIndex);
  const int cols = probe.GetXSize(), rows = probe.GetYSize();
  int bw = 0, bh = 0;
  probe.GetBlockSize(&bw, &bh);
  // Whole blocks of rows, about four million cells a piece.
  const int64_t wanted = std::max<int64_t>(1, (int64_t{4} << 20) / std::max(cols, 1));
  // Pieces are rounded up to whole block rows so that two workers do not decode the same block.
  // With 10000 columns and blocks 256 high, 419 rows are wanted and 512 are taken.
  const int64_t unit = std::max(bh, 1);
  int pieceRows = static_cast<int>(std::clamp<int64_t>((wanted + unit - 1) / unit * unit, 1, std::max(rows, 1)));
  int pieceCols = cols;
  // Blocks as wide as the band gain nothing from narrower windows and keep the row pieces. For 256
  // by 256 blocks, four are stacked into a window 256 wide and 1024 high.
  if (anyOrder && !keep && bw > 0 && bh > 0 && bw < cols) {
    const int64_t blocks = std::max<int64_t>(1, (int64_t{1} << 18) / (int64_t{bw} * bh));
    pieceCols = bw;
    pieceRows = static_cast<int>(std::clamp<int64_t>(blocks * bh, 1, std::max(rows, 1)));
  }
  const int64_t across = cols == 0 ? 0 : (int64_t{cols} + pieceCols - 1) / pieceCols;
  const int64_t pieces = rows == 0 ? 0 : (int64_t{rows} + pieceRows - 1) / pieceRows * across;
  // Never more workers than the larger of threads and 1, which is how many accumulators the
  // callers allocate and index by worker number.
  const int workers = static_cast<int>(std::clamp<int64_t>(threads, 1, std::max<int64_t>(pieces, 1)));
  std::byte* whole = nullptr;
  if (keep) {
    keep->bytes.reset();
    keep->pixelType = PixelTypeOfBand(&probe);
    keep->count = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    const size_t bytes = keep->count * static_cast<size_t>(GDALGetDataTypeSizeBytes(probe.GetRasterDataType()));
    int has = 0;
    const double nd = probe.GetNoDataValue(&has);
    keep->noData = has ? std::optional<double>(nd) : std::nullopt;
    // Without room the buffer stays null and the pass still runs through the small per-worker
    // buffers, so keeping the cells is optional for success.
    if (bytes > 0 && FitsBeside(bytes, uint64_t{2} << 30)) {
      // The size is rounded up to whole huge pages, 5 MiB becoming 6 MiB. The madvise call is a
      // hint, so its result is not checked.
      const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
      auto* p = static_cast<std::byte*>(::operator new(rounded, std::align_val_t{kHugePage}, std::nothrow));
      if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
      keep->bytes.reset(p);
    }
    whole = keep->bytes.get();
  }
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false}, stopped{false};
  std::mutex askMutex;
  auto work = [&](int worker) {
    QuietErrors quiet;
    // Worker 0 takes over the handle opened for the probe; the others must not touch it.
    Dataset own = worker == 0 ? std::move(first) : OpenReadOnly(path);
    if (!own) {
      failed = true;
      return;
    }
    GDALRasterBand& band = *own->GetRasterBand(bandIndex);
    const bool known = DispatchPixelType(PixelTypeOfBand(&band), [&](auto tag) {
      using T = decltype(tag);
      std::vector<T> piece(whole ? 0 : static_cast<size_t>(pieceRows) * static_cast<size_t>(pieceCols));
      // The shared counter hands each piece to exactly one worker, and a failure anywhere stops
      // the others before their next piece.
      for (int64_t k = next++; k < pieces && !failed.load(); k = next++) {
        if (cancelled) {
          // The callback may be called from any worker thread, but the lock keeps calls from
          // overlapping.
          std::lock_guard lock(askMutex);
          if (cancelled()) {
            stopped = true;
            failed = true;
            return;
          }
        }
        // Pieces are numbered along a row of windows first. With 1000 columns, windows 256 by 1024
        // and across = 4, piece 7 starts at row 1024, column 768, and is 232 columns wide.
        const int row0 = static_cast<int>(k / across * pieceRows), n = std::min(pieceRows, rows - row0);
        const int col0 = static_cast<int>(k % across * pieceCols), m = std::min(pieceCols, cols - col0);
        // Offsetting by rows alone is enough: keep rules out the narrow windows, so pieces here
        // span the full width and workers write to disjoint parts of the buffer.
        T* cells = whole ? reinterpret_cast<T*>(whole) + static_cast<size_t>(row0) * static_cast<size_t>(cols)
                         : piece.data();
        // Whole stored blocks straight from the file; else through GDAL,
        // which also reports a failed read.
        if (!ReadBlocksDirect(band, col0, row0, m, n, cells, band.GetRasterDataType(), sizeof(T),
                              static_cast<size_t>(m) * sizeof(T), true)) {
          if (band.RasterIO(GF_Read, col0, row0, m, n, cells, m, n, band.GetRasterDataType(), 0, 0, nullptr) !=
              CE_None) {
            failed = true;
            return;
          }
          // Each piece is read once: its blocks need not stay cached.
          band.FlushCache();
        }
        visit(worker, static_cast<const T*>(cells), static_cast<size_t>(n) * static_cast<size_t>(m));
      }
    });
    if (!known) failed = true;
  };
  std::vector<std::thread> pool;
  try {
    for (int w = 1; w < workers; ++w) pool.emplace_back(work, w);
  } catch (...) {
    // Threads already started see the flag and finish early, but must still be joined below; the
    // pass then ends as NotStored.
    failed = true;
  }
  work(0);
  for (auto& t : pool) t.join();
  // A partly filled buffer must not pass for the whole band. Cancelled takes precedence below
  // because cancelling sets both flags.
  if (keep && (stopped.load() || failed.load())) keep->bytes.reset();
  return stopped.load() ? Gathered::Cancelled : failed.load() ? Gathered::NotStored : Gathered::Stored;
}

std::optional<double> NoDataOf(const std::string& path, int bandIndex) {
  Dataset ds = OpenReadOnly(path);
  if (!ds || bandIndex < 1 || bandIndex > ds->GetRasterCount()) return std::nullopt;
  int has = 0;
  const double nd = ds->GetRasterBand(bandIndex)->GetNoDataValue(&has);
  return has ? std::optional<double>(nd) : std::nullopt;
}

}  // namespace

std::optional<BandStatistics> GatherStatistics(const std::string& path, int band, int threads,
                                               const std::function<bool()>& cancelled, Gathered* how,
                                               KeptCells* keep) {
  const std::optional<double> noData = NoDataOf(path, band);
  std::vector<BandStatistics> parts(static_cast<size_t>(std::max(threads, 1)));
  const Gathered g = ReadInParallel(
      path, band, threads, cancelled,
      [&](int worker, const auto* cells, size_t n) { parts[static_cast<size_t>(worker)].Add(cells, n, noData); }, keep);
  if (how) *how = g;
  if (g != Gathered::Stored) return std::nullopt;
  // Which pieces a worker got varies from run to run, so the last digits of mean and deviation may
  // vary too; counts and extremes do not.
  for (size_t k = 1; k < parts.size(); ++k) parts[0].Merge(parts[k]);
  return parts[0];
}

std::optional<std::vector<uint64_t>> CountHistogram(const std::string& path, int band, const HistogramBins& bins,
                                                    int threads, const std::function<bool()>& cancelled,
                                                    Gathered* how) {
  const std::optional<double> noData = NoDataOf(path, band);
  std::vector<HistogramCounter> parts(static_cast<size_t>(std::max(threads, 1)), HistogramCounter(bins));
  // Counts do not depend on the order of the cells.
  const Gathered g = ReadInParallel(
      path, band, threads, cancelled,
      [&](int worker, const auto* cells, size_t n) { parts[static_cast<size_t>(worker)].Add(cells, n, noData); },
      nullptr, true);
  if (how) *how = g;
  if (g != Gathered::Stored) return std::nullopt;
  for (size_t k = 1; k < parts.size(); ++k) parts[0].Merge(parts[k]);
  return parts[0].Counts();
}

Gathered StoreStatisticsAndHistogram(GDALRasterBand& target, const std::string& path, int band,
                                     const BandStatistics& stats, int threads,
                                     const std::function<bool()>& cancelled) {
  return StoreStatisticsAndHistogram(target, stats, [&](const HistogramBins& bins, Gathered* how) {
    return CountHistogram(path, band, bins, threads, cancelled, how);
  });
}

Gathered StoreStatisticsAndHistogram(GDALRasterBand& target, const BandStatistics& stats, const HistogramCount& count) {
  BandStatistics stored;
  // Bins use the limits as the band reports them after storing, so histogram and statistics agree
  // even if storing rounds them. If counting is then cancelled, the statistics remain stored.
  if (!StoreStatistics(target, stats, &stored)) return Gathered::NotStored;
  const HistogramBins bins =
      DefaultHistogramBins(IsIntegerPixelType(PixelTypeOfBand(&target)), stored.minimum, stored.maximum);
  Gathered how = Gathered::Stored;
  // A callback that returns nothing must set how, which starts out as Stored.
  auto counts = count(bins, &how);
  if (!counts) return how;
  return StoreHistogram(target, bins, *counts) ? Gathered::Stored : Gathered::NotStored;
}

template <class T>
std::vector<uint64_t> CountHistogramOfCells(const T* cells, size_t n, const HistogramBins& bins,
                                            std::optional<double> noData, int threads) {
  // Pieces of at least a million cells: fewer are not worth a thread.
  const size_t piece = std::max<size_t>(size_t{1} << 20, (n + static_cast<size_t>(std::max(threads, 1)) - 1) /
                                                             static_cast<size_t>(std::max(threads, 1)));
  // At most as many pieces as threads: 1.5 million cells with 4 threads make 2 pieces, 10 million
  // make 4. Zero cells still make one piece, so parts[0] exists.
  const size_t pieces = std::max<size_t>(1, (n + piece - 1) / piece);
  std::vector<HistogramCounter> parts(pieces, HistogramCounter(bins));
  auto count = [&](size_t k) {
    const size_t b = k * piece;
    if (b < n) parts[k].Add(cells + b, std::min(piece, n - b), noData);
  };
  std::vector<std::thread> pool;
  // Unlike ReadInParallel, a failed thread start loses nothing: the pool holds just the threads
  // that started, so its size plus one is the first piece left over.
  try {
    for (size_t k = 1; k < pieces; ++k) pool.emplace_back(count, k);
  } catch (...) {
    // Without more threads the rest is counted here.
    for (size_t k = pool.size() + 1; k < pieces; ++k) count(k);
  }
  count(0);
  for (auto& t : pool) t.join();
  for (size_t k = 1; k < parts.size(); ++k) parts[0].Merge(parts[k]);
  return parts[0].Counts();
}

void KeptCells::Release::operator()(std::byte* p) const { ::operator delete(p, std::align_val_t{kHugePage}); }

// Check that bytes is set before calling: count is filled in even when the buffer did not fit. A
// pixel type the dispatch does not know gives an empty vector, which StoreHistogram rejects for
// its size.
std::vector<uint64_t> CountHistogram(const KeptCells& cells, const HistogramBins& bins, int threads) {
  std::vector<uint64_t> counts;
  DispatchPixelType(cells.pixelType, [&](auto tag) {
    using T = decltype(tag);
    counts = CountHistogramOfCells(reinterpret_cast<const T*>(cells.bytes.get()), cells.count, bins, cells.noData,
                                   threads);
  });
  return counts;
}

bool FitsBeside(uint64_t bytes, uint64_t cap) {
  MEMORYSTATUSEX m{};
  // The call requires the structure's size to be filled in beforehand.
  m.dwLength = sizeof m;
  if (!GlobalMemoryStatusEx(&m)) return false;
  // With 8 GiB available the limit is 1 GiB; with 32 GiB an eighth would be 4 GiB, so a 2 GiB cap
  // decides.
  return bytes <= std::min<uint64_t>(m.ullAvailPhys / 8, cap);
}

#define QUOR_COUNT_HISTOGRAM_OF_CELLS(T)                                                                            \
  template std::vector<uint64_t> CountHistogramOfCells<T>(const T*, size_t, const HistogramBins&, std::optional<double>, \
                                                          int);
// The template's body is in this source file, so other files can link just the types listed here;
// a new cell type needs its own line.
QUOR_COUNT_HISTOGRAM_OF_CELLS(uint8_t)
QUOR_COUNT_HISTOGRAM_OF_CELLS(int8_t)
QUOR_COUNT_HISTOGRAM_OF_CELLS(uint16_t)
QUOR_COUNT_HISTOGRAM_OF_CELLS(int16_t)
QUOR_COUNT_HISTOGRAM_OF_CELLS(uint32_t)
QUOR_COUNT_HISTOGRAM_OF_CELLS(int32_t)
QUOR_COUNT_HISTOGRAM_OF_CELLS(float)
QUOR_COUNT_HISTOGRAM_OF_CELLS(double)
#undef QUOR_COUNT_HISTOGRAM_OF_CELLS

bool StoreStatistics(GDALRasterBand& band, const BandStatistics& s, BandStatistics* readBack) {
  // A band without valid cells has no meaningful limits to store.
  if (s.count == 0 || !std::isfinite(s.minimum) || !std::isfinite(s.maximum)) return false;
  if (band.SetStatistics(s.minimum, s.maximum, s.mean, s.StandardDeviation()) != CE_None) return false;
  band.SetMetadataItem("STATISTICS_VALID_PERCENT",
                       CPLSPrintf("%.4g", 100.0 * static_cast<double>(s.count) / static_cast<double>(s.cells)));
  if (!readBack) return true;
  *readBack = s;
  double sd = 0;
  // With both flags FALSE GDAL returns what is stored and does not scan the band. The deviation
  // read is dropped, so readBack keeps the m2 of s.
  return band.GetStatistics(FALSE, FALSE, &readBack->minimum, &readBack->maximum, &readBack->mean, &sd) == CE_None;
}

bool StoreHistogram(GDALRasterBand& band, const HistogramBins& bins, const std::vector<uint64_t>& counts) {
  // GDAL reads bins.count values through a bare pointer, so a shorter vector would be read past
  // its end.
  if (counts.size() != static_cast<size_t>(bins.count)) return false;
  // Copied because GUIntBig and uint64_t can be distinct types of the same size, whose pointers do
  // not convert.
  std::vector<GUIntBig> c(counts.begin(), counts.end());
  return band.SetDefaultHistogram(bins.low, bins.high, bins.count, c.data()) == CE_None;
}

}  // namespace quor::data
