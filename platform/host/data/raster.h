#pragma once
// Raster datasets, bands, rasters and pixel blocks over GDAL.
//
// A raster dataset is a file (or an in-memory dataset); its bands are
// datasets of one band. A raster is a view of some bands on a grid of its
// own: it starts on the dataset's grid, and setting its extent, size, cell
// size or spatial reference (IRasterProps) moves it onto another grid, in
// which case blocks are read through GDAL's warper. Pixel blocks hold one
// array and one validity mask per plane; a mask has one bit per cell, row
// by row, most significant bit first, and a set bit means the cell has data.
#include "platform/com/ptr.h"
#include "platform/com/variant.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/pixel_type.h"

#include <functional>
#include <string>
#include <vector>

struct IRasterDataset;
struct IRasterBand;
struct IRasterStatistics;
struct IRasterHistogram;
struct IWorkspace;
struct IName;
struct ITable;

// Resampling when a raster is read onto a grid other than its dataset's.
enum rstResamplingTypes : int32_t {
  RSP_NearestNeighbor = 0,
  RSP_BilinearInterpolation = 1,
  RSP_CubicConvolution = 2,
  RSP_Majority = 3,
};

struct IPixelBlock : IUnknown {
  QUOR_IID("{169BAFE0-40F6-11D2-9CFA-00A0249480F0}");
  virtual HRESULT get_Width(LONG* w) = 0;
  virtual HRESULT get_Height(LONG* h) = 0;
  virtual HRESULT get_PixelType(LONG plane, rstPixelType* type) = 0;
  virtual HRESULT get_Planes(LONG* planes) = 0;
  // The cell's value as the plane's element type; VT_EMPTY where it has no data.
  virtual HRESULT GetVal(LONG plane, LONG x, LONG y, VARIANT* value) = 0;
  // Sets the value and marks the cell valid; VT_EMPTY marks it invalid.
  virtual HRESULT SetVal(LONG plane, LONG x, LONG y, VARIANT value) = 0;
  // A copy of the plane's values: a 2-D array indexed (x, y).
  virtual HRESULT get_SafeArray(LONG plane, VARIANT* values) = 0;
  // Copies values in; the array must have the block's size and element type.
  virtual HRESULT put_SafeArray(LONG plane, VARIANT* values) = 0;
};

struct IPixelBlock3 : IPixelBlock {
  QUOR_IID("{0ED55C8F-1EC2-4B40-A5D9-F3DA548F1F40}");
  using Base = IPixelBlock;
  // VT_BYREF | VT_ARRAY: parray is the block's own array, valid while the
  // block lives; the caller must not destroy it (VariantClear leaves it).
  virtual HRESULT get_PixelDataByRef(LONG plane, VARIANT* values) = 0;   // 11
  virtual HRESULT get_PixelData(LONG plane, VARIANT* values) = 0;
  virtual HRESULT put_PixelData(LONG plane, VARIANT values) = 0;
  // The mask as a VT_UI1 vector of ceil(width * height / 8) bytes.
  virtual HRESULT get_NoDataMaskByRef(LONG plane, VARIANT* mask) = 0;    // 14
  virtual HRESULT get_NoDataMask(LONG plane, VARIANT* mask) = 0;
  virtual HRESULT put_NoDataMask(LONG plane, VARIANT mask) = 0;
  virtual HRESULT get_Valid(LONG plane, LONG x, LONG y, VARIANT_BOOL* valid) = 0;
  // Zeroes every value of every plane; leaves every cell invalid (0) or valid.
  virtual HRESULT Reset(LONG allValid) = 0;                              // 18
  virtual HRESULT put_Valid(LONG plane, LONG x, LONG y, VARIANT_BOOL valid) = 0;
};

// Shapes a new pixel block.
struct IPixelBlockInit : IUnknown {
  QUOR_IID("{7007286C-BE43-4C88-8DB6-B6EE88BAD01B}");
  virtual HRESULT Init(LONG planes, LONG width, LONG height, rstPixelType type) = 0;
};

// The storage layout of a band: its native blocks and overview levels.
struct IRasterInfo : IUnknown {
  QUOR_IID("{9E7A18EE-BA48-4283-B3F7-EAA3B1C23BAC}");
  virtual HRESULT get_Extent(IEnvelope** extent) = 0;
  virtual HRESULT get_CellSize(IPnt** size) = 0;
  virtual HRESULT get_BlockWidth(LONG* w) = 0;      // 5
  virtual HRESULT get_Origin(IPnt** upperLeft) = 0;
  virtual HRESULT get_BlockHeight(LONG* h) = 0;     // 7
  virtual HRESULT get_PyramidLevelCount(LONG* levels) = 0;
};

// Native blocks of a band or a raster's dataset, level 0 the full resolution.
struct IRawBlocks : IUnknown {
  QUOR_IID("{F20FF8FF-643A-4669-A465-E14A5095E7DD}");
  virtual HRESULT get_RasterInfo(IRasterInfo** info) = 0;
  virtual HRESULT CreatePixelBlock(IPixelBlock** block) = 0;
  virtual HRESULT ReadBlock(LONG tileX, LONG tileY, LONG level, IPixelBlock* block) = 0;
  virtual HRESULT WriteBlock(LONG tileX, LONG tileY, LONG level, IPixelBlock* block) = 0;
};

struct IRasterProps : IUnknown {
  QUOR_IID("{4B7B1BD0-A705-11D2-8E30-00A0249480F0}");
  virtual HRESULT get_Width(LONG* w) = 0;                          // 3
  virtual HRESULT put_Width(LONG w) = 0;
  virtual HRESULT get_Height(LONG* h) = 0;                         // 5
  virtual HRESULT put_Height(LONG h) = 0;
  virtual HRESULT get_PixelType(rstPixelType* type) = 0;           // 7
  virtual HRESULT put_PixelType(rstPixelType type) = 0;
  virtual HRESULT get_IsInteger(VARIANT_BOOL* integer) = 0;
  virtual HRESULT get_MeanCellSize(IPnt** size) = 0;
  // A raster answers an array with one value per band, a band a single
  // value; VT_EMPTY when there is none.
  virtual HRESULT get_NoDataValue(VARIANT* nodata) = 0;            // 11
  virtual HRESULT put_NoDataValue(VARIANT nodata) = 0;
  virtual HRESULT get_SpatialReference(ISpatialReference** sr) = 0;
  virtual HRESULT putref_SpatialReference(ISpatialReference* sr) = 0;
  // Keeps the extent and changes the column and row counts to match.
  virtual HRESULT put_MeanCellSize(IPnt* size) = 0;
  virtual HRESULT get_BandCount(LONG* count) = 0;
  virtual HRESULT get_Extent(IEnvelope** extent) = 0;              // 17
  virtual HRESULT put_Extent(IEnvelope* extent) = 0;               // 18
};

struct IRaster : IUnknown {
  QUOR_IID("{AEEC7D31-1533-11D2-8D25-0000F8780535}");
  // Fills the block with the cells whose top-left is (column, row) of this
  // raster's grid; cells outside the data are invalid.
  virtual HRESULT Read(IPnt* topLeft, IPixelBlock* block) = 0;              // 3
  // A block of (x columns, y rows) with one plane per band.
  virtual HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) = 0;    // 4
  virtual HRESULT get_ResampleMethod(rstResamplingTypes* m) = 0;
  virtual HRESULT put_ResampleMethod(rstResamplingTypes m) = 0;
};

struct IRaster2 : IRaster {
  QUOR_IID("{662EA9C5-AF91-47A0-8DCA-3CB1DABCF9A6}");
  using Base = IRaster;
  virtual HRESULT get_RasterDataset(IRasterDataset** dataset) = 0;
  virtual HRESULT get_BandCount(LONG* count) = 0;
  virtual HRESULT get_PixelType(rstPixelType* type) = 0;
  // Cell of a map point and centre of a cell, on this raster's grid.
  virtual HRESULT MapToPixel(double x, double y, LONG* column, LONG* row) = 0;
  virtual HRESULT PixelToMap(LONG column, LONG row, double* x, double* y) = 0;
};

struct IRasterEdit : IUnknown {
  QUOR_IID("{32656121-4DF9-45F3-BDD1-507D481E9B49}");
  virtual HRESULT CanEdit(VARIANT_BOOL* can) = 0;
  // Valid cells take the block's values, invalid ones the band's NoData.
  virtual HRESULT Write(IPnt* topLeft, IPixelBlock* block) = 0;   // 4
  // Sets the cells of (x columns, y rows) from topLeft to NoData.
  virtual HRESULT Erase(IPnt* topLeft, IPnt* size) = 0;
  // Writes what is cached to the file and lets the cached blocks go.
  virtual HRESULT Refresh() = 0;
};

struct IRasterBandCollection : IUnknown {
  QUOR_IID("{7ACA3D10-0629-11D2-8D24-0000F8780535}");
  virtual HRESULT Add(IRasterBand* band, LONG index) = 0;
  virtual HRESULT Remove(LONG index) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT AppendBands(IRasterBandCollection* bands) = 0;
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT BandByName(BSTR name, IRasterBand** band) = 0;
  virtual HRESULT IndexOf(IRasterBand* band, LONG* index) = 0;
  virtual HRESULT Item(LONG index, IRasterBand** band) = 0;        // 10
};

// A raster of two or more bands answers this as the host's multidimensional
// raster: band k is slice k. A single band does not.
struct IRasterSlices : IUnknown {
  QUOR_IID("{65635D68-FFC6-4875-8046-8F1453E3910A}");
  virtual HRESULT get_SliceCount(LONG* count) = 0;
};

struct IRasterStatistics : IUnknown {
  QUOR_IID("{85152E2E-EF56-4558-B3D6-7B1AFB081DE0}");
  virtual HRESULT get_Minimum(double* v) = 0;
  virtual HRESULT get_Maximum(double* v) = 0;
  virtual HRESULT get_Mean(double* v) = 0;
  virtual HRESULT get_StandardDeviation(double* v) = 0;
  virtual HRESULT get_IsValid(VARIANT_BOOL* valid) = 0;
  // Computes again from every cell of the band.
  virtual HRESULT Recalculate() = 0;
};

// Counts of cells per bin; bin i covers [Minimum + i * BinWidth, + BinWidth).
// For integer bands of a small range every value has its own bin.
struct IRasterHistogram : IUnknown {
  QUOR_IID("{18294F06-35BC-40BB-8099-5A900E5A4C19}");
  virtual HRESULT get_Counts(VARIANT* counts) = 0;  // VT_ARRAY | VT_R8
  virtual HRESULT get_Minimum(double* v) = 0;
  virtual HRESULT get_BinWidth(double* v) = 0;
  virtual HRESULT get_BinCount(LONG* n) = 0;
};

struct IRasterBand : IUnknown {
  QUOR_IID("{E62483E3-6EAF-4885-A008-55F9B278830E}");
  virtual HRESULT get_Bandname(BSTR* name) = 0;
  virtual HRESULT get_HasStatistics(VARIANT_BOOL* has) = 0;
  // Computes them first when the band has none.
  virtual HRESULT get_Statistics(IRasterStatistics** stats) = 0;
  virtual HRESULT ComputeStatsAndHist() = 0;
  virtual HRESULT get_Histogram(IRasterHistogram** hist) = 0;
  virtual HRESULT get_HasTable(VARIANT_BOOL* has) = 0;
  // The raster attribute table; S_FALSE and null when the band has none.
  virtual HRESULT get_AttributeTable(ITable** table) = 0;
  virtual HRESULT get_Index(LONG* index) = 0;
};

struct IGeoDataset : IUnknown {
  QUOR_IID("{34C20004-4D3C-11D0-92D8-00805F7C28B0}");
  virtual HRESULT get_SpatialReference(ISpatialReference** sr) = 0;
  virtual HRESULT get_Extent(IEnvelope** extent) = 0;
};

// Dataset type codes.
enum quorDatasetType : int32_t {
  quorDTAny = 1,
  quorDTFeatureClass = 5,
  quorDTTable = 10,
  quorDTRasterDataset = 12,
  quorDTRasterBand = 13,
};

struct IDataset : IUnknown {
  QUOR_IID("{2D04C042-7766-11D0-B77D-00805F7CED21}");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_FullName(IName** name) = 0;                   // 4
  virtual HRESULT get_BrowseName(BSTR* name) = 0;
  virtual HRESULT put_BrowseName(BSTR name) = 0;
  virtual HRESULT get_Type(LONG* type) = 0;
  virtual HRESULT get_Category(BSTR* category) = 0;
  // The full path of the file (UTF-8 in, wide out).
  virtual HRESULT get_Path(BSTR* path) = 0;
  virtual HRESULT get_Workspace(IWorkspace** ws) = 0;               // 10
  virtual HRESULT CanCopy(VARIANT_BOOL* can) = 0;
  virtual HRESULT Copy(BSTR name, IWorkspace* ws, IDataset** copy) = 0;
  virtual HRESULT CanDelete(VARIANT_BOOL* can) = 0;
  virtual HRESULT CanRename(VARIANT_BOOL* can) = 0;
  // Removes the dataset with every companion file; the object is closed.
  virtual HRESULT Delete() = 0;                                     // 15
  virtual HRESULT Rename(BSTR name) = 0;
};

struct IRasterDataset : IUnknown {
  QUOR_IID("{7ACA3D01-0629-11D2-8D24-0000F8780535}");
  virtual HRESULT get_Format(BSTR* format) = 0;
  virtual HRESULT get_CompressionType(BSTR* compression) = 0;
  virtual HRESULT get_CompleteName(BSTR* path) = 0;
  virtual HRESULT CreateDefaultRaster(IRaster** raster) = 0;        // 6
  // Copies the dataset; the format is a GDAL driver name or one of the
  // host's ("TIFF", "IMAGINE Image", "GRID"...); empty means by extension.
  virtual HRESULT SaveAs(BSTR name, IWorkspace* ws, BSTR format, IDataset** saved) = 0;
};

struct IRasterDataset2 : IRasterDataset {
  QUOR_IID("{296E7F60-D1C8-11D2-9F3C-00C04F8ED1D7}");
  using Base = IRasterDataset;
  virtual HRESULT get_BandCount(LONG* count) = 0;
  virtual HRESULT CreateFullRaster(IRaster** raster) = 0;           // 9
};

struct IRasterDataset3 : IRasterDataset2 {
  QUOR_IID("{76AA6A59-25B4-4F26-9079-7A634759FED9}");
  using Base = IRasterDataset2;
  // The raster of all bands on the dataset's own grid (as CreateFullRaster).
  virtual HRESULT get_Raster(IRaster** raster) = 0;
};

// Offered by datasets that are open for writing.
struct IRasterDatasetEdit : IUnknown {
  QUOR_IID("{19D0332D-53C3-44D9-B5D3-057D67B9F653}");
  virtual HRESULT AlterSpatialReference(ISpatialReference* sr) = 0;
  virtual HRESULT SetNoData(LONG band, VARIANT value) = 0;
};

struct IRasterDatasetEdit2 : IRasterDatasetEdit {
  QUOR_IID("{DDFD6B9B-4D88-4B7B-BE58-33DE34EEDE8E}");
  using Base = IRasterDatasetEdit;
  // The first band's attribute table from its cells: one row per distinct
  // value of the valid cells, fields "Value" and "Count" (real numbers where
  // a value or count needs more than 32 bits). E_INVALIDARG for a
  // floating-point band; S_FALSE, keeping it, when a table exists and
  // overwrite is false.
  virtual HRESULT BuildAttributeTable(VARIANT_BOOL overwrite) = 0;
};

// Overviews of a dataset.
struct IRasterPyramid : IUnknown {
  QUOR_IID("{A6F386A6-C073-4091-9B9D-DBDC7A260097}");
  virtual HRESULT get_Present(VARIANT_BOOL* present) = 0;
  // Levels halve the size until a level fits in one 256-cell block.
  virtual HRESULT Create() = 0;
  virtual HRESULT get_LevelCount(LONG* levels) = 0;
};

constexpr CLSID CLSID_PixelBlock = quor::MakeGuid("{AB1B6868-B08C-443A-B7EF-F6B2FDEC434C}");
constexpr CLSID CLSID_Raster = quor::MakeGuid("{EDF73EFF-8ABF-4FFA-9A97-54778281ED3B}");

namespace quor::data {

// A new block of the size with every cell invalid.
HRESULT CreatePixelBlock(LONG planes, LONG width, LONG height, rstPixelType type, IPixelBlock3** out);
// The plane's values and mask in place; null for a bad plane or a foreign
// block.
void* PixelData(IPixelBlock* block, LONG plane);
uint8_t* PixelMask(IPixelBlock* block, LONG plane);

constexpr uint8_t MaskBit(size_t cell) { return static_cast<uint8_t>(0x80u >> (cell & 7)); }
inline bool MaskGet(const uint8_t* mask, size_t cell) { return (mask[cell >> 3] & MaskBit(cell)) != 0; }
inline void MaskSet(uint8_t* mask, size_t cell, bool valid) {
  if (valid)
    mask[cell >> 3] |= MaskBit(cell);
  else
    mask[cell >> 3] &= static_cast<uint8_t>(~MaskBit(cell));
}

// A band's exact statistics and default histogram computed on threads
// workers, each reading the file with a handle of its own, and stored as
// ComputeStatsAndHist stores them; a band of no file is computed as
// ComputeStatsAndHist does. cancelled (when given) is asked between pieces:
// E_ABORT when it said stop.
HRESULT ComputeStatsAndHistInParallel(IRasterBand* band, int threads, const std::function<bool()>& cancelled);

// Statistics and histograms computed for a dataset opened only for reading
// stay in memory: a run never writes beside its inputs. While one of these
// lives on the thread they are saved beside the dataset, as a renderer
// does for the output it describes, so that the next reader finds them.
class SaveReadOnlyStatistics {
 public:
  SaveReadOnlyStatistics();
  ~SaveReadOnlyStatistics();
  SaveReadOnlyStatistics(const SaveReadOnlyStatistics&) = delete;
  SaveReadOnlyStatistics& operator=(const SaveReadOnlyStatistics&) = delete;
  static bool Active();
};

// Opens a raster dataset (a band with "path:N" is not accepted; use the
// band collection). Errors name the path: missing file, not a raster GDAL
// can read.
HRESULT OpenRasterDataset(const std::string& path, bool forUpdate, IRasterDataset** out);

// What a new dataset is made of. The grid is given by its lower-left corner,
// size and cell size; nodata is written to every band when set.
struct RasterCreateOptions {
  std::string format;  // host or GDAL name; empty: by extension, GeoTIFF by default
  double originX = 0, originY = 0;  // lower-left corner
  LONG columns = 0, rows = 0;
  double cellX = 1, cellY = 1;
  LONG bands = 1;
  rstPixelType pixelType = PT_FLOAT;
  ComPtr<ISpatialReference> spatialReference;
  bool hasNoData = false;
  double noData = 0;
  std::vector<std::string> creationOptions;  // "KEY=VALUE", passed to GDAL
};

// Creates an empty dataset at path. Fails, naming the path, when the folder
// is missing or not writable, when a dataset exists there, or when GDAL
// cannot create the format; nothing is left behind on failure.
HRESULT CreateRasterDataset(const std::string& path, const RasterCreateOptions& options, IRasterDataset** out);
// Whether the raster created at path was written whole when it closed (its
// last reference went): the closing writes what is left, and when that
// fails the file is removed, the run fails, and this says why, once.
HRESULT ClosedWhole(const std::string& path);
// An in-memory dataset; it has no file and vanishes with its last reference.
HRESULT CreateMemoryRasterDataset(const std::string& name, const RasterCreateOptions& options,
                                  IRasterDataset** out);

// The GDAL driver for a host format name or, when it is empty, for the
// extension of the path (".tif" GeoTIFF, ".img" ERDAS IMAGINE, none GeoTIFF).
std::string DriverForFormat(const std::string& format, const std::string& path);

// Copies every band of the raster (on its own grid) into a new dataset at
// path, written under a temporary name in the same folder and renamed when
// complete. cancelled (when given) is asked between chunks of rows: true
// removes what was written and answers E_ABORT.
HRESULT SaveRaster(IRaster* raster, const std::string& path, const std::string& format, IRasterDataset** out,
                   const std::function<bool()>& cancelled = {});

// The path of a dataset of this library; empty for a memory dataset.
std::string PathOf(IUnknown* dataset);

}  // namespace quor::data
