#pragma once
// What the math, conditional, local and creation tool tests share: tiny
// rasters written with GDAL in a folder of the test's own, tools made as
// their class factories make them, and runs through the host's tool runner.
#include "platform/basalt/create.h"
#include "platform/com/ptr.h"
#include "platform/com/text.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/object.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/interfaces.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/runner.h"
#include "tests/support/tool_runs.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace mathtest {

namespace fs = std::filesystem;
using quor::ComPtr;

inline constexpr double kNoData = -9999.0;

using gpzu::test::Grid;
using gpzu::test::MakeTool;
using gpzu::test::ReadGrid;
using gpzu::test::RunResult;
using gpzu::test::RunTool;
using gpzu::test::Slurp;

// A one-band GeoTIFF, one unit per cell with its top left at (100, 200);
// cells equal to kNoData are NoData.
inline bool WriteRaster(const std::string& path, int cols, int rows, GDALDataType type,
                        const std::vector<double>& cells) {
  return gpzu::test::WriteGrid(path, cols, rows, type, cells, {{100.0, 1.0, 0.0, 200.0, 0.0, -1.0}, kNoData});
}

// The tool's parameter names, in order.
inline std::vector<std::string> ParameterNames(IGPFunction* tool) {
  std::vector<std::string> names;
  ComPtr<IArray> params;
  if (FAILED(tool->get_ParameterInfo(params.put())) || !params) return names;
  int32_t n = 0;
  params->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IUnknown> e;
    params->get_Element(i, e.put());
    BString name;
    if (auto p = quor::host::As<IGPParameter>(e.get())) p->get_Name(name.put());
    std::string s;
    for (wchar_t c : name.view()) s += static_cast<char>(c);
    names.push_back(s);
  }
  return names;
}

// A VARIANT type no call passes.
inline constexpr VARTYPE kNoValue = 0xFFFF;

// What a tool handed the operator it created.
struct OpCall {
  std::string method;       // the operation called
  LONG code = -1;           // math code or statistic
  int inputs = 0;           // inputs given (list members counted)
  LONG threads = -1;        // -1: never set
  std::string output;       // output 0's path
  VARTYPE valueType = kNoValue;  // Con's false value, MakeRandom's seed
  VARIANT_BOOL flag = 0;    // ignore-NoData, integer type
  double number = 0;        // MakeConstant's value
  bool succeed = false;     // the combinatorial calls answer a bare geodataset
};

// A result that is a geodataset and nothing else: no raster to save.
class BareGeoDataset final : public quor::data::ComObject<IGeoDataset> {
 public:
  HRESULT get_SpatialReference(ISpatialReference**) override { return E_NOTIMPL; }
  HRESULT get_Extent(IEnvelope**) override { return E_NOTIMPL; }
};

// Every operator interface of the host, recording its calls and failing
// them (the tool's call is what is checked, not the raster).
class RecordingOp final
    : public quor::data::ComObject<IMathOp, ILogicalOp, IListOp, IConditionalOp, ILocalStatisticsOp, ILocalOp,
                                   IRasterMakerOp, IRasterOpBase, quor::data::AnalysisPrivateBase> {
 public:
  explicit RecordingOp(OpCall* call) : call_(call) {}

  HRESULT Unary(LONG code, IUnknown*, IGeoDataset**) override { return Record("Unary", code, 1); }
  HRESULT Binary(LONG code, IUnknown*, IUnknown*, IGeoDataset**) override { return Record("Binary", code, 2); }
  HRESULT CombinatorialAnd(IGeoDataset*, IGeoDataset*, IGeoDataset** out) override {
    if (call_->succeed) {
      Record("CombinatorialAnd");
      return quor::data::MakeObject<BareGeoDataset>(out);
    }
    return Record("CombinatorialAnd");
  }
  HRESULT CombinatorialOr(IGeoDataset*, IGeoDataset*, IGeoDataset**) override { return Record("CombinatorialOr"); }
  HRESULT CombinatorialXOr(IGeoDataset*, IGeoDataset*, IGeoDataset**) override { return Record("CombinatorialXOr"); }
  HRESULT Test(IUnknown*, IGeoDataset**) override { return Record("Test"); }
  HRESULT InList(IUnknown*, IArray* list, IGeoDataset**) override { return Record("InList", -1, 1 + Count(list)); }
  HRESULT Con(IGeoDataset*, IUnknown*, VARIANT* falseValue, IGeoDataset**) override {
    call_->valueType = falseValue ? falseValue->vt : kNoValue;
    return Record("Con");
  }
  HRESULT SetNull(IGeoDataset*, IUnknown*, IGeoDataset**) override { return Record("SetNull"); }
  HRESULT Pick(IGeoDataset*, IArray* inputs, IGeoDataset**) override { return Record("Pick", -1, Count(inputs)); }
  HRESULT CellStatistics(IArray* inputs, LONG statistic, VARIANT_BOOL ignore, IGeoDataset**) override {
    call_->flag = ignore;
    return Record("CellStatistics", statistic, Count(inputs));
  }
  HRESULT Popularity(IUnknown*, IUnknown* inputs, IGeoDataset**) override { return Record("Popularity", -1, Count(inputs)); }
  HRESULT Rank(IUnknown*, IUnknown* inputs, IGeoDataset**) override { return Record("Rank", -1, Count(inputs)); }
  HRESULT EqualToFrequency(IGeoDataset*, IUnknown* i, IGeoDataset**) override { return Record("EqualToFrequency", -1, Count(i)); }
  HRESULT GreaterThanFrequency(IGeoDataset*, IUnknown* i, IGeoDataset**) override {
    return Record("GreaterThanFrequency", -1, Count(i));
  }
  HRESULT LessThanFrequency(IGeoDataset*, IUnknown* i, IGeoDataset**) override { return Record("LessThanFrequency", -1, Count(i)); }
  HRESULT LowestPosition(IUnknown* i, IGeoDataset**) override { return Record("LowestPosition", -1, Count(i)); }
  HRESULT HighestPosition(IUnknown* i, IGeoDataset**) override { return Record("HighestPosition", -1, Count(i)); }
  HRESULT Combine(IUnknown* i, IGeoDataset**) override { return Record("Combine", -1, Count(i)); }
  HRESULT MakeConstant(double value, VARIANT_BOOL integer, IGeoDataset**) override {
    call_->number = value;
    call_->flag = integer;
    return Record("MakeConstant");
  }
  HRESULT MakeNormal(IGeoDataset**) override { return Record("MakeNormal"); }
  HRESULT MakeRandom(VARIANT seed, IGeoDataset**) override {
    call_->valueType = seed.vt;
    return Record("MakeRandom");
  }

  HRESULT put_OutputName(LONG, BSTR) override { return S_OK; }
  HRESULT get_OutputName(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT putref_OutputElement(LONG index, IUnknown* element) override {
    BString path;
    if (auto de = quor::host::As<IDataElement>(element); de && index == 0) de->get_CatalogPath(path.put());
    call_->output = quor::ToUtf8Lossy(std::wstring(path.view()));
    return S_OK;
  }
  HRESULT put_OutputFormat(BSTR) override { return S_OK; }
  HRESULT putref_Messages(IGPMessages*) override { return S_OK; }
  HRESULT get_LastMessage(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_ThreadCount(LONG count) override {
    call_->threads = count;
    return S_OK;
  }

 private:
  HRESULT Record(const char* method, LONG code = -1, int inputs = 0) {
    call_->method = method;
    call_->code = code;
    call_->inputs = inputs;
    return E_NOTIMPL;
  }
  static int Count(IUnknown* list) {
    int32_t n = 1;
    if (auto a = quor::host::As<IArray>(list)) a->get_Count(&n);
    return n;
  }
  OpCall* call_;
};

// While it lives, the operator class makes recording operators.
class RecordOperator {
 public:
  explicit RecordOperator(REFCLSID clsid)
      : call_(std::make_shared<OpCall>()),
        override_(clsid, [call = call_](IUnknown*, REFIID riid, void** ppv) {
          auto* op = new RecordingOp(call.get());
          op->AddRef();
          HRESULT hr = op->QueryInterface(riid, ppv);
          op->Release();
          return hr;
        }) {}
  const OpCall& call() const { return *call_; }
  void Reset() { *call_ = OpCall(); }
  OpCall& mutable_call() { return *call_; }

 private:
  std::shared_ptr<OpCall> call_;
  quor::ScopedClassOverride override_;
};

class ToolTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  gpzu::test::ScratchFolder scratch_{"mathtools"};
  fs::path dir_;
};

}  // namespace mathtest
