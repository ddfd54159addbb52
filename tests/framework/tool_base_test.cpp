// The tool base on the fixture tool: parameters from records, help,
// validation order and dispatch, checks, readers, area-unit scale factors
// and the command-line host's describe and run.
#include "tests/support/module_strings.h"
#include "fixture_tool.h"

#include "GPZUFunctions/framework/Units.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/runner.h"
#include "platform/win/module.h"

#include <gtest/gtest.h>
#include "tests/support/tool_runs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace fixture;
using GPZUFunc::ValidationStep;
using quor::ComPtr;

// The tool held through its IGPFunction, released at the end.
struct Tool {
  FixtureTool* tool = new FixtureTool();
  ComPtr<IGPFunction> fn;
  // The query gives fn its own reference and InternalRelease drops the one from creation. After
  // that fn is the only owner, and the raw tool pointer is good only as long as fn holds on.
  Tool() {
    tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
    tool->InternalRelease();
  }
  ComPtr<IArray> Params() {
    ComPtr<IArray> p;
    fn->get_ParameterInfo(p.put());
    return p;
  }
};

// The array hands out plain IUnknown elements, so the parameter interface has to be queried. The
// result carries its own reference and may outlive the array.
ComPtr<IGPParameter> ParamAt(IArray* params, int32_t i) {
  ComPtr<IUnknown> e;
  params->get_Element(i, e.put());
  return As<IGPParameter>(e.get());
}

// Builds the value with the parameter's own data type, so the text is read the way that type reads
// it. A test that needs a value of the wrong type must call put_Value itself.
void SetText(IArray* params, int32_t i, const wchar_t* text) {
  auto p = ParamAt(params, i);
  ComPtr<IGPDataType> t;
  p->get_DataType(t.put());
  As<IGPParameterEdit>(p.get())->put_Value(MakeValue(t.get(), text).get());
}

// The process id in the name keeps test processes running side by side apart. The file holds a
// single letter: enough to exist, but not a raster that can be opened. The caller removes it.
std::filesystem::path TempFile(const char* name) {
  auto p = std::filesystem::temp_directory_path() / ("gpzu_framework_" + std::to_string(getpid()) + "_" + name);
  std::ofstream(p) << "x";
  return p;
}

// The defaults describe an optional input. Direction 1 makes an output; kind 0 is required, 1
// optional and 2 derived. Fields not set here stay zero, so the record has no domain and no name
// of a field.
GPZUFunc::ParamRecord Rec(uint32_t label, const CLSID* type, uint32_t deps, int32_t direction = 0,
                          int32_t kind = 1, uint32_t category = 0) {
  GPZUFunc::ParamRecord r{};
  r.name = L"p";
  r.labelId = label;
  r.direction = direction;
  r.type = kind;
  r.dataTypeCLSID = type;
  r.dependencies = deps;
  r.categoryId = category;
  return r;
}

// The steps before the checks that every parameter gets.
std::vector<ValidationStep> WithChecks(std::vector<ValidationStep> before, std::vector<ValidationStep> after = {}) {
  // A plan has a fixed frame: the updates in `before`, these four checks, the extra checks in
  // `after`, then Finish. A table row therefore lists only what its record adds.
  for (auto s : {ValidationStep::ValidateSpecial, ValidationStep::CheckEmptyParameter,
                 ValidationStep::CheckParameterType, ValidationStep::ValidateExistence})
    before.push_back(s);
  for (auto s : after) before.push_back(s);
  before.push_back(ValidationStep::Finish);
  return before;
}

// Steps are chosen by label, data type, dependencies and the update flag together. Label 3005 with
// a dependency gives UpdateLineSearchRadius; with the interpolation radius type and updating on,
// UpdateInterpolationSearchRadius follows it. Label 3171 gives UpdateMaximumDistanceEnabled with a
// dependency and nothing without one.
TEST(ValidationPlan, RecordSelectsItsUpdatesAndChecksInOrder) {
  using S = ValidationStep;
  const CLSID* dbl = &CLSID_GPDoubleType;
  struct Case {
    const char* what;
    GPZUFunc::ParamRecord record;
    // True stands for Validate's update argument being -1, which is VARIANT_TRUE. Some steps, such
    // as default output names and extents, are planned only then; others are planned either way.
    bool update;
    std::vector<S> steps;
  } cases[] = {
      {"plain input", Rec(3135, dbl, 0), true, WithChecks({})},
      {"required output, updating", Rec(3232, &CLSID_DERasterDatasetType, 1, 1, 0), true,
       WithChecks({S::UpdateDefaultOutputName})},
      {"required output, update argument not -1", Rec(3232, &CLSID_DERasterDatasetType, 1, 1, 0), false,
       WithChecks({})},
      {"optional output gets no default name", Rec(3232, &CLSID_DERasterDatasetType, 0, 1, 1), true, WithChecks({})},
      {"derived output", Rec(3232, &CLSID_DERasterDatasetType, 0, 1, 2), true, WithChecks({S::UpdateOutputAsInputValue})},
      {"spatial reference", Rec(3001, &GPZUFunc::CLSID_SpatialReferenceType, 0), false,
       WithChecks({S::UpdateSpatialReference})},
      {"cell size", Rec(3203, &GPZUFunc::CLSID_AnalysisCellSizeType, 0), false, WithChecks({S::UpdateAnalysisCellSize})},
      {"extent", Rec(3219, &GPZUFunc::CLSID_ExtentType, 0), true, WithChecks({S::UpdateExtent})},
      {"envelope", Rec(3219, &GPZUFunc::CLSID_EnvelopeType, 0), true, WithChecks({S::UpdateExtent})},
      {"extent, not updating", Rec(3219, &GPZUFunc::CLSID_ExtentType, 0), false, WithChecks({})},
      {"statistics type", Rec(3303, &CLSID_GPStringType, 1), false, WithChecks({S::UpdateDependentParameter})},
      {"statistics type without dependency", Rec(3303, &CLSID_GPStringType, 0), true, WithChecks({})},
      {"search radius", Rec(3005, dbl, 1), false, WithChecks({S::UpdateLineSearchRadius})},
      {"neighborhood label", Rec(3179, &CLSID_GPStringType, 1), false, WithChecks({S::UpdateNeighborhoodTypes})},
      {"neighborhood data type: rule, value and text checks", Rec(3180, &GPZUFunc::CLSID_NeighborhoodType, 1), false,
       WithChecks({S::UpdateDensityDefaults}, {S::CheckNeighborhoodValue, S::CheckNeighborhoodText})},
      {"neighborhood label wins over its data type", Rec(3179, &GPZUFunc::CLSID_NeighborhoodType, 1), false,
       WithChecks({S::UpdateNeighborhoodTypes}, {S::CheckNeighborhoodValue, S::CheckNeighborhoodText})},
      {"principal components", Rec(3185, &CLSID_GPLongType, 1), false, WithChecks({S::UpdateNumberOfBands})},
      {"thickness", Rec(3173, dbl, 1), false, WithChecks({S::UpdateMaximumThickness})},
      {"area units", Rec(3026, &CLSID_GPStringType, 1), false, WithChecks({S::UpdateAreaUnits})},
      {"curvature", Rec(3045, &CLSID_GPBooleanType, 3), false, WithChecks({S::UpdateCurvatureCorrection})},
      {"refractivity", Rec(3280, dbl, 3), false, WithChecks({S::UpdateRefractivityCoefficient})},
      {"vertical factor", Rec(3357, dbl, 0x40), false, WithChecks({S::UpdatePathFactorEnabled})},
      {"horizontal factor", Rec(3355, dbl, 0x10), false, WithChecks({S::UpdatePathFactorEnabled})},
      {"reclass to field", Rec(3309, &GPZUFunc::CLSID_FieldType, 2), false,
       WithChecks({S::UpdateField, S::UpdateReclassTableFields})},
      {"z factor", Rec(3342, dbl, 1), false, WithChecks({S::UpdateZFactor})},
      {"contour z factor", Rec(3343, dbl, 1), false, WithChecks({S::UpdateZFactor})},
      {"latitude", Rec(3416, dbl, 1), false, WithChecks({S::UpdateSolarLocation})},
      {"time configuration", Rec(3418, &GPZUFunc::CLSID_TimeConfigurationType, 1), false,
       WithChecks({S::UpdateSolarLocation}, {S::CheckTimeConfiguration})},
      {"day interval", Rec(3425, dbl, 1), false, WithChecks({S::UpdateDayIntervalEnabled})},
      {"each interval", Rec(3444, &CLSID_GPBooleanType, 1), false, WithChecks({S::UpdateEachIntervalEnabled})},
      {"surface keywords", Rec(3445, &CLSID_GPStringType, 2), false, WithChecks({S::UpdateSurfaceKeywords})},
      {"unique id field", Rec(3092, &GPZUFunc::CLSID_FieldType, 2), false,
       WithChecks({S::UpdateField, S::UpdateUniqueIdField})},
      {"multidimensional", Rec(3094, &CLSID_GPBooleanType, 1), false, WithChecks({S::CheckMultidimensionalInputs})},
      {"source characteristic", Rec(3499, &GPZUFunc::CLSID_SourceCharacteristicType, 1, 0, 1, 3498), false,
       WithChecks({S::UpdateSourceFieldValue})},
      {"cost maximum distance", Rec(3171, dbl, 1), false, WithChecks({S::UpdateMaximumDistanceEnabled})},
      {"euclidean maximum distance (no dependency)", Rec(3171, dbl, 0), true, WithChecks({})},
      {"a priori weighting, with or without a dependency", Rec(3020, &CLSID_GPStringType, 0), false,
       WithChecks({S::UpdateAPrioriFileEnabled})},
      {"step length, updating", Rec(3304, dbl, 3), true, WithChecks({S::UpdateStepLength})},
      {"step length, not updating", Rec(3304, dbl, 3), false, WithChecks({})},
      {"interpolation radius", Rec(3005, &GPZUFunc::CLSID_InterpolationRadiusType, 1), true,
       WithChecks({S::UpdateLineSearchRadius, S::UpdateInterpolationSearchRadius})},
      {"semivariogram", Rec(3305, &GPZUFunc::CLSID_SemivariogramType, 1), true,
       WithChecks({S::UpdateSemivariogramDefaults})},
      {"remap", Rec(3277, &GPZUFunc::CLSID_RemapType, 3), true, WithChecks({S::UpdateRemapParameter})},
      {"gamma", Rec(3458, dbl, 1), true, WithChecks({S::UpdateDependentParameter2})},
      {"gamma, not updating", Rec(3458, dbl, 1), false, WithChecks({})},
  };
  for (const auto& c : cases) {
    auto plan = GPZUFunc::PlanValidation(c.record, c.update);
    // Whole lists are compared, so a missing, extra or misplaced step fails the row. Names are
    // used in place of enum values to make the failure readable.
    std::vector<std::wstring> got, want;
    for (auto s : plan) got.push_back(GPZUFunc::ValidationStepName(s));
    for (auto s : c.steps) want.push_back(GPZUFunc::ValidationStepName(s));
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(ValidationPlan, DomainCheckAndItsExemptions) {
  // Label 3259 is not one of the exempt ones, so at first the domain pointer alone decides whether
  // the check is planned.
  GPZUFunc::ParamRecord r = Rec(3259, &CLSID_GPStringType, 0);
  auto hasDomainCheck = [](const GPZUFunc::ParamRecord& rec) {
    for (auto s : GPZUFunc::PlanValidation(rec, true))
      if (s == ValidationStep::ValidateDomain) return true;
    return false;
  };
  EXPECT_FALSE(hasDomainCheck(r));  // no domain object
  ComPtr<IGPCodedValueDomain> coded;
  CreateByClass(CLSID_GPCodedValueDomain, &coded);
  auto d = As<IGPDomain>(coded.get());
  // The record is given a plain pointer; d has to stay in scope while plans are made from it.
  r.domain = d.get();
  EXPECT_TRUE(hasDomainCheck(r));
  // The domain stays set during the loop, so it is the label that removes the check.
  for (uint32_t exempt : {3018u, 3019u, 3024u, 3025u, 3027u, 3036u, 3041u, 3054u, 3055u}) {
    r.labelId = exempt;
    EXPECT_FALSE(hasDomainCheck(r)) << exempt;
  }
  // Field parameters are exempt by their field name only, at run time.
  r.dataTypeCLSID = &GPZUFunc::CLSID_FieldType;
  // The label is still 3055, the last exempt one from the loop. Changing the data type to a field
  // is what brings the domain check back into the plan.
  EXPECT_TRUE(hasDomainCheck(r));
}

TEST(ToolBase, ParametersFromRecords) {
  Tool t;
  auto params = t.Params();
  int32_t n = 0;
  params->get_Count(&n);
  // Stops the test here on a wrong count, since the lines below use fixed indexes up to 7.
  ASSERT_EQ(n, 10);
  struct Expect {
    int32_t index;
    const wchar_t* label;
    int32_t order;
    std::vector<std::wstring> keywords;
  } expect[] = {
      {0, L"Input raster or constant value", 0, {}},
      {2, L"Output measurement", 2, {L"DEGREE", L"PERCENT_RISE"}},
      {4, L"Statistics type", 4,
       {L"MEAN", L"MAJORITY", L"MAXIMUM", L"MEDIAN", L"MINIMUM", L"MINORITY", L"RANGE", L"STD", L"SUM", L"VARIETY"}},
      {5, L"Model shadows", 5, {L"NO_SHADOWS", L"SHADOWS"}},
  };
  for (const auto& e : expect) {
    auto p = ParamAt(params.get(), e.index);
    BString label;
    p->get_DisplayName(label.put());
    EXPECT_EQ(label, e.label);
    // Starts at a value no parameter has. With 0 the first row would pass even if the call wrote
    // nothing.
    int32_t order = -9;
    p->get_DisplayOrder(&order);
    EXPECT_EQ(order, e.order);
    ComPtr<IGPDomain> d;
    p->get_Domain(d.put());
    EXPECT_EQ(CodedValueNames(d.get()), e.keywords) << e.index;
  }
  // A default of true pairs the first keyword with TRUE.
  auto shadows = ParamAt(params.get(), 5);
  ComPtr<IGPDomain> d;
  shadows->get_Domain(d.put());
  ComPtr<IGPValue> code;
  // Looks up the code behind a keyword. The pairing follows the default and not the wording:
  // NO_SHADOWS comes first and stands for true, SHADOWS for false.
  As<IGPCodedValueDomain>(d.get())->FindName(BString(L"NO_SHADOWS"), code.put());
  EXPECT_EQ(ValueText(code.get()).CompareNoCase(L"true"), 0);
  // Dependencies by name, category, label copies kept by the record.
  ComPtr<IArray> deps;
  ParamAt(params.get(), 3)->get_Dependencies(deps.put());
  int32_t nd = 0;
  deps->get_Count(&nd);
  EXPECT_EQ(nd, 1);
  BString category;
  ParamAt(params.get(), 7)->get_Category(category.put());
  EXPECT_EQ(category, L"Source Characteristics");
  EXPECT_STREQ(t.tool->Records()[2].labelText, L"Output measurement");
  const wchar_t* first = t.tool->Records()[2].labelText;
  // Building the parameters a second time must leave the record's label text readable and
  // unchanged, because the record holds its own copy.
  t.Params();
  EXPECT_STREQ(t.tool->Records()[2].labelText, L"Output measurement");
  (void)first;
  // The record count's outputs.
  EXPECT_EQ(t.tool->requiredCount(), 2);
  // Only out_raster, at index 1, is an output. It is also one of the two required parameters, next
  // to the input raster at index 0.
  EXPECT_EQ(t.tool->outputIndexes(), std::vector<int32_t>{1});
}

TEST(ToolBase, HelpAndPropertySet) {
  Tool t;
  BSTR file = nullptr;
  // The caller owns the returned string and has to free it with SysFreeString. A null out pointer
  // is refused with E_POINTER for the file as well as for the context.
  EXPECT_EQ(t.fn->get_HelpFile(&file), S_OK);
  EXPECT_STREQ(file, L"TavolinMain.chm");
  SysFreeString(file);
  EXPECT_EQ(t.fn->get_HelpFile(nullptr), E_POINTER);
  EXPECT_EQ(t.fn->get_HelpContext(nullptr), E_POINTER);
  ComPtr<IGPFunctionPS> ps;
  ASSERT_EQ(t.fn->QueryInterface(uuidof<IGPFunctionPS>(), ps.put_void()), S_OK);
  int32_t context = -1, base = -1;
  // The qualified call goes past the tool's own override and fetches the base's answer, which is
  // what the override must return when the first id is 0.
  t.tool->GPRasterFuncBase::get_HelpContext(&base);
  ps->SetPSIdList(L"0");
  t.fn->get_HelpContext(&context);
  EXPECT_EQ(context, base);  // a first id of 0 leaves the base's context
  // A new tool is needed because ids add up over calls; the first tool already holds its 0 in
  // front.
  Tool u;
  ComPtr<IGPFunctionPS> ps2;
  u.fn->QueryInterface(uuidof<IGPFunctionPS>(), ps2.put_void());
  ps2->SetPSIdList(L"1234, 5");
  u.fn->get_HelpContext(&context);
  EXPECT_EQ(context, 1234);
  // Lists are appended, not replaced: two ids from \"1234, 5\" and one from \"7\" make three. The
  // empty list after it adds none.
  ps2->SetPSIdList(L"7");
  EXPECT_EQ(u.tool->helpContextIds().Count(), 3);
  ps2->SetPSIdList(L"");
  EXPECT_EQ(u.tool->helpContextIds().Count(), 3);
  // The same part every time.
  ComPtr<IGPFunction> again;
  ps2->QueryInterface(uuidof<IGPFunction>(), again.put_void());
  EXPECT_EQ(again.get(), u.fn.get());
}

TEST(ToolBase, KeywordHookAnswersThroughTheTable) {
  Tool t;
  BString text(L"kept");
  // A label without keywords must leave the caller's text as it was, hence the preset word. Label
  // 3259 has keywords, and they replace the text instead of being added to it.
  t.tool->GetKeywordList(3260, text);
  EXPECT_EQ(text, L"kept");
  t.tool->GetKeywordList(3259, text);
  EXPECT_EQ(text, L"DEGREE,PERCENT_RISE");
  EXPECT_EQ(t.tool->NotImplementedHook(), E_NOTIMPL);
}

// Validate's calls, in order, for the fixture's parameters.
TEST(Validate, RunsTheStepsOfEachParameterInOrder) {
  Tool t;
  auto params = t.Params();
  auto in = TempFile("in.tif");
  SetText(params.get(), 0, in.wstring().c_str());
  // Only the input file is created. The output path is built from its name and is left without a
  // file, so the run can be checked for existence on both.
  SetText(params.get(), 1, (in.wstring() + L".out.tif").c_str());
  ComPtr<IGPMessages> messages;
  // Drops whatever was traced while the parameters were set up, so the lists below hold the steps
  // of this one call.
  t.tool->trace.clear();
  HRESULT hr = t.fn->Validate(params.get(), VARIANT_TRUE, nullptr, messages.put());
  EXPECT_EQ(hr, S_OK);
  const std::vector<std::wstring> checks = {L"ValidateSpecial", L"CheckEmptyParameter", L"CheckParameterType",
                                            L"ValidateExistence"};
  // Trace entries read like \"1:UpdateDefaultOutputName\". This keeps those that start with the
  // given index and colon, in the order they ran, and strips the prefix.
  auto stepsOf = [&](int32_t i) {
    std::vector<std::wstring> s;
    std::wstring prefix = std::to_wstring(i) + L":";
    for (auto& e : t.tool->trace)
      if (e.rfind(prefix, 0) == 0) s.push_back(e.substr(prefix.size()));
    return s;
  };
  // Mirrors the frame of the plan: updates, the four common checks, then extra checks. Finish is
  // part of the plan but leaves no entry in the trace.
  auto with = [&](std::vector<std::wstring> before, std::vector<std::wstring> after = {}) {
    before.insert(before.end(), checks.begin(), checks.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  // The raster input gets a domain check although it offers no keywords; having a domain object is
  // enough for the step.
  EXPECT_EQ(stepsOf(0), with({}, {L"ValidateDomain"}));
  EXPECT_EQ(stepsOf(1), with({L"UpdateDefaultOutputName"}));
  EXPECT_EQ(stepsOf(2), with({}, {L"ValidateDomain"}));
  EXPECT_EQ(stepsOf(4), with({L"UpdateDependentParameter"}, {L"ValidateDomain"}));
  EXPECT_EQ(stepsOf(6), with({L"UpdateExtent"}));
  EXPECT_EQ(stepsOf(8), with({L"UpdateDependentParameter2"}));
  // Parameters are done one after the other.
  auto pos = [&](const std::wstring& e) { return std::find(t.tool->trace.begin(), t.tool->trace.end(), e); };
  // Compares places in the trace: the last common check of parameter 0 must come before the first
  // step of parameter 1. A step that is missing would give the end of the trace.
  EXPECT_LT(pos(L"0:ValidateExistence"), pos(L"1:UpdateDefaultOutputName"));
  // One message per parameter, all good.
  auto list = ReadMessages(messages.get());
  // Messages stand in parameter order, one for each of the ten, so list[i] belongs to parameter i.
  // The other tests rely on this when they look at one index.
  ASSERT_EQ(list.size(), 10u);
  for (auto& m : list) EXPECT_NE(m.type, quorGPMessageTypeError) << std::string(m.text.begin(), m.text.end());
  std::filesystem::remove(in);
}

TEST(Validate, OutcomesOfTheChecks) {
  Tool t;
  auto params = t.Params();
  ComPtr<IGPMessages> messages;
  // Nothing given: the two required parameters fail; the special check
  // settles gamma; the rest are good.
  t.tool->settleGamma = 0.9;
  t.tool->trace.clear();
  // S_FALSE says that validation ran to its end and found errors. The failures themselves are in
  // the messages, which must be there for all ten parameters even though the first two fail.
  EXPECT_EQ(t.fn->Validate(params.get(), VARIANT_FALSE, nullptr, messages.put()), S_FALSE);
  auto list = ReadMessages(messages.get());
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0].type, quorGPMessageTypeError);
  EXPECT_EQ(list[1].type, quorGPMessageTypeError);
  for (int i = 2; i < 10; ++i) EXPECT_NE(list[i].type, quorGPMessageTypeError) << i;
  std::vector<std::wstring> gamma;
  for (auto& e : t.tool->trace)
    if (e.rfind(L"8:", 0) == 0) gamma.push_back(e);
  // Once ValidateSpecial has settled gamma, the three other common checks are skipped for it.
  // UpdateDependentParameter2 is absent too, because it is planned only when updating.
  EXPECT_EQ(gamma, std::vector<std::wstring>{L"8:ValidateSpecial"});
  // Update argument 1 is not -1: no default output names.
  for (auto& e : t.tool->trace) EXPECT_NE(e, L"1:UpdateDefaultOutputName");
  // A value of the wrong type fails on its own parameter.
  auto z = As<IGPParameterEdit>(ParamAt(params.get(), 3).get());
  // Puts a string value straight into a number parameter. SetText would build a value of the
  // parameter's own type, and the type check would have nothing to compare.
  z->put_Value(MakeStringValue(L"steep").get());
  // Lets go of the old list first, so that the next call fills a new one and the indexes start at
  // 0 again.
  messages = nullptr;
  t.fn->Validate(params.get(), VARIANT_TRUE, nullptr, messages.put());
  list = ReadMessages(messages.get());
  EXPECT_EQ(list[3].type, quorGPMessageTypeError);
  // A keyword outside its list fails the domain check.
  SetText(params.get(), 2, L"SIDEWAYS");
  // The wrong z factor from the step before is still set, so only the message of parameter 2 is
  // looked at here.
  messages = nullptr;
  t.fn->Validate(params.get(), VARIANT_TRUE, nullptr, messages.put());
  list = ReadMessages(messages.get());
  EXPECT_EQ(list[2].type, quorGPMessageTypeError);
  EXPECT_EQ(t.fn->Validate(params.get(), VARIANT_TRUE, nullptr, nullptr), E_POINTER);
}

TEST(Validate, EnvironmentErrorsReachTheCaller) {
  Tool t;
  auto params = t.Params();
  auto env = MakeEnvironmentManager();
  ComPtr<IGPEnvironment> cell;
  env->FindEnvironment(BString(L"CELLSIZE"), cell.put());
  ASSERT_TRUE(cell);
  // A word where the cell size environment expects a size, so its own check has something to
  // report.
  cell->put_Value(MakeStringValue(L"fine").get());
  ComPtr<IGPMessages> messages;
  // The required parameters are empty as well, so S_FALSE alone does not show that the environment
  // was checked. The loop below looks for its message.
  EXPECT_EQ(t.fn->Validate(params.get(), VARIANT_TRUE, env.get(), messages.put()), S_FALSE);
  auto list = ReadMessages(messages.get());
  // The first ten messages belong to the parameters. The search starts behind them, so a
  // parameter's text cannot be taken for the environment's.
  ASSERT_GT(list.size(), 10u);  // after the parameters' own
  bool named = false;
  for (size_t i = 10; i < list.size(); ++i)
    named = named || (list[i].type == quorGPMessageTypeError && list[i].text.find(L"cellSize") != std::wstring::npos);
  EXPECT_TRUE(named);
}

TEST(Checks, EmptyValues) {
  Tool t;
  ComPtr<IGPMessages> m = MakeMessages();
  auto* tool = t.tool;
  // An empty optional keyword takes its default and goes on.
  auto keyword = MakeValue(tool->Records()[2].dataType, L"");
  // The default is written into the value passed in, and S_OK lets the checks after this one see
  // the keyword as if it had been given.
  EXPECT_EQ(tool->CheckEmptyParameter(2, keyword.get(), m.get()), S_OK);
  EXPECT_EQ(ValueText(keyword.get()), L"DEGREE");
  // An empty optional number takes the record's value and is stored back.
  auto number = MakeValue(tool->Records()[3].dataType, L"");
  EXPECT_EQ(tool->CheckEmptyParameter(3, number.get(), m.get()), S_FALSE);
  EXPECT_EQ(ValueVariant(number.get()).AsDouble(), 1.0);
  // A required one is reported; a derived one is not looked at.
  auto empty = MakeValue(tool->Records()[0].dataType, L"");
  // Failure codes are negative as an HRESULT, so this accepts whichever one is returned. An empty
  // value and no value at all count the same for a required parameter.
  EXPECT_LT(tool->CheckEmptyParameter(0, empty.get(), m.get()), 0);
  EXPECT_LT(tool->CheckEmptyParameter(0, nullptr, m.get()), 0);
  // Index 99 lies beyond the ten records and must be refused before a record is read.
  EXPECT_EQ(tool->CheckEmptyParameter(99, empty.get(), m.get()), E_FAIL);
  EXPECT_EQ(tool->CheckParameterType(99, empty.get(), m.get()), E_FAIL);
  // With no value there is no type to compare, so the type check passes; reporting a missing value
  // is left to CheckEmptyParameter.
  EXPECT_EQ(tool->CheckParameterType(3, nullptr, m.get()), S_OK);
}

TEST(Checks, SourceCharacteristics) {
  Tool t;
  // The rows sit at the edges of the ranges: a multiplier of 0 is refused, a start cost of 0 is
  // accepted and -0.5 is not. A field name in place of a number is let through, and a name that is
  // not known is held to the multiplier's rule.
  struct Case {
    const wchar_t* name;
    ComPtr<IGPValue> value;
    int32_t message;  // 0: none
  } cases[] = {
      {L"source_cost_multiplier", MakeDoubleValue(0.0), 10481},
      {L"source_capacity", MakeDoubleValue(-1.0), 10481},
      {L"source_start_cost", MakeDoubleValue(0.0), 0},
      {L"source_start_cost", MakeDoubleValue(-0.5), 10480},
      {L"source_resistance_rate", MakeLongValue(-1), 10480},
      {L"source_direction", MakeStringValue(L"to_source"), 0},
      {L"source_direction", MakeStringValue(L"TO SOURCE"), 10509},
      {L"something_else", MakeDoubleValue(0.0), 10481},
      {L"source_cost_multiplier", MakeStringValue(L"COST_FIELD"), 0},
  };
  for (const auto& c : cases) {
    // A new list for each row, so that exactly one message can be expected after a failure and
    // none after a pass.
    auto m = MakeMessages();
    HRESULT hr = t.tool->ValidateSourceCharacteristic(0, c.name, c.value.get(), m.get());
    auto list = ReadMessages(m.get());
    if (c.message == 0) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(list.empty());
    } else {
      EXPECT_EQ(hr, E_FAIL);
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].code, c.message);
    }
  }
  // Names are matched with their case: the exact name gives 5, while the same letters with
  // capitals fall back to 1, the answer for a name that is not recognized.
  EXPECT_EQ(GPZUFuncBase::GetSourceCharacteristicCode(L"source_direction"), 5);
  EXPECT_EQ(GPZUFuncBase::GetSourceCharacteristicCode(L"Source_Direction"), 1);
}

TEST(Readers, NullOutPointersAndMissingValues) {
  Tool t;
  auto* tool = t.tool;
  // No parameters have been read yet, so these calls also show that the out pointer is tested
  // before the missing value is: the answer is E_POINTER, not S_FALSE.
  EXPECT_EQ(tool->GetRasterOrConstantInput(0, nullptr), E_POINTER);
  EXPECT_EQ(tool->GetConFalseInput(nullptr), E_POINTER);
  EXPECT_EQ(tool->GetSearchRadiusParam(nullptr), E_POINTER);
  EXPECT_EQ(tool->GetNeighborhoodParam(4, nullptr), E_POINTER);
  EXPECT_EQ(tool->GetSemivariogramParam(nullptr), E_POINTER);
  EXPECT_EQ(tool->GetRemapValue(nullptr), E_POINTER);
  EXPECT_EQ(tool->IsContourDataType(nullptr), E_POINTER);
  EXPECT_EQ(tool->GetMapAlgebraExpressionText(0, nullptr), E_POINTER);
  EXPECT_EQ(tool->GetStatisticsTypeParam(4, nullptr), E_POINTER);
  EXPECT_EQ(tool->GetSortTypeParam(nullptr), E_POINTER);
  EXPECT_EQ(tool->GetOutGraphParam(nullptr), E_POINTER);
  EXPECT_EQ(tool->GetDefaultOutputWorkspace(L"/a/b", nullptr), E_POINTER);
  EXPECT_EQ(tool->GetSlopeAspectInputType(9, nullptr), E_POINTER);
  EXPECT_EQ(tool->GetDiffuseModelType(9, nullptr), E_POINTER);

  // Before a run there is no value: S_FALSE and a null result, never a
  // raster made of nothing.
  ComPtr<IUnknown> out;
  EXPECT_EQ(tool->GetRasterOrConstantInput(0, out.put()), S_FALSE);
  EXPECT_FALSE(out);
  EXPECT_EQ(tool->GetSearchRadiusParam(out.put()), S_FALSE);
  EXPECT_EQ(tool->GetNeighborhoodParam(4, out.put()), S_FALSE);
  EXPECT_EQ(tool->GetSemivariogramParam(out.put()), S_FALSE);
  EXPECT_EQ(tool->GetOutGraphParam(out.put()), S_FALSE);
  Variant none;
  // This reader differs from the ones above: a missing false value is a normal case, so it
  // succeeds and leaves the variant empty.
  EXPECT_EQ(tool->GetConFalseInput(&none), S_OK);
  EXPECT_TRUE(none.IsEmpty());
  // Keyword readers keep their default code when the keyword can't be read.
  int32_t code = 0;
  EXPECT_TRUE(FAILED(tool->GetStatisticsTypeParam(4, &code)));
  EXPECT_EQ(code, 3);
  // The cell still holds 3 from the reader before, so the 1 shows that this reader stored its own
  // default before it failed.
  EXPECT_TRUE(FAILED(tool->GetSlopeAspectInputType(9, &code)));
  EXPECT_EQ(code, 1);
  // Parameter 8 of this tool is no data type parameter: contour (true).
  VARIANT_BOOL contour = 0;
  EXPECT_EQ(tool->IsContourDataType(&contour), S_OK);
  EXPECT_EQ(contour, VARIANT_TRUE);
  BSTR folder = nullptr;
  // The folder comes back without a slash at its end, in a string the caller frees.
  EXPECT_EQ(tool->GetDefaultOutputWorkspace(L"/data/out/slope.tif", &folder), S_OK);
  EXPECT_STREQ(folder, L"/data/out");
  SysFreeString(folder);
  // Only an output cell size gets the snap default.
  Variant cell;
  // Parameter 3 is the z factor, not a cell size. The call succeeds and leaves the variant empty.
  EXPECT_EQ(tool->GetSnapCellSizeVariant(3, &cell), S_OK);
  EXPECT_TRUE(cell.IsEmpty());
}

TEST(Readers, KeywordReadersAfterValidation) {
  Tool t;
  auto params = t.Params();
  auto in = TempFile("kw.tif");
  SetText(params.get(), 0, in.wstring().c_str());
  SetText(params.get(), 1, (in.wstring() + L".out.tif").c_str());
  // MAXIMUM reads as 2, while the reader's fallback is 3, so a reader that failed to see the
  // keyword could not pass.
  SetText(params.get(), 4, L"MAXIMUM");
  auto sink = MakeMessages();
  ASSERT_EQ(t.tool->DialogStartup(nullptr, sink.get()), S_OK);
  // The readers work on the values taken in here. Before this call they have none, as the test
  // above shows, so the order is startup, validation, reading, finish.
  ASSERT_EQ(t.tool->ValidateFromExecute(params.get(), nullptr, sink.get()), S_OK);
  int32_t code = 0;
  EXPECT_EQ(t.tool->GetStatisticsTypeParam(4, &code), S_OK);
  EXPECT_EQ(code, 2);  // MAXIMUM
  // A number input becomes a constant when the host has a constant class.
  ComPtr<IUnknown> raster;
  EXPECT_TRUE(FAILED(t.tool->GetRasterOrConstantInput(0, raster.put())));  // not a raster file
  t.tool->FinishExecute(S_OK);
  std::filesystem::remove(in);
}

TEST(Units, AreaUnitScaleFactors) {
  Tool t;
  auto* tool = t.tool;
  struct Case {
    const wchar_t* keyword;
    bool geodesic;
    // The factor is the side of a square with the unit's area, because it scales lengths and not
    // areas. A hectare is 10000 square metres, so 100; an acre is 43560 square feet, so a side of
    // 208.71 feet, times 0.3048 for metres. Unknown keywords give 1.
    double factor;
  } cases[] = {
      // No linear unit here: planar takes map units, geodesic metres.
      {L"square_kilometers", true, 1000.0},
      {L"HECTARES", true, 100.0},
      {L"SQUARE_METERS", true, 1.0},
      {L"ACRES", true, 208.71032557111303 * 0.3048},
      {L"SQUARE_MILES", true, 1609.344},
      {L"SQUARE_MILES", false, 1.0},
      {L"SQUARE_MAP_UNITS", false, 1.0},
      {L"NOT_A_UNIT", true, 1.0},
  };
  for (const auto& c : cases) {
    auto v = MakeStringValue(c.keyword);
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = c.geodesic ? tool->AreaUnitScaleFactorFromValueGeodesic(nullptr, v.get(), &out)
                            : tool->AreaUnitScaleFactorFromValue(nullptr, v.get(), &out);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(out.vt, VT_R8);
    // The tolerance grows with the factor: about 1.6e-6 for 1609.344 and 1e-9 for 1. A fixed one
    // would be too loose for the small factors or too tight for the large ones.
    EXPECT_NEAR(out.dblVal, c.factor, 1e-9 * c.factor) << std::wstring(c.keyword).size() << c.geodesic;
  }
  double side = 0;
  // The return value is a unit code and the side length comes back through the pointer. For the
  // same keyword the planar form gives 0 when no linear unit is known, while the geodesic form
  // gives 5.
  EXPECT_EQ(tool->ConvertAreaKeyword(nullptr, L"SQUARE_MILES", &side), 0);
  EXPECT_EQ(tool->ConvertAreaKeywordGeodesic(nullptr, L"SQUARE_MILES", &side), 5);
  EXPECT_EQ(tool->ConvertAreaKeyword(nullptr, L"acres", &side), 3);
  // The side of an acre stays in feet here; the step to metres is made by the scale factor
  // functions, not by the keyword conversion.
  EXPECT_DOUBLE_EQ(side, 208.71032557111303);
  VARIANT out;
  EXPECT_EQ(tool->GetAreaUnitScaleFactor(nullptr, &out), E_POINTER);
  ComPtr<IUnknown> element = As<IUnknown>(MakeStringValue(L"x").get());
  EXPECT_EQ(tool->GetAreaUnitScaleFactorEx(element.get(), nullptr), E_POINTER);
  // The domain gets the 11 keywords in order, whatever it held.
  EXPECT_EQ(tool->FillAreaUnitDomain(&tool->Records()[2]), S_OK);
  // This record listed DEGREE and PERCENT_RISE before. A count of exactly 11 shows that the old
  // keywords were removed and not just added to.
  auto names = CodedValueNames(tool->Records()[2].domain);
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names.front(), L"SQUARE_MAP_UNITS");
  EXPECT_EQ(names.back(), L"SQUARE_MILLIMETERS");
  // Record 3 is the z factor, a number without a keyword list to fill.
  EXPECT_EQ(tool->FillAreaUnitDomain(&tool->Records()[3]), E_FAIL);
}

TEST(Units, LinearUnitOfSpatialReferences) {
  struct Case {
    int epsg;
    int32_t unit;
  } cases[] = {{32633, 9}, {2227, 3}, {4326, 0}};
  for (const auto& c : cases) {
    ComPtr<ISpatialReference> sr;
    ASSERT_EQ(quor::data::CreateSpatialReferenceFromEpsg(c.epsg, sr.put()), S_OK) << c.epsg;
    EXPECT_EQ(GPZUFunc::LinearUnitFromSpatialReference(sr.get()), c.unit) << c.epsg;
  }
  EXPECT_EQ(GPZUFunc::LinearUnitFromSpatialReference(nullptr), 0);
}

// The command-line host on the fixture tool.
using gpzu::test::Slurp;

TEST(Runner, DescribeShowsTheParametersAsDefined) {
  Tool t;
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  quor::host::ToolRunner runner(t.fn.get(), out, err);
  // Describing needs no parameter values: defaults and keywords come from the definitions, so a
  // newly made tool is enough.
  EXPECT_EQ(runner.Describe(), quor::host::ToolRunner::kOk);
  std::string text = Slurp(out);
  // Each piece is searched for on its own, so a change of spacing or order inside a piece fails,
  // while further parameters or lines between them do not.
  for (const char* expected :
       {"0  in_raster  \"Input raster or constant value\"  input", "1  out_raster  \"Output raster\"  output",
        "output_measurement  \"Output measurement\"  input  String  optional  default: DEGREE  keywords: DEGREE, "
        "PERCENT_RISE",
        "z_factor  \"Z factor\"  input  Double  optional  default: 1",
        "model_shadows  \"Model shadows\"", "default: NO_SHADOWS  keywords: NO_SHADOWS (true), SHADOWS (false)",
        "keywords: MEAN, MAJORITY, MAXIMUM, MEDIAN, MINIMUM, MINORITY, RANGE, STD, SUM, VARIETY",
        "source_cost_multiplier  \"Multiplier to apply to costs\""})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  std::fclose(out);
  std::fclose(err);
}

TEST(Runner, RunReportsTheToolsMessages) {
  auto in = TempFile("run.tif");
  struct Case {
    std::vector<std::string> args;
    // A missing required parameter and a number that cannot be read both end with 1; a keyword
    // outside its list ends with 2.
    int exit;
    const char* said;  // the tool's message, expected in stderr
    const char* err;   // expected in stderr
  } cases[] = {
      {{"in_raster=" + in.string(), "out_raster=" + in.string() + ".o.tif", "output_measurement=percent_rise",
        "z_factor=2.5"},
       0, "measurement PERCENT_RISE, z factor 2.5", ""},
      {{"in_raster=" + in.string(), "out_raster=" + in.string() + ".o.tif"}, 0, "measurement DEGREE, z factor 1", ""},
      {{"out_raster=" + in.string() + ".o.tif"}, 1, "", "parameter in_raster"},
      {{"in_raster=" + in.string(), "out_raster=o.tif", "output_measurement=SIDEWAYS"}, 2, "",
       "unknown keyword 'SIDEWAYS'"},
      {{"in_raster=" + in.string(), "out_raster=o.tif", "z_factor=steep"}, 1, "", "parameter z_factor"},
  };
  for (const auto& c : cases) {
    // Each row gets its own tool, so a value given in one run cannot pass for a default in the
    // next. The second row depends on this: it expects DEGREE and 1 right after a run with
    // PERCENT_RISE and 2.5.
    Tool t;
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    quor::host::ToolRunner runner(t.fn.get(), out, err);
    runner.set_terminal(false);
    EXPECT_EQ(runner.Run(c.args), c.exit) << c.args.size();
    // Both streams are read before they are closed, since a file from tmpfile is deleted on
    // closing.
    std::string o = Slurp(out), e = Slurp(err);
    // Standard output is left to what a script reads; a run's messages go
    // to standard error.
    EXPECT_EQ(o, "");
    EXPECT_NE(e.find(c.said), std::string::npos) << e;
    EXPECT_NE(e.find(c.err), std::string::npos) << e;
    std::fclose(out);
    std::fclose(err);
  }
  std::filesystem::remove(in);
}

}  // namespace
