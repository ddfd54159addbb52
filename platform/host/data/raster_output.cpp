// The creation options and pyramids of raster outputs.
#include "platform/host/data/raster_output.h"

#include "platform/host/data/direct_blocks.h"
#include "platform/host/data/error.h"
#include "platform/host/data/gdal_source.h"
#include "platform/host/data/raster.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

namespace quor::data {

namespace {

// Guards the three variables below. FinishRunRasters holds a source's own mu while
// BuildOutputPyramids takes this one to read the settings, so a source's mu must not be taken
// while this is held. It is not recursive either: code that holds it cannot call
// RunRasterOutputSettings.
std::mutex g_mu;
RasterOutputSettings g_settings;
bool g_running = false;
// The weak pointer keeps the list from holding a raster open past its last user; the path is what
// remains to find it by once the source is gone.
struct RunRaster {
  std::string path;
  std::weak_ptr<GdalSource> source;
  bool pyramidsBuilt = false;  // from its final cells, during the run
};
std::vector<RunRaster> g_runRasters;

bool Same(const std::string& a, const char* b) { return EQUAL(a.c_str(), b); }

// Three digits at most keep std::stoi in range, and a sign is refused, so "-1" has to be tested
// for on its own.
bool WholeNumber(const std::string& w) {
  return !w.empty() && w.size() <= 3 && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// hardware_concurrency may answer 0 when the count is unknown; the result is then one thread.
int Threads(const RasterOutputSettings& s) {
  return s.threads > 0 ? s.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool IsFloat(GDALDataType t) { return t == GDT_Float32 || t == GDT_Float64; }

}  // namespace

bool IsCompressionWord(const std::string& word) {
  return std::any_of(std::begin(kCompressionWords), std::end(kCompressionWords),
                     [&](const char* w) { return Same(word, w); });
}

std::optional<PyramidPlan> ParsePyramidSetting(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  PyramidPlan plan;
  // An empty text, or one of blanks only, asks for the default pyramids; it does not turn them
  // off.
  if (words.empty()) return plan;
  if (words.size() == 1 && Same(words[0], "NONE")) {
    plan.build = false;
    return plan;
  }
  if (!Same(words[0], "PYRAMIDS")) return std::nullopt;
  // Each word fills the first slot after the last one filled that takes it.
  auto oneOf = [](const std::string& w, std::initializer_list<const char*> choices) {
    return std::any_of(choices.begin(), choices.end(), [&](const char* c) { return Same(w, c); });
  };
  // Kept across the words, so slots are only ever passed forwards. In "PYRAMIDS CUBIC 80", CUBIC
  // is refused by slot 0 and fills slot 1, then 80 is refused by slot 2 and fills slot 3 as the
  // quality. In "PYRAMIDS 80 CUBIC" the 80 fills slot 0 and means 80 levels.
  size_t next = 0;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    bool taken = false;
    // The step also runs after a slot is filled, so no slot can be filled twice.
    for (; next < 5 && !taken; ++next) {
      switch (next) {
        case 0:
          // The limit of two digits lets "100" pass on to the quality slot, while a lone "75" is
          // taken here as a count of levels.
          if ((taken = w == "-1" || (WholeNumber(w) && w.size() <= 2))) plan.levels = std::stoi(w);
          break;
        case 1:
          // Stored in upper case because the later tests against "NEAREST" are exact.
          if ((taken = oneOf(w, {"NEAREST", "BILINEAR", "CUBIC"}))) plan.resampling = CPLString(w).toupper();
          break;
        case 2:
          // DEFAULT becomes the empty word, for which BuildLevels sets no compression of its own.
          // NONE here stores the levels uncompressed, unlike a setting of NONE alone, which builds
          // no levels.
          if ((taken = oneOf(w, {"DEFAULT", "LZ77", "JPEG", "JPEG_YCBCR", "NONE"})))
            plan.compression = Same(w, "DEFAULT") ? "" : Same(w, "LZ77") ? "DEFLATE" : Same(w, "NONE") ? "NONE" : "JPEG";
          break;
        case 3:
          // WholeNumber comes first so that std::stoi is not given a word without digits, on which
          // it throws.
          if ((taken = WholeNumber(w) && std::stoi(w) >= 1 && std::stoi(w) <= 100)) plan.quality = std::stoi(w);
          break;
        case 4:
          if ((taken = oneOf(w, {"NO_SKIP", "SKIP_FIRST"}))) plan.skipFirst = Same(w, "SKIP_FIRST");
          break;
      }
    }
    // A word that no remaining slot takes, be it unknown, repeated or out of order, refuses the
    // whole setting.
    if (!taken) return std::nullopt;
  }
  if (plan.levels == 0) plan.build = false;
  return plan;
}

std::vector<int> OverviewFactors(int columns, int rows, const PyramidPlan& plan) {
  std::vector<int> factors;
  if (!plan.build) return factors;
  const int64_t longest = std::max(columns, rows);
  // Rounds up, so a partial cell at the edge still counts: 5000 cells at factor 16 make 313.
  auto side = [](int64_t n, int64_t f) { return (n + f - 1) / f; };
  // Every level halves the one before; all of them (-1) go on until the
  // smallest fits in 256 cells both ways, a count stops at one cell.
  int levels = 0;
  // The bound is tested before doubling, so the largest factor is 2^30, which still fits an int.
  for (int64_t f = 1; f < (int64_t{1} << 30); levels++) {
    // With levels -1, 5000 by 3000 cells give 2, 4, 8, 16 and 32: at 16 the longer side is still
    // 313, at 32 it is 157. A raster of 256 by 256 or less gives none. With a count of 9, 5 by 3
    // cells give 2, 4 and 8, as 8 is no longer below 5.
    const bool more = plan.levels < 0 ? side(columns, f) > 256 || side(rows, f) > 256 : levels < plan.levels && f < longest;
    if (!more) break;
    f *= 2;
    factors.push_back(static_cast<int>(f));
  }
  // Can leave the list empty when the plan had a single level; callers take that as nothing to
  // build.
  if (plan.skipFirst && !factors.empty()) factors.erase(factors.begin());
  return factors;
}

void SetRunRasterOutputSettings(const RasterOutputSettings& settings) {
  std::lock_guard lock(g_mu);
  g_settings = settings;
}

// Returns a copy, cancel function included, so callers work on it without the lock and keep one
// consistent set even if the settings change meanwhile.
RasterOutputSettings RunRasterOutputSettings() {
  std::lock_guard lock(g_mu);
  return g_settings;
}

// Ending a run puts the settings back to their defaults, so FinishRunRasters has to run before
// that, or its pyramids would follow the default plan. Starting one keeps settings that were
// already given.
void SetRasterOutputRun(bool running) {
  std::lock_guard lock(g_mu);
  g_running = running;
  if (!running) g_settings = {};
}

bool RasterOutputRun() {
  std::lock_guard lock(g_mu);
  return g_running;
}

std::vector<std::string> RasterCreationOptions(const std::string& driver, GDALDataType type, int nbits) {
  std::vector<std::string> o;
  if (driver == "GTiff") {
    const RasterOutputSettings s = RunRasterOutputSettings();
    // Upper case, because the test for NONE below is exact while the setting's words are accepted
    // in either case.
    const std::string compress = s.compression.empty() ? std::string(kCompressionWords[0]) : CPLString(s.compression).toupper();
    // Classic TIFF ends at 4 GB, and the size of a compressed file is not known beforehand, so
    // GDAL is left to choose BigTIFF when the output might pass that.
    o = {"TILED=YES", "BIGTIFF=IF_SAFER"};
    if (compress != "NONE") {
      o.push_back("COMPRESS=" + compress);
      // Differences compress better than values: horizontal for integers,
      // floating-point for floats; sub-byte cells take none.
      if (nbits == 0 && IsFloat(type)) o.push_back("PREDICTOR=3");
      else if (nbits == 0 && !GDALDataTypeIsComplex(type) && type != GDT_Unknown) o.push_back("PREDICTOR=2");
      o.push_back("NUM_THREADS=" + std::to_string(Threads(s)));
    }
  }
  // Outside the compression branch, since sub-byte cells need it in an uncompressed file too.
  if (nbits == 1 || nbits == 2 || nbits == 4)
    if (driver == "GTiff" || driver == "HFA") o.push_back("NBITS=" + std::to_string(nbits));
  return o;
}

char** RasterCreationOptionList(const std::string& driver, GDALDataType type, int nbits,
                                const std::vector<std::string>& extra) {
  char** list = nullptr;
  // Splits at the first '=', so a value may hold more of them; an entry without one is dropped.
  // CSLSetNameValue replaces a key already there, which is how the extra options win, and may move
  // the list, hence the assignment.
  auto add = [&](const std::string& kv) {
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) list = CSLSetNameValue(list, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str());
  };
  for (const std::string& kv : RasterCreationOptions(driver, type, nbits)) add(kv);
  for (const std::string& kv : extra) add(kv);
  return list;
}

// Only a GeoPackage is refused here. An unknown extension, an in-memory raster or a driver GDAL
// lacks gives the empty answer.
std::string WhyRasterOutputRefused(const std::string& path) {
  const std::string name = DriverForFormat("", path);
  if (name.empty() || name == "MEM") return {};
  GDALAllRegister();
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName(name.c_str());
  if (!drv) return {};
  if (name != "GPKG") return {};
  return "The raster output '" + path +
         "' cannot be written: a GeoPackage holds rasters only as tiles of a few cell types. Give it a .tif (or "
         ".img) name and convert that afterwards, for example with gdal_translate -of GPKG out.tif " +
         std::filesystem::path(path).filename().string() + ".";
}

std::string WhyFormatCannotHold(const std::string& driver, GDALDataType type, const std::string& path) {
  GDALAllRegister();
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName(driver.c_str());
  const char* types = drv ? drv->GetMetadataItem(GDAL_DMD_CREATIONDATATYPES) : nullptr;
  // A driver that is absent or lists no types gives no grounds to refuse.
  if (!types) return {};
  // Compared name by name, since a search in the plain text would find Int16 inside UInt16. The
  // list frees the tokens.
  const CPLStringList list(CSLTokenizeString(types));
  if (list.FindString(GDALGetDataTypeName(type)) >= 0) return {};
  return "The raster output '" + path + "' would hold cells of type " + GDALGetDataTypeName(type) + ", which " +
         driver + " does not hold (only " + types + "): give it a .tif (or .img) name.";
}

namespace {

// Makes the plan's levels of a whole output, stored as the output is unless
// the setting names another compression (JPEG holds bytes only), by the
// resampling given; then fill, when given, writes them, with the same
// storage settings in force.
HRESULT BuildLevels(GDALDataset* ds, const std::string& what, const PyramidPlan& plan, const std::vector<int>& factors,
                    const char* resampling, const std::function<HRESULT()>& fill) {
  // The progress callback reads the cancel function through a pointer into this copy, so it has to
  // live until BuildOverviews returns.
  const RasterOutputSettings s = RunRasterOutputSettings();
  std::string compress = plan.compression;
  const GDALDataType type = ds->GetRasterBand(1)->GetRasterDataType();
  // With the word cleared, no overview options are set below and the levels are stored by GDAL's
  // own choice for this output.
  if (compress == "JPEG" && type != GDT_Byte) compress.clear();
  // Each setter puts the former value back when it is destroyed, and false makes it override a
  // value already set.
  CPLConfigOptionSetter threads("GDAL_NUM_THREADS", std::to_string(Threads(s)).c_str(), false);
  // Declared outside the branch so that the options stay in force until the function returns,
  // through fill as well.
  std::optional<CPLConfigOptionSetter> co, quality, predictor;
  if (!compress.empty()) {
    co.emplace("COMPRESS_OVERVIEW", compress.c_str(), false);
    if (compress == "JPEG") quality.emplace("JPEG_QUALITY_OVERVIEW", std::to_string(plan.quality).c_str(), false);
    else if (compress != "NONE")
      predictor.emplace("PREDICTOR_OVERVIEW", IsFloat(type) ? "3" : "2", false);
  }
  WriteWatch watch;
  CPLErrorReset();
  // A cancelled run stops here too: the pyramids of a large output take a
  // while.
  bool stopped = false;
  // The callback is a plain function pointer and cannot capture, so its state travels through the
  // void pointer. The stopped flag is what later tells a cancelled build from a failed one, as
  // GDAL returns an error for both.
  struct Ask {
    const std::function<bool()>* cancelled;
    bool* stopped;
  } ask{&s.cancelled, &stopped};
  auto progress = [](double, const char*, void* data) -> int {
    auto* a = static_cast<Ask*>(data);
    if (*a->cancelled && (*a->cancelled)()) *a->stopped = true;
    return !*a->stopped;
  };
  std::vector<int> list = factors;
  // Zero bands with a null band list means all bands.
  if (ds->BuildOverviews(resampling, static_cast<int>(list.size()), list.data(), 0, nullptr, progress, &ask) !=
      CE_None) {
    if (stopped) return Fail(E_ABORT, "The operation was cancelled.");
    if (watch.Failed()) return watch.Report("Cannot build the pyramids of '" + what + "'", what);
    return Fail(E_FAIL, "Cannot build the pyramids of '" + what + "': " + GdalErrorText("write error"));
  }
  if (!fill) return S_OK;
  // Asked once more here because FillNearestLevels does not look at the cancel function.
  if (s.cancelled && s.cancelled()) return Fail(E_ABORT, "The operation was cancelled.");
  return fill();
}

// The base cells a level of a nearest pyramid takes along one axis, given
// those of the level below (below.size() of them): each level is a
// decimation of the one below, its cells picked by the ratio of the two
// sizes, as GDAL's nearest resampling picks them.
std::vector<size_t> NearestPicks(const std::vector<size_t>& below, int level) {
  // Going from 9 cells to 5 picks 0, 2, 4, 5, 7; from those 5 to 3 picks positions 0, 2, 3, which
  // are base cells 0, 4, 5. Picking 3 straight from the 9 would give 0, 3, 6, so each level has to
  // go through the one below.
  std::vector<size_t> at(static_cast<size_t>(level));
  const int from = static_cast<int>(below.size());
  const double ratio = static_cast<double>(from) / level;
  // Adding 0.5 before the cut to int rounds to the nearest position; the minimum holds it to the
  // last cell.
  for (int i = 0; i < level; ++i)
    at[static_cast<size_t>(i)] = below[static_cast<size_t>(std::min(from - 1, static_cast<int>(0.5 + i * ratio)))];
  return at;
}

// Writes every level of the band's nearest pyramid from the band's cells,
// a row of the level's stored blocks at a time.
HRESULT FillNearestLevels(GDALRasterBand& band, const std::byte* cells, const std::string& what) {
  const int cols = band.GetXSize(), rows = band.GetYSize();
  const size_t cellBytes = static_cast<size_t>(GDALGetDataTypeSizeBytes(band.GetRasterDataType()));
  int has = 0;
  const double noData = band.GetNoDataValue(&has);
  std::vector<std::byte> pad(cellBytes);
  // Turns the no-data value into the bytes of one cell of the band's type.
  GDALCopyWords64(&noData, GDT_Float64, 0, pad.data(), band.GetRasterDataType(), 0, 1);
  std::vector<size_t> across(static_cast<size_t>(cols)), down(static_cast<size_t>(rows));
  // The maps start as the base cells themselves, and each pass of the loop below replaces them by
  // the picks of its level.
  for (size_t i = 0; i < across.size(); ++i) across[i] = i;
  for (size_t i = 0; i < down.size(); ++i) down[i] = i;
  // Needs the levels from finest to coarsest, the order of the factors, and no overviews from
  // before, which the caller checks.
  for (int level = 0; level < band.GetOverviewCount(); ++level) {
    GDALRasterBand* ov = band.GetOverview(level);
    if (!ov) return Fail(E_FAIL, "Cannot write the pyramids of '" + what + "': a level is missing");
    const int oc = ov->GetXSize(), orows = ov->GetYSize();
    int bw = 0, bh = 0;
    ov->GetBlockSize(&bw, &bh);
    across = NearestPicks(across, oc);
    down = NearestPicks(down, orows);
    // Holds one row of blocks, not the whole level. The minimum of 1 keeps the loop below moving
    // should a block height be 0.
    std::vector<std::byte> strip(static_cast<size_t>(oc) * static_cast<size_t>(std::max(bh, 1)) * cellBytes);
    for (int y0 = 0; y0 < orows; y0 += std::max(bh, 1)) {
      // The last strip may be shorter: 157 rows in blocks of 128 are written as 128 and 29.
      const int n = std::min(std::max(bh, 1), orows - y0);
      for (int y = 0; y < n; ++y) {
        // The caller's cells are read as rows of cols cells with no padding between them.
        const std::byte* from = cells + down[static_cast<size_t>(y0 + y)] * static_cast<size_t>(cols) * cellBytes;
        std::byte* to = strip.data() + static_cast<size_t>(y) * static_cast<size_t>(oc) * cellBytes;
        for (int x = 0; x < oc; ++x)
          std::memcpy(to + static_cast<size_t>(x) * cellBytes, from + across[static_cast<size_t>(x)] * cellBytes,
                      cellBytes);
      }
      WriteWatch watch;
      bool failed = false;
      // Three outcomes: written directly; failed, which is not tried again; or neither, in which
      // case the strip goes through RasterIO.
      const bool direct = WriteBlocksDirect(*ov, 0, y0, oc, n, strip.data(), static_cast<size_t>(oc) * cellBytes,
                                            pad.data(), &failed);
      if (!direct && !failed &&
          ov->RasterIO(GF_Write, 0, y0, oc, n, strip.data(), oc, n, ov->GetRasterDataType(), 0, 0) != CE_None)
        failed = true;
      // Noted in the watch so that one test below covers this failure and those the watch caught
      // by itself.
      if (failed) watch.NoteFailure(GdalErrorText("write error"));
      if (watch.Failed()) return watch.Report("Cannot write the pyramids of '" + what + "'", what);
    }
  }
  return S_OK;
}

}  // namespace

HRESULT BuildOutputPyramids(GDALDataset* ds, const std::string& what) {
  if (!ds || ds->GetRasterCount() == 0) return S_OK;
  const RasterOutputSettings s = RunRasterOutputSettings();
  const std::optional<PyramidPlan> plan = ParsePyramidSetting(s.pyramid);
  if (!plan) return Fail(E_INVALIDARG, "The pyramid setting '" + s.pyramid + "' is no pyramid setting");
  std::vector<int> factors = OverviewFactors(ds->GetRasterXSize(), ds->GetRasterYSize(), *plan);
  if (factors.empty()) return S_OK;
  return BuildLevels(ds, what, *plan, factors, plan->resampling.c_str(), nullptr);
}

HRESULT BuildOutputPyramids(const std::string& path, const std::string& shown) {
  const std::string& what = shown.empty() ? path : shown;
  const std::optional<PyramidPlan> plan = ParsePyramidSetting(RunRasterOutputSettings().pyramid);
  // A setting that cannot be parsed goes on, so that the overload above reports it.
  if (plan && !plan->build) return S_OK;
  GDALAllRegister();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  // A format that cannot be updated keeps its pyramids beside it.
  // The level read back is decompressed, and the levels compressed, on the
  // run's threads.
  const std::string threads = "NUM_THREADS=" + std::to_string(Threads(RunRasterOutputSettings()));
  const char* const open[] = {threads.c_str(), nullptr};
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, open);
  if (!ds) ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, open);
  if (!ds) return Fail(E_FAIL, "Cannot open '" + what + "' to build its pyramids: " + GdalErrorText("not readable"));
  HRESULT hr = BuildOutputPyramids(ds, what);
  // Closing writes out what GDAL still caches, so a build that succeeded can fail here; an earlier
  // failure keeps its own message.
  WriteWatch closing;
  GDALClose(ds);
  if (SUCCEEDED(hr) && closing.Failed()) hr = closing.Report("Cannot write the pyramids of '" + what + "'", what);
  return hr;
}

HRESULT BuildOutputPyramidsFromCells(GDALDataset* ds, const std::string& what, const void* cells, bool* built) {
  *built = false;
  const std::optional<PyramidPlan> plan = ParsePyramidSetting(RunRasterOutputSettings().pyramid);
  // Success with built still false sends the caller on to build from the file; that is also where
  // a bad setting is reported.
  if (!ds || !plan || !cells) return S_OK;
  // Nothing is to be built, and built says true so that the caller does not try the file either.
  if (!plan->build) {
    *built = true;
    return S_OK;
  }
  // Only nearest levels are plain picks of base cells; the other methods compute new values.
  if (plan->resampling != "NEAREST") return S_OK;
  // The cells are those of one band, and FillNearestLevels would also overwrite levels that were
  // there before.
  if (ds->GetRasterCount() != 1 || ds->GetRasterBand(1)->GetOverviewCount() != 0) return S_OK;
  *built = true;
  const std::vector<int> factors = OverviewFactors(ds->GetRasterXSize(), ds->GetRasterYSize(), *plan);
  if (factors.empty()) return S_OK;
  // The resampling NONE makes GDAL create the levels without computing their cells, which the
  // function given then writes.
  return BuildLevels(ds, what, *plan, factors, "NONE", [&] {
    return FillNearestLevels(*ds->GetRasterBand(1), static_cast<const std::byte*>(cells), what);
  });
}

// Lets a writer decide beforehand whether holding on to its cells is worth it. A setting that
// cannot be parsed answers false.
bool OutputPyramidsTakeCells(int columns, int rows) {
  const std::optional<PyramidPlan> plan = ParsePyramidSetting(RunRasterOutputSettings().pyramid);
  return plan && plan->build && plan->resampling == "NEAREST" && !OverviewFactors(columns, rows, *plan).empty();
}

HRESULT BuildOutputPyramidsFromCells(const std::string& path, const void* cells, bool* built, const std::string& shown) {
  const std::string& what = shown.empty() ? path : shown;
  *built = false;
  const std::optional<PyramidPlan> plan = ParsePyramidSetting(RunRasterOutputSettings().pyramid);
  if (!plan || !cells) return S_OK;
  if (!plan->build) {
    *built = true;
    return S_OK;
  }
  // Tested before the file is opened, although the overload tests it again, to spare an open that
  // could not help.
  if (plan->resampling != "NEAREST") return S_OK;
  GDALAllRegister();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const std::string threads = "NUM_THREADS=" + std::to_string(Threads(RunRasterOutputSettings()));
  const char* const open[] = {threads.c_str(), nullptr};
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, open);
  // No read-only attempt here: built stays false, and the build from the file makes that attempt.
  if (!ds) return S_OK;
  HRESULT hr = BuildOutputPyramidsFromCells(ds, what, cells, built);
  WriteWatch closing;
  GDALClose(ds);
  if (*built && SUCCEEDED(hr) && closing.Failed())
    hr = closing.Report("Cannot write the pyramids of '" + what + "'", what);
  return hr;
}

// Outside a run, or for a source without a path, nothing is noted.
void NoteRunRaster(const std::shared_ptr<GdalSource>& source) {
  std::lock_guard lock(g_mu);
  if (g_running && source && !source->path.empty()) g_runRasters.push_back({source->path, source});
}

// Compares identity, not paths. An expired entry locks to null and so cannot match a new source
// that happens to sit at the old address.
bool IsRunRaster(const GdalSource& source) {
  std::lock_guard lock(g_mu);
  return std::any_of(g_runRasters.begin(), g_runRasters.end(),
                     [&](const RunRaster& r) { return r.source.lock().get() == &source; });
}

void NoteRunRasterPyramidsBuilt(const GdalSource& source) {
  std::lock_guard lock(g_mu);
  for (RunRaster& r : g_runRasters)
    if (r.source.lock().get() == &source) r.pyramidsBuilt = true;
}

HRESULT FinishRunRasters() {
  std::vector<RunRaster> made;
  {
    // Swapped out under the lock and worked on without it, since the build takes the same mutex
    // for the settings. The list is empty afterwards even when a build fails.
    std::lock_guard lock(g_mu);
    made.swap(g_runRasters);
  }
  for (const RunRaster& r : made) {
    if (r.pyramidsBuilt) continue;
    // A raster still open is finished through its own handle, so what it
    // caches stays true; a closed one by its file, when it is still there
    // (a temporary the tool removed is not).
    if (auto live = r.source.lock()) {
      std::lock_guard lock(live->mu);
      // A source that is closed or open for reading only falls through to the build by path.
      if (live->ds && live->update) {
        // Cells still cached by the handle are written out before the levels are made.
        live->ds->FlushCache(false);
        if (HRESULT hr = BuildOutputPyramids(live->ds, live->path); FAILED(hr)) return hr;
        continue;
      }
    }
    // With an error code the test does not throw; a path that cannot be examined is skipped like a
    // missing one.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(r.path, ec)) continue;
    // The first failure ends the loop, and the rasters after it get no pyramids.
    if (HRESULT hr = BuildOutputPyramids(r.path); FAILED(hr)) return hr;
  }
  return S_OK;
}

// Drops the notes without building anything; the entries own no source, so none is closed by this.
void ForgetRunRasters() {
  std::lock_guard lock(g_mu);
  g_runRasters.clear();
}

}  // namespace quor::data
