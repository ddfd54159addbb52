/*
 * Moves raster cells between the caller's memory and a GDAL band a block at a time, without
 * filling GDAL's block cache, and can write the tiles of a TIFF straight to its file. The block
 * functions return false for a layout they do not handle, and the cells then have to go another
 * way. For whole files, TileRowFile::Begin has GDAL write the header and one tile and works out
 * where the others belong, WriteRow puts rows of tiles there, and Finish enters their places in
 * the directory and closes the file. The three must run in that order.
 */
#include "platform/host/data/direct_blocks.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor::data {

namespace {

// One block of the calling thread, reused from block to block.
std::byte* BlockBuffer(size_t bytes) {
  // The buffer grows and does not shrink, and it still holds the cells of the previous block. A
  // second call on the same thread returns the same memory or moves it, so two results cannot be
  // used side by side.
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
  // The factors are widened before multiplying, so large block sizes do not overflow int. The
  // limit bounds what each thread keeps in BlockBuffer.
  b.usable = b.bw > 0 && b.bh > 0 && b.cellBytes > 0 &&
             static_cast<size_t>(b.bw) * static_cast<size_t>(b.bh) * b.cellBytes <= kDirectBlockBytes;
  return b;
}

// A window may end inside a block only at the band's edge. With 256-cell blocks in a band 1000
// wide, col0 768 with cols 232 passes, since 768 + 232 = 1000, while cols 200 does not. The block
// sizes must not be zero, so callers test usable first.
bool WholeBlocks(const Blocks& b, GDALRasterBand& band, int col0, int row0, int cols, int rows) {
  const int xs = band.GetXSize(), ys = band.GetYSize();
  return col0 % b.bw == 0 && row0 % b.bh == 0 && (cols % b.bw == 0 || col0 + cols == xs) &&
         (rows % b.bh == 0 || row0 + rows == ys) && col0 + cols <= xs && row0 + rows <= ys;
}

// Whether a NoData of the band is one MarkNoData compares as GDAL's NoData
// mask does; any other (a fraction or out of range for integers, past the
// range of a float) is left to GDAL.
bool Markable(GDALDataType type, double noData) {
  // NaN fails both range comparisons, so it is refused for the integer types.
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
      // A finite value past the float range must not reach the cast in MarkRow, where the
      // conversion would be undefined.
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
    // NaN compares unequal to itself, so the plain comparison below would mark each NaN cell as
    // valid.
    if (std::isnan(noData)) {
      for (int i = 0; i < n; ++i) valid[i] = !std::isnan(cells[i]);
      return;
    }
  }
  // Markable has already made sure that the value fits T. For float cells the cast also rounds
  // NoData as the stored cells were: 0.1 as a double would match no float cell.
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
    // This is Float64; Markable turns away the types not listed here.
    default: return MarkRow(reinterpret_cast<const double*>(cells), n, noData, valid);
  }
}

}  // namespace

// After a false return dst and validity may be partly filled, since a block can fail midway, so
// the caller has to read the whole window again.
bool ReadBlocksDirect(GDALRasterBand& band, int col0, int row0, int cols, int rows, void* dst, GDALDataType type,
                      size_t pixelBytes, size_t lineBytes, bool wholeBlocksOnly, uint8_t* validity) {
  const Blocks b = BlocksOf(band);
  if (!b.usable || cols <= 0 || rows <= 0) return false;
  if (wholeBlocksOnly && !WholeBlocks(b, band, col0, row0, cols, rows)) return false;
  if (col0 < 0 || row0 < 0 || col0 + cols > band.GetXSize() || row0 + rows > band.GetYSize()) return false;
  std::optional<double> noData;
  if (validity) {
    // The flags are compared whole, not bit by bit: NoData combined with another kind of mask is
    // not taken for plain NoData.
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
  // Runs over the blocks the window touches. With row0 300, rows 300 and blocks 256 high, by goes
  // from 1 to 2, as 2 * 256 = 512 is below 600 and 3 * 256 = 768 is not.
  for (int by = row0 / b.bh; by * b.bh < row0 + rows; ++by)
    for (int bx = col0 / b.bw; bx * b.bw < col0 + cols; ++bx) {
      const std::byte* block = nullptr;
      // A cached block may hold cells not yet written to the file, which ReadBlock would miss, so
      // the cache is asked first. The lock keeps the block in memory until DropLock below; a
      // return added in between would leave it locked.
      GDALRasterBlock* cached = band.TryGetLockedBlockRef(bx, by);
      if (cached) {
        block = static_cast<const std::byte*>(cached->GetDataRef());
      } else {
        if (!buffer) buffer = BlockBuffer(blockBytes);
        if (band.ReadBlock(bx, by, buffer) != CE_None) return false;
        block = buffer;
      }
      // The part of this block inside the window, in band cells; the offsets below count from the
      // block's and the window's own corners.
      const int x0 = std::max(col0, bx * b.bw), x1 = std::min(col0 + cols, (bx + 1) * b.bw);
      const int y0 = std::max(row0, by * b.bh), y1 = std::min(row0 + rows, (by + 1) * b.bh);
      for (int y = y0; y < y1; ++y) {
        const std::byte* from = block + (static_cast<size_t>(y - by * b.bh) * b.bw + (x0 - bx * b.bw)) * b.cellBytes;
        auto* to = static_cast<std::byte*>(dst) + static_cast<size_t>(y - row0) * lineBytes +
                   static_cast<size_t>(x0 - col0) * pixelBytes;
        GDALCopyWords64(from, stored, static_cast<int>(b.cellBytes), to, type, static_cast<int>(pixelBytes), x1 - x0);
        if (validity) {
          // validity is packed with cols bytes a row, whatever lineBytes is. The test uses the
          // stored cells, because conversion to the caller's type could change the NoData value.
          uint8_t* v = validity + static_cast<size_t>(y - row0) * cols + (x0 - col0);
          if (noData) MarkNoData(stored, from, x1 - x0, *noData, v);
          else std::fill_n(v, x1 - x0, uint8_t{1});
        }
      }
      if (cached) cached->DropLock();
    }
  return true;
}

// src must hold cells of the band's own type without gaps within a row, as they are copied byte
// for byte. False with *failed unset means nothing was written; with it set, earlier blocks may
// already be.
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
      // A block past the band's edge is first filled with padCell; otherwise its outer cells would
      // carry leftovers of the previous block. In a band 1000 wide with 256-cell blocks, the last
      // one has w = 232 and 24 padded columns.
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

namespace {

// Whole reads and writes at an offset, short ones continued.
bool ReadAt(int fd, void* to, size_t n, uint64_t at) {
  auto* p = static_cast<std::byte*>(to);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ends before n bytes were read, which counts as a failure.
    if (got <= 0) return false;
    p += got, n -= static_cast<size_t>(got), at += static_cast<uint64_t>(got);
  }
  return true;
}

bool WriteAt(int fd, const void* from, size_t n, uint64_t at) {
  const auto* p = static_cast<const std::byte*>(from);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    // Without this a write that makes no progress would loop forever; errno is set so that the
    // caller has a reason to report.
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    p += put, n -= static_cast<size_t>(put), at += static_cast<uint64_t>(put);
  }
  return true;
}

uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before its shift, as a byte of 128 or more shifted by 24 would not fit a
  // signed int.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Missing or non-numeric text gives 0, which Begin takes as no usable answer.
uint64_t NumberOf(const char* text) { return text ? std::strtoull(text, nullptr, 10) : 0; }

// Where the tile offsets (324) and sizes (325) of the first directory of
// a little-endian classic TIFF are, and the bytes of each value (SHORT or
// LONG), one a tile, in the entry itself when they fit. False when they
// are not so.
struct TileArrayPlaces {
  // Index 0 is for the offsets, 1 for the sizes; a place of 0 means the entry was not found.
  uint64_t at[2] = {0, 0};
  size_t bytes[2] = {0, 0};
};

// An entry has 12 bytes: tag, type, count, then the value or its place at byte 8. BigTIFF and
// big-endian files fail the header comparison.
bool TileArrays(int fd, uint32_t tiles, TileArrayPlaces* places) {
  uint8_t header[8], countOf[2];
  if (!ReadAt(fd, header, sizeof header, 0) || std::memcmp(header, "II*\0", 4) != 0 ||
      !ReadAt(fd, countOf, 2, Le32(header + 4)))
    return false;
  const uint64_t first = uint64_t{Le32(header + 4)} + 2;
  std::vector<uint8_t> entries(size_t{Le16(countOf)} * 12);
  if (!ReadAt(fd, entries.data(), entries.size(), first)) return false;
  *places = {};
  for (size_t e = 0; e < entries.size(); e += 12) {
    const uint16_t tag = Le16(&entries[e]), type = Le16(&entries[e + 2]);
    if (tag != 324 && tag != 325) continue;
    if ((type != 3 && type != 4) || Le32(&entries[e + 4]) != tiles) return false;
    const size_t bytes = type == 3 ? 2 : 4;
    places->bytes[tag - 324] = bytes;
    // Two SHORT values take 4 bytes and sit in the entry itself, at first + e + 8; two LONG values
    // take 8, so the entry holds the place of the array instead.
    places->at[tag - 324] = tiles * bytes <= 4 ? first + e + 8 : Le32(&entries[e + 8]);
  }
  return places->at[0] != 0 && places->at[1] != 0;
}

}  // namespace

TileRowFile::~TileRowFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A false return before the first WriteBlock leaves the band untouched; after it, the first tile
// holds marker cells. The file may also stay open until the destructor runs.
bool TileRowFile::Begin(GDALRasterBand& band, const std::string& path, double noData) {
  const Blocks b = BlocksOf(band);
  if (!b.usable || b.bw >= band.GetXSize() && b.bh >= band.GetYSize()) return false;
  const uint64_t across = static_cast<uint64_t>((band.GetXSize() + b.bw - 1) / b.bw);
  const uint64_t down = static_cast<uint64_t>((band.GetYSize() + b.bh - 1) / b.bh);
  tileBytes_ = static_cast<size_t>(b.bw) * static_cast<size_t>(b.bh) * b.cellBytes;
  rowBytes_ = static_cast<size_t>(across) * tileBytes_;
  if (across * down > std::numeric_limits<uint32_t>::max()) return false;
  tiles_ = static_cast<uint32_t>(across * down);
  // GDAL writes the header and the first tile; a tile of NoData only (or
  // zeros) it would leave out of a sparse file.
  std::vector<std::byte> tile(tileBytes_);
  const GDALDataType type = band.GetRasterDataType();
  // Finds a first cell that is neither zero nor NoData. In a Byte band with NoData 1, mark 1 is
  // refused and mark 2 is used. The marker goes away when row 0 is written over it.
  for (unsigned mark = 1;; ++mark) {
    tile[0] = static_cast<std::byte>(mark);
    double first = 0;
    GDALCopyWords64(tile.data(), type, 0, &first, GDT_Float64, 0, 1);
    if (first != noData && first != 0) break;
  }
  if (band.WriteBlock(0, 0, tile.data()) != CE_None) return false;
  // Reading it back sends what GDAL still holds of it to the file.
  if (band.ReadBlock(0, 0, tile.data()) != CE_None) return false;
  first_ = NumberOf(band.GetMetadataItem("BLOCK_OFFSET_0_0", "TIFF"));
  // The stored size must be the plain tile's, since WriteRow adds no compression. Drivers that do
  // not report these items give 0 and are refused.
  if (first_ == 0 || NumberOf(band.GetMetadataItem("BLOCK_SIZE_0_0", "TIFF")) != tileBytes_) return false;
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  TileArrayPlaces places;
  // The first tile has to be the last thing in the file, so that the tiles after it overwrite
  // nothing.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) != first_ + tileBytes_ ||
      !TileArrays(fd_, tiles_, &places))
    return false;
  const uint64_t end = first_ + static_cast<uint64_t>(tiles_) * tileBytes_;
  // Classic TIFF offsets have 32 bits. Tiles of 262144 bytes stop short of 16384 of them, as that
  // many alone make 4294967296 bytes.
  if (end > std::numeric_limits<uint32_t>::max()) return false;
  // Every tile's room at once: the kernel then finds its blocks page by
  // page instead of reserving them. Where the file system has no such call
  // the writes find room as they go.
  (void)::fallocate(fd_, 0, static_cast<off_t>(first_ + tileBytes_), static_cast<off_t>(end - first_ - tileBytes_));
  return true;
}

// tiles holds one full row of tiles, each complete and padded at the edges. Each row has its own
// fixed place and no file position is shared, so rows can be written in any order. With 4 tiles of
// 65536 bytes across, row 2 starts at first_ + 524288.
bool TileRowFile::WriteRow(int k, const std::byte* tiles) const {
  return WriteAt(fd_, tiles, rowBytes_, first_ + static_cast<uint64_t>(k) * rowBytes_);
}

bool TileRowFile::Finish(std::string* why) {
  // GDAL stored the first tile's offset and size and left the others empty.
  TileArrayPlaces places;
  const bool found = TileArrays(fd_, tiles_, &places);
  for (int a = 0; a < 2 && found; ++a) {
    const size_t bytes = places.bytes[a];
    std::vector<uint8_t> was(size_t{tiles_} * bytes), now(was.size());
    if (!ReadAt(fd_, was.data(), was.size(), places.at[a])) break;
    for (uint32_t i = 0; i < tiles_; ++i) {
      // With first_ 1000 and tiles of 65536 bytes, tile 2 gets offset 1000 + 131072 = 132072; in
      // the second pass every tile gets size 65536.
      const uint64_t v = a == 0 ? first_ + uint64_t{i} * tileBytes_ : tileBytes_;
      uint64_t stored = 0;
      for (size_t byte = 0; byte < bytes; ++byte) {
        now[i * bytes + byte] = static_cast<uint8_t>(v >> (8 * byte));
        stored |= uint64_t{was[i * bytes + byte]} << (8 * byte);
      }
      // Anything but the first tile's expected value and zeros after it means that GDAL placed
      // tiles itself, and the entries are not replaced. The second test refuses a value too wide
      // for its entry, such as size 65536 in a SHORT.
      if (stored != (i == 0 ? v : 0) || v >> (8 * bytes) != 0) {
        *why = "its tiles are not where they were written";
        return false;
      }
    }
    if (!WriteAt(fd_, now.data(), now.size(), places.at[a])) {
      *why = std::strerror(errno);
      return false;
    }
    if (a == 1) {
      // fd_ is cleared before closing, so the destructor does not close the descriptor again. A
      // failed close is reported because some file systems tell of a lost write only then.
      const int fd = std::exchange(fd_, -1);
      if (::close(fd) != 0) {
        *why = std::strerror(errno);
        return false;
      }
      return true;
    }
  }
  *why = "its tiles are not where they were written";
  return false;
}

}  // namespace quor::data
