#include "platform/host/rasterops/engine.h"

#include "platform/host/rasterops/progress.h"

#include "platform/host/data/band_statistics.h"
#include "platform/host/data/dataset_checks.h"
#include "platform/host/data/direct_blocks.h"
#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/services.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor::raster {

double DefaultNoData(PixelType t) {
  switch (t) {
    case PixelType::U8: return 255.0;
    case PixelType::S8: return -128.0;
    case PixelType::U16: return 65535.0;
    case PixelType::S16: return -32768.0;
    case PixelType::U32: return 4294967295.0;
    case PixelType::S32: return -2147483648.0;
    case PixelType::F32: return static_cast<double>(std::numeric_limits<float>::lowest());
    case PixelType::F64: break;
  }
  return std::numeric_limits<double>::lowest();
}

const char* PixelTypeName(PixelType t) {
  switch (t) {
    case PixelType::U8: return "unsigned 8-bit";
    case PixelType::S8: return "signed 8-bit";
    case PixelType::U16: return "unsigned 16-bit";
    case PixelType::S16: return "signed 16-bit";
    case PixelType::U32: return "unsigned 32-bit";
    case PixelType::S32: return "signed 32-bit";
    case PixelType::F32: return "32-bit float";
    case PixelType::F64: break;
  }
  return "64-bit float";
}

Operand Operand::Raster(std::string path, int band) {
  Operand o;
  o.path = std::move(path);
  o.band = band;
  return o;
}

Operand Operand::Constant(double value, bool integer) {
  Operand o;
  o.constant = value;
  o.integer = integer;
  return o;
}

Operand Operand::FromText(std::string_view text) {
  auto b = text.find_first_not_of(" \t");
  auto e = text.find_last_not_of(" \t");
  if (b == std::string_view::npos) throw OpError(E_INVALIDARG, "An empty text is not a constant.");
  std::string_view t = text.substr(b, e - b + 1);
  std::string_view digits = (t[0] == '+' || t[0] == '-') ? t.substr(1) : t;
  bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::string s(t[0] == '+' ? t.substr(1) : t);
  if (allDigits) {
    int32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size()) return Constant(v, true);
  }
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d))
    throw OpError(E_INVALIDARG, "'" + std::string(t) + "' is not a number.");
  return Constant(d, false);
}

namespace {

void RegisterGdal() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

// GDAL's messages become the text of our errors; they are not printed.
std::string LastGdalError() {
  const char* m = CPLGetLastErrorMsg();
  return (m && *m) ? std::string(": ") + m : std::string();
}

std::optional<PixelType> FromGdal(GDALRasterBand& band) {
  switch (band.GetRasterDataType()) {
    case GDT_Byte: {
      const char* pt = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
      return (pt && EQUAL(pt, "SIGNEDBYTE")) ? PixelType::S8 : PixelType::U8;
    }
#if GDAL_VERSION_NUM >= 3070000
    case GDT_Int8: return PixelType::S8;
#endif
    case GDT_UInt16: return PixelType::U16;
    case GDT_Int16: return PixelType::S16;
    case GDT_UInt32: return PixelType::U32;
    case GDT_Int32: return PixelType::S32;
    case GDT_Float32: return PixelType::F32;
    case GDT_Float64: return PixelType::F64;
    default: return std::nullopt;
  }
}

// Signed bytes travel as GDT_Byte; the bits are the same.
GDALDataType ToGdal(PixelType t) {
  switch (t) {
    case PixelType::U8: case PixelType::S8: return GDT_Byte;
    case PixelType::U16: return GDT_UInt16;
    case PixelType::S16: return GDT_Int16;
    case PixelType::U32: return GDT_UInt32;
    case PixelType::S32: return GDT_Int32;
    case PixelType::F32: return GDT_Float32;
    case PixelType::F64: break;
  }
  return GDT_Float64;
}

GDALRasterBand& BandOf(GDALDataset& ds, const Operand& op) {
  if (op.band < 1 || op.band > ds.GetRasterCount())
    throw OpError(E_INVALIDARG, "'" + op.path + "' has no band " + std::to_string(op.band) + ".");
  return *ds.GetRasterBand(op.band);
}

std::string StemOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }

bool SameGeotransform(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  double cell = std::max(std::fabs(a[1]) + std::fabs(a[2]), std::fabs(a[4]) + std::fabs(a[5]));
  double tol = 1e-9 * (cell > 0 ? cell : 1.0);
  for (int i = 0; i < 6; ++i)
    if (std::fabs(a[i] - b[i]) > tol) return false;
  return true;
}

bool SameReference(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  if (a == b) return true;
  OGRSpatialReference sa, sb;
  if (sa.importFromWkt(a.c_str()) != OGRERR_NONE || sb.importFromWkt(b.c_str()) != OGRERR_NONE) return false;
  return sa.IsSame(&sb);
}

struct RasterGridInfo {
  Grid grid;
  std::string path;
};

RasterGridInfo ReadGrid(const Operand& op) {
  auto ds = OpenRaster(op.path);
  BandOf(*ds, op);
  RasterGridInfo info;
  info.path = op.path;
  info.grid.cols = ds->GetRasterXSize();
  info.grid.rows = ds->GetRasterYSize();
  if (ds->GetGeoTransform(info.grid.geotransform.data()) != CE_None) info.grid.geotransform = {0, 1, 0, 0, 0, -1};
  if (const OGRSpatialReference* srs = ds->GetSpatialRef()) {
    char* wkt = nullptr;
    srs->exportToWkt(&wkt);
    info.grid.wkt = wkt ? wkt : "";
    CPLFree(wkt);
  }
  return info;
}

// Rows a block: about 2 MiB of buffers a worker (inputs as stored, as
// doubles and as validity, plus the output), at least one row, so that a
// block's passes (widening, the kernel, narrowing) stay in the core's cache
// instead of streaming through memory each.
int32_t BlockRowsFor(const Grid& grid, const RunOptions& options, size_t inputs) {
  const int32_t rows = std::max<int32_t>(grid.rows, 1);
  if (options.blockRows > 0) return std::min(options.blockRows, rows);
  const int64_t bytesPerCell = static_cast<int64_t>(inputs) * 17 + 25;
  const int64_t cells = (int64_t{2} << 20) / bytesPerCell;
  return static_cast<int32_t>(std::clamp<int64_t>(cells / std::max<int32_t>(grid.cols, 1), 1, rows));
}

// Converts a native block into doubles and validity.
template <class T>
void Widen(const T* cells, size_t n, std::optional<double> noData, double* values, uint8_t* valid) {
  if (noData) {
    double nd = *noData;
    for (size_t i = 0; i < n; ++i) {
      double v = static_cast<double>(cells[i]);
      values[i] = v;
      valid[i] = !(v == nd || std::isnan(v));
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      double v = static_cast<double>(cells[i]);
      values[i] = v;
      valid[i] = !std::isnan(v);
    }
  }
}

struct SourceDesc {
  const Operand* op;
  InputInfo info;
};

// A worker's buffers: every cell is written before it is read, so they are
// not zeroed first, and their whole huge pages are asked for as such, so
// that first touches fault once every 2 MiB instead of every 4 KiB.
template <class T>
struct WorkerAllocator {
  using value_type = T;
  WorkerAllocator() = default;
  template <class U>
  WorkerAllocator(const WorkerAllocator<U>&) {}
  T* allocate(size_t n) {
    T* p = std::allocator<T>().allocate(n);
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + n * sizeof(T)) & ~(kHuge - 1);
    if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
    return p;
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const WorkerAllocator<U>&) const { return true; }
};
template <class T>
using WorkerVector = std::vector<T, WorkerAllocator<T>>;

struct WorkerBuffers {
  std::vector<std::unique_ptr<GDALDataset, void (*)(GDALDataset*)>> datasets;
  std::vector<WorkerVector<std::byte>> native;  // the cells of a read as stored
  std::vector<WorkerVector<uint8_t>> masks;     // and its mask, for a masked input
  std::vector<WorkerVector<double>> values;
  std::vector<WorkerVector<uint8_t>> valid;
  std::vector<InputBlock> blocks;
};

// How the pass reads: rows a read, whole stored blocks of every input, so
// that a tile is read once and by one worker; the evaluated blocks stay
// BlockRowsFor's size, cut from the read. Reads that split into strips of
// whole tiles across (stripCols) are shared: the workers read them
// together, a strip each, into a ring of a few reads, and evaluate the
// blocks of a read once all its strips are in, the reads in order, so
// that rows of the output are finished one after another and not in
// bursts, and the buffers are the ring's, not one whole read a worker.
// Otherwise each worker reads whole reads of its own. A given block size,
// inputs whose blocks fall in with it, and reads that cannot be split or
// that would not fit read as evaluated.
struct ReadPlan {
  int32_t rows = 1;
  int32_t stripCols = 0;  // 0: each worker reads whole reads of its own
  int32_t ring = 0;       // the reads held at once when shared
};

// Reads a shared ring holds: enough for the workers to read ahead while
// others evaluate.
constexpr int64_t kRingReads = 4;

// Columns of a strip of a shared read: whole stored blocks of every input,
// as many strips as workers; 0 when the rows cannot be split so.
int32_t StripColsFor(std::span<const SourceDesc> sources, const Grid& grid, int wanted) {
  if (grid.cols <= 1 || wanted <= 1) return 0;
  int64_t unit = 1;
  for (const SourceDesc& s : sources) {
    if (!s.op->IsRaster()) continue;
    unit = std::lcm(unit, int64_t{std::max(s.info.blockCols, 1)});
    if (unit >= grid.cols) return 0;
  }
  const int64_t cols = (grid.cols + wanted - 1) / wanted;
  const int64_t strip = (cols + unit - 1) / unit * unit;
  return strip >= grid.cols ? 0 : static_cast<int32_t>(strip);
}

ReadPlan ReadPlanFor(std::span<const SourceDesc> sources, const Grid& grid, const RunOptions& options,
                     int32_t blockRows, int wanted) {
  const ReadPlan asEvaluated{blockRows, 0};
  if (options.blockRows > 0) return asEvaluated;
  int64_t unit = 1;
  size_t bytesPerCell = 0;
  for (const SourceDesc& s : sources) {
    if (!s.op->IsRaster()) continue;
    unit = std::lcm(unit, int64_t{std::max(s.info.blockRows, 1)});
    if (unit > grid.rows) return asEvaluated;
    bytesPerCell += static_cast<size_t>(GDALGetDataTypeSizeBytes(ToGdal(s.info.type))) + (s.info.masked ? 1 : 0);
  }
  if (unit <= 1) return asEvaluated;
  const int64_t rows = std::min<int64_t>((blockRows + unit - 1) / unit * unit, grid.rows);
  const int64_t reads = (grid.rows + rows - 1) / rows;
  const int64_t bytes = rows * std::max(grid.cols, 1) * static_cast<int64_t>(bytesPerCell);
  // The cells as stored: at most 128 MiB a worker, or 512 MiB shared.
  const bool own = bytes <= (int64_t{128} << 20);
  const int64_t ring = std::min(reads, kRingReads);
  const int32_t strip = data::FitsBeside(static_cast<uint64_t>(bytes * ring), uint64_t{512} << 20)
                            ? StripColsFor(sources, grid, wanted)
                            : 0;
  if (strip > 0) return {static_cast<int32_t>(rows), strip, static_cast<int32_t>(ring)};
  if (own && reads >= wanted) return blockRows % unit == 0 ? asEvaluated : ReadPlan{static_cast<int32_t>(rows), 0};
  return own && blockRows % unit != 0 ? ReadPlan{static_cast<int32_t>(rows), 0} : asEvaluated;
}

using BlockFn = std::function<void(int worker, const BlockWindow&, std::span<const InputBlock>)>;

// Runs fn over every block of the grid on the workers; the first error wins
// and stops the others; cancellation is asked before each block. A worker
// reads whole rows of stored blocks and evaluates the blocks cut from
// them, or all of them share each read (ReadPlan).
// afterBlock (when given) runs on the worker after each block, once the
// pass counts the block done: what it does holds up no read. stopping
// (when given) is told when the pass stops early, for a block waiting on
// something that will then not come.
void RunPass(std::span<const Operand> inputs, const Grid& grid, const RunOptions& options, PassProgress pass,
             Progress* kernelProgress, const BlockFn& fn, const std::function<void(int)>& afterBlock = {},
             const std::function<void()>& stopping = {}) {
  std::vector<SourceDesc> sources;
  for (const Operand& op : inputs) sources.push_back({&op, op.IsRaster() ? DescribeInput(op) : InputInfo{}});
  // The mask is read as one more source; its validity is folded into the
  // inputs' and handed on last, for EvaluateBlocks to apply to the output.
  const size_t inputCount = sources.size();
  if (options.mask && options.mask->IsRaster()) sources.push_back({&*options.mask, DescribeInput(*options.mask)});
  const int32_t blockRows = BlockRowsFor(grid, options, inputs.size());
  const int wanted = WorkerCount(grid, options, inputs.size());
  const ReadPlan plan = ReadPlanFor(sources, grid, options, blockRows, wanted);
  const int32_t readRows = plan.rows;
  const int32_t stripCols = plan.stripCols;
  const int64_t readCount = grid.rows == 0 ? 0 : (int64_t{grid.rows} + readRows - 1) / readRows;
  const int64_t blocksPerRead = (readRows + blockRows - 1) / blockRows;
  const int32_t lastRows = grid.rows - static_cast<int32_t>((readCount - 1) * readRows);
  const int64_t blockCount =
      readCount == 0 ? 0 : (readCount - 1) * blocksPerRead + (lastRows + blockRows - 1) / blockRows;
  const int64_t stripsPerRead = stripCols > 0 ? (grid.cols + stripCols - 1) / stripCols : 1;
  const int64_t ring = stripCols > 0 ? std::max(plan.ring, 1) : 0;
  const int workers = static_cast<int>(
      stripCols > 0 ? std::min<int64_t>(wanted, std::max(stripsPerRead, blocksPerRead) * ring)
                    : std::min<int64_t>(wanted, std::max<int64_t>(readCount, 1)));
  const size_t maxCells = static_cast<size_t>(blockRows) * static_cast<size_t>(grid.cols);
  const size_t maxReadCells = static_cast<size_t>(readRows) * static_cast<size_t>(grid.cols);
  const size_t n = sources.size();
  std::vector<size_t> cellBytes(n, 0);
  for (size_t k = 0; k < n; ++k)
    if (sources[k].op->IsRaster())
      cellBytes[k] = static_cast<size_t>(GDALGetDataTypeSizeBytes(ToGdal(sources[k].info.type)));

  std::atomic<int64_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex errorMutex;
  std::exception_ptr firstError;
  // A kernel that reports its own steps shares its progress; else a step is a block.
  std::optional<Progress> blockProgress;
  Progress& progress = kernelProgress ? *kernelProgress : blockProgress.emplace(options, pass);
  if (!kernelProgress) progress.SetSteps(blockCount);
  auto fail = [&] {
    stop = true;
    {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!firstError) firstError = std::current_exception();
    }
    if (stopping) stopping();
  };
  auto cancelled = [&] {
    if (!progress.Cancelled()) return false;
    stop = true;
    {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!firstError) firstError = std::make_exception_ptr(OpError(E_ABORT, "The operation was cancelled."));
    }
    if (stopping) stopping();
    return true;
  };

  // A worker's handles and buffers; the cells as read are its own unless
  // the workers share one read.
  auto setUp = [&](WorkerBuffers& b, bool ownReads) {
    b.native.resize(n);
    b.masks.resize(n);
    b.values.resize(n);
    b.valid.resize(n);
    b.blocks.resize(n);
    for (size_t k = 0; k < n; ++k) {
      const Operand& op = *sources[k].op;
      b.values[k].resize(maxCells);
      b.valid[k].resize(maxCells);
      InputBlock& ib = b.blocks[k];
      if (op.IsRaster()) {
        b.datasets.push_back(OpenRaster(op.path));
        if (ownReads) {
          b.native[k].resize(maxReadCells * cellBytes[k]);
          if (sources[k].info.masked) b.masks[k].resize(maxReadCells);
        }
        ib.type = sources[k].info.type;
      } else {
        b.datasets.push_back({nullptr, [](GDALDataset*) {}});
        std::fill(b.values[k].begin(), b.values[k].end(), op.constant);
        std::fill(b.valid[k].begin(), b.valid[k].end(), uint8_t{1});
        ib.isConstant = true;
        ib.type = op.integer ? PixelType::S32 : PixelType::F64;
      }
      ib.values = b.values[k].data();
      ib.valid = b.valid[k].data();
    }
  };
  // Reads rows read0.. of columns col0.. of every raster source into
  // native and masks, whose rows are the grid's width apart.
  auto read = [&](WorkerBuffers& b, int32_t read0, int32_t readN, int32_t col0, int32_t colN,
                  const std::vector<std::byte*>& native, const std::vector<uint8_t*>& masks) {
    for (size_t k = 0; k < n; ++k) {
      const Operand& op = *sources[k].op;
      if (!op.IsRaster()) continue;
      GDALRasterBand& band = BandOf(*b.datasets[k], op);
      const GSpacing line = static_cast<GSpacing>(grid.cols) * static_cast<GSpacing>(cellBytes[k]);
      std::byte* at = native[k] + static_cast<size_t>(col0) * cellBytes[k];
      if (!data::ReadBlocksDirect(band, col0, read0, colN, readN, at, ToGdal(sources[k].info.type), cellBytes[k],
                                  static_cast<size_t>(line), false)) {
        if (band.RasterIO(GF_Read, col0, read0, colN, readN, at, colN, readN, ToGdal(sources[k].info.type), 0, line,
                          nullptr) != CE_None)
          throw OpError(E_FAIL, "Cannot read '" + op.path + "'" + LastGdalError());
        // Each block is read once: dropping it keeps the shared block cache
        // free for the other workers instead of evicting under its lock.
        band.FlushCache();
      }
      if (sources[k].info.masked) {
        GDALRasterBand* mask = band.GetMaskBand();
        if (!mask || mask->RasterIO(GF_Read, col0, read0, colN, readN, masks[k] + col0, colN, readN, GDT_Byte, 0,
                                    grid.cols, nullptr) != CE_None)
          throw OpError(E_FAIL, "Cannot read the mask of '" + op.path + "'" + LastGdalError());
      }
    }
  };
  // Evaluates the block of rows row0.. of the read at read0.. from its cells.
  auto evaluate = [&](int worker, WorkerBuffers& b, int32_t read0, int32_t readN, int32_t row0,
                      const std::vector<std::byte*>& native, const std::vector<uint8_t*>& masks) {
    BlockWindow w;
    w.row0 = row0;
    w.rows = std::min(blockRows, read0 + readN - row0);
    w.cols = grid.cols;
    w.firstCell = int64_t{w.row0} * grid.cols;
    const size_t cells = w.Count();
    const size_t offset = static_cast<size_t>(row0 - read0) * static_cast<size_t>(grid.cols);
    for (size_t k = 0; k < n; ++k) {
      if (!sources[k].op->IsRaster()) continue;
      const std::byte* cellsOf = native[k] + offset * cellBytes[k];
      b.blocks[k].native = cellsOf;
      DispatchPixel(sources[k].info.type, [&](auto tag) {
        using T = decltype(tag);
        Widen(reinterpret_cast<const T*>(cellsOf), cells, sources[k].info.noData, b.values[k].data(), b.valid[k].data());
      });
      if (sources[k].info.masked) {
        const uint8_t* mask = masks[k] + offset;
        for (size_t i = 0; i < cells; ++i) b.valid[k][i] &= mask[i] != 0;
      }
    }
    if (n > inputCount) {
      const uint8_t* mask = b.valid[inputCount].data();
      for (size_t k = 0; k < inputCount; ++k)
        for (size_t i = 0; i < cells; ++i) b.valid[k][i] &= mask[i];
    }
    fn(worker, w, b.blocks);
    if (!kernelProgress) progress.Advance();
  };
  auto pointers = [](auto& buffers) {
    std::vector<std::remove_cvref_t<decltype(buffers[0].data())>> p;
    for (auto& v : buffers) p.push_back(v.data());
    return p;
  };

  // Each worker takes the next read, then evaluates its blocks.
  auto byReads = [&](int worker) {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    try {
      WorkerBuffers b;
      setUp(b, true);
      const auto native = pointers(b.native);
      const auto masks = pointers(b.masks);
      for (;;) {
        if (stop.load() || cancelled()) return;
        int64_t index = next.fetch_add(1);
        if (index >= readCount) return;
        const int32_t read0 = static_cast<int32_t>(index * readRows);
        const int32_t readN = std::min(readRows, grid.rows - read0);
        read(b, read0, readN, 0, grid.cols, native, masks);
        for (int32_t row0 = read0; row0 < read0 + readN; row0 += blockRows) {
          if (row0 > read0 && (stop.load() || cancelled())) return;
          evaluate(worker, b, read0, readN, row0, native, masks);
          if (afterBlock) afterBlock(worker);
        }
      }
    } catch (...) {
      fail();
    }
  };

  // The shared reads: read r goes to slot r % ring once the read before it
  // in that slot is evaluated. A worker takes a strip of the oldest read
  // still reading, or starts the next read when its slot is free, and
  // otherwise a block of the oldest read whose strips are all in; it waits
  // only when there is neither. No worker waits for another at a meeting
  // point: a failed or cancelled one leaves, and wakes those waiting.
  struct Slot {
    int64_t read = -1;  // the read it holds, -1 when free
    int64_t stripsTaken = 0, stripsDone = 0, blocksTaken = 0, blocksDone = 0;
  };
  std::vector<Slot> slots(static_cast<size_t>(ring));
  std::vector<std::vector<WorkerVector<std::byte>>> ringNative(static_cast<size_t>(ring));
  std::vector<std::vector<WorkerVector<uint8_t>>> ringMasks(static_cast<size_t>(ring));
  std::vector<std::vector<std::byte*>> ringNativeOf(static_cast<size_t>(ring));
  std::vector<std::vector<uint8_t*>> ringMasksOf(static_cast<size_t>(ring));
  for (size_t r = 0; r < slots.size(); ++r) {
    ringNative[r].resize(n);
    ringMasks[r].resize(n);
    for (size_t k = 0; k < n; ++k) {
      ringNative[r][k].resize(maxReadCells * cellBytes[k]);
      if (sources[k].op->IsRaster() && sources[k].info.masked) ringMasks[r][k].resize(maxReadCells);
    }
    ringNativeOf[r] = pointers(ringNative[r]);
    ringMasksOf[r] = pointers(ringMasks[r]);
  }
  std::mutex ringMutex;
  std::condition_variable ringChanged;
  int64_t nextRead = 0;    // the next read to start
  int64_t oldestRead = 0;  // the oldest read not wholly evaluated
  auto rowsOf = [&](int64_t r) { return std::min(readRows, grid.rows - static_cast<int32_t>(r * readRows)); };
  auto blocksOf = [&](int64_t r) { return (rowsOf(r) + blockRows - 1) / blockRows; };
  auto leave = [&] {
    { std::lock_guard<std::mutex> lock(ringMutex); }
    ringChanged.notify_all();
  };
  auto byRing = [&](int worker) {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    try {
      WorkerBuffers b;
      setUp(b, false);
      std::unique_lock<std::mutex> lock(ringMutex);
      for (;;) {
        if (stop.load()) break;
        enum { kNone, kStrip, kBlock } task = kNone;
        int64_t which = 0, part = 0;
        for (int64_t r = oldestRead; r < nextRead && task == kNone; ++r) {
          Slot& slot = slots[static_cast<size_t>(r % ring)];
          if (slot.read == r && slot.stripsTaken < stripsPerRead) task = kStrip, which = r, part = slot.stripsTaken++;
        }
        if (task == kNone && nextRead < readCount && slots[static_cast<size_t>(nextRead % ring)].read < 0) {
          Slot& slot = slots[static_cast<size_t>(nextRead % ring)];
          slot = Slot{nextRead, 1, 0, 0, 0};
          task = kStrip, which = nextRead++, part = 0;
        }
        for (int64_t r = oldestRead; r < nextRead && task == kNone; ++r) {
          Slot& slot = slots[static_cast<size_t>(r % ring)];
          if (slot.read == r && slot.stripsDone == stripsPerRead && slot.blocksTaken < blocksOf(r))
            task = kBlock, which = r, part = slot.blocksTaken++;
        }
        if (task == kNone) {
          if (oldestRead >= readCount) break;
          ringChanged.wait(lock);
          continue;
        }
        lock.unlock();
        if (cancelled()) break;
        const size_t at = static_cast<size_t>(which % ring);
        const int32_t read0 = static_cast<int32_t>(which * readRows);
        if (task == kStrip) {
          const int32_t col0 = static_cast<int32_t>(part * stripCols);
          read(b, read0, rowsOf(which), col0, std::min(stripCols, grid.cols - col0), ringNativeOf[at], ringMasksOf[at]);
        } else {
          evaluate(worker, b, read0, rowsOf(which), read0 + static_cast<int32_t>(part) * blockRows, ringNativeOf[at],
                   ringMasksOf[at]);
        }
        lock.lock();
        Slot& slot = slots[at];
        bool wake = false;
        if (task == kStrip) {
          wake = ++slot.stripsDone == stripsPerRead;
        } else if (++slot.blocksDone == blocksOf(which)) {
          slot.read = -1;
          while (oldestRead < nextRead && slots[static_cast<size_t>(oldestRead % ring)].read != oldestRead) ++oldestRead;
          wake = true;
        }
        if (wake) ringChanged.notify_all();
        if (task == kBlock && afterBlock) {
          lock.unlock();
          afterBlock(worker);
          lock.lock();
        }
      }
    } catch (...) {
      fail();
    }
    leave();
  };

  auto work = [&](int worker) { stripCols > 0 ? byRing(worker) : byReads(worker); };
  if (workers <= 1) {
    work(0);
  } else {
    std::vector<std::thread> threads;
    try {
      for (int i = 0; i < workers; ++i) threads.emplace_back(work, i);
    } catch (...) {
      stop = true;  // no thread left running unjoined
      leave();
      for (auto& t : threads) t.join();
      throw OpError(E_OUTOFMEMORY, "Cannot start the worker threads.");
    }
    for (auto& t : threads) t.join();
  }
  if (firstError) std::rethrow_exception(firstError);
}

template <class T>
void Narrow(const double* values, const uint8_t* valid, size_t n, double noData, T* out) {
  const T nd = static_cast<T>(noData);
  for (size_t i = 0; i < n; ++i) {
    double v = values[i];
    if constexpr (std::is_integral_v<T>) {
      bool ok = valid[i] && v >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
                v <= static_cast<double>(std::numeric_limits<T>::max());
      out[i] = ok ? static_cast<T>(v) : nd;
    } else {
      // Not finite fails the comparison too; one test without branches, so
      // the loop runs on vectors.
      const bool ok = (valid[i] != 0) & (std::fabs(v) <= static_cast<double>(std::numeric_limits<T>::max()));
      out[i] = ok ? static_cast<T>(v) : nd;
    }
  }
}

// An output under a temporary name beside its final name (the host's one
// replacement rule), failures thrown as the engine's errors.
class TemporaryOutput {
 public:
  explicit TemporaryOutput(const OutputTarget& target) {
    // The host has refused an existing output unless overwriting is on; one
    // that is absent now must still be absent when this run commits.
    const HRESULT hr = pending_.Reserve(target.path, host::RunOverwrite() != 0);
    if (FAILED(hr)) Throw(hr == E_FAIL ? E_FAIL : E_INVALIDARG);
  }
  const std::string& Path() const { return pending_.Path(); }
  void Created() const { pending_.Created(); }
  void Commit() {
    if (FAILED(pending_.Commit())) Throw(E_FAIL);
  }

 private:
  [[noreturn]] static void Throw(HRESULT hr) { throw OpError(hr, data::LastErrorMessage()); }
  data::PendingOutput pending_;
};

// Whether the file gives back exactly the cells written to it: a GeoTIFF
// whose every creation option is one of these (any other, NBITS or a lossy
// compression say, may change them, and so may another format).
bool KeepsWrittenCells(const OutputTarget& target) {
  if (target.driver != "GTiff") return false;
  static constexpr const char* kKeys[] = {"TILED", "BLOCKXSIZE", "BLOCKYSIZE", "BIGTIFF", "PIXELTYPE",
                                          "INTERLEAVE", "PREDICTOR", "ZLEVEL", "ZSTD_LEVEL", "NUM_THREADS"};
  static constexpr const char* kLossless[] = {"NONE", "LZW", "DEFLATE", "PACKBITS", "ZSTD", "LZMA"};
  for (const std::string& kv : target.creationOptions) {
    const size_t eq = kv.find('=');
    const std::string key = kv.substr(0, eq), value = eq == std::string::npos ? "" : kv.substr(eq + 1);
    auto is = [](const std::string& a, const char* b) { return EQUAL(a.c_str(), b); };
    const bool known = std::any_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return is(key, k); });
    const bool lossless = is(key, "COMPRESS") && std::any_of(std::begin(kLossless), std::end(kLossless),
                                                             [&](const char* c) { return is(value, c); });
    if (!known && !lossless) return false;
  }
  return true;
}


// Writes the row k of stored blocks (bh rows each) of the band from cells,
// the whole grid's, past GDAL's block cache; the part of an edge block
// outside the grid is NoData. A failed write is noted in watch.
void WriteBlockRow(GDALRasterBand& band, int32_t k, int32_t bh, const Grid& grid, PixelType type, double noData,
                   const std::byte* cells, data::WriteWatch& watch) {
  DispatchPixel(type, [&](auto tag) {
    using T = decltype(tag);
    const T pad = static_cast<T>(noData);
    const int32_t y0 = k * bh, rows = std::min(bh, grid.rows - y0);
    const size_t line = static_cast<size_t>(grid.cols) * sizeof(T);
    bool failed = false;
    if (!data::WriteBlocksDirect(band, 0, y0, grid.cols, rows, cells + static_cast<size_t>(y0) * line, line, &pad,
                                 &failed) || failed)
      watch.NoteFailure(failed ? CPLGetLastErrorMsg() : "the output's blocks are not the ones it was made with");
  });
}

// Writes the row k of stored blocks of the band from a buffer that holds
// them one after another, each laid out as stored, past GDAL's block
// cache. A failed write is noted in watch.
void WriteBlocksOfRow(GDALRasterBand& band, int32_t k, size_t blocks, size_t blockBytes, std::byte* cells,
                      data::WriteWatch& watch) {
  for (size_t x = 0; x < blocks; ++x) {
    const int bx = static_cast<int>(x);
    // A copy the cache holds is older than these cells: dropped unwritten.
    band.FlushBlock(bx, k, FALSE);
    if (band.WriteBlock(bx, k, cells + x * blockBytes) != CE_None) {
      watch.NoteFailure(CPLGetLastErrorMsg());
      return;
    }
  }
}

// A write of the output (shown by its final name) that failed, with why.
[[noreturn]] void ThrowWriteFailure(const data::WriteWatch& watch, const std::string& shownPath) {
  throw OpError(E_FAIL, "Cannot write the output '" + shownPath + "': " + watch.Cause(shownPath) + ".");
}

int ThreadsOf(const RunOptions& options) {
  return options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The written output's statistics, gathered as its blocks were written,
// and its default histogram once its range is known, counted from the
// written cells when they were kept (cells) or else in one parallel read
// of the file, go beside it as GDAL's exact passes would leave them. A
// format that keeps no statistics is left as it is.
void StoreStatisticsAndHistogram(const std::string& path, const std::string& shownPath, const data::BandStatistics& stats,
                                 PixelType type, const std::byte* cells, const RunOptions& options) {
  if (stats.count == 0) return;
  auto ds = OpenRaster(path);
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  GDALRasterBand& band = *ds->GetRasterBand(1);
  const int threads = ThreadsOf(options);
  data::Gathered how = data::Gathered::Stored;
  if (cells) {
    int has = 0;
    const double nd = band.GetNoDataValue(&has);
    // When the statistics counted every cell, no cell is NoData: the count
    // need not test each again.
    const bool every = stats.count == stats.cells;
    const std::optional<double> noData = has && !every ? std::optional<double>(nd) : std::nullopt;
    const size_t n = static_cast<size_t>(band.GetXSize()) * static_cast<size_t>(band.GetYSize());
    how = data::StoreStatisticsAndHistogram(band, stats, [&](const data::HistogramBins& bins, data::Gathered*) {
      return DispatchPixel(type, [&](auto tag) {
        using T = decltype(tag);
        return std::optional(data::CountHistogramOfCells(reinterpret_cast<const T*>(cells), n, bins, noData, threads));
      });
    });
  } else {
    Progress progress(options);
    how = data::StoreStatisticsAndHistogram(band, path, 1, stats, threads, [&] { return progress.Cancelled(); });
  }
  if (how == data::Gathered::Cancelled) throw OpError(E_ABORT, "The operation was cancelled.");
  // They are saved beside the file when it closes.
  data::WriteWatch watch;
  ds.reset();
  if (watch.Failed()) ThrowWriteFailure(watch, shownPath);
}

}  // namespace

std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> OpenRaster(const std::string& path) {
  RegisterGdal();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  auto* ds = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
                                                  nullptr, nullptr, nullptr));
  if (!ds) throw OpError(E_FAIL, "Cannot open the raster '" + path + "'" + LastGdalError());
  return {ds, [](GDALDataset* d) { GDALClose(d); }};
}

InputInfo DescribeInput(const Operand& input) {
  auto ds = OpenRaster(input.path);
  GDALRasterBand& band = BandOf(*ds, input);
  auto type = FromGdal(band);
  if (!type)
    throw OpError(E_INVALIDARG, "'" + input.path + "' has cells of type " +
                                    GDALGetDataTypeName(band.GetRasterDataType()) + ", which the operators do not read.");
  InputInfo info;
  info.type = *type;
  int has = 0;
  double nd = band.GetNoDataValue(&has);
  if (has) info.noData = nd;
  const int flags = band.GetMaskFlags();
  info.masked = !(flags & GMF_ALL_VALID) && !(flags & GMF_NODATA);
  info.name = StemOf(input.path);
  int blockCols = 0, blockRows = 0;
  band.GetBlockSize(&blockCols, &blockRows);
  info.blockRows = std::max(blockRows, 1);
  info.blockCols = std::max(blockCols, 1);
  return info;
}

Grid ResolveGrid(std::span<const Operand> inputs, const RunOptions& options) {
  std::optional<RasterGridInfo> first;
  std::vector<Operand> all(inputs.begin(), inputs.end());
  if (options.mask && options.mask->IsRaster()) all.push_back(*options.mask);
  for (const Operand& op : all) {
    if (!op.IsRaster()) continue;
    RasterGridInfo g = ReadGrid(op);
    if (!first) {
      first = std::move(g);
      continue;
    }
    const Grid& a = first->grid;
    const Grid& b = g.grid;
    auto refuse = [&](const std::string& what) {
      throw OpError(E_INVALIDARG, "The input rasters are not on one grid: '" + g.path + "' and '" + first->path +
                                      "' differ in " + what + ".");
    };
    if (a.cols != b.cols || a.rows != b.rows)
      refuse("size (" + std::to_string(b.cols) + " x " + std::to_string(b.rows) + " against " +
             std::to_string(a.cols) + " x " + std::to_string(a.rows) + " cells)");
    if (!SameGeotransform(a.geotransform, b.geotransform)) refuse("origin or cell size");
    if (!SameReference(a.wkt, b.wkt)) refuse("spatial reference");
  }
  if (first) return first->grid;
  if (options.grid) {
    if (options.grid->cols <= 0 || options.grid->rows <= 0)
      throw OpError(E_INVALIDARG, "The output grid must have at least one row and one column.");
    return *options.grid;
  }
  throw OpError(E_INVALIDARG, "No input is a raster and no output extent and cell size are set.");
}

int WorkerCount(const Grid& grid, const RunOptions& options, size_t inputs) {
  int threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int32_t blockRows = BlockRowsFor(grid, options, inputs);
  int64_t blocks = grid.rows == 0 ? 0 : (int64_t{grid.rows} + blockRows - 1) / blockRows;
  // Each worker holds a handle of every input: keep well inside the usual
  // limit of 1024 open files.
  int64_t byHandles = std::max<int64_t>(1, 512 / static_cast<int64_t>(std::max<size_t>(inputs, 1)));
  return static_cast<int>(std::max<int64_t>(1, std::min({int64_t{threads}, blocks, byHandles})));
}

void ScanBlocks(std::span<const Operand> inputs, const BlockVisitor& visitor, const RunOptions& options,
                PassProgress pass) {
  RegisterGdal();
  Grid grid = ResolveGrid(inputs, options);
  const size_t n = inputs.size();
  RunPass(inputs, grid, options, pass, nullptr, [&](int worker, const BlockWindow& w, std::span<const InputBlock> in) {
    visitor(worker, w, in.first(n));
  });
}

void EvaluateBlocks(const EvaluateSpec& spec, const RunOptions& options, PassProgress pass) {
  RegisterGdal();
  if (spec.output.path.empty()) throw OpError(E_INVALIDARG, "No output raster is given.");
  Grid grid = ResolveGrid(spec.inputs, options);
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(spec.output.driver.c_str());
  if (!driver) throw OpError(E_INVALIDARG, "The raster format '" + spec.output.driver + "' is not available.");
  const double noData = spec.outNoData.value_or(DefaultNoData(spec.outType));
  // Outputs named inside a statement reach no host check: an output never
  // replaces what the pass reads, overwriting or not.
  for (const Operand& op : spec.inputs)
    if (op.IsRaster() && data::SameFile(op.path, spec.output.path))
      throw OpError(E_INVALIDARG, "The output '" + spec.output.path + "' is also an input of the operation.");

  // A format GDAL writes only as a copy of a finished raster is written as
  // a GeoTIFF beside the output first, and copied into its place when whole.
  const bool byCopy = !driver->GetMetadataItem(GDAL_DCAP_CREATE) && driver->GetMetadataItem(GDAL_DCAP_CREATECOPY);
  if (byCopy) {
    const std::string why = data::WhyFormatCannotHold(spec.output.driver, ToGdal(spec.outType), spec.output.path);
    if (!why.empty()) throw OpError(E_INVALIDARG, why);
  }
  TemporaryOutput temp(spec.output);
  struct Staging {
    std::string path;
    ~Staging() {
      if (!path.empty()) data::DeleteDatasetFiles(path);
    }
  } staging{byCopy ? temp.Path() + ".tif" : std::string()};
  const std::string writeAt = byCopy ? staging.path : temp.Path();
  const std::string writerName = byCopy ? "GTiff" : spec.output.driver;
  GDALDriver* writer = byCopy ? GetGDALDriverManager()->GetDriverByName("GTiff") : driver;
  data::BandStatistics stats;
  std::vector<std::string> given = spec.output.creationOptions;
  if (byCopy) given.clear();
  if (writerName == "GTiff" && spec.outType == PixelType::S8) given.push_back("PIXELTYPE=SIGNEDBYTE");
  CPLStringList co(data::RasterCreationOptionList(writerName, ToGdal(spec.outType), 0, given), TRUE);
  const char* compress = co.FetchNameValue("COMPRESS");
  const bool uncompressed = writerName == "GTiff" && (!compress || EQUAL(compress, "NONE"));
  // The output's cells in one buffer, each block narrowed into its place
  // and written from there, when the histogram can be counted from them
  // and reading the file again would cost more than holding them: a
  // compressed file, or levels made from them. An uncompressed file is
  // read again from the page cache faster than fresh pages are zeroed.
  const int outBytes = GDALGetDataTypeSizeBytes(ToGdal(spec.outType));
  const size_t outCells = static_cast<size_t>(grid.cols) * static_cast<size_t>(grid.rows);
  const bool levelsFromCells =
      spec.output.keepStatistics && !spec.output.temporary && data::OutputPyramidsTakeCells(grid.cols, grid.rows);
  WorkerVector<std::byte> written;
  if (spec.output.keepStatistics && KeepsWrittenCells(spec.output) && (!uncompressed || levelsFromCells) &&
      // The written cells are kept while they take at most 2 GiB.
      data::FitsBeside(outCells * static_cast<size_t>(outBytes), uint64_t{2} << 30)) {
    try {
      written.resize(outCells * static_cast<size_t>(outBytes));
    } catch (const std::bad_alloc&) {
      written = {};  // the file is read again instead
    }
  }
  {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    // An uncompressed tiled GeoTIFF may have its tiles written by the
    // workers themselves (TileRowFile); it is made sparse for that, so that
    // GDAL fills none of the tiles it did not write, and made again without
    // when they cannot be.
    const bool tilesByWorkers = written.empty() && uncompressed && KeepsWrittenCells(spec.output) && !spec.finish &&
                                writerName == "GTiff" && co.FetchBool("TILED", false);
    auto create = [&](bool sparse) {
      CPLStringList given(co);
      if (sparse) given.SetNameValue("SPARSE_OK", "TRUE");
      std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> made(
          writer->Create(writeAt.c_str(), grid.cols, grid.rows, 1, ToGdal(spec.outType), given.List()),
          [](GDALDataset* d) { GDALClose(d); });
      if (!made) throw OpError(E_FAIL, "Cannot create the output '" + spec.output.path + "'" + LastGdalError());
      temp.Created();
      made->SetGeoTransform(grid.geotransform.data());
      if (!grid.wkt.empty()) made->SetProjection(grid.wkt.c_str());
      made->GetRasterBand(1)->SetNoDataValue(noData);
      return made;
    };
    auto out = create(tilesByWorkers);
    GDALRasterBand* band = out->GetRasterBand(1);
    // A stored block is written once, when all its rows are: one flushed
    // with rows still to come would be compressed again, and the first
    // copy left as dead space in the file.
    int blockCols = 1, blockRows = 1;
    band->GetBlockSize(&blockCols, &blockRows);
    blockCols = std::max(blockCols, 1), blockRows = std::max(blockRows, 1);
    std::vector<int32_t> rowsLeft(static_cast<size_t>((grid.rows + blockRows - 1) / blockRows));
    for (size_t k = 0; k < rowsLeft.size(); ++k)
      rowsLeft[k] = std::min<int32_t>(blockRows, grid.rows - static_cast<int32_t>(k) * blockRows);
    // With the whole output in memory, each row of stored blocks is written
    // straight from it once whole, the rows in order, so the file holds its
    // blocks in order too.
    const size_t outBlockBytes =
        static_cast<size_t>(blockCols) * static_cast<size_t>(blockRows) * static_cast<size_t>(outBytes);
    const bool direct = !written.empty() && outBlockBytes <= data::kDirectBlockBytes;
    // Else an uncompressed GeoTIFF's rows of stored blocks are gathered in
    // buffers laid out as its blocks, taken from a pool and given back once
    // written: the pool holds only the rows being filled or waiting to be
    // written, and its pages are faulted once, not once an output row.
    const bool ringed = written.empty() && uncompressed && KeepsWrittenCells(spec.output) &&
                        outBlockBytes <= data::kDirectBlockBytes;
    const size_t blocksAcross = static_cast<size_t>((grid.cols + blockCols - 1) / blockCols);
    const size_t rowBytes = blocksAcross * outBlockBytes;
    // The workers write each row of tiles once it is whole, wherever it is,
    // in parallel: a single writer holds the pass to the pace of one
    // thread's copies into the file.
    std::optional<data::TileRowFile> tileFile;
    if (tilesByWorkers) {
      if (ringed && !tileFile.emplace().Begin(*band, writeAt, noData)) tileFile.reset();
      if (!tileFile) {
        out.reset();
        out = create(false);
        band = out->GetRasterBand(1);
      }
    }
    std::vector<uint8_t> rowWritten(tileFile ? rowsLeft.size() : 0, 0);
    std::vector<std::byte*> rowBuffer(ringed ? rowsLeft.size() : 0, nullptr);
    std::vector<std::unique_ptr<std::byte[]>> pool;
    std::vector<std::byte*> freeBuffers;
    size_t nextBlockRow = 0;
    bool writing = false;  // a worker is writing whole rows
    // A block waits while it reaches a row this many past the first row
    // not yet written, so the pool holds at most that many: the writer sets
    // the pace. The window holds a few reads ahead, and any one block with
    // rows to spare, so that the blocks of its first rows never wait.
    const int32_t evaluatedRows = BlockRowsFor(grid, options, spec.inputs.size());
    const size_t window = static_cast<size_t>(
        std::max<int64_t>(8, (2 * int64_t{evaluatedRows} + blockRows - 1) / blockRows + 2));
    size_t writtenRows = 0;  // rows written and their buffers back in the pool
    int waiting = 0;
    bool stopped = false;  // the pass stops: a waiting block waits no more
    std::condition_variable roomChanged;

    std::mutex writeMutex;
    const int workers = WorkerCount(grid, options, spec.inputs.size());
    const size_t maxCells =
        static_cast<size_t>(BlockRowsFor(grid, options, spec.inputs.size())) * static_cast<size_t>(grid.cols);
    struct Scratch {
      std::vector<double> values;
      std::vector<uint8_t> valid;
      std::vector<std::byte> native;
      std::vector<std::pair<std::byte*, int32_t>> padded;  // row buffers this block pads
      std::vector<int32_t> whole;                          // rows of tiles this block made whole
      data::BandStatistics stats;
    };
    std::vector<Scratch> scratch(static_cast<size_t>(workers));
    // One worker writes at a time, outside the lock, every row that is
    // whole when it looks again; the others go on evaluating, and rows they
    // finish meanwhile are the writer's next look. Called and left with the
    // lock held.
    std::function<void(std::unique_lock<std::mutex>&)> writeReady = [&](std::unique_lock<std::mutex>& lock) {
      if (writing) return;
      writing = true;
      struct Done {
        bool& writing;
        std::unique_lock<std::mutex>& lock;
        ~Done() {
          if (!lock.owns_lock()) lock.lock();
          writing = false;
        }
      } done{writing, lock};
      data::WriteWatch watch;
      while (!watch.Failed()) {
        const size_t from = nextBlockRow;
        while (nextBlockRow < rowsLeft.size() && rowsLeft[nextBlockRow] == 0) ++nextBlockRow;
        const size_t to = nextBlockRow;
        if (to == from) break;
        lock.unlock();
        for (size_t k = from; k < to && !watch.Failed(); ++k)
          if (ringed)
            WriteBlocksOfRow(*band, static_cast<int32_t>(k), blocksAcross, outBlockBytes, rowBuffer[k], watch);
          else
            WriteBlockRow(*band, static_cast<int32_t>(k), blockRows, grid, spec.outType, noData, written.data(), watch);
        lock.lock();
        if (ringed && !watch.Failed()) {
          for (size_t k = from; k < to; ++k) freeBuffers.push_back(std::exchange(rowBuffer[k], nullptr));
          writtenRows = to;
          if (waiting > 0) roomChanged.notify_all();
        }
      }
      if (watch.Failed()) ThrowWriteFailure(watch, spec.output.path);
    };
    auto writeWhole = [&](int) {
      std::unique_lock<std::mutex> lock(writeMutex);
      writeReady(lock);
    };
    // A worker writes the rows of tiles its last block made whole, in
    // parallel with the others' and outside the lock.
    auto writeRows = [&](int worker) {
      std::vector<int32_t>& whole = scratch[static_cast<size_t>(worker)].whole;
      if (whole.empty()) return;
      data::WriteWatch watch;
      for (int32_t k : whole)
        if (!tileFile->WriteRow(k, rowBuffer[static_cast<size_t>(k)])) {
          watch.NoteFailure(std::strerror(errno));
          ThrowWriteFailure(watch, spec.output.path);
        }
      std::lock_guard<std::mutex> lock(writeMutex);
      for (int32_t k : whole) {
        freeBuffers.push_back(std::exchange(rowBuffer[static_cast<size_t>(k)], nullptr));
        rowWritten[static_cast<size_t>(k)] = 1;
      }
      whole.clear();
      while (writtenRows < rowWritten.size() && rowWritten[writtenRows]) ++writtenRows;
      if (waiting > 0) roomChanged.notify_all();
    };
    auto stopping = [&] {
      {
        std::lock_guard<std::mutex> lock(writeMutex);
        stopped = true;
      }
      roomChanged.notify_all();
    };
    auto place = [&](int worker, const BlockWindow& w, std::span<const InputBlock> in) {
      Scratch& s = scratch[static_cast<size_t>(worker)];
      if (s.values.empty()) {
        s.values.resize(maxCells);
        s.valid.resize(maxCells);
        if (written.empty()) s.native.resize(maxCells * static_cast<size_t>(outBytes));
      }
      std::byte* native = written.empty() ? s.native.data()
                                          : written.data() + static_cast<size_t>(w.firstCell) * static_cast<size_t>(outBytes);
      const size_t n = w.Count();
      std::fill_n(s.valid.begin(), n, uint8_t{1});
      spec.kernel(w, in.first(spec.inputs.size()), OutputBlock{s.values.data(), s.valid.data()});
      if (in.size() > spec.inputs.size()) {
        const uint8_t* mask = in[spec.inputs.size()].valid;
        for (size_t i = 0; i < n; ++i) s.valid[i] &= mask[i];
      }
      DispatchPixel(spec.outType, [&](auto tag) {
        using T = decltype(tag);
        T* cells = reinterpret_cast<T*>(native);
        Narrow(s.values.data(), s.valid.data(), n, noData, cells);
        if (spec.output.keepStatistics) s.stats.Add(cells, n, noData);
      });
      std::unique_lock<std::mutex> lock(writeMutex);
      data::WriteWatch watch;
      const int32_t firstRow = w.row0 / blockRows, lastRow = (w.row0 + w.rows - 1) / blockRows;
      if (ringed) {
        // Room first: the block waits while it reaches past the window.
        while (static_cast<size_t>(lastRow) >= writtenRows + window) {
          if (stopped) throw OpError(E_ABORT, "The pass stopped.");
          if (!tileFile && !writing && nextBlockRow < rowsLeft.size() && rowsLeft[nextBlockRow] == 0) {
            writeReady(lock);
            continue;
          }
          ++waiting;
          roomChanged.wait(lock);
          --waiting;
        }
        // The block rows this block reaches get their buffers. The cells
        // of the blocks outside the grid, which no block writes, are padded
        // by the worker that takes the buffer: those at the right in a new
        // buffer (they stay), those below the grid in the last row.
        std::vector<std::pair<std::byte*, int32_t>>& padded = s.padded;
        padded.clear();
        for (int32_t k = firstRow; k <= lastRow; ++k) {
          std::byte*& b = rowBuffer[static_cast<size_t>(k)];
          if (b) continue;
          int32_t pad = (k + 1) * blockRows > grid.rows ? 2 : 0;
          if (freeBuffers.empty()) {
            pool.emplace_back(new std::byte[rowBytes]);
            freeBuffers.push_back(pool.back().get());
            pad |= grid.cols % blockCols != 0 ? 1 : 0;
          }
          b = freeBuffers.back();
          freeBuffers.pop_back();
          if (pad) padded.emplace_back(b, pad == 2 ? ~k : k);
        }
        lock.unlock();
        // Another worker filling the same rows writes other cells, and a
        // row is written only once every block of it has been placed.
        DispatchPixel(spec.outType, [&](auto tag) {
          using T = decltype(tag);
          const T padCell = static_cast<T>(noData);
          const size_t bw = static_cast<size_t>(blockCols), tileCells = outBlockBytes / sizeof(T);
          for (auto [b, mark] : padded) {
            // mark: the row, or its complement when only the cells below
            // the grid are to be padded.
            const int32_t k = mark < 0 ? ~mark : mark;
            T* tiles = reinterpret_cast<T*>(b);
            const size_t inside = static_cast<size_t>(std::min(blockRows, grid.rows - k * blockRows));
            const size_t right = static_cast<size_t>(grid.cols) - (blocksAcross - 1) * bw;
            for (size_t x = 0; x < blocksAcross; ++x)
              for (size_t y = 0; y < static_cast<size_t>(blockRows); ++y) {
                T* row = tiles + x * tileCells + y * bw;
                if (y >= inside) std::fill_n(row, bw, padCell);
                else if (mark >= 0 && x + 1 == blocksAcross) std::fill_n(row + right, bw - right, padCell);
              }
          }
          const T* cells = reinterpret_cast<const T*>(native);
          for (int32_t y = w.row0; y < w.row0 + w.rows; ++y) {
            const int32_t k = y / blockRows;
            T* row = reinterpret_cast<T*>(rowBuffer[static_cast<size_t>(k)]) +
                     static_cast<size_t>(y - k * blockRows) * static_cast<size_t>(blockCols);
            const T* from = cells + static_cast<size_t>(y - w.row0) * static_cast<size_t>(grid.cols);
            for (size_t x = 0; x < blocksAcross; ++x) {
              const size_t x0 = x * static_cast<size_t>(blockCols);
              std::copy_n(from + x0, std::min<size_t>(blockCols, grid.cols - x0), row + x * outBlockBytes / sizeof(T));
            }
          }
        });
        lock.lock();
      }
      if (direct || ringed) {
        for (int32_t k = firstRow; k <= lastRow; ++k) {
          const int32_t top = std::max(w.row0, k * blockRows), bottom = std::min(w.row0 + w.rows, (k + 1) * blockRows);
          rowsLeft[static_cast<size_t>(k)] -= bottom - top;
        }
        // From the pool, written once the block is done (writeWhole), or
        // by a block waiting for room. From the whole output, written now:
        // while a compressed row is written the reads wait, which leaves
        // the processors to the compression.
        if (tileFile) {
          // The rows this block made whole, which no other block reaches
          // now, are written once the block is done (writeRows).
          for (int32_t k = firstRow; k <= lastRow; ++k)
            if (rowsLeft[static_cast<size_t>(k)] == 0) s.whole.push_back(k);
          return;
        }
        if (ringed) {
          if (waiting > 0 && nextBlockRow < rowsLeft.size() && rowsLeft[nextBlockRow] == 0) roomChanged.notify_all();
          return;
        }
        writeReady(lock);
        return;
      } else if (band->RasterIO(GF_Write, 0, w.row0, w.cols, w.rows, native, w.cols, w.rows, ToGdal(spec.outType), 0, 0,
                         nullptr) != CE_None)
        watch.NoteFailure(CPLGetLastErrorMsg());
      // Written blocks go to the file now, not all at once on closing.
      else
        for (int32_t k = w.row0 / blockRows; k <= (w.row0 + w.rows - 1) / blockRows && !watch.Failed(); ++k) {
          const int32_t top = std::max(w.row0, k * blockRows), bottom = std::min(w.row0 + w.rows, (k + 1) * blockRows);
          if ((rowsLeft[static_cast<size_t>(k)] -= bottom - top) > 0) continue;
          for (int32_t x = 0; x * blockCols < grid.cols; ++x)
            if (band->FlushBlock(x, k) != CE_None) {
              watch.NoteFailure(CPLGetLastErrorMsg());
              break;
            }
        }
      if (watch.Failed()) ThrowWriteFailure(watch, spec.output.path);
    };
    RunPass(spec.inputs, grid, options, pass, spec.progress, place,
            tileFile ? std::function<void(int)>(writeRows)
            : ringed ? std::function<void(int)>(writeWhole)
                     : std::function<void(int)>(),
            stopping);
    if (spec.finish) spec.finish(*out);
    data::WriteWatch watch;
    out->FlushCache();
    // The last blocks and the file's directory are written on closing.
    out.reset();
    if (watch.Failed()) ThrowWriteFailure(watch, spec.output.path);
    std::string why;
    if (tileFile && !tileFile->Finish(&why))
      throw OpError(E_FAIL, "Cannot write the output '" + spec.output.path + "': " + why + ".");
    for (const Scratch& s : scratch) stats.Merge(s.stats);
  }
  if (byCopy) {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    auto whole = OpenRaster(writeAt);
    CPLStringList co(
        data::RasterCreationOptionList(spec.output.driver, ToGdal(spec.outType), 0, spec.output.creationOptions), TRUE);
    data::WriteWatch watch;
    GDALDataset* copy = driver->CreateCopy(temp.Path().c_str(), whole.get(), FALSE, co.List(), nullptr, nullptr);
    if (copy) GDALClose(copy);
    else watch.NoteFailure(CPLGetLastErrorMsg());
    if (watch.Failed()) ThrowWriteFailure(watch, spec.output.path);
  }
  if (spec.output.keepStatistics && !spec.output.temporary) {
    // The levels come from the cells still held, not from the file read back.
    bool built = false;
    HRESULT hr = written.empty() ? S_OK
                                 : data::BuildOutputPyramidsFromCells(temp.Path(), written.data(), &built,
                                                                      spec.output.path);
    if (SUCCEEDED(hr) && !built) hr = data::BuildOutputPyramids(temp.Path(), spec.output.path);
    if (FAILED(hr)) throw OpError(hr, data::LastErrorMessage());
  }
  if (spec.output.keepStatistics)
    StoreStatisticsAndHistogram(temp.Path(), spec.output.path, stats, spec.outType,
                                written.empty() ? nullptr : written.data(), options);
  temp.Commit();
}

}  // namespace quor::raster
