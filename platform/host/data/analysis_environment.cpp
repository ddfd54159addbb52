/*
 * Holds the settings of a raster analysis and turns them, together with the inputs, into one grid
 * that rasters can be read on. EnvImpl stores the settings; ResolveAnalysisGrid reads them and
 * settles reference, cell size, extent and snapping in that order, since each step uses the one
 * before. MatchRasterToGrid then sets a raster to that grid, and ApplyAnalysisMask clears the
 * masked cells of a block read from it. AnalysisPrivateBase gives an operator an environment of
 * its own and forwards calls to it.
 */
#include "platform/host/data/analysis_environment.h"

#include "platform/basalt/create.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quor::data {

namespace {

// Means "no cell size yet". Tests such as !(cell > 0) are true for NaN, so unset and unusable
// sizes take the same path.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pointer is borrowed: no reference is added, so it is good only while the variant lives.
// Variants that hold a reference to an object give null here.
IUnknown* UnknownOf(const VARIANT* v) {
  if (!v) return nullptr;
  if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) return v->punkVal;
  return nullptr;
}

// Cell size type, number and source raster change together: at most one of number and raster is
// set, and neither under the smallest-of or largest-of settings. A new field must also be added to
// CopyFrom, or copies will lose it.
class EnvImpl final : public ComObject<IRasterAnalysisEnvironment, IRasterAnalysisPrivate, IRasterAnalysisSettings> {
 public:
  // IGeoAnalysisEnvironment
  HRESULT putref_OutWorkspace(IWorkspace* ws) override { return ws_ = ws, S_OK; }
  HRESULT get_OutWorkspace(IWorkspace** ws) override { return Hand(ws_, ws); }
  HRESULT putref_OutSpatialReference(ISpatialReference* sr) override { return sr_ = sr, S_OK; }
  HRESULT get_OutSpatialReference(ISpatialReference** sr) override { return Hand(sr_, sr); }

  // IRasterAnalysisEnvironment
  HRESULT SetCellSize(LONG type, VARIANT* value) override {
    if (type == quorRasterEnvMinOf || type == quorRasterEnvMaxOf) {
      cellType_ = type, cellValue_ = kNaN, cellSource_ = nullptr;
      return S_OK;
    }
    if (type != quorRasterEnvValue) return Fail(E_INVALIDARG, "Unknown cell size setting " + std::to_string(type));
    double d;
    // A number is tried before a raster. A null value fails both, as RasterOfInput refuses null.
    if (value && VariantToDouble(*value, &d)) {
      if (!(d > 0) || !std::isfinite(d)) return Fail(E_INVALIDARG, "The cell size must be a positive number");
      cellType_ = type, cellValue_ = d, cellSource_ = nullptr;
      return S_OK;
    }
    ComPtr<IRaster> r;
    HRESULT hr = RasterOfInput(UnknownOf(value), r.put());
    if (FAILED(hr)) return Fail(E_INVALIDARG, "The cell size must be a number or a raster");
    // The raster is kept, not its cell size, because the size depends on the output reference,
    // which may be set later.
    cellType_ = type, cellValue_ = kNaN, cellSource_ = r;
    return S_OK;
  }
  // The size is NaN for the smallest-of and largest-of settings, which need the inputs. For a
  // source raster it is the mean of both sides in that raster's own units; ResolveAnalysisGrid
  // goes to the raster itself to convert it.
  HRESULT GetCellSize(LONG* type, double* size) override {
    if (!type || !size) return E_POINTER;
    *type = cellType_;
    *size = cellValue_;
    if (cellType_ == quorRasterEnvValue && cellSource_) {
      ComPtr<IRasterProps> p = cellSource_.As<IRasterProps>();
      ComPtr<IPnt> c;
      double cx, cy;
      if (p && SUCCEEDED(p->get_MeanCellSize(c.put())) && ReadPnt(c.get(), &cx, &cy)) *size = (cx + cy) / 2;
    }
    return S_OK;
  }
  // Checks come before changes: a bad extent leaves everything as it was, and a bad snap raster
  // leaves the stored extent alone. A missing snap keeps the present one; clearing it takes
  // putref_SnapRaster with null.
  HRESULT SetExtent(LONG type, VARIANT* extent, VARIANT* snap) override {
    if (type != quorRasterEnvMinOf && type != quorRasterEnvMaxOf && type != quorRasterEnvValue)
      return Fail(E_INVALIDARG, "Unknown extent setting " + std::to_string(type));
    ComPtr<IEnvelope> e;
    if (type == quorRasterEnvValue) {
      IUnknown* u = UnknownOf(extent);
      ComPtr<IEnvelope> given;
      ComPtr<IGeoDataset> gd;
      // An envelope is tried before a dataset. If neither fits, e stays null and is refused below
      // together with empty extents.
      if (u && SUCCEEDED(u->QueryInterface(uuidof<IEnvelope>(), given.put_void()))) {
        given->get_Envelope(e.put());  // a copy, so later edits of the caller's do not apply
      } else if (u && SUCCEEDED(u->QueryInterface(uuidof<IGeoDataset>(), gd.put_void()))) {
        gd->get_Extent(e.put());
      }
      if (!e || BoxOf(e.get()).empty) return Fail(E_INVALIDARG, "The extent must be a non-empty envelope or a dataset");
    }
    if (IUnknown* s = UnknownOf(snap)) {
      HRESULT hr = putref_SnapRaster(s);
      if (FAILED(hr)) return hr;
    }
    extentType_ = type;
    extent_ = e;
    if (type == quorRasterEnvValue) gridRaster_ = nullptr;  // a given extent replaces a stand-in grid
    return S_OK;
  }
  HRESULT GetExtent(LONG* type, IEnvelope** extent) override {
    if (!type || !extent) return E_POINTER;
    *type = extentType_;
    *extent = nullptr;
    // The caller gets a copy, so editing it does not change the setting. When the extent is to
    // come from the inputs, the result is S_OK with a null envelope.
    return extent_ ? extent_->get_Envelope(extent) : S_OK;
  }
  // Opening the mask as a raster is only a test; the object as given is stored, so get_Mask
  // returns that one. Null removes the mask.
  HRESULT putref_Mask(IUnknown* mask) override {
    if (!mask) return mask_ = nullptr, S_OK;
    ComPtr<IRaster> r;
    if (FAILED(RasterOfInput(mask, r.put()))) return Fail(E_INVALIDARG, "The mask must be a raster");
    mask_ = mask;
    return S_OK;
  }
  HRESULT get_Mask(IUnknown** mask) override { return Hand(mask_, mask); }
  // Fills in a temporary folder as workspace if none is set, and leaves an existing one alone. A
  // folder that cannot be opened is not an error here: the workspace just stays unset.
  HRESULT UseDefaults(LONG use) override {
    if (use && !ws_) {
      ComPtr<IWorkspace> ws;
      if (SUCCEEDED(OpenFolderWorkspace(TempDirectory(), ws.put()))) ws_ = ws;
    }
    return S_OK;
  }
  HRESULT putref_SnapRaster(IUnknown* snap) override {
    if (!snap) return snap_ = nullptr, S_OK;
    ComPtr<IRaster> r;
    if (FAILED(RasterOfInput(snap, r.put()))) return Fail(E_INVALIDARG, "The snap raster must be a raster");
    snap_ = snap;
    return S_OK;
  }
  HRESULT get_SnapRaster(IUnknown** snap) override { return Hand(snap_, snap); }
  HRESULT put_ResampleMethod(rstResamplingTypes m) override {
    // The range test relies on the methods being numbered without gaps from RSP_NearestNeighbor to
    // RSP_Majority.
    if (m < RSP_NearestNeighbor || m > RSP_Majority) return E_INVALIDARG;
    return resample_ = m, S_OK;
  }
  HRESULT get_ResampleMethod(rstResamplingTypes* m) override { return m ? (*m = resample_, S_OK) : E_POINTER; }

  // IRasterAnalysisSettings: the same setting under the settings' codes.
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT put_ResampleMethod(quorGeoAnalysisResampleEnum m) override {
    if (m < quorGeoAnalysisResampleNearest || m > quorGeoAnalysisResampleMajority)
      return Fail(E_INVALIDARG, "Unknown resampling method " + std::to_string(m));
    // The cast is right only as long as both enumerations give the same method the same number;
    // get_ResampleMethod below depends on this too.
    return put_ResampleMethod(static_cast<rstResamplingTypes>(m));
  }
  HRESULT get_ResampleMethod(quorGeoAnalysisResampleEnum* m) override {
    return m ? (*m = static_cast<quorGeoAnalysisResampleEnum>(resample_), S_OK) : E_POINTER;
  }

  // IRasterAnalysisPrivate
  HRESULT putref_MaskValue(IUnknown* v) override { return maskValue_ = v, S_OK; }
  HRESULT get_MaskValue(IUnknown** v) override { return Hand(maskValue_, v); }
  HRESULT putref_GridRaster(IUnknown* r) override { return gridRaster_ = r, S_OK; }
  HRESULT get_GridRaster(IUnknown** r) override { return Hand(gridRaster_, r); }
  // Takes over the settings of env as they are now; the two objects are not linked afterwards.
  HRESULT putref_Environment(IRasterAnalysisEnvironment* env) override {
    if (!env) return E_POINTER;
    ComPtr<IRasterAnalysisPrivate> p;
    EnvImpl* o = nullptr;
    // CopyFrom reads private fields, so the object must really be an EnvImpl; offering the
    // interface is not enough.
    if (SUCCEEDED(env->QueryInterface(uuidof<IRasterAnalysisPrivate>(), p.put_void())))
      o = dynamic_cast<EnvImpl*>(p.get());
    if (!o) return Fail(E_INVALIDARG, "Not an analysis environment of this platform");
    // Copying from itself would lose the extent, since CopyFrom clears extent_ before it reads the
    // source's.
    if (o != this) CopyFrom(*o);
    return S_OK;
  }
  HRESULT get_Environment(IRasterAnalysisEnvironment** env) override {
    if (!env) return E_POINTER;
    *env = this;
    AddRef();
    return S_OK;
  }
  HRESULT CopyEnvironment(IRasterAnalysisEnvironment** copy) override {
    if (!copy) return E_POINTER;
    auto* e = NewObject<EnvImpl>();
    e->CopyFrom(*this);
    *copy = e;
    return S_OK;
  }
  // Resolves the grid on a copy, so the trial cell size does not change the settings. The grid
  // raster is the sole input: without one, both an extent and a cell size must be set or the call
  // fails. A cellSize of 0 or less keeps the stored setting.
  HRESULT ComputeExtent(double cellSize, LONG* type, IEnvelope** extent, LONG, LONG) override {
    if (!extent) return E_POINTER;
    *extent = nullptr;
    ComPtr<IRasterAnalysisEnvironment> copy;
    CopyEnvironment(copy.put());
    if (cellSize > 0) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_R8, v.dblVal = cellSize;
      copy->SetCellSize(quorRasterEnvValue, &v);
    }
    std::vector<IUnknown*> inputs;
    if (gridRaster_) inputs.push_back(gridRaster_.get());
    AnalysisGrid g;
    HRESULT hr = ResolveAnalysisGrid(copy.get(), inputs, &g);
    if (FAILED(hr)) return hr;
    if (type) *type = quorRasterEnvValue;
    return CreateEnvelope(g.extent, g.sr.get(), extent);
  }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT Reserved16() override { return E_NOTIMPL; }
  HRESULT Reserved17() override { return E_NOTIMPL; }
  HRESULT get_ThreadCount(LONG* n) override { return n ? (*n = threads_, S_OK) : E_POINTER; }
  // Negative counts are refused and leave the old value; 0 is allowed and is also the starting
  // value.
  HRESULT put_ThreadCount(LONG n) override { return n < 0 ? E_INVALIDARG : (threads_ = n, S_OK); }

  // These two give ResolveAnalysisGrid what the public interface does not tell as directly. The
  // pointers are borrowed, without a reference added.
  IUnknown* CellSource() const { return cellSource_.get(); }
  IUnknown* Snap() const { return snap_.get(); }

 private:
  // Returns a stored object with a reference added for the caller. An unset one comes back as S_OK
  // with null, so callers must test the pointer.
  template <class T, class U>
  static HRESULT Hand(const ComPtr<T>& have, U** out) {
    if (!out) return E_POINTER;
    *out = have.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  void CopyFrom(const EnvImpl& o) {
    ws_ = o.ws_, sr_ = o.sr_, cellType_ = o.cellType_, cellValue_ = o.cellValue_, cellSource_ = o.cellSource_;
    extentType_ = o.extentType_, snap_ = o.snap_, mask_ = o.mask_, maskValue_ = o.maskValue_;
    gridRaster_ = o.gridRaster_, resample_ = o.resample_, threads_ = o.threads_;
    extent_ = nullptr;
    // The extent is copied in depth, because an envelope can be edited in place. The other objects
    // are shared with the source.
    if (o.extent_) o.extent_->get_Envelope(extent_.put());
  }

  ComPtr<IWorkspace> ws_;
  ComPtr<ISpatialReference> sr_;
  // With nothing set, the largest cell among the inputs is used on the area they have in common:
  // the coarsest data sets the detail.
  LONG cellType_ = quorRasterEnvMaxOf;
  double cellValue_ = kNaN;
  ComPtr<IRaster> cellSource_;
  LONG extentType_ = quorRasterEnvMinOf;
  ComPtr<IEnvelope> extent_;
  ComPtr<IUnknown> snap_, mask_, maskValue_, gridRaster_;
  rstResamplingTypes resample_ = RSP_NearestNeighbor;
  LONG threads_ = 0;
};

// Where an input lies: its reference, extent and, for a raster, its mean
// cell size (features have none: cx and cy stay 0).
struct Placement {
  ComPtr<ISpatialReference> sr;
  Box extent;
  double cx = 0, cy = 0;
  // False as well for a raster whose cell size could not be read, which then counts as having no
  // cells of its own.
  bool raster() const { return cx > 0 && cy > 0; }
};

// The input must not be null; ResolveAnalysisGrid tests that first.
bool IsFeatures(IUnknown* input) {
  ComPtr<IUnknown> probe;
  return SUCCEEDED(input->QueryInterface(uuidof<IFeatureClass>(), probe.put_void())) ||
         SUCCEEDED(input->QueryInterface(uuidof<IFeatureClassDescriptor>(), probe.put_void()));
}

HRESULT FeaturePlacementOf(IUnknown* features, Placement* p) {
  ComPtr<IGeoDataset> geo;
  if (FAILED(features->QueryInterface(uuidof<IGeoDataset>(), geo.put_void())))
    return Fail(E_INVALIDARG, "The features have no extent");
  // The result is not checked: features without a reference keep sr null, and PlaceIn then takes
  // their coordinates as they are.
  geo->get_SpatialReference(p->sr.put());
  ComPtr<IEnvelope> e;
  HRESULT hr = geo->get_Extent(e.put());
  if (FAILED(hr) || !e) return Fail(FAILED(hr) ? hr : E_FAIL, "The extent of the features cannot be read");
  p->extent = BoxOf(e.get());
  return S_OK;
}

HRESULT PlacementOf(IRaster* r, Placement* p) {
  ComPtr<IRasterProps> props;
  if (FAILED(r->QueryInterface(uuidof<IRasterProps>(), props.put_void()))) return E_INVALIDARG;
  props->get_SpatialReference(p->sr.put());
  ComPtr<IEnvelope> e;
  HRESULT hr = props->get_Extent(e.put());
  if (FAILED(hr)) return hr;
  p->extent = BoxOf(e.get());
  ComPtr<IPnt> c;
  hr = props->get_MeanCellSize(c.put());
  if (FAILED(hr)) return hr;
  // If the point cannot be read, cx and cy are not relied upon as an error; raster() decides later
  // whether there is a size.
  ReadPnt(c.get(), &p->cx, &p->cy);
  return S_OK;
}

// The placement's extent and cell size in another reference.
HRESULT PlaceIn(const Placement& p, ISpatialReference* to, Box* extent, double* cell) {
  // With either reference missing or unknown, nothing can be projected, so coordinates are taken
  // to be in the target already. The null test must come first, ahead of the calls that look into
  // the reference.
  if (!to || SameSpatialReference(p.sr.get(), to) || WktOf(p.sr.get()).empty() || WktOf(to).empty()) {
    *extent = p.extent;
    *cell = (p.cx + p.cy) / 2;
    return S_OK;
  }
  HRESULT hr = ProjectBox(p.extent, p.sr.get(), to, extent);
  if (FAILED(hr)) return hr;
  if (!p.raster()) return *cell = 0, S_OK;
  // Keeps the number of cells and spreads them over the projected box. A box of 100 by 50 cells
  // that becomes 400 by 200 units gives the root of 80000 / 5000, a cell of 4.
  double cells = (p.extent.Width() / p.cx) * (p.extent.Height() / p.cy);
  *cell = std::sqrt(extent->Width() * extent->Height() / cells);
  return S_OK;
}

}  // namespace

HRESULT CreateAnalysisEnvironment(IRasterAnalysisEnvironment** out) { return MakeObject<EnvImpl>(out); }

// Gives a raster the caller owns, from a raster or from something that is a raster dataset, bands
// included. Setting it to a grid changes it, which is why a fresh one is made where possible.
HRESULT RasterOfInput(IUnknown* input, IRaster** raster) {
  if (!raster) return E_POINTER;
  *raster = nullptr;
  if (!input) return E_INVALIDARG;
  ComPtr<IRaster> r;
  if (SUCCEEDED(input->QueryInterface(uuidof<IRaster>(), r.put_void()))) {
    // A view of its own, so matching it to a grid leaves the caller's as it is.
    ComPtr<IRaster2> r2 = r.As<IRaster2>();
    ComPtr<IRasterDataset> ds;
    if (r2 && SUCCEEDED(r2->get_RasterDataset(ds.put())) && ds) {
      ComPtr<IRasterBandCollection> mine;
      ComPtr<IRasterBandCollection> theirs = r.As<IRasterBandCollection>();
      ComPtr<IRaster> copy;
      if (SUCCEEDED(ds->CreateDefaultRaster(copy.put())) && theirs && (mine = copy.As<IRasterBandCollection>())) {
        LONG have = 0, want = 0;
        mine->get_Count(&have);
        theirs->get_Count(&want);
        // A fresh raster stands for the input only if it has as many bands. A raster with some of
        // its dataset's bands would otherwise come back with others, so in that case the input
        // object itself is returned.
        if (have == want) {
          *raster = copy.Detach();
          return S_OK;
        }
      }
    }
    *raster = r.Detach();
    return S_OK;
  }
  ComPtr<IRasterDataset> ds;
  if (SUCCEEDED(input->QueryInterface(uuidof<IRasterDataset>(), ds.put_void()))) return ds->CreateDefaultRaster(raster);
  return Fail(E_INVALIDARG, "The input is not a raster");
}

// Writes to *grid only after the last check, so a failed call leaves it untouched. An environment
// of another class works too, but its source and snap rasters cannot be reached and only the
// public settings count.
HRESULT ResolveAnalysisGrid(IRasterAnalysisEnvironment* env, const std::vector<IUnknown*>& inputs, AnalysisGrid* grid) {
  if (!env || !grid) return E_POINTER;
  std::vector<Placement> places;
  for (IUnknown* in : inputs) {
    Placement p;
    // A null input is not taken for features and goes on to RasterOfInput, which refuses it.
    if (in && IsFeatures(in)) {
      HRESULT hr = FeaturePlacementOf(in, &p);
      if (FAILED(hr)) return hr;
      places.push_back(std::move(p));
      continue;
    }
    ComPtr<IRaster> r;
    HRESULT hr = RasterOfInput(in, r.put());
    if (FAILED(hr)) return hr;
    hr = PlacementOf(r.get(), &p);
    if (FAILED(hr)) return hr;
    places.push_back(std::move(p));
  }
  // Points into places, so that vector must not grow after this.
  const Placement* firstRaster = nullptr;
  for (const Placement& p : places)
    if (!firstRaster && p.raster()) firstRaster = &p;
  // Reference: the setting, else the first input's, else the extent's.
  ComPtr<ISpatialReference> sr;
  env->get_OutSpatialReference(sr.put());
  LONG extentType = quorRasterEnvMinOf;
  ComPtr<IEnvelope> given;
  env->GetExtent(&extentType, given.put());
  if (!sr && !places.empty()) sr = places.front().sr;
  if (!sr && given) given->get_SpatialReference(sr.put());

  // Cell size.
  LONG cellType = quorRasterEnvMaxOf;
  double cell = kNaN;
  env->GetCellSize(&cellType, &cell);
  ComPtr<IRasterAnalysisPrivate> priv;
  env->QueryInterface(uuidof<IRasterAnalysisPrivate>(), priv.put_void());
  // Null for an environment of another class; the uses below test for it.
  EnvImpl* impl = priv ? dynamic_cast<EnvImpl*>(priv.get()) : nullptr;
  // Replaces the number from GetCellSize, which is in the source raster's units, by one in the
  // output reference. If the source cannot be placed, the earlier number stays.
  if (cellType == quorRasterEnvValue && impl && impl->CellSource()) {
    ComPtr<IRaster> src;
    RasterOfInput(impl->CellSource(), src.put());
    Placement p;
    Box b;
    if (src && SUCCEEDED(PlacementOf(src.get(), &p))) PlaceIn(p, sr.get(), &b, &cell);
  }
  if (cellType != quorRasterEnvValue) {
    cell = kNaN;
    for (auto& p : places) {
      if (!p.raster()) continue;
      Box b;
      double c;
      HRESULT hr = PlaceIn(p, sr.get(), &b, &c);
      if (FAILED(hr)) return hr;
      // The first raster always sets the size, as cell is still NaN. With cells of 10 and 30 the
      // result is 10 for the smallest-of setting and 30 for the largest-of.
      if (std::isnan(cell) || (cellType == quorRasterEnvMinOf ? c < cell : c > cell)) cell = c;
    }
  }
  // Features have no cells, so a missing size is let through for now and derived from the extent
  // further down. With no inputs at all there is nothing to derive it from.
  const bool featuresOnly = !places.empty() && !firstRaster;
  if (!(cell > 0) && !featuresOnly)
    return Fail(E_INVALIDARG, "No cell size for the analysis: set one or give an input raster");

  // Extent.
  Box extent;
  if (extentType == quorRasterEnvValue && given) {
    ComPtr<ISpatialReference> esr;
    given->get_SpatialReference(esr.put());
    Box b = BoxOf(given.get());
    // A given extent is projected when both references are known and differ; otherwise its numbers
    // are used as they are.
    if (esr && sr && !WktOf(esr.get()).empty() && !WktOf(sr.get()).empty() && !SameSpatialReference(esr.get(), sr.get())) {
      HRESULT hr = ProjectBox(b, esr.get(), sr.get(), &b);
      if (FAILED(hr)) return hr;
    }
    extent = b;
  } else {
    for (size_t i = 0; i < places.size(); ++i) {
      Box b;
      double c;
      HRESULT hr = PlaceIn(places[i], sr.get(), &b, &c);
      if (FAILED(hr)) return hr;
      // The first input sets the box and later ones widen or narrow it. For x ranges 0 to 100 and
      // 50 to 200, the union is 0 to 200 and the overlap 50 to 100.
      if (i == 0) {
        extent = b;
      } else if (extentType == quorRasterEnvMaxOf) {
        extent.xmin = std::min(extent.xmin, b.xmin), extent.ymin = std::min(extent.ymin, b.ymin);
        extent.xmax = std::max(extent.xmax, b.xmax), extent.ymax = std::max(extent.ymax, b.ymax);
      } else {
        extent.xmin = std::max(extent.xmin, b.xmin), extent.ymin = std::max(extent.ymin, b.ymin);
        extent.xmax = std::min(extent.xmax, b.xmax), extent.ymax = std::min(extent.ymax, b.ymax);
        // Inputs that merely touch have no common area either. A cleared box makes the check after
        // the loop report it.
        if (extent.xmin >= extent.xmax || extent.ymin >= extent.ymax) extent = Box{};
      }
    }
  }
  if (extent.empty || extent.Width() <= 0 || extent.Height() <= 0)
    return Fail(E_INVALIDARG, places.size() > 1 ? "The inputs do not overlap: the analysis extent is empty"
                                                : "No extent for the analysis: set one or give an input raster");
  // Features alone and no cell size setting: the shorter side of the
  // extent in 250 cells.
  if (!(cell > 0)) cell = std::min(extent.Width(), extent.Height()) / 250.0;

  // Snapping: to the snap raster's cells, else (for an extent taken from
  // the inputs) to the first input's cells when the cell size is its own.
  bool snapped = false;
  // The corner from which whole cells are counted: the left and top edges of the raster snapped
  // to. Nothing else is taken from it; the grid keeps its own cell size.
  double ox = 0, oy = 0;
  if (impl && impl->Snap()) {
    ComPtr<IRaster> s;
    Placement p;
    if (SUCCEEDED(RasterOfInput(impl->Snap(), s.put())) && SUCCEEDED(PlacementOf(s.get(), &p)) &&
        (SameSpatialReference(p.sr.get(), sr.get()) || WktOf(p.sr.get()).empty() || WktOf(sr.get()).empty())) {
      ox = p.extent.xmin, oy = p.extent.ymax, snapped = true;
    }
  } else if (extentType != quorRasterEnvValue && firstRaster && SameSpatialReference(firstRaster->sr.get(), sr.get())) {
    ox = firstRaster->extent.xmin, oy = firstRaster->extent.ymax, snapped = true;
  }
  constexpr double eps = 1e-6;  // of a cell: coordinates printed to a few decimals still land on the grid
  if (snapped) {
    // Edges move outwards to whole cells, so nothing is cut off: with ox 0 and cell 10, a range of
    // 23 to 47 becomes 20 to 50. Because of eps, a left edge of 29.999999 counts as 30; plain
    // floor would add a column from 20.
    extent.xmin = ox + std::floor((extent.xmin - ox) / cell + eps) * cell;
    extent.xmax = ox + std::ceil((extent.xmax - ox) / cell - eps) * cell;
    extent.ymax = oy + std::ceil((extent.ymax - oy) / cell - eps) * cell;
    extent.ymin = oy + std::floor((extent.ymin - oy) / cell + eps) * cell;
  }
  // Without snapping the width need not be a whole number of cells, so it is rounded: 95 at cell
  // 10 gives 10 columns, and xmax then moves to 100. A strip thinner than half a cell still gets
  // one.
  double cols = std::max(1.0, std::trunc(extent.Width() / cell + 0.5));
  double rows = std::max(1.0, std::trunc(extent.Height() / cell + 0.5));
  // Compared as doubles, before the casts below, which would be undefined for larger numbers.
  if (cols > std::numeric_limits<LONG>::max() || rows > std::numeric_limits<LONG>::max())
    return Fail(E_INVALIDARG, "The analysis grid has more than 2^31 columns or rows");
  // The grid hangs from its top-left corner.
  extent.xmax = extent.xmin + cols * cell;
  extent.ymin = extent.ymax - rows * cell;
  grid->sr = sr;
  grid->extent = extent;
  grid->cell = cell;
  grid->columns = static_cast<LONG>(cols);
  grid->rows = static_cast<LONG>(rows);
  return S_OK;
}

// Changes the raster it is given, so pass one from RasterOfInput rather than a caller's. The
// reference goes first because the extent after it is expressed in it; columns and rows then fix
// the cell size. An unknown grid reference leaves the raster's own in place.
HRESULT MatchRasterToGrid(IRaster* raster, const AnalysisGrid& grid, rstResamplingTypes method) {
  if (!raster) return E_POINTER;
  ComPtr<IRasterProps> props;
  if (FAILED(raster->QueryInterface(uuidof<IRasterProps>(), props.put_void()))) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (grid.sr && !WktOf(grid.sr.get()).empty()) {
    hr = props->putref_SpatialReference(grid.sr.get());
    if (FAILED(hr)) return hr;
  }
  ComPtr<IEnvelope> e;
  CreateEnvelope(grid.extent, grid.sr.get(), e.put());
  if (FAILED(hr = props->put_Extent(e.get()))) return hr;
  if (FAILED(hr = props->put_Width(grid.columns))) return hr;
  if (FAILED(hr = props->put_Height(grid.rows))) return hr;
  return raster->put_ResampleMethod(method);
}

// column and row are the block's top-left cell, counted in the same grid the block was read on.
// S_FALSE means there is no mask and the block is unchanged. The mask is opened and matched anew
// on each call.
HRESULT ApplyAnalysisMask(IRasterAnalysisEnvironment* env, const AnalysisGrid& grid, LONG column, LONG row,
                          IPixelBlock* block) {
  if (!env || !block) return E_POINTER;
  ComPtr<IUnknown> mask;
  env->get_Mask(mask.put());
  if (!mask) return S_FALSE;
  ComPtr<IRaster> m;
  HRESULT hr = RasterOfInput(mask.get(), m.put());
  if (FAILED(hr)) return hr;
  // The mask is sampled at cell centres: nearest neighbour.
  hr = MatchRasterToGrid(m.get(), grid, RSP_NearestNeighbor);
  if (FAILED(hr)) return hr;
  LONG w = 0, h = 0, planes = 0;
  block->get_Width(&w);
  block->get_Height(&h);
  block->get_Planes(&planes);
  ComPtr<IPnt> size, tl;
  // The mask block has the size of the caller's block and is read from the same corner, so one
  // index serves both.
  CreatePnt(w, h, size.put());
  CreatePnt(column, row, tl.put());
  ComPtr<IPixelBlock> mb;
  if (FAILED(hr = m->CreatePixelBlock(size.get(), mb.put()))) return hr;
  if (FAILED(hr = m->Read(tl.get(), mb.get()))) return hr;
  // Band 0 of the mask decides. Null means the block has no validity bits to look at, and each
  // cell is then asked for its value, where VT_EMPTY stands for NoData.
  const uint8_t* mm = PixelMask(mb.get(), 0);
  ComPtr<IPixelBlock3> b3;
  block->QueryInterface(uuidof<IPixelBlock3>(), b3.put_void());
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      // Row by row: in a block 100 wide, x 5 and y 2 give cell 205. The cast comes before the
      // multiplication so that a large block does not overflow LONG.
      size_t cell = static_cast<size_t>(y) * w + x;
      bool keep;
      if (mm) {
        keep = MaskGet(mm, cell);
      } else {
        VARIANT v;
        mb->GetVal(0, x, y, &v);
        keep = v.vt != VT_EMPTY;
        VariantClear(&v);
      }
      // A kept cell is left alone, so one that was NoData already stays so: the mask can take
      // cells away but not bring them back.
      if (keep) continue;
      for (LONG p = 0; p < planes; ++p) {
        // Clears the bit directly where the plane has validity bits and otherwise goes through
        // IPixelBlock3. A block that offers neither cannot be masked.
        if (uint8_t* bm = PixelMask(block, p)) MaskSet(bm, cell, false);
        else if (b3) b3->put_Valid(p, x, y, VARIANT_FALSE);
        else return E_INVALIDARG;
      }
    }
  return S_OK;
}

// Makes a default environment on first use, so an operator that was given none can still be run.
// The pointer is borrowed from env_, and putref_Environment may replace what is behind it.
IRasterAnalysisEnvironment* AnalysisPrivateBase::Env() {
  if (!env_) CreateAnalysisEnvironment(env_.put());
  return env_.get();
}
namespace {
// The callers use the result without a test, so env_ must hold an object that offers
// IRasterAnalysisPrivate, as EnvImpl does.
ComPtr<IRasterAnalysisPrivate> PrivateOf(IRasterAnalysisEnvironment* e) { return ComPtr<IRasterAnalysisEnvironment>(e).As<IRasterAnalysisPrivate>(); }
}  // namespace
HRESULT AnalysisPrivateBase::putref_MaskValue(IUnknown* v) { return PrivateOf(Env())->putref_MaskValue(v); }
HRESULT AnalysisPrivateBase::get_MaskValue(IUnknown** v) { return PrivateOf(Env())->get_MaskValue(v); }
HRESULT AnalysisPrivateBase::putref_GridRaster(IUnknown* r) { return PrivateOf(Env())->putref_GridRaster(r); }
HRESULT AnalysisPrivateBase::get_GridRaster(IUnknown** r) { return PrivateOf(Env())->get_GridRaster(r); }
HRESULT AnalysisPrivateBase::putref_Environment(IRasterAnalysisEnvironment* env) {
  if (!env) return E_POINTER;
  // The operator works on a copy: later changes of the tool's do not reach it.
  ComPtr<IRasterAnalysisPrivate> p;
  if (FAILED(env->QueryInterface(uuidof<IRasterAnalysisPrivate>(), p.put_void())))
    return Fail(E_INVALIDARG, "Not an analysis environment of this platform");
  // The copy takes the place of the environment held so far, and with it any mask value or grid
  // raster set on this operator earlier.
  return p->CopyEnvironment(env_.put());
}
HRESULT AnalysisPrivateBase::get_Environment(IRasterAnalysisEnvironment** env) {
  if (!env) return E_POINTER;
  *env = Env();
  (*env)->AddRef();
  return S_OK;
}
// The caller gets a separate object; to reach the operator's own settings, use get_Environment,
// which hands out the one in env_.
HRESULT AnalysisPrivateBase::CopyEnvironment(IRasterAnalysisEnvironment** copy) {
  return PrivateOf(Env())->CopyEnvironment(copy);
}
HRESULT AnalysisPrivateBase::ComputeExtent(double c, LONG* t, IEnvelope** e, LONG a, LONG b) {
  return PrivateOf(Env())->ComputeExtent(c, t, e, a, b);
}
// The thread count lives in the operator, not in env_, so taking over another environment does not
// change it.
HRESULT AnalysisPrivateBase::get_ThreadCount(LONG* n) { return n ? (*n = threads_, S_OK) : E_POINTER; }
HRESULT AnalysisPrivateBase::put_ThreadCount(LONG n) { return n < 0 ? E_INVALIDARG : (threads_ = n, S_OK); }

namespace {
// A static object, so the class is registered as the program or library loads. If the requested
// interface is missing, e drops the last reference and the new object goes away with it; otherwise
// the caller's reference keeps it alive.
const HostClassRegistrar kRegistrar(CLSID_RasterAnalysis, [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IRasterAnalysisEnvironment> e;
  HRESULT hr = CreateAnalysisEnvironment(e.put());
  return FAILED(hr) ? hr : e->QueryInterface(riid, ppv);
});
}  // namespace

}  // namespace quor::data
