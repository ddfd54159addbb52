/*
 * Does the shared raster chores of the analysis tools: temporary names, new rasters on the
 * analysis grid, bands and their statistics, pixel-block sizes and pixel-type choices. Functions
 * that answer an HRESULT refuse a missing required pointer with E_POINTER, then reach the objects
 * through QueryInterface, with ComPtr holding references until they return. Text comes in through
 * Utf8, which records why it was refused, and goes out through Bstr. Short forms lean on fuller
 * ones: the temporary-name calls end in GEOUTIL_CreateTempNameExt, band statistics by index go
 * through GEOUTIL_GetNthBandFromGDS, and merging two integer types goes through
 * GEOUTIL_GetPixelTypeFromMinMax2. Nothing here keeps state between calls.
 */
#include "platform/gridwork/geoutil.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/pending_output.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using quor::ComPtr;
using namespace quor::data;
namespace fs = std::filesystem;

namespace {

// Stands for "the reference has no such unit" in GEOUTIL_GetAllConversionFactors, where 0 or 1
// could be mistaken for a real factor.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The caller owns the string and frees it with SysFreeString; null means the allocation failed.
BSTR Bstr(const std::string& s) { return SysAllocString(quor::FromUtf8Lossy(s).c_str()); }

// UTF-8 of a BSTR; false (with the reason recorded) for text that is not valid.
bool Utf8(BSTR b, std::string* out, const char* what) {
  // A null BSTR is the usual form of an empty string, so it passes as "" and is not an error. The
  // temporary-name functions rely on this for an omitted folder or extension.
  auto s = quor::WideToUtf8(b ? b : L"");
  if (!s) {
    Fail(E_INVALIDARG, std::string("The ") + what + " is not valid text");
    return false;
  }
  *out = *s;
  return true;
}

// Passes a failure on without touching *out, so a caller that promises null on failure must clear
// it beforehand.
HRESULT HandOut(HRESULT hr, const std::string& path, BSTR* out) {
  if (FAILED(hr)) return hr;
  *out = Bstr(path);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT GEOUTIL_GetDefaultFileSystemWorkspacePath(BSTR* path) {
  if (!path) return E_POINTER;
  *path = Bstr(TempDirectory());
  return S_OK;
}

HRESULT GEOUTIL_GetWorkspacePathName(IWorkspace* ws, BSTR* path, bool) {
  if (!ws || !path) return E_POINTER;
  return ws->get_PathName(path);
}

HRESULT GEOUTIL_GetWorkspaceType(IWorkspace* ws, LONG* type) {
  if (!ws || !type) return E_POINTER;
  return ws->get_Type(type);
}

HRESULT GEOUTIL_CreateTempName(BSTR folder, BSTR prefix, BSTR* path, LONG) {
  return GEOUTIL_CreateTempNameExt(folder, prefix, nullptr, path);
}

HRESULT GEOUTIL_CreateTempNameExt(BSTR folder, BSTR prefix, BSTR extension, BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  std::string f, p, e, made;
  if (!Utf8(folder, &f, "folder") || !Utf8(prefix, &p, "prefix") || !Utf8(extension, &e, "extension")) return E_INVALIDARG;
  // made is passed by reference and read inside HandOut, after MakeTempName has filled it, so the
  // order in which the arguments are evaluated does not matter.
  return HandOut(MakeTempName(f, p, e, &made), made, path);
}

HRESULT GEOUTIL_CreateSimpleTempNames(BSTR base, BSTR extension, BSTR* path, void*) {
  return GEOUTIL_CreateTempNameExt(nullptr, base, extension, path);
}

// A folder whose name is not valid text also answers 1, since nothing could be written there under
// that name.
int GEOUTIL_IsReadOnlyFolder(BSTR folder) {
  std::string f;
  if (!Utf8(folder, &f, "folder")) return 1;
  return FAILED(CheckWritableFolder(f)) ? 1 : 0;
}

HRESULT GEOUTIL_CreateRasterDataset(IWorkspace* ws, BSTR name, LONG bands, rstPixelType type, VARIANT noData,
                                    LONG, LONG, IRasterAnalysisEnvironment* env, IRasterDataset** out, bool, bool) {
  if (!ws || !env || !out) return E_POINTER;
  *out = nullptr;
  std::string n;
  if (!Utf8(name, &n, "dataset name")) return E_INVALIDARG;
  if (bands < 1) return Fail(E_INVALIDARG, "A raster dataset needs at least one band");
  // Holds bare pointers without references: gridRaster must stay alive until ResolveAnalysisGrid
  // has returned.
  std::vector<IUnknown*> inputs;
  ComPtr<IRasterAnalysisPrivate> priv;
  ComPtr<IUnknown> gridRaster;
  // The private interface is optional; without it, or without a grid raster, the grid is resolved
  // from the environment alone.
  if (SUCCEEDED(env->QueryInterface(uuidof<IRasterAnalysisPrivate>(), priv.put_void()))) priv->get_GridRaster(gridRaster.put());
  if (gridRaster) inputs.push_back(gridRaster.get());
  AnalysisGrid g;
  HRESULT hr = ResolveAnalysisGrid(env, inputs, &g);
  if (FAILED(hr)) return hr;
  RasterCreateOptions o;
  // The origin is the lower left corner of the grid, and one cell size serves both directions, so
  // cells are square.
  o.originX = g.extent.xmin, o.originY = g.extent.ymin;
  o.columns = g.columns, o.rows = g.rows, o.cellX = o.cellY = g.cell;
  o.bands = bands, o.pixelType = type, o.spatialReference = g.sr;
  double nd;
  o.hasNoData = true;
  // Whatever VariantToDouble cannot read as a number falls back to the default of the pixel type;
  // the dataset gets a NoData value either way.
  o.noData = VariantToDouble(noData, &nd) ? nd : DefaultNoData(type);
  // Must come before the folder checks, because a memory workspace has no folder and would be
  // refused by them.
  if (IsMemoryWorkspace(ws)) return CreateMemoryRasterDataset(n, o, out);
  std::string folder = WorkspacePathOf(ws);
  // The name has to be a single path component, so that the file lands directly in the workspace
  // folder: "dem.tif" passes, "sub/dem.tif" and ".." do not.
  if (folder.empty() || n.find('/') != std::string::npos || n == "." || n == "..")
    return Fail(E_INVALIDARG, "Cannot create '" + n + "' in that workspace");
  const std::string path = (fs::path(folder) / n).string();
  // A run that overwrites writes the new raster beside the old one, which
  // stays until the run has succeeded.
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link does not count as a regular file. Like a
  // directory or a path not yet taken, it goes to the direct creation below.
  if (ReplaceExistingLayers() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::string temp;
    if (FAILED(hr = DeferToRunEnd(path, &temp))) return hr;
    return CreateRasterDataset(temp, o, out);
  }
  return CreateRasterDataset(path, o, out);
}

HRESULT GEOUTIL_GetNthBandFromGDS(IUnknown* dataset, LONG n, IRasterBand** band, bool) {
  if (!dataset || !band) return E_POINTER;
  *band = nullptr;
  ComPtr<IRasterBandCollection> bands;
  ComPtr<IRasterBand> self;
  if (FAILED(dataset->QueryInterface(uuidof<IRasterBandCollection>(), bands.put_void()))) {
    // A lone band without the collection interface counts as a raster of one band, so index 0 is
    // the one it can answer. Detach hands its reference to the caller.
    if (n == 0 && SUCCEEDED(dataset->QueryInterface(uuidof<IRasterBand>(), self.put_void()))) {
      *band = self.Detach();
      return S_OK;
    }
    return Fail(E_INVALIDARG, "Not a raster: it has no bands");
  }
  // Starting from 0 means that every index is refused if get_Count writes nothing.
  LONG count = 0;
  bands->get_Count(&count);
  // Indexes run from 0 but the message counts from 1: asking for n = 3 of three bands says "No
  // band 4 (the raster has 3)".
  if (n < 0 || n >= count) return Fail(E_INVALIDARG, "No band " + std::to_string(n + 1) + " (the raster has " + std::to_string(count) + ")");
  return bands->Item(n, band);
}

HRESULT GEOUTIL_GetRasterDatasetFromRaster(IRaster* raster, IRasterDataset** dataset, LONG) {
  if (!raster || !dataset) return E_POINTER;
  *dataset = nullptr;
  ComPtr<IRaster2> r2;
  if (FAILED(raster->QueryInterface(uuidof<IRaster2>(), r2.put_void()))) return E_INVALIDARG;
  return r2->get_RasterDataset(dataset);
}

HRESULT GEOUTIL_GetBandStatistics(IRasterBand* band, IRasterStatistics** stats, bool, IRasterHistogram** hist) {
  if (!band || !stats) return E_POINTER;
  *stats = nullptr;
  HRESULT hr = band->get_Statistics(stats);
  if (FAILED(hr)) return hr;
  // The histogram is optional. From here hr speaks for the histogram alone; *stats keeps what the
  // earlier call gave.
  if (hist) {
    *hist = nullptr;
    hr = band->get_Histogram(hist);
  }
  return hr;
}

HRESULT GEOUTIL_GetRasterStatistics(IRasterBandCollection* bands, LONG n, IRasterStatistics** stats, void*, bool,
                                    bool) {
  if (!bands || !stats) return E_POINTER;
  *stats = nullptr;
  ComPtr<IRasterBand> band;
  HRESULT hr = GEOUTIL_GetNthBandFromGDS(bands, n, band.put(), false);
  if (FAILED(hr)) return hr;
  return band->get_Statistics(stats);
}

HRESULT GEOUTIL_ComputeStats(IRasterDatasetEdit* dataset, LONG, IRasterAnalysisEnvironment*) {
  if (!dataset) return E_POINTER;
  ComPtr<IRasterBandCollection> bands;
  if (FAILED(dataset->QueryInterface(uuidof<IRasterBandCollection>(), bands.put_void()))) return E_INVALIDARG;
  LONG count = 0;
  bands->get_Count(&count);
  // Stops at the first band that fails; statistics computed for the bands before it are not
  // undone.
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IRasterBand> band;
    HRESULT hr = bands->Item(i, band.put());
    if (SUCCEEDED(hr)) hr = band->ComputeStatsAndHist();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT GEOUTIL_MatchRasterPropsToSettings(IRaster* raster, IRasterAnalysisEnvironment* env, bool) {
  if (!raster || !env) return E_POINTER;
  AnalysisGrid g;
  HRESULT hr = ResolveAnalysisGrid(env, {raster}, &g);
  if (FAILED(hr)) return hr;
  // The raster's own resampling method is kept; nearest neighbour is the starting value should the
  // getter write nothing.
  rstResamplingTypes m = RSP_NearestNeighbor;
  raster->get_ResampleMethod(&m);
  return MatchRasterToGrid(raster, g, m);
}

HRESULT GEOUTIL_SetRasterExtent(IRasterProps* props, IPnt* snap, IEnvelope* extent) {
  if (!props || !extent) return E_POINTER;
  Box b = BoxOf(extent);
  // Written as !(x > 0) so that a NaN width or height is refused along with zero and negative
  // ones.
  if (b.empty || !(b.Width() > 0) || !(b.Height() > 0)) return Fail(E_INVALIDARG, "The extent is empty");
  ComPtr<IPnt> c;
  // Without a snap point the grid runs through the extent's upper left corner, so the left and top
  // edges stay put and the growth goes right and down.
  double cx, cy, ox = b.xmin, oy = b.ymax;
  HRESULT hr = props->get_MeanCellSize(c.put());
  if (FAILED(hr) || !ReadPnt(c.get(), &cx, &cy)) return FAILED(hr) ? hr : E_FAIL;
  if (snap) ReadPnt(snap, &ox, &oy);
  constexpr double eps = 1e-6;
  // Low edges round down and high edges up, to whole cells from the snap point. With snap 0 and
  // cell 10, 12..47 becomes 10..50, four columns. eps is a tolerance in cells: an edge at
  // 30.000001 counts as lying on 30 and does not add a column for rounding noise.
  Box s{ox + std::floor((b.xmin - ox) / cx + eps) * cx, oy + std::floor((b.ymin - oy) / cy + eps) * cy,
        ox + std::ceil((b.xmax - ox) / cx - eps) * cx, oy + std::ceil((b.ymax - oy) / cy - eps) * cy, false};
  // The quotient is whole but for rounding error, hence lround and not truncation. The floor of 1
  // covers an extent so thin that both edges snap to the same line.
  LONG cols = std::max<LONG>(1, static_cast<LONG>(std::lround(s.Width() / cx)));
  LONG rows = std::max<LONG>(1, static_cast<LONG>(std::lround(s.Height() / cy)));
  ComPtr<ISpatialReference> sr;
  props->get_SpatialReference(sr.put());
  ComPtr<IEnvelope> e;
  CreateEnvelope(s, sr.get(), e.put());
  if (FAILED(hr = props->put_Extent(e.get()))) return hr;
  if (FAILED(hr = props->put_Width(cols))) return hr;
  return props->put_Height(rows);
}

HRESULT GEOUTIL_GetDefaultPBSize(IRawBlocks* blocks, rstPixelType type, double fraction, LONG count, LONG* width,
                                 LONG* height) {
  if (!blocks || !width || !height) return E_POINTER;
  ComPtr<IRasterInfo> info;
  HRESULT hr = blocks->get_RasterInfo(info.put());
  if (FAILED(hr)) return hr;
  LONG bw = 0, bh = 0;
  info->get_BlockWidth(&bw);
  info->get_BlockHeight(&bh);
  ComPtr<IEnvelope> e;
  ComPtr<IPnt> cell;
  info->get_Extent(e.put());
  info->get_CellSize(cell.put());
  double cx = 1, cy = 1;
  ReadPnt(cell.get(), &cx, &cy);
  Box b = BoxOf(e.get());
  LONG cols = std::max<LONG>(1, static_cast<LONG>(std::lround(b.Width() / cx)));
  LONG rows = std::max<LONG>(1, static_cast<LONG>(std::lround(b.Height() / cy)));
  // Keeps the native block between 1 and the raster's size; the lower bound also protects the
  // divisions by bw and bh below.
  bw = std::clamp<LONG>(bw, 1, cols), bh = std::clamp<LONG>(bh, 1, rows);
  int bytes = std::max(1, PixelSize(type));
  // Zero, negative, NaN and infinite fractions all mean the full budget.
  if (!(fraction > 0) || !std::isfinite(fraction)) fraction = 1;
  // The budget is in pixels, not bytes: fraction 0.5, two readers and 4-byte pixels give 4194304 *
  // 0.5 / 2 / 4 = 262144.
  double budget = std::max(1.0, (4.0 * 1024 * 1024) * std::min(fraction, 1.0) / std::max<LONG>(1, count) / bytes);
  // Strips: the whole width, as many whole strips as fit; tiles: a square
  // of whole tiles.
  LONG w = bw, h = bh;
  // Integer division, then multiplication, rounds down to whole blocks. For 262144 pixels, 1000
  // columns in strips of 16 rows give 262 / 16 * 16 = 256 rows; tiles of 200 give a side of 512 /
  // 200 * 200 = 400. The max keeps at least one native block even when that exceeds the budget.
  if (bw >= cols) {
    w = cols;
    h = std::max<LONG>(bh, static_cast<LONG>(budget / cols) / bh * bh);
  } else {
    double side = std::sqrt(budget);
    w = std::max<LONG>(bw, static_cast<LONG>(side) / bw * bw);
    h = std::max<LONG>(bh, static_cast<LONG>(side) / bh * bh);
  }
  *width = std::min(w, cols);
  *height = std::min(h, rows);
  return S_OK;
}

HRESULT GEOUTIL_ClampPBSizeToISDataset(IUnknown* dataset, LONG, LONG, LONG* width, LONG* height) {
  if (!dataset || !width || !height) return E_POINTER;
  ComPtr<IRaster> r;
  HRESULT hr = RasterOfInput(dataset, r.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRasterProps> p = r.As<IRasterProps>();
  // A raster without cells still yields a block of 1 by 1: the upper bounds below are raised to 1,
  // which std::clamp also needs, as its bounds must be in order.
  LONG w = 0, h = 0;
  p->get_Width(&w);
  p->get_Height(&h);
  *width = std::clamp<LONG>(*width, 1, std::max<LONG>(1, w));
  *height = std::clamp<LONG>(*height, 1, std::max<LONG>(1, h));
  return S_OK;
}

// A null object and a null or zero-length text count as nothing; the number 0, a false boolean and
// by-reference variants do not.
int GEOUTIL_IsVariantNothing(const VARIANT& v) {
  return v.vt == VT_EMPTY || v.vt == VT_NULL || ((v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) && !v.punkVal) ||
         (v.vt == VT_BSTR && (!v.bstrVal || !*v.bstrVal));
}

int GEOUTIL_IsValidSpatialReference(ISpatialReference* sr) {
  return sr && KindOf(sr) != SpatialReferenceKind::Unknown ? 1 : 0;
}

int GEOUTIL_IsValidExtent(IEnvelope* extent) {
  Box b = BoxOf(extent);
  // The finite checks are needed beside the size checks, since an infinite width is also greater
  // than 0. A point or a line fails for its zero width or height.
  return !b.empty && std::isfinite(b.xmin) && std::isfinite(b.ymin) && std::isfinite(b.xmax) && std::isfinite(b.ymax) &&
                 b.Width() > 0 && b.Height() > 0
             ? 1
             : 0;
}

int GEOUTIL_HasVerticalCoordinateSystem(ISpatialReference* sr, bool) {
  ComPtr<ISpatialReferenceVertical> v;
  VARIANT_BOOL has = VARIANT_FALSE;
  // A null reference, or one without the vertical interface, leaves has at false and so answers 0.
  if (sr && SUCCEEDED(sr->QueryInterface(uuidof<ISpatialReferenceVertical>(), v.put_void()))) v->get_HasVerticalCoordinateSystem(&has);
  return has ? 1 : 0;
}

HRESULT GEOUTIL_GetAllConversionFactors(ISpatialReference* sr, double* linear, double* vertical, double* angular) {
  if (!linear || !vertical || !angular) return E_POINTER;
  *linear = *vertical = *angular = kNaN;
  if (!sr) return S_FALSE;
  ComPtr<IProjectedCoordinateSystem> pcs;
  ComPtr<IGeographicCoordinateSystem> gcs;
  // A projected reference gives its linear unit and hands over its geographic system for the
  // angular one. Any other is asked to be geographic itself, and linear stays NaN.
  if (SUCCEEDED(sr->QueryInterface(uuidof<IProjectedCoordinateSystem>(), pcs.put_void()))) {
    ComPtr<ILinearUnit> u;
    if (SUCCEEDED(pcs->get_CoordinateUnit(u.put())) && u) u->get_MetersPerUnit(linear);
    pcs->get_GeographicCoordinateSystem(gcs.put());
  } else {
    sr->QueryInterface(uuidof<IGeographicCoordinateSystem>(), gcs.put_void());
  }
  if (gcs) {
    ComPtr<IAngularUnit> a;
    if (SUCCEEDED(gcs->get_CoordinateUnit(a.put())) && a) a->get_RadiansPerUnit(angular);
  }
  ComPtr<ISpatialReferenceVertical> v;
  if (SUCCEEDED(sr->QueryInterface(uuidof<ISpatialReferenceVertical>(), v.put_void()))) {
    ComPtr<ILinearUnit> u;
    // Compared with S_OK and not SUCCEEDED, so that S_FALSE, a success code too, leaves vertical
    // at NaN.
    if (v->get_VerticalUnit(u.put()) == S_OK && u) u->get_MetersPerUnit(vertical);
  }
  return S_OK;
}

rstPixelType GEOUTIL_GetPixelTypeFromMinMax2(double lo, double hi, bool integer) {
  // NaN bounds say nothing about the range, and would fail every comparison below.
  if (std::isnan(lo) || std::isnan(hi)) return PT_FLOAT;
  if (lo > hi) std::swap(lo, hi);
  bool whole = integer || (std::floor(lo) == lo && std::floor(hi) == hi);
  if (whole) {
    // The order decides: narrow before wide, and unsigned before signed at the same width. 0..200
    // takes PT_UCHAR; -5..200 passes over PT_UCHAR, PT_CHAR and PT_USHORT and takes PT_SHORT.
    for (rstPixelType t : {PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG})
      if (lo >= PixelTypeMin(t) && hi <= PixelTypeMax(t)) return t;
    return PT_DOUBLE;
  }
  // Tests magnitude, not precision: 0.1..1e10 gives PT_FLOAT, though a float cannot hold every
  // value in between exactly; 0.5..1e39 needs PT_DOUBLE.
  return (std::fabs(lo) <= std::numeric_limits<float>::max() && std::fabs(hi) <= std::numeric_limits<float>::max()) ? PT_FLOAT
                                                                                                                     : PT_DOUBLE;
}

rstPixelType GEOUTIL_Merge2PixelTypes(rstPixelType a, rstPixelType b) {
  // An invalid type yields to the other one; when both are invalid, b comes back and the result is
  // invalid too.
  if (!IsValidPixelType(a)) return b;
  if (!IsValidPixelType(b)) return a;
  if (a == PT_DOUBLE || b == PT_DOUBLE) return PT_DOUBLE;
  if (a == PT_FLOAT || b == PT_FLOAT) {
    // A float holds 24-bit integers exactly; wider ones need a double.
    rstPixelType i = a == PT_FLOAT ? b : a;
    return (i == PT_ULONG || i == PT_LONG) ? PT_DOUBLE : PT_FLOAT;
  }
  // Two integer types need one that covers both ranges, which may be wider than either: PT_UCHAR
  // with PT_CHAR spans -128..255 and gives PT_SHORT. PT_ULONG with PT_LONG fits no integer type
  // and gives PT_DOUBLE.
  double lo = std::min(PixelTypeMin(a), PixelTypeMin(b)), hi = std::max(PixelTypeMax(a), PixelTypeMax(b));
  return GEOUTIL_GetPixelTypeFromMinMax2(lo, hi, true);
}

HRESULT GEOUTIL_IsIntegerGeoData(IUnknown* dataset, VARIANT_BOOL* integer, void*) {
  if (!dataset || !integer) return E_POINTER;
  *integer = VARIANT_FALSE;
  ComPtr<IRaster> r;
  HRESULT hr = RasterOfInput(dataset, r.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRasterProps> p = r.As<IRasterProps>();
  return p ? p->get_IsInteger(integer) : E_INVALIDARG;
}
