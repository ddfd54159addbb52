#pragma once
// Raster-analysis utilities the tools and engines share: temporary names,
// dataset creation on the analysis grid, statistics, pixel-block sizes,
// pixel-type choices and a light lock. Each answers an HRESULT unless it
// says otherwise; failures leave their reason in quor::data::LastErrorMessage.
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"

#include <atomic>
#include <thread>

// A spin lock for short sections (a few loads and stores); waiters yield.
class GEOUTIL_LightWeightLock {
 public:
  void Enter() {
    while (flag_.test_and_set(std::memory_order_acquire))
      while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
  }
  bool TryEnter() { return !flag_.test_and_set(std::memory_order_acquire); }
  void Leave() { flag_.clear(std::memory_order_release); }
  // For std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

// ---- names and folders

// The folder where outputs go when no workspace is set: $TMPDIR, else /tmp.
HRESULT GEOUTIL_GetDefaultFileSystemWorkspacePath(BSTR* path);
// The folder of a workspace (the file of a GeoPackage; empty for memory).
HRESULT GEOUTIL_GetWorkspacePathName(IWorkspace* ws, BSTR* path, bool shortName);
HRESULT GEOUTIL_GetWorkspaceType(IWorkspace* ws, LONG* type);
// A free name "<folder>/<prefix>XXXXXX" (length is not used: the unique
// part comes from mkstemp). No file is left at the path.
HRESULT GEOUTIL_CreateTempName(BSTR folder, BSTR prefix, BSTR* path, LONG length);
HRESULT GEOUTIL_CreateTempNameExt(BSTR folder, BSTR prefix, BSTR extension, BSTR* path);
// A free name in the temporary folder: "<tmp>/<base>XXXXXX<extension>".
HRESULT GEOUTIL_CreateSimpleTempNames(BSTR base, BSTR extension, BSTR* path, void* reserved);
// Non-zero when no file can be made in the folder.
int GEOUTIL_IsReadOnlyFolder(BSTR folder);

// ---- datasets

// A new raster dataset named name in the workspace on the environment's
// analysis grid (its extent, cell size and output reference; the grid
// raster of its private interface when no extent is set), with every band
// set to noData (a number, or empty for the type's default).
HRESULT GEOUTIL_CreateRasterDataset(IWorkspace* ws, BSTR name, LONG bands, rstPixelType type, VARIANT noData,
                                    LONG, LONG, IRasterAnalysisEnvironment* env, IRasterDataset** out, bool, bool);
// Band n (from 0) of a raster dataset, raster or band.
HRESULT GEOUTIL_GetNthBandFromGDS(IUnknown* dataset, LONG n, IRasterBand** band, bool);
HRESULT GEOUTIL_GetRasterDatasetFromRaster(IRaster* raster, IRasterDataset** dataset, LONG);

// ---- statistics

// Statistics of band `band` of the collection, computed when missing.
HRESULT GEOUTIL_GetRasterStatistics(IRasterBandCollection* bands, LONG band, IRasterStatistics** stats, void*,
                                    bool, bool);
HRESULT GEOUTIL_GetBandStatistics(IRasterBand* band, IRasterStatistics** stats, bool, IRasterHistogram** hist);
// Computes and stores statistics (and histograms) of every band.
HRESULT GEOUTIL_ComputeStats(IRasterDatasetEdit* dataset, LONG, IRasterAnalysisEnvironment*);

// ---- grids and blocks

// Puts the raster on the environment's analysis grid (see
// docs/analysis-environment.md).
HRESULT GEOUTIL_MatchRasterPropsToSettings(IRaster* raster, IRasterAnalysisEnvironment* env, bool);
// Sets the raster's extent to the envelope grown to whole cells of the
// grid through the snap point (the raster's cell size is kept).
HRESULT GEOUTIL_SetRasterExtent(IRasterProps* props, IPnt* snap, IEnvelope* extent);
// A pixel-block size for reading the raster: whole native blocks up to a
// budget of fraction x 4 MiB shared by count readers, at most the raster.
HRESULT GEOUTIL_GetDefaultPBSize(IRawBlocks* blocks, rstPixelType type, double fraction, LONG count, LONG* width,
                                 LONG* height);
// Clamps a block size to the dataset's size (and to at least 1).
HRESULT GEOUTIL_ClampPBSizeToISDataset(IUnknown* dataset, LONG, LONG, LONG* width, LONG* height);

// ---- values and references

int GEOUTIL_IsVariantNothing(const VARIANT& v);
int GEOUTIL_IsValidSpatialReference(ISpatialReference* sr);  // a known coordinate system
int GEOUTIL_IsValidExtent(IEnvelope* extent);                // non-empty, finite
int GEOUTIL_HasVerticalCoordinateSystem(ISpatialReference* sr, bool);
// Metres per linear unit, metres per vertical unit, radians per angular
// unit; NaN where the reference has none.
HRESULT GEOUTIL_GetAllConversionFactors(ISpatialReference* sr, double* linear, double* vertical, double* angular);
// The smallest type that holds every value in [min, max] (integers when
// both are whole numbers).
rstPixelType GEOUTIL_GetPixelTypeFromMinMax2(double min, double max, bool integer);
// The smallest type that holds the values of both.
rstPixelType GEOUTIL_Merge2PixelTypes(rstPixelType a, rstPixelType b);
// flag: -1 when the dataset's first band is of an integer type, else 0.
HRESULT GEOUTIL_IsIntegerGeoData(IUnknown* dataset, VARIANT_BOOL* integer, void*);
