// The neighbourhood operator and the neighbourhood object as host classes:
// focal and block statistics, the filters, focal flow, and the point and
// line statistics of features.
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/density/density.h"
#include "platform/host/rasterops/neighborhood/feature_statistics.h"
#include "platform/host/rasterops/neighborhood/filter.h"
#include "platform/host/rasterops/neighborhood/focal.h"
#include "platform/host/rasterops/op_base.h"

#include <cmath>

namespace quor::raster {

// Goes through the object's text, not its type code, so the text is parsed anew at each use and a
// kernel file is read again each time.
Neighborhood NeighborhoodOfObject(IUnknown* object) {
  if (!object) return Neighborhood{};  // a 3 x 3 rectangle
  auto n = ComPtr<IUnknown>(object).As<IRasterNeighborhood>();
  if (!n) throw OpError(E_INVALIDARG, "The neighborhood argument is not a neighborhood.");
  BSTR text = nullptr;
  n->get_Text(&text);
  std::string utf8;
  // The string returned by get_Text belongs to this function. Narrow may throw, so it is freed on
  // both paths; Parse runs after the release and can throw without leaking it.
  try {
    utf8 = ops::Narrow(text);
  } catch (...) {
    SysFreeString(text);
    throw;
  }
  SysFreeString(text);
  return Neighborhood::Parse(utf8);
}

namespace {

using namespace ops;

// Holds the text and the type code it parsed to. Parsing here serves to check the text and find
// its kind; the sizes and kernel values are discarded.
class RasterNeighborhoodObj final : public ComObject<IRasterNeighborhood> {
 public:
  HRESULT put_Text(BSTR text) override {
    // Built from the BSTR's stored length, so embedded nulls survive; a null BSTR is a valid empty
    // string.
    text_ = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    try {
      type_ = static_cast<LONG>(Neighborhood::Parse(Narrow(text)).kind);
      return S_OK;
    } catch (const OpError& e) {
      // A rejected text stays stored and get_Text still returns it; the type 0, which is no
      // NeighborhoodKind, marks it as not usable.
      type_ = 0;
      data::Fail(e.hr(), e.what());
      return e.hr();
    }
  }
  HRESULT get_Text(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = SysAllocString(text_.c_str());
    return S_OK;
  }
  HRESULT get_Type(LONG* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }

 private:
  // This default and the type code below describe the same rectangle and must change together.
  std::wstring text_ = L"Rectangle 3 3 CELL";
  LONG type_ = 1;
};

// Adapts the host's interface to the free functions: each method gives Run a lambda that prepares
// the inputs and calls the function of the same name. Raster operations go through PrepareAll,
// feature statistics through OnFeatures. The raster:: prefix is needed because the methods hide
// the free functions they call.
class NeighborhoodOpObj final : public ComObject<INeighborhoodOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT BlockStatistics(IGeoDataset* raster, LONG statistic, IUnknown* neighborhood, VARIANT_BOOL ignoreNoData,
                          IGeoDataset** out) override {
    return Statistics(&raster::BlockStatistics, raster, statistic, neighborhood, ignoreNoData, out);
  }
  HRESULT Filter(IGeoDataset* raster, LONG filter, VARIANT_BOOL ignoreNoData, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      // VARIANT_TRUE is -1, not 1, so the flag is compared with VARIANT_FALSE and any other value
      // counts as true.
      raster::Filter(ops[0], filter, ignoreNoData != VARIANT_FALSE, t, o);
    });
  }
  HRESULT FocalStatistics(IGeoDataset* raster, LONG statistic, IUnknown* neighborhood, VARIANT_BOOL ignoreNoData,
                          IGeoDataset** out) override {
    return Statistics(&raster::FocalStatistics, raster, statistic, neighborhood, ignoreNoData, out);
  }
  HRESULT FocalFlow(IGeoDataset* surface, VARIANT* threshold, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      // An empty threshold is 0.
      const double th = OptionalNumber(threshold, "The threshold value").value_or(0.0);
      auto ops = PrepareAll(p, {ReadOpInput(surface)}, o);
      raster::FocalFlow(ops[0], th, t, o);
    });
  }
  HRESULT PointStatistics(IUnknown* features, LONG statistic, IUnknown* neighborhood, IGeoDataset** out) override {
    return OnFeatures(features, DensityInput::Points, out, [&](const DensityFeatures& set, const DensityGrid& g) {
      // The neighbourhood is resolved here, after the features are read and the grid is known.
      return raster::PointStatistics(set.points, g, NeighborhoodOfObject(neighborhood), statistic);
    });
  }
  HRESULT LineStatistics(IUnknown* features, LONG statistic, double searchRadius, IGeoDataset** out) override {
    return OnFeatures(features, DensityInput::Lines, out, [&](const DensityFeatures& set, const DensityGrid& g) {
      if (searchRadius < 0 || std::isinf(searchRadius))
        throw OpError(E_INVALIDARG, "The search radius must be above 0.");
      // None given (0): a thirtieth of the grid's shorter side.
      const double r = searchRadius > 0 ? searchRadius : std::min(g.cols, g.rows) * g.cell / 30.0;
      return raster::LineStatistics(set.lines, g, r, statistic);
    });
  }

 private:
  // Features on the grid of the environment (or of their extent), the
  // cells compute gives written as the output.
  template <class Compute>
  HRESULT OnFeatures(IUnknown* features, DensityInput want, IGeoDataset** out, Compute&& compute) {
    // The order matters: the environment supplies the output spatial reference the features are
    // read with, the grid depends on both the environment and the features read, and compute needs
    // the features and the grid.
    return Run(this, out, [&](RasterPreparer&, RunOptions& options, const OutputTarget& target) {
      auto input = ComPtr<IUnknown>(features).As<IGeoDataset>();
      if (!input) throw OpError(E_INVALIDARG, "No input features are given.");
      ComPtr<IRasterAnalysisEnvironment> env;
      get_Environment(env.put());
      ComPtr<ISpatialReference> outSr;
      // Without an environment outSr stays null, and the reader and GridOf are handed null
      // pointers.
      if (env) env->get_OutSpatialReference(outSr.put());
      const DensityFeatures set = ReadDensityFeatures(input.get(), outSr.get(), want);
      const DensityGrid g = GridOf(env.get(), set);
      WriteCells(compute(set, g), g, set.sr.get(), target, options);
    });
  }
  using Operation = OpResult (*)(const Operand&, const Neighborhood&, int32_t, bool, const OutputTarget&,
                                 const RunOptions&);
  // Focal and block statistics have the same signature, so a function pointer picks between them
  // and the preparation is written once.
  HRESULT Statistics(Operation operation, IGeoDataset* raster, LONG statistic, IUnknown* neighborhood,
                     VARIANT_BOOL ignoreNoData, IGeoDataset** out) {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      // Parsed ahead of the raster, so a wrong neighbourhood fails before the input is prepared.
      const Neighborhood n = NeighborhoodOfObject(neighborhood);
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      operation(ops[0], n, statistic, ignoreNoData != VARIANT_FALSE, t, o);
    });
  }
};

}  // namespace

// The static local runs the registration once, on the first call; later calls return the stored
// outcome. The && stops at the first class that fails.
bool RegisterNeighborhoodOps() {
  static const bool done = RegisterHostClass(CLSID_RasterNeighborhoodOp, Creator<NeighborhoodOpObj>()) &&
                           RegisterHostClass(CLSID_RasterNeighborhood, Creator<RasterNeighborhoodObj>());
  return done;
}

// Registers this family together with the others, once, in the order written; a failure leaves the
// families after it unregistered.
bool RegisterCatalogueOpClasses() {
  static const bool done = RegisterNeighborhoodOps() && RegisterNeighborhoodValueType() && RegisterGeneralizeOps() &&
                           RegisterHydrologyOps() && RegisterPendingFamilyOps();
  return done;
}

namespace {
// Initialising this constant is what triggers the registration, while the module's static objects
// are set up and without an explicit call.
const bool kRegistered = RegisterCatalogueOpClasses();
}  // namespace

}  // namespace quor::raster
