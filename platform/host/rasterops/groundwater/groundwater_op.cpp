// The groundwater operator (both of its classes) as a host class: Darcy
// flow and velocity, particle tracking and the porous puff. Rules:
// docs/raster-operators.md, "Groundwater operator".
#include "platform/host/data/geometry.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/shape.h"
#include "platform/host/gp/services.h"
#include "platform/host/rasterops/band_list.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/groundwater/darcy.h"
#include "platform/host/rasterops/groundwater/particle_track.h"
#include "platform/host/rasterops/groundwater/porous_puff.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/rasterops/progress.h"
#include "platform/host/rasterops/vector_output.h"

#include <ogrsf_frmts.h>

#include <cmath>

namespace quor::raster {

namespace {

using namespace ops;

constexpr OutType kFloat{PixelType::F32, std::nullopt};

// The track as polylines: one feature a step, with the time and the path
// length at its end, its direction and its mean velocity.
void WriteTrackLines(const std::string& path, const std::vector<TrackPoint>& track, const std::string& wkt,
                     Progress& progress) {
  NewVectorFile file(path, "track polyline");
  OGRSpatialReference srs;
  // An empty or unreadable projection text does not stop the run; the layer is then made without a
  // spatial reference.
  const bool hasSrs = !wkt.empty() && srs.importFromWkt(wkt.c_str()) == OGRERR_NONE;
  // Keeps x as easting or longitude and y as northing or latitude, even where the reference
  // system's definition lists latitude first. The points below are added in x, y order.
  if (hasSrs) srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer* layer = file.get()->CreateLayer(file.layer().c_str(), hasSrs ? &srs : nullptr, wkbLineString, nullptr);
  if (!layer) throw OpError(E_FAIL, std::string("The track layer cannot be made: ") + CPLGetLastErrorMsg());
  for (const char* name : {"Time", "PLength", "FlowDir", "FlowVel"}) {
    OGRFieldDefn field(name, OFTReal);
    if (layer->CreateField(&field) != OGRERR_NONE) throw OpError(E_FAIL, std::string("Cannot add the field ") + name);
  }
  // Each feature joins a point to the one before it, so n points give n - 1 lines, and a track
  // that holds only its source gives an empty layer.
  for (size_t k = 1; k < track.size(); ++k) {
    if (k % 4096 == 0) {
      progress.ThrowIfPolledCancelled();
      progress.Report(double(k) / double(track.size()));
    }
    const TrackPoint &a = track[k - 1], &b = track[k];
    OGRFeature feature(layer->GetLayerDefn());
    OGRLineString line;
    line.addPoint(a.x, a.y);
    line.addPoint(b.x, b.y);
    feature.SetGeometry(&line);
    // This is the bearing of the straight line actually drawn, clockwise from north, not the
    // field's direction stored in TrackPoint.
    double dir = std::atan2(b.x - a.x, b.y - a.y) * 180.0 / 3.14159265358979323846;
    feature.SetField("Time", b.time);
    feature.SetField("PLength", b.length);
    feature.SetField("FlowDir", dir < 0 ? dir + 360.0 : dir);
    // Length 100 to 150 over time 10 to 35 gives 50 / 25 = 2. TrackParticle adds a point only
    // after a step whose dt is above 0.
    feature.SetField("FlowVel", (b.length - a.length) / (b.time - a.time));
    file.Write(layer, &feature);
  }
  // Comes last, so an exception while writing leaves the function before the file is kept.
  file.Keep();
}

// Darcy and ParticleTrack run under Guarded and settle their own output names, since they may
// produce several outputs or none as a dataset. PorousPuff has exactly one raster and takes its
// target from Run.
class GroundwaterOpObj final : public ComObject<IGroundwaterOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT DarcyFlow(IGeoDataset* head, IGeoDataset* porosity, IGeoDataset* thickness, IGeoDataset* transmissivity,
                    VARIANT_BOOL wantDirection, VARIANT_BOOL wantMagnitude, IUnknown** out) override {
    // The residual is written in any case and comes first in the list; the two flags only add
    // bands after it.
    return Darcy(head, porosity, thickness, transmissivity, true, wantDirection != VARIANT_FALSE,
                 wantMagnitude != VARIANT_FALSE, out);
  }
  HRESULT DarcyVelocity(IGeoDataset* head, IGeoDataset* porosity, IGeoDataset* thickness, IGeoDataset* transmissivity,
                        IUnknown** out) override {
    // Without the residual, direction takes the first place and magnitude the second.
    return Darcy(head, porosity, thickness, transmissivity, false, true, true, out);
  }

  HRESULT ParticleTrack(IGeoDataset* direction, IGeoDataset* magnitude, IUnknown* source, BSTR trackFile,
                        VARIANT stepLength, VARIANT trackingTime, IGeoDataset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      auto point = ComPtr<IUnknown>(source).As<IPoint>();
      if (!point) throw OpError(E_INVALIDARG, "No source point is given.");
      double x = 0, y = 0;
      point->QueryCoords(&x, &y);
      // Copied to a string up here because the name trackFile is reused below for the pending
      // output, which hides the parameter.
      const std::string file = Narrow(trackFile);
      if (file.empty()) throw OpError(E_INVALIDARG, "No track file is named.");
      // The result keeps the order of the list: direction is ops[0] and magnitude ops[1]. Swapping
      // them would pass the grid check and still give a wrong track.
      auto ops = PrepareAll(p, {ReadOpInput(direction), ReadOpInput(magnitude)}, o);
      const WholeBand dir = ReadWhole(ops[0], o, {0, 2});
      const WholeBand mag = ReadWhole(ops[1], o, {1, 2});
      TrackSettings s;
      // No step length: one cell.
      s.stepLength = OptionalNumber(&stepLength, "The step length")
                         .value_or(std::min(std::abs(dir.grid.geotransform[1]), std::abs(dir.grid.geotransform[5])));
      // 0 stands for no time limit, so TrackParticle then runs until the field or the step limit
      // ends the track.
      s.trackingTime = OptionalNumber(&trackingTime, "The tracking time").value_or(0.0);
      Progress tracing(o, 0.2, 0.6), writing(o, 0.6, 1.0);
      const std::vector<TrackPoint> track = TrackParticle(dir, mag, x, y, s, &tracing);
      BSTR name = nullptr;
      get_OutputName(0, &name);
      // Narrow's result is held in its own string, so the BSTR can be freed straight after.
      const std::string named = Narrow(name);
      SysFreeString(name);
      // The track file is written whole beside its name and linked into
      // place last, so a failed or cancelled run leaves the old one, or none.
      data::PendingOutput trackFile;
      if (FAILED(trackFile.Reserve(file, host::RunOverwrite() > 0)))
        throw OpError(E_FAIL, "The track file " + file + " cannot be created: " + data::LastErrorMessage());
      WriteTrackFile(trackFile.Path(), track, &writing);
      // The polylines are optional and are made before the commit, so a failure here also keeps
      // the new track file from taking its name.
      if (!named.empty()) WriteTrackLines(named, track, dir.grid.wkt, writing);
      // Last chance to cancel: after the commit the new track file is in place.
      writing.ThrowIfCancelled();
      if (FAILED(trackFile.Commit()))
        throw OpError(E_FAIL, "The track file " + file + " cannot be written: " + data::LastErrorMessage());
      EndHostProgress();
      // Success with *out still null, so a caller must test the pointer and not only the result
      // code.
      if (named.empty()) return S_OK;  // the track file alone
      ComPtr<IFeatureClass> fc;
      HRESULT hr = data::OpenFeatureClass(named, fc.put());
      if (FAILED(hr)) return Post(hr, kMsgAnalysisFailed, data::LastErrorMessage());
      *out = fc.As<IGeoDataset>().Detach();
      return *out ? S_OK : E_NOINTERFACE;
    });
  }

  HRESULT PorousPuff(BSTR trackFile, IGeoDataset* porosity, IGeoDataset* thickness, double mass,
                     VARIANT dispersionTime, VARIANT longitudinalDispersivity, VARIANT dispersivityRatio,
                     VARIANT retardation, VARIANT decay, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      // The track is read and its shape worked out before the rasters are prepared, so a malformed
      // track file fails before any band is read.
      const std::vector<TrackPoint> track = ReadTrackFile(Narrow(trackFile));
      PuffSettings s;
      s.mass = mass;
      // This and the longitudinal dispersivity have no default here; when not given they reach
      // ShapeOf as empty optionals.
      s.dispersionTime = OptionalNumber(&dispersionTime, "The dispersion time");
      s.longitudinalDispersivity = OptionalNumber(&longitudinalDispersivity, "The longitudinal dispersivity");
      s.dispersivityRatio = OptionalNumber(&dispersivityRatio, "The dispersivity ratio").value_or(3.0);
      s.retardation = OptionalNumber(&retardation, "The retardation factor").value_or(1.0);
      s.decay = OptionalNumber(&decay, "The decay coefficient").value_or(0.0);
      const PuffShape shape = ShapeOf(track, s);
      auto ops = PrepareAll(p, {ReadOpInput(porosity), ReadOpInput(thickness)}, o);
      const WholeBand n = ReadWhole(ops[0], o, {0, 3});
      const WholeBand b = ReadWhole(ops[1], o, {1, 3});
      // The output takes the porosity raster's grid.
      WriteWhole(n.grid, kFloat, PuffCells(shape, s.mass, s.decay, n, b), t, o, {2, 3});
    });
  }

 private:
  // Shared by DarcyFlow and DarcyVelocity. DarcyOf computes all three results whatever the flags
  // say; the flags decide only which are written and listed.
  HRESULT Darcy(IGeoDataset* head, IGeoDataset* porosity, IGeoDataset* thickness, IGeoDataset* transmissivity,
                bool wantResidual, bool wantDirection, bool wantMagnitude, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      auto ops = PrepareAll(p, {ReadOpInput(head), ReadOpInput(porosity), ReadOpInput(thickness),
                                ReadOpInput(transmissivity)}, o);
      std::vector<WholeBand> bands;
      // The reads count as steps 0 to 3 of 5, and all the writes share step 4.
      for (int i = 0; i < 4; ++i) bands.push_back(ReadWhole(ops[i], o, {i, 5}));
      // The pointers go into the vector's storage, so they may be taken only once all four bands
      // are pushed: a later push_back could move them. Their order must match the fields of
      // AquiferCells.
      const DarcyCells cells = DarcyOf({&bands[0], &bands[1], &bands[2], &bands[3]});
      auto* list = new WrittenBandList();
      // Attach takes over a reference without adding one, so it is added by hand. Detach below
      // passes that same reference to the caller, while an exception in between releases the list.
      list->AddRef();
      auto result = ComPtr<WrittenBandList>::Attach(list);
      // The wanted outputs in order, each at the next place's name.
      LONG place = 0;
      auto write = [&](const std::vector<double>& v) {
        // The place advances only for outputs that are written: residual and magnitude without
        // direction get places 0 and 1, not 0 and 2.
        const OutputTarget target = OutputTargetOf(place++);
        WriteWhole(bands[0].grid, kFloat, v, target, o, {4, 5});
        result->Add(target);
      };
      if (wantResidual) write(cells.residual);
      if (wantDirection) write(cells.direction);
      if (wantMagnitude) write(cells.magnitude);
      EndHostProgress();
      // Reached only when every wanted band has been written and added; an exception in write
      // skips it.
      result->Keep();
      *out = static_cast<IRasterBandCollection*>(result.Detach());
      return S_OK;
    });
  }
};

}  // namespace

bool RegisterGroundwaterOps() {
  // The static makes registration run once, and later calls return the first result, even a
  // failure. Both class ids create the same object type, and the second is tried only if the first
  // succeeds.
  static const bool done = RegisterHostClass(CLSID_RasterGroundwaterOp, Creator<GroundwaterOpObj>()) &&
                           RegisterHostClass(CLSID_RasterGroundwaterOp2, Creator<GroundwaterOpObj>());
  return done;
}

}  // namespace quor::raster
