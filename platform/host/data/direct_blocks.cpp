#include "platform/host/data/direct_blocks.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace quor::data {

namespace {

// One block of the calling thread, reused from block to block.
std::byte* BlockBuffer(size_t bytes) {
  thread_local std::vector<std::byte> buffer;
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer.data();
}

struct Blocks {
  int bw = 0, bh = 0;
  size_t cellBytes = 0;
  bool usable = false;
};

Blocks BlocksOf(GDALRasterBand& band) {
  Blocks b;
  band.GetBlockSize(&b.bw, &b.bh);
  b.cellBytes = static_cast<size_t>(GDALGetDataTypeSizeBytes(band.GetRasterDataType()));
  b.usable = b.bw > 0 && b.bh > 0 && b.cellBytes > 0 &&
             static_cast<size_t>(b.bw) * static_cast<size_t>(b.bh) * b.cellBytes <= kDirectBlockBytes;
  return b;
}

bool WholeBlocks(const Blocks& b, GDALRasterBand& band, int col0, int row0, int cols, int rows) {
  const int xs = band.GetXSize(), ys = band.GetYSize();
  return col0 % b.bw == 0 && row0 % b.bh == 0 && (cols % b.bw == 0 || col0 + cols == xs) &&
         (rows % b.bh == 0 || row0 + rows == ys) && col0 + cols <= xs && row0 + rows <= ys;
}

// Whether a NoData of the band is one MarkNoData compares as GDAL's NoData
// mask does; any other (a fraction or out of range for integers, past the
// range of a float) is left to GDAL.
bool Markable(GDALDataType type, double noData) {
  auto within = [&](double lo, double hi) { return noData >= lo && noData <= hi && std::floor(noData) == noData; };
  switch (type) {
    case GDT_Byte: return within(0, 255);
#if GDAL_VERSION_NUM >= 3070000
    case GDT_Int8: return within(-128, 127);
#endif
    case GDT_UInt16: return within(0, 65535);
    case GDT_Int16: return within(-32768, 32767);
    case GDT_UInt32: return within(0, 4294967295.0);
    case GDT_Int32: return within(-2147483648.0, 2147483647.0);
    case GDT_Float32:
      return std::isnan(noData) || std::isinf(noData) || std::fabs(noData) <= std::numeric_limits<float>::max();
    case GDT_Float64: return true;
    default: return false;
  }
}

// Marks the cells of a row that hold the band's NoData as 0, the rest 1,
// by the cell's value in the band's own type, NaN for a NaN NoData.
template <class T>
void MarkRow(const T* cells, int n, double noData, uint8_t* valid) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(noData)) {
      for (int i = 0; i < n; ++i) valid[i] = !std::isnan(cells[i]);
      return;
    }
  }
  const T nd = static_cast<T>(noData);
  for (int i = 0; i < n; ++i) valid[i] = cells[i] != nd;
}

void MarkNoData(GDALDataType type, const std::byte* cells, int n, double noData, uint8_t* valid) {
  switch (type) {
    case GDT_Byte: return MarkRow(reinterpret_cast<const uint8_t*>(cells), n, noData, valid);
#if GDAL_VERSION_NUM >= 3070000
    case GDT_Int8: return MarkRow(reinterpret_cast<const int8_t*>(cells), n, noData, valid);
#endif
    case GDT_UInt16: return MarkRow(reinterpret_cast<const uint16_t*>(cells), n, noData, valid);
    case GDT_Int16: return MarkRow(reinterpret_cast<const int16_t*>(cells), n, noData, valid);
    case GDT_UInt32: return MarkRow(reinterpret_cast<const uint32_t*>(cells), n, noData, valid);
    case GDT_Int32: return MarkRow(reinterpret_cast<const int32_t*>(cells), n, noData, valid);
    case GDT_Float32: return MarkRow(reinterpret_cast<const float*>(cells), n, noData, valid);
    default: return MarkRow(reinterpret_cast<const double*>(cells), n, noData, valid);
  }
}

}  // namespace

bool ReadBlocksDirect(GDALRasterBand& band, int col0, int row0, int cols, int rows, void* dst, GDALDataType type,
                      size_t pixelBytes, size_t lineBytes, bool wholeBlocksOnly, uint8_t* validity) {
  const Blocks b = BlocksOf(band);
  if (!b.usable || cols <= 0 || rows <= 0) return false;
  if (wholeBlocksOnly && !WholeBlocks(b, band, col0, row0, cols, rows)) return false;
  if (col0 < 0 || row0 < 0 || col0 + cols > band.GetXSize() || row0 + rows > band.GetYSize()) return false;
  std::optional<double> noData;
  if (validity) {
    const int flags = band.GetMaskFlags();
    if (flags == GMF_NODATA) {
      int has = 0;
      const double nd = band.GetNoDataValue(&has);
      if (!has || !Markable(band.GetRasterDataType(), nd)) return false;
      noData = nd;
    } else if (flags != GMF_ALL_VALID) {
      return false;  // a mask of its own: GDAL reads it
    }
  }
  const GDALDataType stored = band.GetRasterDataType();
  const size_t blockBytes = static_cast<size_t>(b.bw) * static_cast<size_t>(b.bh) * b.cellBytes;
  std::byte* buffer = nullptr;
  for (int by = row0 / b.bh; by * b.bh < row0 + rows; ++by)
    for (int bx = col0 / b.bw; bx * b.bw < col0 + cols; ++bx) {
      const std::byte* block = nullptr;
      GDALRasterBlock* cached = band.TryGetLockedBlockRef(bx, by);
      if (cached) {
        block = static_cast<const std::byte*>(cached->GetDataRef());
      } else {
        if (!buffer) buffer = BlockBuffer(blockBytes);
        if (band.ReadBlock(bx, by, buffer) != CE_None) return false;
        block = buffer;
      }
      const int x0 = std::max(col0, bx * b.bw), x1 = std::min(col0 + cols, (bx + 1) * b.bw);
      const int y0 = std::max(row0, by * b.bh), y1 = std::min(row0 + rows, (by + 1) * b.bh);
      for (int y = y0; y < y1; ++y) {
        const std::byte* from = block + (static_cast<size_t>(y - by * b.bh) * b.bw + (x0 - bx * b.bw)) * b.cellBytes;
        auto* to = static_cast<std::byte*>(dst) + static_cast<size_t>(y - row0) * lineBytes +
                   static_cast<size_t>(x0 - col0) * pixelBytes;
        GDALCopyWords64(from, stored, static_cast<int>(b.cellBytes), to, type, static_cast<int>(pixelBytes), x1 - x0);
        if (validity) {
          uint8_t* v = validity + static_cast<size_t>(y - row0) * cols + (x0 - col0);
          if (noData) MarkNoData(stored, from, x1 - x0, *noData, v);
          else std::fill_n(v, x1 - x0, uint8_t{1});
        }
      }
      if (cached) cached->DropLock();
    }
  return true;
}

bool WriteBlocksDirect(GDALRasterBand& band, int col0, int row0, int cols, int rows, const void* src, size_t lineBytes,
                       const void* padCell, bool* failed) {
  *failed = false;
  const Blocks b = BlocksOf(band);
  if (!b.usable || cols <= 0 || rows <= 0 || !WholeBlocks(b, band, col0, row0, cols, rows)) return false;
  const size_t blockCells = static_cast<size_t>(b.bw) * static_cast<size_t>(b.bh);
  std::byte* block = BlockBuffer(blockCells * b.cellBytes);
  for (int by = row0 / b.bh; by * b.bh < row0 + rows; ++by)
    for (int bx = col0 / b.bw; bx * b.bw < col0 + cols; ++bx) {
      const int w = std::min(b.bw, col0 + cols - bx * b.bw), h = std::min(b.bh, row0 + rows - by * b.bh);
      if (w < b.bw || h < b.bh)
        for (size_t i = 0; i < blockCells; ++i) std::memcpy(block + i * b.cellBytes, padCell, b.cellBytes);
      for (int y = 0; y < h; ++y)
        std::memcpy(block + static_cast<size_t>(y) * b.bw * b.cellBytes,
                    static_cast<const std::byte*>(src) + static_cast<size_t>(by * b.bh + y - row0) * lineBytes +
                        static_cast<size_t>(bx * b.bw - col0) * b.cellBytes,
                    static_cast<size_t>(w) * b.cellBytes);
      // A copy the cache holds is older than these cells: dropped unwritten.
      band.FlushBlock(bx, by, FALSE);
      if (band.WriteBlock(bx, by, block) != CE_None) {
        *failed = true;
        return false;
      }
    }
  return true;
}

}  // namespace quor::data
