// The interpolation operator as a host class: surfaces from point features
// with a z field (the feature-class descriptor's field) on the analysis
// grid; topo to raster's surface from its features and settings or from
// its parameter file.
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/gp/interpolation_values.h"
#include "platform/host/gp/services.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/density/density.h"
#include "platform/host/rasterops/interpolation/interpolation.h"
#include "platform/host/rasterops/interpolation/topo_features.h"
#include "platform/host/rasterops/interpolation/topo_outputs.h"
#include "platform/host/rasterops/interpolation/topo_parameter_file.h"
#include "platform/host/rasterops/interpolation/topo_surface.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/weighted_values.h"
#include "platform/host/rasterops/op_base.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quor::raster {

namespace {

using namespace ops;

// The z values live in points alone, ready for the interpolators. features is kept beside them
// because the grid is laid out from its extent and the output is written in its spatial reference.
struct PointSet {
  std::vector<InterpPoint> points;
  DensityFeatures features;  // the grid's extent and reference
};

// Reads the features in the environment's output reference when there is one, so the grid and the
// points share coordinates. Throws when fewer than fewest points come back, which spares each
// method its own check for too little input.
PointSet ReadPoints(IRasterAnalysisPrivate* self, IGeoDataset* input, size_t fewest) {
  if (!input) throw OpError(E_INVALIDARG, "No input point features are given.");
  ComPtr<IRasterAnalysisEnvironment> env;
  self->get_Environment(env.put());
  ComPtr<ISpatialReference> outSr;
  // Without an environment outSr stays null, and the read goes ahead with no output reference.
  if (env) env->get_OutSpatialReference(outSr.put());
  PointSet set;
  set.features = ReadDensityFeatures(input, outSr.get(), DensityInput::Points);
  // The density reader delivers the z field's value as a point's weight; from here on it is a
  // height, not a weight.
  for (const DensityPoint& p : set.features.points) set.points.push_back({p.x, p.y, p.weight});
  // The count is of points as read, before any merging of points that share a spot.
  if (set.points.size() < fewest)
    throw OpError(E_INVALIDARG, "The input has " + std::to_string(set.points.size()) +
                                    " points with a z value; the method needs at least " + std::to_string(fewest) + ".");
  return set;
}

// No radius object: the 12 nearest points. A fixed radius not set: five
// cells.
SearchRadius RadiusOf(IUnknown* object, const DensityGrid& g) {
  // The struct's own defaults (variable, 12 points, no distance limit) are what a caller gets who
  // passes no radius object.
  SearchRadius r;
  auto radius = ComPtr<IUnknown>(object).As<IInterpolationRadius>();
  if (!radius) {
    // Null means "use the default", but an object of some other kind is an error, so a wrong
    // argument does not quietly turn into 12 nearest points.
    if (object) throw OpError(E_INVALIDARG, "The search radius is not one this operator reads.");
    return r;
  }
  VARIANT_BOOL variable = VARIANT_TRUE;
  radius->get_Variable(&variable);
  radius->get_Distance(&r.distance);
  radius->get_Count(&r.count);
  r.variable = variable != VARIANT_FALSE;
  // With 30 unit cells an unset fixed radius becomes 150. The test is written as !(distance > 0)
  // so that NaN takes the default along with zero and negative distances.
  if (!r.variable && !(r.distance > 0)) r.distance = 5 * g.cell;
  // Only the variable radius needs a count of 1 or more. For a fixed radius the count is just the
  // minimum to fall back on when few points lie within the distance, so it is not checked here.
  if (r.variable && r.count < 1) throw OpError(E_INVALIDARG, "A variable search radius takes 1 point or more.");
  return r;
}

// Only an absent value takes the fallback; a 0 that was given stays 0.
double NumberOr(const VARIANT* v, double fallback, const char* what) {
  const auto n = OptionalNumber(v, what);
  return n ? *n : fallback;
}

// The rows of one type's topo input (null: none) as the file holds them.
void AppendTopoRows(IUnknown* rows, std::vector<TopoInput>* out) {
  auto topo = ComPtr<IUnknown>(rows).As<ITopoFeatureValue>();
  auto table = ComPtr<IUnknown>(rows).As<IGPWeightedSumTable>();
  if (!rows) return;
  if (!topo || !table) throw OpError(E_INVALIDARG, "A topo to raster input is not a table of topo features.");
  LONG count = 0;
  table->get_RowCount(&count);
  for (LONG r = 0; r < count; ++r) {
    // The three strings belong to this loop once GetRow has filled them, so both the normal path
    // and the catch block free them. They start as null because SysFreeString accepts null.
    BSTR dataset = nullptr, type = nullptr, field = nullptr;
    const HRESULT hr = topo->GetRow(r, &dataset, &type, &field);
    TopoInput in;
    try {
      // Thrown inside the try on purpose: strings handed out by a call that then failed are still
      // freed.
      if (FAILED(hr)) throw OpError(hr, "A row of the topo to raster input cannot be read.");
      in.dataset = Narrow(dataset);
      in.type = Narrow(type);
      in.field = Narrow(field);
    } catch (...) {
      SysFreeString(dataset), SysFreeString(type), SysFreeString(field);
      throw;
    }
    SysFreeString(dataset), SysFreeString(type), SysFreeString(field);
    // ReadTopoInputs compares types with upper-case names, so "Contour" has to become "CONTOUR"
    // here. The cast to unsigned char is needed because toupper is undefined for negative char
    // values.
    for (char& c : in.type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out->push_back(std::move(in));
  }
}

// True for an empty name, "#" and "none" in any letter case, the ways an input says it has no
// height field.
bool NoField(const std::string& field) {
  std::string f = field;
  for (char& c : f) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return f.empty() || f == "NONE" || f == "#";
}

// Spot heights, contours, sinks and streams of the inputs, in outSr when given;
// cover receives their extent and reference.
TopoData ReadTopoInputs(const std::vector<TopoInput>& inputs, ISpatialReference* outSr, DensityFeatures* cover) {
  // Each input is sorted by its type into one list of data, while cover grows around what was
  // read. TopoGrid relies on that extent afterwards, so this has to run before the grid is chosen.
  TopoData data;
  for (const TopoInput& in : inputs) {
    const auto known = std::find(std::begin(kTopoFeatureTypes), std::end(kTopoFeatureTypes), in.type);
    if (known == std::end(kTopoFeatureTypes))
      throw OpError(E_INVALIDARG, "The topo input type " + in.type.substr(0, 64) + " is not known.");
    const bool points = in.type == "POINTELEVATION", contours = in.type == "CONTOUR", sinks = in.type == "SINK";
    const bool streams = in.type == "STREAM";
    if (!points && !contours && !sinks && !streams) {
      // Areas and cliff lines: their shapes alone, no field.
      const bool cliffs = in.type == "CLIFF";
      TopoOutlines o = ReadTopoOutlines(in.dataset, outSr, cliffs ? TopoOutlineKind::Lines : TopoOutlineKind::Polygons);
      // The first input with a reference decides the one the surface is written in; later inputs
      // do not replace it, so the order of the inputs matters when no output reference is set.
      if (!cover->sr) cover->sr = o.sr;
      if (cliffs) {
        // Cliff lines leave the loop here without widening cover, so a cliff beyond the data does
        // not by itself enlarge the grid.
        data.cliffs.insert(data.cliffs.end(), std::make_move_iterator(o.lines.begin()),
                           std::make_move_iterator(o.lines.end()));
        continue;
      }
      // A boundary, not the other areas, spans the grid the data do not.
      if (in.type == "BOUNDARY")
        for (const TopoPolygon& polygon : o.polygons)
          for (const auto& ring : polygon.rings)
            for (size_t i = 0; i + 1 < ring.size(); i += 2) cover->Cover(ring[i], ring[i + 1]);
      // Coasts are the fall-through case. A new outline type added to kTopoFeatureTypes needs its
      // own branch here, or its polygons would be taken for coasts.
      std::vector<TopoPolygon>& to = in.type == "BOUNDARY" ? data.boundaries
                                     : in.type == "LAKE"   ? data.lakes
                                     : in.type == "EXCLUSION" ? data.exclusions
                                                              : data.coasts;
      to.insert(to.end(), std::make_move_iterator(o.polygons.begin()), std::make_move_iterator(o.polygons.end()));
      continue;
    }
    // Spot heights and contours mean nothing without heights. Sinks may lack a field, since their
    // position alone is of use, and streams do not use one.
    if ((points || contours) && NoField(in.field))
      throw OpError(E_INVALIDARG, "The " + in.type + " input " + in.dataset + " names no field of heights.");
    ComPtr<IFeatureClass> fc;
    if (FAILED(data::OpenFeatureClass(in.dataset, fc.put())) || !fc)
      throw OpError(E_INVALIDARG, "The input features " + in.dataset + " cannot be opened.");
    ComPtr<IFeatureClassDescriptor> d;
    // A field named for a stream input is dropped rather than looked up, so a stale name there
    // cannot make the descriptor fail.
    const std::string field = streams || NoField(in.field) ? "" : in.field;
    HRESULT hr = data::CreateFeatureClassDescriptor(fc.get(), nullptr, field, d.put());
    if (FAILED(hr) || !d) throw OpError(FAILED(hr) ? hr : E_FAIL, "The input features " + in.dataset + " cannot be read.");
    // Streams must be lines. The other types here accept points or lines, which is why both
    // f.points and f.lines are walked below.
    DensityFeatures f = ReadDensityFeatures(ComPtr<IUnknown>(d.get()).As<IGeoDataset>().get(), outSr,
                                            streams ? DensityInput::Lines : DensityInput::Either);
    if (!cover->sr) cover->sr = f.sr;
    for (const DensityPoint& p : f.points) {
      cover->Cover(p.x, p.y);
      // With a field, a sink goes into both lists: a sink of height 12 also pulls the surface
      // towards 12 there. Without one it goes into sinks only, and its weight is not taken for a
      // height.
      if (sinks) data.sinks.push_back(p);
      // A sink with a height is a spot height as well.
      if (!sinks || !NoField(in.field)) data.points.push_back({p.x, p.y, p.weight});
    }
    for (DensityLine& line : f.lines) {
      // xy is a flat run of x, y pairs, so six numbers are three vertices; the i + 1 test keeps
      // the last read inside the array. This loop must come before the move below, which takes the
      // line's coordinates away.
      for (size_t i = 0; i + 1 < line.xy.size(); i += 2) cover->Cover(line.xy[i], line.xy[i + 1]);
      if (contours || streams) {
        (contours ? data.contours : data.streams).push_back(std::move(line));
        continue;
      }
      // Spot heights or sinks supplied as lines count by vertex: a line of three vertices at
      // height 40 gives three points of 40.
      for (size_t i = 0; i + 1 < line.xy.size(); i += 2) {
        if (sinks) data.sinks.push_back({line.xy[i], line.xy[i + 1], line.weight});
        if (!sinks || !NoField(in.field)) data.points.push_back({line.xy[i], line.xy[i + 1], line.weight});
      }
    }
  }
  return data;
}

// The run's extent, else the environment's, else the data's; the run's
// cell size, else the environment's, else the extent's shorter side over
// 250.
DensityGrid TopoGrid(IRasterAnalysisEnvironment* env, DensityFeatures cover, const TopoParameters& p) {
  // cover is taken by value, so putting a set extent in its place leaves the caller's copy, and
  // the reference in it, as they were.
  LONG extentType = 0, cellType = 0;
  ComPtr<IEnvelope> given;
  double cell = std::nan("");
  if (env) env->GetExtent(&extentType, given.put()), env->GetCellSize(&cellType, &cell);
  if (p.extent)
    cover.xmin = (*p.extent)[0], cover.ymin = (*p.extent)[1], cover.xmax = (*p.extent)[2], cover.ymax = (*p.extent)[3];
  else if (extentType == quorRasterEnvValue && given)
    given->QueryCoords(&cover.xmin, &cover.ymin, &cover.xmax, &cover.ymax);
  // A cell size from the environment counts only when its type says it is an explicit value;
  // otherwise it is reset to NaN, which the next test treats as not given.
  if (p.cellSize > 0) cell = p.cellSize;
  else if (cellType != quorRasterEnvValue) cell = std::nan("");
  // NaN, infinite, zero and negative sizes all end here, and GridOf derives the cell size from the
  // extent. Passing a null environment keeps it from applying the environment's settings over the
  // extent chosen above.
  if (!(cell > 0 && std::isfinite(cell))) return GridOf(nullptr, cover);
  // Written as a negated comparison so that NaN bounds are refused as well as an extent nothing
  // was ever added to.
  if (!(cover.xmin <= cover.xmax && cover.ymin <= cover.ymax))
    throw OpError(E_INVALIDARG, "The input has no features to place a grid on, and no extent is set.");
  DensityGrid g;
  // The grid hangs from the upper left corner, so whatever rounding up adds falls on the right and
  // bottom edges.
  g.left = cover.xmin;
  g.top = cover.ymax;
  // Rounds up so that the last part of a cell is covered: a width of 100 with cell 30 gives 4
  // columns. The 1e-9 absorbs division noise: a quotient of 10.0000000001 stays 10 instead of
  // becoming 11.
  const double cols = std::ceil((cover.xmax - cover.xmin) / cell - 1e-9);
  const double rows = std::ceil((cover.ymax - cover.ymin) / cell - 1e-9);
  if (!(cols * rows <= 2e9)) throw OpError(E_INVALIDARG, "The output grid would have more than 2e9 cells.");
  // A single point, or a vertical line, has zero width and would give 0 columns; one column is the
  // least.
  g.cols = std::max(1, static_cast<int32_t>(cols));
  g.rows = std::max(1, static_cast<int32_t>(rows));
  g.cell = cell;
  return g;
}

// The text is put together in memory and written in one call, so a failure surfaces as one error.
// An existing file is replaced only if the run allows overwriting.
void WriteTopoDiagnostics(const std::string& path, const TopoData& data, const TopoResult& t) {
  std::ostringstream f;
  f << "Spot heights: " << data.points.size() << "\n"
    << "Contour lines: " << data.contours.size() << "\n"
    << "Sink points: " << data.sinks.size() << "\n";
  for (const TopoLevel& l : t.levels)
    f << "Grid " << l.cols << " x " << l.rows << ", cell " << FormatFixed11(l.cell) << ": " << l.data
      << " samples, " << l.steps << " steps, RMS residual " << FormatFixed11(l.rmsResidual) << "\n";
  f << "Cells lowered to drain: " << t.cellsLowered << "\n";
  if (const HRESULT hr = data::WriteTextOutput(path, f.str(), host::RunOverwrite() != 0, "diagnostic file"); FAILED(hr))
    throw OpError(hr, data::LastErrorMessage());
}

// The optional outputs a run asks for, in the order of kTopoOutputKeywords.
std::array<bool, kTopoOutputs> WantedTopoOutputs(VARIANT_BOOL streams, VARIANT_BOOL sinks, VARIANT_BOOL residuals,
                                                 VARIANT_BOOL streamErrors, VARIANT_BOOL contourErrors,
                                                 VARIANT_BOOL cliffs, VARIANT_BOOL codes) {
  // RunTopo reads this array by position and refuses entries from kOutDerivedCliff on, so moving a
  // flag here would switch on a different output.
  return {streams != VARIANT_FALSE,       sinks != VARIANT_FALSE,  residuals != VARIANT_FALSE,
          streamErrors != VARIANT_FALSE,  contourErrors != VARIANT_FALSE, cliffs != VARIANT_FALSE,
          codes != VARIANT_FALSE};
}

// Folds over out pointers of different types and skips null ones, so a caller may leave out
// outputs it does not want. Run before any work, it keeps a failed call from leaving stale
// pointers behind.
template <class... Out>
void ClearTopoOutputs(Out**... outs) {
  ((outs ? (*outs = nullptr, 0) : 0), ...);
}

// The point methods pass Surface a function that computes the cells; it does the reading, the grid
// and the writing around it. Kriging has its own path because it may write a second raster. Both
// topo methods fill a TopoParameters and meet in RunTopo.
class InterpolationOpObj final
    : public ComObject<IPointInterpolationOp, ITopoInterpolationOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT Idw(IGeoDataset* points, double power, IUnknown* searchRadius, VARIANT* barriers,
              IGeoDataset** out) override {
    return Surface(points, 1, out, [&](const PointSet& set, const DensityGrid& g, Progress& progress) {
      // Power 2 weighs points at distances 1 and 2 by 1 and 0.25, so heights 10 and 20 give (10 +
      // 5) / 1.25 = 12. Power 0 is allowed and gives a plain mean. A negative power would favour
      // far points, so it is refused.
      if (!std::isfinite(power) || power < 0) throw OpError(E_INVALIDARG, "The power must be a number of 0 or more.");
      std::vector<DensityLine> walls;
      // Both variant types keep their object pointer in the same place, so punkVal serves for
      // either. An object variant holding null fails this test and is refused below; only an empty
      // or null variant means no barriers.
      if (barriers && (barriers->vt == VT_UNKNOWN || barriers->vt == VT_DISPATCH) && barriers->punkVal) {
        auto geo = ComPtr<IUnknown>(barriers->punkVal).As<IGeoDataset>();
        if (!geo) throw OpError(E_INVALIDARG, "The barriers are not features.");
        // Barriers are read in the reference the points ended up in; otherwise the test of whether
        // a line lies between a cell and a point would compare unlike coordinates.
        walls = ReadDensityFeatures(geo.get(), set.features.sr.get(), DensityInput::Lines).lines;
      } else if (barriers && barriers->vt != VT_EMPTY && barriers->vt != VT_NULL) {
        throw OpError(E_INVALIDARG, "The barriers are not polyline features.");
      }
      return InverseDistance(set.points, g, power, RadiusOf(searchRadius, g), walls, &progress);
    });
  }
  HRESULT Kriging(IGeoDataset* points, LONG model, IUnknown* searchRadius, VARIANT_BOOL variance, VARIANT*,
                  IGeoDataset** out) override {
    // Only the model is set. The lag, range, partial sill and nugget keep their NaN defaults,
    // which tell the fit to work them out.
    SemivariogramFit fit;
    if (model < 1 || model > 7) return Post(E_INVALIDARG, kMsgAnalysisFailed, "The semivariogram model is not known");
    fit.model = static_cast<VariogramModel>(model);
    return Krige(points, fit, searchRadius, variance, out);
  }
  HRESULT KrigingWithSemivariogram(IGeoDataset* points, IUnknown* semivariogram, IUnknown* searchRadius,
                                   VARIANT_BOOL variance, VARIANT*, IGeoDataset** out) override {
    auto s = ComPtr<IUnknown>(semivariogram).As<ISemivariogramModel>();
    if (!s) {
      if (out) *out = nullptr;
      return Post(E_INVALIDARG, kMsgAnalysisFailed, "Kriging needs a semivariogram");
    }
    SemivariogramFit fit;
    int32_t code = 0;
    s->get_ModelCode(&code);
    // The codes 1 to 7 are the values of VariogramModel, so this check has to come before the
    // cast.
    if (code < 1 || code > 7) {
      if (out) *out = nullptr;
      return Post(E_INVALIDARG, kMsgAnalysisFailed, "The semivariogram model is not known");
    }
    fit.model = static_cast<VariogramModel>(code);
    // Numbers the object supplies are held fixed in the fit; any it reports as NaN are still
    // fitted, as in plain Kriging.
    s->get_LagSize(&fit.lag);
    s->get_Range(&fit.range);
    s->get_PartialSill(&fit.partialSill);
    s->get_Nugget(&fit.nugget);
    s->get_LagCount(&fit.lags);
    return Krige(points, fit, searchRadius, variance, out);
  }
  HRESULT Spline(IGeoDataset* points, LONG type, VARIANT* weight, VARIANT* pointCount, IGeoDataset** out) override {
    return Surface(points, 3, out, [&](const PointSet& set, const DensityGrid& g, Progress& progress) {
      if (type != 1 && type != 2) throw OpError(E_INVALIDARG, "The spline type is not known.");
      const double w = NumberOr(weight, 0.1, "The weight");
      const double n = NumberOr(pointCount, 12, "The number of points");
      // Comparing n with its floor refuses 12.5 and also NaN, which is unequal to itself. The
      // check must precede the cast to int32_t, which is undefined for values out of range.
      if (n != std::floor(n) || n < 3 || n > 1000) throw OpError(E_INVALIDARG, "The number of points must be from 3 to 1000.");
      // Two points on one spot with different heights cannot both lie on one spline, so they are
      // merged to their mean first. Type 2 is tension, type 1 regularised.
      return SplineSurface(MergeCoincident(set.points), g, type == 2, w, static_cast<int32_t>(n), &progress);
    });
  }
  HRESULT Trend(IGeoDataset* points, LONG regression, LONG order, IGeoDataset** out) override {
    return TrendWithRms(points, regression, order, nullptr, out);
  }
  HRESULT NaturalNeighbor(IGeoDataset* points, IGeoDataset** out) override {
    // Three points are the fewest that form a triangle. Cells outside the hull of the points come
    // out as NaN.
    return Surface(points, 3, out, [&](const PointSet& set, const DensityGrid& g, Progress& progress) {
      return NaturalNeighbour(set.points, g, &progress);
    });
  }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT TrendWithRms(IGeoDataset* points, LONG regression, LONG order, BSTR rmsFile, IGeoDataset** out) override {
    return Surface(points, 1, out, [&](const PointSet& set, const DensityGrid& g, Progress& progress) {
      if (regression != 1 && regression != 2) throw OpError(E_INVALIDARG, "The regression type is not known.");
      double rms = 0;
      auto cells = TrendSurface(set.points, g, order, regression == 2, &rms, &progress);
      const std::string path = rmsFile ? Narrow(rmsFile) : std::string();
      // The RMS file is written before the function returns its cells, and Surface writes the
      // raster only after that. A text file that cannot be written therefore stops the run with no
      // surface written.
      if (!path.empty()) {
        std::ostringstream f;
        f << "RMS error: " << FormatFixed11(rms) << "\n"
          << "Polynomial order: " << order << "\n"
          << "Regression: " << (regression == 2 ? "LOGISTIC" : "LINEAR") << "\n"
          << "Points: " << set.points.size() << "\n";
        if (const HRESULT hr = data::WriteTextOutput(path, f.str(), host::RunOverwrite() != 0, "RMS file");
            FAILED(hr))
          throw OpError(hr, data::LastErrorMessage());
      }
      return cells;
    });
  }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT TopoToRaster(IUnknown* points, IUnknown* contours, IUnknown* streams, IUnknown* sinks, IUnknown* boundaries,
                       IUnknown* lakes, IUnknown* cliffs, IUnknown* exclusions, IUnknown* coasts, double* cellSize,
                       IEnvelope* extent, LONG margin, double minimumZ, double maximumZ, LONG enforcement,
                       VARIANT_BOOL contour, LONG iterations, double* roughness, double* profile,
                       double discreteErrorFactor, double verticalStandardError, double* tolerance1,
                       double* tolerance2, VARIANT_BOOL wantStreams, VARIANT_BOOL wantSinks, VARIANT_BOOL wantResiduals,
                       VARIANT_BOOL wantStreamErrors, VARIANT_BOOL wantContourErrors, VARIANT_BOOL wantCliffs,
                       VARIANT_BOOL wantCodes, BSTR diagnostics, IUnknown** streamsOut, IUnknown** sinksOut,
                       IUnknown** residuals, IUnknown** streamErrors, IUnknown** contourErrors, IUnknown** cliffsOut,
                       IUnknown** codes, IRasterDataset** surface) override {
    ClearTopoOutputs(streamsOut, sinksOut, residuals, streamErrors, contourErrors, cliffsOut, codes, surface);
    return Guarded(this, [&](RasterPreparer&, RunOptions& options) -> HRESULT {
      TopoParameters p;
      // A row's own type decides how it is read, not the argument it came in by. The order still
      // counts, because the first input with a reference sets the surface's.
      IUnknown* byType[9] = {points, contours, streams, sinks, boundaries, lakes, cliffs, exclusions, coasts};
      for (IUnknown* rows : byType) AppendTopoRows(rows, &p.inputs);
      if (cellSize && std::isfinite(*cellSize) && *cellSize > 0) p.cellSize = *cellSize;
      if (extent) {
        std::array<double, 4> box{};
        extent->QueryCoords(&box[0], &box[1], &box[2], &box[3]);
        // An empty or inverted box, or one with NaN, is ignored rather than refused, and the
        // extent then comes from the environment or the data.
        if (box[2] > box[0] && box[3] > box[1]) p.extent = box;
      }
      p.margin = margin;
      // The extreme doubles stand for limits not given.
      if (minimumZ != std::numeric_limits<double>::max()) p.minimumZ = minimumZ;
      // The markers are crossed: an unset minimum is the greatest double and an unset maximum the
      // lowest. Testing the wrong end would turn a marker into a real limit.
      if (maximumZ != std::numeric_limits<double>::lowest()) p.maximumZ = maximumZ;
      p.enforcement = enforcement;
      p.contour = contour != VARIANT_FALSE;
      p.iterations = iterations;
      // A null pointer, NaN and infinity all become 0, so later code deals with plain finite
      // numbers.
      auto given = [](const double* v) { return v && std::isfinite(*v) ? *v : 0.0; };
      p.roughnessPenalty = given(roughness);
      p.profilePenalty = given(profile);
      p.discreteErrorFactor = discreteErrorFactor;
      p.verticalStandardError = verticalStandardError;
      p.tolerance1 = given(tolerance1);
      p.tolerance2 = given(tolerance2);
      p.outputs = WantedTopoOutputs(wantStreams, wantSinks, wantResiduals, wantStreamErrors, wantContourErrors,
                                    wantCliffs, wantCodes);
      p.diagnostics = diagnostics ? Narrow(diagnostics) : std::string();
      // The cell size comes back as the run took it, for its parameter file.
      return RunTopo(p, options, surface, cellSize, {streamsOut, sinksOut, residuals, streamErrors, contourErrors});
    });
  }
  HRESULT TopoToRasterByFile(BSTR file, VARIANT_BOOL wantStreams, VARIANT_BOOL wantSinks, VARIANT_BOOL wantResiduals,
                             VARIANT_BOOL wantStreamErrors, VARIANT_BOOL wantContourErrors, VARIANT_BOOL wantCliffs,
                             VARIANT_BOOL wantCodes, IUnknown** streams, IUnknown** sinks, IUnknown** residuals,
                             IUnknown** streamErrors, IUnknown** contourErrors, IUnknown** cliffs, IUnknown** codes,
                             IRasterDataset** surface) override {
    ClearTopoOutputs(streams, sinks, residuals, streamErrors, contourErrors, cliffs, codes, surface);
    return Guarded(this, [&](RasterPreparer&, RunOptions& options) -> HRESULT {
      const std::string path = Narrow(file);
      std::ifstream in(path, std::ios::binary);
      if (!in) throw OpError(E_INVALIDARG, "The parameter file " + path + " cannot be opened.");
      // Reading stops one byte past the limit, so a huge file takes bounded memory while one that
      // is too long still shows by its length.
      std::string text(kTopoFileMaxBytes + 1, '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      // A file shorter than the buffer sets the stream's fail bit, which is expected here; gcount
      // tells how much was really read.
      text.resize(static_cast<size_t>(in.gcount()));
      TopoParseResult r = ParseTopoParameters(text);
      if (!r.ok) throw OpError(E_INVALIDARG, "The parameter file " + path + ", " + r.error);
      // The outputs are the run's: the file tells only which were wanted then.
      r.parameters.outputs = WantedTopoOutputs(wantStreams, wantSinks, wantResiduals, wantStreamErrors,
                                               wantContourErrors, wantCliffs, wantCodes);
      return RunTopo(r.parameters, options, surface, nullptr, {streams, sinks, residuals, streamErrors, contourErrors});
    });
  }

 private:
  // features: the out pointers of the five feature outputs, in order.
  HRESULT RunTopo(const TopoParameters& p, RunOptions& options, IRasterDataset** surface, double* usedCell,
                  const std::array<IUnknown**, 5>& features) {
    // Outputs that are not provided are refused before any input is read, not after a long
    // computation.
    for (int i = kOutDerivedCliff; i < kTopoOutputs; ++i)
      if (p.outputs[static_cast<size_t>(i)])
        throw NotProvided{std::string("Topo to raster's output ") + kTopoOutputKeywords[i]};
    if (!surface) throw OpError(E_POINTER, "No place for the surface is given.");
    // The feature outputs' names follow the surface's (output 0).
    TopoFeaturePaths paths;
    // A wanted output with no name also fails here, before the surface is computed. Names are
    // shifted by one: feature output 0 takes output name 1, since name 0 is the surface's.
    for (size_t k = 0; k < paths.size(); ++k) {
      if (!p.outputs[k]) continue;
      BSTR name = nullptr;
      get_OutputName(static_cast<LONG>(k + 1), &name);
      std::string path;
      try {
        path = Narrow(name);
      } catch (...) {
        SysFreeString(name);
        throw;
      }
      SysFreeString(name);
      if (path.empty())
        throw OpError(E_INVALIDARG, std::string("The output ") + kTopoOutputKeywords[k] + " wanted has no output name.");
      paths[k] = path;
    }
    ComPtr<IRasterAnalysisEnvironment> env;
    get_Environment(env.put());
    ComPtr<ISpatialReference> outSr;
    if (env) env->get_OutSpatialReference(outSr.put());
    DensityFeatures cover;
    const TopoData data = ReadTopoInputs(p.inputs, outSr.get(), &cover);
    const DensityGrid g = TopoGrid(env.get(), cover, p);
    TopoSettings s;
    s.margin = p.margin;
    s.minimumZ = p.minimumZ;
    s.maximumZ = p.maximumZ;
    s.enforcement = p.enforcement;
    s.iterations = p.iterations;
    s.roughnessPenalty = p.roughnessPenalty;
    s.discreteErrorFactor = p.discreteErrorFactor;
    s.verticalStandardError = p.verticalStandardError;
    s.profilePenalty = p.profilePenalty;
    s.threads = options.threads;
    // Tolerance 2 of 0 (or not given) leaves drainage enforcement unbounded;
    // tolerance 1 (a stream's clearance of data) bounds only with it.
    if (p.tolerance2 > 0 && std::isfinite(p.tolerance2)) {
      s.tolerance2 = p.tolerance2;
      // Tolerance 1 is clamped, so -5 counts as 0. When tolerance 2 is 0, a tolerance 1 of 2.5 is
      // left unused and both settings keep their defaults.
      s.tolerance1 = std::isfinite(p.tolerance1) ? std::max(0.0, p.tolerance1) : 0.0;
    }
    Progress progress(options, 0.0, 0.9);
    const TopoResult t = TopoSurface(data, g, s, &progress);
    const OutputTarget target = OutputTargetOf(0);
    WriteCells(t.cells, g, cover.sr.get(), target, options, {9, 10});
    WriteTopoFeatures(paths, data, t, g, cover.sr.get());
    if (!p.diagnostics.empty()) WriteTopoDiagnostics(p.diagnostics, data, t);
    EndHostProgress();
    // The caller gets the dataset opened afresh from the path just written, so this must follow
    // WriteCells.
    HRESULT hr = data::OpenRasterDataset(target.path, false, surface);
    if (FAILED(hr)) return Post(hr, kMsgAnalysisFailed, data::LastErrorMessage());
    for (size_t k = 0; k < paths.size(); ++k) {
      // A feature output may be wanted without a pointer to receive it; it has been written by
      // then and is simply not opened. Detach below hands the reference over to the caller, who
      // must release it.
      if (paths[k].empty() || !features[k]) continue;
      ComPtr<IFeatureClass> fc;
      hr = data::OpenFeatureClass(paths[k], fc.put());
      if (FAILED(hr)) return Post(hr, kMsgAnalysisFailed, data::LastErrorMessage());
      *features[k] = fc.As<IUnknown>().Detach();
    }
    // Set only once everything has succeeded, so a failed run leaves the caller's cell size alone.
    if (usedCell) *usedCell = g.cell;
    return S_OK;
  }

  // Shared frame of the methods that make one raster from points. compute must return one value
  // for each cell of g, and it reports bad input by throwing OpError.
  template <class Compute>
  HRESULT Surface(IGeoDataset* points, size_t fewest, IGeoDataset** out, Compute&& compute) {
    return Run(this, out, [&](RasterPreparer&, RunOptions& options, const OutputTarget& target) {
      const PointSet set = ReadPoints(this, points, fewest);
      ComPtr<IRasterAnalysisEnvironment> env;
      get_Environment(env.put());
      const DensityGrid g = GridOf(env.get(), set.features);
      // Writing is quick beside the surface.
      Progress progress(options, 0.0, 0.9);
      WriteCells(compute(set, g, progress), g, set.features.sr.get(), target, options, {9, 10});
    });
  }

  HRESULT Krige(IGeoDataset* points, const SemivariogramFit& fit, IUnknown* searchRadius, VARIANT_BOOL variance,
                IGeoDataset** out) {
    return Run(this, out, [&](RasterPreparer&, RunOptions& options, const OutputTarget& target) {
      std::optional<OutputTarget> second;
      // The variance raster's name is settled before the points are read, so a missing name costs
      // no computation. Name 0 belongs to the prediction, name 1 to the variance.
      if (variance != VARIANT_FALSE) {
        BSTR name = nullptr;
        get_OutputName(1, &name);
        const std::string path = Narrow(name);
        SysFreeString(name);
        if (path.empty()) throw OpError(E_INVALIDARG, "The variance raster wanted has no output name.");
        second = ChooseOutput(path, "");
      }
      const PointSet set = ReadPoints(this, points, 1);
      ComPtr<IRasterAnalysisEnvironment> env;
      get_Environment(env.put());
      const DensityGrid g = GridOf(env.get(), set.features);
      // Coincident points would give the kriging system two identical rows and make it singular.
      // Heights 4 and 6 on one spot become a single point of 5. The fit and the surface must use
      // the same merged set.
      const std::vector<InterpPoint> merged = MergeCoincident(set.points);
      Progress fitting(options, 0.0, 0.1), surface(options, 0.1, 0.8);
      const Semivariogram model = FitSemivariogram(merged, fit, &fitting);
      // The namespace is spelled out because the member function Krige hides the free one.
      // Variance is asked for only when a second output exists; otherwise k.variance stays empty
      // and is not written.
      KrigingSurface k = quor::raster::Krige(merged, g, model, RadiusOf(searchRadius, g), second.has_value(), &surface);
      WriteCells(k.prediction, g, set.features.sr.get(), target, options, {8, 10});
      if (second) WriteCells(k.variance, g, set.features.sr.get(), *second, options, {9, 10});
    });
  }
};

}  // namespace

// The static makes registration happen once, on the first call, even with several threads; later
// calls return that first result and do not try again.
bool RegisterInterpolationOps() {
  static const bool done = RegisterHostClass(CLSID_RasterInterpolationOp, Creator<InterpolationOpObj>());
  return done;
}

}  // namespace quor::raster
