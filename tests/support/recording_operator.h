#pragma once
// A recording operator for tool tests: one object answering every host
// operator interface of the catalogue, swapped in for the operators' class
// IDs through the object registry. Each call is logged as its method name
// and its inputs described as text; out arguments are cleared and the call
// answers what the test chose (E_FAIL unless told otherwise), so a tool's
// hand-over is checked without computing anything.
//
//   gpzu::test::RecordingOperators rec({CLSID_RasterNeighborhoodOp});
//   ... run the tool ...
//   EXPECT_EQ(rec.calls()[0].method, "FocalStatistics");
//   EXPECT_EQ(rec.calls()[0].args, (std::vector<std::string>{"raster", "3", "neighborhood Circle 3 CELL", "true"}));
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/distance/property_set.h"

namespace gpzu::test {

struct RecordedCall {
  std::string method;
  std::vector<std::string> args;  // the inputs in order; out arguments are not listed
  std::string output;             // output 0's name, as the tool sent it
};

struct RecordingLog {
  std::vector<RecordedCall> calls;
  HRESULT answer = E_FAIL;
  std::optional<VARIANT_BOOL> flag;  // what out flags receive; unset: left as the caller set them
};

inline std::string Describe(const VARIANT& v);
// "null", "raster" (an IGeoDataset), "features <field>" (a feature-class
// descriptor), "neighborhood <text>", "properties[ <name>=<value>...]" (a
// property set, in its order), "object".
inline std::string Describe(IUnknown* p) {
  if (!p) return "null";
  quor::ComPtr<IUnknown> u(p);
  // A text the object hands out, freed.
  auto taken = [](BSTR t) {
    auto s = quor::WideToUtf8(std::wstring_view(t ? t : L"", t ? SysStringLen(t) : 0));
    SysFreeString(t);
    return s.value_or("?");
  };
  if (auto n = u.As<IRasterNeighborhood>()) {
    BSTR t = nullptr;
    n->get_Text(&t);
    return "neighborhood " + taken(t);
  }
  if (auto d = u.As<IFeatureClassDescriptor>()) {
    BSTR t = nullptr;
    d->get_FieldName(&t);
    return "features " + taken(t);
  }
  if (auto set = u.As<IPropertySet>()) {
    std::string text = "properties";
    LONG n = 0;
    set->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
      BSTR name = nullptr;
      set->GetName(i, &name);
      VARIANT v;
      VariantInit(&v);
      set->GetProperty(name, &v);
      const std::string key = taken(name);
      text += " " + key + "=" + Describe(v);
      VariantClear(&v);
    }
    return text;
  }
  if (u.As<IGeoDataset>()) return "raster";
  return "object";
}
inline std::string Describe(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
inline std::string Describe(LONG v) { return std::to_string(v); }
inline std::string Describe(VARIANT_BOOL v) {
  return v == VARIANT_TRUE ? "true" : v == VARIANT_FALSE ? "false" : std::to_string(v);
}
inline std::string Describe(const wchar_t* text) {
  if (!text) return "null";
  return quor::WideToUtf8(std::wstring_view(text, SysStringLen(const_cast<BSTR>(text)))).value_or("?");
}
inline std::string Describe(wchar_t* text) { return Describe(static_cast<const wchar_t*>(text)); }
// "empty", a number, a text or "vt N".
inline std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
      return "empty";
    case VT_I2:
      return std::to_string(v.iVal);
    case VT_I4:
      return std::to_string(v.lVal);
    case VT_R4:
      return Describe(static_cast<double>(v.fltVal));
    case VT_R8:
      return Describe(v.dblVal);
    case VT_BOOL:
      return Describe(v.boolVal);
    case VT_BSTR:
      return Describe(static_cast<const wchar_t*>(v.bstrVal));
    case VT_UNKNOWN:
      return Describe(v.punkVal);
    default:
      return "vt " + std::to_string(v.vt);
  }
}
inline std::string Describe(VARIANT* v) { return v ? Describe(*v) : "null"; }
inline std::string Describe(double* v) { return v ? Describe(*v) : "null"; }
// Out texts and flags: left as the caller set them.
inline std::string Describe(BSTR*) { return "out"; }
inline std::string Describe(VARIANT_BOOL*) { return "out"; }
template <class I>
  requires std::is_base_of_v<IUnknown, I>
std::string Describe(I* p) {
  return Describe(static_cast<IUnknown*>(p));
}

class RecordingOperator final
    : public quor::data::ComObject<INeighborhoodOp, IGeneralizeOp, IHydrologyOp2, ISurfaceOp, ISurfaceOp2,
                                   IPointInterpolationOp, ITopoInterpolationOp, IExtractionOp, IExtractionPointsOp,
                                   IExtractionSampleOp, IGroundwaterOp, IMultivariateOp, IZonalOp, IZonalTableOp,
                                   IZonalHistogramOp, ISolarRadiationOp, IDensityOp, IRasterDistanceOp,
                                   IRasterCostDistanceOp, IRasterOpBase, quor::data::AnalysisPrivateBase> {
 public:
  explicit RecordingOperator(std::shared_ptr<RecordingLog> log) : log_(std::move(log)) {}

  HRESULT BlockStatistics(IGeoDataset* a0, LONG a1, IUnknown* a2, VARIANT_BOOL a3, IGeoDataset** a4) override {
    Clear(a4);
    return Record("BlockStatistics", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT Filter(IGeoDataset* a0, LONG a1, VARIANT_BOOL a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("Filter", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT FocalStatistics(IGeoDataset* a0, LONG a1, IUnknown* a2, VARIANT_BOOL a3, IGeoDataset** a4) override {
    Clear(a4);
    return Record("FocalStatistics", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT FocalFlow(IGeoDataset* a0, VARIANT* a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("FocalFlow", {Describe(a0), Describe(a1)});
  }
  HRESULT PointStatistics(IUnknown* a0, LONG a1, IUnknown* a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("PointStatistics", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT LineStatistics(IUnknown* a0, LONG a1, double a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("LineStatistics", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT Aggregate(IGeoDataset* a0, LONG a1, LONG a2, VARIANT_BOOL a3, VARIANT_BOOL a4, IGeoDataset** a5) override {
    Clear(a5);
    return Record("Aggregate", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4)});
  }
  HRESULT BoundaryClean(IGeoDataset* a0, LONG a1, VARIANT_BOOL a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("BoundaryClean", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT Expand(IGeoDataset* a0, LONG a1, VARIANT* a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("Expand", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT MajorityFilter(IGeoDataset* a0, VARIANT_BOOL a1, VARIANT_BOOL a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("MajorityFilter", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT Nibble(IGeoDataset* a0, IGeoDataset* a1, VARIANT_BOOL a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("Nibble", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT RegionGroup(IGeoDataset* a0, VARIANT_BOOL a1, VARIANT_BOOL a2, VARIANT_BOOL a3, VARIANT* a4,
                      IGeoDataset** a5) override {
    Clear(a5);
    return Record("RegionGroup", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4)});
  }
  HRESULT Reserved9() override { return Record("Reserved9", {}); }
  HRESULT Shrink(IGeoDataset* a0, LONG a1, VARIANT* a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("Shrink", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT Thin(IGeoDataset* a0, VARIANT_BOOL a1, VARIANT_BOOL a2, VARIANT_BOOL a3, VARIANT* a4,
               IGeoDataset** a5) override {
    Clear(a5);
    return Record("Thin", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4)});
  }
  HRESULT Basin(IGeoDataset* a0, IGeoDataset** a1) override {
    Clear(a1);
    return Record("Basin", {Describe(a0)});
  }
  HRESULT Fill(IGeoDataset* a0, VARIANT* a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("Fill", {Describe(a0), Describe(a1)});
  }
  HRESULT FlowAccumulation(IGeoDataset* a0, VARIANT* a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("FlowAccumulation", {Describe(a0), Describe(a1)});
  }
  HRESULT FlowDirection(IGeoDataset* a0, VARIANT_BOOL a1, VARIANT_BOOL a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("FlowDirection", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT FlowLength(IGeoDataset* a0, VARIANT_BOOL a1, VARIANT* a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("FlowLength", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT Sink(IGeoDataset* a0, IGeoDataset** a1) override {
    Clear(a1);
    return Record("Sink", {Describe(a0)});
  }
  HRESULT SnapPourPoint(IGeoDataset* a0, IGeoDataset* a1, double a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("SnapPourPoint", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT StreamLink(IGeoDataset* a0, IGeoDataset* a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("StreamLink", {Describe(a0), Describe(a1)});
  }
  HRESULT StreamOrder(IGeoDataset* a0, IGeoDataset* a1, LONG a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("StreamOrder", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT StreamToFeature(IGeoDataset* a0, IGeoDataset* a1, VARIANT_BOOL a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("StreamToFeature", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT Watershed(IGeoDataset* a0, IGeoDataset* a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("Watershed", {Describe(a0), Describe(a1)});
  }
  HRESULT FlowAccumulationInteger(IGeoDataset* a0, VARIANT* a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("FlowAccumulationInteger", {Describe(a0), Describe(a1)});
  }
  HRESULT HillShade(IGeoDataset* a0, double a1, double a2, VARIANT_BOOL a3, VARIANT* a4, IGeoDataset** a5) override {
    Clear(a5);
    return Record("HillShade", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4)});
  }
  HRESULT Slope(IGeoDataset* a0, LONG a1, VARIANT* a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("Slope", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT Aspect(IGeoDataset* a0, IGeoDataset** a1) override {
    Clear(a1);
    return Record("Aspect", {Describe(a0)});
  }
  HRESULT CutFill(IGeoDataset* a0, IGeoDataset* a1, VARIANT* a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("CutFill", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT Contour(IGeoDataset* a0, double a1, VARIANT* a2, VARIANT* a3, IGeoDataset** a4) override {
    Clear(a4);
    return Record("Contour", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT Curvature(IGeoDataset* a0, VARIANT_BOOL a1, VARIANT_BOOL a2, VARIANT* a3, IGeoDataset** a4) override {
    Clear(a4);
    return Record("Curvature", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT ContourList(IGeoDataset* a0, VARIANT* a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("ContourList", {Describe(a0), Describe(a1)});
  }
  HRESULT Reserved10() override { return Record("Reserved10", {}); }
  HRESULT Reserved11() override { return Record("Reserved11", {}); }
  HRESULT Visibility(IGeoDataset* a0, IGeoDataset* a1, LONG a2, VARIANT* a3, VARIANT* a4, IGeoDataset** a5) override {
    Clear(a5);
    return Record("Visibility", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4)});
  }
  HRESULT Visibility(IGeoDataset* a0, IGeoDataset* a1, LONG a2, VARIANT_BOOL a3, VARIANT* a4, VARIANT* a5, VARIANT* a6,
                     VARIANT* a7, VARIANT* a8, VARIANT* a9, VARIANT* a10, VARIANT* a11, VARIANT* a12, VARIANT* a13,
                     VARIANT* a14, IGeoDataset** a15, IGeoDataset** a16) override {
    Clear(a15);
    Clear(a16);
    return Record("Visibility", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5),
                                 Describe(a6), Describe(a7), Describe(a8), Describe(a9), Describe(a10), Describe(a11),
                                 Describe(a12), Describe(a13), Describe(a14)});
  }
  HRESULT Idw(IGeoDataset* a0, double a1, IUnknown* a2, VARIANT* a3, IGeoDataset** a4) override {
    Clear(a4);
    return Record("Idw", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT Kriging(IGeoDataset* a0, LONG a1, IUnknown* a2, VARIANT_BOOL a3, VARIANT* a4, IGeoDataset** a5) override {
    Clear(a5);
    return Record("Kriging", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4)});
  }
  HRESULT KrigingWithSemivariogram(IGeoDataset* a0, IUnknown* a1, IUnknown* a2, VARIANT_BOOL a3, VARIANT* a4,
                                   IGeoDataset** a5) override {
    Clear(a5);
    return Record("KrigingWithSemivariogram", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4)});
  }
  HRESULT Spline(IGeoDataset* a0, LONG a1, VARIANT* a2, VARIANT* a3, IGeoDataset** a4) override {
    Clear(a4);
    return Record("Spline", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT Trend(IGeoDataset* a0, LONG a1, LONG a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("Trend", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT NaturalNeighbor(IGeoDataset* a0, IGeoDataset** a1) override {
    Clear(a1);
    return Record("NaturalNeighbor", {Describe(a0)});
  }
  HRESULT TrendWithRms(IGeoDataset* a0, LONG a1, LONG a2, BSTR a3, IGeoDataset** a4) override {
    Clear(a4);
    return Record("TrendWithRms", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT Reserved3() override { return Record("Reserved3", {}); }
  HRESULT Reserved4() override { return Record("Reserved4", {}); }
  HRESULT TopoToRaster(IUnknown* a0, IUnknown* a1, IUnknown* a2, IUnknown* a3, IUnknown* a4, IUnknown* a5, IUnknown* a6,
                       IUnknown* a7, IUnknown* a8, double* a9, IEnvelope* a10, LONG a11, double a12, double a13,
                       LONG a14, VARIANT_BOOL a15, LONG a16, double* a17, double* a18, double a19, double a20,
                       double* a21, double* a22, VARIANT_BOOL a23, VARIANT_BOOL a24, VARIANT_BOOL a25, VARIANT_BOOL a26,
                       VARIANT_BOOL a27, VARIANT_BOOL a28, VARIANT_BOOL a29, BSTR a30, IUnknown** a31, IUnknown** a32,
                       IUnknown** a33, IUnknown** a34, IUnknown** a35, IUnknown** a36, IUnknown** a37,
                       IRasterDataset** a38) override {
    Clear(a38);
    Clear(a31);
    Clear(a32);
    Clear(a33);
    Clear(a34);
    Clear(a35);
    Clear(a36);
    Clear(a37);
    return Record(
        "TopoToRaster",
        {Describe(a0),  Describe(a1),  Describe(a2),  Describe(a3),  Describe(a4),  Describe(a5),  Describe(a6),
         Describe(a7),  Describe(a8),  Describe(a9),  Describe(a10), Describe(a11), Describe(a12), Describe(a13),
         Describe(a14), Describe(a15), Describe(a16), Describe(a17), Describe(a18), Describe(a19), Describe(a20),
         Describe(a21), Describe(a22), Describe(a23), Describe(a24), Describe(a25), Describe(a26), Describe(a27),
         Describe(a28), Describe(a29), Describe(a30)});
  }
  HRESULT TopoToRasterByFile(BSTR a0, VARIANT_BOOL a1, VARIANT_BOOL a2, VARIANT_BOOL a3, VARIANT_BOOL a4,
                             VARIANT_BOOL a5, VARIANT_BOOL a6, VARIANT_BOOL a7, IUnknown** a8, IUnknown** a9,
                             IUnknown** a10, IUnknown** a11, IUnknown** a12, IUnknown** a13, IUnknown** a14,
                             IRasterDataset** a15) override {
    Clear(a8);
    Clear(a9);
    Clear(a10);
    Clear(a11);
    Clear(a12);
    Clear(a13);
    Clear(a14);
    Clear(a15);
    return Record("TopoToRasterByFile", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4),
                                         Describe(a5), Describe(a6), Describe(a7)});
  }
  HRESULT ExtractByAttributes(IUnknown* a0, IGeoDataset** a1) override {
    Clear(a1);
    return Record("ExtractByAttributes", {Describe(a0)});
  }
  HRESULT ExtractByCircle(IGeoDataset* a0, IUnknown* a1, VARIANT_BOOL a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("ExtractByCircle", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT ExtractByMask(IGeoDataset* a0, IGeoDataset* a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("ExtractByMask", {Describe(a0), Describe(a1)});
  }
  HRESULT ExtractByPoints(IGeoDataset* a0, IUnknown* a1, VARIANT_BOOL a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("ExtractByPoints", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT ExtractByPolygon(IGeoDataset* a0, IUnknown* a1, VARIANT_BOOL a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("ExtractByPolygon", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT ExtractByRectangle(IGeoDataset* a0, IUnknown* a1, VARIANT_BOOL a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("ExtractByRectangle", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT Reserved5() override { return Record("Reserved5", {}); }
  HRESULT Reserved6() override { return Record("Reserved6", {}); }
  HRESULT Reserved7() override { return Record("Reserved7", {}); }
  HRESULT Reserved8() override { return Record("Reserved8", {}); }
  HRESULT ExtractValuesToPoints(IGeoDataset* a0, IGeoDataset* a1, VARIANT_BOOL a2, VARIANT_BOOL a3,
                                IGeoDataset** a4) override {
    Clear(a4);
    return Record("ExtractValuesToPoints", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT Sample(IGeoDataset* a0, IUnknown* a1, LONG a2, IUnknown* a3, VARIANT_BOOL a4, ITable** a5) override {
    Clear(a5);
    return Record("Sample", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4)});
  }
  HRESULT SampleWithProperties(IGeoDataset* a0, IUnknown* a1, LONG a2, IUnknown* a3, VARIANT_BOOL a4, IUnknown* a5,
                               ITable** a6) override {
    Clear(a6);
    return Record("SampleWithProperties",
                  {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5)});
  }
  HRESULT ExtractMultiValuesToPoints(IUnknown* a0, IUnknown* a1, IUnknown* a2, IArray* a3, IArray* a4, VARIANT_BOOL a5,
                                     IUnknown** a6) override {
    Clear(a6);
    return Record("ExtractMultiValuesToPoints",
                  {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5)});
  }
  HRESULT DarcyFlow(IGeoDataset* a0, IGeoDataset* a1, IGeoDataset* a2, IGeoDataset* a3, VARIANT_BOOL a4,
                    VARIANT_BOOL a5, IUnknown** a6) override {
    Clear(a6);
    return Record("DarcyFlow", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5)});
  }
  HRESULT DarcyVelocity(IGeoDataset* a0, IGeoDataset* a1, IGeoDataset* a2, IGeoDataset* a3, IUnknown** a4) override {
    Clear(a4);
    return Record("DarcyVelocity", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT ParticleTrack(IGeoDataset* a0, IGeoDataset* a1, IUnknown* a2, BSTR a3, VARIANT a4, VARIANT a5,
                        IGeoDataset** a6) override {
    Clear(a6);
    return Record("ParticleTrack",
                  {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5)});
  }
  HRESULT PorousPuff(BSTR a0, IGeoDataset* a1, IGeoDataset* a2, double a3, VARIANT a4, VARIANT a5, VARIANT a6,
                     VARIANT a7, VARIANT a8, IGeoDataset** a9) override {
    Clear(a9);
    return Record("PorousPuff", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5),
                                 Describe(a6), Describe(a7), Describe(a8)});
  }
  HRESULT ClassProbability(IUnknown* a0, BSTR a1, LONG a2, VARIANT* a3, VARIANT* a4, IGeoDataset** a5) override {
    Clear(a5);
    return Record("ClassProbability", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4)});
  }
  HRESULT CreateSignatures(IUnknown* a0, IGeoDataset* a1, BSTR a2, VARIANT_BOOL a3) override {
    return Record("CreateSignatures", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT Dendrogram(BSTR a0, BSTR a1, VARIANT_BOOL a2, VARIANT* a3) override {
    return Record("Dendrogram", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT EditSignatures(IUnknown* a0, BSTR a1, BSTR a2, BSTR a3, VARIANT* a4) override {
    return Record("EditSignatures", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4)});
  }
  HRESULT IsoCluster(IUnknown* a0, BSTR a1, LONG a2, VARIANT* a3, VARIANT* a4, VARIANT* a5) override {
    return Record("IsoCluster", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5)});
  }
  HRESULT MLClassify(IUnknown* a0, BSTR a1, VARIANT_BOOL a2, LONG a3, VARIANT* a4, VARIANT* a5,
                     IGeoDataset** a6) override {
    Clear(a6);
    return Record("MLClassify", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5)});
  }
  HRESULT PrincipalComponents(IUnknown* a0, BSTR a1, VARIANT* a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("PrincipalComponents", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT BandCollectionStats(IUnknown* a0, BSTR a1, VARIANT_BOOL a2) override {
    return Record("BandCollectionStats", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT ZonalStatistics(IGeoDataset* a0, IGeoDataset* a1, LONG a2, VARIANT_BOOL a3, IGeoDataset** a4) override {
    Clear(a4);
    return Record("ZonalStatistics", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT ZonalGeometry(IGeoDataset* a0, LONG a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("ZonalGeometry", {Describe(a0), Describe(a1)});
  }
  HRESULT ZonalGeometryAsTable(IGeoDataset* a0, ITable** a1) override {
    Clear(a1);
    return Record("ZonalGeometryAsTable", {Describe(a0)});
  }
  HRESULT ZonalFill(IGeoDataset* a0, IGeoDataset* a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("ZonalFill", {Describe(a0), Describe(a1)});
  }
  HRESULT TabulateArea(IGeoDataset* a0, IGeoDataset* a1, ITable** a2) override {
    Clear(a2);
    return Record("TabulateArea", {Describe(a0), Describe(a1)});
  }
  HRESULT ZonalStatisticsAsTable(IGeoDataset* a0, IGeoDataset* a1, VARIANT_BOOL a2, BSTR a3, ITable** a4) override {
    Clear(a4);
    return Record("ZonalStatisticsAsTable", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT ZonalHistogram(IGeoDataset* a0, IGeoDataset* a1, IUnknown* a2, BSTR* a3, ITable** a4) override {
    Clear(a4);
    return Record("ZonalHistogram", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT SolarRadiation(IGeoDataset* a0, IUnknown* a1, IUnknown* a2, BSTR a3, BSTR a4, BSTR a5, BSTR a6, BSTR a7,
                         BSTR a8, BSTR a9, IUnknown** a10) override {
    Clear(a10);
    return Record("SolarRadiation", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5),
                                     Describe(a6), Describe(a7), Describe(a8), Describe(a9)});
  }
  HRESULT PointDensity(IGeoDataset* a0, IUnknown* a1, VARIANT* a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("PointDensity", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT LineDensity(IGeoDataset* a0, VARIANT* a1, VARIANT* a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("LineDensity", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT KernelDensity(IGeoDataset* a0, VARIANT* a1, VARIANT* a2, IGeoDataset** a3) override {
    Clear(a3);
    return Record("KernelDensity", {Describe(a0), Describe(a1), Describe(a2)});
  }
  HRESULT EuclideanDistance(IGeoDataset* a0, VARIANT_BOOL a1, VARIANT_BOOL a2, VARIANT_BOOL a3, VARIANT* a4,
                            VARIANT* a5, IUnknown** a6) override {
    Clear(a6);
    return Record("EuclideanDistance",
                  {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5)});
  }
  HRESULT Corridor(IGeoDataset* a0, IGeoDataset* a1, IGeoDataset** a2) override {
    Clear(a2);
    return Record("Corridor", {Describe(a0), Describe(a1)});
  }
  HRESULT CostPath(IGeoDataset* a0, IGeoDataset* a1, IGeoDataset* a2, LONG a3, IGeoDataset** a4) override {
    Clear(a4);
    return Record("CostPath", {Describe(a0), Describe(a1), Describe(a2), Describe(a3)});
  }
  HRESULT CostDistance(IGeoDataset* a0, IGeoDataset* a1, IUnknown* a2, VARIANT_BOOL a3, VARIANT_BOOL a4,
                       VARIANT_BOOL a5, VARIANT* a6, VARIANT* a7, IRasterDataset** a8, IRasterDataset** a9,
                       IRasterDataset** a10) override {
    Clear(a8);
    Clear(a9);
    Clear(a10);
    return Record("CostDistance", {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5),
                                   Describe(a6), Describe(a7)});
  }
  HRESULT PathDistance(IGeoDataset* a0, VARIANT* a1, IUnknown* a2, VARIANT_BOOL a3, VARIANT_BOOL a4, VARIANT_BOOL a5,
                       VARIANT* a6, VARIANT* a7, VARIANT* a8, VARIANT* a9, VARIANT* a10, VARIANT* a11, VARIANT* a12,
                       IRasterDataset** a13, IRasterDataset** a14, IRasterDataset** a15) override {
    Clear(a13);
    Clear(a14);
    Clear(a15);
    return Record("PathDistance",
                  {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5), Describe(a6),
                   Describe(a7), Describe(a8), Describe(a9), Describe(a10), Describe(a11), Describe(a12)});
  }
  HRESULT get_EngineAvailable(VARIANT_BOOL* a0) override {
    if (a0 && log_->flag) *a0 = *log_->flag;
    return Record("get_EngineAvailable", {Describe(a0)});
  }
  HRESULT CostConnectivity(IGeoDataset* a0, IGeoDataset* a1, ITable* a2, IGeoDataset* a3, IGeoDataset* a4,
                           IGeoDataset* a5, IUnknown** a6, IUnknown** a7) override {
    Clear(a6);
    Clear(a7);
    return Record("CostConnectivity",
                  {Describe(a0), Describe(a1), Describe(a2), Describe(a3), Describe(a4), Describe(a5)});
  }
  HRESULT get_SourceRaster(IGeoDataset** a0) override {
    Clear(a0);
    return Record("get_SourceRaster", {});
  }
  HRESULT put_Setting(LONG a0) override { return Record("put_Setting", {Describe(a0)}); }

  // ---- IRasterOpBase
  HRESULT put_OutputName(LONG index, BSTR path) override {
    if (index == 0) output_ = Describe(static_cast<const wchar_t*>(path));
    return S_OK;
  }
  HRESULT get_OutputName(LONG, BSTR* path) override { return path ? (*path = SysAllocString(L""), S_OK) : E_POINTER; }
  HRESULT putref_OutputElement(LONG index, IUnknown* element) override {
    auto de = quor::ComPtr<IUnknown>(element).As<IDataElement>();
    if (!de) return E_INVALIDARG;
    BSTR p = nullptr;
    de->get_CatalogPath(&p);
    HRESULT hr = put_OutputName(index, p);
    SysFreeString(p);
    return hr;
  }
  HRESULT put_OutputFormat(BSTR) override { return S_OK; }
  HRESULT putref_Messages(IGPMessages*) override { return S_OK; }
  HRESULT get_LastMessage(BSTR* text) override { return text ? (*text = SysAllocString(L""), S_OK) : E_POINTER; }

 private:
  template <class T>
  static void Clear(T** out) {
    if (out) *out = nullptr;
  }
  HRESULT Record(const char* method, std::vector<std::string> args) {
    log_->calls.push_back({method, std::move(args), output_});
    return log_->answer;
  }

  std::shared_ptr<RecordingLog> log_;
  std::string output_;
};

// While it lives, each of the class IDs makes recording operators that log
// into one list.
class RecordingOperators {
 public:
  explicit RecordingOperators(const std::vector<CLSID>& classes) : log_(std::make_shared<RecordingLog>()) {
    for (const CLSID& c : classes)
      swaps_.push_back(std::make_unique<quor::ScopedClassOverride>(c, [log = log_](IUnknown*, REFIID riid, void** ppv) {
        auto* op = new RecordingOperator(log);
        op->AddRef();
        HRESULT hr = op->QueryInterface(riid, ppv);
        op->Release();
        return hr;
      }));
  }
  const std::vector<RecordedCall>& calls() const { return log_->calls; }
  // What every recorded call answers from now on.
  void Answer(HRESULT hr) { log_->answer = hr; }
  void AnswerFlag(VARIANT_BOOL flag) { log_->flag = flag; }
  void Clear() { log_->calls.clear(); }

 private:
  std::shared_ptr<RecordingLog> log_;
  std::vector<std::unique_ptr<quor::ScopedClassOverride>> swaps_;
};

}  // namespace gpzu::test
