// The surface operator as a host class. Slope, aspect, hill shade,
// curvature and contours are real; the others answer E_NOTIMPL with "... is
// not available on this platform."
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/data/feature.h"
#include "platform/host/rasterops/surface/contours.h"
#include "platform/host/rasterops/surface/surface.h"

namespace quor::raster {

namespace {

using namespace ops;

// A z factor VARIANT: empty means 1.
double ZFactorOf(const VARIANT* v) {
  if (!v || v->vt == VT_EMPTY || v->vt == VT_NULL) return 1.0;
  VARIANT d;
  VariantInit(&d);
  if (FAILED(VariantChangeType(&d, const_cast<VARIANT*>(v), 0, VT_R8)))
    throw OpError(E_INVALIDARG, "The z factor is not a number.");
  return d.dblVal;
}

class SurfaceOpObj final : public ComObject<ISurfaceOp, ISurfaceOp2, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT HillShade(IGeoDataset* surface, double azimuth, double altitude, VARIANT_BOOL shadows, VARIANT* zFactor,
                    IGeoDataset** out) override {
    return OnSurface(surface, out, [&](const Operand& in, const OutputTarget& t, const RunOptions& o) {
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
  HRESULT CutFill(IGeoDataset*, IGeoDataset*, VARIANT*, IGeoDataset** out) override { return Refuse("Cut fill", out); }
  HRESULT Contour(IGeoDataset* surface, double interval, VARIANT* baseContour, VARIANT* zFactor,
                  IGeoDataset** out) override {
    return OnContours(surface, out, [&] {
      ContourLevels levels;
      levels.interval = interval;
      levels.base = OptionalNumber(baseContour, "The base contour").value_or(0.0);
      return levels;
    }, zFactor);
  }
  HRESULT Curvature(IGeoDataset* surface, VARIANT_BOOL profile, VARIANT_BOOL plan, VARIANT* zFactor,
                    IGeoDataset** out) override {
    if (profile != VARIANT_FALSE || plan != VARIANT_FALSE) return Refuse("Profile and plan curvature", out);
    return OnSurface(surface, out, [&](const Operand& in, const OutputTarget& t, const RunOptions& o) {
      SurfaceCurvature(in, ZFactorOf(zFactor), t, o);
    });
  }
  HRESULT ContourList(IGeoDataset* surface, VARIANT* values, IGeoDataset** out) override {
    return OnContours(surface, out, [&] {
      ContourLevels levels;
      levels.fixed = NumbersOf(values, "A contour value");
      if (levels.fixed.empty()) throw OpError(E_INVALIDARG, "No contour value is given.");
      return levels;
    }, nullptr);
  }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Visibility(IGeoDataset*, IGeoDataset*, LONG, VARIANT*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Visibility", out);
  }
  HRESULT Visibility(IGeoDataset*, IGeoDataset*, LONG, VARIANT_BOOL, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                     VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, IGeoDataset** aboveGround,
                     IGeoDataset** out) override {
    return Refuse("Visibility", aboveGround, out);
  }

 private:
  template <class Levels>
  HRESULT OnContours(IGeoDataset* surface, IGeoDataset** out, Levels levels, VARIANT* zFactor) {
    return RunVector(
        this, out,
        [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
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
          return *result ? S_OK : E_NOINTERFACE;
        });
  }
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
  static const bool done = RegisterHostClass(CLSID_RasterSurfaceOp, Creator<SurfaceOpObj>());
  return done;
}

}  // namespace quor::raster
