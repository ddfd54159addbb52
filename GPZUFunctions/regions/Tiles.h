#pragma once
// The tiles that hold region location's grid on disk: input tiles (a value
// and a NoData byte per cell) and working tiles (one 38-byte RegionCell per
// cell), each at most 256 by 256 cells, in temporary files made with
// mkstemp in the scratch folder and unlinked once open, so they go when
// the tile closes them or the process ends. TileSet reaches cells by grid
// index and keeps at most 256 working tiles in memory.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace regions {

inline constexpr int32_t kTileSide = 256;
inline constexpr int32_t kTileCells = kTileSide * kTileSide;
inline constexpr int32_t kMaxLoadedTiles = 256;
inline constexpr size_t kCellFileBytes = 30;

// A tile file that cannot be written or read back.
class TileFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An anonymous read-write file: made with mkstemp in the scratch folder
// (TMPDIR, else /tmp) and unlinked at once.
class ScratchFile {
 public:
  // Null when the file cannot be made.
  static std::unique_ptr<ScratchFile> Create(const std::string& baseName);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  FILE* get() const { return file_; }

 private:
  explicit ScratchFile(FILE* f) : file_(f) {}
  FILE* file_;
};

// The folder temporary files go to: the one a run set on this thread, else
// TMPDIR, else /tmp.
std::string ScratchFolder();
// Sends this thread's tile files to a folder while in scope (an empty
// folder changes nothing).
class ScopedScratchFolder {
 public:
  explicit ScopedScratchFolder(std::string folder);
  ~ScopedScratchFolder();
  ScopedScratchFolder(const ScopedScratchFolder&) = delete;
  ScopedScratchFolder& operator=(const ScopedScratchFolder&) = delete;

 private:
  std::string previous_;
};

class initialTile {
 public:
  initialTile(int32_t id, int32_t firstColumn, int32_t firstRow, int32_t columns, int32_t rows);
  // noData may be null.
  void SetData(const double* values, const uint8_t* noData, size_t count);
  // 0; -1 data file not opened, -2 NoData file not opened, -3 write error.
  int Save();
  void SaveOrThrow();
  void FreeData();
  bool Load();
  void LoadOrThrow();

  int32_t id, firstColumn, firstRow, columns, rows;
  std::vector<double> values;      // empty while not in memory
  std::vector<uint8_t> noDataBytes;
  bool hasValues = false;
  bool noDataFileWritten = false;

 private:
  std::unique_ptr<ScratchFile> dataFile_, noDataFile_;
};

#pragma pack(push, 1)
struct RegionCell {
  double value;
  float seedDistance;
  double latitude;
  double longitude;
  int32_t column;
  int32_t row;
  uint8_t regionNumber;
  uint8_t flags;

  enum : uint8_t { kNoData = 1 << 3, kInFrontier = 1 << 4, kNearLandUse = 1 << 5, kInLandUse = 1 << 6 };
  int state() const { return flags & 7; }
  void setState(int s) { flags = static_cast<uint8_t>((flags & ~7) | (s & 7)); }
  bool noData() const { return flags & kNoData; }
  bool has(uint8_t bit) const { return flags & bit; }
  void set(uint8_t bit, bool on) { flags = static_cast<uint8_t>(on ? flags | bit : flags & ~bit); }
  // Free and with data: the low four bits clear.
  bool available() const { return (flags & 0x0f) == 0; }
};
#pragma pack(pop)
static_assert(sizeof(RegionCell) == 38);

class rasterTile {
 public:
  explicit rasterTile(const initialTile& from);
  // 0; -1 no file, -2 write error, -3 flush failed.
  int Save();
  void SaveOrThrow();
  bool Load();
  bool EnsureLoaded();
  void Unload();
  void ValueRange(double& min, double& max, bool& found);
  void ApplyReset();
  void ResetStates(int s, bool match);

  int32_t id, firstColumn, firstRow, columns, rows, cellCount;
  std::unique_ptr<RegionCell[]> cells;
  bool loaded = true;
  bool dirty = false;
  bool pinned = false;
  bool pendingReset = false;
  bool pendingClear = false;

 private:
  std::unique_ptr<ScratchFile> file_;
};

using RasterTileMap = std::unordered_map<int64_t, std::shared_ptr<rasterTile>>;

// The key of the tile holding grid cell (column, row) on a grid of C columns.
inline int64_t TileKey(int64_t C, int64_t column, int64_t row) {
  return ((C + 255) / 8) * (row >> 8) + (column >> 8);
}

class TileSet {
 public:
  TileSet(RasterTileMap& map, int32_t columns);
  RegionCell* GetCell(RasterTileMap& map, int64_t index, rasterTile** tile);
  RegionCell* GetCell(RasterTileMap& map, int64_t index) {
    rasterTile* t = nullptr;
    return GetCell(map, index, &t);
  }
  void SwapOut(RasterTileMap& map);
  void ReleaseStateOne(RasterTileMap& map);
  bool ValueRange(RasterTileMap& map, double& min, double& max);
  static void MarkAllForReset(RasterTileMap& map);
  static void MarkAllForClear(RasterTileMap& map);
  int32_t loadedCount() const { return loadedCount_; }
  int32_t columns() const { return columns_; }

 private:
  int32_t loadedCount_ = 0;
  int32_t columns_;
  // The tile of the last lookup: most accesses stay in one tile. The map
  // keeps its tiles while an accessor is in use.
  int64_t lastKey_ = -1;
  rasterTile* lastTile_ = nullptr;
};

// The engine's view of the grid: the map, its accessor and the size.
struct Grid {
  RasterTileMap& map;
  TileSet& tiles;
  int32_t columns;
  int32_t rows;
  RegionCell* Cell(int64_t index, rasterTile** tile = nullptr) {
    rasterTile* t = nullptr;
    RegionCell* c = tiles.GetCell(map, index, &t);
    if (tile) *tile = t;
    return c;
  }
  int64_t cellCount() const { return static_cast<int64_t>(columns) * rows; }
};

}  // namespace regions
