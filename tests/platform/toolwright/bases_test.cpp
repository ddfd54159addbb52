/*
 * Drives two small tools, RasterTool and PlainTool, through describing, validating and executing,
 * then checks the static helpers of GPFunctionBase and the tool-name constants. The usual path is
 * to take a parameter array from the tool, fill it through ToolRunner::SetValue, hand it to
 * Validate or Execute, and read the outcome with ReadMessages. Edits live in the array and not in
 * the tool, so a test keeps passing the same array for its edits to count. Parameters are
 * addressed by position in many checks, so a change in the order of a tool's parameters has to be
 * followed here.
 */
#include "tests/platform/toolwright/test_tools.h"

#include "platform/host/gp/runner.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace testtools;

// Plain copy of one parameter, so a test can compare it after the interface pointers are released.
// deps holds the text of each dependency in array order.
struct Param {
  std::wstring name, type, value, domain;
  int32_t direction, kind, order;
  std::vector<std::wstring> deps;
};

// Asks the tool for a new parameter array and flattens it, so the result shows the tool's
// definitions and not the edits made to an array the test already holds.
std::vector<Param> Describe(IGPFunction* tool) {
  ComPtr<IArray> params;
  EXPECT_EQ(tool->get_ParameterInfo(params.put()), S_OK);
  std::vector<Param> out;
  int32_t n = 0;
  params->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IUnknown> e;
    params->get_Element(i, e.put());
    auto p = As<IGPParameter>(e.get());
    // The braces zero the three integers, so a getter that writes nothing leaves 0 and not a
    // random number.
    Param d{};
    BString name, type;
    ComPtr<IGPDataType> t;
    ComPtr<IGPValue> v;
    ComPtr<IGPDomain> dom;
    ComPtr<IArray> deps;
    p->get_Name(name.put());
    p->get_DataType(t.put());
    if (t) t->get_Name(type.put());
    p->get_Value(v.put());
    p->get_Domain(dom.put());
    p->get_Direction(&d.direction);
    p->get_ParameterType(&d.kind);
    p->get_DisplayOrder(&d.order);
    p->get_Dependencies(deps.put());
    int32_t nd = 0;
    // The loop needs an array here even for a parameter without dependencies; its count is then 0
    // and d.deps stays empty.
    deps->get_Count(&nd);
    for (int32_t j = 0; j < nd; ++j) {
      ComPtr<IUnknown> de;
      deps->get_Element(j, de.put());
      d.deps.push_back(ValueText(As<IGPValue>(de.get()).get()).str());
    }
    d.name = std::wstring(name.view());
    d.type = std::wstring(type.view());
    d.value = ValueText(v.get()).str();
    d.domain = DomainText(dom.get()).str();
    out.push_back(d);
  }
  return out;
}

ComPtr<IArray> Params(IGPFunction* tool) {
  ComPtr<IArray> p;
  tool->get_ParameterInfo(p.put());
  return p;
}

// Reads the whole file through its stream buffer. A file that cannot be opened gives an empty
// string, so a missing output shows up as a failed text comparison in the caller.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Gives each test its own scratch folder, a fresh tool and an input path that exists. Values are
// set and validated through the two helpers, which work on whatever array the test passes in.
class RasterToolTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    input_ = dir_ / "dem.tif";
    // The file holds one byte and is no real raster; it has to exist for the input path to pass
    // validation. The temporary stream closes it at the end of the statement.
    std::ofstream(input_) << "x";
    tool_ = ComPtr<RasterTool>::Attach(new RasterTool);
  }
  // A runner that writes into a scratch file, for setting values.
  bool Set(IArray* params, const wchar_t* name, const std::wstring& text) {
    // A runner made for one call is enough, because the value is stored in params and outlives it.
    // The error text is dropped, so the caller learns only whether the value was taken.
    ToolRunner r(tool_.get(), null_, null_);
    std::wstring err;
    return r.SetValue(params, name, text, &err);
  }
  // Returns the messages and leaves the HRESULT in last_, which the next call overwrites; a test
  // that cares about the code reads it straight away.
  std::vector<MessageEvent> Validate(IArray* params) {
    ComPtr<IGPMessages> m;
    last_ = tool_->Validate(params, VARIANT_TRUE, nullptr, m.put());
    return ReadMessages(m.get());
  }

  gpzu::test::ScratchFolder scratch_{"toolwright-test"};
  std::filesystem::path dir_, input_;
  ComPtr<RasterTool> tool_;
  FILE* null_ = std::fopen("/dev/null", "w");
  HRESULT last_ = S_OK;
};

TEST_F(RasterToolTest, DefinitionsComeFromTheRecords) {
  auto params = Describe(tool_.get());
  ASSERT_EQ(params.size(), std::size(kRecords));
  // One row for each record, in the same order. Kind 0 is a required parameter and direction 1 an
  // output, which is why requiredCount is 2 and outputIndexes is {1} further down. The last row,
  // note, has display order -1 instead of its position 8. A new record needs a new row, since the
  // loop runs to params.size().
  struct Expect {
    const wchar_t* name;
    const wchar_t* type;
    int32_t direction, kind, order;
    const wchar_t* value;
  } expected[] = {
      {L"in_raster", L"GPRasterLayer", 0, 0, 0, L""},  {L"out_raster", L"DERasterDataset", 1, 0, 1, L""},
      {L"z_factor", L"GPDouble", 0, 1, 2, L"1"},       {L"method", L"GPString", 0, 1, 3, L"PLANAR"},
      {L"iterations", L"GPLong", 0, 1, 4, L"3"},       {L"shadows", L"GPBoolean", 0, 1, 5, L"true"},
      {L"extent", L"GPExtent", 0, 1, 6, L""},          {L"weights", L"GPMultiValue", 0, 1, 7, L""},
      {L"note", L"GPString", 0, 1, -1, L""},
  };
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(params[i].name, expected[i].name);
    EXPECT_EQ(params[i].type, expected[i].type);
    EXPECT_EQ(params[i].direction, expected[i].direction);
    EXPECT_EQ(params[i].kind, expected[i].kind);
    EXPECT_EQ(params[i].order, expected[i].order);
    EXPECT_EQ(params[i].value, expected[i].value);
  }
  // Three kinds of domain text appear here: the keywords of a coded string, the two keywords of a
  // boolean in the order true, false, and a lower bound that excludes the bound itself.
  EXPECT_EQ(params[1].deps, std::vector<std::wstring>{L"in_raster"});
  EXPECT_EQ(params[3].domain, L"PLANAR, GEODESIC");
  EXPECT_EQ(params[5].domain, L"SHADOWS, NO_SHADOWS");
  EXPECT_EQ(params[2].domain, L"> 0");
  EXPECT_EQ(tool_->requiredCount(), 2);
  EXPECT_EQ(tool_->outputIndexes(), std::vector<int32_t>{1});

  // Each request hands out fresh copies: editing one leaves the next alone.
  auto first = Params(tool_.get());
  ASSERT_TRUE(Set(first.get(), L"method", L"GEODESIC"));
  EXPECT_EQ(Describe(tool_.get())[3].value, L"PLANAR");
}

TEST_F(RasterToolTest, AlteredMarksFollowEditsAndClear) {
  auto params = Params(tool_.get());
  EXPECT_FALSE(tool_->IsAltered(params.get(), 2));
  ASSERT_TRUE(Set(params.get(), L"z_factor", L"2.5"));
  EXPECT_TRUE(tool_->IsAltered(params.get(), 2));
  tool_->ClearParameterAltered(params.get(), 2);
  EXPECT_FALSE(tool_->IsAltered(params.get(), 2));
  // An index past the end of the array answers false like an unaltered parameter.
  EXPECT_FALSE(tool_->IsAltered(params.get(), 99));

  ComPtr<IGPValue> dep;
  EXPECT_FALSE(tool_->GetSingleDependValue(1, params.get(), dep.put()));  // in_raster still empty
  ASSERT_TRUE(Set(params.get(), L"in_raster", input_.wstring()));
  // Parameter 1, out_raster, names in_raster as its one dependency, so the value handed back is
  // the input path set on the line before.
  EXPECT_TRUE(tool_->GetSingleDependValue(1, params.get(), dep.put()));
  EXPECT_EQ(ValueText(dep.get()), input_.wstring().c_str());
  EXPECT_FALSE(tool_->GetSingleDependValue(0, params.get(), dep.put()));  // no dependency
}

TEST_F(RasterToolTest, ValidationPutsEachMessageOnItsParameter) {
  auto params = Params(tool_.get());
  // Nothing given: the two required parameters are reported, the rest are good.
  auto m = Validate(params.get());
  // Validate gives one message for each parameter, good ones included, so m[i] belongs to
  // parameter i. The size is asserted first because the checks below index into m.
  ASSERT_EQ(m.size(), std::size(kRecords));
  // S_FALSE is a success code: FAILED(last_) would be false here although two parameters are in
  // error.
  EXPECT_EQ(last_, S_FALSE);
  EXPECT_EQ(m[0].type, quorGPMessageTypeError);
  EXPECT_EQ(m[0].code, 663);
  EXPECT_NE(m[0].text.find(L"in_raster"), std::wstring::npos);
  EXPECT_EQ(m[1].type, quorGPMessageTypeError);
  for (size_t i = 2; i < m.size(); ++i) EXPECT_EQ(m[i].type, quorGPMessageTypeInformative) << i;

  ASSERT_TRUE(Set(params.get(), L"in_raster", input_.wstring()));
  ASSERT_TRUE(Set(params.get(), L"out_raster", (dir_ / "out.txt").wstring()));
  // Setting succeeds even for text that is no number. The text is kept, and it is Validate that
  // refuses it, naming both the parameter and the text.
  ASSERT_TRUE(Set(params.get(), L"z_factor", L"abc"));   // wrong type
  // 500 is refused and 5 passes further down. The given text does not contain 100, so finding 100
  // in the message shows that it names the limit.
  ASSERT_TRUE(Set(params.get(), L"iterations", L"500"));  // the tool's own check
  // Lower case on purpose: the message for index 3 must still be informative, so the keyword is
  // matched without regard to case.
  ASSERT_TRUE(Set(params.get(), L"method", L"geodesic"));
  m = Validate(params.get());
  ASSERT_EQ(m.size(), std::size(kRecords));
  EXPECT_EQ(m[0].type, quorGPMessageTypeInformative);
  EXPECT_EQ(m[2].type, quorGPMessageTypeError);
  EXPECT_NE(m[2].text.find(L"z_factor"), std::wstring::npos);
  EXPECT_NE(m[2].text.find(L"abc"), std::wstring::npos);
  EXPECT_EQ(m[3].type, quorGPMessageTypeInformative);
  EXPECT_EQ(m[4].type, quorGPMessageTypeError);
  EXPECT_NE(m[4].text.find(L"100"), std::wstring::npos);

  // The domain check: z_factor must be above 0; a missing input file.
  ASSERT_TRUE(Set(params.get(), L"z_factor", L"0"));
  ASSERT_TRUE(Set(params.get(), L"iterations", L"5"));
  ASSERT_TRUE(Set(params.get(), L"in_raster", (dir_ / "missing.tif").wstring()));
  // The same array is used again, so out_raster and method keep their values and only the three
  // parameters just set can change their outcome.
  m = Validate(params.get());
  EXPECT_EQ(m[2].type, quorGPMessageTypeError);
  EXPECT_EQ(m[0].code, 110);
  EXPECT_EQ(m[4].type, quorGPMessageTypeInformative);
}

TEST_F(RasterToolTest, ExecuteReportsProgressAndHonoursCancel) {
  auto params = Params(tool_.get());
  ASSERT_TRUE(Set(params.get(), L"in_raster", input_.wstring()));
  ASSERT_TRUE(Set(params.get(), L"out_raster", (dir_ / "out.txt").wstring()));
  std::vector<int32_t> positions;
  ComPtr<ITrackCancel> tracker;
  tracker = MakeCancelTracker([&](const ProgressEvent& e) {
    if (e.kind == ProgressEvent::kPosition) positions.push_back(e.position);
  });
  auto sink = MakeMessages();
  auto env = MakeEnvironmentManager();
  ASSERT_EQ(tool_->Execute(params.get(), tracker.get(), env.get(), sink.get()), S_OK);
  // Both ends are reported, so ten steps give eleven positions.
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out.txt"));

  // Cancelled at step 4: Execute ends with E_ABORT and the cancel message.
  std::filesystem::remove(dir_ / "out.txt");
  // Declared before it is assigned because the callback captures it by reference and cancels
  // through it. It is filled by the time Execute sends the first event.
  ComPtr<ITrackCancel> cancelling;
  cancelling = MakeCancelTracker([&](const ProgressEvent& e) {
    if (e.kind == ProgressEvent::kPosition && e.position == 4) cancelling->Cancel();
  });
  sink = MakeMessages();
  EXPECT_EQ(tool_->Execute(params.get(), cancelling.get(), env.get(), sink.get()), E_ABORT);
  auto m = ReadMessages(sink.get());
  ASSERT_FALSE(m.empty());
  // The cancel message is the last one, after whatever the run had already added.
  EXPECT_EQ(m.back().code, 571);
  // The first run's file was removed before this run, so its absence shows that the cancelled run
  // wrote none.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.txt"));

  // A validation failure ends Execute before any work.
  ASSERT_TRUE(Set(params.get(), L"in_raster", L""));
  sink = MakeMessages();
  // Validate reports an error with S_FALSE, but Execute turns it into a failing code. A null
  // tracker is accepted.
  EXPECT_TRUE(FAILED(tool_->Execute(params.get(), nullptr, env.get(), sink.get())));
  EXPECT_EQ(ReadMessages(sink.get()).front().code, 663);
  EXPECT_EQ(tool_->Execute(nullptr, nullptr, env.get(), sink.get()), E_POINTER);
}

TEST_F(RasterToolTest, ParallelProcessingFactorScalesThreads) {
  // Without a setting the run uses 8 threads. A percentage scales that: 50% gives 4, 200% gives
  // 16, and 1% is 0.08, raised to the minimum of 1. A plain number is the count itself, so 3 gives
  // 3, and 0 is raised to 1.
  struct Case {
    const wchar_t* setting;
    int32_t threads;
  } cases[] = {{L"", 8}, {L"50%", 4}, {L"200%", 16}, {L"3", 3}, {L"0", 1}, {L"1%", 1}};
  for (const auto& c : cases) {
    auto params = Params(tool_.get());
    ASSERT_TRUE(Set(params.get(), L"in_raster", input_.wstring()));
    ASSERT_TRUE(Set(params.get(), L"out_raster", (dir_ / "ppf.txt").wstring()));
    auto env = MakeEnvironmentManager();
    std::wstring error;
    // The empty case leaves the setting untouched instead of setting it to empty text.
    if (*c.setting) {
      ASSERT_TRUE(SetEnvironmentText(env.get(), L"parallelProcessingFactor", c.setting, &error));
    }
    auto sink = MakeMessages();
    ASSERT_EQ(tool_->Execute(params.get(), nullptr, env.get(), sink.get()), S_OK);
    // The newline is part of the search, otherwise "threads=1" would also be found in
    // "threads=16".
    EXPECT_NE(Slurp(dir_ / "ppf.txt").find("threads=" + std::to_string(c.threads) + "\n"), std::string::npos)
        << quor::ToUtf8Lossy(c.setting);
  }
}

TEST(PlainToolTest, BaseAnswersAndStandardValidation) {
  auto tool = ComPtr<PlainTool>::Attach(new PlainTool);
  BString name;
  tool->get_Name(name.put());
  EXPECT_EQ(name, L"ClassifyRaster");
  ComPtr<IGPName> full;
  ASSERT_EQ(tool->get_FullName(full.put()), S_OK);
  BString fullName;
  full->get_Name(fullName.put());
  EXPECT_EQ(fullName, L"ClassifyRaster");
  EXPECT_EQ(tool->UpdateParameters(nullptr, nullptr), S_OK);

  gpzu::test::ScratchFolder scratch("toolwright-test");
  const std::filesystem::path& dir = scratch.path();
  auto input = dir / "in.txt";
  std::ofstream(input) << "x";
  ComPtr<IArray> params;
  tool->get_ParameterInfo(params.put());
  ToolRunner runner(tool.get(), stdout, stderr);
  std::wstring err;
  ASSERT_TRUE(runner.SetValue(params.get(), L"count", L"0", &err));
  EXPECT_TRUE(GPFunctionBase::GetAltered(params.get(), 3));
  ComPtr<IGPMessages> m;
  // S_OK comes back although in_file is missing, where RasterTool answers S_FALSE. A caller has to
  // read the messages to know whether the values are good.
  ASSERT_EQ(tool->Validate(params.get(), VARIANT_TRUE, nullptr, m.put()), S_OK);
  auto msgs = ReadMessages(m.get());
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0].code, 663);  // in_file required
  EXPECT_EQ(msgs[2].type, quorGPMessageTypeInformative);
  EXPECT_EQ(msgs[3].code, 893);  // the tool's own check, on its parameter
  // The mark set by SetValue is gone: Validate clears it.
  EXPECT_FALSE(GPFunctionBase::GetAltered(params.get(), 3));
  EXPECT_EQ(tool->Validate(params.get(), VARIANT_TRUE, nullptr, nullptr), E_POINTER);

  // Execute with progress and cancel.
  ASSERT_TRUE(runner.SetValue(params.get(), L"in_file", input.wstring(), &err));
  ASSERT_TRUE(runner.SetValue(params.get(), L"out_file", (dir / "out.txt").wstring(), &err));
  int shown = 0;
  auto tracker = MakeCancelTracker([&](const ProgressEvent& e) { shown += e.kind == ProgressEvent::kShow; });
  auto sink = MakeMessages();
  // count still holds the 0 that earned code 893, yet the run succeeds, so that message does not
  // stop Execute. A null environment manager is accepted too.
  EXPECT_EQ(tool->Execute(params.get(), tracker.get(), nullptr, sink.get()), S_OK);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Slurp(dir / "out.txt"), "mode=FAST\n");
  // Cancelling before the call is enough; the tracker keeps its state and Execute ends with
  // E_ABORT.
  tracker->Cancel();
  EXPECT_EQ(tool->Execute(params.get(), tracker.get(), nullptr, sink.get()), E_ABORT);
}

TEST(PlainToolTest, StaticHelpersOverTheValueArray) {
  auto tool = ComPtr<PlainTool>::Attach(new PlainTool);
  ComPtr<IArray> params;
  tool->get_ParameterInfo(params.put());
  BString text;
  EXPECT_TRUE(GPFunctionBase::GetBSTRValue(params.get(), 2, text.put()));
  EXPECT_EQ(text, L"FAST");
  EXPECT_EQ(GPFunctionBase::PackGPValue(MakeStringValue(L"SLOW").get(), params.get(), 2), S_OK);
  EXPECT_TRUE(GPFunctionBase::GetBSTRValue(params.get(), 2, text.put()));
  EXPECT_EQ(text, L"SLOW");
  ComPtr<IDataElement> de;
  // Parameter 2 holds a string, which is a value but no data element. Index 9 below lies past the
  // four parameters and fails as well.
  EXPECT_EQ(GPFunctionBase::UnpackDataElement(params.get(), 2, de.put()), E_NOINTERFACE);
  EXPECT_TRUE(FAILED(GPFunctionBase::UnpackDataElement(params.get(), 9, de.put())));

  auto messages = MakeMessages();
  // The empty message makes index 0 exist, so that ReplaceBadParameter has something to replace;
  // the count stays 1 afterwards.
  messages->AddMessage(BString(L""));
  EXPECT_EQ(GPFunctionBase::ReplaceBadParameter(messages.get(), 0, quorGPMessageTypeError, 110, nullptr), S_OK);
  auto m = ReadMessages(messages.get());
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, 110);

  auto env = MakeEnvironmentManager();
  WKSEnvelope e;
  // With no extent set there is no area. The text "0 0 10 20" reads as XMin, YMin, XMax, YMax, so
  // the last number becomes YMax.
  EXPECT_FALSE(GPFunctionBase::GetAOI(env.get(), nullptr, &e));
  std::wstring err;
  ASSERT_TRUE(SetEnvironmentText(env.get(), L"extent", L"0 0 10 20", &err));
  EXPECT_TRUE(GPFunctionBase::GetAOI(env.get(), nullptr, &e));
  EXPECT_EQ(e.YMax, 20);
  EXPECT_EQ(GPFunctionBase::GetOverwriteOutputs(env.get()), VARIANT_FALSE);
}

TEST(ToolNames, OneConstantPerToolFoundWithoutCase) {
  EXPECT_STREQ(GPZUFuncCons::c_Slope, L"Slope");
  EXPECT_STREQ(GPZUFuncCons::c_Viewshed2, L"Viewshed2");
  // The count changes with each constant added or removed.
  EXPECT_EQ(GPZUFuncCons::All().size(), 186u);
  // Find returns the constant in its own spelling, not the text it was asked for.
  EXPECT_STREQ(GPZUFuncCons::Find(L"viewshed2"), L"Viewshed2");
  EXPECT_EQ(GPZUFuncCons::Find(L"Nothing"), nullptr);
  EXPECT_STREQ(GPEnvConstants::c_snapRaster, L"snapRaster");
}

}  // namespace
