/*
 * Builds the inputs a grid load needs without touching a file. Load takes a raster, usually from
 * MemoryDem, and fills the load's inputs from its extent, an earth model made by EarthOf, and an
 * area whose rings the test adds, for instance with Circle or Box. Inside then gives an
 * independent answer to compare masks against. StopAfter and ScopedEnv steer a run from outside,
 * through its tracker and its environment. The helpers that return values check with EXPECT, since
 * gtest's ASSERT needs a void function, so they run on after a failure.
 */
#pragma once
// Small fixtures of the grid-index tests: points, in-memory DEMs, an earth
// model and a cancel tracker that stops after a number of blocks.
#include "GPZUFunctions/framework/SpatialReferenceFacts.h"
#include "GPZUFunctions/viewshed/gridindex/GridLoader.h"
#include "platform/host/data/object.h"
#include "platform/host/data/raster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace gridtest {

using quor::ComPtr;

// Gives column and row different offsets, so that swapped fields show up: column 3, row 2 has
// datum position (3.25, 2.5) and DEM cell (10, 11). Both must fit Point::Index after the 7 and 9
// are added.
template <class Point>
Point MakePoint(int32_t column, int32_t row, float value) {
  Point p{};
  p.key.column = static_cast<typename Point::Index>(column);
  p.key.row = static_cast<typename Point::Index>(row);
  p.datum.longitude = column * 0.001;
  p.datum.latitude = row * 0.002;
  p.datum.ground[0] = value;
  p.datum.column = static_cast<float>(column) + 0.25f;
  p.datum.row = static_cast<float>(row) + 0.5f;
  p.datum.value = value;
  p.datum.demColumn = static_cast<typename Point::Index>(column + 7);
  p.datum.demRow = static_cast<typename Point::Index>(row + 9);
  return p;
}

inline EarthModel EarthOf(ISpatialReference* sr) {
  SpatialReferenceFacts facts;
  EXPECT_EQ(GetSpatialReferenceFacts(sr, &facts), S_OK);
  EarthModel m;
  InitEarthModel(m, facts, 1.0);
  return m;
}

inline ComPtr<ISpatialReference> Epsg(int code) {
  ComPtr<ISpatialReference> sr;
  EXPECT_EQ(quor::data::CreateSpatialReferenceFromEpsg(code, sr.put()), S_OK);
  return sr;
}

// A w x h memory DEM of the type, cells of `cell` degrees from (x0, yTop);
// value(c, r) gives each value, valid(c, r) whether it has one.
template <class T, class Value, class Valid>
ComPtr<IRaster> MemoryDem(int32_t w, int32_t h, double x0, double yTop, double cell, Value value, Valid valid,
                          int epsg = 4326) {
  quor::data::RasterCreateOptions o;
  o.originX = x0;
  // The origin is the bottom edge: yTop 10 with 20 rows of 0.5 gives 0.
  o.originY = yTop - h * cell;
  o.columns = w;
  o.rows = h;
  o.cellX = o.cellY = cell;
  o.pixelType = quor::data::PixelTraits<T>::type;
  o.spatialReference = Epsg(epsg);
  o.hasNoData = true;
  o.noData = quor::data::DefaultNoData(o.pixelType);
  ComPtr<IRasterDataset> ds;
  EXPECT_EQ(quor::data::CreateMemoryRasterDataset("dem", o, ds.put()), S_OK);
  ComPtr<IRaster> r;
  ds->CreateDefaultRaster(r.put());
  ComPtr<IPnt> size, at;
  quor::data::CreatePnt(w, h, size.put());
  quor::data::CreatePnt(0, 0, at.put());
  ComPtr<IPixelBlock> b;
  EXPECT_EQ(r->CreatePixelBlock(size.get(), b.put()), S_OK);
  T* data = static_cast<T*>(quor::data::PixelData(b.get(), 0));
  uint8_t* mask = quor::data::PixelMask(b.get(), 0);
  // Cells run row by row: with w = 4, k = 5 is column 1, row 1. The product w * h must fit an int.
  for (int32_t k = 0; k < w * h; ++k) {
    const bool ok = valid(k % w, k / w);
    // A cell without a value gets both the NoData value and a cleared mask bit, so the two agree.
    data[k] = ok ? static_cast<T>(value(k % w, k / w)) : static_cast<T>(o.noData);
    quor::data::MaskSet(mask, static_cast<size_t>(k), ok);
  }
  EXPECT_EQ(r.As<IRasterEdit>()->Write(at.get(), b.get()), S_OK);
  return r;
}

inline WKSEnvelope ExtentOf(IRaster* r) {
  ComPtr<IEnvelope> e;
  ComPtr<IRaster>(r).As<IRasterProps>()->get_Extent(e.put());
  WKSEnvelope w;
  e->QueryWKSCoords(&w);
  return w;
}

inline std::vector<WKSPoint> Circle(double cx, double cy, double rx, double ry, int n = 32) {
  std::vector<WKSPoint> ring;
  // The index wraps at n, so the last point equals the first exactly, which cos and sin of a full
  // turn would not ensure. The default 32 gives 33 points.
  for (int i = 0; i <= n; ++i) {
    const double a = 2 * 3.141592653589793 * (i % n) / n;
    ring.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return ring;
}

inline std::vector<WKSPoint> Box(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Inside a polygon by its winding number (another rule than the loader's).
inline bool Inside(const std::vector<WKSPoint>& ring, double x, double y) {
  int wn = 0;
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    const WKSPoint& a = ring[i];
    const WKSPoint& b = ring[i + 1];
    const double side = (b.X - a.X) * (y - a.Y) - (x - a.X) * (b.Y - a.Y);
    // Each edge owns its lower end but not its upper one, so a vertex shared by two edges is not
    // counted twice and horizontal edges count nothing. For Box(0, 0, 2, 2) and the point (1, 1),
    // only the right edge counts, giving 1. The ring must repeat its first point, as no closing
    // edge is added.
    if (a.Y <= y) {
      if (b.Y > y && side > 0) ++wn;
    } else if (b.Y <= y && side < 0) {
      --wn;
    }
  }
  return wn != 0;
}

// The inputs of a load of the DEM, geographic in the EPSG system given;
// the area's rings are the test's.
struct Load {
  ComPtr<IRaster> dem;
  ZuGP::GroupArea area;
  EarthModel earth;
  ZuGP::GridLoadInputs in;

  Load(ComPtr<IRaster> d, int epsgGeographic) : dem(std::move(d)) {
    earth = EarthOf(Epsg(epsgGeographic).get());
    in.dem = dem.get();
    // These pointers lead into this object, so it must outlive the load; the inputs of a copy
    // would still point at the original's area and earth.
    in.area = &area;
    in.earth = &earth;
    in.operatorExtent = ExtentOf(dem.get());
    in.cellSize = 90.0;
    in.stripes = 4;
    in.progressSteps = 5;
    in.blockColumns = in.blockRows = 128;
  }
};

// Continue answers false once `blocks` calls have gone by; counts steps.
class StopAfter final : public quor::data::ComObject<ITrackCancel, IStepProgressor> {
 public:
  explicit StopAfter(int blocks) : left_(blocks) {}
  // The next Continue takes the count to -1 and answers false. Reset does not restore it.
  HRESULT Cancel() override { return left_ = 0, S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Continue(VARIANT_BOOL* goOn) override {
    ++calls;
    *goOn = --left_ >= 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // The tracker is its own progressor, so steps reported through it land in the same object's
  // count.
  HRESULT get_Progressor(IStepProgressor** p) override { return QueryInterface(uuidof<IStepProgressor>(), reinterpret_cast<void**>(p)); }
  HRESULT put_Message(BSTR) override { return S_OK; }
  HRESULT put_MinRange(int32_t) override { return S_OK; }
  HRESULT put_MaxRange(int32_t) override { return S_OK; }
  HRESULT put_StepValue(int32_t) override { return S_OK; }
  HRESULT put_Position(int32_t) override { return S_OK; }
  HRESULT get_Position(int32_t*) override { return S_OK; }
  HRESULT Step() override { return ++steps, S_OK; }
  HRESULT Show() override { return S_OK; }
  HRESULT Hide() override { return S_OK; }
  int calls = 0;
  int steps = 0;

 private:
  int left_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
    // tells a variable that was empty from one that was unset, which the destructor must remove
    // again.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace gridtest
