// The solar radiation operator as a host class: area and points radiation
// (global, direct, diffuse, direct duration) and the graphics (viewshed of
// the sky, sun map, sky map) of one method, by output place.
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/gp/services.h"
#include "platform/host/rasterops/band_stack_output.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/rasterops/solar/solar.h"
#include "platform/host/rasterops/solar/solar_settings.h"
#include "platform/host/rasterops/whole_band.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <memory>

namespace quor::raster {

namespace {

using namespace ops;

// The lowest finite float, about -3.4e38, so the double converts exactly to the F32 bands that use
// it as no-data.
constexpr double kNoData = -std::numeric_limits<float>::max();

// A point location of the points and graphics operations.
struct Site {
  // Counted from 1 in cursor order and written out as POINTID; it is not the feature's own object
  // ID.
  int32_t id = 0;
  double x = 0, y = 0;
  bool hasSlope = false;
  double slope = 0, aspect = 0;
};

// Reads every point first, then projects them in one batch if the raster's system differs. An
// empty feature class yields an empty list, not an error. With slopeFields set, both the SLOPE and
// ASPECT fields must exist.
std::vector<Site> ReadSites(IUnknown* points, const std::string& demWkt, bool slopeFields) {
  auto fc = ComPtr<IUnknown>(points).As<IFeatureClass>();
  if (!fc) throw OpError(E_INVALIDARG, "The input points are not a feature class.");
  ComPtr<IFeatureCursor> cursor;
  HRESULT hr = fc->Search(nullptr, VARIANT_FALSE, cursor.put());
  if (FAILED(hr) || !cursor) throw OpError(FAILED(hr) ? hr : E_FAIL, "The input points cannot be searched.");
  LONG slopeField = -1, aspectField = -1;
  if (slopeFields) {
    BString s(L"SLOPE"), a(L"ASPECT");
    cursor->FindField(s.get(), &slopeField);
    cursor->FindField(a.get(), &aspectField);
    if (slopeField < 0 || aspectField < 0)
      throw OpError(E_INVALIDARG, "The input points have no SLOPE and ASPECT fields.");
  }
  // Reads a field as a double whatever type it is stored as. A null or unreadable value comes back
  // as NaN, so one such row does not stop the run; Points gives that site no result.
  auto number = [](IFeature* f, LONG field) {
    VARIANT v;
    VariantInit(&v);
    f->get_Value(field, &v);
    VARIANT d;
    VariantInit(&d);
    const bool ok = SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8));
    VariantClear(&v);
    return ok ? d.dblVal : std::nan("");
  };
  std::vector<Site> sites;
  for (int32_t id = 1;; ++id) {
    ComPtr<IFeature> feature;
    hr = cursor->NextFeature(feature.put());
    if (FAILED(hr)) throw OpError(hr, "A point cannot be read.");
    if (hr != S_OK || !feature) break;
    ComPtr<IGeometry> shape;
    feature->get_Shape(shape.put());
    auto p = shape ? shape.As<IPoint>() : ComPtr<IPoint>();
    if (!p) throw OpError(E_INVALIDARG, "The input points must be points.");
    Site s;
    s.id = id;
    p->QueryCoords(&s.x, &s.y);
    if (slopeFields) {
      s.hasSlope = true;
      s.slope = number(feature.get(), slopeField);
      s.aspect = number(feature.get(), aspectField);
    }
    sites.push_back(s);
  }
  ComPtr<ISpatialReference> from, to;
  if (auto geo = ComPtr<IUnknown>(points).As<IGeoDataset>()) geo->get_SpatialReference(from.put());
  // The order of tests matters: CreateSpatialReference fills to before SameSpatialReference reads
  // it. When a system is missing or both are the same, the coordinates are used as read, as if
  // already in the raster's system.
  if (from && data::OgrOf(from.get()) && !demWkt.empty() && !sites.empty() &&
      SUCCEEDED(data::CreateSpatialReference(demWkt, to.put())) && !data::SameSpatialReference(from.get(), to.get())) {
    std::vector<double> x, y;
    for (const Site& s : sites) x.push_back(s.x), y.push_back(s.y);
    if (FAILED(data::ProjectPoints(from.get(), to.get(), sites.size(), x.data(), y.data())))
      throw OpError(E_INVALIDARG, "The points cannot be projected into the raster's system.");
    for (size_t i = 0; i < sites.size(); ++i) sites[i].x = x[i], sites[i].y = y[i];
  }
  return sites;
}

// A points result: its table's path and its coordinate system.
class PointsTableObj final : public ComObject<IGeoDataset, ISolarPointsTable> {
 public:
  // Points calls this before it hands the object out. The path and the WKT are what
  // WriteSolarPointFeatures takes as its table and wkt arguments.
  void Set(std::string path, std::string wkt) {
    path_ = std::move(path);
    wkt_ = std::move(wkt);
  }
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    return wkt_.empty() ? data::CreateUnknownSpatialReference(sr) : data::CreateSpatialReference(wkt_, sr);
  }
  HRESULT get_Extent(IEnvelope** extent) override {
    if (extent) *extent = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_TablePath(BSTR* path) override {
    if (!path) return E_POINTER;
    *path = SysAllocString(Wide(path_).c_str());
    return S_OK;
  }
  HRESULT get_Wkt(BSTR* wkt) override {
    if (!wkt) return E_POINTER;
    *wkt = SysAllocString(Wide(wkt_).c_str());
    return S_OK;
  }

 private:
  std::string path_, wkt_;
};

// One run's inputs after checking. surfaceKind 1 selects Area, any other value Points. slopeAspect
// 1 takes normals from the surface, 3 takes them from the points' own fields, and 2 treats the
// ground as flat.
struct Settings {
  int32_t surfaceKind = 1, slopeAspect = 1;
  double heightOffset = 0.0;
  ComPtr<IUnknown> points;
  double zFactor = 1.0;
  solar::Model model;
  SolarPeriod period;
  int32_t dayInterval = 14;
  double hourInterval = 0.5;
  bool each = false;
};

// Copies both settings objects into one struct and checks the values here, since the objects'
// setters store whatever they are given. SolarRadiation calls it first, so a bad setting fails
// before the surface is read.
Settings ReadSettings(IUnknown* topography, IUnknown* solarSettings) {
  auto topo = ComPtr<IUnknown>(topography).As<ITopographySettings>();
  auto sun = ComPtr<IUnknown>(solarSettings).As<ISolarSettings>();
  if (!topo || !sun) throw OpError(E_INVALIDARG, "The topography and solar settings are not given.");
  Settings s;
  VARIANT offset, points;
  VariantInit(&offset);
  VariantInit(&points);
  topo->GetSurface(&s.surfaceKind, &offset, &points);
  if (offset.vt != VT_EMPTY) s.heightOffset = OptionalNumber(&offset, "The height offset").value_or(0.0);
  // The pointer has to be taken over before the VariantClear below, which releases the variant's
  // own reference.
  if (points.vt == VT_UNKNOWN || points.vt == VT_DISPATCH) s.points = points.punkVal;
  VariantClear(&offset);
  VariantClear(&points);
  topo->get_SlopeAspectInputType(&s.slopeAspect);
  topo->get_CalculationDirections(&s.model.directions);
  topo->get_ZFactor(&s.zFactor);
  ComPtr<IUnknown> period;
  sun->get_TimeConfiguration(period.put());
  if (auto p = period.As<ISolarPeriod>()) {
    if (FAILED(p->GetPeriod(&s.period))) throw OpError(E_INVALIDARG, "The time configuration is empty.");
  } else if (period) {
    throw OpError(E_INVALIDARG, "The time configuration is not one this operator knows.");
  } else {
    s.period = SolarPeriod{};  // a whole year when none is given
  }
  sun->get_Latitude(&s.model.latitude);
  sun->get_SkySize(&s.model.skySize);
  sun->get_ZenithDivisions(&s.model.zenithDivisions);
  sun->get_AzimuthDivisions(&s.model.azimuthDivisions);
  sun->get_DiffuseModelType(&s.model.diffuseModel);
  sun->get_DiffuseProportion(&s.model.diffuseProportion);
  sun->get_DayInterval(&s.dayInterval);
  sun->get_HourInterval(&s.hourInterval);
  VARIANT_BOOL each = VARIANT_FALSE;
  sun->get_EachInterval(&each);
  s.each = each != VARIANT_FALSE;
  sun->get_Transmittivity(&s.model.transmittivity);

  const auto& m = s.model;
  // The range tests on doubles negate an inclusion so that NaN, which fails every ordered
  // comparison, is rejected too; testing for < -90 or > 90 would let it pass.
  if (!(m.latitude >= -90.0 && m.latitude <= 90.0)) throw OpError(E_INVALIDARG, "The latitude must lie from -90 to 90.");
  if (m.skySize < 100 || m.skySize > 10000) throw OpError(E_INVALIDARG, "The sky size must lie from 100 to 10000.");
  if (m.directions < 8 || m.directions > 360)
    throw OpError(E_INVALIDARG, "The calculation directions must lie from 8 to 360.");
  if (m.zenithDivisions < 1 || m.azimuthDivisions < 1 || m.zenithDivisions > 1000 || m.azimuthDivisions > 1000)
    throw OpError(E_INVALIDARG, "The zenith and azimuth divisions must lie from 1 to 1000.");
  if (m.diffuseModel != 1 && m.diffuseModel != 2) throw OpError(E_INVALIDARG, "The diffuse model type is not known.");
  if (!(m.diffuseProportion >= 0.0 && m.diffuseProportion < 1.0))
    throw OpError(E_INVALIDARG, "The diffuse proportion must lie from 0 to below 1.");
  if (!(m.transmittivity >= 0.0 && m.transmittivity <= 1.0))
    throw OpError(E_INVALIDARG, "The transmittivity must lie from 0 to 1.");
  if (!(s.zFactor > 0.0) || !std::isfinite(s.zFactor)) throw OpError(E_INVALIDARG, "The z factor must be above 0.");
  if (!std::isfinite(s.heightOffset) || s.heightOffset < 0) throw OpError(E_INVALIDARG, "The height offset must not be below 0.");
  if (s.slopeAspect < 1 || s.slopeAspect > 3) throw OpError(E_INVALIDARG, "The slope and aspect input type is not known.");
  return s;
}

// Puts the band into the form the horizon search and radiation code take. Cell sizes are made
// positive because a north-up raster has a negative geotransform[5]: -30 becomes 30.
solar::Terrain TerrainOf(const WholeBand& dem, double zFactor) {
  solar::Terrain t;
  t.cols = dem.grid.cols;
  t.rows = dem.grid.rows;
  t.z = dem.values;
  t.valid = dem.valid;
  t.cellX = std::fabs(dem.grid.geotransform[1]);
  t.cellY = std::fabs(dem.grid.geotransform[5]);
  t.zFactor = zFactor;
  // Elevations are taken as metres for the air mass; a projected system in
  // feet or the like names its z units through the z factor.
  bool geographic = false;
  // metresPerZ keeps its default for a missing, unreadable or geographic system. With a projected
  // system in feet of 0.3048 m and a z factor of 1 it becomes 0.3048, so a height of 1000 reaches
  // Radiate as 304.8.
  if (!dem.grid.wkt.empty()) {
    OGRSpatialReference sr;
    geographic = sr.importFromWkt(dem.grid.wkt.c_str()) == OGRERR_NONE && sr.IsGeographic();
    if (!geographic && sr.importFromWkt(dem.grid.wkt.c_str()) == OGRERR_NONE)
      t.metresPerZ = zFactor * sr.GetLinearUnits();
  }
  return t;
}

// Runs one solar method per call: the settings are checked, the surface is loaded whole, the sun
// schedule and sky samples are built once, and Area or Points evaluates each location against
// them. The class declares no fields of its own; results travel through items and written.
class SolarRadiationOpObj final : public ComObject<ISolarRadiationOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT SolarRadiation(IGeoDataset* surface, IUnknown* topography, IUnknown* solarSettings, BSTR o0, BSTR o1,
                         BSTR o2, BSTR o3, BSTR o4, BSTR o5, BSTR o6, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Lives outside the lambda because it alters the final code: a successful run with a blank
    // viewshed returns S_FALSE, while a failure code is returned unchanged.
    bool partial = false;
    HRESULT hr = Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      const Settings s = ReadSettings(topography, solarSettings);
      // The places are global, direct, diffuse, duration, sun map, sky map and viewshed. An empty
      // name means the output is not wanted.
      const std::array<std::string, 7> names{Narrow(o0), Narrow(o1), Narrow(o2), Narrow(o3),
                                             Narrow(o4), Narrow(o5), Narrow(o6)};
      const OpInput input = ReadOpInput(surface);
      RequireRasters({input}, "Solar radiation");
      auto ops = PrepareAll(p, {input}, o);
      const WholeBand dem = ReadWhole(ops[0], o, {0, 4});
      const solar::Terrain terrain = TerrainOf(dem, s.zFactor);
      // Schedule and sky depend on the settings, not on the location, so one read-only copy serves
      // all cells, points and threads.
      const solar::Schedule schedule =
          solar::MakeSchedule(s.period, s.model.latitude, s.dayInterval, s.hourInterval, s.each);
      const std::vector<solar::SkySample> sky = solar::MakeSky(s.model);

      auto result = host::MakeArray();
      std::array<ComPtr<IUnknown>, 7> items;
      std::vector<std::string> written;
      try {
        // Both branches add a path to written before they create the output, so the catch below
        // also removes one left half made.
        if (s.surfaceKind == 1)
          Area(terrain, dem, s, schedule, sky, names, o, items, written);
        else
          Points(terrain, dem, s, schedule, sky, names, o, items, written, &partial);
      } catch (...) {
        for (const std::string& w : written) data::RemoveOwnOutput(w);
        throw;
      }
      EndHostProgress();
      for (auto& item : items) result->Add(item.get());
      *out = ComPtr<IUnknown>(result.get()).Detach();
      return S_OK;
    });
    return SUCCEEDED(hr) && partial ? S_FALSE : hr;
  }

 private:
  using Items = std::array<ComPtr<IUnknown>, 7>;

  // The rasters of places 0 to 3, one band per interval.
  void Area(const solar::Terrain& t, const WholeBand& dem, const Settings& s, const solar::Schedule& schedule,
            const std::vector<solar::SkySample>& sky, const std::array<std::string, 7>& names, const RunOptions& o,
            Items& items, std::vector<std::string>& written) {
    const size_t cells = static_cast<size_t>(t.cols) * t.rows;
    const size_t bands = static_cast<size_t>(schedule.bands);
    // NaN is the starting value, so cells without an elevation keep it. An unnamed place stays an
    // empty vector and is skipped when storing. All bands are held at once: 1000 by 1000 cells
    // with 12 bands take 96 MB per named output.
    std::array<std::vector<std::vector<double>>, 4> grids;
    for (size_t k = 0; k < 4; ++k)
      if (!names[k].empty()) grids[k].assign(bands, std::vector<double>(cells, std::nan("")));
    Progress progress(o, 0.1, 0.9);
    progress.SetSteps(t.rows);
    const solar::HorizonSearch search(t, s.model.directions);
    solar::ForRows(t.rows, o.threads, [&](int32_t r) {
      // These buffers belong to one row's call, and each cell is stored at its own index in grids,
      // so rows on different threads need no lock.
      solar::Radiation rad;
      std::vector<double> horizon;
      for (int32_t c = 0; c < t.cols; ++c) {
        if (!t.Valid(c, r)) continue;
        double n[3] = {0, 0, 1};
        if (s.slopeAspect == 1) solar::NormalAt(t, c, r, n);
        const double z = t.Z(c, r);
        // The height offset plays no part for areas; the horizon is seen from the ground itself.
        search.Angles(c, r, z, &horizon);
        solar::Radiate(schedule, sky, s.model, n, z * t.metresPerZ, horizon, &rad);
        const size_t i = static_cast<size_t>(r) * t.cols + c;
        // The order must match places 0 to 3 of names. With 100 columns, row 2 and column 5 land
        // at index 205 of each band.
        const std::vector<double>* v[4] = {&rad.global, &rad.direct, &rad.diffuse, &rad.duration};
        for (size_t k = 0; k < 4; ++k)
          if (!grids[k].empty())
            for (size_t b = 0; b < bands; ++b) grids[k][b][i] = (*v[k])[b];
      }
      progress.Advance();
    }, [&] { return progress.Cancelled(); });
    for (size_t k = 0; k < 4; ++k) {
      if (names[k].empty()) continue;
      const OutputTarget target = ChooseOutput(names[k], "");
      written.push_back(target.path);
      WriteBandStack(target, t.cols, t.rows, dem.grid.geotransform, dem.grid.wkt, PixelType::F32, kNoData, grids[k]);
      ComPtr<IGeoDataset> opened;
      HRESULT hr = OpenOutput(target.path, opened.put());
      if (FAILED(hr)) throw OpError(hr, "The output " + target.path + " cannot be opened: " + data::LastErrorMessage());
      items[k] = ComPtr<IUnknown>(opened.get());
    }
  }

  // The points tables of places 0 to 3 and the graphics of places 4 to 6.
  void Points(const solar::Terrain& t, const WholeBand& dem, const Settings& s, const solar::Schedule& schedule,
              const std::vector<solar::SkySample>& sky, const std::array<std::string, 7>& names, const RunOptions& o,
              Items& items, std::vector<std::string>& written, bool* partial) {
    std::vector<Site> sites;
    if (s.points) {
      sites = ReadSites(s.points.get(), dem.grid.wkt, s.slopeAspect == 3);
    } else {
      // The graphics of the surface's middle when no points are given.
      Site middle;
      middle.id = 1;
      const auto& g = dem.grid.geotransform;
      // The full affine transform is applied, so rotated rasters work too. Origin (100, 500),
      // cells of 10 and 4 columns by 2 rows give the point (120, 490).
      middle.x = g[0] + g[1] * t.cols / 2.0 + g[2] * t.rows / 2.0;
      middle.y = g[3] + g[4] * t.cols / 2.0 + g[5] * t.rows / 2.0;
      sites.push_back(middle);
    }
    const auto& g = dem.grid.geotransform;
    // Determinant used below to invert the cell-to-map transform; north-up cells of 10 give 10 *
    // -10 - 0 = -100.
    const double det = g[1] * g[5] - g[2] * g[4];
    struct AtSite {
      // Stays false for a site that is not on a valid cell; its horizon and radiation are then
      // ignored by the outputs.
      bool inside = false;
      std::vector<double> horizon;
      solar::Radiation rad;
    };
    std::vector<AtSite> at(sites.size());
    const solar::HorizonSearch search(t, s.model.directions);
    solar::ForRows(static_cast<int32_t>(sites.size()), o.threads, [&](int32_t i) {
      const Site& site = sites[i];
      // Cell coordinates with cell centres at whole numbers.
      const double dx = site.x - g[0], dy = site.y - g[3];
      // Inverts the transform and steps back half a cell. With origin (100, 500) and north-up
      // cells of 10, the point (125, 475) gives dx 25 and dy -25, so col and row are both -250 /
      // -100 - 0.5 = 2, a cell centre.
      const double col = (g[5] * dx - g[2] * dy) / det - 0.5, row = (-g[4] * dx + g[1] * dy) / det - 0.5;
      const auto c = static_cast<int32_t>(std::lround(col)), r = static_cast<int32_t>(std::lround(row));
      if (!std::isfinite(col) || !std::isfinite(row) || !t.Valid(c, r)) return;
      AtSite& a = at[i];
      a.inside = true;
      const double z = t.Z(c, r) + s.heightOffset;
      // The horizon is searched from the exact position, while elevation and surface normal come
      // from the nearest cell. The height offset raises both the viewpoint and the elevation
      // passed to Radiate.
      search.Angles(col, row, z, &a.horizon);
      double n[3] = {0, 0, 1};
      if (s.slopeAspect == 1) solar::NormalAt(t, c, r, n);
      if (s.slopeAspect == 3) {
        if (!std::isfinite(site.slope) || !std::isfinite(site.aspect)) {
          // The site's slope or aspect was not a number. Taking inside back makes its table values
          // NaN and its viewshed blank.
          a.inside = false;
          return;
        }
        solar::NormalOf(site.slope, site.aspect, n);
      }
      solar::Radiate(schedule, sky, s.model, n, z * t.metresPerZ, a.horizon, &a.rad);
    }, [progress = std::make_shared<Progress>(o)] { return progress->Cancelled(); });

    for (size_t k = 0; k < 4; ++k) {
      if (names[k].empty()) continue;
      written.push_back(names[k]);
      std::ofstream file(names[k], std::ios::trunc);
      if (!file) throw OpError(E_FAIL, "The points result " + names[k] + " cannot be created.");
      // WriteSolarPointFeatures relies on this layout: three fixed columns, then one per band. Two
      // bands give POINTID,X,Y,T0,T1. The 17 digits set below let each double survive the trip
      // through text.
      file << "POINTID,X,Y";
      for (int32_t b = 0; b < schedule.bands; ++b) file << ",T" << b;
      file << '\n' << std::setprecision(17);
      for (size_t i = 0; i < sites.size(); ++i) {
        file << sites[i].id << ',' << sites[i].x << ',' << sites[i].y;
        const std::vector<double>* v[4] = {&at[i].rad.global, &at[i].rad.direct, &at[i].rad.diffuse,
                                           &at[i].rad.duration};
        // A site without a result keeps its row: with two bands, site 3 at (120, 490) reads
        // 3,120,490,nan,nan, and the nan values later become null fields.
        for (int32_t b = 0; b < schedule.bands; ++b)
          file << ',' << (at[i].inside ? (*v[k])[b] : std::nan(""));
        file << '\n';
      }
      // Closing flushes the buffer, so a write that fails late, as on a full disk, shows in the
      // check that follows.
      file.close();
      if (!file) throw OpError(E_FAIL, "The points result " + names[k] + " cannot be written.");
      auto item = ComPtr<PointsTableObj>::Attach(new PointsTableObj());
      item->AddRef();
      item->Set(names[k], dem.grid.wkt);
      items[k] = ComPtr<IUnknown>(static_cast<IGeoDataset*>(item.get()));
    }

    // The graphics, on a sky grid without a place on the ground.
    const int32_t size = s.model.skySize;
    // A geotransform of unit cells with its top left corner at (0, size): a size of 200 covers 0
    // to 200 on both axes.
    const std::array<double, 6> skyGrid{0.0, 1.0, 0.0, static_cast<double>(size), 0.0, -1.0};
    auto graphic = [&](size_t place, const std::vector<std::vector<double>>& bands) {
      if (names[place].empty()) return;
      const OutputTarget target = ChooseOutput(names[place], "");
      written.push_back(target.path);
      WriteBandStack(target, size, size, skyGrid, "", PixelType::F32, kNoData, bands);
      ComPtr<IGeoDataset> opened;
      HRESULT hr = OpenOutput(target.path, opened.put());
      if (FAILED(hr)) throw OpError(hr, "The output " + target.path + " cannot be opened: " + data::LastErrorMessage());
      items[place] = ComPtr<IUnknown>(opened.get());
    };
    if (!names[4].empty()) {
      std::vector<std::vector<double>> bands;
      for (int32_t b = 0; b < schedule.sunMapBands; ++b) bands.push_back(solar::SunMapGraphic(schedule, size, b));
      graphic(4, bands);
    }
    if (!names[5].empty()) graphic(5, {solar::SkyMapGraphic(s.model, size)});
    if (!names[6].empty()) {
      std::vector<std::vector<double>> bands;
      for (const AtSite& a : at) {
        // A site without a result still gets a band, filled with NaN, so that band n, counted from
        // 1, belongs to POINTID n. Only this output marks the run as partial; the tables do not.
        if (!a.inside) *partial = true;
        bands.push_back(a.inside ? solar::ViewshedGraphic(a.horizon, size)
                                 : std::vector<double>(static_cast<size_t>(size) * size, std::nan("")));
      }
      if (bands.empty()) throw OpError(E_INVALIDARG, "The input points hold no point.");
      graphic(6, bands);
    }
  }
};

}  // namespace

// The static's initialiser runs on the first call, and later calls return the stored answer,
// success or failure. The settings are registered only if the operator's own registration
// succeeded.
bool RegisterSolarRadiationOps() {
  static const bool done =
      RegisterHostClass(CLSID_RasterSolarRadiationOp, Creator<SolarRadiationOpObj>()) && RegisterSolarSettings();
  return done;
}

}  // namespace quor::raster
