// The density operator as a host class: planar point, line and kernel
// density of feature classes (their population field read through the
// feature-class descriptor) on the analysis grid.
#include "platform/basalt/wks.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/shape.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/density/density.h"
#include "platform/host/rasterops/engine.h"
#include "platform/host/rasterops/op_base.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <limits>

namespace quor::raster {

namespace {

using namespace ops;

// The length test comes first because std::equal then reads a.size() characters from b and must
// not run past its end. Case is ignored, so "none" matches "NONE".
bool Is(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) &&
         std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// NaN stands for "no number". Empty and null are caught before the conversion, because
// VariantChangeType would turn an empty variant into 0, which would pass as a real value. A string
// such as "12" does convert.
double AsDouble(const VARIANT& v) {
  VARIANT d;
  VariantInit(&d);
  if (v.vt == VT_EMPTY || v.vt == VT_NULL || FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return std::nan("");
  return d.dblVal;
}

}  // namespace

// Works in a fixed order: gather the shapes in the input's own reference, project them, drop the
// unusable ones, then measure the extent. GridOf relies on that extent being in the final units.
DensityFeatures ReadDensityFeatures(IGeoDataset* input, ISpatialReference* outSr, DensityInput want) {
  ComPtr<IFeatureClassDescriptor> d = ComPtr<IUnknown>(input).As<IFeatureClassDescriptor>();
  if (!d) {
    // A plain feature class gets wrapped in a descriptor, so the code below reads both kinds of
    // input through one interface.
    auto fc = ComPtr<IUnknown>(input).As<IFeatureClass>();
    if (!fc) throw OpError(E_INVALIDARG, "The input is not a feature class.");
    HRESULT hr = data::CreateFeatureClassDescriptor(fc.get(), nullptr, "", d.put());
    if (FAILED(hr)) throw OpError(hr, "The input features cannot be read.");
  }
  BSTR fieldText = nullptr;
  d->get_FieldName(&fieldText);
  std::string field;
  // Narrow can throw while the BSTR is still owned here, so the string is freed on this path as
  // well as on the normal one.
  try {
    field = ops::Narrow(fieldText);
  } catch (...) {
    SysFreeString(fieldText);
    throw;
  }
  SysFreeString(fieldText);
  const bool none = field.empty() || Is(field, "NONE");
  const bool byZ = Is(field, "Shape") || Is(field, "Shape.Z"), byM = Is(field, "Shape.M");

  DensityFeatures set;
  if (auto geo = ComPtr<IUnknown>(d.get()).As<IGeoDataset>()) geo->get_SpatialReference(set.sr.put());
  ComPtr<IFeatureCursor> cursor;
  HRESULT hr = d->Search(VARIANT_FALSE, cursor.put());
  if (FAILED(hr) || !cursor) throw OpError(FAILED(hr) ? hr : E_FAIL, "The input features cannot be searched.");
  // An index of -1 means that no attribute is read and the weight stays 1 unless Z or M replaces
  // it. A named field that the cursor does not know is an error and does not fall back to 1.
  LONG index = -1;
  if (!none && !byZ && !byM) {
    BSTR f = SysAllocString(ops::Wide(field).c_str());
    cursor->FindField(f, &index);
    SysFreeString(f);
    if (index < 0) throw OpError(E_INVALIDARG, "The population field " + field + " is not a field of the input.");
  }
  for (;;) {
    ComPtr<IFeature> feature;
    hr = cursor->NextFeature(feature.put());
    if (FAILED(hr)) throw OpError(hr, "A feature of the input cannot be read.");
    // Failures have thrown by now, so a success code other than S_OK, or a missing feature, marks
    // the end of the rows.
    if (hr != S_OK || !feature) break;
    double weight = 1.0;
    if (index >= 0) {
      VARIANT v;
      VariantInit(&v);
      feature->get_Value(index, &v);
      // A null attribute becomes NaN here. The feature is still collected and goes out with the
      // non-finite ones at the end.
      weight = AsDouble(v);
      VariantClear(&v);
    }
    ComPtr<IGeometry> shape;
    feature->get_Shape(shape.put());
    if (!shape) continue;
    int32_t type = 0;
    shape->get_GeometryType(&type);
    if (type == quorGeometryPoint) {
      // The kind is checked feature by feature, so a wrong one stops the read when it is met.
      // DensityInput::Either passes both checks.
      if (want == DensityInput::Lines) throw OpError(E_INVALIDARG, "The input features are not polylines.");
      auto p = shape.As<IPoint>();
      DensityPoint dp;
      p->QueryCoords(&dp.x, &dp.y);
      if (byZ) p->get_Z(&weight);
      if (byM) p->get_M(&weight);
      dp.weight = weight;
      set.points.push_back(dp);
    } else if (type == quorGeometryMultipoint || type == quorGeometryPolyline) {
      // The condition picks the forbidden request for each type: a multipoint is refused when
      // lines are wanted, a polyline when points are wanted.
      if (type == quorGeometryMultipoint ? want == DensityInput::Lines : want == DensityInput::Points)
        throw OpError(E_INVALIDARG, want == DensityInput::Lines ? "The input features are not polylines."
                                                        : "The input features are not points.");
      auto parts = shape.As<IGeometryCollection>();
      LONG count = 0;
      if (parts) parts->get_GeometryCount(&count);
      for (LONG i = 0; i < count; ++i) {
        ComPtr<IGeometry> part;
        parts->get_Geometry(i, part.put());
        auto pts = part.As<IPointCollection>();
        if (type == quorGeometryMultipoint || !pts) {
          if (auto p = part.As<IPoint>()) {
            DensityPoint dp;
            p->QueryCoords(&dp.x, &dp.y);
            // Each point carries the feature's whole population, not a share of it: a multipoint
            // of 3 points with population 10 adds 30 in total.
            dp.weight = weight;
            if (byZ) p->get_Z(&dp.weight);
            set.points.push_back(dp);
          }
          continue;
        }
        LONG n = 0;
        pts->get_PointCount(&n);
        std::vector<WKSPointZ> xyz(static_cast<size_t>(std::max<LONG>(n, 0)));
        if (n > 0) pts->QueryWKSPointZs(0, n, xyz.data());
        DensityLine line;
        line.weight = weight;
        double zsum = 0;
        for (const WKSPointZ& q : xyz) line.xy.push_back(q.X), line.xy.push_back(q.Y), zsum += q.Z;
        // A line's Z population is the mean of its vertices' Z.
        if (byZ && n > 0) line.weight = zsum / static_cast<double>(n);
        // Four numbers are two vertices. A path with fewer has no length to spread and is dropped.
        if (line.xy.size() >= 4) set.lines.push_back(std::move(line));
      }
    } else {
      throw OpError(E_INVALIDARG, "The input features are neither points nor polylines.");
    }
  }

  // Into the output reference, so that radius, cell size and area units
  // are all in its units.
  if (outSr && set.sr && !data::SameSpatialReference(set.sr.get(), outSr)) {
    // Coordinates are overwritten in place. If either reference is missing or both are the same,
    // this step is skipped and the set keeps the input's reference.
    for (DensityPoint& p : set.points) data::ProjectPoints(set.sr.get(), outSr, 1, &p.x, &p.y);
    for (DensityLine& l : set.lines)
      for (size_t i = 0; i + 1 < l.xy.size(); i += 2) data::ProjectPoints(set.sr.get(), outSr, 1, &l.xy[i], &l.xy[i + 1]);
    // The reference must change together with the coordinates, because the output raster is later
    // written with set.sr.
    set.sr = outSr;
  }
  // A feature without a usable position or population is left out.
  std::erase_if(set.points, [](const DensityPoint& p) {
    return !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.weight);
  });
  std::erase_if(set.lines, [](const DensityLine& l) {
    // One bad vertex removes the whole line. Removing just the vertex would join its two
    // neighbours by a segment that the input does not have.
    return !std::isfinite(l.weight) || std::any_of(l.xy.begin(), l.xy.end(), [](double v) { return !std::isfinite(v); });
  });
  // Measured after projection and removal, so dropped features cannot stretch the grid. With
  // nothing left, xmin stays at plus infinity and xmax at minus infinity, which GridOf detects.
  for (const DensityPoint& p : set.points) set.Cover(p.x, p.y);
  for (const DensityLine& l : set.lines)
    for (size_t i = 0; i + 1 < l.xy.size(); i += 2) set.Cover(l.xy[i], l.xy[i + 1]);
  return set;
}


// The environment's extent and cell size when given, else the features'
// extent and its shorter side over 250.
DensityGrid GridOf(IRasterAnalysisEnvironment* env, const DensityFeatures& set) {
  double xmin = set.xmin, ymin = set.ymin, xmax = set.xmax, ymax = set.ymax;
  LONG extentType = 0;
  ComPtr<IEnvelope> given;
  if (env) env->GetExtent(&extentType, given.put());
  // A given envelope replaces the features' extent entirely; the two are not merged.
  if (extentType == quorRasterEnvValue && given) given->QueryCoords(&xmin, &ymin, &xmax, &ymax);
  // Written as a negated comparison so that NaN bounds fail too. The inverted infinite bounds of
  // an empty set are caught by the same test.
  if (!(xmin <= xmax && ymin <= ymax) || !std::isfinite(xmax - xmin) || !std::isfinite(ymax - ymin))
    throw OpError(E_INVALIDARG, "The input has no features to place a grid on, and no extent is set.");
  LONG cellType = 0;
  double cell = std::nan("");
  if (env) env->GetCellSize(&cellType, &cell);
  if (!(cellType == quorRasterEnvValue && cell > 0 && std::isfinite(cell))) {
    // For an extent of 100 by 50 the cell is 50 / 250 = 0.2, giving 500 columns and 250 rows.
    // Points along one horizontal or vertical line have a shorter side of 0, so the longer side is
    // used instead.
    cell = std::min(xmax - xmin, ymax - ymin) / 250.0;
    if (!(cell > 0)) cell = std::max(xmax - xmin, ymax - ymin) / 250.0;
    if (!(cell > 0)) throw OpError(E_INVALIDARG, "The features lie on one spot: set a cell size.");
  }
  // The small tolerance absorbs rounding in the division: a quotient a hair above 250 would
  // otherwise round up to 251 and add an empty column or row. The counts stay doubles until the
  // size check has passed.
  const double cols = std::ceil((xmax - xmin) / cell - 1e-9), rows = std::ceil((ymax - ymin) / cell - 1e-9);
  if (cols * rows > 2e9) throw OpError(E_INVALIDARG, "The output grid would have more than 2e9 cells.");
  DensityGrid g;
  // An extent without width or height gives a count of 0 here, and still needs one column or row.
  g.cols = std::max(1, static_cast<int32_t>(cols));
  g.rows = std::max(1, static_cast<int32_t>(rows));
  g.left = xmin;
  g.top = ymax;
  g.cell = cell;
  return g;
}

// The cells must be in row order from the top and number cols times rows, since blocks are copied
// out by plain index.
void WriteCells(const std::vector<double>& cells, const DensityGrid& g, ISpatialReference* sr,
                const OutputTarget& target, RunOptions options, PassProgress pass) {
  Grid grid;
  grid.cols = g.cols;
  grid.rows = g.rows;
  // GDAL's order: left, cell width, 0, top, 0, cell height. The height is negative because rows
  // run downwards from the top edge.
  grid.geotransform = {g.left, g.cell, 0, g.top, 0, -g.cell};
  grid.wkt = data::WktOf(sr);
  options.grid = grid;
  EvaluateSpec spec;
  spec.outType = PixelType::F32;
  spec.output = target;
  // The vector is captured by reference, not copied, so it has to outlive the evaluation. A block
  // is taken as an unbroken run of indices starting at firstCell.
  spec.kernel = [&cells](const BlockWindow& w, std::span<const InputBlock>, OutputBlock o) {
    std::copy_n(cells.begin() + w.firstCell, w.Count(), o.values);
    for (size_t i = 0; i < w.Count(); ++i) o.valid[i] = !std::isnan(cells[w.firstCell + i]);
  };
  EvaluateBlocks(spec, options, pass);
}

namespace {

// Separates "not given" from "wrong". A null pointer or an empty variant returns NaN, which
// callers replace by their default; other content that is no number throws, a VT_NULL variant
// included.
double NumberOf(const VARIANT* v, const char* what) {
  if (!v) return std::nan("");
  const double d = AsDouble(*v);
  if (std::isnan(d) && v->vt != VT_EMPTY) throw OpError(E_INVALIDARG, std::string("The ") + what + " is not a number.");
  return d;
}

// The three public methods differ just in the kind of features they accept and in the function
// they pass to Density, which does the reading, gridding and writing for all of them.
class DensityOpObj final : public ComObject<IDensityOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT PointDensity(IGeoDataset* points, IUnknown* neighborhood, VARIANT* areaScale, IGeoDataset** out) override {
    return Density(points, DensityInput::Points, areaScale, out, [&](const DensityFeatures& set, const DensityGrid& g, double s,
                                                                     Progress& progress) {
      Neighborhood n;
      if (neighborhood) {
        n = NeighborhoodOfObject(neighborhood);
      } else {
        // No neighbourhood: a circle of a thirtieth of the grid's shorter side.
        n.kind = NeighborhoodKind::Circle;
        // The default radius is already multiplied by the cell size, so it must be read as map
        // units and not as cells. A grid of 600 by 300 cells of size 10 gets 300 * 10 / 30 = 100.
        n.mapUnits = true;
        n.radius = std::min(g.cols, g.rows) * g.cell / 30.0;
      }
      // The full qualification is needed: inside the class the bare name finds the member function
      // instead of the free one.
      return quor::raster::PointDensity(set.points, g, n, s, &progress);
    });
  }
  HRESULT LineDensity(IGeoDataset* lines, VARIANT* searchRadius, VARIANT* areaScale, IGeoDataset** out) override {
    return Density(lines, DensityInput::Lines, areaScale, out, [&](const DensityFeatures& set, const DensityGrid& g, double s,
                                                                   Progress& progress) {
      return quor::raster::LineDensity(set.lines, g, RadiusOr(searchRadius, g), s, &progress);
    });
  }
  HRESULT KernelDensity(IGeoDataset* features, VARIANT* searchRadius, VARIANT* areaScale, IGeoDataset** out) override {
    return Density(features, DensityInput::Either, areaScale, out, [&](const DensityFeatures& set, const DensityGrid& g, double s,
                                                                       Progress& progress) {
      const double r = RadiusOr(searchRadius, g);
      // Splits the progress by feature count: 300 points and 100 lines give the points the first
      // 0.75. The maximum with 1 avoids dividing 0 by 0 when no features are left.
      const double share = static_cast<double>(set.points.size()) /
                           static_cast<double>(std::max<size_t>(1, set.points.size() + set.lines.size()));
      Progress ofPoints = progress.Part(0, share);
      std::vector<double> cells = KernelDensityOfPoints(set.points, g, r, s, &ofPoints);
      if (!set.lines.empty()) {
        Progress ofLines = progress.Part(share, 1);
        std::vector<double> more = KernelDensityOfLines(set.lines, g, r, s, &ofLines);
        // Both surfaces use the same grid, radius and area unit, so they add up cell by cell.
        for (size_t i = 0; i < cells.size(); ++i) cells[i] += more[i];
      }
      return cells;
    });
  }

 private:
  // An empty radius: a thirtieth of the grid's shorter side.
  static double RadiusOr(const VARIANT* radius, const DensityGrid& g) {
    const double r = NumberOf(radius, "search radius");
    return std::isnan(r) ? std::min(g.cols, g.rows) * g.cell / 30.0 : r;
  }

  template <class Compute>
  HRESULT Density(IGeoDataset* input, DensityInput want, VARIANT* areaScale, IGeoDataset** out, Compute&& compute) {
    // All checks, the one for a null input included, throw inside the function handed to Run.
    return Run(this, out, [&](RasterPreparer&, RunOptions& options, const OutputTarget& target) {
      if (!input) throw OpError(E_INVALIDARG, "No input features are given.");
      double s = NumberOf(areaScale, "area unit scale factor");
      if (std::isnan(s)) s = 1.0;
      ComPtr<IRasterAnalysisEnvironment> env;
      get_Environment(env.put());
      ComPtr<ISpatialReference> outSr;
      if (env) env->get_OutSpatialReference(outSr.put());
      // The output reference has to be known before reading, and the grid comes after it, because
      // its extent is taken from the projected features.
      const DensityFeatures set = ReadDensityFeatures(input, outSr.get(), want);
      const DensityGrid g = GridOf(env.get(), set);
      // Writing is quick beside the densities.
      Progress progress(options, 0.0, 0.9);
      // The densities are computed in full before WriteCells starts. The temporary vector lives
      // until the whole statement ends, which keeps the reference held by the writing kernel
      // valid.
      WriteCells(compute(set, g, s, progress), g, set.sr.get(), target, options, {9, 10});
    });
  }
};

}  // namespace

bool RegisterDensityOps() {
  // A function-local static makes the registration run once, however often this is called; later
  // calls return the first result.
  static const bool done = RegisterHostClass(CLSID_RasterDensityOp, Creator<DensityOpObj>());
  return done;
}

}  // namespace quor::raster
