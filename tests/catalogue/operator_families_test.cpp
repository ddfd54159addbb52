// Every host operator family made by class ID, as the tools make it: it
// answers its interfaces and the common ones, and a method this platform
// does not compute refuses with "not available on this platform".
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/catalogue_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using quor::ComPtr;
using quor::host::As;

struct Family {
  const char* name;
  CLSID clsid;
  std::vector<IID> interfaces;
  // Calls one method that is not available; answers its HRESULT (null for
  // a family that computes every method).
  std::function<HRESULT(IUnknown*)> unavailable;
};

std::string LastMessage(IUnknown* op) {
  BString text;
  if (auto base = As<IRasterOpBase>(op)) base->get_LastMessage(text.put());
  return *quor::WideToUtf8(text.view());
}

TEST(OperatorFamilies, EachIsMadeByClassIdAndRefusesWhatItDoesNotCompute) {
  quor::raster::RegisterCatalogueOpClasses();
  const Family families[] = {
      // Every neighborhood method computes.
      {"neighborhood", CLSID_RasterNeighborhoodOp, {uuidof<INeighborhoodOp>()}, nullptr},
      // Every generalization method computes.
      {"generalization", CLSID_RasterGeneralizeOp, {uuidof<IGeneralizeOp>()}, nullptr},
      // Every hydrology method computes.
      {"hydrology", CLSID_RasterHydrologyOp, {uuidof<IHydrologyOp>(), uuidof<IHydrologyOp2>()}, nullptr},
      // Every surface method computes.
      {"surface", CLSID_RasterSurfaceOp, {uuidof<ISurfaceOp>(), uuidof<ISurfaceOp2>()}, nullptr},
      {"interpolation", CLSID_RasterInterpolationOp,
       {uuidof<IPointInterpolationOp>(), uuidof<ITopoInterpolationOp>()},
       // The point methods and topo to raster compute; its derived cliff
       // output does not.
       [](IUnknown* o) {
         ComPtr<IUnknown> outs[7];
         ComPtr<IRasterDataset> surface;
         double d = 0;
         return As<ITopoInterpolationOp>(o)->TopoToRaster(
             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &d, nullptr, 20, 0, 0, 1,
             VARIANT_TRUE, 40, &d, &d, 1, 0, &d, &d, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
             VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE, nullptr, outs[0].put(), outs[1].put(), outs[2].put(),
             outs[3].put(), outs[4].put(), outs[5].put(), outs[6].put(), surface.put());
       }},
      // Every extraction method computes.
      {"extraction", CLSID_RasterExtractionOp,
       {uuidof<IExtractionOp>(), uuidof<IExtractionPointsOp>(), uuidof<IExtractionSampleOp>()}, nullptr},
      // Every groundwater method computes, in both classes.
      {"groundwater", CLSID_RasterGroundwaterOp, {uuidof<IGroundwaterOp>()}, nullptr},
      {"groundwater, second class", CLSID_RasterGroundwaterOp2, {uuidof<IGroundwaterOp>()}, nullptr},
      // Every multivariate method computes.
      {"multivariate", CLSID_RasterMultivariateOp, {uuidof<IMultivariateOp>()}, nullptr},
      // Every zonal method computes on raster zones; so does the zonal histogram.
      {"zonal", CLSID_RasterZonalOp, {uuidof<IZonalOp>(), uuidof<IZonalTableOp>()}, nullptr},
      {"solar radiation", CLSID_RasterSolarRadiationOp, {uuidof<ISolarRadiationOp>()}, nullptr},
      {"density", CLSID_RasterDensityOp, {uuidof<IDensityOp>()}, nullptr},
      {"distance", CLSID_RasterDistanceOp, {uuidof<IRasterDistanceOp>(), uuidof<IRasterCostDistanceOp>()}, nullptr},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    ComPtr<IUnknown> op;
    ASSERT_EQ(quor::host::CreateByClass(f.clsid, &op), S_OK);
    for (const IID& iid : f.interfaces) {
      ComPtr<IUnknown> i;
      EXPECT_EQ(op->QueryInterface(iid, i.put_void()), S_OK);
    }
    EXPECT_TRUE(As<IRasterOpBase>(op.get()));
    EXPECT_TRUE(As<IRasterAnalysisPrivate>(op.get()));
    if (!f.unavailable) continue;
    EXPECT_EQ(f.unavailable(op.get()), E_NOTIMPL);
    EXPECT_NE(LastMessage(op.get()).find("is not available on this platform"), std::string::npos)
        << LastMessage(op.get());
  }
}

}  // namespace
