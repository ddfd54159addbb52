#pragma once
// How a raster output is stored, for every road that creates one: the
// creation options GDAL is given (tiled, compressed with the predictor of
// the cell type, BigTIFF when it may be needed) and the pyramids built once
// the output is whole, both as the run's settings choose.
#include "platform/com/types.h"

#include <gdal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class GDALDataset;

namespace quor::data {

struct GdalSource;

// The compression setting's words; the first is the default.
inline constexpr const char* kCompressionWords[] = {"DEFLATE", "ZSTD", "LZW", "NONE"};
bool IsCompressionWord(const std::string& word);

// What the pyramid setting asks for.
struct PyramidPlan {
  bool build = true;
  int levels = -1;                   // -1: until the smallest fits in 256 cells
  std::string resampling = "NEAREST";
  std::string compression;           // GDAL's word; empty: the output's own
  int quality = 75;                  // of a JPEG compression
  bool skipFirst = false;
};
// "NONE", or "PYRAMIDS" followed by any of, in this order: levels (-1 or
// 0..99), NEAREST|BILINEAR|CUBIC, DEFAULT|LZ77|JPEG|JPEG_YCBCR|NONE, a
// quality 1..100, NO_SKIP|SKIP_FIRST. Words without regard to case; an empty
// text is the default plan. Nothing when the text is none of these.
std::optional<PyramidPlan> ParsePyramidSetting(const std::string& text);
// The overview factors of a raster of that size under the plan.
std::vector<int> OverviewFactors(int columns, int rows, const PyramidPlan& plan);

// The run's choices; outside a run, the defaults.
struct RasterOutputSettings {
  std::string compression;  // one of kCompressionWords; empty: the default
  std::string pyramid;      // the pyramid setting's text; empty: the default
  int threads = 0;          // compression threads; 0: one per processor
  // Whether the run is cancelled, asked while pyramids are built; null: never.
  std::function<bool()> cancelled;
};
void SetRunRasterOutputSettings(const RasterOutputSettings& settings);
RasterOutputSettings RunRasterOutputSettings();
// Whether a tool run is in progress (set by the host for the run's length).
void SetRasterOutputRun(bool running);
bool RasterOutputRun();

// "KEY=VALUE" creation options of a new output of the driver (GDAL's short
// name) with cells of the type; nbits 1, 2 or 4 for the sub-byte types.
std::vector<std::string> RasterCreationOptions(const std::string& driver, GDALDataType type, int nbits = 0);
// The same as a GDAL option list (CSLDestroy it), with extra "KEY=VALUE"
// options given last, so they win.
char** RasterCreationOptionList(const std::string& driver, GDALDataType type, int nbits = 0,
                                const std::vector<std::string>& extra = {});

// Why a raster output cannot be written at path, with what to write
// instead; empty when it can (or when no driver knows its extension, which
// the writer itself says): a GeoPackage's tiles take only some cell types,
// which the host learns only as the tool runs.
std::string WhyRasterOutputRefused(const std::string& path);
// Why the driver cannot hold cells of the type, with what to write
// instead; empty when it can.
std::string WhyFormatCannotHold(const std::string& driver, GDALDataType type, const std::string& path);

// Builds the pyramids the run's setting asks for on a whole output, open
// for update (or read-only, for a format that keeps them beside it).
// Fails with the reason (LastErrorMessage).
HRESULT BuildOutputPyramids(GDALDataset* ds, const std::string& what);
// shown: the name failures give (the output's own, not its temporary's).
HRESULT BuildOutputPyramids(const std::string& path, const std::string& shown = {});
// The same for a one-band output whose cells (the whole grid, in the band's
// type) the caller still holds, when the setting resamples by nearest: the
// levels are taken from them instead of read back from the file. built says
// whether they were; when not, the caller builds them from the file.
HRESULT BuildOutputPyramidsFromCells(const std::string& path, const void* cells, bool* built,
                                     const std::string& shown = {});
// The same on the output open for update (what names it in failures).
HRESULT BuildOutputPyramidsFromCells(GDALDataset* ds, const std::string& what, const void* cells, bool* built);
// Whether the run's setting builds levels of a one-band output of that
// size from the cells its writer holds (BuildOutputPyramidsFromCells).
bool OutputPyramidsTakeCells(int columns, int rows);

// Rasters made through the data model during a run: they are written until
// the tool returns, so their pyramids are built when it has succeeded.
void NoteRunRaster(const std::shared_ptr<GdalSource>& source);
bool IsRunRaster(const GdalSource& source);
// The run raster's pyramids are built from its final cells: the run's end
// leaves them as they are.
void NoteRunRasterPyramidsBuilt(const GdalSource& source);
HRESULT FinishRunRasters();
void ForgetRunRasters();

}  // namespace quor::data
