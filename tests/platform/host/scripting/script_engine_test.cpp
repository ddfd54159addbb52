// The script engine stand-in: the expression language it takes and its
// map-algebra text, the calculator's script form, literals that read back
// exactly, and a script run against rasters written here.
#include "platform/basalt/create.h"
#include "platform/basalt/variant.h"
#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/mapalgebra/statement.h"
#include "platform/host/scripting/scripting.h"
#include "tests/support/expect_grid.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"
#include "tests/support/read_grid.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
using quor::scripting::ParseCalculatorScript;
using quor::scripting::QuoteLiteral;
using quor::scripting::TranslateExpression;

TEST(ScriptExpressions, TranslateOntoMapAlgebraWithTheLanguagesPrecedence) {
  // Each operator level comes out in its own brackets, so the result does not lean on the engine's
  // precedence. A minus binds looser than a ** to its right, even within an exponent: "2 ** -1 **
  // 2" negates POW(1, 2), not 1. The sign ^ changes meaning on the way: it is exclusive or in the
  // input and becomes XOR, while the ^ in the output is the input's ~. Texts lose their own
  // escapes and have inner double quotes doubled, and 0.1 is written with 17 significant digits so
  // that it reads back as the same double.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"Raster(r'/d/a.tif') + 2", L"(\"/d/a.tif\" + 2)"},
      {L"ApplyEnvironment(r'/d/a.tif')", L"\"/d/a.tif\""},
      {L"ApplyEnvironment(3)", L"3"},
      {L"Raster(r'C:\\new\\a.tif') * 1", L"(\"C:\\new\\a.tif\" * 1)"},
      {L"Raster('my \\'x\\' dir/a \"b\".tif')", L"\"my 'x' dir/a \"\"b\"\".tif\""},
      {L"Raster(\"tab\\there\")", L"\"tab\there\""},
      // A run of one level stays flat: the engine's operators associate
      // to the left as the language's do.
      {L"10 - 4 - 3", L"(10 - 4 - 3)"},
      {L"1 + 2 * 3 / 4", L"(1 + (2 * 3 / 4))"},
      {L"-2 ** 2", L"(- POW(2, 2))"},
      {L"2 ** -1 ** 2", L"POW(2, (- POW(1, 2)))"},
      {L"+Raster('a')", L"\"a\""},
      // & binds tighter than a comparison; | looser than ^, ^ looser than &.
      {L"Raster('a') > 1 & 3", L"(\"a\" > (1 & 3))"},
      {L"(Raster('a') > 1) & (Raster('b') <= 2)", L"((\"a\" > 1) & (\"b\" <= 2))"},
      {L"1 | 2 ^ 3 & 4", L"(1 | (2 XOR (3 & 4)))"},
      {L"~(Raster('a') == 1)", L"(^ (\"a\" == 1))"},
      {L"Raster('a') != 0", L"(\"a\" <> 0)"},
      {L"1.5e3 * .5 + 2.", L"((1500.0 * 0.5) + 2.0)"},
      {L"0.1", L"0.10000000000000001"},
      {L"true + False", L"(1 + 0)"},
      {L"Con(Raster('a') > 5, 1, 0)", L"CON((\"a\" > 5), 1, 0)"},
      {L"SetNull(IsNull(Raster('a')), Square(Raster('a')))", L"SETNULL(ISNULL(\"a\"), SQR(\"a\"))"},
      {L"HighestPosition([Raster('a'), Raster('b'),])", L"HIGHESTPOSITION(\"a\", \"b\")"},
      {L"Pick(Raster('p'), [Raster('a'), 3])", L"PICK(\"p\", \"a\", 3)"},
      {L"Power(ATan2(1, 2), Float(Int(2.5)))", L"POW(ATAN2(1, 2), FLOAT(INT(2.5)))"},
  };
  for (const auto& [text, expected] : cases) {
    std::wstring error;
    auto got = TranslateExpression(text, true, &error);
    // ASSERT and not EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(got) << quor::ToUtf8Lossy(text) << ": " << quor::ToUtf8Lossy(error);
    EXPECT_EQ(*got, expected) << quor::ToUtf8Lossy(text);
  }
}

TEST(ScriptExpressions, RefuseWhatIsOutsideTheLanguageWithThePosition) {
  struct Case {
    const wchar_t* text;
    bool forRun;
    const wchar_t* message;
  };
  // Positions count from 0 and point at the token that breaks the rule: the second < in "1 < 2 <
  // 3", the comma in "(1, 2)", the end of the text when something is missing. Names match by case,
  // so Abs is known and abs is not. In r'a\' the backslash keeps the quote from closing the text
  // even though the literal is raw. 2147483648 is one more than a signed 32-bit integer holds, and
  // 1e999 is beyond a double.
  const Case cases[] = {
      {L"__import__('os').system('x')", false, L"name \"__import__\" is not defined at character 0"},
      {L"open", false,
       L"name \"open\" is not defined at character 0 (a raster is named by its file name in quotes, such as "
       L"\"dem.tif\" * 2 or Raster(\"dem.tif\"))"},
      {L"Raster('a').save('b')", false, L"invalid syntax at character 11"},
      {L"Raster('a'); Raster('b')", false, L"invalid syntax at character 11"},
      {L"Raster('a') +", false, L"unexpected end of the expression at character 13"},
      {L"1 < 2 < 3", false, L"chained comparisons are not part of the raster calculator's language at character 6"},
      {L"Raster('a') << 2", false, L"\"<<\" is not part of the raster calculator's language at character 12"},
      {L"1 if 2 else 3", false, L"\"if\" is not part of the raster calculator's language at character 2"},
      {L"Raster('a') and 1", false, L"\"and\" is not part of the raster calculator's language at character 12"},
      {L"(1, 2)", false, L"a tuple is not part of the raster calculator's language at character 2"},
      {L"Con(Raster('a'), 1, 0, where_clause='x')", false, L"invalid syntax at character 35"},
      {L"Abs(1, 2)", false, L"Abs takes 1 arguments at character 0"},
      {L"abs(1)", false, L"name \"abs\" is not defined at character 0"},
      {L"HighestPosition(Raster('a'))", false, L"HighestPosition takes a list of rasters here at character 16"},
      {L"[1] + 2", false, L"a list stands only as a function's argument at character 0"},
      {L"Raster(1)", false, L"Raster takes the path of a raster as a text at character 7"},
      {L"'a", false, L"unterminated string at character 0"},
      {L"r'a\\'", false, L"unterminated string at character 0"},
      {L"007", false, L"invalid number at character 0"},
      {L"2147483648", false, L"the number is too large for a raster value at character 0"},
      {L"1e999", false, L"the number is too large for a raster value at character 0"},
      {L"1 @ 2", false, L"invalid syntax at character 2"},
      // The engine has no raster of an empty name: refused at the check,
      // not when the run reaches the engine.
      {L"Raster('') + 1", false, L"an empty text names no raster at character 7"},
      {L"'' + 1", false, L"an empty text names no raster at character 0"},
      // A text in arithmetic compiles, but it names no raster when it runs.
      {L"'elev' * 2", true, L"a text is no raster; name a raster as Raster(\"path\") at character 0"},
  };
  for (const auto& c : cases) {
    std::wstring error;
    EXPECT_FALSE(TranslateExpression(c.text, c.forRun, &error)) << quor::ToUtf8Lossy(c.text);
    // The whole message is compared, so a change of wording or of position fails here.
    EXPECT_EQ(error, c.message) << quor::ToUtf8Lossy(c.text);
  }
  std::wstring error;
  // The same text that is refused for a run passes when forRun is false; the two modes differ on
  // purpose, and the engine tests further down rely on it.
  EXPECT_TRUE(TranslateExpression(L"'elev' * 2", false, &error));
}

std::wstring Repeated(const std::wstring& piece, int n) {
  std::wstring s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(ScriptExpressions, NestingHasALimitAndLongSumsStayFlat) {
  struct Case {
    std::wstring open, operand, close;
  };
  // One entry for each way an expression can nest: brackets, the two signs, a call, a list and **,
  // which nests because it groups to the right.
  const Case kinds[] = {
      {L"(", L"1", L")"}, {L"-", L"1", L""}, {L"~", L"1", L""}, {L"Abs(", L"1", L")"},
      {L"[", L"1", L"]"}, {L"2 ** ", L"1", L""},
  };
  for (const Case& k : kinds) {
    // 201 is the first depth past the limit. 100,000 shows that the descent stops at the limit and
    // does not go on until the stack runs out.
    for (int n : {201, 100000}) {
      std::wstring error;
      EXPECT_FALSE(TranslateExpression(Repeated(k.open, n) + k.operand + Repeated(k.close, n), false, &error))
          << quor::ToUtf8Lossy(k.open);
      // rfind with start 0 tests for a prefix, so the position that follows is left open. For the
      // nested lists it also shows that depth is reported ahead of the rule about where a list may
      // stand.
      EXPECT_EQ(error.rfind(L"the expression nests more than 200 levels deep at character ", 0), 0u)
          << quor::ToUtf8Lossy(error);
    }
  }
  std::wstring error;
  EXPECT_TRUE(TranslateExpression(Repeated(L"(", 200) + L"1" + Repeated(L")", 200), false, &error))
      << quor::ToUtf8Lossy(error);

  // 30,000 terms give one run of the engine's operator, which the engine's
  // parser reads without nesting.
  std::wstring sum = L"Raster('a')", expected = L"(\"a\"";
  // The operators go - 2, + 1, + 1 and so on. Mixing the two shows that + and - share one flat
  // run: 30,000 of them must still give a single pair of brackets, in the order written.
  for (int i = 0; i < 30000; ++i) {
    sum += i % 3 ? L" + 1" : L" - 2";
    expected += i % 3 ? L" + 1" : L" - 2";
  }
  expected += L")";
  auto got = TranslateExpression(sum, true, &error);
  ASSERT_TRUE(got) << quor::ToUtf8Lossy(error);
  EXPECT_EQ(*got, expected);
  // The callback answers yes to whatever the parser asks, so only the form of the statement is
  // tested and no raster is needed.
  EXPECT_NO_THROW(quor::mapalgebra::ParseStatements(L"[o] = " + *got, [](std::wstring_view) { return true; }));
}

TEST(ScriptExpressions, AnEscapeOfALoneSurrogateIsNoText) {
  // The doubled backslash hands the escape to the translator as text; the C++ compiler does not
  // read it. The two values are the first high surrogate and the last low one, and the second
  // stands at the end of its text, so neither has a partner.
  for (const wchar_t* text : {L"Raster('\\ud800.tif')", L"Raster('a\\udfff')"}) {
    std::wstring error;
    EXPECT_FALSE(TranslateExpression(text, true, &error)) << quor::ToUtf8Lossy(text);
  }
  std::wstring error;
  auto ok = TranslateExpression(L"Raster('\\u00e9.tif')", true, &error);
  ASSERT_TRUE(ok) << quor::ToUtf8Lossy(error);
  EXPECT_EQ(*ok, L"\"\u00e9.tif\"");
}

TEST(ScriptExpressions, ModuloFloorDivisionAndCellStatisticsGoOntoEngineFunctions) {
  std::vector<std::wstring> asked;
  // The probe stands for the question whether the engine has a function. It notes each name asked
  // for and agrees, so the test can check both the translation and what was asked.
  quor::scripting::FunctionProbe all = [&](const std::wstring& name) {
    asked.push_back(name);
    return true;
  };
  // Operators of one level wrap from the left: "a * 2 % 3 // 4" becomes the product, then FLOORMOD
  // around it, then FLOORDIV around both. CellStatistics without keywords means the mean with
  // NoData ignored, and its keywords are taken in either case.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"Raster('a') % 3", L"FLOORMOD(\"a\", 3)"},
      {L"-7 // 2", L"FLOORDIV((- 7), 2)"},
      // One level with * and /, left to right; ** binds tighter.
      {L"Raster('a') * 2 % 3 // 4", L"FLOORDIV(FLOORMOD((\"a\" * 2), 3), 4)"},
      {L"1 + Raster('a') % 2 ** 3", L"(1 + FLOORMOD(\"a\", POW(2, 3)))"},
      {L"CellStatistics([Raster('a'), Raster('b')])", L"MEAN_DATA(\"a\", \"b\")"},
      {L"CellStatistics([Raster('a'), 2], 'maximum', 'DATA')", L"MAX_DATA(\"a\", 2)"},
      {L"CellStatistics([Raster('a'), Raster('b')], \"STD\", \"nodata\")", L"STD(\"a\", \"b\")"},
  };
  for (const auto& [text, expected] : cases) {
    std::wstring error;
    auto got = TranslateExpression(text, true, &error, all);
    ASSERT_TRUE(got) << quor::ToUtf8Lossy(text) << ": " << quor::ToUtf8Lossy(error);
    EXPECT_EQ(*got, expected) << quor::ToUtf8Lossy(text);
  }
  // One entry per use, in the order of the cases: the third case asks twice, and a name is asked
  // for again when it comes back in a later expression. The final case adds nothing, because STD
  // with NODATA is not put to the probe.
  EXPECT_EQ(asked, (std::vector<std::wstring>{L"FLOORMOD", L"FLOORDIV", L"FLOORMOD", L"FLOORDIV", L"FLOORMOD",
                                               L"MEAN_DATA", L"MAX_DATA"}));

  // Without the engine's functions the syntax check says so; NODATA needs none.
  quor::scripting::FunctionProbe none = [](const std::wstring&) { return false; };
  // With a probe that refuses everything, the cases with a bad argument still report the argument:
  // 'MODE' is named as an unknown statistic, not as something missing on the platform. Arguments
  // are therefore judged before the probe's answer counts.
  const std::pair<const wchar_t*, const wchar_t*> refused[] = {
      {L"Raster('a') % 3", L"\"%\" is not available on this platform at character 12"},
      {L"Raster('a') // 3", L"\"//\" is not available on this platform at character 12"},
      {L"CellStatistics([Raster('a')])", L"CellStatistics ignoring NoData is not available on this platform at character 0"},
      {L"CellStatistics(Raster('a'))", L"CellStatistics takes a list of rasters here at character 15"},
      {L"CellStatistics([Raster('a')], 'MODE')", L"CellStatistics has no statistic \"MODE\" at character 30"},
      {L"CellStatistics([Raster('a')], 2)", L"CellStatistics takes a keyword as a text here at character 30"},
      {L"CellStatistics([Raster('a')], 'SUM', 'SOME')", L"CellStatistics takes \"DATA\" or \"NODATA\" here at character 37"},
      {L"CellStatistics()", L"CellStatistics takes 1 to 3 arguments at character 0"},
  };
  for (const auto& [text, message] : refused) {
    std::wstring error;
    EXPECT_FALSE(TranslateExpression(text, false, &error, none)) << quor::ToUtf8Lossy(text);
    EXPECT_EQ(error, message) << quor::ToUtf8Lossy(text);
  }
  std::wstring error;
  auto got = TranslateExpression(L"CellStatistics([Raster('a'), 1], 'MINIMUM', 'NODATA')", true, &error, none);
  ASSERT_TRUE(got) << quor::ToUtf8Lossy(error);
  // With NODATA the plain MIN is used in place of a _DATA function, so the translation succeeds
  // although the probe says no to everything.
  EXPECT_EQ(*got, L"MIN(\"a\", 1)");
}

std::wstring Script(const std::wstring& expression, const std::wstring& literal) {
  return L"def rcexec():\n  from kelpo.zu import *\n  true = True\n  false = False\n  result = " + expression +
         L"\n  if isinstance(result, (int, long, float, bool)):\n    result = ApplyEnvironment(result)\n"
         L"  result.save(" + literal + L")\n  return " + literal;
}

TEST(ScriptForm, PathsComeBackExactlyFromTheirLiterals) {
  // A path is written raw where that is possible. A double quote, a control character or a
  // backslash at the end forces the escaped form: r"C:\dir\" would never close, since the last
  // backslash holds on to the quote. A single quote needs nothing, as the literal stands in double
  // quotes.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"/tmp/out.tif", L"r\"/tmp/out.tif\""},
      {L"C:\\data\\out", L"r\"C:\\data\\out\""},
      {L"/tmp/q\"uote\").tif", L"\"/tmp/q\\\"uote\\\").tif\""},
      {L"C:\\dir\\", L"\"C:\\\\dir\\\\\""},
      {L"/tmp/a\n  import os", L"\"/tmp/a\\n  import os\""},
      {L"/tmp/\x01x\t", L"\"/tmp/\\x01x\\t\""},
      {L"it's", L"r\"it's\""},
  };
  for (const auto& [path, literal] : cases) {
    EXPECT_EQ(QuoteLiteral(path), literal) << quor::ToUtf8Lossy(path);
    std::wstring error;
    // Each literal also makes the round trip through a full script. The path with a line break in
    // it matters most: unescaped, its second half would become a line of the script.
    auto parsed = ParseCalculatorScript(Script(L"Raster(r'a') + 1", QuoteLiteral(path)), &error);
    ASSERT_TRUE(parsed) << quor::ToUtf8Lossy(error);
    EXPECT_EQ(parsed->outputPath, path);
    EXPECT_EQ(parsed->expression, L"Raster(r'a') + 1");
  }
}

TEST(ScriptForm, RefusesEveryOtherScript) {
  const std::pair<std::wstring, const wchar_t*> cases[] = {
      {Script(L"1", L"r\"/a\"") + L"\n  import os", L"invalid syntax in line 10 of the script"},
      {Script(L"1\n  import os", L"r\"/a\""), L"invalid syntax in line 6 of the script"},
      {L"import os", L"invalid syntax in line 1 of the script"},
      {L"def rcexec():\n  import os\n" + Script(L"1", L"r\"/a\"").substr(39), L"invalid syntax in line 2 of the script"},
      {Script(L"1", L"r\"/a\"").substr(0, 60), L"invalid syntax in line 4 of the script"},
      {Script(L"1", L"r\"/a\") or os.system(\"x\""), L"invalid syntax in line 8 of the script"},
      {Script(L"1", L"r\"/a\"").replace(Script(L"1", L"r\"/a\"").size() - 3, 3, L"\"/b\""),
       L"invalid syntax in line 9 of the script"},
      {Script(L"1", L"r\"/a\"\r"), L"invalid syntax in line 8 of the script"},
  };
  for (const auto& [script, message] : cases) {
    std::wstring error;
    EXPECT_FALSE(ParseCalculatorScript(script, &error)) << quor::ToUtf8Lossy(script);
    EXPECT_EQ(error, message) << quor::ToUtf8Lossy(script);
  }
}

// ---- the engine object

std::vector<float> g_a = {1, 2, 3, 4, 5, 6}, g_b = {10, 20, 30, 40, 50, 60};

// Writes 3 x 2 cells of 10 units with the north-west corner at (100, 220), so the raster spans 100
// to 130 east and 200 to 220 north. The expected grids of the settings test are worked out from
// these numbers. The function returns void because ASSERT_TRUE can only be used in such a
// function.
void WriteRaster(const fs::path& path, const std::vector<float>& cells) {
  ASSERT_TRUE(gpzu::test::WriteGrid(path.string(), 3, 2, GDT_Float32, std::vector<double>(cells.begin(), cells.end()),
                                    {{100, 10, 0, 220, 0, -10}}));
}

std::vector<double> ReadRaster(const fs::path& path) { return gpzu::test::ReadGrid(path.string()).cells; }

class ScriptEngineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    WriteRaster(dir_ / "a.tif", g_a);
    WriteRaster(dir_ / "b \"two\".tif", g_b);
    // Registration comes before CreateByClass, which looks the engine up by its class ID. It runs
    // again for every test of the fixture, so it has to bear being repeated.
    quor::scripting::RegisterScriptingClasses();
    ASSERT_EQ(quor::host::CreateByClass(CLSID_ScriptEngine, &engine_), S_OK);
    ASSERT_EQ(engine_->Initialize(nullptr), S_OK);
  }
  std::wstring W(const fs::path& p) { return quor::FromUtf8Lossy(p.string()); }

  // Members are destroyed in reverse order, so the engine is released before the scratch folder
  // object goes; keep engine_ below it.
  gpzu::test::ScratchFolder scratch_{"script-engine"};
  fs::path dir_;
  ComPtr<IScriptEngine> engine_;
};

TEST_F(ScriptEngineRun, RunsTheScriptAndSavesTheResultAtTheOutputPath) {
  // The quotes in the output name and in the second input send both through the escaped form of
  // the literal, here all the way to files on disk.
  fs::path out = dir_ / "out \"x\".tif";
  std::wstring expression = L"Raster(" + QuoteLiteral(W(dir_ / "a.tif"), L'\'') + L") * 2 - Raster(" +
                            QuoteLiteral(W(dir_ / "b \"two\".tif"), L'\'') + L") / 10";
  BString error;
  // RunScript only takes in the definition; the work is done by the Call of rcexec() below.
  ASSERT_EQ(engine_->RunScript(BString(Script(expression, QuoteLiteral(W(out))).c_str()), error.put()), S_OK)
      << quor::ToUtf8Lossy(std::wstring(error.view()));
  Variant result;
  ASSERT_EQ(engine_->Call(BString(L"rcexec()"), &result, error.put()), S_OK)
      << quor::ToUtf8Lossy(std::wstring(error.view()));
  ASSERT_EQ(result.vt, VT_BSTR);
  // The call returns the output path as a text, not the raster, so the cells are read from the
  // file.
  EXPECT_EQ(std::wstring(result.bstrVal), W(out));
  auto cells = ReadRaster(out);
  ASSERT_EQ(cells.size(), 6u);
  // For the first cell 1 * 2 - 10 / 10 = 1, for the last 6 * 2 - 60 / 10 = 6.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(cells[i], g_a[i] * 2.0 - g_b[i] / 10.0) << i;
}

TEST_F(ScriptEngineRun, RefusesOtherScriptsAndFailsRunsWithTheReason) {
  BString error;
  EXPECT_EQ(engine_->RunScript(BString(L"import os\nos.system('true')"), error.put()), E_FAIL);
  EXPECT_EQ(std::wstring(error.view()), L"invalid syntax in line 1 of the script");
  // An unknown name inside a script of the right form is caught when the script is defined, with
  // the position counted in the expression and not in the script.
  EXPECT_EQ(engine_->RunScript(BString(Script(L"eval('1')", L"r\"/tmp/x\"").c_str()), error.put()), E_FAIL);
  EXPECT_EQ(std::wstring(error.view()), L"name \"eval\" is not defined at character 0");
  Variant result;
  // Both scripts before this were refused, so nothing is defined and the call has no function to
  // run.
  EXPECT_EQ(engine_->Call(BString(L"rcexec()"), &result, error.put()), E_FAIL);
  EXPECT_EQ(std::wstring(error.view()), L"name \"rcexec()\" is not defined");

  // Defined, but the text names no raster when it runs.
  ASSERT_EQ(engine_->RunScript(BString(Script(L"'a' * 2", QuoteLiteral(W(dir_ / "o.tif"))).c_str()), error.put()),
            S_OK);
  EXPECT_EQ(engine_->Call(BString(L"rcexec()"), &result, error.put()), E_FAIL);
  EXPECT_NE(std::wstring(error.view()).find(L"a text is no raster"), std::wstring::npos);
  // A missing raster fails in the map-algebra engine, whose message comes back.
  ASSERT_EQ(engine_->RunScript(BString(Script(L"Raster(r'" + W(dir_ / "none.tif") + L"') + 1",
                                               QuoteLiteral(W(dir_ / "o.tif")))
                                            .c_str()),
                               error.put()),
            S_OK);
  // Only failure is asked for and not one code, because the result comes from the map-algebra
  // engine.
  EXPECT_TRUE(FAILED(engine_->Call(BString(L"rcexec()"), &result, error.put())));
  EXPECT_FALSE(std::wstring(error.view()).empty());
  // Both failed runs named o.tif as their output, and neither may have created it.
  EXPECT_FALSE(fs::exists(dir_ / "o.tif"));

  EXPECT_EQ(engine_->CheckSyntax(BString(L"Raster('a') +"), error.put()), E_FAIL);
  EXPECT_EQ(std::wstring(error.view()), L"unexpected end of the expression at character 13");
  // CheckSyntax takes a bare expression and judges it by the milder rule: a text in arithmetic
  // passes here although a run of it fails.
  EXPECT_EQ(engine_->CheckSyntax(BString(L"'a' * 2"), error.put()), S_OK);
}

// Runs the script of the expression under the settings, as the calculator's
// run does through the session.
HRESULT RunUnder(IScriptEngine* engine, IGPEnvironmentManager* env, const std::wstring& expression,
                 const std::wstring& out, std::wstring* error) {
  ComPtr<IScriptHostContext> context;
  // EXPECT, because a function that returns a value cannot use ASSERT.
  EXPECT_EQ(quor::host::CreateByClass(CLSID_ScriptHostContext, &context), S_OK);
  ComPtr<IUnknown> object;
  context->get_Session(object.put());
  auto session = quor::host::As<IScriptSession>(object.get());
  // The settings go in by way of the session. Neither RunScript nor Call is handed the session or
  // the settings, so this has to come before both.
  session->SetRunContext(nullptr, nullptr, nullptr, env, nullptr);
  BString e;
  HRESULT hr = engine->RunScript(BString(Script(expression, QuoteLiteral(out)).c_str()), e.put());
  Variant result;
  // A script that was refused is not called, so its error text and code are the ones returned.
  if (SUCCEEDED(hr)) hr = engine->Call(BString(L"rcexec()"), &result, e.put());
  // Finish runs after a failure as well, so that one run's context does not linger into the next.
  engine->Finish(object.get());
  *error = std::wstring(e.view());
  return hr;
}

TEST_F(ScriptEngineRun, TheRunsSettingsGiveTheGridAndTheMask) {
  // A mask with NoData in its middle column.
  const fs::path mask = dir_ / "mask.tif";
  {
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* ds = drv->Create(mask.string().c_str(), 3, 2, 1, GDT_Float32, nullptr);
    double gt[6] = {100, 10, 0, 220, 0, -10};
    ds->SetGeoTransform(gt);
    // The value -1 marks the middle cell of both rows as NoData. The dataset is closed before the
    // mask is used, so that its cells are on disk.
    ds->GetRasterBand(1)->SetNoDataValue(-1);
    float cells[6] = {1, -1, 1, 1, -1, 1};
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 3, 2, cells, 3, 2, GDT_Float32, 0, 0), CE_None);
    GDALClose(ds);
  }
  const std::wstring a = L"Raster(" + QuoteLiteral(W(dir_ / "a.tif"), L'\'') + L")";
  const double nan = std::nan("");
  struct Case {
    std::vector<std::pair<const wchar_t*, std::wstring>> settings;
    std::wstring expression;
    gpzu::test::ExpectedGrid expected;
  };
  // An expected grid reads columns, rows, west edge, north edge, cell size, cells; an extent reads
  // west, south, east, north. At cell size 5 the 30 x 20 units of a.tif give 6 x 4 cells. The
  // extent from 110 drops the first column and leaves 2, 3, 5, 6. Under the mask a - 1 keeps its
  // outer columns and has nan in the middle. The constant has no grid of its own: (120 - 100) / 10
  // by (220 - 200) / 10 gives 2 x 2 cells.
  const Case cases[] = {
      // Half the cell size: each cell of a becomes four.
      {{{L"cellSize", L"5"}},
       a + L" * 2",
       {6, 4, 100, 220, 5, {2, 2, 4, 4, 6, 6, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 8, 8, 10, 10, 12, 12}}},
      // A given extent cuts the grid to it.
      {{{L"extent", L"110 200 130 220"}}, a + L" + 0", {2, 2, 110, 220, 10, {2, 3, 5, 6}}},
      {{{L"mask", W(mask)}}, a + L" - 1", {3, 2, 100, 220, 10, {0, nan, 2, 3, nan, 5}}},
      // A constant takes the environment's extent and cell size.
      {{{L"extent", L"100 200 120 220"}, {L"cellSize", L"10"}}, L"ApplyEnvironment(7)", {2, 2, 100, 220, 10, {7, 7, 7, 7}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh manager for each case keeps the settings of one from reaching the next.
    auto env = quor::host::MakeEnvironmentManager();
    for (const auto& [name, value] : c.settings) {
      std::wstring why;
      ASSERT_TRUE(quor::host::SetEnvironmentText(env.get(), name, value.c_str(), &why)) << quor::ToUtf8Lossy(why);
    }
    const fs::path out = dir_ / ("env" + std::to_string(++n) + ".tif");
    std::wstring error;
    ASSERT_EQ(RunUnder(engine_.get(), env.get(), c.expression, W(out), &error), S_OK)
        << quor::ToUtf8Lossy(c.expression) << ": " << quor::ToUtf8Lossy(error);
    ASSERT_NO_FATAL_FAILURE(gpzu::test::ExpectGrid(out, c.expected, n));
  }

  // A setting that cannot be applied fails the run before anything is written.
  auto env = quor::host::MakeEnvironmentManager();
  std::wstring why;
  // Setting a mask that does not exist succeeds: the text is stored here, and the file is looked
  // for when the run starts.
  ASSERT_TRUE(quor::host::SetEnvironmentText(env.get(), L"mask", W(dir_ / "none.tif").c_str(), &why));
  std::wstring error;
  EXPECT_EQ(RunUnder(engine_.get(), env.get(), a + L" * 2", W(dir_ / "masked.tif"), &error), E_INVALIDARG);
  EXPECT_EQ(error, L"The mask setting " + W(dir_ / "none.tif") + L" does not open as a raster.");
  EXPECT_FALSE(fs::exists(dir_ / "masked.tif"));
}

TEST(ScriptHostObjects, SessionCarriesTheRunContextUntilTheEngineFinishes) {
  quor::scripting::RegisterScriptingClasses();
  ComPtr<IScriptHostContext> context;
  ASSERT_EQ(quor::host::CreateByClass(CLSID_ScriptHostContext, &context), S_OK);
  ComPtr<IUnknown> object;
  ASSERT_EQ(context->get_Session(object.put()), S_OK);
  auto session = quor::host::As<IScriptSession>(object.get());
  ASSERT_TRUE(session);
  auto sink = quor::host::MakeMessages();
  // The message sink is the last argument of the context and the settings manager the one before
  // it, as in RunUnder.
  session->SetRunContext(nullptr, nullptr, nullptr, nullptr, sink.get());
  ComPtr<IGPMessages> held;
  session->get_Messages(held.put());
  // The session must hand back the very object it was given, so the pointers are compared.
  EXPECT_EQ(held.get(), sink.get());
  ComPtr<IScriptEngine> engine;
  ASSERT_EQ(quor::host::CreateByClass(CLSID_ScriptEngine, &engine), S_OK);
  engine->Finish(object.get());
  // Clearing the pointer first means that the check below sees the session's new answer and not
  // the sink left from before.
  held = nullptr;
  session->get_Messages(held.put());
  EXPECT_FALSE(held);

  ComPtr<IScriptResultValue> value;
  ASSERT_EQ(quor::host::CreateByClass(CLSID_ScriptResultValue, &value), S_OK);
  // The value object must give back the kind of the variant as well as its text.
  value->put_Value(Variant(L"/tmp/x.tif"));
  Variant back;
  value->get_Value(&back);
  ASSERT_EQ(back.vt, VT_BSTR);
  EXPECT_EQ(std::wstring(back.bstrVal), L"/tmp/x.tif");
}

}  // namespace
