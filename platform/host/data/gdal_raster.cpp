/*
 * Serves GDAL raster datasets through the COM-style raster interfaces: cells, grid, NoData,
 * statistics, histograms and bands. Band and raster objects share one GdalSource, whose recursive
 * mutex guards its shared dataset handle, and they address bands by number from 0. Raster reads go
 * straight to the dataset when the raster's grid lines up with the dataset's own, and through
 * GDAL's warper otherwise, while writes need a grid that lines up. Pixel blocks carry a bit mask
 * beside their values, and it is the mask, not a NoData value, that tells which cells count.
 * Statistics are taken from the dataset when stored there and computed otherwise, and a histogram
 * takes its range from them.
 */
#include "platform/com/text.h"
#include "platform/host/data/band_statistics.h"
#include "platform/host/data/direct_blocks.h"
#include "platform/host/data/error.h"
#include "platform/host/data/gdal_source.h"
#include "platform/host/data/object.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster_output.h"

#include <gdal_pam.h>
#include <gdalwarper.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quor::data {

namespace fs = std::filesystem;

namespace {

// Returns a newly allocated string, which whoever receives it must release with SysFreeString.
BSTR Bstr(const std::string& s) { return SysAllocString(FromUtf8Lossy(s).c_str()); }


// The tolerance is relative for values above 1 and absolute below. With tol 1e-9, two cell sizes
// near 30 may differ by 3e-8, while two near 0.5 may differ by 1e-9.
bool Near(double a, double b, double tol) { return std::fabs(a - b) <= tol * std::max(1.0, std::max(std::fabs(a), std::fabs(b))); }

// Values of a plane in the block's type from a buffer of doubles, and back.
template <class T>
void FromDoubles(const double* in, void* out, size_t n) {
  // The buffer behind out must have room for n values of T. The cast to an integer type cuts the
  // fraction off, so 2.7 becomes 2.
  T* o = static_cast<T*>(out);
  for (size_t i = 0; i < n; ++i) o[i] = static_cast<T>(in[i]);
}

// The band's NoData as a double, when it has one.
bool BandNoData(GDALRasterBand* b, double* v) {
  // GDAL reports through this flag whether a value is set. When it is not, v is left untouched, so
  // a caller's preset value survives.
  int has = 0;
  double d = b->GetNoDataValue(&has);
  if (!has) return false;
  // Bytes 128 to 255 stand for -128 to -1 here: 255 becomes -1 and 127 stays. Code that sets the
  // NoData of such a band adds the 256 back.
  if (PixelTypeOfBand(b) == PT_CHAR && d > 127) d -= 256;  // stored as a byte
  *v = d;
  return true;
}

GDALResampleAlg WarpAlg(rstResamplingTypes m) {
  switch (m) {
    case RSP_BilinearInterpolation: return GRA_Bilinear;
    case RSP_CubicConvolution: return GRA_Cubic;
    case RSP_Majority: return GRA_Mode;
    // Nearest neighbour also serves any method not named above; it takes over existing cell values
    // and mixes none.
    default: return GRA_NearestNeighbour;
  }
}

}  // namespace

rstPixelType PixelTypeOfBand(GDALRasterBand* band) {
  switch (band->GetRasterDataType()) {
    // GDAL holds signed bytes and cells of fewer than eight bits in the same byte type, so the
    // metadata must tell them apart. NBITS of 3 or 4 gives PT_U4; 5 to 8, or a text that atoi
    // reads as 0, gives PT_UCHAR.
    case GDT_Byte: {
      const char* pt = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
      if (pt && EQUAL(pt, "SIGNEDBYTE")) return PT_CHAR;
      const char* nb = band->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
      int bits = nb ? atoi(nb) : 8;
      if (bits == 1) return PT_U1;
      if (bits == 2) return PT_U2;
      if (bits > 2 && bits <= 4) return PT_U4;
      return PT_UCHAR;
    }
    case GDT_UInt16: return PT_USHORT;
    case GDT_Int16: return PT_SHORT;
    case GDT_UInt32: return PT_ULONG;
    case GDT_Int32: return PT_LONG;
    case GDT_Float32: return PT_FLOAT;
    case GDT_Float64: return PT_DOUBLE;
    // Types without a counterpart in the list above, such as GDAL's complex ones, end up as
    // PT_UNKNOWN.
    default: return PT_UNKNOWN;
  }
}

GDALDataType GdalTypeOf(rstPixelType type) {
  switch (type) {
    case PT_USHORT: return GDT_UInt16;
    case PT_SHORT: return GDT_Int16;
    case PT_ULONG: return GDT_UInt32;
    case PT_LONG: return GDT_Int32;
    case PT_FLOAT: return GDT_Float32;
    case PT_DOUBLE: return GDT_Float64;
    // Not an exact inverse of PixelTypeOfBand: signed bytes, the types below eight bits and an
    // unknown type all come out as GDT_Byte, so the sign and the bit depth are lost on the way.
    default: return GDT_Byte;
  }
}

Grid GdalSource::NativeGrid() const {
  Grid g;
  // Without an open dataset the caller gets a default Grid rather than an error.
  if (!ds) return g;
  double gt[6] = {0, 1, 0, 0, 0, -1};
  bool has = ds->GetGeoTransform(gt) == CE_None;
  if (!has) {
    // No georeference: cells of size 1 with the origin at the top-left, y up.
    gt[0] = 0, gt[1] = 1, gt[3] = ds->GetRasterYSize(), gt[5] = -1;
  }
  g.left = gt[0];
  g.top = gt[3];
  // Cell sizes are kept positive whatever the sign in the geotransform; rows are counted downwards
  // from top instead.
  g.cx = std::fabs(gt[1]);
  g.cy = std::fabs(gt[5]);
  // gt[3] is the bottom edge in this case, so the top lies a full height above it: with gt[3] = 0,
  // gt[5] = 10 and 50 rows, top becomes 500.
  if (gt[5] > 0) g.top = gt[3] + gt[5] * ds->GetRasterYSize();  // south-up files
  g.cols = ds->GetRasterXSize();
  g.rows = ds->GetRasterYSize();
  return g;
}

namespace {

class RasterObj;

// One band of a dataset (bands are numbered from 0 here, from 1 in GDAL).
class BandObj;
class DatasetObj;

// ---------------------------------------------------------------- blocks

// Reads a window of the dataset's own grid into the block; cells outside
// the dataset are invalid.
// Sets the mask bits of n cells of a block from cell first on, where
// valid(x) holds for the x-th; the bits start cleared. Eight cells make
// one byte at a time between the row's partial bytes.
template <class Valid>
void MarkValidRow(uint8_t* mask, size_t first, LONG n, Valid valid) {
  // With first = 5 and n = 20, this loop takes cells 5 to 7 one by one, the next loop fills two
  // whole bytes for cells 8 to 23, and the last one sets cell 24.
  LONG x = 0;
  for (; x < n && ((first + static_cast<size_t>(x)) & 7) != 0; ++x)
    if (valid(x)) MaskSet(mask, first + static_cast<size_t>(x), true);
  for (; x + 8 <= n; x += 8) {
    unsigned bits = 0;
    // The first of the eight cells goes to the highest bit, 0x80. valid must return a bool, since
    // any other nonzero value would spill into the neighbouring bits.
    for (LONG k = 0; k < 8; ++k) bits |= static_cast<unsigned>(valid(x + k)) << (7 - k);
    mask[(first + static_cast<size_t>(x)) >> 3] |= static_cast<uint8_t>(bits);
  }
  for (; x < n; ++x)
    if (valid(x)) MaskSet(mask, first + static_cast<size_t>(x), true);
}

// A reader's own handle while it lives, when the source has one to give;
// else the shared one, held under the source's lock.
class SourceReader {
 public:
  // A null reader from TakeReader means there is none to give, and only then is the lock taken. It
  // is held until this object is destroyed, so keep the object's scope as short as the dataset
  // calls allow.
  explicit SourceReader(GdalSource& src) : src_(src), own_(src.TakeReader()) {
    if (!own_) lock_ = std::unique_lock(src.mu);
  }
  ~SourceReader() {
    if (own_) src_.ReturnReader(own_);
  }
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;
  // The handle, and any band fetched from it, may be used only while this SourceReader lives;
  // afterwards another thread may be working on it.
  GDALDataset* Dataset() const { return own_ ? own_ : src_.ds; }

 private:
  GdalSource& src_;
  GDALDataset* own_;
  // The mutex is recursive, so a thread that already holds the source's lock can still create a
  // reader that falls back to the shared handle.
  std::unique_lock<std::recursive_mutex> lock_;
};

// The window may reach over any edge of the band; only the overlap is read. A block 256 wide at
// col -10 of a band with 100 columns gets c0 = 0, c1 = 100 and ww = 100, and the cells land from
// block column 10 on. For a level above 0, col and row count that level's cells.
HRESULT ReadNative(GdalSource& src, const std::vector<int>& bands, LONG col, LONG row, IPixelBlock* block,
                   int level = 0) {
  LONG w = 0, h = 0, planes = 0;
  block->get_Width(&w);
  block->get_Height(&h);
  block->get_Planes(&planes);
  rstPixelType bt = PT_UNKNOWN;
  // The type of plane 0 is taken for every plane of the block.
  block->get_PixelType(0, &bt);
  if (planes != static_cast<LONG>(bands.size()))
    return Fail(E_INVALIDARG, "The pixel block has " + std::to_string(planes) + " planes for " +
                                  std::to_string(bands.size()) + " bands");
  // The lock covers the dataset's calls only: clearing the block and
  // marking its valid cells run beside other readers.
  for (LONG p = 0; p < planes; ++p) {
    void* data = PixelData(block, p);
    uint8_t* mask = PixelMask(block, p);
    if (!data || !mask) return E_INVALIDARG;
    size_t cells = static_cast<size_t>(w) * h;
    // The mask has one bit per cell, rounded up to whole bytes: 10 cells take 2. Clearing it first
    // is what makes cells outside the dataset invalid, and MarkValidRow depends on it because it
    // only ever sets bits.
    std::memset(mask, 0, (cells + 7) / 8);
    std::memset(data, 0, cells * PixelSize(bt));
    LONG c0 = 0, r0 = 0, ww = 0, hh = 0;
    bool allValid = true;
    std::vector<uint8_t> m;
    {
      CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
      // Drops an error left by an earlier GDAL call, so that it cannot be reported as the reason
      // for a failure here.
      CPLErrorReset();
      SourceReader reader(src);
      GDALDataset* ds = reader.Dataset();
      GDALRasterBand* band = ds->GetRasterBand(bands[p] + 1);
      // Level 0 is the band itself and level n is GDAL's overview n - 1. A level that does not
      // exist gives a null band, which the next check reports.
      if (level > 0) band = band->GetOverview(level - 1);
      if (!band) return Fail(E_INVALIDARG, "No pyramid level " + std::to_string(level) + " in '" + src.path + "'");
      LONG bw = band->GetXSize(), bh = band->GetYSize();
      c0 = std::max<LONG>(col, 0), r0 = std::max<LONG>(row, 0);
      LONG c1 = std::min<LONG>(col + w, bw), r1 = std::min<LONG>(row + h, bh);
      // No overlap is not an error: the plane stays zeroed and wholly invalid, and leaving the
      // scope gives the reader back.
      if (c0 >= c1 || r0 >= r1) continue;
      ww = c1 - c0, hh = r1 - r0;
      int ps = PixelSize(bt);
      // Address of the block cell where the overlap begins. In a block 256 wide, an overlap that
      // starts 2 rows down and 10 columns in begins at cell 2 * 256 + 10 = 522.
      char* first = static_cast<char*>(data) + (static_cast<size_t>(r0 - row) * w + (c0 - col)) * ps;
      // S8 is held in GDAL byte bands: read the bytes as they are.
      GDALDataType gt = bt == PT_CHAR ? GDT_Byte : GdalTypeOf(bt);
      // When GDAL says that all cells are valid, the mask band is not read at all and m stays
      // empty.
      allValid = (band->GetMaskFlags() & GMF_ALL_VALID) != 0;
      if (!allValid) m.resize(static_cast<size_t>(ww) * hh);
      // A window of whole stored blocks, each read once, passes the cache.
      if (!ReadBlocksDirect(*band, c0, r0, ww, hh, first, gt, static_cast<size_t>(ps), static_cast<size_t>(w) * ps,
                            true, allValid ? nullptr : m.data())) {
        // The line spacing is that of the whole block, not of the window, because a clipped window
        // is narrower than the block's rows.
        if (band->RasterIO(GF_Read, c0, r0, ww, hh, first, ww, hh, gt, ps, static_cast<GSpacing>(w) * ps) != CE_None)
          return Fail(E_FAIL, "Cannot read '" + src.path + "': " + GdalErrorText("read error"));
        // The mask band gives 0 for an invalid cell, whether that comes from NoData, an alpha band
        // or a stored mask. Its rows are packed, ww bytes each, unlike those of the block.
        if (!allValid && band->GetMaskBand()->RasterIO(GF_Read, c0, r0, ww, hh, m.data(), ww, hh, GDT_Byte, 0, 0) !=
                             CE_None)
          return Fail(E_FAIL, "Cannot read the validity of '" + src.path + "': " + GdalErrorText("read error"));
      }
    }
    for (LONG y = 0; y < hh; ++y) {
      // Two layouts meet here: first counts cells in rows of w, the block's width, while the
      // validity bytes in m lie in rows of ww, the window's width.
      const size_t first = static_cast<size_t>(r0 - row + y) * w + (c0 - col);
      const uint8_t* read = allValid ? nullptr : m.data() + static_cast<size_t>(y) * ww;
      auto mark = [&](auto valid) { MarkValidRow(mask, first, ww, valid); };
      // A float cell is valid only when it is a number too.
      if (bt == PT_FLOAT || bt == PT_DOUBLE)
        DispatchPixelType(bt, [&](auto t) {
          // DispatchPixelType hands the lambda a value of the C++ type that matches bt; only its
          // type is used.
          const auto* cells = static_cast<const decltype(t)*>(data) + first;
          if (read) mark([&](LONG x) { return read[x] != 0 && !std::isnan(cells[x]); });
          else mark([&](LONG x) { return !std::isnan(cells[x]); });
        });
      else if (read)
        mark([&](LONG x) { return read[x] != 0; });
      else
        mark([](LONG) { return true; });
    }
  }
  return S_OK;
}

// Writes the block at (col, row) of the dataset's grid. Invalid cells get
// the band's NoData; a band without one first gets the type's default.
HRESULT WriteNative(GdalSource& src, const std::vector<int>& bands, LONG col, LONG row, IPixelBlock* block) {
  if (!src.update) return Fail(E_ACCESSDENIED, "'" + src.path + "' is open read-only");
  LONG w = 0, h = 0, planes = 0;
  block->get_Width(&w);
  block->get_Height(&h);
  block->get_Planes(&planes);
  rstPixelType bt = PT_UNKNOWN;
  block->get_PixelType(0, &bt);
  // Surplus planes are allowed and ignored here, whereas ReadNative insists on exactly one plane
  // per band.
  if (planes < static_cast<LONG>(bands.size())) return Fail(E_INVALIDARG, "The pixel block has too few planes");
  // The lock covers the dataset's calls only: the conversion of the block
  // runs beside other writers.
  for (size_t p = 0; p < bands.size(); ++p) {
    const void* data = PixelData(block, static_cast<LONG>(p));
    const uint8_t* mask = PixelMask(block, static_cast<LONG>(p));
    if (!data || !mask) return E_INVALIDARG;
    GDALRasterBand* band = nullptr;
    rstPixelType target = PT_UNKNOWN;
    LONG c0 = 0, r0 = 0, ww = 0, hh = 0;
    double nd = 0;
    bool hasNoData = false;
    {
      std::lock_guard lock(src.mu);
      // The band belongs to the shared dataset, so the pointer outlasts this lock, but further
      // calls on it need the lock again.
      band = src.ds->GetRasterBand(bands[p] + 1);
      target = PixelTypeOfBand(band);
      c0 = std::max<LONG>(col, 0), r0 = std::max<LONG>(row, 0);
      LONG c1 = std::min<LONG>(col + w, band->GetXSize()), r1 = std::min<LONG>(row + h, band->GetYSize());
      // A block that lies wholly outside the band writes nothing and still counts as success.
      if (c0 >= c1 || r0 >= r1) continue;
      ww = c1 - c0, hh = r1 - r0;
      hasNoData = BandNoData(band, &nd);
    }
    bool anyInvalid = false;
    // Looks only at the part that will be written, so invalid cells beyond the dataset's edge do
    // not give the band a NoData value. The scan ends at the first invalid cell.
    for (LONG y = 0; y < hh && !anyInvalid; ++y)
      for (LONG x = 0; x < ww && !anyInvalid; ++x)
        anyInvalid = !MaskGet(mask, static_cast<size_t>(r0 - row + y) * w + (c0 - col + x));
    if (!hasNoData && anyInvalid) {
      std::lock_guard lock(src.mu);
      CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
      CPLErrorReset();
      // Another writer may have given the band its NoData meanwhile.
      if (!BandNoData(band, &nd)) {
        nd = DefaultNoData(target);
        // Turns a negative value into the byte that GDAL stores for it, -128 into 128 for example;
        // BandNoData undoes this when reading.
        band->SetNoDataValue(target == PT_CHAR && nd < 0 ? nd + 256 : nd);
      }
    }
    // Holds just the clipped window, packed in rows of ww cells of the band's own type.
    int ps = PixelSize(target);
    std::vector<char> out(static_cast<size_t>(ww) * hh * ps);
    if (bt == target && IsIntegerPixelType(target)) {
      // Integers of the band's own type are their own doubles: the window
      // is copied row by row, invalid cells made NoData as below.
      DispatchPixelType(target, [&](auto t) {
        using T = decltype(t);
        const T* d = static_cast<const T*>(data);
        T* o = reinterpret_cast<T*>(out.data());
        // When the band has no NoData and no cell is invalid, nd is still 0, but then no cell
        // takes the fill either.
        const T fill = static_cast<T>(nd);
        for (LONG y = 0; y < hh; ++y) {
          const size_t i0 = static_cast<size_t>(r0 - row + y) * w + (c0 - col);
          T* line = o + static_cast<size_t>(y) * ww;
          std::memcpy(line, d + i0, static_cast<size_t>(ww) * sizeof(T));
          for (LONG x = 0; x < ww; ++x)
            if (!MaskGet(mask, i0 + x)) line[x] = fill;
        }
      });
    } else {
      // The window as doubles, then in the band's own type.
      std::vector<double> vals(static_cast<size_t>(ww) * hh);
      // A double holds every 32-bit integer and every float exactly, so nothing is lost in this
      // step. Only the narrowing to the band's type afterwards can change a value.
      DispatchPixelType(bt, [&](auto t) {
        using T = decltype(t);
        const T* d = static_cast<const T*>(data);
        for (LONG y = 0; y < hh; ++y)
          for (LONG x = 0; x < ww; ++x) {
            size_t i = static_cast<size_t>(r0 - row + y) * w + (c0 - col + x);
            vals[static_cast<size_t>(y) * ww + x] = MaskGet(mask, i) ? static_cast<double>(d[i]) : nd;
          }
      });
      DispatchPixelType(target, [&](auto t) { FromDoubles<decltype(t)>(vals.data(), out.data(), vals.size()); });
    }
    // Signed bytes are handed over as plain bytes, so -1 arrives as 255 with its bits unchanged
    // instead of being clamped to 0.
    GDALDataType gt = target == PT_CHAR ? GDT_Byte : GdalTypeOf(target);
    // A single cell holding nd in the band's type, which WriteBlocksDirect takes along with the
    // window.
    std::vector<char> pad(static_cast<size_t>(ps));
    DispatchPixelType(target, [&](auto t) { FromDoubles<decltype(t)>(&nd, pad.data(), 1); });
    std::lock_guard lock(src.mu);
    // Writing may flush other cached blocks to the file, which can fail.
    WriteWatch watch;
    CPLErrorReset();
    // A window of whole stored blocks goes to the file now, past the cache.
    bool failed = false;
    // The direct way needs cells in the buffer as wide as those of the band. Otherwise RasterIO
    // does the writing and converts from gt.
    const bool direct = GDALGetDataTypeSizeBytes(band->GetRasterDataType()) == ps &&
                        WriteBlocksDirect(*band, c0, r0, ww, hh, out.data(), static_cast<size_t>(ww) * ps, pad.data(),
                                          &failed);
    // The failed flag is tested first, so that a direct write that broke off is reported and not
    // tried again through the cache.
    if (failed || (!direct && band->RasterIO(GF_Write, c0, r0, ww, hh, out.data(), ww, hh, gt, 0, 0) != CE_None))
      watch.NoteFailure(GdalErrorText("write error"));
    // Returning here leaves the planes before this one written; nothing is rolled back.
    if (watch.Failed()) return watch.Report("Cannot write '" + RunOutputPath(src.path) + "'", src.path);
  }
  return S_OK;
}

// Reads a block of another grid through GDAL's warper.
HRESULT ReadWarped(GdalSource& src, const std::vector<int>& bands, const Grid& grid, ISpatialReference* gridSr,
                   rstResamplingTypes method, LONG col, LONG row, IPixelBlock* block) {
  LONG w = 0, h = 0, planes = 0;
  block->get_Width(&w);
  block->get_Height(&h);
  block->get_Planes(&planes);
  rstPixelType bt = PT_UNKNOWN;
  block->get_PixelType(0, &bt);
  if (planes != static_cast<LONG>(bands.size())) return Fail(E_INVALIDARG, "The pixel block does not match the raster's bands");
  // Warps on several threads run at once, each on its reader's handle.
  SourceReader reader(src);
  // Held until the function returns, because the transformer and the warp options keep pointing to
  // this dataset.
  GDALDataset* const ds = reader.Dataset();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  int nb = static_cast<int>(bands.size());
  // The warp writes straight into these (its bands' memory), so that the
  // cells are not copied out again: the bands, then the alpha band.
  const size_t cells = static_cast<size_t>(w) * h;
  std::vector<std::vector<double>> planesOut(static_cast<size_t>(nb) + 1);
  // Created without bands, since each is added below on top of memory that planesOut owns. It is
  // declared after planesOut so that it is destroyed first and never points to freed cells.
  std::unique_ptr<GDALDataset> dst(mem->Create("", w, h, 0, GDT_Float64, nullptr));
  try {
    for (auto& plane : planesOut) plane.resize(cells);
  } catch (const std::bad_alloc&) {
    // Running out of memory takes the same way out as a band that could not be added: a null dst
    // ends in E_OUTOFMEMORY below.
    dst.reset();
  }
  for (size_t i = 0; dst && i < planesOut.size(); ++i) {
    char address[64] = {};
    // CPLPrintPointer does not terminate the text it writes, hence the zeroed buffer and the
    // length that spares its last byte.
    CPLPrintPointer(address, planesOut[i].data(), sizeof(address) - 1);
    char** bandOptions = CSLSetNameValue(nullptr, "DATAPOINTER", address);
    if (dst->AddBand(GDT_Float64, bandOptions) != CE_None) dst.reset();
    CSLDestroy(bandOptions);
  }
  if (!dst) return Fail(E_OUTOFMEMORY, "No room for a block of " + std::to_string(w) + " x " + std::to_string(h));
  // Places the block's corner on the target grid: with left = 1000, cx = 30 and col = 10, it
  // starts at x = 1300. The minus before cy makes rows run downwards.
  double gt[6] = {grid.left + col * grid.cx, grid.cx, 0, grid.top - row * grid.cy, 0, -grid.cy};
  dst->SetGeoTransform(gt);
  std::string srcWkt = WktOf(src.sr.get()), dstWkt = WktOf(gridSr);
  // If either side has no reference, or both are the same, coordinates are taken over as they are
  // and only the grids differ.
  bool reproject = !srcWkt.empty() && !dstWkt.empty() && !SameSpatialReference(src.sr.get(), gridSr);
  char** topts = nullptr;
  if (reproject) {
    topts = CSLSetNameValue(topts, "SRC_SRS", srcWkt.c_str());
    topts = CSLSetNameValue(topts, "DST_SRS", dstWkt.c_str());
  }
  void* tr = GDALCreateGenImgProjTransformer2(ds, dst.get(), topts);
  CSLDestroy(topts);
  if (!tr) return Fail(E_FAIL, "Cannot bring '" + src.path + "' onto the analysis grid: " + GdalErrorText("no transformation"));
  GDALWarpOptions* wo = GDALCreateWarpOptions();
  wo->hSrcDS = ds;
  wo->hDstDS = dst.get();
  wo->nBandCount = nb;
  // These arrays must come from CPLMalloc, because GDALDestroyWarpOptions frees them with GDAL's
  // own allocator.
  wo->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * nb));
  wo->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * nb));
  bool anyNoData = false;
  std::vector<double> nds(nb, 0);
  std::vector<bool> hasNd(nb, false);
  for (int i = 0; i < nb; ++i) {
    wo->panSrcBands[i] = bands[i] + 1;
    wo->panDstBands[i] = i + 1;
    double v;
    if (BandNoData(ds->GetRasterBand(bands[i] + 1), &v)) hasNd[i] = true, nds[i] = v, anyNoData = true;
  }
  if (anyNoData) {
    wo->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double) * nb));
    // GDAL takes one array for all the bands, so a band without NoData needs an entry too. NaN
    // serves, as no ordinary cell value equals it.
    for (int i = 0; i < nb; ++i) wo->padfSrcNoDataReal[i] = hasNd[i] ? nds[i] : std::nan("");
  }
  // GDAL counts bands from 1, so the alpha band, added after the nb data bands, is number nb + 1.
  wo->nDstAlphaBand = nb + 1;
  wo->eResampleAlg = WarpAlg(method);
  // Every target cell starts at 0, alpha included, so a cell that no source data reaches keeps
  // alpha 0 and ends up invalid.
  wo->papszWarpOptions = CSLSetNameValue(wo->papszWarpOptions, "INIT_DEST", "0");
  wo->pfnTransformer = GDALGenImgProjTransform;
  wo->pTransformerArg = tr;
  CPLErr err = CE_None;
  {
    // The scope ends the operation before the transformer is destroyed, since the operation's copy
    // of the options still points to it.
    GDALWarpOperation op;
    err = op.Initialize(wo);
    if (err == CE_None) err = op.ChunkAndWarpImage(0, 0, w, h);
  }
  GDALDestroyGenImgProjTransformer(tr);
  // Does not free the transformer, which is why that has a call of its own.
  GDALDestroyWarpOptions(wo);
  if (err != CE_None) return Fail(E_FAIL, "Cannot resample '" + src.path + "': " + GdalErrorText("warp failed"));
  // Closes the in-memory dataset before its bands' memory is read, so nothing is left pending in
  // GDAL. The cells themselves stay in planesOut.
  dst.reset();
  const std::vector<double>& alpha = planesOut.back();
  for (int p = 0; p < nb; ++p) {
    const std::vector<double>& vals = planesOut[static_cast<size_t>(p)];
    void* data = PixelData(block, p);
    uint8_t* mask = PixelMask(block, p);
    std::memset(mask, 0, (cells + 7) / 8);
    DispatchPixelType(bt, [&](auto t) {
      using T = decltype(t);
      T* d = static_cast<T*>(data);
      for (size_t i = 0; i < cells; ++i) {
        // Any alpha above 0 counts, so a target cell covered only in part is still valid.
        bool valid = alpha[i] > 0 && !std::isnan(vals[i]);
        // Interpolation yields fractions, which are rounded for integer types instead of cut off:
        // 254.6 becomes 255. Halves go to the even neighbour in the default rounding mode, so 2.5
        // becomes 2. Invalid cells are set to 0.
        d[i] = valid ? static_cast<T>(std::is_integral_v<T> ? std::nearbyint(vals[i]) : vals[i]) : T{};
        if (valid) MaskSet(mask, i, true);
      }
    });
  }
  return S_OK;
}

// ---------------------------------------------------------------- info, stats

class RasterInfoObj final : public ComObject<IRasterInfo> {
 public:
  // Takes a snapshot: the grid is copied, so later changes to the raster's extent or cell size do
  // not show in an info object already handed out.
  RasterInfoObj(Grid g, ISpatialReference* sr, LONG bw, LONG bh, LONG levels)
      : g_(g), sr_(sr), bw_(bw), bh_(bh), levels_(levels) {}
  HRESULT get_Extent(IEnvelope** e) override { return CreateEnvelope(g_.Extent(), sr_.get(), e); }
  HRESULT get_CellSize(IPnt** p) override { return CreatePnt(g_.cx, g_.cy, p); }
  // The comma stores the value and then yields S_OK, while a null pointer gives E_POINTER without
  // a write. The other one-line getters work the same way.
  HRESULT get_BlockWidth(LONG* w) override { return w ? (*w = bw_, S_OK) : E_POINTER; }
  HRESULT get_Origin(IPnt** p) override { return CreatePnt(g_.left, g_.top, p); }
  HRESULT get_BlockHeight(LONG* h) override { return h ? (*h = bh_, S_OK) : E_POINTER; }
  HRESULT get_PyramidLevelCount(LONG* n) override { return n ? (*n = levels_, S_OK) : E_POINTER; }

 private:
  Grid g_;
  ComPtr<ISpatialReference> sr_;
  LONG bw_, bh_, levels_;
};

class HistogramObj final : public ComObject<IRasterHistogram> {
 public:
  HistogramObj(std::vector<double> counts, double min, double width) : c_(std::move(counts)), min_(min), w_(width) {}
  // Each call makes a new array that the caller owns and releases with VariantClear. The type is
  // set only once the array exists, so a failed allocation leaves an empty variant.
  HRESULT get_Counts(VARIANT* v) override {
    if (!v) return E_POINTER;
    VariantInit(v);
    SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(c_.size()));
    if (!a) return E_OUTOFMEMORY;
    std::memcpy(a->pvData, c_.data(), c_.size() * sizeof(double));
    v->vt = VT_ARRAY | VT_R8;
    v->parray = a;
    return S_OK;
  }
  HRESULT get_Minimum(double* v) override { return v ? (*v = min_, S_OK) : E_POINTER; }
  HRESULT get_BinWidth(double* v) override { return v ? (*v = w_, S_OK) : E_POINTER; }
  HRESULT get_BinCount(LONG* n) override { return n ? (*n = static_cast<LONG>(c_.size()), S_OK) : E_POINTER; }

 private:
  std::vector<double> c_;
  // Bin i covers the values from min_ + i * w_ up to min_ + (i + 1) * w_: with a minimum of 0 and
  // a width of 2, bin 3 runs from 6 to 8.
  double min_, w_;
};

// A counter rather than a flag, so that SaveReadOnlyStatistics objects can be nested, and one per
// thread, so that a request on one thread does not affect the others.
thread_local int tSaveReadOnlyStatistics = 0;

// What computing statistics or a histogram of a dataset opened only for
// reading leaves for GDAL to save beside it is dropped (the results stay
// with the open dataset), unless the thread asked to save them.
class KeepInMemory {
 public:
  // Must be created before the computation, as it remembers the dataset's flags as they were. pam_
  // stays null, and the object does nothing, when the dataset is open for update, when saving was
  // asked for, or when it is not a PAM dataset.
  explicit KeepInMemory(GdalSource& src)
      : pam_(src.update || SaveReadOnlyStatistics::Active() ? nullptr : dynamic_cast<GDALPamDataset*>(src.ds)),
        flags_(pam_ ? pam_->GetPamFlags() : 0) {}
  ~KeepInMemory() {
    // Puts back the flags from before, which removes the mark that would make GDAL save the new
    // results on closing. A mark that was already there remains.
    if (pam_) pam_->SetPamFlags(flags_);
  }
  KeepInMemory(const KeepInMemory&) = delete;
  KeepInMemory& operator=(const KeepInMemory&) = delete;

 private:
  GDALPamDataset* pam_;
  int flags_;
};

}  // namespace

SaveReadOnlyStatistics::SaveReadOnlyStatistics() { ++tSaveReadOnlyStatistics; }
SaveReadOnlyStatistics::~SaveReadOnlyStatistics() { --tSaveReadOnlyStatistics; }
bool SaveReadOnlyStatistics::Active() { return tSaveReadOnlyStatistics > 0; }

namespace {

// Fills s in the order minimum, maximum, mean, standard deviation, which StatisticsObj relies on.
// The FALSE below asks for exact figures from all cells rather than an estimate from overviews or
// a sample.
HRESULT ComputeBandStats(GdalSource& src, int band, double s[4]) {
  std::lock_guard lock(src.mu);
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  // Declared after the lock, so the flags are restored while the lock is still held.
  KeepInMemory keep(src);
  GDALRasterBand* b = src.ds->GetRasterBand(band + 1);
  if (b->ComputeStatistics(FALSE, &s[0], &s[1], &s[2], &s[3], nullptr, nullptr) != CE_None)
    return Fail(E_FAIL, "Cannot compute statistics of '" + src.path + "': " + GdalErrorText("the band has no valid cells"));
  return S_OK;
}

class StatisticsObj final : public ComObject<IRasterStatistics> {
 public:
  // Keeps its own copy of the four figures, and shares the source so that the dataset stays open
  // for Recalculate.
  StatisticsObj(std::shared_ptr<GdalSource> src, int band, const double s[4]) : src_(std::move(src)), band_(band) {
    std::copy(s, s + 4, s_);
  }
  HRESULT get_Minimum(double* v) override { return v ? (*v = s_[0], S_OK) : E_POINTER; }
  HRESULT get_Maximum(double* v) override { return v ? (*v = s_[1], S_OK) : E_POINTER; }
  HRESULT get_Mean(double* v) override { return v ? (*v = s_[2], S_OK) : E_POINTER; }
  HRESULT get_StandardDeviation(double* v) override { return v ? (*v = s_[3], S_OK) : E_POINTER; }
  // An object is made only after its figures were obtained, so there is no invalid state to
  // report.
  HRESULT get_IsValid(VARIANT_BOOL* v) override { return v ? (*v = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT Recalculate() override { return ComputeBandStats(*src_, band_, s_); }

 private:
  std::shared_ptr<GdalSource> src_;
  int band_;
  double s_[4];
};

// ---------------------------------------------------------------- raster view

HRESULT MakeRaster(std::shared_ptr<GdalSource> src, std::vector<int> bands, IRaster** out);

// Refers to one band by the shared source and an index and copies no cells or settings, so what it
// reports is the dataset's present state. Several such objects may stand for the same band.
class BandObj final : public ComObject<IRasterBand, IRasterProps, IRawBlocks, IRasterDataset2, IGeoDataset> {
 public:
  BandObj(std::shared_ptr<GdalSource> src, int index) : src_(std::move(src)), index_(index) {}
  // Looks the band up on the shared handle at each call and adds 1 for GDAL's numbering.
  GDALRasterBand* band() const { return src_->ds->GetRasterBand(index_ + 1); }
  const std::shared_ptr<GdalSource>& source() const { return src_; }
  int index() const { return index_; }

  // IRasterBand
  HRESULT get_Bandname(BSTR* n) override {
    if (!n) return E_POINTER;
    // A band without a description is named by its number from 1, so index 0 becomes Band_1.
    const char* d = band()->GetDescription();
    *n = Bstr(d && *d ? d : "Band_" + std::to_string(index_ + 1));
    return S_OK;
  }
  HRESULT get_HasStatistics(VARIANT_BOOL* has) override {
    if (!has) return E_POINTER;
    std::lock_guard lock(src_->mu);
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    // With both flags FALSE, GetStatistics only reports exact figures already stored and starts no
    // computation.
    double a, b, c, d;
    *has = band()->GetStatistics(FALSE, FALSE, &a, &b, &c, &d) == CE_None ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Statistics(IRasterStatistics** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    double s[4];
    {
      std::lock_guard lock(src_->mu);
      CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
      CPLErrorReset();
      // Reads the cells only when no exact figures are stored. ComputeBandStats then takes the
      // same lock again, which works because the mutex is recursive.
      if (band()->GetStatistics(FALSE, FALSE, &s[0], &s[1], &s[2], &s[3]) != CE_None) {
        HRESULT hr = ComputeBandStats(*src_, index_, s);
        if (FAILED(hr)) return hr;
      }
    }
    return MakeObject<StatisticsObj>(out, src_, index_, s);
  }
  HRESULT ComputeStatsAndHist() override {
    double s[4];
    return ComputeBandStats(*src_, index_, s);
  }
  HRESULT get_Histogram(IRasterHistogram** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IRasterStatistics> st;
    // The histogram's range comes from the minimum and maximum, so this may first read the whole
    // band for its statistics and then once more for the counts.
    HRESULT hr = get_Statistics(st.put());
    if (FAILED(hr)) return hr;
    double mn, mx;
    st->get_Minimum(&mn);
    st->get_Maximum(&mx);
    const HistogramBins bins = DefaultHistogramBins(IsIntegerPixelType(PixelTypeOfBand(band())), mn, mx);
    const int n = bins.count;
    const double lo = bins.low, hi = bins.high;
    std::vector<GUIntBig> counts(n);
    {
      std::lock_guard lock(src_->mu);
      CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
      CPLErrorReset();
      KeepInMemory keep(*src_);
      // TRUE has values outside lo to hi counted in the end bins, and FALSE forbids an approximate
      // count.
      if (band()->GetHistogram(lo, hi, n, counts.data(), TRUE, FALSE, GDALDummyProgress, nullptr) != CE_None)
        return Fail(E_FAIL, "Cannot compute the histogram of '" + src_->path + "': " + GdalErrorText("read error"));
    }
    std::vector<double> c(counts.begin(), counts.end());
    return MakeObject<HistogramObj>(out, std::move(c), lo, (hi - lo) / n);
  }
  HRESULT get_HasTable(VARIANT_BOOL* has) override {
    if (!has) return E_POINTER;
    std::lock_guard lock(src_->mu);
    *has = band()->GetDefaultRAT() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_AttributeTable(ITable** table) override;
  HRESULT get_Index(LONG* i) override { return i ? (*i = index_, S_OK) : E_POINTER; }

  // IRasterProps: a band has its dataset's grid, which it cannot change.
  HRESULT get_Width(LONG* w) override { return w ? (*w = src_->ds->GetRasterXSize(), S_OK) : E_POINTER; }
  HRESULT put_Width(LONG) override { return ReadOnlyProp(); }
  HRESULT get_Height(LONG* h) override { return h ? (*h = src_->ds->GetRasterYSize(), S_OK) : E_POINTER; }
  HRESULT put_Height(LONG) override { return ReadOnlyProp(); }
  HRESULT get_PixelType(rstPixelType* t) override { return t ? (*t = PixelTypeOfBand(band()), S_OK) : E_POINTER; }
  HRESULT put_PixelType(rstPixelType) override { return ReadOnlyProp(); }
  HRESULT get_IsInteger(VARIANT_BOOL* v) override {
    return v ? (*v = IsIntegerPixelType(PixelTypeOfBand(band())) ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT get_MeanCellSize(IPnt** p) override {
    Grid g = src_->NativeGrid();
    return CreatePnt(g.cx, g.cy, p);
  }
  HRESULT get_NoDataValue(VARIANT* v) override {
    if (!v) return E_POINTER;
    VariantInit(v);
    double nd;
    // No NoData is reported as success with an empty variant, the same form that put_NoDataValue
    // takes as a request to remove it.
    if (!BandNoData(band(), &nd)) return S_OK;
    return MakePixelVariant(PixelTypeOfBand(band()), nd, v);
  }
  HRESULT put_NoDataValue(VARIANT v) override {
    if (!src_->update) return Fail(E_ACCESSDENIED, "'" + src_->path + "' is open read-only");
    std::lock_guard lock(src_->mu);
    double d;
    if (v.vt == VT_EMPTY) return band()->DeleteNoDataValue() == CE_None ? S_OK : E_FAIL;
    if (!VariantToDouble(v, &d)) return DISP_E_TYPEMISMATCH;
    rstPixelType t = PixelTypeOfBand(band());
    // The check is made on the signed value, before the shift below: for a PT_CHAR band -5 fits
    // and is then stored as 251.
    if (!FitsPixelType(t, d)) return Fail(DISP_E_OVERFLOW, "The NoData value does not fit the band's pixel type");
    return band()->SetNoDataValue(t == PT_CHAR && d < 0 ? d + 256 : d) == CE_None ? S_OK : E_FAIL;
  }
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = src_->sr.get();
    (*sr)->AddRef();
    return S_OK;
  }
  HRESULT putref_SpatialReference(ISpatialReference*) override { return ReadOnlyProp(); }
  HRESULT put_MeanCellSize(IPnt*) override { return ReadOnlyProp(); }
  HRESULT get_BandCount(LONG* n) override { return n ? (*n = 1, S_OK) : E_POINTER; }
  HRESULT get_Extent(IEnvelope** e) override { return CreateEnvelope(src_->NativeGrid().Extent(), src_->sr.get(), e); }
  HRESULT put_Extent(IEnvelope*) override { return ReadOnlyProp(); }

  // IRawBlocks
  HRESULT get_RasterInfo(IRasterInfo** info) override {
    int bw = 0, bh = 0;
    band()->GetBlockSize(&bw, &bh);
    return MakeObject<RasterInfoObj>(info, src_->NativeGrid(), src_->sr.get(), bw, bh, band()->GetOverviewCount());
  }
  HRESULT CreatePixelBlock(IPixelBlock** out) override {
    if (!out) return E_POINTER;
    int bw = 0, bh = 0;
    band()->GetBlockSize(&bw, &bh);
    return quor::data::CreatePixelBlock(1, bw, bh, PixelTypeOfBand(band()), reinterpret_cast<IPixelBlock3**>(out));
  }
  // tx and ty count blocks, not cells: with blocks 256 wide, tx = 3 starts at column 768. The
  // block size is that of the full-size band at every level.
  HRESULT ReadBlock(LONG tx, LONG ty, LONG level, IPixelBlock* block) override {
    if (!block) return E_POINTER;
    int bw = 0, bh = 0;
    band()->GetBlockSize(&bw, &bh);
    return ReadNative(*src_, {index_}, tx * bw, ty * bh, block, level);
  }
  HRESULT WriteBlock(LONG tx, LONG ty, LONG level, IPixelBlock* block) override {
    if (!block) return E_POINTER;
    if (level != 0) return E_NOTIMPL;
    int bw = 0, bh = 0;
    band()->GetBlockSize(&bw, &bh);
    return WriteNative(*src_, {index_}, tx * bw, ty * bh, block);
  }

  // IRasterDataset2: a band is a dataset of one band.
  HRESULT get_Format(BSTR* f) override { return f ? (*f = Bstr(src_->ds->GetDriverName()), S_OK) : E_POINTER; }
  HRESULT get_CompressionType(BSTR* c) override {
    if (!c) return E_POINTER;
    const char* v = src_->ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    *c = Bstr(v ? v : "NONE");
    return S_OK;
  }
  HRESULT get_CompleteName(BSTR* p) override { return p ? (*p = Bstr(src_->path), S_OK) : E_POINTER; }
  HRESULT CreateDefaultRaster(IRaster** r) override { return MakeRaster(src_, {index_}, r); }
  HRESULT SaveAs(BSTR name, IWorkspace* ws, BSTR format, IDataset** saved) override;
  HRESULT CreateFullRaster(IRaster** r) override { return MakeRaster(src_, {index_}, r); }

  // IGeoDataset shares get_SpatialReference and get_Extent with IRasterProps.

 private:
  HRESULT ReadOnlyProp() { return Fail(E_NOTIMPL, "A band keeps its dataset's grid; change a raster made from it"); }
  std::shared_ptr<GdalSource> src_;
  int index_;
};

// A view of some bands with a grid, spatial reference, pixel type and resampling method of its
// own. Changing those affects later reads only, whereas Write, Erase, WriteBlock and
// put_NoDataValue reach the dataset itself.
class RasterObj final
    : public ComObject<IRaster2, IRasterEdit, IRasterProps, IRasterBandCollection, IGeoDataset, IRawBlocks,
                       IRasterSlices> {
 public:
  // IRasterSlices
  HRESULT get_SliceCount(LONG* n) override { return n ? (*n = static_cast<LONG>(bands_.size()), S_OK) : E_POINTER; }

  RasterObj(std::shared_ptr<GdalSource> src, std::vector<int> bands)
      : src_(std::move(src)), bands_(std::move(bands)) {
    grid_ = src_->NativeGrid();
    sr_ = src_->sr;
    // Taken from the first band at creation; adding or removing bands later does not change it.
    type_ = bands_.empty() ? PT_UNKNOWN : PixelTypeOfBand(src_->ds->GetRasterBand(bands_[0] + 1));
  }

  // Whether the raster's grid is the dataset's, and where it starts there.
  bool Native(LONG* dc, LONG* dr) const {
    Grid n = src_->NativeGrid();
    // Two references that differ rule out a native read only when both are known; an unknown one
    // is taken to agree.
    if (!SameSpatialReference(sr_.get(), src_->sr.get()) && !WktOf(sr_.get()).empty() && !WktOf(src_->sr.get()).empty())
      return false;
    if (!Near(n.cx, grid_.cx, 1e-9) || !Near(n.cy, grid_.cy, 1e-9)) return false;
    double fc = (grid_.left - n.left) / n.cx, fr = (n.top - grid_.top) / n.cy;
    // The shift must be a whole number of cells, to within a millionth of a cell; a raster moved
    // by half a cell has to be resampled.
    if (std::fabs(fc - std::nearbyint(fc)) > 1e-6 || std::fabs(fr - std::nearbyint(fr)) > 1e-6) return false;
    *dc = static_cast<LONG>(std::nearbyint(fc));
    *dr = static_cast<LONG>(std::nearbyint(fr));
    return true;
  }

  // IRaster
  HRESULT Read(IPnt* tl, IPixelBlock* block) override {
    double x, y;
    if (!block || !ReadPnt(tl, &x, &y)) return E_POINTER;
    // floor rather than a plain cast, so that -0.5 becomes column -1 and not 0.
    LONG col = static_cast<LONG>(std::floor(x)), row = static_cast<LONG>(std::floor(y));
    rstPixelType bt;
    block->get_PixelType(0, &bt);
    LONG dc, dr;
    // A block of another type than the raster's takes the warper even on a matching grid, and is
    // converted and rounded there.
    if (Native(&dc, &dr) && bt == type_) return ReadNative(*src_, bands_, col + dc, row + dr, block);
    return ReadWarped(*src_, bands_, grid_, sr_.get(), resample_, col, row, block);
  }
  HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** out) override {
    double x, y;
    if (!out || !ReadPnt(size, &x, &y)) return E_POINTER;
    *out = nullptr;
    if (bands_.empty()) return Fail(E_FAIL, "The raster has no bands");
    return quor::data::CreatePixelBlock(static_cast<LONG>(bands_.size()), static_cast<LONG>(x), static_cast<LONG>(y),
                                        type_, reinterpret_cast<IPixelBlock3**>(out));
  }
  HRESULT get_ResampleMethod(rstResamplingTypes* m) override { return m ? (*m = resample_, S_OK) : E_POINTER; }
  HRESULT put_ResampleMethod(rstResamplingTypes m) override { return resample_ = m, S_OK; }

  // IRaster2
  HRESULT get_RasterDataset(IRasterDataset** ds) override { return MakeDatasetObject(src_, ds); }
  HRESULT get_BandCount(LONG* n) override { return n ? (*n = static_cast<LONG>(bands_.size()), S_OK) : E_POINTER; }
  HRESULT get_PixelType(rstPixelType* t) override { return t ? (*t = type_, S_OK) : E_POINTER; }
  // With left = 100 and cx = 10, x = 125 falls in column 2, and a point on a shared edge belongs
  // to the cell to the right or below. Points outside the raster give negative or too large
  // numbers, not an error.
  HRESULT MapToPixel(double x, double y, LONG* c, LONG* r) override {
    if (!c || !r) return E_POINTER;
    *c = static_cast<LONG>(std::floor((x - grid_.left) / grid_.cx));
    *r = static_cast<LONG>(std::floor((grid_.top - y) / grid_.cy));
    return S_OK;
  }
  // Gives the centre of the cell, so MapToPixel leads back to the same cell: column 2 in that
  // example gives x = 125.
  HRESULT PixelToMap(LONG c, LONG r, double* x, double* y) override {
    if (!x || !y) return E_POINTER;
    *x = grid_.left + (c + 0.5) * grid_.cx;
    *y = grid_.top - (r + 0.5) * grid_.cy;
    return S_OK;
  }

  // IRasterEdit
  HRESULT CanEdit(VARIANT_BOOL* can) override {
    LONG dc, dr;
    return can ? (*can = src_->update && Native(&dc, &dr) ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT Write(IPnt* tl, IPixelBlock* block) override {
    double x, y;
    if (!block || !ReadPnt(tl, &x, &y)) return E_POINTER;
    LONG dc, dr;
    if (!Native(&dc, &dr))
      return Fail(E_NOTIMPL, "Cannot write '" + src_->path + "' through a raster on another grid than the dataset's");
    return WriteNative(*src_, bands_, static_cast<LONG>(std::floor(x)) + dc, static_cast<LONG>(std::floor(y)) + dr, block);
  }
  HRESULT Erase(IPnt* tl, IPnt* size) override {
    double w, h;
    if (!ReadPnt(size, &w, &h)) return E_POINTER;
    ComPtr<IPixelBlock> b;
    // Nothing is put into the new block, and WriteNative turns each cell whose mask bit is clear
    // into the band's NoData.
    HRESULT hr = CreatePixelBlock(size, b.put());
    if (FAILED(hr)) return hr;
    return Write(tl, b.get());
  }
  HRESULT Refresh() override {
    std::lock_guard lock(src_->mu);
    // The shared handle is flushed first, so that its written cells are in the file before the
    // readers are dealt with.
    src_->ds->FlushCache(false);
    src_->FlushReaders();
    return S_OK;
  }

  // IRasterProps
  HRESULT get_Width(LONG* w) override { return w ? (*w = grid_.cols, S_OK) : E_POINTER; }
  HRESULT put_Width(LONG w) override {
    if (w <= 0) return E_INVALIDARG;
    // The extent must be taken before the column count changes. It stays fixed and the cell
    // follows: 100 columns of 30 are 3000 wide, so asking for 300 columns makes cells 10 wide.
    Box e = grid_.Extent();
    grid_.cols = w;
    grid_.cx = e.Width() / w;
    return S_OK;
  }
  HRESULT get_Height(LONG* h) override { return h ? (*h = grid_.rows, S_OK) : E_POINTER; }
  HRESULT put_Height(LONG h) override {
    if (h <= 0) return E_INVALIDARG;
    Box e = grid_.Extent();
    grid_.rows = h;
    grid_.cy = e.Height() / h;
    return S_OK;
  }
  HRESULT put_PixelType(rstPixelType t) override {
    if (!IsValidPixelType(t)) return E_INVALIDARG;
    type_ = t;
    return S_OK;
  }
  HRESULT get_IsInteger(VARIANT_BOOL* v) override {
    return v ? (*v = IsIntegerPixelType(type_) ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT get_MeanCellSize(IPnt** p) override { return CreatePnt(grid_.cx, grid_.cy, p); }
  HRESULT get_NoDataValue(VARIANT* v) override {
    if (!v) return E_POINTER;
    VariantInit(v);
    std::vector<double> nds;
    for (int b : bands_) {
      double d;
      // The result is an array with one value per band, so a single band without NoData leaves the
      // whole answer empty.
      if (!BandNoData(src_->ds->GetRasterBand(b + 1), &d)) return S_OK;
      nds.push_back(d);
    }
    if (nds.empty()) return S_OK;
    SAFEARRAY* a = SafeArrayCreateVector(PixelVarType(type_), 0, static_cast<ULONG>(nds.size()));
    if (!a) return E_OUTOFMEMORY;
    for (size_t i = 0; i < nds.size(); ++i) {
      VARIANT e;
      // A band's value may not fit the type chosen for the raster, as -9999 does not fit PT_UCHAR;
      // the type's default is reported in its place.
      double d = FitsPixelType(type_, nds[i]) ? nds[i] : DefaultNoData(type_);
      MakePixelVariant(type_, d, &e);
      // The members of a VARIANT's union share one address, so the element's bytes can be copied
      // from there whatever its type.
      std::memcpy(static_cast<char*>(a->pvData) + i * a->cbElements, &e.llVal, a->cbElements);
    }
    v->vt = static_cast<VARTYPE>(VT_ARRAY | a->vt);
    v->parray = a;
    return S_OK;
  }
  HRESULT put_NoDataValue(VARIANT v) override {
    // Changes the dataset's bands, not just this view. It stops at the first failure, and bands
    // already done keep the new value.
    for (int b : bands_) {
      ComPtr<IRasterProps> band;
      HRESULT hr = MakeObject<BandObj>(band.put(), src_, b);
      if (SUCCEEDED(hr)) hr = band->put_NoDataValue(v);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = sr_.get();
    if (*sr) (*sr)->AddRef();
    return S_OK;
  }
  HRESULT putref_SpatialReference(ISpatialReference* sr) override {
    if (!sr) return E_POINTER;
    if (SameSpatialReference(sr, sr_.get())) return S_OK;
    // Assuming an unknown reference is the wanted one would misplace every cell.
    if (WktOf(sr_.get()).empty() && !WktOf(sr).empty())
      return Fail(QUOR_E_NO_SPATIAL_REFERENCE,
                  "'" + src_->path + "' has no spatial reference, so it cannot be projected into another");
    // The grid follows the extent into the new reference.
    Box nb;
    HRESULT hr = ProjectBox(grid_.Extent(), sr_.get(), sr, &nb);
    // If neither reference is known there is nothing to project: a failure is passed over and the
    // grid stays as it is.
    if (FAILED(hr) && !WktOf(sr_.get()).empty()) return hr;
    if (SUCCEEDED(hr) && !WktOf(sr_.get()).empty()) {
      // Picks a square cell that keeps the number of cells about the same. A projected box of 4000
      // by 1000 from 100 x 100 cells gives sqrt(4000000 / 10000) = 20, hence 200 columns and 50
      // rows.
      double cell = std::sqrt(nb.Width() * nb.Height() / (static_cast<double>(grid_.cols) * grid_.rows));
      grid_.left = nb.xmin, grid_.top = nb.ymax, grid_.cx = grid_.cy = cell;
      // Rounds up so that the cells cover the box. The small subtraction keeps a rounding error
      // such as 200.0000000001 from adding a column.
      grid_.cols = std::max<LONG>(1, static_cast<LONG>(std::ceil(nb.Width() / cell - 1e-9)));
      grid_.rows = std::max<LONG>(1, static_cast<LONG>(std::ceil(nb.Height() / cell - 1e-9)));
    }
    // Set last, so a failed projection leaves both the grid and the reference unchanged.
    sr_ = sr;
    return S_OK;
  }
  HRESULT put_MeanCellSize(IPnt* p) override {
    double cx, cy;
    if (!ReadPnt(p, &cx, &cy)) return E_POINTER;
    // Written as a negation so that NaN is refused along with zero and negative sizes.
    if (!(cx > 0) || !(cy > 0)) return E_INVALIDARG;
    Box e = grid_.Extent();
    grid_.cx = cx, grid_.cy = cy;
    // The top-left corner stays and the count is rounded, so the extent can change a little: a
    // width of 100 with cells of 30 gives 3 columns, 90 wide.
    grid_.cols = std::max<LONG>(1, static_cast<LONG>(std::nearbyint(e.Width() / cx)));
    grid_.rows = std::max<LONG>(1, static_cast<LONG>(std::nearbyint(e.Height() / cy)));
    return S_OK;
  }
  HRESULT get_Extent(IEnvelope** e) override { return CreateEnvelope(grid_.Extent(), sr_.get(), e); }
  // Keeps the column and row counts; the cell size follows.
  HRESULT put_Extent(IEnvelope* e) override {
    Box b = BoxOf(e);
    if (b.empty || b.Width() <= 0 || b.Height() <= 0) return E_INVALIDARG;
    grid_.left = b.xmin, grid_.top = b.ymax;
    grid_.cx = b.Width() / grid_.cols, grid_.cy = b.Height() / grid_.rows;
    return S_OK;
  }

  // IRasterBandCollection
  HRESULT Add(IRasterBand* band, LONG index) override {
    BandObj* b = Own(band);
    if (!b) return Fail(E_INVALIDARG, "Only bands of the raster's own dataset can be added");
    // An index out of range appends, which is what AppendBands asks for with -1. A band that is
    // already in the raster may be added again.
    if (index < 0 || index > static_cast<LONG>(bands_.size())) index = static_cast<LONG>(bands_.size());
    bands_.insert(bands_.begin() + index, b->index());
    return S_OK;
  }
  HRESULT Remove(LONG index) override {
    if (index < 0 || index >= static_cast<LONG>(bands_.size())) return E_INVALIDARG;
    bands_.erase(bands_.begin() + index);
    return S_OK;
  }
  HRESULT Clear() override { return bands_.clear(), S_OK; }
  HRESULT AppendBands(IRasterBandCollection* other) override {
    LONG n = 0;
    if (!other) return E_POINTER;
    // The count is read once before the loop, so appending a raster to itself ends after its
    // original bands. A band of another dataset stops the loop, and those added before it stay.
    other->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
      ComPtr<IRasterBand> b;
      other->Item(i, b.put());
      HRESULT hr = Add(b.get(), -1);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT get_Count(LONG* n) override { return get_BandCount(n); }
  HRESULT BandByName(BSTR name, IRasterBand** band) override;
  HRESULT IndexOf(IRasterBand* band, LONG* index) override {
    if (!index) return E_POINTER;
    *index = -1;
    BandObj* b = Own(band);
    // A band of another dataset gives S_FALSE, while a band of this dataset that the raster lacks
    // gives S_OK; the index is -1 in both cases. With duplicates the first position counts.
    if (!b) return S_FALSE;
    auto it = std::find(bands_.begin(), bands_.end(), b->index());
    if (it != bands_.end()) *index = static_cast<LONG>(it - bands_.begin());
    return S_OK;
  }
  HRESULT Item(LONG index, IRasterBand** band) override {
    if (!band) return E_POINTER;
    *band = nullptr;
    if (index < 0 || index >= static_cast<LONG>(bands_.size())) return E_INVALIDARG;
    // Makes a new object at each call, so two pointers for the same band differ. Compare bands by
    // source and index instead, as Own and IndexOf do.
    return MakeObject<BandObj>(band, src_, bands_[index]);
  }

  // IRawBlocks: the dataset's blocks of the first band.
  HRESULT get_RasterInfo(IRasterInfo** info) override {
    int bw = 256, bh = 256;
    // A raster without bands falls back to the dataset's first band for the block size and the
    // number of pyramid levels.
    GDALRasterBand* b = src_->ds->GetRasterBand(bands_.empty() ? 1 : bands_[0] + 1);
    if (b) b->GetBlockSize(&bw, &bh);
    return MakeObject<RasterInfoObj>(info, grid_, sr_.get(), bw, bh, b ? b->GetOverviewCount() : 0);
  }
  HRESULT CreatePixelBlock(IPixelBlock** out) override {
    int bw = 256, bh = 256;
    src_->ds->GetRasterBand(bands_.empty() ? 1 : bands_[0] + 1)->GetBlockSize(&bw, &bh);
    ComPtr<IPnt> size;
    CreatePnt(bw, bh, size.put());
    return CreatePixelBlock(size.get(), out);
  }
  HRESULT ReadBlock(LONG tx, LONG ty, LONG level, IPixelBlock* block) override {
    int bw = 256, bh = 256;
    src_->ds->GetRasterBand(bands_.empty() ? 1 : bands_[0] + 1)->GetBlockSize(&bw, &bh);
    // Goes by the dataset's own grid and passes over the raster's: block (0, 0) is the dataset's
    // corner even after the extent or cell size was changed.
    return ReadNative(*src_, bands_, tx * bw, ty * bh, block, level);
  }
  HRESULT WriteBlock(LONG tx, LONG ty, LONG level, IPixelBlock* block) override {
    if (level != 0) return E_NOTIMPL;
    int bw = 256, bh = 256;
    src_->ds->GetRasterBand(bands_.empty() ? 1 : bands_[0] + 1)->GetBlockSize(&bw, &bh);
    return WriteNative(*src_, bands_, tx * bw, ty * bh, block);
  }

  const std::shared_ptr<GdalSource>& source() const { return src_; }
  const Grid& grid() const { return grid_; }

 protected:
  // A raster with fewer than two bands does not offer IRasterSlices. The answer follows the
  // present band list, so adding or removing bands can change it.
  bool Declines(REFIID riid) override { return riid == IRasterSlices::iid && bands_.size() < 2; }

 private:
  BandObj* Own(IRasterBand* band) {
    if (!band) return nullptr;
    auto* b = static_cast<BandObj*>(band);  // only BandObj implements IRasterBand here
    // Compares the shared source itself, not the path, so a band of the same file opened
    // separately is not accepted.
    return b->source() == src_ ? b : nullptr;
  }

  std::shared_ptr<GdalSource> src_;
  std::vector<int> bands_;
  Grid grid_;
  ComPtr<ISpatialReference> sr_;
  rstPixelType type_;
  rstResamplingTypes resample_ = RSP_NearestNeighbor;
};

HRESULT RasterObj::BandByName(BSTR name, IRasterBand** band) {
  if (!band) return E_POINTER;
  *band = nullptr;
  // A null name is treated like an empty one. The comparison is exact, including case, and the
  // first match wins.
  std::wstring want = name ? name : L"";
  for (LONG i = 0; i < static_cast<LONG>(bands_.size()); ++i) {
    ComPtr<IRasterBand> b;
    Item(i, b.put());
    BSTR n = nullptr;
    b->get_Bandname(&n);
    bool match = n && want == n;
    SysFreeString(n);
    if (match) {
      *band = b.Detach();
      return S_OK;
    }
  }
  // No match is not an error code: the caller gets S_FALSE and a null band, so testing with FAILED
  // alone is not enough.
  return S_FALSE;
}

HRESULT MakeRaster(std::shared_ptr<GdalSource> src, std::vector<int> bands, IRaster** out) {
  return MakeObject<RasterObj>(out, std::move(src), std::move(bands));
}

}  // namespace

// The parts that need the dataset object live in gdal_dataset.cpp.
HRESULT MakeRasterOf(std::shared_ptr<GdalSource> src, std::vector<int> bands, IRaster** out) {
  return MakeRaster(std::move(src), std::move(bands), out);
}
// BandObj and RasterObj lie in an unnamed namespace, so other source files can create or open them
// only through functions like this one.
HRESULT MakeBandOf(std::shared_ptr<GdalSource> src, int index, IRasterBand** out) {
  return MakeObject<BandObj>(out, std::move(src), index);
}
std::shared_ptr<GdalSource> SourceOfRaster(IRaster* raster, Grid* grid) {
  if (!raster) return nullptr;
  ComPtr<IRasterEdit> e;
  if (FAILED(raster->QueryInterface(uuidof<IRasterEdit>(), e.put_void()))) return nullptr;
  // The cast rests on RasterObj being the class behind IRasterEdit; another class implementing
  // that interface would break it. The source is returned as a shared pointer, so it outlives the
  // interface released here.
  auto* r = static_cast<RasterObj*>(e.get());
  if (grid) *grid = r->grid();
  return r->source();
}
std::shared_ptr<GdalSource> SourceOfBand(IRasterBand* band, int* index) {
  if (!band) return nullptr;
  // Expects a band made here, as the cast does not check it; ComputeStatsAndHistInParallel tests
  // the type because it also takes others.
  auto* b = static_cast<BandObj*>(band);
  if (index) *index = b->index();
  return b->source();
}

HRESULT SaveDatasetAs(const std::shared_ptr<GdalSource>& src, const std::vector<int>& bands, BSTR name,
                      IWorkspace* ws, BSTR format, IDataset** saved);

HRESULT BandObj::SaveAs(BSTR name, IWorkspace* ws, BSTR format, IDataset** saved) {
  return SaveDatasetAs(src_, {index_}, name, ws, format, saved);
}

HRESULT BandAttributeTable(const std::shared_ptr<GdalSource>& src, int band, ITable** table);

HRESULT BandObj::get_AttributeTable(ITable** table) { return BandAttributeTable(src_, index_, table); }

HRESULT ComputeStatsAndHistInParallel(IRasterBand* band, int threads, const std::function<bool()>& cancelled) {
  // The cast gives null for a null pointer as well as for another kind of band, and the next line
  // tells the two apart.
  auto* b = dynamic_cast<BandObj*>(band);
  if (!b) return band ? band->ComputeStatsAndHist() : E_POINTER;
  GdalSource& src = *b->source();
  // Held to the end, so nobody changes the dataset through the shared handle between gathering and
  // storing. The fallback calls below lock again on the same thread, which the recursive mutex
  // permits.
  std::lock_guard lock(src.mu);
  std::error_code ec;
  // Gathering opens the source by its path, so a dataset that is not a plain file on disk is
  // computed on this thread through its open handle.
  if (src.path.empty() || !fs::is_regular_file(src.path, ec)) return band->ComputeStatsAndHist();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  // The readers open the file anew: what is written must be in it.
  src.ds->FlushCache();
  Gathered how = Gathered::Stored;
  // The cells the statistics read serve the histogram too, when they fit.
  KeptCells cells;
  const auto stats = GatherStatistics(src.path, b->index() + 1, threads, cancelled, &how, &cells);
  // Cancelling is checked before the missing result, as otherwise a cancelled run could start over
  // in the single-threaded fallback.
  if (how == Gathered::Cancelled) return E_ABORT;
  if (!stats) return band->ComputeStatsAndHist();
  if (stats->count == 0) return Fail(E_FAIL, "Cannot compute statistics of '" + src.path + "': the band has no valid cells");
  // Needed from here on only, since it is the storing below that changes the dataset's flags.
  KeepInMemory keep(src);
  if (cells.bytes) {
    // The bins are known only once the statistics are, so the counting is passed in as a function.
    // It works on the kept cells and does not read the file again.
    how = StoreStatisticsAndHistogram(*b->band(), *stats, [&](const HistogramBins& bins, Gathered*) {
      return std::optional(CountHistogram(cells, bins, threads));
    });
    // The statistics are of the finished output: the cells read for them
    // make its pyramids too, so the run's end reads nothing back.
    const bool whole = src.update && src.ds->GetRasterCount() == 1 &&
                       cells.count == static_cast<size_t>(src.ds->GetRasterXSize()) *
                                          static_cast<size_t>(src.ds->GetRasterYSize());
    // Stays false unless the pyramids are really made, since the call can succeed without building
    // any.
    bool built = false;
    // The cells can stand in for the whole file only if it has one band and none of its cells is
    // missing: a raster of 1000 x 800 needs all 800000.
    if (how != Gathered::Cancelled && whole && IsRunRaster(src)) {
      const HRESULT hr = BuildOutputPyramidsFromCells(src.ds, src.path, cells.bytes.get(), &built);
      if (FAILED(hr)) return hr;
      if (built) NoteRunRasterPyramidsBuilt(src);
    }
  } else
    how = StoreStatisticsAndHistogram(*b->band(), src.path, b->index() + 1, *stats, threads, cancelled);
  return how == Gathered::Cancelled ? E_ABORT : S_OK;
}

}  // namespace quor::data
