// What a tool hands its operator before a run: the output names, the
// message sink and a copy of the run's analysis environment.
#include "platform/host/rasterops/op_interfaces.h"
#include "tests/platform/toolwright/test_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testtools;

// Implements for real just the three putref_ calls that these tests check: output element,
// messages and environment. The other methods answer E_NOTIMPL, so a tool that came to depend on
// one of them would get a failure here, not a silent success.
class RecordingOperator : public Object<RecordingOperator, IRasterOpBase, IRasterAnalysisPrivate> {
 public:
  // Pairs of output position and catalog path, in the order the calls arrive. A position the tool
  // skips shows as a jump in the first number.
  std::vector<std::pair<LONG, std::wstring>> outputs;
  ComPtr<IGPMessages> sink;
  ComPtr<IRasterAnalysisEnvironment> env;

  HRESULT put_OutputName(LONG, BSTR) override { return E_NOTIMPL; }
  HRESULT get_OutputName(LONG, BSTR*) override { return E_NOTIMPL; }
  // An object without IDataElement is refused before anything is recorded, so outputs holds
  // accepted elements only.
  HRESULT putref_OutputElement(LONG index, IUnknown* element) override {
    auto de = As<IDataElement>(element);
    if (!de) return E_INVALIDARG;
    BString path;
    de->get_CatalogPath(path.put());
    outputs.emplace_back(index, std::wstring(path.view()));
    return S_OK;
  }
  HRESULT put_OutputFormat(BSTR) override { return E_NOTIMPL; }
  HRESULT putref_Messages(IGPMessages* m) override {
    sink = m;
    return S_OK;
  }
  HRESULT get_LastMessage(BSTR*) override { return E_NOTIMPL; }

  HRESULT putref_MaskValue(IUnknown*) override { return E_NOTIMPL; }
  HRESULT get_MaskValue(IUnknown**) override { return E_NOTIMPL; }
  HRESULT putref_GridRaster(IUnknown*) override { return E_NOTIMPL; }
  HRESULT get_GridRaster(IUnknown**) override { return E_NOTIMPL; }
  HRESULT putref_Environment(IRasterAnalysisEnvironment* e) override {
    env = e;
    return S_OK;
  }
  HRESULT get_Environment(IRasterAnalysisEnvironment**) override { return E_NOTIMPL; }
  HRESULT CopyEnvironment(IRasterAnalysisEnvironment**) override { return E_NOTIMPL; }
  HRESULT ComputeExtent(double, LONG*, IEnvelope**, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT Reserved16() override { return E_NOTIMPL; }
  HRESULT Reserved17() override { return E_NOTIMPL; }
  HRESULT get_ThreadCount(LONG*) override { return E_NOTIMPL; }
  HRESULT put_ThreadCount(LONG) override { return E_NOTIMPL; }
};

// A tool base that keeps an analysis environment, as the module's does.
class ToolWithEnvironment : public RasterTool {
 public:
  ComPtr<IRasterAnalysisEnvironment> env;
  // Lends the raw pointer without a reference for the caller, so it is good only while the tool
  // keeps env. It is null until env is filled.
  IRasterAnalysisEnvironment* RunAnalysisEnvironment() const override { return env.get(); }
};

// The value's first owner is a temporary that dies with this statement, so the returned ComPtr has
// to hold a reference of its own.
ComPtr<IUnknown> OutputElement(const std::wstring& path) {
  return ComPtr<IUnknown>(MakeValue(MakeDataType(CLSID_DERasterDatasetType).get(), path.c_str()).get());
}

TEST(OperatorHandoff, OutputsSinkAndEnvironmentReachTheOperator) {
  // The tool is born with a count of one. Attach takes over that reference, where adding another
  // would keep the tool from ever being deleted.
  auto tool = ComPtr<ToolWithEnvironment>::Attach(new ToolWithEnvironment);
  ASSERT_EQ(quor::data::CreateAnalysisEnvironment(tool->env.put()), S_OK);
  auto op = RecordingOperator::Make();
  auto sink = MakeMessages();
  // Gives the tool the sink that SendOutputNamesToOp is later expected to pass on, so it has to
  // run first.
  ASSERT_EQ(tool->DialogStartup(nullptr, sink.get()), S_OK);

  auto first = OutputElement(L"/data/out/slope.tif");
  auto third = OutputElement(L"/data/out/aspect.tif");
  // The null in the middle is skipped but still uses up its position: two outputs arrive, numbered
  // 0 and 2.
  ASSERT_EQ(tool->SendOutputNamesToOp(static_cast<IRasterOpBase*>(op.get()), first.get(), nullptr, third.get()), S_OK);
  ASSERT_EQ(op->outputs.size(), 2u);
  EXPECT_EQ(op->outputs[0], (std::pair<LONG, std::wstring>{0, L"/data/out/slope.tif"}));
  EXPECT_EQ(op->outputs[1], (std::pair<LONG, std::wstring>{2, L"/data/out/aspect.tif"}));
  EXPECT_EQ(op->sink.get(), sink.get());

  // Compared by pointer: the operator must receive the very environment object the tool holds, not
  // an equal one.
  ASSERT_EQ(tool->PrepareExecute(static_cast<IRasterAnalysisPrivate*>(op.get())), S_OK);
  EXPECT_EQ(op->env.get(), tool->env.get());
}

TEST(OperatorHandoff, NothingToHandWithoutAnEnvironmentOrAnOperatorInterface) {
  auto tool = ComPtr<RasterTool>::Attach(new RasterTool);
  auto op = RecordingOperator::Make();
  // With no environment to give, PrepareExecute still succeeds and leaves the operator untouched.
  // A null operator is fine here too, while SendOutputNamesToOp answers it with E_POINTER.
  EXPECT_EQ(tool->PrepareExecute(static_cast<IRasterAnalysisPrivate*>(op.get())), S_OK);
  EXPECT_FALSE(op->env);
  EXPECT_EQ(tool->PrepareExecute(nullptr), S_OK);
  EXPECT_EQ(tool->SendOutputNamesToOp(nullptr, nullptr), E_POINTER);
  // An object that is no operator is left alone.
  auto plain = MakeMessages();
  EXPECT_EQ(tool->SendOutputNamesToOp(plain.get(), OutputElement(L"/x.tif").get()), S_OK);
}

}  // namespace
