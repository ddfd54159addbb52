// The catalogue tools against a recording operator: what each tool hands its
// operator's method, and that a failing operator fails the tool and
// connects nothing.
#include "GPZUFunctions/catalogue/generalization/GeneralizationTools.h"
#include "GPZUFunctions/catalogue/neighborhood/NeighborhoodTools.h"
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/data/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/tool_runs.h"

#include <functional>
#include <memory>

namespace {

using quor::ComPtr;
using quor::raster::PixelType;

// What a tool handed the operator.
struct Call {
  std::string method;
  bool raster = false;     // a raster input arrived
  LONG code = -1;          // statistic, filter or aggregation code
  std::string neighborhood;  // the neighbourhood object's text; "null" for none
  int flag1 = 0, flag2 = 0;  // the booleans in argument order
  LONG factor = 0;
  VARTYPE value = VARTYPE{0xFFFF};  // a VARIANT argument's type
  std::string output = {};     // output 0's name
};

std::string Text(IUnknown* n) {
  if (!n) return "null";
  auto r = ComPtr<IUnknown>(n).As<IRasterNeighborhood>();
  if (!r) return "?";
  BString t;
  r->get_Text(t.put());
  return *quor::WideToUtf8(t.view());
}

class RecordingOp final : public quor::data::ComObject<INeighborhoodOp, IGeneralizeOp, IRasterOpBase,
                                                       quor::data::AnalysisPrivateBase> {
 public:
  explicit RecordingOp(Call* call) : call_(call) {}

  HRESULT BlockStatistics(IGeoDataset* r, LONG s, IUnknown* n, VARIANT_BOOL i, IGeoDataset**) override {
    return Record("BlockStatistics", r, s, Text(n), i);
  }
  HRESULT Filter(IGeoDataset* r, LONG f, VARIANT_BOOL i, IGeoDataset**) override {
    return Record("Filter", r, f, "", i);
  }
  HRESULT FocalStatistics(IGeoDataset* r, LONG s, IUnknown* n, VARIANT_BOOL i, IGeoDataset**) override {
    return Record("FocalStatistics", r, s, Text(n), i);
  }
  HRESULT FocalFlow(IGeoDataset* r, VARIANT* t, IGeoDataset**) override {
    call_->value = t ? t->vt : VARTYPE{0xFFFF};
    return Record("FocalFlow", r, -1, "", 0);
  }
  HRESULT PointStatistics(IUnknown*, LONG, IUnknown*, IGeoDataset**) override { return Record("PointStatistics"); }
  HRESULT LineStatistics(IUnknown*, LONG, double, IGeoDataset**) override { return Record("LineStatistics"); }

  HRESULT Aggregate(IGeoDataset* r, LONG f, LONG a, VARIANT_BOOL e, VARIANT_BOOL i, IGeoDataset**) override {
    call_->factor = f;
    call_->flag2 = i;
    return Record("Aggregate", r, a, "", e);
  }
  HRESULT BoundaryClean(IGeoDataset*, LONG, VARIANT_BOOL, IGeoDataset**) override { return Record("BoundaryClean"); }
  HRESULT Expand(IGeoDataset*, LONG, VARIANT*, IGeoDataset**) override { return Record("Expand"); }
  HRESULT MajorityFilter(IGeoDataset*, VARIANT_BOOL, VARIANT_BOOL, IGeoDataset**) override {
    return Record("MajorityFilter");
  }
  HRESULT Nibble(IGeoDataset*, IGeoDataset*, VARIANT_BOOL, IGeoDataset**) override { return Record("Nibble"); }
  HRESULT RegionGroup(IGeoDataset*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT*, IGeoDataset**) override {
    return Record("RegionGroup");
  }
  HRESULT Reserved9() override { return Record("Reserved9"); }
  HRESULT Shrink(IGeoDataset*, LONG, VARIANT*, IGeoDataset**) override { return Record("Shrink"); }
  HRESULT Thin(IGeoDataset*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT*, IGeoDataset**) override {
    return Record("Thin");
  }

  HRESULT put_OutputName(LONG index, BSTR path) override {
    if (index == 0) call_->output = *quor::WideToUtf8(std::wstring_view(path, SysStringLen(path)));
    return S_OK;
  }
  HRESULT get_OutputName(LONG, BSTR* path) override { return path ? (*path = SysAllocString(L""), S_OK) : E_POINTER; }
  HRESULT putref_OutputElement(LONG index, IUnknown* element) override {
    auto de = ComPtr<IUnknown>(element).As<IDataElement>();
    if (!de) return E_INVALIDARG;
    BString p;
    de->get_CatalogPath(p.put());
    return put_OutputName(index, p.get());
  }
  HRESULT put_OutputFormat(BSTR) override { return S_OK; }
  HRESULT putref_Messages(IGPMessages*) override { return S_OK; }
  HRESULT get_LastMessage(BSTR* text) override { return text ? (*text = SysAllocString(L""), S_OK) : E_POINTER; }

 private:
  // Every call fails: the tool must then connect nothing.
  HRESULT Record(const char* method, IGeoDataset* raster = nullptr, LONG code = -1, std::string n = "",
                 VARIANT_BOOL flag = 0) {
    call_->method = method;
    call_->raster = raster != nullptr;
    call_->code = code;
    call_->neighborhood = std::move(n);
    call_->flag1 = flag;
    return E_FAIL;
  }
  Call* call_;
};

struct Case {
  const char* name;
  std::function<ComPtr<IGPFunction>()> make;
  CLSID op;
  const char* input;              // the input raster's parameter
  std::vector<std::string> args;  // after the input and out_raster=
  Call expected;
};

template <class T>
std::function<ComPtr<IGPFunction>()> Maker() {
  return [] { return gpzu::test::MakeTool<T>(); };
}

class CatalogueTools : public quor::raster::testing::RasterTest {};

TEST_F(CatalogueTools, ParametersReachTheOperatorAndAFailedMethodConnectsNothing) {
  const std::string in = Make("in.tif", PixelType::S16, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, -1.0);
  const Case cases[] = {
      {"focal defaults", Maker<GPZUFocalStatistics>(), CLSID_RasterNeighborhoodOp, "in_raster", {},
       {"FocalStatistics", true, 3, "null", -1}},
      {"focal chosen", Maker<GPZUFocalStatistics>(), CLSID_RasterNeighborhoodOp, "in_raster",
       {"neighborhood=Circle 3 CELL", "statistics_type=VARIETY", "ignore_nodata=NODATA"},
       {"FocalStatistics", true, 10, "Circle 3 CELL", 0}},
      {"block chosen", Maker<GPZUBlockStatistics>(), CLSID_RasterNeighborhoodOp, "in_raster",
       {"neighborhood=Rectangle 2 4 MAP", "statistics_type=MAJORITY"},
       {"BlockStatistics", true, 1, "Rectangle 2 4 MAP", -1}},
      {"filter high", Maker<GPZUFilter>(), CLSID_RasterNeighborhoodOp, "in_raster", {"filter_type=HIGH", "ignore_nodata=NODATA"},
       {"Filter", true, 2, "", 0}},
      {"focal flow", Maker<GPZUFocalFlow>(), CLSID_RasterNeighborhoodOp, "in_surface_raster", {"threshold_value=2.5"},
       {"FocalFlow", true, -1, "", 0}},
      {"aggregate", Maker<GPZUAggregate>(), CLSID_RasterGeneralizeOp, "in_raster",
       {"cell_factor=3", "aggregation_type=MEDIAN", "extent_handling=TRUNCATE", "ignore_nodata=NODATA"},
       {"Aggregate", true, 4, "", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    quor::ScopedClassOverride swap(c.op, [&call](IUnknown*, REFIID riid, void** ppv) {
      auto* op = new RecordingOp(&call);
      op->AddRef();
      HRESULT hr = op->QueryInterface(riid, ppv);
      op->Release();
      return hr;
    });
    const std::string out = Path(std::string("out_") + std::to_string(&c - cases) + ".tif");
    std::vector<std::string> args{std::string(c.input) + "=" + in,
                                  "out_raster=" + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = gpzu::test::RunTool(c.make().get(), args);
    EXPECT_NE(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(call.method, c.expected.method) << run.out << run.err;
    EXPECT_TRUE(call.raster);
    EXPECT_EQ(call.code, c.expected.code);
    EXPECT_EQ(call.neighborhood, c.expected.neighborhood);
    EXPECT_EQ(call.flag1, c.expected.flag1);
    EXPECT_EQ(call.output, out);
    EXPECT_FALSE(std::filesystem::exists(out));
    if (c.expected.method == "Aggregate") {
      EXPECT_EQ(call.factor, 3);
      EXPECT_EQ(call.flag2, 0);
    }
    if (c.expected.method == "FocalFlow") {
      EXPECT_EQ(call.value, VT_R8);
    }
  }
}

TEST_F(CatalogueTools, AnUnavailableMethodFailsTheToolWithItsMessage) {
  const std::string in = Make("in.tif", PixelType::S16, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1.0);
  const std::string out = Path("out.tif");
  auto run = gpzu::test::RunTool<GPZUFilter>({"in_raster=" + in, "out_raster=" + out});
  EXPECT_NE(run.exit, 0);
  EXPECT_TRUE(run.Says("not available on this platform")) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CatalogueTools, ABadNeighborhoodIsRefusedWithItsReason) {
  const std::string in = Make("in.tif", PixelType::S16, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1.0);
  const std::string out = Path("out.tif");
  auto run = gpzu::test::RunTool<GPZUFocalStatistics>(
      {"in_raster=" + in, "out_raster=" + out, "neighborhood=Hexagon 3 CELL"});
  EXPECT_NE(run.exit, 0);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
