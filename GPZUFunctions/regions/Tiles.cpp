/*
 * Keeps grid tiles in scratch files and brings them into memory on demand. An initialTile takes
 * values and NoData bytes, saves them, and is the source a rasterTile is built from; TileSet then
 * turns a grid index into a tile and a cell, loading, swapping out and applying postponed state
 * changes as it goes. Saving and loading a tile share one open file and its position, so each
 * starts with a rewind or a new file.
 */
#include "GPZUFunctions/regions/Tiles.h"

#include "GPZUFunctions/regions/RegionSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace regions {

namespace {
thread_local std::string t_scratch;
}  // namespace

std::string ScratchFolder() {
  if (!t_scratch.empty()) return t_scratch;
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

ScopedScratchFolder::ScopedScratchFolder(std::string folder) : previous_(t_scratch) {
  if (!folder.empty()) t_scratch = std::move(folder);
}

// Scopes on one thread must end in reverse order, as each puts back the folder it found.
ScopedScratchFolder::~ScopedScratchFolder() { t_scratch = previous_; }

std::unique_ptr<ScratchFile> ScratchFile::Create(const std::string& baseName) {
  std::string pattern = ScratchFolder() + "/" + baseName + "_XXXXXX";
  // mkstemp writes the final name over the X's, so it needs the string's own writable buffer.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  ::unlink(pattern.c_str());
  FILE* f = ::fdopen(fd, "w+b");
  // Until fdopen succeeds no FILE owns the descriptor, so it has to be closed directly.
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ScratchFile>(new ScratchFile(f));
}

ScratchFile::~ScratchFile() {
  if (file_) std::fclose(file_);
}

namespace {

std::string TileName(const char* kind, int32_t id) {
  return std::string(kind) + "_" + std::to_string(::getpid()) + "_" + std::to_string(id);
}

bool WriteAll(FILE* f, const void* p, size_t n) { return std::fwrite(p, 1, n, f) == n && !std::ferror(f); }
bool ReadAll(FILE* f, void* p, size_t n) { return std::fread(p, 1, n, f) == n && !std::ferror(f); }

bool WriteHeader(FILE* f, int32_t c0, int32_t r0, int32_t c, int32_t r) {
  const int32_t h[4] = {c0, r0, c, r};
  return WriteAll(f, h, sizeof h);
}
// Rewinds the tile's file and reads its place and size back.
bool ReadHeader(const std::unique_ptr<ScratchFile>& file, int32_t& c0, int32_t& r0, int32_t& c, int32_t& r) {
  // A tile that was never saved has no file and fails here. On success the position is just past
  // the 16 header bytes, where both Load methods read on.
  if (!file) return false;
  std::rewind(file->get());
  int32_t h[4];
  if (!ReadAll(file->get(), h, sizeof h)) return false;
  c0 = h[0], r0 = h[1], c = h[2], r = h[3];
  return true;
}

}  // namespace

// ---------------------------------------------------------------- initialTile

initialTile::initialTile(int32_t id_, int32_t c0, int32_t r0, int32_t c, int32_t r)
    : id(id_), firstColumn(c0), firstRow(r0), columns(c), rows(r) {}

void initialTile::SetData(const double* v, const uint8_t* nd, size_t count) {
  values.assign(v, v + count);
  hasValues = true;
  if (nd) noDataBytes.assign(nd, nd + count);
  else noDataBytes.clear();
}

int initialTile::Save() {
  if (!dataFile_) dataFile_ = ScratchFile::Create(TileName("tile", id));
  else std::rewind(dataFile_->get());
  if (!dataFile_) return -1;
  FILE* f = dataFile_->get();
  // The count comes from the tile's size, not from the vector, so values must still hold columns x
  // rows entries: save before FreeData, not after.
  const size_t n = static_cast<size_t>(columns) * rows;
  if (!WriteHeader(f, firstColumn, firstRow, columns, rows) || !WriteAll(f, values.data(), n * sizeof(double)) ||
      std::fflush(f) != 0) {
    ReportCritical("\nCritical error: cannot write tile file. Aborting.");
    dataFile_.reset();
    return -3;
  }
  if (noDataBytes.empty()) return 0;
  noDataFile_.reset();
  noDataFile_ = ScratchFile::Create(TileName("tile_nd", id));
  if (!noDataFile_) return -2;
  if (!WriteAll(noDataFile_->get(), noDataBytes.data(), n) || std::fflush(noDataFile_->get()) != 0) {
    ReportCritical("\nCritical error: cannot write tile file. Aborting.");
    noDataFile_.reset();
    return -3;
  }
  noDataFileWritten = true;
  return 0;
}

void initialTile::SaveOrThrow() {
  if (Save() < 0) throw TileFileError("Error saving termporary tiles.");
}

void initialTile::FreeData() {
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<double>().swap(values);
  std::vector<uint8_t>().swap(noDataBytes);
  hasValues = false;
}

bool initialTile::Load() {
  if (hasValues) return true;
  if (!ReadHeader(dataFile_, firstColumn, firstRow, columns, rows)) return false;
  FILE* f = dataFile_->get();
  const size_t n = static_cast<size_t>(columns) * rows;
  values.resize(n);
  if (!ReadAll(f, values.data(), n * sizeof(double))) {
    FreeData();
    return false;
  }
  hasValues = true;
  if (!noDataFileWritten) return true;
  if (!noDataFile_) return false;
  noDataBytes.resize(n);
  std::rewind(noDataFile_->get());
  return ReadAll(noDataFile_->get(), noDataBytes.data(), n);
}

void initialTile::LoadOrThrow() {
  if (!Load()) throw TileFileError("Error reading temporary file.");
}

// ---------------------------------------------------------------- rasterTile

rasterTile::rasterTile(const initialTile& from)
    : id(from.id), firstColumn(from.firstColumn), firstRow(from.firstRow), columns(from.columns), rows(from.rows),
      cellCount(from.columns * from.rows), cells(new RegionCell[static_cast<size_t>(cellCount)]()) {
  // The cells start zeroed, so each is available until its NoData bit is set. The source tile must
  // have its values in memory. Row and column stay 0 here; Load fills them in.
  const bool nd = !from.noDataBytes.empty();
  for (int32_t i = 0; i < cellCount; ++i) {
    cells[i].value = from.values[i];
    if (nd && from.noDataBytes[i]) cells[i].flags = RegionCell::kNoData;
  }
}

int rasterTile::Save() {
  if (!file_) file_ = ScratchFile::Create(TileName("raster_tile", id));
  else std::rewind(file_->get());
  if (!file_) return -1;
  FILE* f = file_->get();
  bool ok = WriteHeader(f, firstColumn, firstRow, columns, rows);
  if (ok && cells) {
    // Packs each cell into 30 bytes: three doubles, a float and two single bytes. Row and column
    // are left out because Load derives them from the cell's place in the tile. Fields go through
    // local copies and memcpy, since neither the packed struct nor the buffer keeps them aligned.
    std::vector<unsigned char> buf(static_cast<size_t>(cellCount) * kCellFileBytes);
    unsigned char* p = buf.data();
    for (int32_t i = 0; i < cellCount; ++i) {
      const RegionCell& c = cells[i];
      const double lat = c.latitude, lon = c.longitude, v = c.value;
      const float d = c.seedDistance;
      std::memcpy(p, &lat, 8);
      std::memcpy(p + 8, &lon, 8);
      std::memcpy(p + 16, &d, 4);
      std::memcpy(p + 20, &v, 8);
      p[28] = c.regionNumber;
      p[29] = static_cast<unsigned char>(c.flags & 0x7f);
      p += kCellFileBytes;
    }
    ok = WriteAll(f, buf.data(), buf.size());
  }
  if (!ok) ReportCritical("\nCritical error: cannot write tile file.");
  const bool flushed = std::fflush(f) == 0;
  dirty = false;
  if (!flushed) return -3;
  return ok ? 0 : -2;
}

void rasterTile::SaveOrThrow() {
  if (Save() < 0) throw TileFileError("Error saving tile data. ");
}

bool rasterTile::Load() {
  if (!ReadHeader(file_, firstColumn, firstRow, columns, rows)) return false;
  FILE* f = file_->get();
  cellCount = columns * rows;
  std::vector<unsigned char> buf(static_cast<size_t>(cellCount) * kCellFileBytes);
  if (!ReadAll(f, buf.data(), buf.size())) return false;
  // The old cells are replaced only once the whole body has been read. Setting the loaded flag is
  // left to the caller.
  cells.reset(new RegionCell[static_cast<size_t>(cellCount)]());
  const unsigned char* p = buf.data();
  for (int32_t i = 0; i < cellCount; ++i, p += kCellFileBytes) {
    RegionCell& c = cells[i];
    double lat, lon, v;
    float d;
    std::memcpy(&lat, p, 8);
    std::memcpy(&lon, p + 8, 8);
    std::memcpy(&d, p + 16, 4);
    std::memcpy(&v, p + 20, 8);
    c.latitude = lat, c.longitude = lon, c.seedDistance = d, c.value = v;
    c.regionNumber = p[28];
    c.flags = static_cast<uint8_t>(p[29] & 0x7f);
    // In a 256-column tile that starts at column 512, row 256, cell 300 is column 512 + 44 = 556,
    // row 256 + 1 = 257.
    c.column = firstColumn + i % columns;
    c.row = firstRow + i / columns;
  }
  return true;
}

bool rasterTile::EnsureLoaded() {
  // The result tells whether a read was needed. TileSet's loaded count is not touched, so its
  // sweeps that come through here set it to 0 at the end.
  if (loaded) return false;
  if (!Load()) throw TileFileError("Error reading tile file. Aborting.");
  loaded = true;
  return true;
}

void rasterTile::Unload() {
  // Drops the cells without saving them, so a dirty tile must be saved first.
  if (!loaded) return;
  cells.reset();
  loaded = false;
}

void rasterTile::ValueRange(double& min, double& max, bool& found) {
  EnsureLoaded();
  for (int32_t i = 0; i < cellCount; ++i) {
    const RegionCell& c = cells[i];
    if (!c.available()) continue;
    const double v = c.value;
    // found carries over from tile to tile; until it is set, min and max are ignored and the first
    // value becomes both.
    if (!found || v < min) min = v;
    if (!found || v > max) max = v;
    found = true;
  }
}

void rasterTile::ApplyReset() {
  EnsureLoaded();
  for (int32_t i = 0; i < cellCount; ++i) {
    RegionCell& c = cells[i];
    // State 1 is freed first and NoData cells are put into state 1 after that; the other order
    // would free them again. Data cells in states 2 to 7 keep their state.
    if (c.state() == 1) c.setState(0);
    if (c.noData()) c.setState(1);
    c.seedDistance = -1.0f;
    c.set(RegionCell::kInFrontier, false);
  }
  dirty = true;
}

void rasterTile::ResetStates(int s, bool match) {
  EnsureLoaded();
  for (int32_t i = 0; i < cellCount; ++i) {
    RegionCell& c = cells[i];
    // With match true this frees the cells in state s, otherwise all the others. state() is 0 to
    // 7, so (-1, false) frees every cell.
    if ((c.state() == s) == match) {
      c.setState(0);
      dirty = true;
    }
  }
}

// ---------------------------------------------------------------- TileSet

TileSet::TileSet(RasterTileMap& map, int32_t columns) : columns_(columns) {
  // A new rasterTile starts out loaded, so the count cannot simply begin at 0.
  for (auto& [k, t] : map)
    if (t->loaded) ++loadedCount_;
}

RegionCell* TileSet::GetCell(RasterTileMap& map, int64_t index, rasterTile** tile) {
  const uint64_t C = static_cast<uint64_t>(columns_);
  const int64_t row = static_cast<int64_t>(static_cast<uint64_t>(index) / C);
  const int64_t column = static_cast<int64_t>(static_cast<uint64_t>(index) % C);
  // On 1000 columns, index 300700 is row 300, column 700. The key is 156 x 1 + 2 = 158, and in
  // that 256-column tile the cell is 44 x 256 + 188 = 11452.
  const int64_t key = TileKey(columns_, column, row);
  rasterTile* t = lastTile_;
  if (key != lastKey_ || !t) {
    auto it = map.find(key);
    if (it == map.end()) {
      *tile = nullptr;
      return nullptr;
    }
    t = it->second.get();
    lastKey_ = key, lastTile_ = t;
  }
  // Room is made before the read. SwapOut frees the cells of all unpinned tiles, so a cell pointer
  // from an earlier call survives a later one for another tile only if its own tile is pinned.
  if (!t->loaded && loadedCount_ >= kMaxLoadedTiles) SwapOut(map);
  if (!t->loaded) {
    if (!t->Load()) throw TileFileError("Error reading tile file. Aborting.");
    t->loaded = true;
    ++loadedCount_;
  }
  // Postponed changes run on first access, reset before clear. With both pending, NoData cells end
  // in state 0 and are still unavailable through their NoData bit; the other order would leave
  // them in state 1.
  if (t->pendingReset) {
    t->ApplyReset();
    t->pendingReset = false;
  }
  if (t->pendingClear) {
    t->ResetStates(-1, false);
    t->pendingClear = false;
  }
  *tile = t;
  // Uses the tile's own width, as tiles at the right edge can be narrower than 256.
  const int64_t local = static_cast<int64_t>(t->columns) * (row & 255) + (column & 255);
  return local < t->cellCount ? &t->cells[local] : nullptr;
}

void TileSet::SwapOut(RasterTileMap& map) {
  if (loadedCount_ > kMaxLoadedTiles) std::fprintf(stderr, "\nerror(0): %d\n", loadedCount_);
  for (auto& [k, t] : map) {
    // Saves whether or not the tile is dirty. The tile object stays in the map, so lastTile_
    // remains usable and GetCell sees from loaded that it must read again.
    if (!t->loaded || t->pinned) continue;
    if (t->Save() < 0) throw TileFileError("Error saving tile data. ");
    t->cells.reset();
    t->loaded = false;
    --loadedCount_;
  }
  if (loadedCount_ > 1) std::fprintf(stdout, "\nerror(1): %d\n", loadedCount_);
}

void TileSet::ReleaseStateOne(RasterTileMap& map) {
  for (auto& [k, t] : map) {
    // Tiles are read, saved if changed and dropped one by one, so the sweep adds at most one tile
    // to memory. Pinned tiles are dropped too, which ends any cell pointers into them.
    t->ResetStates(1, true);
    if (t->dirty) t->SaveOrThrow();
    t->Unload();
  }
  loadedCount_ = 0;
}

bool TileSet::ValueRange(RasterTileMap& map, double& min, double& max) {
  min = max = 0.0;
  bool found = false;
  for (auto& [k, t] : map) {
    t->ValueRange(min, max, found);
    // A tile changed since its last save keeps its changes.
    if (t->dirty) t->SaveOrThrow();
    t->Unload();
  }
  loadedCount_ = 0;
  if (!found) min = max = 0.0;
  return found;
}

void TileSet::MarkAllForReset(RasterTileMap& map) {
  // Only sets a mark, so no tile is read here; GetCell does the work when the tile is next used.
  for (auto& [k, t] : map) t->pendingReset = true;
}

void TileSet::MarkAllForClear(RasterTileMap& map) {
  for (auto& [k, t] : map) t->pendingClear = true;
}

}  // namespace regions
