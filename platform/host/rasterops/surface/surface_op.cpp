// The surface operator as a host class: slope, aspect, hill shade,
// curvature, cut/fill, contours and visibility.
#include "platform/host/rasterops/band_list.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/data/feature.h"
#include "platform/host/rasterops/surface/contours.h"
#include "platform/host/rasterops/surface/ellipsoid_cells.h"
#include "platform/host/rasterops/surface/surface.h"
#include "platform/host/rasterops/surface/visibility_observers.h"
#include "platform/host/rasterops/whole_band.h"
#include "platform/host/data/workspace.h"
#include "platform/host/data/raster.h"

#include <ogr_spatialref.h>

namespace quor::raster {

namespace {

using namespace ops;

// A z factor VARIANT: empty means 1.
double ZFactorOf(const VARIANT* v) {
  // A missing pointer and VT_NULL count as empty too, so a caller may leave the argument out in
  // any of three ways.
  if (!v || v->vt == VT_EMPTY || v->vt == VT_NULL) return 1.0;
  VARIANT d;
  VariantInit(&d);
  // The conversion goes into a separate variant, so the caller's own stays as it was, and a VT_R8
  // result holds nothing that needs clearing. Zero passes here; ComputeVisibility refuses it for
  // itself.
  if (FAILED(VariantChangeType(&d, const_cast<VARIANT*>(v), 0, VT_R8)))
    throw OpError(E_INVALIDARG, "The z factor is not a number.");
  return d.dblVal;
}

// Each method packs its arguments into a callable and hands it to a runner: OnSurface for one
// raster in and one out, OnContours for lines, OnVisibility for sight lines, or Run and Guarded
// directly where the inputs or outputs differ. Helpers that throw OpError are called inside those
// callables, so nothing is thrown before the runner has control.
class SurfaceOpObj final : public ComObject<ISurfaceOp, ISurfaceOp2, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT HillShade(IGeoDataset* surface, double azimuth, double altitude, VARIANT_BOOL shadows, VARIANT* zFactor,
                    IGeoDataset** out) override {
    return OnSurface(surface, out, [&](const Operand& in, const OutputTarget& t, const RunOptions& o) {
      // VARIANT_TRUE is -1, so the flag is compared with VARIANT_FALSE and any other value counts
      // as true.
      SurfaceHillShade(in, azimuth, altitude, shadows != VARIANT_FALSE, ZFactorOf(zFactor), t, o);
    });
  }
  HRESULT Slope(IGeoDataset* surface, LONG measurement, VARIANT* zFactor, IGeoDataset** out) override {
    return OnSurface(surface, out, [&](const Operand& in, const OutputTarget& t, const RunOptions& o) {
      SurfaceSlope(in, measurement, ZFactorOf(zFactor), t, o);
    });
  }
  HRESULT Aspect(IGeoDataset* surface, IGeoDataset** out) override {
    return OnSurface(surface, out, [&](const Operand& in, const OutputTarget& t, const RunOptions& o) {
      SurfaceAspect(in, t, o);
    });
  }
  HRESULT CutFill(IGeoDataset* before, IGeoDataset* after, VARIANT* zFactor, IGeoDataset** out) override {
    // OnSurface takes a single raster, so this goes to Run itself. Both inputs are prepared in one
    // call, and their order matters: ops[0] is the state before and ops[1] the state after.
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      const OpInput a = ReadOpInput(before), b = ReadOpInput(after);
      RequireRasters({a, b}, "Cut fill");
      auto ops = PrepareAll(p, {a, b}, o);
      SurfaceCutFill(ops[0], ops[1], ZFactorOf(zFactor), t, o);
    });
  }
  HRESULT Contour(IGeoDataset* surface, double interval, VARIANT* baseContour, VARIANT* zFactor,
                  IGeoDataset** out) override {
    // The levels are built in a callable rather than here, so a base contour that is not a number
    // throws within RunVector. Without a base, levels count from 0.
    return OnContours(surface, out, [&] {
      ContourLevels levels;
      levels.interval = interval;
      levels.base = OptionalNumber(baseContour, "The base contour").value_or(0.0);
      return levels;
    }, zFactor);
  }
  HRESULT Curvature(IGeoDataset* surface, VARIANT_BOOL profile, VARIANT_BOOL plan, VARIANT* zFactor,
                    IGeoDataset** out) override {
    // With neither extra curvature asked for, the result is one plain raster rather than a band
    // list.
    if (profile == VARIANT_FALSE && plan == VARIANT_FALSE)
      return OnSurface(surface, out, [&](const Operand& in, const OutputTarget& t, const RunOptions& o) {
        SurfaceCurvature(in, ZFactorOf(zFactor), {t, std::nullopt, std::nullopt}, o);
      });
    if (!out) return E_POINTER;
    *out = nullptr;
    // Outputs 0, 1 and 2 are the total, profile and plan curvature; the
    // result holds the total and then each one asked for.
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      const OpInput input = ReadOpInput(surface);
      RequireRasters({input}, "A surface operation");
      auto ops = PrepareAll(p, {input}, o);
      CurvatureTargets targets{OutputTargetOf(0), std::nullopt, std::nullopt};
      if (profile != VARIANT_FALSE) targets.profile = OutputTargetOf(1);
      // Output places are fixed but bands are packed: with plan alone asked for, it is written as
      // output 2 yet becomes the second band, after the total.
      if (plan != VARIANT_FALSE) targets.plan = OutputTargetOf(2);
      Written written;
      auto bands = ResultBands::Make();
      // These pointers lead into targets, which must stay in place and unchanged until the loops
      // below are done. Their order is the band order.
      std::vector<const OutputTarget*> order{&targets.total};
      if (targets.profile) order.push_back(&*targets.profile);
      if (targets.plan) order.push_back(&*targets.plan);
      // Every path is noted before the computation starts, and Keep is reached only after all
      // outputs have been opened again, so a throw in between leaves them unkept.
      for (const OutputTarget* t : order) written.Add(t->path);
      SurfaceCurvature(ops[0], ZFactorOf(zFactor), targets, o);
      for (const OutputTarget* t : order) bands->Add(OpenWritten(t->path));
      EndHostProgress();
      written.Keep();
      *out = static_cast<IGeoDataset*>(bands.Detach());
      return S_OK;
    });
  }
  HRESULT ContourList(IGeoDataset* surface, VARIANT* values, IGeoDataset** out) override {
    return OnContours(surface, out, [&] {
      ContourLevels levels;
      levels.fixed = NumbersOf(values, "A contour value");
      // Contour leaves fixed empty to ask for levels by interval, so an empty list here would be
      // taken for such a request.
      if (levels.fixed.empty()) throw OpError(E_INVALIDARG, "No contour value is given.");
      // A null z factor becomes 1 in ZFactorOf: the values given are in the surface's own height
      // units.
      return levels;
    }, nullptr);
  }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Visibility(IGeoDataset* surface, IGeoDataset* observers, LONG visibility, VARIANT* zFactor,
                     VARIANT* refractivity, IGeoDataset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return OnVisibility(surface, observers, visibility, false, zFactor, refractivity, {}, [&](SightOutputs& o) {
      // The level raster is there only when output 1 has a name. Without it the caller gets the
      // visibility raster itself, otherwise a list with visibility first.
      if (!o.aboveGround) {
        *out = o.visible.Detach();
        return;
      }
      auto both = ResultBands::Make();
      both->Add(o.visible);
      both->Add(o.aboveGround);
      *out = static_cast<IGeoDataset*>(both.Detach());
    });
  }
  HRESULT Visibility(IGeoDataset* surface, IGeoDataset* observers, LONG visibility, VARIANT_BOOL noData,
                     VARIANT* zFactor, VARIANT* refractivity, VARIANT* surfaceOffset, VARIANT* observerElevation,
                     VARIANT* observerOffset, VARIANT* innerRadius, VARIANT* outerRadius, VARIANT* horizontalStart,
                     VARIANT* horizontalEnd, VARIANT* verticalUpper, VARIANT* verticalLower, IGeoDataset** aboveGround,
                     IGeoDataset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // This output is optional. The pointer does not decide whether the level is computed; the name
    // of output 1 does, so a caller who passes it without naming that output gets null.
    if (aboveGround) *aboveGround = nullptr;
    // The values are matched by position, so their order must follow that of ObserverSettings.
    const ObserverSettings settings{{surfaceOffset, observerElevation, observerOffset, innerRadius, outerRadius,
                                     horizontalStart, horizontalEnd, verticalUpper, verticalLower}};
    return OnVisibility(surface, observers, visibility, noData != VARIANT_FALSE, zFactor, refractivity, settings,
                        [&](SightOutputs& o) {
                          *out = o.visible.Detach();
                          if (aboveGround) *aboveGround = o.aboveGround.Detach();
                        });
  }

 private:
  struct SightOutputs {
    ComPtr<IGeoDataset> visible, aboveGround;
  };

  // A result of several rasters, each the first band of a written output:
  // the visibility raster and the above-ground-level raster of slot 12, or
  // the curvatures.
  class ResultBands final : public BandListOf<IGeoDataset> {
   public:
    // Attach takes over the reference made by AddRef without adding one, so a later Detach hands
    // the caller exactly that reference.
    static ComPtr<ResultBands> Make() {
      auto* bands = new ResultBands();
      bands->AddRef();
      return ComPtr<ResultBands>::Attach(bands);
    }
    using BandListOf<IGeoDataset>::Add;
    void Add(const ComPtr<IGeoDataset>& raster) {
      ComPtr<IRasterBand> band;
      if (auto bands = ComPtr<IGeoDataset>(raster).As<IRasterBandCollection>()) bands->Item(0, band.put());
      // Reached when the raster is no collection or its first item could not be had; the raster
      // may then be a band itself.
      if (!band) band = ComPtr<IGeoDataset>(raster).As<IRasterBand>();
      if (!band) throw OpError(E_FAIL, "A visibility output cannot be opened again.");
      if (!first_) first_ = raster;
      bands_.push_back(band);
    }
    // The first raster added answers for the whole list, so a list must get at least one Add
    // before it is handed out.
    HRESULT get_SpatialReference(ISpatialReference** sr) override { return first_->get_SpatialReference(sr); }
    HRESULT get_Extent(IEnvelope** extent) override { return first_->get_Extent(extent); }

   private:
    ComPtr<IGeoDataset> first_;
  };

  static ComPtr<IGeoDataset> OpenWritten(const std::string& path) {
    ComPtr<IGeoDataset> opened;
    HRESULT hr = OpenOutput(path, opened.put());
    if (FAILED(hr)) throw OpError(hr, "The output " + path + " cannot be opened again.");
    return opened;
  }

  // Computes the visibility and writes it as output 0, and the above
  // ground level as output 1 when that output is named; hand(outputs)
  // gives them to the caller.
  template <class Hand>
  HRESULT OnVisibility(IGeoDataset* surface, IGeoDataset* observers, LONG visibility, bool noData, VARIANT* zFactor,
                       VARIANT* refractivity, const ObserverSettings& settings, Hand hand) {
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      if (visibility < 1 || visibility > 4)
        throw OpError(E_INVALIDARG, "The visibility type " + std::to_string(visibility) + " is not known.");
      if (!observers) throw OpError(E_INVALIDARG, "No observers are given.");
      SightSettings s;
      // Types 1 and 3 count observers, 2 and 4 set a bit for each; 3 and 4 also correct for
      // curvature. A cell seen by the first and third observers holds 2 as a count and 5 as bits.
      s.observerBits = visibility == 2 || visibility == 4;
      s.curvature = visibility >= 3;
      // Used only with curvature. At 0.13, terrain 10 km away is lowered by 0.87 * 10000^2 /
      // 12740000, about 6.8 m.
      s.refractivity = OptionalNumber(refractivity, "The refractivity coefficient").value_or(0.13);
      s.zFactor = ZFactorOf(zFactor);
      s.noDataUnseen = noData;
      const OpInput input = ReadOpInput(surface);
      RequireRasters({input}, "Visibility");
      auto ops = PrepareAll(p, {input}, o);
      // Reading and writing are quick beside the sight lines.
      const WholeBand dem = ReadWhole(ops[0], o, {0, 10});
      // For a geographic grid, ScaleAt turns degrees into metres at each observer's latitude;
      // otherwise the cell size is taken as metres already.
      if (!dem.grid.wkt.empty()) {
        OGRSpatialReference sr;
        s.geographic = sr.importFromWkt(dem.grid.wkt.c_str()) == OGRERR_NONE && sr.IsGeographic();
      }
      // Sight lines run in metres: z times the z factor, in the angular
      // units the z factor converts to, comes back to metres as well.
      if (auto ellipsoid = GeographicEllipsoid(dem.grid.wkt)) s.zFactor *= CentreUnitLength(*ellipsoid, dem.grid);
      // The order of this list gives the bit numbers: observer n sets bit n.
      const std::vector<Observer> list = ReadObservers(observers, dem.grid.wkt, settings, !s.observerBits);
      BSTR name = nullptr;
      get_OutputName(1, &name);
      // A null name, as after a failed call, counts as unnamed just like an empty one. The length
      // must be read before the string is freed.
      const bool wantLevel = name && SysStringLen(name) > 0;
      SysFreeString(name);
      // This also changes the search: each cell then needs its steepest rise, not just whether it
      // is hidden, which skips fewer blocks.
      s.aboveGround = wantLevel;
      Progress sightLines(o, 0.1, 0.8);
      const SightResult cells = ComputeVisibility(dem, list, s, o.threads, sightLines);

      Written written;
      SightOutputs outs;
      auto write = [&](LONG place, PixelType type, const std::vector<double>& v, ComPtr<IGeoDataset>& opened,
                       PassProgress pass) {
        const OutputTarget target = OutputTargetOf(place);
        written.Add(target.path);
        WriteWhole(dem.grid, {type, std::nullopt}, v, target, o, pass);
        opened = OpenWritten(target.path);
      };
      // Bits need the unsigned type, since bit 31 is 2147483648, beyond S32. The doubles passed in
      // hold every 32-bit whole number exactly.
      write(0, s.observerBits ? PixelType::U32 : PixelType::S32, cells.visible, outs.visible, {8, 10});
      if (wantLevel) write(1, PixelType::F32, cells.aboveGround, outs.aboveGround, {9, 10});
      // Handing over can throw while the band list is built, so it comes before Keep.
      hand(outs);
      written.Keep();
      EndHostProgress();
      return S_OK;
    });
  }

  template <class Levels>
  HRESULT OnContours(IGeoDataset* surface, IGeoDataset** out, Levels levels, VARIANT* zFactor) {
    return RunVector(
        this, out,
        [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
          // Evaluated first, so a bad level is refused before the surface is read or prepared.
          const ContourLevels l = levels();
          const OpInput input = ReadOpInput(surface);
          RequireRasters({input}, "Contouring");
          auto ops = PrepareAll(p, {input}, o);
          SurfaceContours(ops[0], l, ZFactorOf(zFactor), t.path, o);
        },
        [](const std::string& path, IGeoDataset** result) {
          ComPtr<IFeatureClass> lines;
          HRESULT hr = data::OpenFeatureClass(path, lines.put());
          if (FAILED(hr)) return hr;
          *result = lines.As<IGeoDataset>().Detach();
          // As gives null when the feature class has no such interface, which is reported as an
          // error rather than as success with no result.
          return *result ? S_OK : E_NOINTERFACE;
        });
  }
  // The bodies capture their method's arguments by reference, so they must have run before this
  // returns.
  template <class Body>
  HRESULT OnSurface(IGeoDataset* surface, IGeoDataset** out, Body&& body) {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      const OpInput input = ReadOpInput(surface);
      RequireRasters({input}, "A surface operation");
      auto ops = PrepareAll(p, {input}, o);
      body(ops[0], t, o);
    });
  }
};

}  // namespace

bool RegisterSurfaceOps() {
  // The static makes the first call register the class, even with several threads calling; later
  // calls return that first outcome, and a failure is not tried again.
  static const bool done = RegisterHostClass(CLSID_RasterSurfaceOp, Creator<SurfaceOpObj>());
  return done;
}

}  // namespace quor::raster
