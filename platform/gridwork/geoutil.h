#pragma once
// Raster-analysis utilities the tools and engines share: temporary names,
// dataset creation on the analysis grid, statistics, pixel-block sizes,
// pixel-type choices and a light lock. Each answers an HRESULT unless it
// says otherwise; failures leave their reason in quor::data::LastErrorMessage.
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"

#include <atomic>
#include <thread>

struct ITrackCancel;
struct IStepProgressor;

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

// ---- progress

// Shows text as the message of the tracker's progressor while it lives
// (when show is true and there is a tracker with a progressor), and clears
// the message again when it goes.
class GEOUTIL_AutoMsg {
 public:
  GEOUTIL_AutoMsg(const wchar_t* text, ITrackCancel* tracker, bool show);
  ~GEOUTIL_AutoMsg();
  GEOUTIL_AutoMsg(const GEOUTIL_AutoMsg&) = delete;
  GEOUTIL_AutoMsg& operator=(const GEOUTIL_AutoMsg&) = delete;

 private:
  IStepProgressor* progressor_ = nullptr;
};

// ---- what a dataset is

// Non-zero for a feature class, or a feature-class descriptor.
int GEOUTIL_IsFeatureDataset(IUnknown* dataset);
int GEOUTIL_IsFeatureClassData(IUnknown* dataset);
// Non-zero for a raster dataset, band or raster.
int GEOUTIL_IsRasterData(IUnknown* dataset);
// Coverages are not a format of this platform: always 0.
int GEOUTIL_IsCoverage(IUnknown* dataset);
// Non-zero when the raster has no cells: null, no bands, or no rows or columns.
int GEOUTIL_IsEmptyRaster(IUnknown* dataset);
// Non-zero for one object (compared as IUnknown).
int GEOUTIL_IsSameUnknown(IUnknown* a, IUnknown* b);
// The same coordinate system (two unknown references are the same).
int GEOUTIL_IsSameSpatialReference(ISpatialReference* a, ISpatialReference* b);
// Data in a can be used with b: the same system, or one of them unknown.
int GEOUTIL_IsSpatialRefCompatiable(ISpatialReference* a, ISpatialReference* b);

// ---- datasets and their parts

// The IDataset of a raster dataset, band (its dataset), raster (its
// dataset), table, feature class or descriptor (its class).
HRESULT GEOUTIL_GetDataset(IUnknown* data, IDataset** dataset);
// As GEOUTIL_GetRasterDatasetFromRaster, for a raster, band or dataset.
HRESULT GEOUTIL_GetIRasterDatasetFromRaster(IUnknown* raster, IRasterDataset** dataset, LONG);
// A raster of all bands of a raster, band or raster dataset.
HRESULT GEOUTIL_GetRaster(IUnknown* dataset, IRaster** raster, LONG);
// The bands of a raster dataset or raster (a band: a raster of it).
HRESULT GEOUTIL_GetRasterBandCollection(IUnknown* dataset, IRasterBandCollection** bands, LONG);
// Band n (from 0) as a dataset (the band answers IGeoDataset and
// IRasterDataset) or as a raster of that one band.
HRESULT GEOUTIL_GetNthBandAsGDS(IUnknown* dataset, LONG n, IGeoDataset** band, bool);
HRESULT GEOUTIL_GetNthBandAsRaster(IUnknown* dataset, LONG n, IRaster** raster, bool);
// The feature class of a feature class or descriptor; S_FALSE and null for
// anything else.
HRESULT GEOUTIL_GetFeatureClass(IUnknown* dataset, IFeatureClass** fc, LONG);
// A descriptor of a feature class (a descriptor given is handed back).
// filter null: every feature; field null: none.
HRESULT GEOUTIL_MakeFeatureDescriptor(IUnknown* dataset, IQueryFilter* filter, BSTR field, LONG,
                                      IFeatureClassDescriptor** descriptor);
// The attribute table of band 1 of the raster (S_FALSE and null when it has
// none) and, when ws is not null, the workspace of the raster's dataset.
HRESULT GEOUTIL_GetRasterTableAndWorkspace(IUnknown* dataset, ITable** table, IWorkspace** ws);
// The mean cell size ((x + y) / 2) of a raster, band or raster dataset; in
// sr, when given and different, the size of the cell that covers the same
// area there.
HRESULT GEOUTIL_GetRasterDataCellSize(IUnknown* dataset, double* cell, ISpatialReference* sr);
// The format of a raster dataset (its driver's name: "GTiff", "HFA"...).
HRESULT GEOUTIL_GetRasterDataFormat(IUnknown* dataset, BSTR* format);
// Statistics of band 1 (computed when missing; computeStats is not used):
// minimum, maximum, whether the pixel type is an integer one (-1) and
// whether the band has a NoData value (-1); any out may be null.
HRESULT GEOUTIL_GetRasterGDSInfo(IUnknown* dataset, LONG computeStats, double* min, double* max,
                                 VARIANT_BOOL* integer, VARIANT_BOOL* hasNoData, void*, void*);
// Builds overviews (pyramids) of a raster dataset.
HRESULT GEOUTIL_BuildPyramid(IUnknown* dataset, IRasterAnalysisEnvironment* env);

// ---- names and paths

// The full path of a dataset (of a band or raster: its dataset's file; of a
// table or feature class: the path OpenTable / OpenFeatureClass take).
// Fails, naming the dataset, when it has none (a memory raster).
HRESULT GEOUTIL_GetDatasetFullPath(IUnknown* dataset, BSTR* path);
// Paths have no short form here: the full path.
HRESULT GEOUTIL_GetDatasetFullPathShort(IUnknown* dataset, BSTR* path);
// The full path a name object names (IName), or of a dataset.
HRESULT GEOUTIL_GetDatasetNameFullPath(IUnknown* name, BSTR* path);
// The dataset's name ("dem.tif", a layer's name); fullPath: its full path
// instead, when it has one.
HRESULT GEOUTIL_GetDataName(IUnknown* dataset, BSTR* name, bool fullPath);
// The name object of a dataset (IDataset::get_FullName).
HRESULT GEOUTIL_GetDataNameObject(IUnknown* dataset, IName** name);

// ---- values and text

// A number of a numeric variant, or of a text that is wholly a number;
// E_INVALIDARG (saying why) for anything else.
HRESULT GEOUTIL_GetVariantDouble(const VARIANT& v, double* value);
// The object of a VT_UNKNOWN or VT_DISPATCH variant (by reference too),
// with a reference for the caller; E_INVALIDARG when it holds none.
HRESULT GEOUTIL_GetVariantUnknown(const VARIANT& v, IUnknown** object);
// The shortest text that reads back as the same double ("0.25", "1e-07");
// E_INVALIDARG for NaN and infinities.
HRESULT GEOUTIL_DoubleToString(double value, BSTR* text);
// prefix + second + 32 random lowercase hex digits: unique across processes
// and fit as a database name when the prefix is lowercase.
HRESULT GEOUTIL_CreateSimpleUniqueToken(BSTR prefix, BSTR second, BSTR* token);
// The raster resampling of the settings' resampling code (nearest for
// codes it does not know).
rstResamplingTypes GEOUTIL_GetRstResampleType(quorGeoAnalysisResampleEnum method);
// The type for [min, max] whose default NoData lies outside the range, and
// that NoData (integer non-zero: whole values); the last argument is not used.
rstPixelType GEOUTIL_GetPixelTypeFromMinMax2(double min, double max, LONG integer, VARIANT* noData, LONG);
// As the two-type form; the format does not narrow the choice here.
rstPixelType GEOUTIL_Merge2PixelTypes(rstPixelType a, rstPixelType b, BSTR format);

// ---- earth and units

// Rows and columns of the extent at the cell size: trunc(height / cellY +
// 0.5) and trunc(width / cellX + 0.5), at least 1; E_INVALIDARG (saying
// why) for an empty extent, a cell size that is not positive, or counts
// beyond 32 bits.
HRESULT GEOUTIL_GetRowColCountFromExtentCellSize(IEnvelope* extent, double cellX, double cellY, LONG* rows,
                                                 LONG* columns);
// Latitude and longitude (degrees, on the reference's own datum) of the
// centre of the extent; fails, saying why, when the extent is empty or its
// reference is unknown.
HRESULT GEOUTIL_GetExtentLatitudeLogitude(IEnvelope* extent, double* latitude, double* longitude);
// Metres per z unit: the vertical unit when the reference has one, else the
// linear unit of a projected reference; -1 when unknown (geographic
// references without a vertical system, unknown references).
double GEOUTIL_ComputeMetersPerZUnit(ISpatialReference* sr);
// Ground units per z unit, for slope-like tools. Projected: metres per z
// unit / metres per linear unit. Geographic: metres per z unit (metres
// when unknown) / metres per degree at the centre of the extent, the
// geometric mean of the north-south and east-west degree lengths of the
// ellipsoid (S_FALSE and the equator's when the extent cannot be placed).
// Unknown: 1 with S_FALSE.
HRESULT GEOUTIL_ComputeSpatialReferenceZFactor(ISpatialReference* sr, IEnvelope* extent, double* zFactor);
// A copy of the reference for a new dataset of the workspace (references
// carry no precision of their own here); an unknown one for null.
HRESULT GEOUTIL_GetPrecisionAdjustedSR(IWorkspace* ws, ISpatialReference* sr, IEnvelope* extent,
                                       ISpatialReference** adjusted);
