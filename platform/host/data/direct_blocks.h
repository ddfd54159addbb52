#pragma once
// Whole stored blocks moved straight between a raster band's file and a
// caller's buffer, past GDAL's block cache. A cached block is allocated
// afresh (and zeroed by the kernel) for every block read or written, kept
// until the cache is full, and taken under one lock for every thread; a
// pass that reads or writes each block once needs none of that.
#include "platform/com/types.h"

#include <gdal.h>

#include <cstddef>
#include <cstdint>
#include <string>

class GDALRasterBand;

namespace quor::data {

// The largest stored block moved so; a larger one goes through the cache.
inline constexpr size_t kDirectBlockBytes = size_t{16} << 20;

// Reads columns col0.. and rows row0.. of the band into dst as cells of
// type (pixelBytes apart, rows lineBytes apart), a stored block at a time; a
// block the cache holds (written and not yet flushed) is taken from there.
// With wholeBlocksOnly, only a window of whole blocks (cut at the band's
// edges) is read so, and a part of a block is left to the cache, where a
// neighbouring read may find it. When validity is given it gets 1 for a cell
// with data and 0 for the band's NoData, for a band whose mask is its NoData
// (or has none). False when the window cannot be read so, or a read failed:
// the caller reads through GDAL instead, which reports the failure.
bool ReadBlocksDirect(GDALRasterBand& band, int col0, int row0, int cols, int rows, void* dst, GDALDataType type,
                      size_t pixelBytes, size_t lineBytes, bool wholeBlocksOnly, uint8_t* validity = nullptr);

// Writes the window of whole blocks (cut at the band's edges) from src,
// cells of the band's own type, rows lineBytes apart; the cells of an edge
// block outside the band are padCell (one cell of the band's type). False,
// with nothing written, when the window is not of whole blocks; a failed
// write also returns false with GDAL's error standing (a WriteWatch sees it).
bool WriteBlocksDirect(GDALRasterBand& band, int col0, int row0, int cols, int rows, const void* src, size_t lineBytes,
                       const void* padCell, bool* failed);

// An uncompressed, tiled, little-endian classic GeoTIFF just created (with
// SPARSE_OK=TRUE, so that GDAL fills no block on closing) whose tiles the
// caller writes itself, a whole row of tiles in one call, from any thread
// and in any order, into room taken for all of them at once. Through GDAL
// one thread copies every tile twice (into GDAL's small write buffer, then
// into the file) while the others wait for room. The file ends as GDAL
// writing the tiles in order leaves it: each at the offset GDAL would give
// it, the offsets and sizes stored once GDAL has closed the file.
class TileRowFile {
 public:
  TileRowFile() = default;
  ~TileRowFile();
  TileRowFile(const TileRowFile&) = delete;
  TileRowFile& operator=(const TileRowFile&) = delete;

  // Before any block of band (of the dataset at path) is written: GDAL
  // writes the file's header and first tile, whose place gives the others'.
  // False when the file is not laid out so; the caller then makes it again
  // through GDAL alone.
  bool Begin(GDALRasterBand& band, const std::string& path, double noData);
  // Writes the row k of tiles, laid out one after another as stored. False
  // with errno set when the write failed.
  bool WriteRow(int k, const std::byte* tiles) const;
  // Once GDAL has closed the file: its tile offsets and sizes are stored.
  // False with a reason in why when they cannot be.
  bool Finish(std::string* why);

 private:
  int fd_ = -1;
  uint64_t first_ = 0;  // the offset of the first tile
  size_t tileBytes_ = 0, rowBytes_ = 0;
  uint32_t tiles_ = 0;
};

}  // namespace quor::data
