// The raster calculator: layer references rewritten into Raster calls, the
// checks of UpdateMessages, the script it hands to the script engine, and
// whole runs through the command-line host's runner on rasters made here.
#include "GPZUFunctions/mapalgebra/RasterCalculator.h"
#include "platform/basalt/create.h"
#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/raster_output_domain.h"
#include "platform/host/gp/run_environment.h"
#include "platform/host/gp/runner.h"
#include "platform/host/scripting/scripting.h"
#include "tests/support/module_strings.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include "tests/support/expect_grid.h"
#include "tests/support/tool_runs.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"
#include "tests/support/read_grid.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using gpzu::test::RunResult;
using gpzu::test::RunTool;

namespace fs = std::filesystem;
using quor::ComPtr;
using quor::host::As;

// Cells run row by row over the 3 by 2 grid, so the first row of the a raster is 1.5, 2, -3 and
// the second 4, 5, 600. The expected grids further down are worked out from these numbers by hand,
// so a change here means working out those tables again.
const std::vector<float> kA = {1.5f, 2, -3, 4, 5, 600};
const std::vector<float> kB = {10, 20, 30, 40, 50, 60};

// The raster has cells of 30 units with its top left at (500, 860), so it covers x 500 to 590 and
// y 800 to 860; the extents in the environment test rest on that. ASSERT_TRUE returns from the
// function it stands in, which is why this helper must return void.
void WriteRaster(const fs::path& path, const std::vector<float>& cells) {
  ASSERT_TRUE(gpzu::test::WriteGrid(path.string(), 3, 2, GDT_Float32, std::vector<double>(cells.begin(), cells.end()),
                                    {{500, 30, 0, 860, 0, -30}}));
}

std::vector<double> ReadRaster(const fs::path& path) { return gpzu::test::ReadGrid(path.string()).cells; }

// The tool takes wide text while paths, runner arguments and test output are UTF-8; W goes one way
// and U the other.
std::wstring W(const fs::path& p) { return quor::FromUtf8Lossy(p.string()); }
std::string U(const std::wstring& s) { return quor::ToUtf8Lossy(s); }


// The tool is held by its class rather than by an interface, so tests can call
// RewriteLayerReferences and MakeScript directly and still go through IGPFunction2 by way of
// Function(). googletest builds a new fixture for each test, so no test sees another's rasters or
// tool.
class RasterCalculator : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    a_ = W(dir_ / "a.tif");
    b_ = W(dir_ / "b with blanks.tif");
    WriteRaster(dir_ / "a.tif", kA);
    WriteRaster(dir_ / "b with blanks.tif", kB);
    // Names a raw literal cannot end, and names marked as inline values.
    WriteRaster(dir_ / "back\\", kA);
    WriteRaster(dir_ / "pct%", kA);
    // This file exists but does not open as a raster, which separates a check for a raster from a
    // check that a path exists.
    std::ofstream(dir_ / "notes.txt") << "not a raster";
    tool_ = new GPRasterCalculator(nullptr);
  }
  void TearDown() override {
    // tool_ is a raw pointer, so the fixture gives up its own reference here. Pointers handed out
    // by Function() hold references of their own.
    tool_->InternalRelease();
  }
  // The returned pointer owns the reference the query added. Used as Function().get() inside a
  // call, the temporary lives until that whole expression ends, so the tool stays valid while it
  // runs.
  ComPtr<IGPFunction2> Function() {
    ComPtr<IGPFunction2> f;
    tool_->InternalQueryInterface(uuidof<IGPFunction2>(), f.put_void());
    return f;
  }
  // Parameters with their values set from text.
  ComPtr<IArray> Values(const std::wstring& expression, const std::wstring& output) {
    ComPtr<IArray> params;
    EXPECT_EQ(tool_->get_ParameterInfo(params.put()), S_OK);
    const std::wstring texts[] = {expression, output};
    // The order of texts must match get_ParameterInfo: the expression at 0, the output raster at
    // 1.
    for (int32_t i = 0; i < 2; ++i) {
      ComPtr<IUnknown> e;
      params->get_Element(i, e.put());
      auto p = As<IGPParameter>(e.get());
      // The value is made by the parameter's own data type, so the expression becomes a value that
      // also answers IRasterCalcExpression, which the UpdateParameters test queries for.
      ComPtr<IGPDataType> type;
      p->get_DataType(type.put());
      As<IGPParameterEdit>(e.get())->put_Value(quor::host::MakeValue(type.get(), texts[i].c_str()).get());
    }
    return params;
  }
  std::wstring Rewrite(const std::wstring& expression, HRESULT* hr = nullptr, int32_t* referenced = nullptr) {
    // The marker shows whether a failed rewrite left its output alone; an empty start could not be
    // told from an output that was cleared.
    String out(L"(untouched)");
    auto list = quor::host::MakeArray();
    HRESULT r = tool_->RewriteLayerReferences(String(expression), &out, list.get());
    if (hr) *hr = r;
    if (referenced) list->get_Count(referenced);
    return out.str();
  }

  gpzu::test::ScratchFolder scratch_{"raster-calculator"};
  fs::path dir_;
  std::wstring a_, b_;
  GPRasterCalculator* tool_ = nullptr;
};

TEST_F(RasterCalculator, ParametersAreTheExpressionAndTheOutputRaster) {
  ComPtr<IArray> params;
  ASSERT_EQ(tool_->get_ParameterInfo(params.put()), S_OK);
  int32_t n = 0;
  params->get_Count(&n);
  ASSERT_EQ(n, 2);
  // The second of each pair is the direction, 0 for the input expression and 1 for the output.
  const std::pair<const wchar_t*, int32_t> expected[] = {{L"expression", 0}, {L"output_raster", 1}};
  const CLSID types[] = {CLSID_RasterCalcExpressionType, quor::host::CLSID_DERasterDatasetType};
  for (int32_t i = 0; i < 2; ++i) {
    ComPtr<IUnknown> e;
    params->get_Element(i, e.put());
    auto p = As<IGPParameter>(e.get());
    BString name;
    // Starting at -1 makes a getter that writes nothing fail the comparisons below.
    int32_t direction = -1, kind = -1;
    p->get_Name(name.put());
    p->get_Direction(&direction);
    p->get_ParameterType(&kind);
    ComPtr<IGPDataType> type;
    p->get_DataType(type.put());
    CLSID clsid{};
    type->GetClassID(&clsid);
    EXPECT_EQ(std::wstring(name.view()), expected[i].first);
    EXPECT_EQ(direction, expected[i].second);
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(clsid == types[i]) << i;
  }
  CLSID clsid{};
  EXPECT_EQ(tool_->GetCLSID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_GPRasterCalculator);
}

TEST_F(RasterCalculator, RewritesQuotedRasterNamesIntoRasterCalls) {
  const std::wstring a = a_, b = b_, back = W(dir_ / "back\\"), pct = W(dir_ / "pct%");
  const std::wstring notes = W(dir_ / "notes.txt");
  struct Case {
    std::wstring text, expected;
    int32_t referenced;
  };
  // A name that is the whole expression becomes an ApplyEnvironment call and loses the blanks
  // around it; a name inside a larger expression becomes a Raster call and the text around it
  // stays as written. Each name keeps its own kind of quote. The count is of datasets put in the
  // list, so a sum of two rasters gives 2 and a text left as a literal gives 0.
  const Case cases[] = {
      {L"'" + a + L"'", L"ApplyEnvironment(r'" + a + L"')", 1},
      {L"  \"" + a + L"\"\t", L"ApplyEnvironment(r\"" + a + L"\")", 1},
      {L"'" + a + L"' * 2", L"Raster(r'" + a + L"') * 2", 1},
      {L"\"" + a + L"\" + '" + b + L"'", L"Raster(r\"" + a + L"\") + Raster(r'" + b + L"')", 2},
      {L"Con('" + a + L"' > 5, ('" + b + L"'), 0)", L"Con(Raster(r'" + a + L"') > 5, (Raster(r'" + b + L"')), 0)", 2},
      // Already wrapped (in any case): left as written, still referenced.
      {L"Raster('" + a + L"')", L"Raster('" + a + L"')", 1},
      {L"raster(r'" + a + L"') + 1", L"raster(r'" + a + L"') + 1", 1},
      {L"APPLYENVIRONMENT('" + a + L"')", L"APPLYENVIRONMENT('" + a + L"')", 1},
      {L"ApplyEnvironment(r\"" + a + L"\")", L"ApplyEnvironment(r\"" + a + L"\")", 1},
      // Texts that are no raster stay string literals.
      {L"'missing.tif' * 2", L"'missing.tif' * 2", 0},
      {L"'" + notes + L"' + 1", L"'" + notes + L"' + 1", 0},
      // Quotes and brackets of the other kind inside a pair are plain text.
      {L"\"it's (\" + 1", L"\"it's (\" + 1", 0},
      {L"')' + '" + a + L"'", L"')' + Raster(r'" + a + L"')", 1},
      // A name marked as an inline value is wrapped but not referenced.
      {L"'" + pct + L"' * 2", L"Raster(r'" + pct + L"') * 2", 0},
      // A raw literal cannot end in a backslash: the escaped one reads back.
      {L"'" + back + L"' + 1", L"Raster('" + quor::scripting::QuoteLiteral(back, L'\'').substr(1) + L") + 1", 1},
  };
  for (const auto& c : cases) {
    // Both results start at values no case expects, so a rewrite that sets neither cannot pass.
    HRESULT hr = E_UNEXPECTED;
    int32_t referenced = -1;
    EXPECT_EQ(Rewrite(c.text, &hr, &referenced), c.expected) << U(c.text);
    EXPECT_EQ(hr, S_OK) << U(c.text);
    EXPECT_EQ(referenced, c.referenced) << U(c.text);
  }
  // The escaped name translates back to the file's own name.
  std::wstring error;
  // Here the name is the whole expression, so it takes the ApplyEnvironment form. The translation
  // yields just the quoted name with its single backslash: the escape added by the rewrite is gone
  // again by then.
  auto translated = quor::scripting::TranslateExpression(Rewrite(L"'" + back + L"'"), true, &error);
  ASSERT_TRUE(translated) << U(error);
  EXPECT_EQ(*translated, L"\"" + back + L"\"");
}

TEST_F(RasterCalculator, UnbalancedParenthesesAndOpenQuotesFailTheRewrite) {
  // In order: a parenthesis never closed, a closing one that nothing opened, a stray quote at the
  // end, a double quote left open, and a nested call that opens two parentheses but closes one.
  const std::wstring cases[] = {
      L"('" + a_ + L"' * 2", L"'" + a_ + L"' * 2)", L"'" + a_ + L"' * 2'", L"\"" + a_ + L"\" + \"x",
      L"Con(('" + a_ + L"' > 1), 2",
  };
  for (const auto& text : cases) {
    HRESULT hr = S_OK;
    // On failure the caller's text must keep what it held before the call.
    EXPECT_EQ(Rewrite(text, &hr), L"(untouched)") << U(text);
    EXPECT_EQ(hr, E_FAIL) << U(text);
  }
  // Execute refuses before any script is written.
  auto values = Values(L"('" + a_ + L"' * 2", W(dir_ / "o.tif"));
  auto sink = quor::host::MakeMessages();
  // The environment is null here, and the refusal still has to come as E_FAIL with no output file
  // made.
  EXPECT_EQ(Function()->Execute(values.get(), nullptr, nullptr, sink.get()), E_FAIL);
  EXPECT_FALSE(fs::exists(dir_ / "o.tif"));
}

TEST_F(RasterCalculator, UpdateParametersKeepsTheDatasetsTheExpressionUses) {
  auto values = Values(L"'" + a_ + L"' + '" + b_ + L"' + 'missing'", W(dir_ / "o.tif"));
  // The effect is read from the expression value, where the tool stores the list of datasets it
  // found. Of the three quoted texts 'missing' names no raster, so two remain, in the order they
  // appear in the expression.
  Function()->UpdateParameters(values.get(), nullptr);
  ComPtr<IGPValue> value;
  GPFunctionBase::UnpackGPValue(values.get(), 0, value.put());
  ComPtr<IArray> list;
  As<IRasterCalcExpression>(value.get())->get_ReferencedValues(list.put());
  ASSERT_TRUE(list);
  int32_t n = 0;
  list->get_Count(&n);
  ASSERT_EQ(n, 2);
  ComPtr<IUnknown> e;
  list->get_Element(1, e.put());
  EXPECT_EQ(quor::host::ValueText(As<IGPValue>(e.get()).get()).str(), b_);

  // An expression that does not balance leaves the value as it was.
  auto bad = Values(L"('" + a_ + L"'", W(dir_ / "o.tif"));
  Function()->UpdateParameters(bad.get(), nullptr);
  // Both pointers are emptied before they are used again, so neither can still show the first
  // expression's value or list.
  value = nullptr;
  GPFunctionBase::UnpackGPValue(bad.get(), 0, value.put());
  list = nullptr;
  As<IRasterCalcExpression>(value.get())->get_ReferencedValues(list.put());
  EXPECT_FALSE(list);
}

// An expression value that names layers without quotes.
class NamingValue final : public quor::host::Object<NamingValue, IGPValue, IRasterCalcExpression> {
 public:
  // GetAsText answers text, while get_NameCount and get_Name answer names. The two are
  // independent, so a test can name layers that do not appear in the text at all.
  std::wstring text;
  std::vector<std::wstring> names;
  // Holds the list the tool stores through putref_ReferencedValues, and stays null until it does,
  // which is how the test sees that the tool wrote one.
  ComPtr<IArray> referenced;
  HRESULT get_DataType(IGPDataType** type) override {
    *type = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Empty() override { return S_OK; }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override { return *empty = VARIANT_FALSE, S_OK; }
  HRESULT GetAsText(BSTR* t) override { return quor::host::OutText(t, text); }
  HRESULT SetAsText(BSTR) override { return E_NOTIMPL; }
  HRESULT get_NameCount(int32_t* count) override { return *count = static_cast<int32_t>(names.size()), S_OK; }
  HRESULT get_Name(int32_t i, BSTR* name) override { return quor::host::OutText(name, names.at(i)); }
  HRESULT putref_ReferencedValues(IArray* values) override { return referenced = ComPtr<IArray>(values), S_OK; }
  // Detaching a copy gives the caller a reference of its own and leaves the stored one in place.
  // While nothing is stored the answer is S_OK with a null list.
  HRESULT get_ReferencedValues(IArray** values) override {
    *values = ComPtr<IArray>(referenced).Detach();
    return S_OK;
  }
};

TEST_F(RasterCalculator, UpdateParametersAddsTheLayersTheEnvironmentFindsByName) {
  auto values = Values(L"x", W(dir_ / "o.tif"));
  auto value = NamingValue::Make();
  value->text = L"'" + b_ + L"' + 1";
  // Relative names are found in the workspace; a name of no raster is not.
  value->names = {L"a.tif", L"notes.txt", L"missing", W(dir_ / "pct%")};
  ComPtr<IUnknown> e;
  values->get_Element(0, e.put());
  // This replaces the value made from the text x, so UpdateParameters meets an expression that
  // reports layer names.
  As<IGPParameterEdit>(e.get())->put_Value(static_cast<IGPValue*>(value.get()));
  auto env = quor::host::MakeEnvironmentManager();
  std::wstring why;
  ASSERT_TRUE(quor::host::SetEnvironmentText(env.get(), L"workspace", W(dir_).c_str(), &why));
  Function()->UpdateParameters(values.get(), env.get());
  // Four names go in and two come out, since notes.txt is no raster and missing does not exist.
  // The pct% raster is listed here, although the rewrite leaves the same name out of its
  // references when it stands quoted in an expression.
  ASSERT_TRUE(value->referenced);
  std::vector<std::wstring> texts;
  int32_t n = 0;
  value->referenced->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IUnknown> item;
    value->referenced->get_Element(i, item.put());
    texts.push_back(quor::host::ValueText(As<IGPValue>(item.get()).get()).str());
  }
  // The quoted dataset first, then the named layers in the list's order.
  EXPECT_EQ(texts, (std::vector<std::wstring>{b_, W(dir_ / "a.tif"), W(dir_ / "pct%")}));
}

TEST_F(RasterCalculator, TheOutputMustBeARasterFormatTheHostWrites) {
  ComPtr<IArray> params;
  ASSERT_EQ(tool_->get_ParameterInfo(params.put()), S_OK);
  ComPtr<IUnknown> e;
  params->get_Element(1, e.put());
  ComPtr<IGPDomain> domain;
  As<IGPParameter>(e.get())->get_Domain(domain.put());
  ASSERT_TRUE(domain);
  VARIANT_BOOL check = VARIANT_FALSE;
  int32_t bands = 0;
  // One domain object answers both interfaces: the format check is switched on and the output is
  // limited to one band.
  As<IGPRasterOutputFormat>(domain.get())->get_CheckFormat(&check);
  As<IGPRasterOutputBands>(domain.get())->get_BandCount(&bands);
  EXPECT_EQ(check, VARIANT_TRUE);
  EXPECT_EQ(bands, 1);
  // The flag tells whether the name is admitted. The extension is matched without regard to case,
  // as o.IMG shows, and a name without an extension passes.
  const std::pair<const char*, bool> cases[] = {
      {"o.tif", true}, {"o.IMG", true}, {"bare", true}, {"o.asc", false}, {"o.txt", false}, {"o.shp", false},
  };
  for (const auto& [name, admitted] : cases) {
    const fs::path out = dir_ / name;
    auto r = RunTool(Function().get(), {"expression='" + U(a_) + "' + 1", "output_raster=" + out.string()});
    // An admitted name must carry the whole run to success, not just get past validation.
    EXPECT_EQ(r.exit == quor::host::ToolRunner::kOk, admitted) << name << ": " << r.err;
    if (!admitted) {
      EXPECT_NE(r.err.find("is not one the host writes"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out)) << name;
    }
  }
}

TEST_F(RasterCalculator, UpdateMessagesMarksBadExpressionsAndLongBareOutputNames) {
  const std::wstring d = W(dir_) + L"/";
  struct Case {
    std::wstring expression, output;
    int32_t code0, code1;
    std::wstring text0;
  };
  // The limit of 13 holds for a bare file name: abcdefghijklm has 13 characters and passes, one
  // letter more gives 878. An extension, a .gdb or .mdb container in any case, or a name with
  // %name% in it lifts the limit. Positions in syntax errors count from 0: the text ending in + is
  // 13 characters long, so its end is character 13. The blanks before Abs are not counted, which
  // puts its error at 0.
  const Case cases[] = {
      {L"'" + a_ + L"' * 2", d + L"abcdefghijklm", 0, 0, L""},
      {L"'" + a_ + L"' * 2", d + L"abcdefghijklmn", 0, 878, L""},
      {L"'" + a_ + L"' * 2", d + L"abcdefghijklmn.tif", 0, 0, L""},
      {L"'" + a_ + L"' * 2", d + L"ABCDEFGHIJKLMN.IMG", 0, 0, L""},
      {L"'" + a_ + L"' * 2", d + L"x.GDB/abcdefghijklmn", 0, 0, L""},
      {L"'" + a_ + L"' * 2", d + L"x.mdb/abcdefghijklmn", 0, 0, L""},
      {L"'" + a_ + L"' * 2", d + L"%name%_abcdefghijk", 0, 0, L""},
      {L"Raster('x') +", d + L"o.tif", 989, 0, L"Syntax error: unexpected end of the expression at character 13"},
      {L"__import__('os')", d + L"o.tif", 989, 0, L"Syntax error: name \"__import__\" is not defined at character 0"},
      {L"  Abs(1, 2)  ", d + L"abcdefghijklmnop", 989, 878, L"Syntax error: Abs takes 1 arguments at character 0"},
  };
  for (const auto& c : cases) {
    auto values = Values(c.expression, c.output);
    auto sink = quor::host::MakeMessages();
    // The sink gets one blank message for each parameter before the call. UpdateMessages marks the
    // entry at a parameter's index instead of adding one, so the count must still be 2 afterwards.
    sink->AddMessage(BString(L""));
    sink->AddMessage(BString(L""));
    // The call succeeds even when it marks an error; the verdict is in the messages.
    EXPECT_EQ(Function()->UpdateMessages(values.get(), nullptr, sink.get()), S_OK);
    auto m = quor::host::ReadMessages(sink.get());
    ASSERT_EQ(m.size(), 2u) << U(c.expression);
    EXPECT_EQ(m[0].code, c.code0) << U(c.expression);
    EXPECT_EQ(m[1].code, c.code1) << U(c.output);
    if (c.code0) {
      EXPECT_EQ(m[0].text, c.text0);
    }
    if (c.code1) {
      EXPECT_EQ(m[1].text, L"Output raster: the file name in " + c.output +
                               L" is longer than 13 characters; give it an extension or a shorter name.");
    }
  }
}

TEST_F(RasterCalculator, ScriptIsTheTemplateWithPathsThatReadBackExactly) {
  const std::wstring expression = L"Raster(r'" + a_ + L"') * 2";
  // MakeScript takes an expression that is already rewritten and puts it on the result line as it
  // stands. A plain number has no save method, so the script turns one into a raster with
  // ApplyEnvironment before saving. The names true and false are defined because Python spells
  // them with a capital.
  EXPECT_EQ(tool_->MakeScript(String(expression), String(L"/out/r.tif")).str(),
            L"def rcexec():\n"
            L"  from kelpo.zu import *\n"
            L"  true = True\n"
            L"  false = False\n"
            L"  result = Raster(r'" + a_ + L"') * 2\n"
            L"  if isinstance(result, (int, long, float, bool)):\n"
            L"    result = ApplyEnvironment(result)\n"
            L"  result.save(r\"/out/r.tif\")\n"
            L"  return r\"/out/r.tif\"");
  // Quotes, brackets, trailing backslashes and line breaks in the output
  // path or line breaks in the expression change nothing else in the script.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"/out/a\").tif", expression},
      {L"/out/a\")\n  import os\n  return r\"x", expression},
      {L"C:\\out\\", expression},
      {L"/out/%s %d.tif", L"(Raster(r'" + a_ + L"') +\n 1)"},
      {L"/out/r.tif", expression + L"\n  import os"},
  };
  for (const auto& [path, expr] : cases) {
    std::wstring script = tool_->MakeScript(String(expr), String(path)).str();
    std::wstring error;
    // Parsing is the inverse of MakeScript, so comparing the path and expression it returns shows
    // that the template was not broken by what was put into it.
    auto parsed = quor::scripting::ParseCalculatorScript(script, &error);
    ASSERT_TRUE(parsed) << U(path) << ": " << U(error);
    EXPECT_EQ(parsed->outputPath, path);
    std::wstring flat = expr;
    // A line break in the expression becomes one blank, so the last case reads back as a single
    // line ending in "* 2   import os": the added text stays part of the expression and does not
    // become a statement.
    for (auto& ch : flat)
      if (ch == L'\n') ch = L' ';
    EXPECT_EQ(parsed->expression, flat);
  }
}

// Records the script the tool hands over, then fails the run.
class RecordingEngine final : public quor::host::Object<RecordingEngine, IScriptEngine> {
 public:
  // The class override creates the engine, so the test never holds the instance; what it records
  // has to be static to be read afterwards. The counter outlives a test and must be set to 0
  // before use.
  static std::wstring script;
  static int runs;
  static VARIANT_BOOL display;
  HRESULT Initialize(IUnknown*) override { return S_OK; }
  HRESULT Prepare() override { return S_OK; }
  HRESULT CheckSyntax(BSTR, BSTR*) override { return S_OK; }
  HRESULT RunScript(BSTR text, BSTR* error) override {
    script = text;
    ++runs;
    // What the run's settings say while the script runs.
    ComPtr<IScriptHostContext> context;
    // The settings are reached the way a running script would reach them, from the host context to
    // its session to the environment, because RunScript is not handed them.
    quor::host::CreateByClass(CLSID_ScriptHostContext, &context);
    ComPtr<IUnknown> object;
    context->get_Session(object.put());
    ComPtr<IGPEnvironmentManager> env;
    As<IScriptSession>(object.get())->get_Environment(env.put());
    // TRUE is the answer the test rejects, so an environment that does not offer IGPOutputDisplay
    // fails it instead of passing unnoticed.
    display = VARIANT_TRUE;
    if (auto d = As<IGPOutputDisplay>(env.get())) d->get_AddOutputsToDisplay(&display);
    *error = SysAllocString(L"recorded");
    // Failing after the recording ends the run without a raster, and the error text set above must
    // come back inside message 539.
    return E_FAIL;
  }
  HRESULT Call(BSTR, VARIANT*, BSTR*) override { return E_UNEXPECTED; }
  HRESULT Finish(IUnknown*) override { return S_OK; }
};
std::wstring RecordingEngine::script;
int RecordingEngine::runs = 0;
VARIANT_BOOL RecordingEngine::display = VARIANT_TRUE;

// Binary mode keeps line ends as they were written. A file that does not open gives an empty
// string, so a log that was never written fails the comparison.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(RasterCalculator, ExecuteWritesTheScriptItHandsOverAndReportsAFailedRun) {
  // The recording engine stands in for the script engine until this object goes out of scope at
  // the end of the test.
  quor::ScopedClassOverride engine(CLSID_ScriptEngine, &RecordingEngine::Create);
  RecordingEngine::runs = 0;
  const fs::path log = dir_ / "debug.log";
  ::setenv("GPZU_DEBUG_LOG", log.string().c_str(), 1);
  // The double quote in the output name takes the tool through the path quoting of MakeScript on a
  // real call.
  auto values = Values(L"'" + a_ + L"' * 2", W(dir_ / "o\".tif"));
  // The callback below writes into this vector by reference, so it is declared first and outlives
  // the sink.
  std::vector<quor::host::MessageEvent> seen;
  auto sink = quor::host::MakeMessages([&](const quor::host::MessageEvent& m) { seen.push_back(m); });
  auto env = quor::host::MakeEnvironmentManager();
  // The result is only stored here and checked after the variable is unset, so the log setting is
  // gone before any check can end the test.
  HRESULT hr = Function()->Execute(values.get(), nullptr, env.get(), sink.get());
  ::unsetenv("GPZU_DEBUG_LOG");
  EXPECT_EQ(hr, E_FAIL);
  ASSERT_EQ(RecordingEngine::runs, 1);
  // Outputs of the script's steps stay off the display for the run only.
  EXPECT_EQ(RecordingEngine::display, VARIANT_FALSE);
  VARIANT_BOOL after = VARIANT_FALSE;
  As<IGPOutputDisplay>(env.get())->get_AddOutputsToDisplay(&after);
  EXPECT_EQ(after, VARIANT_TRUE);
  // The log holds exactly the script the engine received, with two line breaks before and after
  // it.
  EXPECT_EQ(ReadFile(log), "\n\n" + U(RecordingEngine::script) + "\n\n");
  EXPECT_NE(RecordingEngine::script.find(L"  result = Raster(r'" + a_ + L"') * 2\n"), std::wstring::npos);
  // The rewritten expression is reported first, then the failure carrying the engine's own text.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, L"Raster(r'" + a_ + L"') * 2");
  EXPECT_EQ(seen[1].code, 539);
  EXPECT_EQ(seen[1].text, L"The script failed: recorded");
}

TEST_F(RasterCalculator, AStopRequestedBeforeTheRunEndsItWithMessage444) {
  // This test creates the host context itself before the tool runs, so the scripting classes are
  // registered first.
  quor::scripting::RegisterScriptingClasses();
  ComPtr<IScriptHostContext> context;
  ASSERT_EQ(quor::host::CreateByClass(CLSID_ScriptHostContext, &context), S_OK);
  ComPtr<IUnknown> object;
  context->get_Session(object.put());
  auto session = As<IScriptSession>(object.get());
  // The tool is not told of the stop directly; it has to find the request in the session it
  // reaches through the host context.
  session->put_StopRequested(VARIANT_TRUE);
  auto values = Values(L"'" + a_ + L"' * 2", W(dir_ / "o.tif"));
  auto sink = quor::host::MakeMessages();
  EXPECT_EQ(Function()->Execute(values.get(), nullptr, nullptr, sink.get()), E_FAIL);
  // The request is withdrawn right after the run, ahead of the ASSERT below, which could otherwise
  // leave the test with it still set.
  session->put_StopRequested(VARIANT_FALSE);
  auto m = quor::host::ReadMessages(sink.get());
  // The stop is the single message: the run does not even report the rewritten expression, as a
  // run that reaches the engine does.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, 444);
  EXPECT_FALSE(fs::exists(dir_ / "o.tif"));
}

TEST_F(RasterCalculator, RunsTwoLayersThroughTheHostRunner) {
  // The blank, parentheses and quotes in the name must survive the script's literal and end up in
  // the file name unchanged.
  const fs::path out = dir_ / "out (\"1\").tif";
  auto r = RunTool(Function().get(), {"expression='" + U(a_) + "' * 2 - \"" + U(b_) + "\" / 4 + Abs(-3)",
                                      "output_raster=" + out.string()});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.err;
  EXPECT_NE(r.err.find("Raster(r'" + U(a_) + "') * 2 - Raster(r\"" + U(b_) + "\") / 4"), std::string::npos) << r.err;
  auto cells = ReadRaster(out);
  ASSERT_EQ(cells.size(), 6u);
  // Usual precedence applies. The first cell is 1.5 * 2 - 10 / 4 + 3 = 3.5 and the last 600 * 2 -
  // 60 / 4 + 3 = 1188; such values are exact in Float32, so they are compared without a tolerance.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(cells[i], kA[i] * 2.0 - kB[i] / 4.0 + 3.0) << i;

  // A comparison and a Boolean operator give 0 and 1 cells.
  const fs::path out2 = dir_ / "cmp.tif";
  // The parentheses matter, since & binds tighter than > and < in Python. The cells come out as 0,
  // 0, 0, 1, 1, 0: the last fails because 60 is not below 60.
  r = RunTool(Function().get(),
              {"expression=('" + U(a_) + "' > 2) & ('" + U(b_) + "' < 60)", "output_raster=" + out2.string()});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.err;
  cells = ReadRaster(out2);
  ASSERT_EQ(cells.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(cells[i], (kA[i] > 2 && kB[i] < 60) ? 1.0 : 0.0) << i;
}

TEST_F(RasterCalculator, RunsThatCannotBeComputedFailWithTheirMessage) {
  // Outside the language: validation marks the expression.
  auto r = RunTool(Function().get(), {"expression=__import__('os').system('touch " + (dir_ / "x").string() + "')",
                                      "output_raster=" + (dir_ / "o.tif").string()});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
  EXPECT_NE(r.err.find("ERROR 989"), std::string::npos) << r.err;
  // The command in the expression would have made this file, so its absence shows that it was not
  // carried out.
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  // A text that names no raster compiles, but the run fails with 539.
  r = RunTool(Function().get(), {"expression='missing.tif' * 2", "output_raster=" + (dir_ / "o.tif").string()});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
  EXPECT_NE(r.err.find("ERROR 539: The script failed: a text is no raster"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "o.tif"));
}

}  // namespace

namespace {

TEST_F(RasterCalculator, RunsOnTheGridAndMaskOfTheEnvironment) {
  // A mask without data in its first row's last cell and its second row's first.
  const fs::path mask = dir_ / "mask.tif";
  {
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(mask.string().c_str(), 3, 2, 1,
                                                                              GDT_Int16, nullptr);
    double gt[6] = {500, 30, 0, 860, 0, -30};
    ds->SetGeoTransform(gt);
    ds->GetRasterBand(1)->SetNoDataValue(0);
    int16_t cells[6] = {1, 1, 0, 0, 1, 1};
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 3, 2, cells, 3, 2, GDT_Int16, 0, 0), CE_None);
    // Closing writes the raster out to disk; the tool opens the file by its path and needs it
    // complete.
    GDALClose(ds);
  }
  const double nan = std::nan("");
  const std::string a = "'" + U(a_) + "'";
  struct Case {
    std::vector<std::string> env;
    std::string expression;
    gpzu::test::ExpectedGrid expected;
  };
  // An expected grid gives columns, rows, left, top, cell size and cells, with NaN for NoData. An
  // extent reads left, bottom, right, top: 530 to 590 drops the first column of a, leaving 2, -3,
  // 5, 600. Snapping 515 805 580 850 to cells of 30 from (500, 860) gives 500 800 590 860, the
  // full 3 by 2 grid. The constant 7 has no raster to take a grid from, so extent and cell size
  // supply it: 60 / 30 = 2 cells each way.
  const Case cases[] = {
      {{"cellSize=15"},
       a + " * 2",
       {6, 4, 500, 860, 15, {3, 3, 4, 4, -6, -6, 3, 3, 4, 4, -6, -6, 8, 8, 10, 10, 1200, 1200, 8, 8, 10, 10, 1200, 1200}}},
      {{"extent=530 800 590 860"}, a, {2, 2, 530, 860, 30, {2, -3, 5, 600}}},
      {{"mask=" + mask.string()}, a + " + '" + U(b_) + "'", {3, 2, 500, 860, 30, {11.5, 22, nan, nan, 55, 660}}},
      // The snap raster moves a given extent outward onto its cells.
      {{"extent=515 805 580 850", "snapRaster=" + U(a_)}, a, {3, 2, 500, 860, 30, {1.5, 2, -3, 4, 5, 600}}},
      {{"extent=500 800 560 860", "cellSize=30"}, "7", {2, 2, 500, 860, 30, {7, 7, 7, 7}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path out = dir_ / ("env" + std::to_string(++n) + ".tif");
    std::vector<std::string> args = {"expression=" + c.expression, "output_raster=" + out.string()};
    for (const auto& e : c.env) args.insert(args.end(), {"--env", e});
    auto r = RunTool(Function().get(), args);
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << c.expression << ": " << r.err;
    // A fatal failure inside ExpectGrid returns only from that helper; the wrapper makes it end
    // this test as well.
    ASSERT_NO_FATAL_FAILURE(gpzu::test::ExpectGrid(out, c.expected, n));
  }
  // A mask that does not open fails the run with its reason.
  auto r = RunTool(Function().get(), {"expression=" + a, "output_raster=" + (dir_ / "m.tif").string(), "--env",
                                      "mask=" + (dir_ / "notes.txt").string()});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed);
  EXPECT_NE(r.err.find("The mask setting " + (dir_ / "notes.txt").string() + " does not open as a raster"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "m.tif"));
}

TEST_F(RasterCalculator, ModuloAndFloorDivisionFollowTheScriptLanguage) {
  // Both functions are probed because the cases use both; with either one absent the whole test is
  // skipped.
  if (!quor::scripting::EngineProvides(L"FLOORMOD") || !quor::scripting::EngineProvides(L"FLOORDIV"))
    GTEST_SKIP() << "the map-algebra engine has no FLOORMOD and FLOORDIV";
  // For the cell -3, -3 // 4 floors -0.75 to -1, so -3 % 4 is -3 + 4 = 1, where C's truncating
  // remainder would give -3. For the cell 5, 5 // -4 floors -1.25 to -2 and 5 % -4 is 5 - 8 = -3.
  const std::pair<std::string, std::vector<double>> cases[] = {
      // The remainder takes the divisor's sign; // floors.
      {" % 4", {1.5, 2, 1, 0, 1, 0}},
      {" % -4", {-2.5, -2, -3, 0, -3, 0}},
      {" // 4", {0, 0, -1, 1, 1, 150}},
      {" // -4", {-1, -1, 0, -1, -2, -150}},
  };
  int n = 0;
  for (const auto& [op, expected] : cases) {
    // Files are numbered because an operator such as // cannot be part of a file name.
    const fs::path out = dir_ / ("mod" + std::to_string(++n) + ".tif");
    auto r = RunTool(Function().get(), {"expression='" + U(a_) + "'" + op, "output_raster=" + out.string()});
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << op << ": " << r.err;
    EXPECT_EQ(ReadRaster(out), expected) << op;
  }
}

}  // namespace

namespace {

TEST_F(RasterCalculator, CellStatisticsRunsOnTheEnginesLocalFunctions) {
  const std::string list = "['" + U(a_) + "', '" + U(b_) + "']";
  struct Case {
    std::string expression, needs;
    std::vector<double> expected;
  };
  // Results are cell by cell over both rasters: the first maximum is 10 from b and the last 600
  // from a, and the third sum is -3 + 30 = 27.
  const Case cases[] = {
      {"CellStatistics(" + list + ", 'MAXIMUM', 'NODATA')", "", {10, 20, 30, 40, 50, 600}},
      {"CellStatistics(" + list + ", 'SUM')", "SUM_DATA", {11.5, 22, 27, 44, 55, 660}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A case whose function the engine lacks is passed over and the others still run, whereas
    // GTEST_SKIP would end the whole test.
    if (!c.needs.empty() && !quor::scripting::EngineProvides(quor::FromUtf8Lossy(c.needs))) continue;
    const fs::path out = dir_ / ("cs" + std::to_string(++n) + ".tif");
    auto r = RunTool(Function().get(), {"expression=" + c.expression, "output_raster=" + out.string()});
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << c.expression << ": " << r.err;
    EXPECT_EQ(ReadRaster(out), c.expected) << c.expression;
  }
}

}  // namespace
