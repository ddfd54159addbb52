/*
 * Opens, creates, edits and saves raster files through GDAL and hands them out as COM dataset
 * objects. Each dataset object wraps a shared GdalSource, which holds the GDAL handle, the path
 * and the lock, so rasters and bands made from it work on the same open file. Opening looks in a
 * process-wide registry before asking GDAL for a new handle, and creating a file adds to that
 * registry. Saving copies a raster in chunks to a temporary output, closes it, builds its
 * pyramids, commits it under the final name and reopens it from there. Write errors that appear on
 * closing are kept by path until they are asked for.
 */
#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"

#include <gdal_rat.h>
#include "platform/host/data/gdal_source.h"
#include "platform/host/data/object.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/data/vector_input.h"
#include "platform/host/data/workspace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>

namespace quor::data {

namespace fs = std::filesystem;

HRESULT MakeRasterOf(std::shared_ptr<GdalSource> src, std::vector<int> bands, IRaster** out);
HRESULT MakeBandOf(std::shared_ptr<GdalSource> src, int index, IRasterBand** out);
std::shared_ptr<GdalSource> SourceOfRaster(IRaster* raster, Grid* grid);
std::shared_ptr<GdalSource> SourceOfBand(IRasterBand* band, int* index);

namespace {

// Allocates a new string that the caller owns and must free. Text that is not valid UTF-8 is
// converted lossily instead of failing.
BSTR Bstr(const std::string& s) { return SysAllocString(FromUtf8Lossy(s).c_str()); }

// A null string and one that cannot be converted both come back empty, so callers that need a
// name, such as Rename and SaveDatasetAs, test for empty and refuse it.
std::string Utf8(BSTR b) {
  if (!b) return {};
  auto s = WideToUtf8(b);
  return s ? *s : std::string();
}

// GDAL finds no driver until they are registered, so this must run before a driver lookup or an
// open. The static initialiser runs once, even when several threads arrive together.
void EnsureGdal() {
  static bool once = [] {
    GDALAllRegister();
    return true;
  }();
  (void)once;
}

// The lambda takes an unsigned char because tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The indices count from 0, as everywhere in the COM interfaces here; GDAL's own band numbers
// count from 1. Three bands give 0, 1, 2.
std::vector<int> AllBands(const GdalSource& s) {
  std::vector<int> b;
  for (int i = 0; i < s.BandCount(); ++i) b.push_back(i);
  return b;
}

// Reads the reference back from the open GDAL dataset instead of keeping the one a caller passed
// in, so the cached object matches what the format took. It must run again after the dataset's
// reference changes, as AlterSpatialReference does.
HRESULT SourceSr(GdalSource& s) {
  const OGRSpatialReference* srs = s.ds->GetSpatialRef();
  return CreateSpatialReferenceFromOgr(srs, s.sr.put());
}

// COM face of one GdalSource. An empty path marks a dataset in memory: it has no name to reopen it
// by, cannot be renamed and has no files to delete. The source is shared, so Delete through one
// object leaves the others with a null handle; methods that go to GDAL check Open() first and
// answer with Closed(). Methods that change the dataset take the source's lock.
class DatasetObj final : public ComObject<IRasterDataset3, IGeoDataset, IDataset, IRasterBandCollection,
                                          IRasterPyramid, IRasterDatasetEdit2, IRasterSlices> {
 public:
  explicit DatasetObj(std::shared_ptr<GdalSource> src) : src_(std::move(src)) {}

  // IRasterSlices
  HRESULT get_SliceCount(LONG* n) override { return get_BandCount(n); }
  const std::shared_ptr<GdalSource>& source() const { return src_; }

  // IRasterDataset
  HRESULT get_Format(BSTR* f) override {
    if (!f) return E_POINTER;
    if (!Open()) return Closed();
    *f = Bstr(src_->ds->GetDriverName());
    return S_OK;
  }
  HRESULT get_CompressionType(BSTR* c) override {
    if (!c) return E_POINTER;
    if (!Open()) return Closed();
    const char* v = src_->ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    *c = Bstr(v ? v : "NONE");
    return S_OK;
  }
  HRESULT get_CompleteName(BSTR* p) override { return p ? (*p = Bstr(src_->path), S_OK) : E_POINTER; }
  HRESULT CreateDefaultRaster(IRaster** r) override {
    if (!r) return E_POINTER;
    if (!Open()) return Closed();
    return MakeRasterOf(src_, AllBands(*src_), r);
  }
  HRESULT SaveAs(BSTR name, IWorkspace* ws, BSTR format, IDataset** saved) override;
  HRESULT get_BandCount(LONG* n) override { return n ? (*n = src_->BandCount(), S_OK) : E_POINTER; }
  HRESULT CreateFullRaster(IRaster** r) override { return CreateDefaultRaster(r); }
  HRESULT get_Raster(IRaster** r) override { return CreateDefaultRaster(r); }

  // IGeoDataset
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    // The source keeps its own reference and the caller gets another, hence the AddRef. A dataset
    // without a cached reference gives null with S_OK.
    if (!sr) return E_POINTER;
    *sr = src_->sr.get();
    if (*sr) (*sr)->AddRef();
    return S_OK;
  }
  HRESULT get_Extent(IEnvelope** e) override {
    if (!Open()) return Closed();
    return CreateEnvelope(src_->NativeGrid().Extent(), src_->sr.get(), e);
  }

  // IDataset
  HRESULT get_Name(BSTR* n) override { return n ? (*n = Bstr(src_->name), S_OK) : E_POINTER; }
  HRESULT get_FullName(IName** n) override {
    if (!n) return E_POINTER;
    *n = nullptr;
    // A name object works by path, so a dataset that lives in memory cannot supply one.
    if (src_->path.empty()) return Fail(E_NOTIMPL, "The memory dataset '" + src_->name + "' has no name to reopen it by");
    return CreateDatasetName(src_->path, quorDTRasterDataset, n);
  }
  HRESULT get_BrowseName(BSTR* n) override { return get_Name(n); }
  HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Type(LONG* t) override { return t ? (*t = quorDTRasterDataset, S_OK) : E_POINTER; }
  HRESULT get_Category(BSTR* c) override {
    if (!c) return E_POINTER;
    *c = Bstr(Open() ? std::string(src_->ds->GetDriver()->GetDescription()) + " Raster Dataset" : "Raster Dataset");
    return S_OK;
  }
  HRESULT get_Path(BSTR* p) override { return get_CompleteName(p); }
  HRESULT get_Workspace(IWorkspace** ws) override {
    if (!ws) return E_POINTER;
    if (src_->path.empty()) return MemoryWorkspace(ws);
    return OpenFolderWorkspace(fs::path(src_->path).parent_path().string(), ws);
  }
  HRESULT CanCopy(VARIANT_BOOL* c) override { return c ? (*c = VARIANT_TRUE, S_OK) : E_POINTER; }
  // A null format becomes an empty string in SaveDatasetAs, and DriverForFormat then goes by the
  // extension of the new name.
  HRESULT Copy(BSTR name, IWorkspace* ws, IDataset** copy) override { return SaveAs(name, ws, nullptr, copy); }
  HRESULT CanDelete(VARIANT_BOOL* c) override { return c ? (*c = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT CanRename(VARIANT_BOOL* c) override { return c ? (*c = src_->path.empty() ? VARIANT_FALSE : VARIANT_TRUE, S_OK) : E_POINTER; }
  // Clears the made flag before closing, closes the GDAL handle and then removes the files, so
  // that nothing still holds them open. A memory dataset ends with the close.
  HRESULT Delete() override {
    std::lock_guard lock(src_->mu);
    src_->made = false;  // what its close would write goes with it
    src_->Close();
    if (src_->path.empty()) return S_OK;
    return DeleteDatasetFiles(src_->path);
  }
  // Closes the file, renames it in its folder and opens it again in the same GdalSource, so
  // objects sharing the source get the new handle. The name replaces the whole file name,
  // extension included: "b.tif" turns /d/a.tif into /d/b.tif. A slash is refused because the name
  // is joined to the old folder.
  HRESULT Rename(BSTR name) override {
    if (src_->path.empty()) return E_NOTIMPL;
    std::string n = Utf8(name);
    if (n.empty() || n.find('/') != std::string::npos) return Fail(E_INVALIDARG, "Not a dataset name: '" + n + "'");
    std::lock_guard lock(src_->mu);
    std::string to = (fs::path(src_->path).parent_path() / n).string();
    // Noted before the close so that the reopened handle has the same access as the old one.
    bool update = src_->update;
    src_->Close();
    // Not written whole: it is gone, and nothing is renamed.
    if (HRESULT closed = ClosedWhole(src_->path); FAILED(closed)) return closed;
    HRESULT hr = RenameDatasetFiles(src_->path, to);
    // If the rename failed the file is still under its old name, so that is what gets reopened;
    // path and name change only after a successful rename.
    std::string now = SUCCEEDED(hr) ? to : src_->path;
    EnsureGdal();
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    src_->ds = GDALDataset::Open(now.c_str(), GDAL_OF_RASTER | (update ? GDAL_OF_UPDATE : 0));
    if (SUCCEEDED(hr)) src_->path = to, src_->name = n;
    return hr;
  }

  // IRasterBandCollection: a dataset's bands are fixed.
  HRESULT Add(IRasterBand*, LONG) override { return E_NOTIMPL; }
  HRESULT Remove(LONG) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT AppendBands(IRasterBandCollection*) override { return E_NOTIMPL; }
  HRESULT get_Count(LONG* n) override { return get_BandCount(n); }
  // Goes through a temporary raster of all bands, which does the name lookup, so names match here
  // just as they do on a raster.
  HRESULT BandByName(BSTR name, IRasterBand** band) override {
    if (!band) return E_POINTER;
    ComPtr<IRaster> r;
    HRESULT hr = CreateDefaultRaster(r.put());
    if (FAILED(hr)) return hr;
    return r.As<IRasterBandCollection>()->BandByName(name, band);
  }
  // A band belongs to this dataset only if it comes from the very same GdalSource. One from
  // another source gives -1 and S_FALSE, even when its index would be valid here.
  HRESULT IndexOf(IRasterBand* band, LONG* index) override {
    if (!index) return E_POINTER;
    int i = -1;
    *index = SourceOfBand(band, &i) == src_ ? i : -1;
    return *index >= 0 ? S_OK : S_FALSE;
  }
  HRESULT Item(LONG index, IRasterBand** band) override {
    if (!band) return E_POINTER;
    *band = nullptr;
    if (!Open()) return Closed();
    if (index < 0 || index >= src_->BandCount()) return E_INVALIDARG;
    return MakeBandOf(src_, index, band);
  }

  // IRasterPyramid
  HRESULT get_Present(VARIANT_BOOL* p) override {
    // Starts at 0 so that a closed or bandless dataset counts as having no pyramids.
    LONG n = 0;
    get_LevelCount(&n);
    return p ? (*p = n > 0 ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT get_LevelCount(LONG* n) override {
    if (!n) return E_POINTER;
    *n = Open() && src_->BandCount() ? src_->ds->GetRasterBand(1)->GetOverviewCount() : 0;
    return S_OK;
  }
  // Builds overviews for all bands, with the band count 0 telling GDAL to take them all. The first
  // band speaks for the dataset, both for whether overviews exist and for the resampling method.
  HRESULT Create() override {
    if (!Open()) return Closed();
    std::lock_guard lock(src_->mu);
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    // An output whose pyramids the run has built already keeps them.
    if (src_->BandCount() && src_->ds->GetRasterBand(1)->GetOverviewCount() > 0) return S_OK;
    std::vector<int> levels;
    LONG size = std::max(src_->ds->GetRasterXSize(), src_->ds->GetRasterYSize());
    // Factors double until the previous level has brought the longer side down to 256 cells or
    // fewer. For 1000 cells, 2 is always taken, 4 is added because 1000/2 = 500 is above 256, and
    // 8 is not because 1000/4 = 250. A raster of one cell gets no level, since 1/2 is 0.
    for (int f = 2; size / f >= 1 && (levels.empty() || size / (f / 2) > 256); f *= 2) levels.push_back(f);
    if (levels.empty()) return S_OK;
    rstPixelType t = PixelTypeOfBand(src_->ds->GetRasterBand(1));
    // Integer cells may be class codes, and nearest neighbour keeps to values that occur in the
    // raster. Bilinear would blend codes 1 and 3 into a 2 that means something else.
    const char* method = IsIntegerPixelType(t) ? "NEAREST" : "BILINEAR";
    if (src_->ds->BuildOverviews(method, static_cast<int>(levels.size()), levels.data(), 0, nullptr, nullptr,
                                 nullptr) != CE_None)
      return Fail(QUOR_E_WRITE_FAULT, "Cannot build pyramids of '" + src_->path + "': " + GdalErrorText("write error"));
    return S_OK;
  }

  // IRasterDatasetEdit
  HRESULT AlterSpatialReference(ISpatialReference* sr) override {
    std::lock_guard lock(src_->mu);
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    const OGRSpatialReference* o = OgrOf(sr);
    // A null or empty reference is passed to GDAL as null, which clears the one the dataset has.
    if (src_->ds->SetSpatialRef(o && !o->IsEmpty() ? o : nullptr) != CE_None)
      return Fail(E_FAIL, "Cannot set the spatial reference of '" + src_->path + "': " + GdalErrorText("not supported"));
    return SourceSr(*src_);
  }
  HRESULT SetNoData(LONG band, VARIANT value) override {
    ComPtr<IRasterBand> b;
    // Item rejects a closed dataset and a band index out of range, so the band is valid from here
    // on.
    HRESULT hr = Item(band, b.put());
    if (FAILED(hr)) return hr;
    return b.As<IRasterProps>()->put_NoDataValue(value);
  }

  // IRasterDatasetEdit2
  HRESULT BuildAttributeTable(VARIANT_BOOL overwrite) override {
    if (!Open()) return Closed();
    if (src_->BandCount() < 1) return Fail(E_FAIL, "'" + src_->path + "' has no band");
    GDALRasterBand* band = src_->ds->GetRasterBand(1);
    if (!IsIntegerPixelType(PixelTypeOfBand(band)))
      return Fail(E_INVALIDARG, "Only integer rasters have attribute tables; '" + src_->path + "' has fractions");
    {
      std::lock_guard lock(src_->mu);
      const GDALRasterAttributeTable* old = band->GetDefaultRAT();
      if (old && old->GetRowCount() > 0 && overwrite == VARIANT_FALSE) return S_FALSE;
    }
    std::map<int64_t, int64_t> counts;
    HRESULT hr = CountFirstBandValues(&counts);
    if (FAILED(hr)) return hr;
    if (counts.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
      return Fail(E_FAIL, "'" + src_->path + "' has too many distinct values for an attribute table");
    // GDAL's integer columns hold 32 bits. One value or count outside that range turns its whole
    // column into reals: a count of 3,000,000,000 exceeds 2,147,483,647, so Count becomes GFT_Real
    // while Value may stay integer.
    auto fits = [](int64_t v) {
      return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    };
    bool integerValues = true, integerCounts = true;
    for (const auto& [v, n] : counts) {
      integerValues = integerValues && fits(v);
      integerCounts = integerCounts && fits(n);
    }
    GDALDefaultRasterAttributeTable rat;
    rat.CreateColumn("Value", integerValues ? GFT_Integer : GFT_Real, GFU_MinMax);
    rat.CreateColumn("Count", integerCounts ? GFT_Integer : GFT_Real, GFU_PixelCount);
    rat.SetRowCount(static_cast<int>(counts.size()));
    int row = 0;
    // The map is ordered by key, so the rows come out in ascending order of value. Both columns
    // must be filled with the type they were created with above.
    for (const auto& [v, n] : counts) {
      if (integerValues) rat.SetValue(row, 0, static_cast<int>(v));
      else rat.SetValue(row, 0, static_cast<double>(v));
      if (integerCounts) rat.SetValue(row, 1, static_cast<int>(n));
      else rat.SetValue(row, 1, static_cast<double>(n));
      ++row;
    }
    std::lock_guard lock(src_->mu);
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    if (band->SetDefaultRAT(&rat) != CE_None)
      return Fail(QUOR_E_WRITE_FAULT,
                  "Cannot write the attribute table of '" + src_->path + "': " + GdalErrorText("not supported"));
    // Written out now, so another handle on the file finds the table.
    src_->ds->FlushCache();
    return S_OK;
  }

 protected:
  // Hides interfaces that do not apply to this dataset: slices need at least two bands, and the
  // edit interfaces need a source opened for update. A caller can therefore ask for the interface
  // to learn what the dataset allows.
  bool Declines(REFIID riid) override {
    if (riid == IRasterSlices::iid) return src_->BandCount() < 2;
    return (riid == IRasterDatasetEdit::iid || riid == IRasterDatasetEdit2::iid) && !src_->update;
  }

 private:
  bool Open() const { return src_->ds != nullptr; }
  // Cells per distinct value of the first band's valid cells, read in
  // strips through the band's raster so NoData and masks count as readers
  // see them.
  HRESULT CountFirstBandValues(std::map<int64_t, int64_t>* counts) {
    ComPtr<IRaster> raster;
    HRESULT hr = MakeRasterOf(src_, {0}, raster.put());
    if (FAILED(hr)) return hr;
    const LONG cols = src_->ds->GetRasterXSize(), rows = src_->ds->GetRasterYSize();
    // Guards the division by cols and the clamp below, whose upper bound must not be less than 1.
    if (cols <= 0 || rows <= 0) return S_OK;
    // Aims at about a million cells per strip, whatever the width. With 4096 columns that is 256
    // rows; with more than 1,048,576 columns the division gives 0 and the clamp raises it to one
    // row.
    const LONG strip = std::clamp<LONG>(static_cast<LONG>((LONG{1} << 20) / cols), 1, rows);
    ComPtr<IPnt> size;
    ComPtr<IPixelBlock> block;
    if (FAILED(hr = CreatePnt(cols, strip, size.put())) ||
        FAILED(hr = raster->CreatePixelBlock(size.get(), block.put())))
      return hr;
    for (LONG y = 0; y < rows; y += strip) {
      ComPtr<IPnt> at;
      if (FAILED(hr = CreatePnt(0, y, at.put())) || FAILED(hr = raster->Read(at.get(), block.get()))) return hr;
      rstPixelType type = PT_UNKNOWN;
      block->get_PixelType(0, &type);
      const void* data = PixelData(block.get(), 0);
      const uint8_t* mask = PixelMask(block.get(), 0);
      if (!data || !mask) return E_FAIL;
      // The block keeps its full height on the last strip, so only the rows inside the raster are
      // counted. With 600 rows and strips of 256, the last pass takes 600 - 512 = 88 rows;
      // counting the full block would add cells that do not exist.
      const size_t cells = static_cast<size_t>(cols) * static_cast<size_t>(std::min(strip, rows - y));
      DispatchPixelType(type, [&](auto t) {
        using T = decltype(t);
        // The dispatcher instantiates this for floating types too, where there is nothing to
        // count. BuildAttributeTable has already turned such bands away.
        if constexpr (std::is_integral_v<T>) {
          const T* v = static_cast<const T*>(data);
          for (size_t i = 0; i < cells; ++i)
            if (MaskGet(mask, i)) ++(*counts)[static_cast<int64_t>(v[i])];
        }
      });
    }
    return S_OK;
  }
  HRESULT Closed() const { return Fail(E_FAIL, "The dataset '" + src_->path + "' has been deleted or closed"); }
  std::shared_ptr<GdalSource> src_;
};

// Creation options by driver: an output's own (RasterCreationOptions), the
// small integer types through NBITS, the signed byte through PIXELTYPE.
char** CreationOptions(const std::string& driver, rstPixelType type, const std::vector<std::string>& extra) {
  const int nbits = type == PT_U1 ? 1 : type == PT_U2 ? 2 : type == PT_U4 ? 4 : 0;
  std::vector<std::string> more;
  if (type == PT_CHAR && (driver == "GTiff" || driver == "HFA")) more.push_back("PIXELTYPE=SIGNEDBYTE");
  more.insert(more.end(), extra.begin(), extra.end());
  return RasterCreationOptionList(driver, GdalTypeOf(type), nbits, more);
}

HRESULT SetUp(GDALDataset* ds, const RasterCreateOptions& opt, const std::string& what) {
  // Options give the lower left corner, while GDAL wants the upper left with rows running down.
  // With originY 100, cellY 10 and 50 rows, the top is 100 + 10 * 50 = 600 and the row step is
  // -10.
  double gt[6] = {opt.originX, opt.cellX, 0, opt.originY + opt.cellY * opt.rows, 0, -opt.cellY};
  if (ds->SetGeoTransform(gt) != CE_None)
    return Fail(E_FAIL, "Cannot georeference '" + what + "': " + GdalErrorText("not supported by the format"));
  const OGRSpatialReference* srs = OgrOf(opt.spatialReference.get());
  if (srs && !srs->IsEmpty() && ds->SetSpatialRef(srs) != CE_None)
    return Fail(E_FAIL, "Cannot set the spatial reference of '" + what + "': " + GdalErrorText("not supported"));
  if (opt.hasNoData) {
    if (!FitsPixelType(opt.pixelType, opt.noData))
      return Fail(DISP_E_OVERFLOW, "The NoData value does not fit the pixel type of '" + what + "'");
    // Signed bytes are stored as unsigned ones marked SIGNEDBYTE, so a negative NoData value is
    // given as the byte with the same bits: -1 becomes 255 and -128 becomes 128. The range check
    // above must see the signed value, so it comes first.
    double nd = opt.pixelType == PT_CHAR && opt.noData < 0 ? opt.noData + 256 : opt.noData;
    for (int b = 1; b <= ds->GetRasterCount(); ++b)
      if (ds->GetRasterBand(b)->SetNoDataValue(nd) != CE_None)
        return Fail(E_FAIL, "Cannot set the NoData value of '" + what + "': " + GdalErrorText("not supported"));
  }
  return S_OK;
}

std::mutex g_openMu;
// Open sources by canonical path. The pointers are weak so that the registry does not keep a file
// open after its last user has let it go; a lookup must lock the pointer and be ready for it to be
// gone.
std::map<std::string, std::weak_ptr<GdalSource>> g_open;
// Resolves links and dots so that different spellings of a file lead to one entry, and accepts a
// path whose last parts do not exist yet. The error code overload keeps a file system error from
// throwing.
std::string OpenKey(const std::string& path) {
  std::error_code ec;
  return fs::weakly_canonical(path, ec).string();
}

HRESULT CheckOptions(const RasterCreateOptions& opt, const std::string& what) {
  if (opt.columns <= 0 || opt.rows <= 0 || opt.bands <= 0)
    return Fail(E_INVALIDARG, "'" + what + "' needs at least one column, one row and one band");
  // Written as a negated comparison so that NaN is refused as well as zero and negative sizes.
  if (!(opt.cellX > 0) || !(opt.cellY > 0)) return Fail(E_INVALIDARG, "'" + what + "' needs a positive cell size");
  if (!IsValidPixelType(opt.pixelType)) return Fail(E_INVALIDARG, "Unknown pixel type for '" + what + "'");
  return S_OK;
}

}  // namespace

HRESULT MakeDatasetObject(std::shared_ptr<GdalSource> src, IRasterDataset** out) {
  return MakeObject<DatasetObj>(out, std::move(src));
}

// Picks the GDAL driver, with an explicit format winning over the extension. "IMG" gives HFA
// whatever the path; an empty format with "a.asc" gives AAIGrid, and with no extension GTiff.
// Other format names are passed to GDAL and kept if it knows them. An empty result means no driver
// was found, which callers report as an error.
std::string DriverForFormat(const std::string& format, const std::string& path) {
  std::string f = Lower(format);
  if (f == "tiff" || f == "tif" || f == "gtiff" || f == "geotiff") return "GTiff";
  if (f == "imagine image" || f == "img" || f == "hfa") return "HFA";
  if (f == "mem" || f == "memory") return "MEM";
  if (f == "grid" || f == "aaigrid" || f == "ascii") return "AAIGrid";
  if (!f.empty()) {
    EnsureGdal();
    return GetGDALDriverManager()->GetDriverByName(format.c_str()) ? format : std::string();
  }
  std::string ext = Lower(fs::path(path).extension().string());
  if (ext.empty() || ext == ".tif" || ext == ".tiff") return "GTiff";
  if (ext == ".img") return "HFA";
  if (ext == ".asc") return "AAIGrid";
  if (ext == ".bil") return "EHdr";
  if (ext == ".png") return "PNG";
  if (ext == ".jpg" || ext == ".jpeg") return "JPEG";
  if (ext == ".bmp") return "BMP";
  if (ext == ".gpkg") return "GPKG";
  if (ext == ".vrt") return "VRT";
  if (ext == ".nc") return "netCDF";
  if (ext == ".rst") return "RST";
  if (ext == ".sdat") return "SAGA";
  return {};
}

HRESULT OpenRasterDataset(const std::string& path, bool forUpdate, IRasterDataset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  EnsureGdal();
  if (!PathExists(path)) return Fail(QUOR_E_FILE_NOT_FOUND, "The raster '" + path + "' does not exist");
  // One open dataset per file in the process, so a raster read after it was
  // written sees what was written, not what a second handle had cached.
  std::string key = OpenKey(path);
  // Held through the open itself, so two threads asking for the same file cannot both miss the
  // entry and open it twice.
  std::lock_guard openLock(g_openMu);
  if (auto it = g_open.find(key); it != g_open.end()) {
    // An entry is reused only if its handle is still open, since Delete nulls it, and if it allows
    // the access asked for: an updatable handle serves a reader, but not the other way round. The
    // path comparison matters after a Rename, which leaves the source under its old key although
    // it now belongs to another file.
    if (auto live = it->second.lock(); live && live->ds && (live->update || !forUpdate) && live->path == path)
      return MakeDatasetObject(live, out);
  }
  auto src = std::make_shared<GdalSource>();
  {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    src->ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | (forUpdate ? GDAL_OF_UPDATE : 0));
    if (!src->ds)
      return Fail(QUOR_E_BAD_FORMAT, "'" + path + "' is not a raster that can be read: " +
                                        GdalErrorText("format not recognised"));
  }
  if (src->ds->GetRasterCount() == 0) return Fail(QUOR_E_BAD_FORMAT, "'" + path + "' holds no raster band");
  // Checked for all bands at opening, so the code that dispatches on pixel type later does not
  // meet an unknown one.
  for (int b = 1; b <= src->ds->GetRasterCount(); ++b)
    if (PixelTypeOfBand(src->ds->GetRasterBand(b)) == PT_UNKNOWN)
      return Fail(E_NOTIMPL, "The pixel type of band " + std::to_string(b) + " of '" + path + "' is not supported");
  src->path = path;
  src->name = fs::path(path).filename().string();
  src->update = forUpdate;
  HRESULT hr = SourceSr(*src);
  if (FAILED(hr)) return hr;
  // Registered only after all checks have passed. This replaces an earlier entry for the file,
  // such as a read-only one when update access is now wanted.
  g_open[key] = src;
  return MakeDatasetObject(src, out);
}

namespace {
std::mutex g_closeMu;
std::map<std::string, std::string> g_closeFailures;  // path -> why
}  // namespace

// Closes a raster created here and finds out whether its last writes reached the file, since GDAL
// may hold blocks back until the close. On failure the partial file is deleted and the reason is
// stored under its path for ClosedWhole. Nothing is returned, so the closing Fail leaves the
// reason as the last error.
void CloseMadeRaster(GdalSource& src) {
  std::string failure;
  {
    WriteWatch watch;
    GDALClose(src.ds);
    src.ds = nullptr;
    if (!watch.Failed()) return;
    // Named as the user named it, not as the temporary it is written to.
    const std::string shown = RunOutputPath(src.path);
    failure = "Cannot write the output '" + shown + "': " + watch.Cause(shown) + ".";
  }
  DeleteDatasetFiles(src.path);
  {
    std::lock_guard lock(g_closeMu);
    g_closeFailures[src.path] = failure;
  }
  // Whoever let it go may not ask: the run fails with it in any case.
  DeferToRunEnd(RunOutputPath(src.path), src.path, [failure] { return Fail(QUOR_E_WRITE_FAULT, failure); }, {});
  Fail(QUOR_E_WRITE_FAULT, failure);
}

// Tells whether the last close of this path wrote everything. A failure is handed out once and
// then forgotten, so a later file under the same path does not inherit it.
HRESULT ClosedWhole(const std::string& path) {
  std::lock_guard lock(g_closeMu);
  auto it = g_closeFailures.find(path);
  if (it == g_closeFailures.end()) return S_OK;
  const std::string failure = it->second;
  g_closeFailures.erase(it);
  return Fail(QUOR_E_WRITE_FAULT, failure);
}

// Creates a new raster file, open for update, and refuses to touch an existing one. If the driver
// or SetUp fails, the partial files are removed, and the error text is fetched before that removal
// so the cleanup cannot replace it.
HRESULT CreateRasterDataset(const std::string& path, const RasterCreateOptions& opt, IRasterDataset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  EnsureGdal();
  HRESULT hr = CheckOptions(opt, path);
  if (FAILED(hr)) return hr;
  std::string folder = fs::path(path).parent_path().string();
  hr = CheckWritableFolder(folder.empty() ? "." : folder);
  if (FAILED(hr)) return hr;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return Fail(QUOR_E_ALREADY_EXISTS, "The output '" + path + "' already exists");
  // A new output the run names is written beside its name and linked into
  // place at the run's end only while the name is still free: of two runs
  // making it one fails and leaves the other's, and a failed run leaves
  // none. The temporary is no output name, so it is made as it is.
  if (IsRunOutputName(path)) {
    std::string temp;
    if (FAILED(hr = DeferToRunEnd(path, &temp, {}, false))) return hr;
    // The second pass does the real creation under the temporary name, so the dataset's path is
    // the temporary one. Messages turn it back into the user's name through RunOutputPath.
    return CreateRasterDataset(temp, opt, out);
  }
  std::string dn = DriverForFormat(opt.format, path);
  GDALDriver* drv = dn.empty() ? nullptr : GetGDALDriverManager()->GetDriverByName(dn.c_str());
  if (!drv) return Fail(E_INVALIDARG, "No raster format '" + opt.format + "' for '" + path + "'");
  // Some GDAL drivers can only copy a finished dataset and cannot be filled block by block.
  // SaveRaster gets round this by building the raster in memory first.
  if (!drv->GetMetadataItem(GDAL_DCAP_CREATE))
    return Fail(E_NOTIMPL, "The format " + dn + " of '" + path +
                               "' is written only as a copy of a finished raster: give the output a .tif (or .img) "
                               "name and convert it afterwards with gdal_translate -of " + dn);
  auto src = std::make_shared<GdalSource>();
  {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    char** co = CreationOptions(dn, opt.pixelType, opt.creationOptions);
    src->ds = drv->Create(path.c_str(), opt.columns, opt.rows, opt.bands, GdalTypeOf(opt.pixelType), co);
    CSLDestroy(co);
    if (!src->ds) {
      std::string why = GdalErrorText("creation failed");
      DeleteDatasetFiles(path);
      return Fail(QUOR_E_WRITE_FAULT, "Cannot create '" + RunOutputPath(path) + "': " + why);
    }
    hr = SetUp(src->ds, opt, path);
    if (FAILED(hr)) {
      src->Close();
      std::string msg = LastErrorMessage();
      DeleteDatasetFiles(path);
      return Fail(hr, msg);
    }
  }
  // The path must be in place for a raster marked as made, because CloseMadeRaster uses it to
  // name, delete and record a file that was not fully written.
  src->path = path;
  src->name = fs::path(path).filename().string();
  src->update = true;
  src->made = true;
  hr = SourceSr(*src);
  if (FAILED(hr)) return hr;
  {
    std::lock_guard openLock(g_openMu);
    g_open[OpenKey(path)] = src;
  }
  NoteRunRaster(src);
  return MakeDatasetObject(src, out);
}

// Creates a raster in GDAL's MEM driver. The path stays empty, which is how the rest of the code
// recognises a memory dataset, and the source is not put in the registry because there is no file
// to find it by.
HRESULT CreateMemoryRasterDataset(const std::string& name, const RasterCreateOptions& opt, IRasterDataset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  EnsureGdal();
  HRESULT hr = CheckOptions(opt, name);
  if (FAILED(hr)) return hr;
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("MEM");
  auto src = std::make_shared<GdalSource>();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  src->ds = drv->Create(name.c_str(), opt.columns, opt.rows, opt.bands, GdalTypeOf(opt.pixelType), nullptr);
  if (!src->ds) return Fail(E_OUTOFMEMORY, "No room for the raster '" + name + "' in memory");
  // No creation options are passed to this driver, so the signed byte and the small integer widths
  // are noted as band metadata, in the domain where GDAL keeps such structure.
  if (opt.pixelType == PT_CHAR)
    for (int b = 1; b <= opt.bands; ++b) src->ds->GetRasterBand(b)->SetMetadataItem("PIXELTYPE", "SIGNEDBYTE", "IMAGE_STRUCTURE");
  if (opt.pixelType == PT_U1 || opt.pixelType == PT_U2 || opt.pixelType == PT_U4) {
    const char* bits = opt.pixelType == PT_U1 ? "1" : opt.pixelType == PT_U2 ? "2" : "4";
    for (int b = 1; b <= opt.bands; ++b) src->ds->GetRasterBand(b)->SetMetadataItem("NBITS", bits, "IMAGE_STRUCTURE");
  }
  hr = SetUp(src->ds, opt, name);
  if (FAILED(hr)) return hr;
  src->name = name;
  src->update = true;
  hr = SourceSr(*src);
  if (FAILED(hr)) return hr;
  return MakeDatasetObject(src, out);
}

// Copies a raster to a new file and, if out is given, opens the result read-only. Size, extent,
// pixel type, band count and reference come from the raster's properties. Formats that GDAL can
// create are written directly; those that only support copying are filled in memory first and then
// copied in one go.
HRESULT SaveRaster(IRaster* raster, const std::string& path, const std::string& format, IRasterDataset** out,
                   const std::function<bool()>& cancelled) {
  if (out) *out = nullptr;
  if (!raster) return E_POINTER;
  EnsureGdal();
  ComPtr<IRasterProps> props = ComPtr<IRaster>(raster).As<IRasterProps>();
  if (!props) return Fail(E_INVALIDARG, "The raster to save has no properties");
  RasterCreateOptions opt;
  opt.format = format;
  ComPtr<IEnvelope> env;
  props->get_Extent(env.put());
  Box box = BoxOf(env.get());
  props->get_Width(&opt.columns);
  props->get_Height(&opt.rows);
  props->get_PixelType(&opt.pixelType);
  props->get_BandCount(&opt.bands);
  props->get_SpatialReference(opt.spatialReference.put());
  opt.originX = box.xmin, opt.originY = box.ymin;
  // Cell size follows from the extent and the counts: a width of 500 over 50 columns gives 10. The
  // floor of 1 prevents a division by zero before CheckOptions refuses an empty raster.
  opt.cellX = box.Width() / std::max<LONG>(1, opt.columns);
  opt.cellY = box.Height() / std::max<LONG>(1, opt.rows);
  VARIANT nd;
  props->get_NoDataValue(&nd);
  opt.hasNoData = VariantToDouble(nd, &opt.noData);
  VariantClear(&nd);
  // The output gets a NoData value even if the source has none, so that masked cells can be told
  // from valid ones in the file.
  if (!opt.hasNoData) opt.hasNoData = true, opt.noData = DefaultNoData(opt.pixelType);
  HRESULT hr = CheckOptions(opt, path);
  if (FAILED(hr)) return hr;

  std::string folder = fs::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  hr = CheckWritableFolder(folder);
  if (FAILED(hr)) return hr;
  // An existing file is replaced only when the run overwrites its outputs,
  // and only once the new one is whole.
  struct stat st;
  // lstat looks at the link itself, so a symbolic link counts as existing even if its target is
  // gone. Being no regular file, it is refused even when outputs may be overwritten.
  const bool replaces = ::lstat(path.c_str(), &st) == 0;
  if (replaces && !(ReplaceExistingLayers() && S_ISREG(st.st_mode)))
    return Fail(QUOR_E_ALREADY_EXISTS, "The output '" + path + "' already exists");
  std::string dn = DriverForFormat(format, path);
  GDALDriver* drv = dn.empty() ? nullptr : GetGDALDriverManager()->GetDriverByName(dn.c_str());
  if (!drv) return Fail(E_INVALIDARG, "No raster format '" + format + "' for '" + path + "'");
  bool direct = drv->GetMetadataItem(GDAL_DCAP_CREATE) != nullptr;
  if (!direct && !drv->GetMetadataItem(GDAL_DCAP_CREATECOPY))
    return Fail(E_NOTIMPL, "GDAL cannot write the format " + dn);

  // Written under a temporary name beside the output, linked into place
  // when whole, as every output is.
  PendingOutput pending;
  if (FAILED(hr = pending.Reserve(path, replaces, true))) return hr;
  const std::string tmp = pending.Path();
  ComPtr<IRasterDataset> work;
  RasterCreateOptions wopt = opt;
  wopt.format = direct ? dn : "MEM";
  hr = direct ? CreateRasterDataset(tmp, wopt, work.put()) : CreateMemoryRasterDataset(tmp, wopt, work.put());
  if (FAILED(hr)) return hr;
  // Cleans up after a failed copy. The message is taken first and set again at the end, because
  // deleting may change the last error. The test on work covers the pyramid step, where it has
  // already been released.
  auto fail = [&](HRESULT code) {
    std::string msg = LastErrorMessage();
    if (work) work.As<IDataset>()->Delete();
    DeleteDatasetFiles(tmp);
    return Fail(code, msg);
  };
  ComPtr<IRaster> dst;
  work->CreateDefaultRaster(dst.put());
  ComPtr<IRasterEdit> edit = dst.As<IRasterEdit>();
  // Chunks hold about 4 MB per band at 8 bytes a cell: 1024 columns give 4,194,304 / 8192 = 512
  // rows. Very wide rasters still get one row at a time. Cancellation is checked once per chunk,
  // so this also sets how quickly a cancel takes effect.
  const LONG rowsPerChunk = std::max<LONG>(1, static_cast<LONG>(4 * 1024 * 1024 / (std::max<LONG>(1, opt.columns) * 8)));
  for (LONG r = 0; r < opt.rows; r += rowsPerChunk) {
    if (cancelled && cancelled()) return fail(Fail(E_ABORT, "The copy to '" + path + "' was cancelled"));
    LONG h = std::min(rowsPerChunk, opt.rows - r);
    ComPtr<IPnt> size, tl;
    CreatePnt(opt.columns, h, size.put());
    CreatePnt(0, r, tl.put());
    ComPtr<IPixelBlock> block;
    hr = raster->CreatePixelBlock(size.get(), block.put());
    if (SUCCEEDED(hr)) hr = raster->Read(tl.get(), block.get());
    if (SUCCEEDED(hr)) hr = edit->Write(tl.get(), block.get());
    if (FAILED(hr)) return fail(hr);
  }
  // Keeps the source itself, since the raster and its edit interface are released before the
  // handle is closed or copied from.
  std::shared_ptr<GdalSource> ws = SourceOfRaster(dst.get(), nullptr);
  dst = nullptr;
  edit = nullptr;
  if (direct) {
    std::lock_guard lock(ws->mu);
    // The last blocks, and the statistics beside the file, are written on closing.
    WriteWatch watch;
    CPLErrorReset();
    GDALClose(ws->ds);
    // Nulled at once because the source outlives this block and must not close the same handle
    // again.
    ws->ds = nullptr;
    if (watch.Failed()) return fail(watch.Report("Cannot write '" + path + "'", path));
  } else {
    std::lock_guard lock(ws->mu);
    WriteWatch watch;
    CPLErrorReset();
    char** co = CreationOptions(dn, opt.pixelType, {});
    // FALSE lets the driver adapt what the format cannot hold exactly instead of refusing the
    // copy. The copy is closed while the watch is still active, so errors from its final flush
    // count too.
    GDALDataset* copy = drv->CreateCopy(tmp.c_str(), ws->ds, FALSE, co, nullptr, nullptr);
    CSLDestroy(co);
    if (copy) GDALClose(copy);
    else watch.NoteFailure(GdalErrorText("write error"));
    if (watch.Failed()) return fail(watch.Report("Cannot write '" + path + "'", path));
  }
  work = nullptr;
  // Done on the temporary file before the commit, so the output appears under its name with its
  // pyramids already built. The file must be closed by now.
  if (FAILED(hr = BuildOutputPyramids(tmp, path))) return fail(hr);
  if (FAILED(hr = pending.Commit())) {
    std::string msg = LastErrorMessage();
    DeleteDatasetFiles(tmp);
    return Fail(hr, msg);
  }
  if (!out) return S_OK;
  // Opened afresh by its final path, as the working dataset was tied to the temporary name or to
  // memory.
  return OpenRasterDataset(path, false, out);
}

// Saves the chosen bands under a name, which is joined to the workspace folder if there is one:
// folder /data and "a.tif" give /data/a.tif. Without a workspace the name is used as the path. A
// null saved pointer is allowed; the file is still written.
HRESULT SaveDatasetAs(const std::shared_ptr<GdalSource>& src, const std::vector<int>& bands, BSTR name,
                      IWorkspace* ws, BSTR format, IDataset** saved) {
  if (saved) *saved = nullptr;
  std::string n = Utf8(name);
  if (n.empty()) return Fail(E_INVALIDARG, "No name to save the raster as");
  std::string path = n;
  if (ws) {
    if (IsMemoryWorkspace(ws)) return E_NOTIMPL;
    path = (fs::path(WorkspacePathOf(ws)) / n).string();
  }
  ComPtr<IRaster> r;
  HRESULT hr = MakeRasterOf(src, bands, r.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRasterDataset> out;
  hr = SaveRaster(r.get(), path, Utf8(format), out.put());
  if (FAILED(hr) || !saved) return hr;
  return out->QueryInterface(uuidof<IDataset>(), reinterpret_cast<void**>(saved));
}

HRESULT DatasetObj::SaveAs(BSTR name, IWorkspace* ws, BSTR format, IDataset** saved) {
  if (!Open()) return Closed();
  return SaveDatasetAs(src_, AllBands(*src_), name, ws, format, saved);
}

// Band counts from 0 and GDAL from 1, hence the + 1. A missing or empty table is no error: the
// result is S_FALSE and a null pointer, so callers must check for more than success. The GDAL
// table belongs to the band, so it is read under the source's lock.
HRESULT BandAttributeTable(const std::shared_ptr<GdalSource>& src, int band, ITable** table) {
  if (!table) return E_POINTER;
  *table = nullptr;
  std::lock_guard lock(src->mu);
  GDALRasterAttributeTable* rat = src->ds->GetRasterBand(band + 1)->GetDefaultRAT();
  if (!rat || rat->GetRowCount() == 0) return S_FALSE;
  return CopyAttributeTable(rat, src->name + "_vat", table);
}

// Gives an empty string for null, for objects that are not datasets and for memory datasets. The
// string pointer starts as null so that a get_Path that sets nothing also ends up empty; freeing a
// null BSTR does nothing.
std::string PathOf(IUnknown* dataset) {
  if (!dataset) return {};
  ComPtr<IDataset> d;
  if (FAILED(dataset->QueryInterface(uuidof<IDataset>(), d.put_void()))) return {};
  BSTR p = nullptr;
  d->get_Path(&p);
  std::string s = Utf8(p);
  SysFreeString(p);
  return s;
}

}  // namespace quor::data
