/*
 * Builds a synthetic elevation raster from a height function, runs the viewshed operator on it and
 * hands the two output rasters back as plain vectors that tests can compare cell by cell. A
 * DemSpec gives terrain and georeferencing, ObserverSpec and RunSpec give the points and settings,
 * and RunOperator carries them through observer conversion, elevation, tallying, grouping, the run
 * and the read-back into a RunOutput. Columns come before rows in each callback and accessor.
 * StageTracker plugs into the run's cancel pointer to record what was asked and to stop at a
 * chosen call.
 */
#pragma once
// The operator run on a generated DEM: a w x h memory DEM of cellDeg-degree
// cells on WGS84, observers on DEM cells, grouped as the tool groups them,
// one operator run with either method, and the outputs read back
// (NoData as -1 and NaN).
#include "GPZUFunctions/viewshed/op/CollectObservers.h"
#include "GPZUFunctions/viewshed/op/GeodesicViewshedOp.h"
#include "GPZUFunctions/viewshed/op/ObserverGroups.h"
#include "tests/support/module_strings.h"
#include "tests/viewshed/gridindex/support.h"

#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <gtest/gtest.h>
#include <ogr_geometry.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace optest {

using quor::ComPtr;
using namespace GPZUViewshed;

// Row 0 is the northern row, so latitude falls as the row grows. Lon and Lat give cell centres:
// with the defaults Lon(0) is 20.0005 and Lat(0) is 9.9995.
struct DemSpec {
  int32_t w = 60, h = 60;
  double lon0 = 20.0, latTop = 10.0, cellDeg = 0.001;
  std::function<double(int32_t, int32_t)> height = [](int32_t, int32_t) { return 0.0; };
  double Lon(int32_t c) const { return lon0 + (c + 0.5) * cellDeg; }
  double Lat(int32_t r) const { return latTop - (r + 0.5) * cellDeg; }
};

inline DemSpec Flat() { return {}; }
inline DemSpec Wall() {
  DemSpec d;
  // Three columns of 60 m with vertical sides and a flat top, the same in every row, so an
  // observer west of column 33 has the ground beyond hidden.
  d.height = [](int32_t c, int32_t) { return c >= 33 && c <= 35 ? 60.0 : 0.0; };
  return d;
}
inline DemSpec Ridge() {
  DemSpec d;
  // The crest is 80 m at column 36 and drops 8 m a column, reaching 0 at columns 26 and 46; the
  // max keeps the ground beyond flat instead of sinking below 0.
  d.height = [](int32_t c, int32_t) { return std::max(0.0, 80.0 - 8.0 * std::abs(c - 36)); };
  return d;
}
inline DemSpec Cone() {
  DemSpec d;
  // The apex of 80 m is at column 34, row 30, and the slope is straight: 6 cells away the height
  // is 40, and from 12 cells outward it is 0.
  d.height = [](int32_t c, int32_t r) { return 80.0 * std::max(0.0, 1.0 - std::hypot(c - 34.0, r - 30.0) / 12.0); };
  return d;
}
inline DemSpec Dome() {
  DemSpec d;
  d.height = [](int32_t c, int32_t r) {
    const double q = (c - 34.0) * (c - 34.0) + (r - 30.0) * (r - 30.0);
    // A smooth hill with no edge: 6 cells from the top q is 36, so the height is 100 * exp(-0.5),
    // about 60.7 m.
    return 100.0 * std::exp(-q / 72.0);
  };
  return d;
}

struct ObserverSpec {
  int32_t column = 20, row = 30;
  double offset = 2.0;  // metres above the DEM
};

struct RunSpec {
  bool allSightLines = false;
  bool frequency = true;
  bool agl = false;
  double outerRadius = 2500.0;  // metres
  ITrackCancel* cancel = nullptr;
  bool wide = false;  // 32-bit cell indexes
};

struct RunOutput {
  int32_t columns = 0, rows = 0;
  std::vector<int64_t> counts;  // -1: NoData
  std::vector<float> agl;       // NaN: NoData
  size_t groups = 0;
  bool cancelled = false;
  std::vector<ObserverGroups::Message> messages;
  // Row-major, the order in which ReadBand fills the vector. There is no bounds check, and counts
  // is empty when the run was cancelled during construction, so check cancelled first.
  int64_t Count(int32_t c, int32_t r) const { return counts[static_cast<size_t>(r) * columns + c]; }
  // Filled only when the run asked for agl and got past construction; otherwise the vector is
  // empty and must not be indexed.
  float Agl(int32_t c, int32_t r) const { return agl[static_cast<size_t>(r) * columns + c]; }
};

// The raster's band 0 as doubles, NaN where it has no data.
inline std::vector<double> ReadBand(IRasterDataset* ds, int32_t w, int32_t h) {
  ComPtr<IRaster> back;
  ds->CreateDefaultRaster(back.put());
  ComPtr<IPnt> size, origin;
  quor::data::CreatePnt(w, h, size.put());
  quor::data::CreatePnt(0, 0, origin.put());
  ComPtr<IPixelBlock> block;
  back->CreatePixelBlock(size.get(), block.put());
  back->Read(origin.get(), block.get());
  std::vector<double> out;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      Variant v;
      block->GetVal(0, c, r, &v);
      // An empty variant is how the block reports a cell without data; NaN keeps it apart from a
      // genuine 0.
      out.push_back(v.IsEmpty() ? std::nan("") : v.AsDouble());
    }
  return out;
}

// The observers split into groups over the whole extent, as the tool splits
// them; the cell size (metres) at the extent's centre.
inline double SplitOverExtent(const WKSEnvelope& e, const EarthModel& earth, double cellDeg, double highest,
                              ObserverGroups* observers) {
  OGRPolygon area;
  // addRingDirectly hands the ring to the polygon, which deletes it, so the raw pointer must not
  // be deleted here.
  auto ring = new OGRLinearRing();
  ring->addPoint(e.XMin, e.YMin);
  ring->addPoint(e.XMax, e.YMin);
  ring->addPoint(e.XMax, e.YMax);
  ring->addPoint(e.XMin, e.YMax);
  ring->closeRings();
  area.addRingDirectly(ring);
  // The latitude goes in before the longitude, the reverse of the x, y order used for the ring
  // points. The result is in metres although cellDeg is in degrees.
  const double cellSize = CellSideLengths(earth, (e.YMin + e.YMax) / 2, (e.XMin + e.XMax) / 2, cellDeg, cellDeg);
  observers->SplitUntilSmall(area, earth, cellSize, highest);
  return cellSize;
}

// An output of the DEM's grid with every cell NoData, as the tool makes it.
inline void MakeOutput(const DemSpec& d, ISpatialReference* sr, rstPixelType type, double noData,
                       ComPtr<IRasterDataset>* ds, ComPtr<IRaster>* raster) {
  quor::data::RasterCreateOptions o;
  o.originX = d.lon0;
  // The raster's origin is its lower left corner, while DemSpec holds the top edge: 10.0 - 60 *
  // 0.001 gives 9.94.
  o.originY = d.latTop - d.h * d.cellDeg;
  o.columns = d.w;
  o.rows = d.h;
  o.cellX = o.cellY = d.cellDeg;
  o.pixelType = type;
  o.spatialReference = sr;
  o.hasNoData = true;
  o.noData = noData;
  // ASSERT_EQ returns from the enclosing function, which is why this helper returns void and
  // passes its results through pointers.
  ASSERT_EQ(quor::data::CreateMemoryRasterDataset("out", o, ds->put()), S_OK);
  (*ds)->CreateDefaultRaster(raster->put());
  ComPtr<IPnt> at, size;
  quor::data::CreatePnt(0, 0, at.put());
  quor::data::CreatePnt(d.w, d.h, size.put());
  ASSERT_EQ(quor::host::As<IRasterEdit>(raster->get())->Erase(at.get(), size.get()), S_OK);
}

// The steps depend on each other: observers need their elevations and tally codes before they are
// split into groups, and the operator needs the finished groups, the cell size and the output
// pixel type.
inline RunOutput RunOperator(const DemSpec& d, const std::vector<ObserverSpec>& observerSpecs, const RunSpec& run) {
  RunOutput result;
  ComPtr<IRaster> dem = gridtest::MemoryDem<float>(
      d.w, d.h, d.lon0, d.latTop, d.cellDeg, [&](int32_t c, int32_t r) { return d.height(c, r); },
      [](int32_t, int32_t) { return true; });
  ComPtr<IRasterDataset> demDs;
  quor::host::As<IRaster2>(dem.get())->get_RasterDataset(demDs.put());
  auto props = quor::host::As<IRasterProps>(dem.get());
  ComPtr<ISpatialReference> sr;
  props->get_SpatialReference(sr.put());
  const WKSEnvelope e = gridtest::ExtentOf(dem.get());

  EarthModel earth = gridtest::EarthOf(sr.get());
  // Set before the split, because both the cell size and the grouping are computed from this earth
  // model, as is the run itself.
  earth.SetRefraction(0.13);

  ParameterUnitsInput units;
  units.values[kOuterRadius] = ParameterValue::Number(run.outerRadius);
  units.horizontalFactor = 1.0;
  ObserverGroups observers;
  int32_t oid = 1;
  // Starting at 0 means terrain that lies wholly below zero still reports 0 as its highest point.
  double highest = 0.0;
  for (int32_t r = 0; r < d.h; ++r)
    for (int32_t c = 0; c < d.w; ++c) highest = std::max(highest, d.height(c, r));
  for (const ObserverSpec& s : observerSpecs) {
    // The same input is reused with just the offset replaced, and converted again for each
    // observer, so the outer radius stays common to all of them.
    units.values[kObserverOffset] = ParameterValue::Number(s.offset);
    ObserverParameters p = ObserverParameters::Convert(units);
    // Object ids follow the order of observerSpecs from 1, and tests that check observer bits rely
    // on it. The z of 0 is a placeholder until ElevateFromDem.
    observers.Add(Observer::FromFeature(quorGeometryPoint, {{{d.Lon(s.column), d.Lat(s.row), 0}}}, oid++, p));
  }
  observers.ElevateFromDem(MakeDemCells(dem.get(), nullptr), 1.0, e, d.cellDeg, d.cellDeg);
  // Catches an observer lost while being elevated, which would otherwise show up only as odd
  // counts later.
  EXPECT_EQ(observers.observers.size(), observerSpecs.size());
  // With code 1 for everyone a cell's value is the number of observers that see it. With a bit
  // each, a cell seen by the first two holds 1 + 2 = 3.
  if (run.frequency)
    observers.SetTallyCode(1);
  else
    observers.AssignObserverBits();
  const double cellSize = SplitOverExtent(e, earth, d.cellDeg, highest, &observers);
  result.groups = observers.groups.size();

  const int32_t mode = run.frequency ? kModeFrequency : kModeObservers;
  const OutputPixelChoice pixel = ChooseOutputPixelType(mode, observers.observers.size());
  auto messages = quor::host::MakeMessages();
  OperatorInputs oi;
  oi.cancel = run.cancel;
  oi.analysisMode = mode;
  oi.outputPixelType = pixel.pixelType;
  oi.threadCount = 3;
  oi.messages = messages.get();
  oi.analysisDataset = demDs.get();
  oi.analysisRaster = dem.get();
  // The operator is given plain pointers to locals of this function. They are declared before op
  // and therefore outlive it.
  oi.observers = &observers;
  oi.allSightLines = run.allSightLines;
  oi.frequency = run.frequency;
  oi.earth = &earth;
  oi.cellSize = cellSize;
  // The factory chooses the index width from the sizes passed in, not from the raster, so claiming
  // 70000 columns gives 32-bit indexes on the same small DEM.
  auto op = run.wide ? CreateGeodesicViewshedOp(oi, 70000, 3) : CreateGeodesicViewshedOp(oi, d.w, d.h);
  result.columns = d.w;
  result.rows = d.h;
  // A cancel during construction ends here, before any output exists: groups, columns and rows are
  // set, counts and agl stay empty.
  if (op->IsCancelled()) {
    result.cancelled = true;
    return result;
  }
  ComPtr<IRasterDataset> outDs, aglDs;
  ComPtr<IRaster> out, aglOut;
  MakeOutput(d, sr.get(), static_cast<rstPixelType>(pixel.pixelType), pixel.noData, &outDs, &out);
  if (run.agl) MakeOutput(d, sr.get(), PT_FLOAT, -3.4028234663852886e38, &aglDs, &aglOut);
  // Without agl the last two pointers are null. The outputs must be in place before Run, since
  // with several groups the results are merged into them during the run.
  op->SetRasters(outDs.get(), out.get(), aglDs.get(), aglOut.get());
  if (run.agl) op->CreateAglRaster();
  op->Run();
  result.cancelled = op->IsCancelled();
  // The tool writes a single group's outputs only after a run that went
  // through.
  if (!result.cancelled && observers.groups.size() == 1) {
    // With more than one group these writers are not called, and the read-back shows what the run
    // itself merged.
    EXPECT_EQ(op->WriteFirstOutput(), S_OK);
    if (run.agl) {
      EXPECT_EQ(op->WriteSecondOutput(), S_OK);
    }
  }
  // Only NaN differs from itself, so v == v separates cells with data from NoData, which becomes
  // -1.
  for (double v : ReadBand(outDs.get(), d.w, d.h)) result.counts.push_back(v == v ? static_cast<int64_t>(v) : -1);
  if (run.agl)
    for (double v : ReadBand(aglDs.get(), d.w, d.h)) result.agl.push_back(static_cast<float>(v));
  return result;
}

// A tracker whose progressor is itself: logs the progressor's message at
// every Continue and answers false from call number stopAt on (0: never).
class StageTracker final : public quor::data::ComObject<ITrackCancel, IStepProgressor> {
 public:
  explicit StageTracker(size_t stopAt = 0) : stopAt_(stopAt) {}
  HRESULT Cancel() override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Continue(VARIANT_BOOL* goOn) override {
    // Logged before the decision, so the refused call is in the log too: with stopAt 3, calls 1
    // and 2 go on, call 3 is refused and the log holds 3 entries.
    log.push_back(message_);
    *goOn = stopAt_ == 0 || log.size() < stopAt_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Progressor(IStepProgressor** p) override {
    // QueryInterface adds a reference, so the caller can release the progressor as it would a
    // separate object.
    return QueryInterface(uuidof<IStepProgressor>(), reinterpret_cast<void**>(p));
  }
  HRESULT put_Message(BSTR m) override {
    // A null BSTR is an empty string. The message stays until the next one is set, so several
    // Continue calls may log the same text.
    message_ = m ? m : L"";
    messages.push_back(message_);
    return S_OK;
  }
  HRESULT put_MinRange(int32_t) override { return S_OK; }
  HRESULT put_MaxRange(int32_t v) override { return maxRange = v, S_OK; }
  HRESULT put_StepValue(int32_t) override { return S_OK; }
  HRESULT put_Position(int32_t) override { return S_OK; }
  HRESULT get_Position(int32_t*) override { return S_OK; }
  HRESULT Step() override { return ++steps, S_OK; }
  HRESULT Show() override { return S_OK; }
  HRESULT Hide() override { return S_OK; }

  std::vector<std::wstring> log;       // message at each Continue
  std::vector<std::wstring> messages;  // every message set
  int32_t maxRange = 0;
  int32_t steps = 0;

 private:
  size_t stopAt_;
  std::wstring message_;
};

}  // namespace optest
