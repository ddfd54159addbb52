// The command-line host prints the symbology a tool chose for its outputs
// after a good run, one line each, and nothing for outputs without one.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/runner.h"
#include "platform/toolwright/renderer.h"
#include "tests/support/tool_runs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using quor::ComPtr;
using namespace quor::host;

GPZUFunc::ParamRecord Rec(const wchar_t* name, const CLSID* type, int32_t direction, int32_t kind) {
  GPZUFunc::ParamRecord r{};
  r.name = name;
  r.labelId = 3135;
  r.direction = direction;
  r.type = kind;
  r.enabled = VARIANT_TRUE;
  r.dataTypeCLSID = type;
  return r;
}

// Two derived outputs; the first is drawn by classes, the second has no
// symbology. Execute fails when asked to.
class SymbologyTool final : public GPZUFuncBase {
 public:
  SymbologyTool() : GPZUFuncBase(nullptr) {
    Create(BString(L"Slope"), kGPZUToolGuid, 3, nullptr);
    const GPZUFunc::ParamRecord records[] = {
        Rec(L"in_number", &CLSID_GPDoubleType, 0, 1),
        Rec(L"out_raster", &CLSID_DERasterDatasetType, 1, 2),
        Rec(L"out_table", &CLSID_DERasterDatasetType, 1, 2),
    };
    GPZUFuncBase::SetParamRecords(3, records);
  }
  const wchar_t* GetClassName() const override { return L"SymbologyTool"; }
  HRESULT GetCLSID(CLSID* clsid) override { return clsid ? (*clsid = CLSID{}, S_OK) : E_POINTER; }

  bool fail = false;
  HRESULT Execute(IArray*, ITrackCancel*, IGPEnvironmentManager*, IGPMessages*) override {
    return fail ? E_FAIL : S_OK;
  }
  HRESULT GetRenderer(IGPParameter* param, IUnknown** renderer) override {
    if (!param || !renderer) return E_POINTER;
    *renderer = nullptr;
    BString name;
    param->get_Name(name.put());
    if (name.CompareNoCase(L"out_raster") != 0) return S_FALSE;
    auto raster = quor::host::MakeArray();  // any object stands for the raster here
    GPRARenderer r;
    return r.GetClassifiedSymbology(raster.get(), L"Slope", false, 9, GUID{}, renderer);
  }
};

using gpzu::test::Slurp;

TEST(Runner, PrintsTheSymbologyOfEachOutputAfterAGoodRun) {
  for (bool fail : {false, true}) {
    auto* tool = new SymbologyTool();
    tool->fail = fail;
    ComPtr<IGPFunction> fn;
    tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
    tool->InternalRelease();
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    quor::host::ToolRunner runner(fn.get(), out, err);
    runner.set_terminal(false);
    runner.Run({"in_number=3"});
    // The symbology is a message of the run: on the error stream, never
    // where a script reads its results.
    EXPECT_EQ(Slurp(out), "");
    std::string o = Slurp(err);
    if (fail) {
      EXPECT_EQ(o.find("symbology"), std::string::npos) << o;
    } else {
      EXPECT_NE(o.find("symbology of out_raster: classified \"Slope\", 9 classes\n"), std::string::npos) << o;
      EXPECT_EQ(o.find("out_table"), std::string::npos) << o;
    }
    std::fclose(out);
    std::fclose(err);
  }
}

}  // namespace
