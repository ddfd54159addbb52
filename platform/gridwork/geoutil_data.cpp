// What a dataset is, its parts, names and paths.
#include "platform/gridwork/geoutil.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"

#include <cmath>

using quor::ComPtr;
using namespace quor::data;

namespace {

// Takes null and gives back an empty pointer both for null and for an object without the
// interface, so callers can test the result alone. The ComPtr owns the reference that
// QueryInterface added.
template <class I>
ComPtr<I> Query(IUnknown* u) {
  ComPtr<I> p;
  if (u) u->QueryInterface(uuidof<I>(), p.put_void());
  return p;
}

// A null BSTR is by convention an empty string, so it is turned into L"" before the conversion,
// which needs a real pointer.
std::string Text(BSTR b) { return quor::ToUtf8Lossy(b ? b : L""); }

// The whole dataset of a raster dataset, band or raster.
HRESULT WholeRasterDataset(IUnknown* data, IRasterDataset** out) {
  *out = nullptr;
  if (!data) return Fail(E_INVALIDARG, "No dataset was given");
  // The IDataset test tells a whole dataset from a band: an object with IRasterDataset but without
  // IDataset falls through and is resolved by way of a raster made from it.
  if (auto d = Query<IDataset>(data); d && Query<IRasterDataset>(data)) return data->QueryInterface(uuidof<IRasterDataset>(), reinterpret_cast<void**>(out));
  ComPtr<IRaster2> r = Query<IRaster2>(data);
  if (!r) {
    // A band: its dataset is that of a raster made from it.
    ComPtr<IRasterDataset> band = Query<IRasterDataset>(data);
    ComPtr<IRaster> raster;
    if (!band || FAILED(band->CreateDefaultRaster(raster.put()))) return Fail(E_INVALIDARG, "The input is not a raster");
    r = raster.As<IRaster2>();
    if (!r) return Fail(E_INVALIDARG, "The input is not a raster");
  }
  return r->get_RasterDataset(out);
}

// The name of the dataset for messages.
std::string Describe(IUnknown* data) {
  // An object without IDataset gets a general phrase, so the text can be built into an error
  // message without a failure of its own.
  ComPtr<IDataset> d = Query<IDataset>(data);
  if (!d) return "the dataset";
  BSTR n = nullptr;
  d->get_Name(&n);
  std::string s = "'" + Text(n) + "'";
  SysFreeString(n);
  return s;
}

}  // namespace

// Asks for the interfaces rather than a type name, so a descriptor (a feature class with a filter
// or chosen fields) counts as well. Null gives 0, because Query then returns empty pointers.
int GEOUTIL_IsFeatureDataset(IUnknown* dataset) {
  return Query<IFeatureClass>(dataset) || Query<IFeatureClassDescriptor>(dataset) ? 1 : 0;
}

int GEOUTIL_IsFeatureClassData(IUnknown* dataset) { return GEOUTIL_IsFeatureDataset(dataset); }

int GEOUTIL_IsRasterData(IUnknown* dataset) {
  return Query<IRasterDataset>(dataset) || Query<IRaster>(dataset) || Query<IRasterBand>(dataset) ? 1 : 0;
}

int GEOUTIL_IsCoverage(IUnknown*) { return 0; }

// Leans towards "empty": null, an input that yields no bands and a failed count all give 1. The
// exception is a band collection without IRasterProps, which has bands but no size to test and
// gives 0.
int GEOUTIL_IsEmptyRaster(IUnknown* dataset) {
  if (!dataset) return 1;
  ComPtr<IRasterBandCollection> bands;
  if (FAILED(GEOUTIL_GetRasterBandCollection(dataset, bands.put(), 0)) || !bands) return 1;
  LONG count = 0;
  if (FAILED(bands->get_Count(&count)) || count < 1) return 1;
  ComPtr<IRasterProps> props = bands.As<IRasterProps>();
  if (!props) return 0;
  // The sizes start at 0, so a getter that fails without writing reads as an empty raster.
  LONG w = 0, h = 0;
  props->get_Width(&w);
  props->get_Height(&h);
  return w < 1 || h < 1 ? 1 : 0;
}

// COM promises one fixed pointer per object only for IUnknown itself. Two interface pointers to
// one object may differ in value, so both are first asked for IUnknown. Two nulls are the same,
// one null is not.
int GEOUTIL_IsSameUnknown(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b ? 1 : 0;
  return Query<IUnknown>(a).get() == Query<IUnknown>(b).get() ? 1 : 0;
}

int GEOUTIL_IsSameSpatialReference(ISpatialReference* a, ISpatialReference* b) {
  if (!a || !b) return a == b ? 1 : 0;
  return SameSpatialReference(a, b) ? 1 : 0;
}

// Looser than GEOUTIL_IsSameSpatialReference: when either side is missing or unknown there is
// nothing to conflict with, so the answer is 1. Two known references must be the same.
int GEOUTIL_IsSpatialRefCompatiable(ISpatialReference* a, ISpatialReference* b) {
  if (!GEOUTIL_IsValidSpatialReference(a) || !GEOUTIL_IsValidSpatialReference(b)) return 1;
  return SameSpatialReference(a, b) ? 1 : 0;
}

// Tries the cheapest route first: the object itself, then the feature class behind a descriptor,
// then the dataset behind a raster or band. On success the caller owns the reference in *dataset.
HRESULT GEOUTIL_GetDataset(IUnknown* data, IDataset** dataset) {
  if (!dataset) return E_POINTER;
  *dataset = nullptr;
  if (!data) return Fail(E_INVALIDARG, "No dataset was given");
  if (auto d = Query<IDataset>(data)) return *dataset = d.Detach(), S_OK;
  if (auto desc = Query<IFeatureClassDescriptor>(data)) {
    ComPtr<IFeatureClass> fc;
    HRESULT hr = desc->get_FeatureClass(fc.put());
    if (FAILED(hr)) return hr;
    // One more pass with the feature class itself, which is expected to answer IDataset directly.
    return GEOUTIL_GetDataset(fc.get(), dataset);
  }
  ComPtr<IRasterDataset> rd;
  HRESULT hr = WholeRasterDataset(data, rd.put());
  // Replaces the raster wording of WholeRasterDataset, since by this point the input could have
  // been meant as a dataset of another kind.
  if (FAILED(hr)) return Fail(E_INVALIDARG, "The input is not a dataset");
  return rd->QueryInterface(uuidof<IDataset>(), reinterpret_cast<void**>(dataset));
}

HRESULT GEOUTIL_GetIRasterDatasetFromRaster(IUnknown* raster, IRasterDataset** dataset, LONG) {
  if (!dataset) return E_POINTER;
  return WholeRasterDataset(raster, dataset);
}

HRESULT GEOUTIL_GetRaster(IUnknown* dataset, IRaster** raster, LONG) {
  if (!raster) return E_POINTER;
  *raster = nullptr;
  if (!dataset) return Fail(E_INVALIDARG, "No raster was given");
  return RasterOfInput(dataset, raster);
}

// An object that already is a band collection is handed out as it stands, so a raster with chosen
// bands keeps that choice. Otherwise RasterOfInput makes a raster and its bands are used. The LONG
// is ignored.
HRESULT GEOUTIL_GetRasterBandCollection(IUnknown* dataset, IRasterBandCollection** bands, LONG) {
  if (!bands) return E_POINTER;
  *bands = nullptr;
  if (!dataset) return Fail(E_INVALIDARG, "No raster was given");
  if (auto b = Query<IRasterBandCollection>(dataset)) return *bands = b.Detach(), S_OK;
  ComPtr<IRaster> r;
  HRESULT hr = RasterOfInput(dataset, r.put());
  if (FAILED(hr)) return hr;
  return r->QueryInterface(uuidof<IRasterBandCollection>(), reinterpret_cast<void**>(bands));
}

// The band number is checked by GEOUTIL_GetNthBandFromGDS, whose error is passed on unchanged. The
// last argument has no effect here.
HRESULT GEOUTIL_GetNthBandAsGDS(IUnknown* dataset, LONG n, IGeoDataset** out, bool) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IRasterBand> band;
  HRESULT hr = GEOUTIL_GetNthBandFromGDS(dataset, n, band.put(), false);
  if (FAILED(hr)) return hr;
  return band->QueryInterface(uuidof<IGeoDataset>(), reinterpret_cast<void**>(out));
}

HRESULT GEOUTIL_GetNthBandAsRaster(IUnknown* dataset, LONG n, IRaster** raster, bool) {
  if (!raster) return E_POINTER;
  *raster = nullptr;
  ComPtr<IRasterBand> band;
  HRESULT hr = GEOUTIL_GetNthBandFromGDS(dataset, n, band.put(), false);
  if (FAILED(hr)) return hr;
  return RasterOfInput(band.get(), raster);
}

// Input that is not features, null included, gives S_FALSE with *fc null. SUCCEEDED accepts
// S_FALSE, so callers must test the pointer or compare with S_OK.
HRESULT GEOUTIL_GetFeatureClass(IUnknown* dataset, IFeatureClass** fc, LONG) {
  if (!fc) return E_POINTER;
  *fc = nullptr;
  if (auto f = Query<IFeatureClass>(dataset)) return *fc = f.Detach(), S_OK;
  if (auto d = Query<IFeatureClassDescriptor>(dataset)) return d->get_FeatureClass(fc);
  return S_FALSE;
}

HRESULT GEOUTIL_MakeFeatureDescriptor(IUnknown* dataset, IQueryFilter* filter, BSTR field, LONG,
                                      IFeatureClassDescriptor** descriptor) {
  if (!descriptor) return E_POINTER;
  *descriptor = nullptr;
  // An input that is a descriptor already is returned as it is; filter and field play no part
  // then.
  if (auto d = Query<IFeatureClassDescriptor>(dataset)) return *descriptor = d.Detach(), S_OK;
  ComPtr<IFeatureClass> fc = Query<IFeatureClass>(dataset);
  if (!fc) return Fail(E_INVALIDARG, "Cannot describe " + Describe(dataset) + ": it is not a feature class");
  auto f = quor::WideToUtf8(field ? field : L"");
  if (!f) return Fail(E_INVALIDARG, "The field name is not valid text");
  return CreateFeatureClassDescriptor(fc.get(), filter, *f, descriptor);
}

// Uses band 0 for the table. The workspace is optional and is that of the dataset as a whole; it
// is fetched first, so a failure there ends the call before the table is asked for.
HRESULT GEOUTIL_GetRasterTableAndWorkspace(IUnknown* dataset, ITable** table, IWorkspace** ws) {
  if (!table) return E_POINTER;
  *table = nullptr;
  if (ws) *ws = nullptr;
  ComPtr<IRasterBand> band;
  HRESULT hr = GEOUTIL_GetNthBandFromGDS(dataset, 0, band.put(), false);
  if (FAILED(hr)) return hr;
  if (ws) {
    ComPtr<IDataset> d;
    if (SUCCEEDED(hr = GEOUTIL_GetDataset(dataset, d.put()))) hr = d->get_Workspace(ws);
    if (FAILED(hr)) return hr;
  }
  return band->get_AttributeTable(table);
}

// One number for cells that may not be square: the mean of both sides, so 10 by 12 gives 11. With
// sr given and both references known, the size is converted by area; otherwise it stays in the
// raster's own units.
HRESULT GEOUTIL_GetRasterDataCellSize(IUnknown* dataset, double* cell, ISpatialReference* sr) {
  if (!cell) return E_POINTER;
  *cell = 0;
  ComPtr<IRaster> r;
  HRESULT hr = GEOUTIL_GetRaster(dataset, r.put(), 0);
  if (FAILED(hr)) return hr;
  ComPtr<IRasterProps> p = r.As<IRasterProps>();
  ComPtr<IPnt> size;
  double cx = 0, cy = 0;
  // Three ways to fail share one exit: a failed call keeps its own code, while a raster without
  // properties or a point that cannot be read becomes E_FAIL.
  if (!p || FAILED(hr = p->get_MeanCellSize(size.put())) || !ReadPnt(size.get(), &cx, &cy))
    return FAILED(hr) ? hr : Fail(E_FAIL, "The raster has no cell size");
  ComPtr<ISpatialReference> own;
  p->get_SpatialReference(own.put());
  if (!sr || !GEOUTIL_IsValidSpatialReference(sr) || !GEOUTIL_IsValidSpatialReference(own.get()) ||
      SameSpatialReference(own.get(), sr)) {
    *cell = (cx + cy) / 2;
    return S_OK;
  }
  // The cell that covers the same area in the other reference.
  ComPtr<IEnvelope> e;
  p->get_Extent(e.put());
  Box b = BoxOf(e.get()), there;
  if (FAILED(hr = ProjectBox(b, own.get(), sr, &there))) return hr;
  // Equal area, worked through: 3000 by 3000 m in 30 m cells is 10000 cells. In feet the box is
  // about 9842.5 on a side, and the root of 9842.5 * 9842.5 / 10000 gives a cell of about 98.4.
  double cells = (b.Width() / cx) * (b.Height() / cy);
  // Written as a negated comparison so that NaN, from an extent or cell size that makes no sense,
  // is refused along with zero.
  if (!(cells > 0)) return Fail(E_FAIL, "The raster has no cells");
  *cell = std::sqrt(there.Width() * there.Height() / cells);
  return S_OK;
}

HRESULT GEOUTIL_GetRasterDataFormat(IUnknown* dataset, BSTR* format) {
  if (!format) return E_POINTER;
  *format = nullptr;
  ComPtr<IRasterDataset> d;
  HRESULT hr = WholeRasterDataset(dataset, d.put());
  if (FAILED(hr)) return hr;
  return d->get_Format(format);
}

// Reads band 0 alone. Each of the four results may be null when not wanted, and the first LONG and
// both trailing pointers are ignored.
HRESULT GEOUTIL_GetRasterGDSInfo(IUnknown* dataset, LONG, double* min, double* max, VARIANT_BOOL* integer,
                                 VARIANT_BOOL* hasNoData, void*, void*) {
  ComPtr<IRasterBand> band;
  HRESULT hr = GEOUTIL_GetNthBandFromGDS(dataset, 0, band.put(), false);
  if (FAILED(hr)) return hr;
  ComPtr<IRasterStatistics> stats;
  if (FAILED(hr = band->get_Statistics(stats.put()))) return hr;
  if (min) stats->get_Minimum(min);
  if (max) stats->get_Maximum(max);
  ComPtr<IRasterProps> p = band.As<IRasterProps>();
  if (integer) {
    *integer = VARIANT_FALSE;
    if (p) p->get_IsInteger(integer);
  }
  if (hasNoData) {
    *hasNoData = VARIANT_FALSE;
    // VT_EMPTY is how a band says it has no NoData value. VariantClear is needed because the
    // variant may own memory, such as an array.
    VARIANT nd;
    VariantInit(&nd);
    if (p && SUCCEEDED(p->get_NoDataValue(&nd)) && nd.vt != VT_EMPTY) *hasNoData = VARIANT_TRUE;
    VariantClear(&nd);
  }
  return S_OK;
}

HRESULT GEOUTIL_BuildPyramid(IUnknown* dataset, IRasterAnalysisEnvironment*) {
  ComPtr<IRasterDataset> d;
  HRESULT hr = WholeRasterDataset(dataset, d.put());
  if (FAILED(hr)) return hr;
  // Pyramids are an optional ability of a dataset, so a missing interface is reported as E_NOTIMPL
  // with the dataset's name, not as bad input.
  ComPtr<IRasterPyramid> p = d.As<IRasterPyramid>();
  if (!p) return Fail(E_NOTIMPL, "Pyramids cannot be built for " + Describe(d.get()));
  return p->Create();
}

HRESULT GEOUTIL_GetDatasetFullPath(IUnknown* dataset, BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  ComPtr<IDataset> d;
  HRESULT hr = GEOUTIL_GetDataset(dataset, d.put());
  if (FAILED(hr)) return hr;
  BSTR p = nullptr;
  if (FAILED(hr = d->get_Path(&p))) return hr;
  // A dataset without a path is an error here, so success means a non-empty string, which the
  // caller frees. SysFreeString accepts null.
  if (!p || !*p) {
    SysFreeString(p);
    return Fail(E_INVALIDARG, "The dataset " + Describe(d.get()) + " has no file");
  }
  *path = p;
  return S_OK;
}

// Gives the same full path; nothing is shortened.
HRESULT GEOUTIL_GetDatasetFullPathShort(IUnknown* dataset, BSTR* path) { return GEOUTIL_GetDatasetFullPath(dataset, path); }

// Accepts a name object, whose name string is returned, or a dataset itself, which goes through
// GEOUTIL_GetDatasetFullPath.
HRESULT GEOUTIL_GetDatasetNameFullPath(IUnknown* name, BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  if (auto n = Query<IName>(name)) {
    HRESULT hr = n->get_NameString(path);
    // An empty string is freed and the pointer set back to null, so the caller has nothing to free
    // after this failure.
    if (SUCCEEDED(hr) && (!*path || !**path)) {
      SysFreeString(*path), *path = nullptr;
      return Fail(E_INVALIDARG, "The name names no dataset");
    }
    return hr;
  }
  return GEOUTIL_GetDatasetFullPath(name, path);
}

HRESULT GEOUTIL_GetDataName(IUnknown* dataset, BSTR* name, bool fullPath) {
  if (!name) return E_POINTER;
  *name = nullptr;
  ComPtr<IDataset> d;
  HRESULT hr = GEOUTIL_GetDataset(dataset, d.put());
  if (FAILED(hr)) return hr;
  if (fullPath) {
    BSTR p = nullptr;
    // A missing path is no error here: the plain name is returned instead, unlike in
    // GEOUTIL_GetDatasetFullPath.
    if (SUCCEEDED(d->get_Path(&p)) && p && *p) return *name = p, S_OK;
    SysFreeString(p);
  }
  return d->get_Name(name);
}

HRESULT GEOUTIL_GetDataNameObject(IUnknown* dataset, IName** name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  ComPtr<IDataset> d;
  HRESULT hr = GEOUTIL_GetDataset(dataset, d.put());
  if (FAILED(hr)) return hr;
  return d->get_FullName(name);
}
