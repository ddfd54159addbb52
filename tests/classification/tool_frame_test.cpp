// The frame of the classification tools, through a tool built on it: the
// identities of the eleven classes, the interfaces answered, the parameter
// list, the Validate and Execute skeletons (status sink held during the
// run, the run's message sink kept, the general failure message, the run's
// temporary folder removed) and the object count.
#include "GPZUFunctions/classification/ClassificationTool.h"
#include "GPZUFunctions/framework/RasterStatusSink.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "tests/support/module_strings.h"
#include "tests/support/scoped_tmpdir.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tool_runs.h"

#include "platform/com/text.h"
#include "platform/win/sysinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <filesystem>
#include <fstream>

namespace {

using namespace ZuClassify;
using quor::ComPtr;
using quor::host::As;

// The method row keeps a pointer to this constant, so it has to outlive the table; at namespace
// scope it does. ParameterListFromTheTable reads the same ID back through the parameter's control.
constexpr CLSID kListControl = quor::MakeGuid("{38C34610-C7F7-11D5-A693-0008C711C8C1}");
// Row order is part of the contract of the tests below: index 2 is the keyword row that they read
// back and place message 1648 on, and the count 4 is written out in several checks. A new row
// belongs at the end, with those counts raised.
const ParamRow kParams[] = {
    {L"in_raster", 3232, 0, 0, ParamKind::RasterInput},
    {L"out_raster_dataset", 3232, 1, 0, ParamKind::OutputRasterDataset},
    {L"method", 3232, 0, 1, ParamKind::Keyword, L"FAST", L"FAST,SLOW", nullptr, 3232, &kListControl},
    {L"out_definition", 3232, 1, 0, ParamKind::File, nullptr, nullptr, L"qcd"},
};

// A tool over the frame whose run does what the test asks.
class FrameTool final : public ClassificationTool {
 public:
  // The frame takes its names and class ID from the ToolId given here, so this stand-alone tool
  // answers as ClassifyRaster, and the identity checks below compare with that tool's entry.
  explicit FrameTool(IUnknown* outer) : ClassificationTool(outer, ToolId::ClassifyRaster) {}
  // Set by a test just before Execute. The lambdas capture locals by reference, so one must be
  // replaced before those locals go out of scope and the tool runs again. Left empty, Run returns
  // S_OK.
  std::function<HRESULT(FrameTool&, ITrackCancel*)> run;
  std::function<void(IArray*, IGPMessages*)> check;
  bool twice = false;
  using ClassificationTool::ReportedFailure;
  using ClassificationTool::ReportError;
  using ClassificationTool::TempFolder;

 protected:
  std::span<const ParamRow> Parameters() const override { return kParams; }
  // Called by the frame during Validate with the messages built so far, which lets a test change
  // them in place. Without a check the standard messages stay as they are.
  void CheckValues(IArray* values, IGPEnvironmentManager*, IGPMessages* messages) override {
    if (check) check(values, messages);
  }
  bool ValidatesTwice() const override { return twice; }
  // Passes the tool itself to the callback, which can then use the members that the using
  // declarations above make public.
  HRESULT Run(IArray*, ITrackCancel* tracker, IGPEnvironmentManager*) override {
    return run ? run(*this, tracker) : S_OK;
  }
};

// A null outer object means the tool is not aggregated and counts its own references.
FrameTool* MakeFrameTool() { return new FrameTool(nullptr); }

// The tool interface of a new tool, which then holds the only reference.
ComPtr<IGPFunction> FunctionOf(FrameTool* tool) {
  ComPtr<IGPFunction> fn;
  EXPECT_EQ(tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void()), S_OK);
  // Gives back the reference the tool was created with, after the query has added the one that fn
  // holds. Released first, the count would reach zero and the tool would be gone before the query.
  tool->InternalRelease();
  return fn;
}

// The tool's own parameter list serves as the argument list, so a test starts from untouched
// values: FAST for the method and nothing for the required input raster.
ComPtr<IArray> Values(IGPFunction* tool) {
  ComPtr<IArray> params;
  tool->get_ParameterInfo(params.put());
  return params;
}

TEST(ClassificationFrame, IdentitiesAreTheRegisteredClasses) {
  struct Row {
    const wchar_t* name;
    const char* clsid;
  };
  // Independent of the module's class table: the IDs as the tools publish them.
  const Row rows[] = {
      {L"GPComputeConfusionMatrix", "{CAF8C74F-FBE0-4C9E-9E17-360C5FDB5562}"},
      {L"GPCreateAccuracyAssessmentPoints", "{A9CE3C6D-7FFB-4799-9369-299A0BCE1DB0}"},
      {L"GPUpdateAccuracyAssessmentPoints", "{77AD6B81-0B20-4E3A-B5FB-1AA227AE5CC8}"},
      {L"GPClassifyRaster", "{8901C9E1-DD61-4E37-BC58-B981E4CCB5C7}"},
      {L"GPComputeSegmentAttributes", "{BA2F5AA9-E7D4-478F-9940-0C8F184F3CF1}"},
      {L"GPRemoveRasterSegmentTilingArtifacts", "{9AD68EB7-7B11-4FC9-A4F9-463ACFD70C31}"},
      {L"GPSegmentMeanShift", "{1950CC1C-1999-41C0-B4D9-58E05547C1BC}"},
      {L"GPTrainIsoClusterClassifier", "{000CDA18-35E7-45A8-9275-015864CB37F7}"},
      {L"GPTrainMaximumLikelihoodClassifier", "{37823AAA-8C79-4F67-A13B-F5AA9DB2DF21}"},
      {L"GPTrainRandomTreesClassifier", "{D165640B-99A8-4E3D-B0E8-5ACFE93C764B}"},
      {L"GPTrainSupportVectorClassifier", "{4F42BBE2-DC35-411E-B511-0F0A11B2E5EB}"},
  };
  // An assertion that stops the test, because the loop indexes rows by the position in the
  // module's table. The comparison is by position, so reordering that table fails here even when
  // the classes stay the same.
  ASSERT_EQ(ToolIdentities().size(), sizeof rows / sizeof rows[0]);
  for (size_t i = 0; i < ToolIdentities().size(); ++i) {
    const ToolIdentity& t = ToolIdentities()[i];
    EXPECT_EQ(std::wstring(t.className), rows[i].name);
    EXPECT_EQ(t.clsid, quor::ParseGuid(rows[i].clsid).value()) << rows[i].clsid;
    EXPECT_EQ(L"GP" + std::wstring(t.toolName), rows[i].name);
    // Compares addresses: the lookup by ID must lead to the table's own entry, not to a copy or to
    // another entry with equal text.
    EXPECT_EQ(&IdentityOf(t.id), &t);
  }
}

TEST(ClassificationFrame, AnswersTheToolInterfaceOnly) {
  // Taken before the tool exists. The inner block ends the lives of fn and id, so the count read
  // after it shows whether their references were the last ones.
  const int32_t before = gpzu::module::ObjectCount();
  {
    FrameTool* tool = MakeFrameTool();
    ComPtr<IGPFunction> fn = FunctionOf(tool);
    // A non-null start value, so that the null check below proves that the failed query cleared
    // the pointer and did not just leave it alone.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(fn->QueryInterface(uuidof<IGPFunction2>(), &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(fn->QueryInterface(uuidof<ISupportErrorInfo>(), &p), E_NOINTERFACE);
    EXPECT_EQ(fn->QueryInterface(uuidof<IGPFunction>(), nullptr), E_POINTER);
    ComPtr<IClassID> id;
    ASSERT_EQ(fn->QueryInterface(uuidof<IClassID>(), id.put_void()), S_OK);
    CLSID clsid{};
    EXPECT_EQ(id->GetCLSID(&clsid), S_OK);
    EXPECT_EQ(clsid, quor::MakeGuid("{8901C9E1-DD61-4E37-BC58-B981E4CCB5C7}"));
    EXPECT_EQ(tool->GetCLSID(nullptr), E_POINTER);
    EXPECT_STREQ(tool->GetClassName(), L"GPClassifyRaster");
    BString name;
    fn->get_Name(name.put());
    EXPECT_EQ(name.view(), L"ClassifyRaster");
  }
  EXPECT_EQ(gpzu::module::ObjectCount(), before);
}

TEST(ClassificationFrame, AggregatedToolCountsOnTheOuterObject) {
  struct Outer final : quor::host::Object<Outer, IUnknown> {};
  auto outer = Outer::Make();
  // This tool lives on the stack, so its own count must not reach zero. It is declared after outer
  // and therefore destroyed before the object it refers to.
  FrameTool tool(outer.get());
  ComPtr<IGPFunction> fn;
  ASSERT_EQ(tool.InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void()), S_OK);
  // The query has handed out a reference, yet the tool's own count is still 1: the reference was
  // added to the outer object.
  EXPECT_EQ(tool.RefCount(), 1);
  fn = nullptr;
  EXPECT_EQ(tool.ControllingUnknown(), outer.get());
}

TEST(ClassificationFrame, ParameterListFromTheTable) {
  ComPtr<IGPFunction> fn = FunctionOf(MakeFrameTool());
  ComPtr<IArray> a, b;
  ASSERT_EQ(fn->get_ParameterInfo(a.put()), S_OK);
  ASSERT_EQ(fn->get_ParameterInfo(b.put()), S_OK);
  // Two calls give two arrays, so a caller that changes its list does not change the one another
  // caller got.
  EXPECT_NE(a.get(), b.get());
  int32_t n = 0;
  a->get_Count(&n);
  ASSERT_EQ(n, 4);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IUnknown> e;
    a->get_Element(i, e.put());
    auto p = As<IGPParameter>(e.get());
    ASSERT_TRUE(p);
    BString name;
    // Starting at -1 keeps a getter that writes nothing from passing as 0, which is a real order,
    // direction and type in this table.
    int32_t order = -1, direction = -1, type = -1;
    p->get_Name(name.put());
    p->get_DisplayOrder(&order);
    p->get_Direction(&direction);
    p->get_ParameterType(&type);
    EXPECT_EQ(name.view(), kParams[i].name);
    EXPECT_EQ(order, i);
    EXPECT_EQ(direction, kParams[i].direction);
    EXPECT_EQ(type, kParams[i].parameterType);
  }
  ComPtr<IUnknown> e;
  a->get_Element(2, e.put());
  ComPtr<IGPDomain> domain;
  As<IGPParameter>(e.get())->get_Domain(domain.put());
  // The row's single text "FAST,SLOW" is split at the comma into the two coded values of the
  // domain, in the same order.
  EXPECT_EQ(quor::host::CodedValueNames(domain.get()), (std::vector<std::wstring>{L"FAST", L"SLOW"}));
  ComPtr<IGPValue> value;
  As<IGPParameter>(e.get())->get_Value(value.put());
  EXPECT_EQ(quor::host::ValueText(value.get()), L"FAST");
  ComPtr<IUID> control;
  As<IGPParameter>(e.get())->get_ControlCLSID(control.put());
  CLSID clsid{};
  ASSERT_TRUE(As<IUIDSet>(control.get()));
  As<IUIDSet>(control.get())->GetClassID(&clsid);
  EXPECT_EQ(clsid, kListControl);
  // The label and category texts come from the module's string table.
  BString display, category;
  As<IGPParameter>(e.get())->get_DisplayName(display.put());
  As<IGPParameter>(e.get())->get_Category(category.put());
  EXPECT_FALSE(display.view().empty());
  // The row gives the same string number, 3232, for both texts, so they must be equal. The check
  // for an empty text before this keeps two failed lookups from counting as a match.
  EXPECT_EQ(display.view(), category.view());
}

TEST(ClassificationFrame, ValidateBuildsTheParameterListOnce) {
  FrameTool* tool = MakeFrameTool();
  ComPtr<IGPFunction> fn = FunctionOf(tool);
  auto values = Values(fn.get());
  auto env = quor::host::MakeEnvironmentManager();
  // Without a place for the messages Validate stops before it builds anything, as the null
  // parameter list on the next line shows.
  EXPECT_EQ(fn->Validate(values.get(), VARIANT_FALSE, env.get(), nullptr), E_POINTER);
  EXPECT_EQ(tool->parameterInfo(), nullptr);
  ComPtr<IGPMessages> m1, m2;
  ASSERT_EQ(fn->Validate(values.get(), VARIANT_FALSE, env.get(), m1.put()), S_OK);
  IArray* cached = tool->parameterInfo();
  ASSERT_NE(cached, nullptr);
  ASSERT_EQ(fn->Validate(values.get(), VARIANT_FALSE, env.get(), m2.put()), S_OK);
  // The same address after a second call means the cached list was used again. Contrast
  // get_ParameterInfo, which returns a new array on each call.
  EXPECT_EQ(tool->parameterInfo(), cached);
  int32_t count = 0;
  m2->get_Count(&count);
  // One message per parameter, four in all, whether or not a parameter has something to report.
  EXPECT_EQ(count, 4);
  // The required input is empty: the standard validation says so.
  int32_t severity = 0;
  m2->get_MaxSeverity(&severity);
  EXPECT_EQ(severity, quorGPMessageTypeError);
}

TEST(ClassificationFrame, ExecuteHoldsTheStatusSinkAndReportsFailures) {
  gpzu::test::ScratchFolder tmp;
  // Points the temporary folder at the scratch folder, so that the check for an empty folder at
  // the end of each case also sees a leftover directory, not just the leftover file.
  gpzu::test::ScopedTmpDir scoped(tmp.path());
  FrameTool* tool = MakeFrameTool();
  ComPtr<IGPFunction> fn = FunctionOf(tool);
  auto values = Values(fn.get());
  auto env = quor::host::MakeEnvironmentManager();

  struct Case {
    const char* what;
    HRESULT result;
    bool reportsItself;
    int generalFailures;
  };
  const Case cases[] = {
      {"success", S_OK, false, 0},
      {"failure", E_FAIL, false, 1},
      {"failure the tool reported", E_FAIL, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<quor::host::ProgressEvent> progress;
    auto tracker = quor::host::MakeCancelTracker([&](const quor::host::ProgressEvent& e) { progress.push_back(e); });
    auto sink = quor::host::MakeMessages();
    std::string tempFile;
    // Runs inside Execute, in the same loop pass, so the captured sink, tempFile and case are
    // still alive. The next pass installs a new callback.
    tool->run = [&](FrameTool& t, ITrackCancel*) {
      EXPECT_EQ(t.messageSink(), sink.get());
      // The raster engine's progress reaches this run's tracker.
      quor::host::PublishStepRange(0, 10);
      quor::host::PublishStepPosition(6);
      const std::wstring temp = t.TempFolder().MakeUniqueTempPath(L"\\CRF_Class_%d.img");
      tempFile = std::string(temp.begin(), temp.end());
      std::ofstream(tempFile) << "x";
      // ReportError adds the tool's own message and ReportedFailure tells the frame that the
      // failure is explained. The frame then leaves out the general message, so the third case
      // expects 0 where the second, with the same E_FAIL, expects 1.
      if (c.reportsItself) {
        t.ReportError(229, L"a.tif");
        t.ReportedFailure();
      }
      return c.result;
    };
    EXPECT_EQ(fn->Execute(values.get(), tracker.get(), env.get(), sink.get()), c.result);
    bool moved = false;
    // Looks for position 6 among the collected events, since the frame may publish positions of
    // its own around the run.
    for (auto& e : progress) moved = moved || (e.kind == quor::host::ProgressEvent::kPosition && e.position == 6);
    EXPECT_TRUE(moved);
    // After the run the engine's events reach nobody.
    EXPECT_FALSE(quor::host::PublishStepPosition(1));
    int general = 0;
    for (auto& m : quor::host::ReadMessages(sink.get())) general += m.code == kGeneralFailure ? 1 : 0;
    EXPECT_EQ(general, c.generalFailures);
    // The sink is still set after Execute has returned; it is the status sink that ends with the
    // run.
    EXPECT_EQ(tool->messageSink(), sink.get());
    EXPECT_FALSE(std::filesystem::exists(tempFile));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
  // A run cancelled before it starts never reaches the tool.
  auto tracker = quor::host::MakeCancelTracker();
  tracker->Cancel();
  bool ran = false;
  // The comma expression sets the flag and yields S_OK. Assigning it also drops the last loop
  // callback, whose captured locals no longer exist.
  tool->run = [&](FrameTool&, ITrackCancel*) { return ran = true, S_OK; };
  EXPECT_EQ(fn->Execute(values.get(), tracker.get(), env.get(), quor::host::MakeMessages().get()), E_ABORT);
  EXPECT_FALSE(ran);
}

TEST(ClassificationFrame, ToolChecksReplaceTheParameterMessage) {
  FrameTool* tool = MakeFrameTool();
  ComPtr<IGPFunction> fn = FunctionOf(tool);
  auto values = Values(fn.get());
  auto env = quor::host::MakeEnvironmentManager();
  tool->check = [](IArray*, IGPMessages* messages) {
    GPFunctionBase::ReplaceBadParameter(messages, 2, quorGPMessageTypeError, 1648, nullptr);
  };
  for (bool twice : {false, true}) {
    tool->twice = twice;
    ComPtr<IGPMessages> messages;
    ASSERT_EQ(fn->Validate(values.get(), VARIANT_FALSE, env.get(), messages.put()), S_OK);
    const auto list = quor::host::ReadMessages(messages.get());
    // Still four messages: the check replaces the entry at index 2 and does not append a fifth.
    ASSERT_EQ(list.size(), 4u);
    // A tool that validates twice places its checks on the second set,
    // the one handed out.
    EXPECT_EQ(list[2].code, 1648) << twice;
  }
}

TEST(ClassificationFrame, RunsThroughTheHostsToolRunner) {
  gpzu::test::ScratchFolder dir;
  gpzu::test::ScopedTmpDir scoped(dir.path());
  std::ofstream(dir / "in.asc") << "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 4\n";
  // The method argument is left out; it is the optional row with the default FAST, so the runner
  // must manage without it.
  const std::vector<std::string> args = {"in_raster=" + (dir / "in.asc"), "out_raster_dataset=" + (dir / "out.tif"),
                                         "out_definition=" + (dir / "model.qcd")};
  struct Case {
    HRESULT result;
    int exit;
    const char* says;
  };
  const Case cases[] = {{S_OK, 0, ""}, {E_FAIL, 1, "The tool failed."}};
  for (const Case& c : cases) {
    FrameTool* tool = MakeFrameTool();
    ComPtr<IGPFunction> fn = FunctionOf(tool);
    bool ran = false;
    tool->run = [&](FrameTool&, ITrackCancel*) { return ran = true, c.result; };
    auto r = gpzu::test::RunTool(fn.get(), args);
    EXPECT_TRUE(ran);
    // Compares success with failure and not the number itself, so the 1 in the table stands for a
    // nonzero exit code.
    EXPECT_EQ(r.exit == 0, c.exit == 0) << r.out << r.err;
    EXPECT_TRUE(r.Says(c.says)) << r.out << r.err;
  }
}

// The thread count from the parallel processing factor: a number or a
// share of the processors, rounded, at least 1; one processor less when
// unset; -1 for a setting that is no count.
TEST(ClassificationFrame, ParallelProcessingFactorGivesTheThreadCount) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // The expected counts follow the machine. With 8 processors, unset gives 7, 50% gives floor(4.5)
  // = 4, 150% gives floor(12.5) = 12, and 1% gives floor(0.58) = 0, which is raised to 1. A plain
  // 2.5 rounds to 3 whatever the machine.
  const int32_t n = static_cast<int32_t>(info.dwNumberOfProcessors);
  struct Case {
    const wchar_t* setting;
    int32_t threads;
  };
  const Case cases[] = {{nullptr, std::max(1, n - 1)},
                        {L"  ", std::max(1, n - 1)},
                        {L"50%", std::max(1, static_cast<int32_t>(std::floor(n * 0.5 + 0.5)))},
                        {L"150%", static_cast<int32_t>(std::floor(n * 1.5 + 0.5))},
                        {L"1%", 1},
                        {L"2.5", 3},
                        {L" 4 ", 4},
                        {L"0.4", 1},
                        {L"0", 1},
                        {L"-2", -1},
                        {L"%", -1},
                        {L"four", -1},
                        {L"3 threads", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? quor::ToUtf8Lossy(c.setting) : "unset");
    auto env = quor::host::MakeEnvironmentManager();
    std::wstring error;
    // The null row leaves the environment without the setting, which is a different path from the
    // row that sets it to blanks, though both expect the same count.
    if (c.setting) {
      ASSERT_TRUE(quor::host::SetEnvironmentText(env.get(), L"parallelProcessingFactor", c.setting, &error));
    }
    EXPECT_EQ(ZuClassify::ParallelThreadCount(env.get()), c.threads);
  }
  // A missing environment manager counts as an unset factor and not as an error.
  EXPECT_EQ(ZuClassify::ParallelThreadCount(nullptr), std::max(1, n - 1));
}

}  // namespace
